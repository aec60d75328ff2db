#pragma once
// A TCP relay on a loopback address, run on its own thread, that can stop forwarding while
// keeping every socket open: to the peers it looks like a network path that went silent.
// Without a target it is a trap that counts the connections made to it and closes each.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace pgtest {

class TcpProxy {
public:
    // Listens on `address`:`port` (0: any free port) and relays to `targetHost`:`targetPort`
    // (0: no target, a trap). Throws std::system_error when the address cannot be bound.
    TcpProxy(const std::string& targetHost, int targetPort, const std::string& address = "127.0.0.1",
             int port = 0);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return port_; }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }

    // Silent: nothing is read, written or accepted until resume(); a connection attempt waits
    // in the listen queue. Returns once the relay's thread has relayed its last byte.
    void stopForwarding();
    void resume();

    // Closes every connection it relays, on both sides, as a reset on the path or a server
    // that went away does; new connections are relayed as before. Returns once they are closed.
    void resetConnections();
    // As resetConnections, and from then on (until setTrap(false)) each new connection is
    // counted and closed at once: a server that cannot be reached again.
    void setTrap(bool trap);

private:
    void loop();
    void wake();
    // Asks the relay's thread to close what it relays, and waits until it has.
    void closeRelayed();
    // Waits until the relay's thread has begun its loop again: what it relayed before is over.
    void waitForLoop();

    std::string targetHost_;
    int targetPort_;
    int listener_ = -1;
    int port_ = 0;
    int wakePipe_[2] = {-1, -1};
    std::atomic<bool> forwarding_{true};
    std::atomic<bool> done_{false};
    std::atomic<int> accepted_{0};
    std::atomic<bool> trap_{false};
    std::mutex closeMutex_;
    std::condition_variable closeDone_;
    unsigned closeAsked_ = 0, closeDoneCount_ = 0;
    unsigned loopAsked_ = 0, loopDone_ = 0;
    std::thread thread_;
};

}  // namespace pgtest

#pragma once
// A TCP relay on 127.0.0.1 that holds every chunk of bytes for a fixed time in each direction
// before passing it on, as a network between the tool and a register would: a round trip costs
// twice the one-way delay, while a stream of pipelined statements still flows at full rate.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class DelayRelay {
public:
    DelayRelay(int targetPort, std::chrono::microseconds oneWay)
        : targetPort_(targetPort), oneWay_(oneWay) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("relay: socket failed");
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("relay: cannot listen");
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~DelayRelay() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> l(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);  // wakes the readers
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        for (int fd : open_) ::close(fd);
    }

    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    int port() const { return port_; }

private:
    using Clock = std::chrono::steady_clock;

    // One direction of one connection: what was read, each chunk with the time it may leave.
    struct Direction {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::pair<Clock::time_point, std::string>> chunks;
        bool ended = false;
    };

    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    }

    void acceptLoop() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;  // the listener was shut down
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in a = loopback(targetPort_);
            if (server < 0 ||
                ::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                if (server >= 0) ::close(server);
                continue;
            }
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::lock_guard<std::mutex> l(mutex_);
            open_.push_back(client);
            open_.push_back(server);
            relay(client, server);
            relay(server, client);
        }
    }

    // A reader that stamps each chunk on arrival and a writer that sends it when it is due.
    void relay(int from, int to) {
        auto d = std::make_shared<Direction>();
        threads_.emplace_back([d, from, this] {
            std::string buffer(64 * 1024, '\0');
            for (;;) {
                const ssize_t n = ::read(from, buffer.data(), buffer.size());
                std::lock_guard<std::mutex> l(d->mutex);
                if (n <= 0) {
                    d->ended = true;
                    d->ready.notify_one();
                    return;
                }
                d->chunks.emplace_back(Clock::now() + oneWay_,
                                       buffer.substr(0, static_cast<size_t>(n)));
                d->ready.notify_one();
            }
        });
        threads_.emplace_back([d, to] {
            for (;;) {
                std::unique_lock<std::mutex> l(d->mutex);
                d->ready.wait(l, [&] { return d->ended || !d->chunks.empty(); });
                if (d->chunks.empty()) {
                    ::shutdown(to, SHUT_WR);  // the other side ended: pass the end on
                    return;
                }
                auto [due, bytes] = std::move(d->chunks.front());
                d->chunks.pop_front();
                l.unlock();
                std::this_thread::sleep_until(due);
                for (std::size_t sent = 0; sent < bytes.size();) {
                    // No SIGPIPE when the other side has gone: the send just fails.
                    const ssize_t n =
                        ::send(to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) return;
                    sent += static_cast<std::size_t>(n);
                }
            }
        });
    }

    int targetPort_;
    std::chrono::microseconds oneWay_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
};

}  // namespace bench

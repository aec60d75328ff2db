/*
 * Relays TCP between accepted clients and a target, with all socket work on one background thread
 * that sleeps in poll. Control calls raise request counters under closeMutex_ and write a byte to
 * the wake pipe. At the top of each pass the loop serves those requests and notifies closeDone_.
 * While forwarding is off only the pipe is polled, so sockets stay open but nothing moves.
 */
#include "support/TcpProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <tuple>
#include <vector>

namespace pgtest {
namespace {

// Reads errno as it stands, so a caller that makes another call first must save and restore errno,
// as the constructor does.
[[noreturn]] void falha(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_in endereco(const std::string& host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton returns 0 for unparsable text without setting errno, so EINVAL is set by hand.
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
        errno = EINVAL;
        falha("inet_pton");
    }
    return a;
}

bool escreveTudo(int fd, const char* p, ssize_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE
        // in the test process.
        ssize_t w = ::send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= w;
    }
    return true;
}

// A relayed connection: the accepted socket and the outbound one. Setting both to -1 marks the
// pair for removal.
struct Par {
    int cliente;
    int servidor;
};

}  // namespace

TcpProxy::TcpProxy(const std::string& targetHost, int targetPort, const std::string& address,
                   int port)
    : targetHost_(targetHost), targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) falha("socket");
    const int um = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    sockaddr_in a = endereco(address, port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 64) != 0) {
        const int erro = errno;
        ::close(listener_);
        errno = erro;
        falha("bind");
    }
    // When port was 0, this reads back the port the kernel picked.
    socklen_t n = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) falha("pipe");
    thread_ = std::thread([this] { loop(); });
}

// done_ is set before the wake so the woken loop exits. The join comes before the closes so the
// thread never polls a closed descriptor.
TcpProxy::~TcpProxy() {
    done_ = true;
    wake();
    thread_.join();
    ::close(listener_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

void TcpProxy::stopForwarding() {
    forwarding_ = false;
    waitForLoop();
}

void TcpProxy::resume() {
    forwarding_ = true;
    wake();
}

void TcpProxy::resetConnections() { closeRelayed(); }

void TcpProxy::setTrap(bool trap) {
    trap_ = trap;
    if (trap) closeRelayed();
}

void TcpProxy::closeRelayed() {
    std::unique_lock<std::mutex> l(closeMutex_);
    // One loop pass serves every pending request at once, so >= lets each waiter return. For
    // example, askers 3 and 4 both wake when the count jumps to 4.
    const unsigned asked = ++closeAsked_;
    wake();
    closeDone_.wait(l, [&] { return closeDoneCount_ >= asked; });
}

void TcpProxy::waitForLoop() {
    std::unique_lock<std::mutex> l(closeMutex_);
    const unsigned asked = ++loopAsked_;
    wake();
    closeDone_.wait(l, [&] { return loopDone_ >= asked; });
}

void TcpProxy::wake() {
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &c, 1);
}

void TcpProxy::loop() {
    std::vector<Par> pares;
    auto fecha = [](Par& p) {
        ::close(p.cliente);
        ::close(p.servidor);
        p.cliente = p.servidor = -1;
    };
    while (!done_) {
        {
            std::lock_guard<std::mutex> l(closeMutex_);
            if (closeDoneCount_ != closeAsked_) {
                for (Par& p : pares) fecha(p);
                pares.clear();
                closeDoneCount_ = closeAsked_;
                closeDone_.notify_all();
            }
            if (loopDone_ != loopAsked_) {
                loopDone_ = loopAsked_;
                closeDone_.notify_all();
            }
        }
        // The index layout is the pipe at 0, the listener at 1, then pair i at 2+2i (client) and
        // 3+2i (server). The relay loop and the accept check depend on it.
        std::vector<pollfd> fds{{wakePipe_[0], POLLIN, 0}};
        const bool ativo = forwarding_;
        if (ativo) {
            fds.push_back({listener_, POLLIN, 0});
            for (const Par& p : pares) {
                fds.push_back({p.cliente, POLLIN, 0});
                fds.push_back({p.servidor, POLLIN, 0});
            }
        }
        if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
        if (fds[0].revents & POLLIN) {
            char buf[64];
            [[maybe_unused]] ssize_t n = ::read(wakePipe_[0], buf, sizeof buf);
        }
        // Forwarding may have been switched off during poll; skipping here keeps anything from
        // being relayed once stopForwarding returns.
        if (!ativo || !forwarding_) continue;
        // With two pairs, size is 6, so i takes the values 0 and 1.
        for (std::size_t i = 0; 3 + 2 * i < fds.size(); ++i) {
            Par& p = pares[i];
            const pollfd& fc = fds[2 + 2 * i];
            const pollfd& fs = fds[3 + 2 * i];
            char buf[65536];
            for (auto [de, para, ev] : {std::tuple{p.cliente, p.servidor, fc.revents},
                                        std::tuple{p.servidor, p.cliente, fs.revents}}) {
                // Once the first direction closes the pair, the second direction is skipped. HUP
                // and ERR are included so recv reports the end and the pair is closed.
                if (p.cliente < 0 || !(ev & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(de, buf, sizeof buf, 0);
                if (n <= 0 || !escreveTudo(para, buf, n)) fecha(p);
            }
        }
        // Closed pairs are removed only after the scan, so pares stays aligned with fds while it
        // runs.
        std::erase_if(pares, [](const Par& p) { return p.cliente < 0; });
        if (fds[1].revents & POLLIN) {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // A trapped connection is counted too.
                ++accepted_;
                int s = -1;
                if (targetPort_ != 0 && !trap_) {
                    s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in a = endereco(targetHost_, targetPort_);
                    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                        ::close(s);
                        s = -1;
                    }
                }
                if (s < 0) ::close(c);  // a trap, or a target that is not there
                else pares.push_back({c, s});
            }
        }
    }
    for (Par& p : pares) fecha(p);
}

}  // namespace pgtest

// Real loopback TCP connections for tests: a listener and clients bound to
// chosen 127.0.0.x source addresses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace qv::test {

// Owns one descriptor, with -1 meaning none. Declaring the move constructor removes the implicit
// copy, so a descriptor has one owner. A moved-from Socket holds -1, and its destructor then
// closes nothing.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    // The descriptor held so far is closed before taking the other's, so assigning over an open
    // Socket does not leak it.
    Socket& operator=(Socket&& o) noexcept {
        Close();
        fd_ = std::exchange(o.fd_, -1);
        return *this;
    }
    ~Socket() { Close(); }
    // Resetting to -1 makes a second Close, or the destructor after an explicit Close, do nothing.
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Gives the address in network byte order, as sin_addr stores it. Any text inet_pton rejects
// throws invalid_argument carrying that text.
inline uint32_t Addr4(const char* text) {
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1) throw std::invalid_argument(text);
    return a.s_addr;
}

// A listening socket on loopback. dualStack: [::] accepting IPv4 clients.
class Listener {
public:
    // Both branches leave the port zero, so the kernel picks a free port; getsockname reads it
    // back into port_. Clearing IPV6_V6ONLY lets the [::] socket also accept IPv4 clients as
    // mapped addresses.
    explicit Listener(bool dualStack = false) {
        if (dualStack) {
            sock_ = Socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
            int zero = 0, one = 1;
            setsockopt(sock_.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
            setsockopt(sock_.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            if (::bind(sock_.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                throw std::runtime_error("bind [::]");
        } else {
            sock_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(sock_.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                throw std::runtime_error("bind 127.0.0.1");
        }
        // Clients connect before Accept is called (see Open), so the backlog of 128 queues them
        // until then.
        if (::listen(sock_.fd(), 128) != 0) throw std::runtime_error("listen");
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        getsockname(sock_.fd(), reinterpret_cast<sockaddr*>(&ss), &len);
        port_ = ntohs(reinterpret_cast<sockaddr_in&>(ss).sin_port);  // same offset in both families
    }
    uint16_t port() const { return port_; }
    // Blocks until a queued connection exists. On failure the Socket holds -1.
    Socket Accept() { return Socket(::accept4(sock_.fd(), nullptr, nullptr, SOCK_CLOEXEC)); }
    void Close() { sock_.Close(); }

private:
    Socket sock_;
    uint16_t port_ = 0;
};

// A client from `from` (a 127.0.0.x address) to 127.0.0.1:port.
inline Socket Connect(const char* from, uint16_t port) {
    // The source is bound to `from` with port 0, so each client gets an ephemeral port and the
    // server sees the chosen 127.0.0.x address. If bind or connect throws, the destructor of `s`
    // closes the socket.
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = Addr4(from);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&src), sizeof src) != 0)
        throw std::runtime_error(std::string("bind ") + from);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0)
        throw std::runtime_error("connect");
    return s;
}

// A client and the server's end of the same connection.
struct Conn {
    Socket client, server;
};

// The connect completes through the listen backlog, so accepting afterwards works on one thread.
// The accepted end is the oldest queued connection, which is this client's only while no other
// connect is pending.
inline Conn Open(Listener& l, const char* from) {
    Conn c;
    c.client = Connect(from, l.port());
    c.server = l.Accept();
    return c;
}

}  // namespace qv::test

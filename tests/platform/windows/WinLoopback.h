// Real loopback TCP connections through Winsock, for the Windows layer's tests.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/Sockets.h"

namespace qv::wintest {

// A move-only owner of a SOCKET that closes it on destruction. Moving leaves the source
// INVALID_SOCKET, so only one owner ever closes a given socket.
class Socket {
public:
    explicit Socket(SOCKET s = INVALID_SOCKET) : s_(s) {}
    Socket(Socket&& o) noexcept : s_(std::exchange(o.s_, INVALID_SOCKET)) {}
    Socket& operator=(Socket&& o) noexcept {
        // The held socket is closed before taking the other one, or it would stay open unowned.
        Close();
        s_ = std::exchange(o.s_, INVALID_SOCKET);
        return *this;
    }
    ~Socket() { Close(); }
    void Close() {
        if (s_ != INVALID_SOCKET) ::closesocket(s_);
        s_ = INVALID_SOCKET;
    }
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

inline uint32_t Addr4(const char* text) {
    in_addr a{};
    // Gives the address in network byte order and throws invalid_argument carrying the text when
    // it does not parse.
    if (::inet_pton(AF_INET, text, &a) != 1) throw std::invalid_argument(text);
    return a.s_addr;
}

// Port 0 lets bind pick a free ephemeral port.
inline sockaddr_in At(const char* addr, uint16_t port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Addr4(addr);
    a.sin_port = htons(port);
    return a;
}

inline uint16_t LocalPort(SOCKET s) {
    sockaddr_in a{};
    int len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    // The port the system bound, converted to host order.
    return ntohs(a.sin_port);
}

class Listener {
public:
    Listener() {
        // Sockets are started before the first socket call. Binding to port 0 and reading the port
        // back afterwards fills port_.
        sock::StartSockets();
        s_ = Socket(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a = At("127.0.0.1", 0);
        if (::bind(s_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
        if (::listen(s_.get(), 16) != 0) throw std::runtime_error("listen");
        port_ = LocalPort(s_.get());
    }
    uint16_t port() const { return port_; }
    Socket Accept() { return Socket(::accept(s_.get(), nullptr, nullptr)); }
    void Close() { s_.Close(); }

private:
    Socket s_;
    uint16_t port_ = 0;
};

struct Conn {
    Socket client, server;
    uint16_t clientPort = 0;
};

// A client from `from` (a 127.0.0.x address) to the listener, and the
// server's end of it.
inline Conn Open(Listener& l, const char* from) {
    Conn c;
    c.client = Socket(::socket(AF_INET, SOCK_STREAM, 0));
    // Binding the client to 127.0.0.x before connect fixes its source address, so the server sees
    // that address as the remote one.
    sockaddr_in src = At(from, 0);
    if (::bind(c.client.get(), reinterpret_cast<sockaddr*>(&src), sizeof src) != 0)
        throw std::runtime_error(std::string("bind ") + from);
    sockaddr_in dst = At("127.0.0.1", l.port());
    if (::connect(c.client.get(), reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0)
        throw std::runtime_error("connect");
    // connect has already completed, so the connection is waiting in the listener's queue for this
    // accept.
    c.server = l.Accept();
    c.clientPort = LocalPort(c.client.get());
    return c;
}

}  // namespace qv::wintest

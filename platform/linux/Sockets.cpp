/*
 * Wraps the POSIX socket calls behind the qv::sock interface for IPv4 UDP, converting between the
 * program's SockAddrIn and sockaddr_in and between TSocket handles and int descriptors. Failures
 * come back as SOCKET_ERROR, false or 0, with the cause left in errno, which LastError returns.
 * StartSockets does nothing here, because POSIX sockets need no start-up step.
 */
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace qv::sock {
namespace {

// A handle above INT_MAX cannot be a descriptor, so it becomes -1 and the system call fails rather
// than acting on a truncated number.
int Fd(TSocket s) { return s > TSocket(INT_MAX) ? -1 : int(s); }

// Fields are copied as they are, so port and address stay in network byte order both ways.
sockaddr_in ToSystem(const SockAddrIn& a) {
    sockaddr_in out{};
    out.sin_family = a.sin_family;  // family 0 stays 0, so sendto refuses it
    out.sin_port = a.sin_port;
    out.sin_addr.s_addr = a.sin_addr;
    return out;
}

SockAddrIn FromSystem(const sockaddr_in& a) {
    SockAddrIn out;
    out.sin_family = a.sin_family;
    out.sin_port = a.sin_port;
    out.sin_addr = a.sin_addr.s_addr;
    return out;
}

}  // namespace

void StartSockets() {}

TSocket UdpSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? INVALID_SOCKET : TSocket(fd);
}

int Bind(TSocket s, const SockAddrIn& addr) {
    const sockaddr_in a = ToSystem(addr);
    return ::bind(Fd(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : SOCKET_ERROR;
}

int EnableBroadcast(TSocket s) {
    const int on = int(0xFFFFFFFFu);  // any non-zero value
    return ::setsockopt(Fd(s), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? 0 : SOCKET_ERROR;
}

int SetReceiveBuffer(TSocket s, int bytes) {
    return ::setsockopt(Fd(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : SOCKET_ERROR;
}

int WaitReadable(TSocket s, int timeoutMs) {
    // poll rather than select: a descriptor above FD_SETSIZE must work too.
    pollfd p{Fd(s), POLLIN, 0};
    // poll returns the count of ready descriptors, 0 on timeout, and a negative timeout waits
    // without limit.
    const int r = ::poll(&p, 1, timeoutMs);
    if (r < 0) return SOCKET_ERROR;
    // POLLNVAL means the descriptor is not open; it is reported as an error with errno set to
    // EBADF, like the other calls on a bad handle.
    if (r > 0 && (p.revents & POLLNVAL)) {
        errno = EBADF;
        return SOCKET_ERROR;
    }
    return r;
}

uint32_t BytesWaiting(TSocket s) {
    int n = 0;
    // A failed ioctl and a negative count both read as nothing waiting.
    if (::ioctl(Fd(s), FIONREAD, &n) != 0 || n < 0) return 0;
    return uint32_t(n);
}

int RecvFrom(TSocket s, void* buf, int size, SockAddrIn& from) {
    // A negative size would become a huge size_t, so it is refused with EINVAL instead.
    if (size < 0) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const ssize_t r = ::recvfrom(Fd(s), buf, size_t(size), 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (r < 0) return SOCKET_ERROR;
    // from is filled only when a datagram was received.
    from = FromSystem(a);
    return int(r);
}

int SendTo(TSocket s, const void* buf, int len, const SockAddrIn& to) {
    if (len < 0) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    const sockaddr_in a = ToSystem(to);
    const ssize_t r = ::sendto(Fd(s), buf, size_t(len), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return r < 0 ? SOCKET_ERROR : int(r);
}

bool LocalAddress(TSocket s, SockAddrIn& out) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
    out = FromSystem(a);
    return true;
}

void CloseSocket(TSocket s) {
    if (s != INVALID_SOCKET) ::close(Fd(s));
}

int LastError() { return errno; }

// inet_addr yields INADDR_NONE for bad text, which is the same value as 255.255.255.255.
uint32_t InetAddr(const std::string& text) { return ::inet_addr(text.c_str()); }

bool ResolveIpv4(const std::string& host, uint32_t& out) {
    in_addr a{};
    if (::inet_aton(host.c_str(), &a)) {
        out = a.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    // Only the first result is used.
    out = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(list);
    return true;
}

std::vector<Ipv4Network> LocalNetworks() {
    std::vector<Ipv4Network> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // Entries without an address, or with a non-IPv4 one, are skipped.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        Ipv4Network n;
        // Address and mask are stored in host byte order, unlike the network-order values
        // elsewhere in this file.
        n.Address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        // An interface without a netmask gets a mask of all ones, a single host.
        n.Mask = i->ifa_netmask ? ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr)
                                : 0xFFFFFFFFu;
        out.push_back(n);
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace qv::sock

// A thin layer over the system's IPv4 datagram sockets, so the UDP endpoint
// and the viewer build unchanged on Linux (BSD sockets) and Windows
// (Winsock). Results follow the Winsock conventions: SOCKET_ERROR (-1) for a
// failed call, INVALID_SOCKET for a socket that could not be made.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qv {

// Wide enough for a Winsock SOCKET and for a POSIX descriptor.
using TSocket = uintptr_t;

#ifndef INVALID_SOCKET
inline constexpr TSocket INVALID_SOCKET = ~TSocket(0);
#endif
#ifndef SOCKET_ERROR
inline constexpr int SOCKET_ERROR = -1;
#endif

inline constexpr uint16_t kAfInet = 2;  // AF_INET on every system we build for

// The 16-byte IPv4 socket address, laid out as the system's sockaddr_in:
// port and address in network byte order.
struct SockAddrIn {
    uint16_t sin_family = 0;
    uint16_t sin_port = 0;
    uint32_t sin_addr = 0;
    uint8_t sin_zero[8] = {};
};
static_assert(sizeof(SockAddrIn) == 16);

inline constexpr uint32_t kInaddrAny = 0;
inline constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;

// Byte order helpers that need no system header. "Net" values hold their
// most significant byte first in memory.
inline uint16_t HostToNet16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    uint16_t r;
    std::memcpy(&r, b, 2);
    return r;
}
inline uint16_t NetToHost16(uint16_t v) {
    uint8_t b[2];
    std::memcpy(b, &v, 2);
    return uint16_t(b[0] << 8 | b[1]);
}
inline uint32_t NetToHost32(uint32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
inline uint32_t HostToNet32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    uint32_t r;
    std::memcpy(&r, b, 4);
    return r;
}

// An IPv4 network in host byte order (first octet in the top byte).
struct Ipv4Network {
    uint32_t Address = 0;
    uint32_t Mask = 0;
    bool Contains(uint32_t hostOrderAddress) const { return (hostOrderAddress & Mask) == (Address & Mask); }
    bool operator==(const Ipv4Network&) const = default;
};

namespace sock {

// Starts the socket library once per process (Winsock 1.1 on Windows; it is
// cleaned up at process end). Nothing to do on Linux. Safe to call often.
void StartSockets();

// socket(AF_INET, SOCK_DGRAM, 0); INVALID_SOCKET on failure.
TSocket UdpSocket();
int Bind(TSocket s, const SockAddrIn& addr);
// SO_BROADCAST on.
int EnableBroadcast(TSocket s);
// Asks for a receive buffer of `bytes` (the system may grant less).
int SetReceiveBuffer(TSocket s, int bytes);
// Waits until a datagram (or a pending error) can be read: > 0 readable,
// 0 timed out, SOCKET_ERROR failed.
int WaitReadable(TSocket s, int timeoutMs);
// FIONREAD: bytes waiting; 0 when the query fails. On Linux this is the size
// of the first waiting datagram, on Windows the sum of all of them.
uint32_t BytesWaiting(TSocket s);
// recvfrom of one datagram; `from` gets its sender.
int RecvFrom(TSocket s, void* buf, int size, SockAddrIn& from);
// sendto of one datagram.
int SendTo(TSocket s, const void* buf, int len, const SockAddrIn& to);
// The address the socket is bound to (getsockname); false on failure.
bool LocalAddress(TSocket s, SockAddrIn& out);
void CloseSocket(TSocket s);
// The system's error code of the last failed call on this thread.
int LastError();

// inet_addr: a dotted address in network byte order, or kInaddrNone.
uint32_t InetAddr(const std::string& text);
// An IPv4 address (network byte order) for a dotted address or a host
// name; false when the name is not known.
bool ResolveIpv4(const std::string& host, uint32_t& out);

// The IPv4 networks of this machine's interfaces (address and netmask);
// empty when they cannot be read.
std::vector<Ipv4Network> LocalNetworks();

}  // namespace sock
}  // namespace qv

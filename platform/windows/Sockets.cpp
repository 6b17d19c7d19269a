/*
 * Implements the qv::sock interface on Winsock for IPv4 UDP. A function-local WinsockSession
 * starts Winsock on first use and cleans up at process exit; it is touched at load time, and again
 * through StartSockets by the calls that create sockets or parse names. Errors come back as
 * SOCKET_ERROR, with the cause available from WSAGetLastError through LastError.
 */
#ifndef _WIN32_WINNT
// The minimum Windows version the headers assume, unless the build already sets one.
#define _WIN32_WINNT 0x0600
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <mutex>

#include "platform/Sockets.h"

namespace qv::sock {
namespace {

// Winsock is started once per process and cleaned up when the process ends.
class WinsockSession {
public:
    // 0x0101 asks for Winsock version 1.1.
    WinsockSession() { WSAStartup(0x0101, &FData); }  // the result is not needed: every call fails without it
    // Runs during static destruction; socket calls after that fail.
    ~WinsockSession() { WSACleanup(); }

private:
    WSADATA FData{};
};

WinsockSession& Session() {
    // A function-local static is constructed once, on the first call, even when threads race to
    // make it.
    static WinsockSession session;
    return session;
}

// Started while the program starts, before anything else needs sockets.
[[maybe_unused]] const bool kStartedAtLoad = (Session(), true);

// TSocket holds the SOCKET value unchanged.
SOCKET Sys(TSocket s) { return static_cast<SOCKET>(s); }

sockaddr_in ToSystem(const SockAddrIn& a) {
    sockaddr_in out{};
    out.sin_family = a.sin_family;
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

void StartSockets() { Session(); }

TSocket UdpSocket() {
    StartSockets();
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    return s == INVALID_SOCKET ? TSocket(INVALID_SOCKET) : TSocket(s);
}

int Bind(TSocket s, const SockAddrIn& addr) {
    const sockaddr_in a = ToSystem(addr);
    return ::bind(Sys(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : SOCKET_ERROR;
}

int EnableBroadcast(TSocket s) {
    const DWORD on = 0xFFFFFFFFu;
    return ::setsockopt(Sys(s), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) == 0
               ? 0
               : SOCKET_ERROR;
}

int SetReceiveBuffer(TSocket s, int bytes) {
    return ::setsockopt(Sys(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0
               ? 0
               : SOCKET_ERROR;
}

// Windows ignores select's first argument; the result is 1 when data is ready, 0 on timeout,
// SOCKET_ERROR on failure.
int WaitReadable(TSocket s, int timeoutMs) {
    fd_set read;
    FD_ZERO(&read);
    FD_SET(Sys(s), &read);
    // Example: 2500 ms becomes 2 seconds and 500000 microseconds.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return ::select(0, &read, nullptr, nullptr, &tv);
}

uint32_t BytesWaiting(TSocket s) {
    u_long n = 0;
    ::ioctlsocket(Sys(s), FIONREAD, &n);
    return uint32_t(n);
}

int RecvFrom(TSocket s, void* buf, int size, SockAddrIn& from) {
    sockaddr_in a{};
    int len = sizeof a;
    // Winsock takes char buffers and int lengths, so size is passed as it is.
    const int r = ::recvfrom(Sys(s), static_cast<char*>(buf), size, 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (r == SOCKET_ERROR) return SOCKET_ERROR;
    from = FromSystem(a);
    return r;
}

int SendTo(TSocket s, const void* buf, int len, const SockAddrIn& to) {
    const sockaddr_in a = ToSystem(to);
    return ::sendto(Sys(s), static_cast<const char*>(buf), len, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

bool LocalAddress(TSocket s, SockAddrIn& out) {
    sockaddr_in a{};
    int len = sizeof a;
    if (::getsockname(Sys(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
    out = FromSystem(a);
    return true;
}

void CloseSocket(TSocket s) {
    if (s != TSocket(INVALID_SOCKET)) ::closesocket(Sys(s));
}

int LastError() { return ::WSAGetLastError(); }

uint32_t InetAddr(const std::string& text) {
    StartSockets();
    return ::inet_addr(text.c_str());
}

bool ResolveIpv4(const std::string& host, uint32_t& out) {
    StartSockets();
    const uint32_t direct = ::inet_addr(host.c_str());
    if (direct != INADDR_NONE || host == "255.255.255.255") {
        out = direct;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    // Other text goes to the resolver, and only the first IPv4 result is used.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    out = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(list);
    return true;
}

std::vector<Ipv4Network> LocalNetworks() {
    std::vector<Ipv4Network> out;
    // Starts at 16 KB; on overflow GetAdaptersAddresses writes back the size it needs, and three
    // tries allow for the list growing between them.
    ULONG size = 16 * 1024;
    std::string buffer;
    ULONG r = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 3 && r == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.assign(size, '\0');
        r = ::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                   nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // Any other result, including a third overflow, yields an empty list.
    if (r != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
            // Clamped to 32 so that the shift below stays in range.
            const unsigned prefix = u->OnLinkPrefixLength > 32 ? 32 : u->OnLinkPrefixLength;
            Ipv4Network n;
            // Stored in host byte order, as on Linux.
            n.Address = NetToHost32(reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
            // Example: prefix 24 gives 0xFFFFFFFF << 8 = 0xFFFFFF00. Prefix 0 is handled apart,
            // because a shift by 32 is undefined.
            n.Mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
            out.push_back(n);
        }
    }
    return out;
}

}  // namespace qv::sock

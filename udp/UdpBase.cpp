#include "udp/UdpBase.h"

#include <algorithm>
#include <chrono>

namespace qv {
namespace {

constexpr int kPassMs = 1000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TCustomUdpThread::TCustomUdpThread(uint16_t port, const std::string& host) {
    sock::StartSockets();
    const TSocket s = sock::UdpSocket();
    FSocket = s;
    if (s == INVALID_SOCKET) return;
    FAddr.sin_family = kAfInet;
    FAddr.sin_port = HostToNet16(port);
    FAddr.sin_addr = host.empty() ? kInaddrAny : sock::InetAddr(host);
    if (FAddr.sin_addr == kInaddrAny) {
        // A failed bind is not reported here; Execute tries again.
        TryBind();
    } else if (FAddr.sin_addr == kInaddrNone) {
        sock::EnableBroadcast(s);
    }
}

TCustomUdpThread::~TCustomUdpThread() {
    // The end request first, so a pass that begins now does not touch the
    // socket; then the socket goes, freeing the port at once; then the wait.
    Terminate();
    sock::CloseSocket(FSocket.exchange(INVALID_SOCKET));
    EndAndWait();
}

bool TCustomUdpThread::TryBind() {
    if (sock::Bind(FSocket, FAddr) != 0) return false;
    FBound = true;
    return true;
}

uint16_t TCustomUdpThread::BoundPort() const {
    SockAddrIn a;
    if (!FBound || !sock::LocalAddress(FSocket, a)) return 0;
    return NetToHost16(a.sin_port);
}

void TCustomUdpThread::WaitRestOfPass(int64_t passStartMs) {
    SleepFor(passStartMs + kPassMs - NowMs());
}

bool TCustomUdpThread::DiscardEmptyDatagram() {
    char byte;
    SockAddrIn ignored;  // FFromAddr belongs to the main thread
    return sock::RecvFrom(FSocket, &byte, 1, ignored) != SOCKET_ERROR;
}

void TCustomUdpThread::Execute() {
    while (!Terminated() && FSocket != INVALID_SOCKET) {
        const int64_t start = NowMs();
        // A server whose port was still held (by the server of the previous
        // monitoring period, or another program) keeps trying to get it.
        if (FAddr.sin_addr == kInaddrAny && !FBound && !TryBind()) {
            WaitRestOfPass(start);
            continue;
        }
        const int ready = sock::WaitReadable(FSocket, kPassMs);
        if (ready == 0 || Terminated()) continue;
        if (ready > 0) {
            if (DataSize() > 0) {
                Synchronize([this] { DoRead(); });
                continue;
            }
            // Readable with nothing to read: an empty datagram (or a pending
            // error) heads the queue. Taking it off lets what follows be seen.
            if (DiscardEmptyDatagram()) continue;
        }
        // The pass ended at once (select failed, or the head would not go):
        // sleep out the slice instead of spinning.
        WaitRestOfPass(start);
    }
}

int TCustomUdpThread::DataSize() { return int(sock::BytesWaiting(FSocket)); }

int TCustomUdpThread::Recv(void* buf, int size) { return sock::RecvFrom(FSocket, buf, size, FFromAddr); }

int TCustomUdpThread::Send(const void* buf, int len) {
    const SockAddrIn& to = FAddr.sin_addr == kInaddrAny ? FFromAddr : FAddr;
    const TSocket s = FSocket;
    if (len < FPieceSize) return sock::SendTo(s, buf, len, to);
    const char* p = static_cast<const char*>(buf);
    int sent = 0;
    while (sent < len) {
        const int piece = std::min(FPieceSize, len - sent);
        const int r = sock::SendTo(s, p + sent, piece, to);
        if (r == SOCKET_ERROR || r <= 0) return SOCKET_ERROR;
        sent += r;
    }
    return sent;
}

}  // namespace qv

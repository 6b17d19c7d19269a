// A worker thread that owns one IPv4 UDP socket and hands every datagram to
// the main thread.
//
// The host text picks the role: empty binds the port on every local address
// and answers whoever sent the last datagram (a server); text that inet_addr
// reads as 255.255.255.255 (that address, or any name) broadcasts on the
// port; any other address is the one peer of a client. The thread waits in
// one-second slices and runs DoRead on the main thread, through Synchronize,
// whenever bytes are waiting; DoRead takes them with Recv and answers with
// Send.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Sockets.h"
#include "platform/Thread.h"

namespace qv {

class TCustomUdpThread : public TThread {
public:
    // Start it with TThread::Create, which runs the thread once the whole
    // object is built. `port` is in host byte order.
    TCustomUdpThread(uint16_t port, const std::string& host);
    // Closes the socket, then waits for the thread if it still runs.
    ~TCustomUdpThread() override;

    // Bytes waiting on the socket (FIONREAD); 0 when the query fails.
    int DataSize();
    // Takes one datagram into `buf`; the sender becomes FFromAddr. What
    // recvfrom gives: bytes received, 0, or SOCKET_ERROR.
    int Recv(void* buf, int size);
    // Sends to the configured address, or to the last sender when none is
    // configured, in datagrams of at most FPieceSize bytes. Bytes sent, or
    // SOCKET_ERROR as soon as one datagram fails (earlier ones stay sent).
    int Send(const void* buf, int len);

    TSocket Socket() const { return FSocket.load(); }
    const SockAddrIn& Addr() const { return FAddr; }
    const SockAddrIn& FromAddr() const { return FFromAddr; }
    // The port actually bound (host byte order); 0 while unbound. A server
    // made on port 0 gets one from the system.
    uint16_t BoundPort() const;
    bool Bound() const { return FBound.load(); }

protected:
    void Execute() override;
    // Runs on the main thread while the endpoint's thread waits. The base
    // does nothing with a datagram.
    virtual void DoRead() {}

    std::atomic<TSocket> FSocket{INVALID_SOCKET};
    SockAddrIn FAddr{};      // configured address; all zero when the socket failed
    SockAddrIn FFromAddr{};  // sender of the last datagram Recv took
    int FPieceSize = 8192;

private:
    bool TryBind();
    // Sleeps out the rest of a one-second pass begun at `passStartMs`.
    void WaitRestOfPass(int64_t passStartMs);
    // Takes an empty datagram off the head of the queue, where FIONREAD
    // (which on Linux sees only the first datagram) would hide what follows.
    bool DiscardEmptyDatagram();

    std::atomic<bool> FBound{false};
};

}  // namespace qv

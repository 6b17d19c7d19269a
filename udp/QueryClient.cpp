/*
 * QueryClient owns one UDP socket and a 64 KiB receive buffer, and the free functions reach the
 * network only through its Send and Receive. ProbePeers, ProbeBroadcast, FetchList and SendClose
 * each send their requests first, then loop on Receive, keeping only replies of the right shape
 * and sender. FetchList sends a probe after the list request, so a probe reply with no pieces
 * before it marks an empty list. If the socket cannot be made or bound, the client is invalid and
 * every call returns false, an empty result or NoAnswer.
 */
#include "udp/QueryClient.h"

#include <algorithm>
#include <chrono>

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

// A probe reply that came without any list may still be overtaken on a
// real network by the list's first piece; this long is waited for it.
constexpr int kEmptyListGraceMs = 250;

// Milliseconds left, clamped to between 0 and 2^30 so they fit an int; a deadline 1500 ms ahead
// gives 1500, and a past one gives 0.
int MsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<int64_t>(left, 1 << 30));
}

Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// Room for the largest datagram; the system may grant a smaller buffer.
constexpr int kWantedReceiveBuffer = 8 * 1024 * 1024;

}  // namespace

std::string PeerText(const QueryPeer& p) {
    const uint32_t h = NetToHost32(p.Addr);
    return std::to_string(h >> 24) + "." + std::to_string((h >> 16) & 255) + "." + std::to_string((h >> 8) & 255) +
           "." + std::to_string(h & 255) + ":" + std::to_string(p.Port);
}

// The 65536-byte buffer can hold any UDP datagram whole, so RecvFrom never cuts a reply short.
QueryClient::QueryClient(uint32_t bindAddr) : FBuffer(65536, '\0') {
    sock::StartSockets();
    FSocket = sock::UdpSocket();
    if (FSocket == INVALID_SOCKET) return;
    // A long list arrives as a burst of pieces; make room for it.
    sock::SetReceiveBuffer(FSocket, kWantedReceiveBuffer);
    if (bindAddr != 0) {
        SockAddrIn a;
        a.sin_family = kAfInet;
        a.sin_addr = bindAddr;
        // A failed bind leaves the client invalid rather than half usable, so every later Send and
        // Receive returns false.
        if (sock::Bind(FSocket, a) != 0) {
            sock::CloseSocket(FSocket);
            FSocket = INVALID_SOCKET;
        }
    }
}

QueryClient::~QueryClient() { sock::CloseSocket(FSocket); }

bool QueryClient::EnableBroadcast() { return Valid() && sock::EnableBroadcast(FSocket) == 0; }

bool QueryClient::Send(const QueryPeer& to, std::string_view datagram) {
    SockAddrIn a;
    a.sin_family = kAfInet;
    a.sin_port = HostToNet16(to.Port);
    a.sin_addr = to.Addr;
    // A partial send counts as a failure, just like an invalid socket.
    return Valid() && sock::SendTo(FSocket, datagram.data(), int(datagram.size()), a) == int(datagram.size());
}

bool QueryClient::Receive(std::string& data, QueryPeer& from, int timeoutMs) {
    if (!Valid()) return false;
    // One deadline covers the whole loop, so failed receives never stretch the wait past
    // timeoutMs.
    const auto deadline = After(timeoutMs);
    for (;;) {
        const int ready = sock::WaitReadable(FSocket, MsUntil(deadline));
        if (ready <= 0) return false;
        SockAddrIn a;
        const int got = sock::RecvFrom(FSocket, FBuffer.data(), int(FBuffer.size()), a);
        if (got != SOCKET_ERROR) {
            // The bytes are copied out of the shared FBuffer, so the caller's string survives the
            // next Receive.
            data.assign(FBuffer.data(), size_t(got));
            // The address stays in network order and only the port is converted, matching
            // QueryPeer.
            from = {a.sin_addr, NetToHost16(a.sin_port)};
            return true;
        }
        // A failed receive (an ICMP error reported on Windows) is not an
        // answer; keep waiting.
        if (MsUntil(deadline) == 0) return false;
    }
}

std::vector<QueryPeer> ProbePeers(QueryClient& client, const std::vector<QueryPeer>& peers, int timeoutMs) {
    const std::string probe = EncodeCode(QRY_PROBE);
    // Every probe goes out before any reply is read, so all peers are waited on together under one
    // deadline.
    for (const QueryPeer& p : peers) client.Send(p, probe);
    std::vector<bool> answered(peers.size(), false);
    size_t left = peers.size();
    const auto deadline = After(timeoutMs);
    std::string data;
    QueryPeer from;
    while (left > 0 && client.Receive(data, from, MsUntil(deadline))) {
        if (!IsProbeReply(data.data(), data.size())) continue;
        // Each entry equal to the sender is marked, so with peers A, B, A a single reply from A
        // marks both A entries and left goes from 3 to 1.
        for (size_t i = 0; i < peers.size(); ++i)
            if (!answered[i] && peers[i] == from) {
                answered[i] = true;
                --left;
            }
    }
    std::vector<QueryPeer> out;
    // The result follows the order of peers, not the order in which answers came.
    for (size_t i = 0; i < peers.size(); ++i)
        if (answered[i]) out.push_back(peers[i]);
    return out;
}

std::vector<QueryPeer> ProbeBroadcast(QueryClient& client, uint16_t port, int timeoutMs) {
    std::vector<QueryPeer> out;
    if (!client.EnableBroadcast() || !client.Send({kInaddrNone, port}, EncodeCode(QRY_PROBE))) return out;
    const auto deadline = After(timeoutMs);
    std::string data;
    QueryPeer from;
    // With no known count of answerers, this always waits the full timeout; std::find drops repeat
    // replies from the same sender.
    while (client.Receive(data, from, MsUntil(deadline)))
        if (IsProbeReply(data.data(), data.size()) && std::find(out.begin(), out.end(), from) == out.end())
            out.push_back(from);
    return out;
}

ListResult FetchList(QueryClient& client, const QueryPeer& peer, int timeoutMs) {
    ListResult result;
    // If either send fails, the result keeps its default status, NoAnswer.
    if (!client.Send(peer, EncodeCode(QRY_LIST)) || !client.Send(peer, EncodeCode(QRY_PROBE))) return result;
    ListAssembler list;
    bool probeAnswered = false;
    std::string data;
    QueryPeer from;
    for (;;) {
        int wait = timeoutMs;
        // With timeoutMs 2000, each wait is 2000 until a probe reply comes with no piece yet; then
        // it is 250, and a later piece (state Receiving) brings it back to 2000.
        if (probeAnswered && list.GetState() == ListAssembler::State::Waiting)
            wait = std::min(timeoutMs, kEmptyListGraceMs);
        if (!client.Receive(data, from, wait)) break;
        // Datagrams from anyone but the peer are skipped, so a broadcast answer cannot become part
        // of the list.
        if (!(from == peer)) continue;
        if (IsProbeReply(data.data(), data.size())) {
            probeAnswered = true;
            continue;
        }
        list.Take(data.data(), data.size());
        if (list.Ended()) break;
    }
    // Text, piece count and announced length are filled in whatever the final status is.
    result.text = list.Text();
    result.pieces = list.Pieces();
    result.announced = list.AnnouncedLength();
    // Waiting becomes Empty or NoAnswer depending on the probe reply, and a complete text that
    // does not parse becomes Malformed.
    switch (list.GetState()) {
        case ListAssembler::State::Waiting:
            result.status = probeAnswered ? ListResult::Empty : ListResult::NoAnswer;
            break;
        case ListAssembler::State::Receiving:
        case ListAssembler::State::LengthMismatch:
            result.status = ListResult::Incomplete;
            break;
        case ListAssembler::State::Complete:
            if (auto lines = ParseListText(list.Text())) {
                result.lines = std::move(*lines);
                result.status = ListResult::Complete;
            } else {
                result.status = ListResult::Malformed;
            }
            break;
    }
    return result;
}

bool SendClose(QueryClient& client, const QueryPeer& peer, uint32_t id, int timeoutMs) {
    if (!client.Send(peer, EncodeClose(id)) || !client.Send(peer, EncodeCode(QRY_PROBE))) return false;
    const auto deadline = After(timeoutMs);
    std::string data;
    QueryPeer from;
    // Unlike FetchList, one deadline bounds the whole wait, and only a probe reply from the peer
    // ends it early.
    while (client.Receive(data, from, MsUntil(deadline)))
        if (from == peer && IsProbeReply(data.data(), data.size())) return true;
    return false;
}

}  // namespace qv

// The viewer's side of the query protocol: probes, list requests and close
// requests over one UDP socket, with replies matched to their sender.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sockets.h"
#include "udp/QueryProtocol.h"

namespace qv {

// A monitor's address: IPv4 in network byte order, port in host order.
struct QueryPeer {
    uint32_t Addr = 0;
    uint16_t Port = QRY_PORT;
    bool operator==(const QueryPeer&) const = default;
};

std::string PeerText(const QueryPeer& p);  // "a.b.c.d:port"

class QueryClient {
public:
    // `bindAddr` (network byte order) chooses the source address; 0 lets
    // the system choose on the first send.
    explicit QueryClient(uint32_t bindAddr = 0);
    ~QueryClient();
    QueryClient(const QueryClient&) = delete;
    QueryClient& operator=(const QueryClient&) = delete;

    bool Valid() const { return FSocket != INVALID_SOCKET; }
    bool EnableBroadcast();
    bool Send(const QueryPeer& to, std::string_view datagram);
    // Waits at most `timeoutMs` for one datagram; false when none came.
    bool Receive(std::string& data, QueryPeer& from, int timeoutMs);

private:
    TSocket FSocket;
    std::string FBuffer;
};

// Sends a probe to each peer and waits until all answered or `timeoutMs`
// passed. The peers that answered, in the order given.
std::vector<QueryPeer> ProbePeers(QueryClient& client, const std::vector<QueryPeer>& peers, int timeoutMs);

// Broadcasts a probe on `port` and gathers every monitor that answers
// within `timeoutMs`, each once, in the order of their answers.
std::vector<QueryPeer> ProbeBroadcast(QueryClient& client, uint16_t port, int timeoutMs);

struct ListResult {
    enum Status {
        Complete,    // pieces and an end marker whose length matches
        Empty,       // the monitor answered the probe sent along, no list
        NoAnswer,    // nothing came back in time
        Incomplete,  // pieces without an end marker, or a length mismatch
        Malformed    // complete, but not lines of four fields
    };
    Status status = NoAnswer;
    std::string text;
    std::vector<ListLine> lines;
    size_t pieces = 0;
    uint32_t announced = 0;  // the end marker's length, when one came
};

// Asks `peer` for its list. A probe goes along after the request: the
// monitor handles datagrams in order, so a probe reply with no list before
// it means the list is empty. `timeoutMs` bounds the wait for each datagram.
ListResult FetchList(QueryClient& client, const QueryPeer& peer, int timeoutMs);

// Sends a close request for `id`, then a probe; true when the probe was
// answered, which means the request was handled (carried out if the
// monitor lets this address close connections and the id exists).
bool SendClose(QueryClient& client, const QueryPeer& peer, uint32_t id, int timeoutMs);

}  // namespace qv

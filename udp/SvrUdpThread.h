// The query protocol server: answers probes, sends the connection list on
// screen, and drops a connection by id. Made by each monitoring start on
// UDP port 5535 with no host, so it is bound to every local address and
// answers each request at its source address and port.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/AddressAllowList.h"
#include "core/ConnectionInfo.h"
#include "platform/TcpTable.h"
#include "udp/QueryProtocol.h"
#include "udp/UdpBase.h"

namespace qv {

// A row of the connection list as the server reads it: the three texts as
// displayed and the row's record.
struct QueryRowView {
    const std::string& Ip;
    const std::string& Host;
    const std::string& Time;
    const TConnectionInfo* Info;
};

// What the server answers from. Every member is used on the main thread
// only, inside the read handler.
struct QueryTarget {
    std::function<size_t()> RowCount;
    std::function<QueryRowView(size_t)> Row;  // display order, top row first
    TcpTable* Table = nullptr;
    AddressAllowList QueryAllow;  // who gets any answer at all
    AddressAllowList CloseAllow;  // whose close requests are carried out
    std::function<std::vector<Ipv4Network>()> LocalNetworks = sock::LocalNetworks;
};

// The main form as the server needs it: its connection list, its TCP table
// layer and its settings. Kept as a shape rather than a type so that this
// layer does not depend on the user interface.
template <class Form>
concept QueryForm = requires(Form& f) {
    { f.lvConnections.Count() } -> std::convertible_to<size_t>;
    f.lvConnections.Row(size_t{0}).Caption;
    f.lvConnections.Row(size_t{0}).SubItems[1];
    f.lvConnections.Row(size_t{0}).Data;
    { f.Table() } -> std::convertible_to<TcpTable&>;
    f.GetSettings().QueryAllow;
};

template <QueryForm Form>
QueryTarget QueryTargetOf(Form& form) {
    QueryTarget t;
    auto* list = &form.lvConnections;
    t.RowCount = [list] { return size_t(list->Count()); };
    t.Row = [list](size_t i) {
        const auto& r = list->Row(i);
        return QueryRowView{r.Caption, r.SubItems[0], r.SubItems[1], r.Data};
    };
    t.Table = &form.Table();
    t.QueryAllow = form.GetSettings().QueryAllow;
    t.CloseAllow = form.GetSettings().CloseAllow;
    return t;
}

class TSvrUdpThread : public TCustomUdpThread {
public:
    explicit TSvrUdpThread(QueryTarget target, uint16_t port = QRY_PORT, const std::string& host = "");

    // The server of a monitoring period: the form's list, table and settings.
    template <QueryForm Form>
    explicit TSvrUdpThread(Form& form, uint16_t port = QRY_PORT, const std::string& host = "")
        : TSvrUdpThread(QueryTargetOf(form), port, host) {}

    // The list text of the rows as they are now, in display order.
    static std::string ListText(const QueryTarget& target);

    // Sends one reply to the sender; bytes sent or SOCKET_ERROR, as Send.
    using ReplySender = std::function<int(const void*, int)>;
    // Everything the server does with one datagram of `size` bytes from
    // `fromAddr` (network byte order) once it has been read: the read
    // handler without the socket.
    static void Answer(const QueryTarget& target, const unsigned char* data, size_t size, uint32_t fromAddr,
                       const ReplySender& send);

protected:
    void DoRead() override;

private:
    static void ListReply(const QueryTarget& target, const ReplySender& send);
    static void CloseById(const QueryTarget& target, uint32_t fromAddr, uint32_t id);

    QueryTarget FTarget;
};

}  // namespace qv

// The TCP table on Linux, read and changed through NETLINK_SOCK_DIAG.
//
// Every call opens its own netlink socket. That costs a few microseconds
// against a dump of milliseconds, keeps the tracker, the watchdog and the
// main thread from ever sharing state, and means a dump abandoned half-way
// (an error, a short buffer) leaves nothing behind for the next call to trip
// over: a failed read can be retried at once.
//
// The cost of a read is mostly the kernel's walk over every bucket of its
// established-socket hash (hundreds of thousands on a large host), whether
// they hold sockets or not; so a read walks it once for both families, and
// the port filter runs in the kernel so that only the tracked rows are
// copied out.
#include "platform/linux/LinuxTcpTable.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace qv {

namespace {

// One dump message of the kernel is at most 32 KiB; twice that always holds
// a whole one, so a recv never truncates.
constexpr size_t kRecvBufferSize = 64 * 1024;

// Linux TCP states as sock_diag reports them.
enum : uint8_t {
    kLxEstablished = 1,
    kLxSynSent = 2,
    kLxSynRecv = 3,
    kLxFinWait1 = 4,
    kLxFinWait2 = 5,
    kLxTimeWait = 6,
    kLxClose = 7,
    kLxCloseWait = 8,
    kLxLastAck = 9,
    kLxListen = 10,
    kLxClosing = 11,
    kLxNewSynRecv = 12,  // a request socket: a SYN answered, no socket yet
};

constexpr uint32_t kMibStateOf[] = {
    0,                            // unused
    MIB_TCP_STATE_ESTAB,          // established
    MIB_TCP_STATE_SYN_SENT,       // syn-sent
    MIB_TCP_STATE_SYN_RCVD,       // syn-recv
    MIB_TCP_STATE_FIN_WAIT1,      // fin-wait-1
    MIB_TCP_STATE_FIN_WAIT2,      // fin-wait-2
    MIB_TCP_STATE_TIME_WAIT,      // time-wait
    MIB_TCP_STATE_CLOSED,         // close
    MIB_TCP_STATE_CLOSE_WAIT,     // close-wait
    MIB_TCP_STATE_LAST_ACK,       // last-ack
    MIB_TCP_STATE_LISTEN,         // listen
    MIB_TCP_STATE_CLOSING,        // closing
    MIB_TCP_STATE_SYN_RCVD,       // new-syn-recv
};
static_assert(sizeof(kMibStateOf) / sizeof(kMibStateOf[0]) == kLxNewSynRecv + 1);

constexpr uint32_t kAllStates = ~0u;

class DiagSocket {
public:
    DiagSocket() : FFd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~DiagSocket() {
        if (FFd >= 0) close(FFd);
    }
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;
    int Fd() const { return FFd; }
    bool Ok() const { return FFd >= 0; }

private:
    int FFd;
};

bool IsV4Mapped(const uint32_t a[4]) {
    return a[0] == 0 && a[1] == 0 && a[2] == htonl(0xffff);
}

bool IsUnspecified(const uint32_t a[4]) {
    return a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0;
}

// The row of a reported socket. False for sockets an IPv4 table has no row
// for: pure IPv6 ones and unknown states.
bool ToRow(const inet_diag_msg& m, MIB_TCPROW& row) {
    if (m.idiag_state == 0 || m.idiag_state > kLxNewSynRecv) return false;
    row.dwState = kMibStateOf[m.idiag_state];
    row.dwLocalPort = m.id.idiag_sport;
    row.dwRemotePort = m.id.idiag_dport;
    if (m.idiag_family == AF_INET) {
        row.dwLocalAddr = m.id.idiag_src[0];
        row.dwRemoteAddr = m.id.idiag_dst[0];
        return true;
    }
    if (m.idiag_family != AF_INET6 || !IsV4Mapped(m.id.idiag_src)) return false;
    // An IPv4 peer of a dual-stack socket; a socket bound to a mapped address
    // but not connected has an unspecified remote end.
    if (IsV4Mapped(m.id.idiag_dst)) {
        row.dwRemoteAddr = m.id.idiag_dst[3];
    } else if (IsUnspecified(m.id.idiag_dst)) {
        row.dwRemoteAddr = 0;
    } else {
        return false;
    }
    row.dwLocalAddr = m.id.idiag_src[3];
    return true;
}

// The identity of the row's connection as `family` names it.
inet_diag_sockid SockIdOf(const MIB_TCPROW& row, int family) {
    inet_diag_sockid id{};
    id.idiag_sport = static_cast<uint16_t>(row.dwLocalPort);
    id.idiag_dport = static_cast<uint16_t>(row.dwRemotePort);
    if (family == AF_INET) {
        id.idiag_src[0] = row.dwLocalAddr;
        id.idiag_dst[0] = row.dwRemoteAddr;
    } else {
        id.idiag_src[2] = id.idiag_dst[2] = htonl(0xffff);
        id.idiag_src[3] = row.dwLocalAddr;
        id.idiag_dst[3] = row.dwRemoteAddr;
    }
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return id;
}

// Sends one request: the fixed part `body` and, with `sourcePort` (network
// order, non-zero), a filter that keeps only sockets bound to that local port.
template <class Body>
int SendRequest(int fd, uint16_t type, uint16_t flags, uint32_t seq, const Body& body, uint16_t sourcePort) {
    struct {
        nlmsghdr nlh;
        Body body;
        nlattr attr;
        inet_diag_bc_op ops[2];
    } msg;
    static_assert(sizeof(msg) == NLMSG_LENGTH(sizeof(Body)) + NLA_HDRLEN + 2 * sizeof(inet_diag_bc_op));
    std::memset(&msg, 0, sizeof(msg));
    msg.body = body;
    size_t len = NLMSG_LENGTH(sizeof(Body));
    if (sourcePort != 0) {
        // "source port equals P": on a match jump to the end (accept), else
        // past it (reject). The kernel compares in host order.
        msg.attr.nla_type = INET_DIAG_REQ_BYTECODE;
        msg.attr.nla_len = NLA_HDRLEN + sizeof(msg.ops);
        msg.ops[0].code = INET_DIAG_BC_S_EQ;
        msg.ops[0].yes = sizeof(msg.ops);
        msg.ops[0].no = sizeof(msg.ops) + 4;
        msg.ops[1].no = ntohs(sourcePort);
        len += msg.attr.nla_len;
    }
    msg.nlh.nlmsg_len = static_cast<uint32_t>(len);
    msg.nlh.nlmsg_type = type;
    msg.nlh.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    msg.nlh.nlmsg_seq = seq;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        ssize_t n = sendto(fd, &msg, len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel));
        if (n == static_cast<ssize_t>(len)) return 0;
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? errno : EIO;
    }
}

// One datagram from the kernel; its length, or -errno.
ssize_t Receive(int fd, char* buf) {
    iovec iov{buf, kRecvBufferSize};
    sockaddr_nl from{};
    msghdr mh{};
    mh.msg_name = &from;
    mh.msg_namelen = sizeof(from);
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    for (;;) {
        ssize_t n = recvmsg(fd, &mh, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0 || (mh.msg_flags & MSG_TRUNC)) return -EIO;
        return n;
    }
}

// The error a netlink error message carries (0 for a plain acknowledgement).
int ErrorOf(const nlmsghdr* h) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EIO;
    return -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
}

struct DumpStatus {
    int err = 0;           // 0: complete
    bool refused = false;  // the kernel turned the request down outright
};

// Reads the answer to a dump request, calling `each` for every socket.
template <class F>
DumpStatus ReadDump(int fd, uint32_t seq, uint16_t replyType, char* buf, F&& each) {
    for (;;) {
        ssize_t n = Receive(fd, buf);
        if (n < 0) return {static_cast<int>(-n)};
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != seq) continue;
            if (h->nlmsg_flags & NLM_F_DUMP_INTR) return {EAGAIN};
            if (h->nlmsg_type == NLMSG_DONE) {
                int status = 0;
                if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(int))) std::memcpy(&status, NLMSG_DATA(h), sizeof(int));
                return {status < 0 ? -status : 0};
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                // A dump reports its own failures in NLMSG_DONE; an error
                // message means the request was not taken.
                int err = ErrorOf(h);
                return {err != 0 ? err : EIO, true};
            }
            if (h->nlmsg_type != replyType) continue;
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {EIO};
            each(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)));
        }
    }
}

// Dumps the TCP sockets in the given states, optionally only those on one
// local port (network order). AF_UNSPEC walks both families at once through
// the older TCP request, which has no family field of its own to narrow by.
template <class F>
DumpStatus Dump(int fd, uint32_t seq, char* buf, uint8_t family, uint32_t states, uint16_t sourcePort, F&& each) {
    // The kernel also skips other ports by the identity's source port before
    // running the filter; the filter is what guarantees the selection.
    if (family == AF_UNSPEC) {
        inet_diag_req req{};
        req.idiag_family = AF_UNSPEC;
        req.idiag_states = states;
        req.id.idiag_sport = sourcePort;
        if (int err = SendRequest(fd, TCPDIAG_GETSOCK, NLM_F_DUMP, seq, req, sourcePort)) return {err};
        return ReadDump(fd, seq, TCPDIAG_GETSOCK, buf, each);
    }
    inet_diag_req_v2 req{};
    req.sdiag_family = family;
    req.sdiag_protocol = IPPROTO_TCP;
    req.idiag_states = states;
    req.id.idiag_sport = sourcePort;
    if (int err = SendRequest(fd, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, seq, req, sourcePort)) return {err};
    return ReadDump(fd, seq, SOCK_DIAG_BY_FAMILY, buf, each);
}

std::unique_ptr<char[]> NewBuffer() {
    return std::make_unique_for_overwrite<char[]>(kRecvBufferSize);
}

// Looks the row's connection up as `family` names it and destroys exactly
// the socket found, by its cookie. The kernel's lookup falls back to a
// listener on the local address and port when no connection matches; that
// listener must never be destroyed in its place.
int DropAs(int fd, char* buf, uint8_t family, const MIB_TCPROW& row) {
    inet_diag_req_v2 req{};
    req.sdiag_family = family;
    req.sdiag_protocol = IPPROTO_TCP;
    req.idiag_states = kAllStates;
    req.id = SockIdOf(row, family);

    const uint32_t lookupSeq = 1;
    if (int err = SendRequest(fd, SOCK_DIAG_BY_FAMILY, 0, lookupSeq, req, 0)) return err;
    bool found = false;
    for (bool answered = false; !answered;) {
        ssize_t n = Receive(fd, buf);
        if (n < 0) return static_cast<int>(-n);
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != lookupSeq) continue;
            if (h->nlmsg_type == NLMSG_ERROR) {
                int err = ErrorOf(h);
                return err != 0 ? err : ENOENT;
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            const auto& m = *static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            MIB_TCPROW seen{};
            answered = true;
            if (ToRow(m, seen) && SameConnection(seen, row) && seen.dwState != MIB_TCP_STATE_LISTEN) {
                found = true;
                req.id.idiag_cookie[0] = m.id.idiag_cookie[0];
                req.id.idiag_cookie[1] = m.id.idiag_cookie[1];
            }
            break;
        }
    }
    if (!found) return ENOENT;

    const uint32_t destroySeq = 2;
    if (int err = SendRequest(fd, SOCK_DESTROY, NLM_F_ACK, destroySeq, req, 0)) return err;
    for (;;) {
        ssize_t n = Receive(fd, buf);
        if (n < 0) return static_cast<int>(-n);
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq == destroySeq && h->nlmsg_type == NLMSG_ERROR) return ErrorOf(h);
        }
    }
}

// Rows of the last reads, to size the next one in one allocation.
std::atomic<size_t> gLastFiltered{0};
std::atomic<size_t> gLastWhole{0};

uint32_t StatesFor(uint16_t port) { return port != 0 ? 1u << kLxEstablished : kAllStates; }

void Reserve(std::vector<MIB_TCPROW>& rows, uint16_t port) {
    size_t expect = (port != 0 ? gLastFiltered : gLastWhole).load(std::memory_order_relaxed);
    if (rows.capacity() < expect) rows.reserve(expect + expect / 8);
}

void Remember(const std::vector<MIB_TCPROW>& rows, uint16_t port) {
    (port != 0 ? gLastFiltered : gLastWhole).store(rows.size(), std::memory_order_relaxed);
}

}  // namespace

TableRead LinuxTcpTable::Read(std::vector<MIB_TCPROW>& rows, uint32_t portHint) {
    rows.clear();
    if (portHint > 0xffff) return TableRead::Ok;  // no row carries such a port
    const uint16_t port = static_cast<uint16_t>(portHint);
    if (FWalk == Walk::PerFamily || FSingleRefused.load(std::memory_order_relaxed)) return ReadPerFamily(rows, port);

    DiagSocket s;
    if (!s.Ok()) return TableRead::Failed;
    auto buf = NewBuffer();
    Reserve(rows, port);
    // IPv4 sockets first, then the IPv4 peers of IPv6 sockets, as two
    // per-family dumps would give them.
    thread_local std::vector<MIB_TCPROW> mapped;
    mapped.clear();
    auto place = [&rows](const inet_diag_msg& m) {
        MIB_TCPROW row;
        if (ToRow(m, row)) (m.idiag_family == AF_INET ? rows : mapped).push_back(row);
    };
    DumpStatus st = Dump(s.Fd(), 1, buf.get(), AF_UNSPEC, StatesFor(port), port, place);
    if (st.refused) {
        rows.clear();
        TableRead r = ReadPerFamily(rows, port);
        if (r == TableRead::Ok) FSingleRefused.store(true, std::memory_order_relaxed);
        return r;
    }
    if (st.err != 0) {
        rows.clear();
        return TableRead::Failed;
    }
    rows.insert(rows.end(), mapped.begin(), mapped.end());
    Remember(rows, port);
    return TableRead::Ok;
}

TableRead LinuxTcpTable::ReadPerFamily(std::vector<MIB_TCPROW>& rows, uint16_t port) {
    DiagSocket s;
    if (!s.Ok()) return TableRead::Failed;
    auto buf = NewBuffer();
    Reserve(rows, port);
    auto append = [&rows](const inet_diag_msg& m) {
        MIB_TCPROW row;
        if (ToRow(m, row)) rows.push_back(row);
    };
    uint32_t seq = 1;
    for (uint8_t family : {uint8_t(AF_INET), uint8_t(AF_INET6)}) {
        if (Dump(s.Fd(), seq++, buf.get(), family, StatesFor(port), port, append).err != 0) {
            rows.clear();
            return TableRead::Failed;
        }
    }
    Remember(rows, port);
    return TableRead::Ok;
}

int LinuxTcpTable::Drop(const MIB_TCPROW& row) {
    DiagSocket s;
    if (!s.Ok()) return errno;
    auto buf = NewBuffer();
    int err = DropAs(s.Fd(), buf.get(), AF_INET, row);
    // Current kernels find the IPv4 peer of a dual-stack socket by its IPv4
    // addresses already; naming it the IPv6 way covers those that do not.
    if (err == ENOENT) err = DropAs(s.Fd(), buf.get(), AF_INET6, row);
    return err;
}

bool LinuxTcpTable::IsPortInUse(uint32_t port) {
    if (port == 0 || port > 0xffff) return false;
    DiagSocket s;
    if (!s.Ok()) return false;
    auto buf = NewBuffer();
    uint32_t seq = 1;
    for (uint8_t family : {uint8_t(AF_INET), uint8_t(AF_INET6)}) {
        bool listening = false;
        auto seen = [&listening](const inet_diag_msg&) { listening = true; };
        if (Dump(s.Fd(), seq++, buf.get(), family, 1u << kLxListen, static_cast<uint16_t>(port), seen).err != 0)
            return false;
        if (listening) return true;
    }
    return false;
}

TcpTable& SystemTcpTable() {
    static LinuxTcpTable table;
    return table;
}

}  // namespace qv

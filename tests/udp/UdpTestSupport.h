// Helpers for the query service tests: plain UDP sockets on 127.0.0.x, and
// running blocking client calls off the main thread while it serves.
#pragma once

#include <chrono>
#include <future>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/Settings.h"
#include "platform/MainThread.h"
#include "platform/Sockets.h"
#include "support/Fakes.h"
#include "ui/ConnectionList.h"

namespace qv::test {

inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += char(b);
    return out;
}

inline uint32_t Addr(const char* dotted) {
    const uint32_t a = sock::InetAddr(dotted);
    if (a == kInaddrNone && std::string(dotted) != "255.255.255.255") throw std::invalid_argument(dotted);
    return a;
}

// The parts of the main form the query server reads.
struct FakeForm {
    ConnectionList lvConnections;
    ScriptedTable table;
    Settings settings;
    TcpTable& Table() { return table; }
    const Settings& GetSettings() const { return settings; }
};

// A plain UDP socket bound to `from` (a 127.0.0.x address, or 0.0.0.0) on
// `port`, a free one by default.
class RawUdp {
public:
    explicit RawUdp(const char* from = "127.0.0.1", uint16_t port = 0) {
        s_ = sock::UdpSocket();
        SockAddrIn a;
        a.sin_family = kAfInet;
        a.sin_port = HostToNet16(port);
        a.sin_addr = Addr(from);
        if (s_ == INVALID_SOCKET || sock::Bind(s_, a) != 0) {
            sock::CloseSocket(s_);
            throw std::runtime_error(std::string("udp socket on ") + from + ":" + std::to_string(port));
        }
        sock::SetReceiveBuffer(s_, 4 << 20);
        sock::LocalAddress(s_, a);
        port_ = NetToHost16(a.sin_port);
    }
    ~RawUdp() { sock::CloseSocket(s_); }
    RawUdp(const RawUdp&) = delete;
    RawUdp& operator=(const RawUdp&) = delete;

    uint16_t port() const { return port_; }
    TSocket socket() const { return s_; }

    void SendTo(uint16_t port, const std::string& data, const char* to = "127.0.0.1") {
        SockAddrIn a;
        a.sin_family = kAfInet;
        a.sin_port = HostToNet16(port);
        a.sin_addr = Addr(to);
        if (sock::SendTo(s_, data.data(), int(data.size()), a) != int(data.size()))
            throw std::runtime_error("sendto");
    }

    bool HasData() { return sock::WaitReadable(s_, 0) > 0; }

    // The next datagram if one is waiting now; its sender in `from`.
    std::optional<std::string> TryRecv(SockAddrIn* from = nullptr) {
        if (!HasData()) return std::nullopt;
        std::string buf(65536, '\0');
        SockAddrIn a;
        const int n = sock::RecvFrom(s_, buf.data(), int(buf.size()), a);
        if (n < 0) return std::nullopt;
        if (from) *from = a;
        buf.resize(size_t(n));
        return buf;
    }

private:
    TSocket s_ = INVALID_SOCKET;
    uint16_t port_ = 0;
};

// Whether a socket bound to 127.0.0.2 is seen with that source address
// (wine's sockets report every loopback sender as 127.0.0.1).
inline bool LoopbackSourcesKeptApart() {
    static const bool kept = [] {
        RawUdp to("127.0.0.1"), from("127.0.0.2");
        from.SendTo(to.port(), "x");
        if (sock::WaitReadable(to.socket(), 2000) <= 0) return false;
        SockAddrIn a;
        return to.TryRecv(&a) && a.sin_addr == Addr("127.0.0.2");
    }();
    return kept;
}

#define SKIP_UNLESS_LOOPBACK_SOURCES_KEPT_APART()                                        \
    if (!::qv::test::LoopbackSourcesKeptApart())                                         \
    GTEST_SKIP() << "this system reports every loopback sender as 127.0.0.1"

// Serves main-thread hand-overs until a datagram waits on `s`, then takes it.
inline std::optional<std::string> NextDatagram(RawUdp& s, int timeoutMs = 20'000, SockAddrIn* from = nullptr) {
    if (!Eventually([&] { return s.HasData(); }, timeoutMs)) return std::nullopt;
    return s.TryRecv(from);
}

// Runs `f` on a thread of its own while the main thread keeps serving
// hand-overs (the server's read handler runs there), and returns its result.
template <class F>
auto OffMain(F f) {
    auto done = std::async(std::launch::async, std::move(f));
    Eventually([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120'000);
    return done.get();
}

}  // namespace qv::test

// Scriptable stand-ins for the OS layer, for tests that must control the
// table, the clock and the resolver exactly.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ConnectionLog.h"
#include "core/ConnectionTracker.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Resolver.h"
#include "platform/TcpTable.h"

namespace qv::test {

// Runs main-thread hand-overs until `done` holds, re-checking every few
// milliseconds for conditions no hand-over announces.
inline bool Eventually(const std::function<bool()>& done, int timeoutMs = 20'000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
        if (MainThread::WaitUntil(done, 5)) return true;
    return false;
}

// Runs hand-overs for `ms` milliseconds.
inline void PumpFor(int ms) { MainThread::WaitUntil([] { return false; }, ms); }

// An address as a TCP row holds it: the first octet in the lowest-addressed byte.
inline uint32_t Ip(int a, int b, int c, int d) {
    const unsigned char bytes[4] = {(unsigned char)a, (unsigned char)b, (unsigned char)c, (unsigned char)d};
    uint32_t addr;
    std::memcpy(&addr, bytes, sizeof addr);
    return addr;
}
inline uint32_t Port(uint16_t p) { return uint32_t((p >> 8) | ((p & 0xFF) << 8)); }

inline MIB_TCPROW Est(uint32_t remote, uint16_t remotePort, uint16_t localPort = 4100,
                      uint32_t state = MIB_TCP_STATE_ESTAB) {
    return {state, Ip(10, 0, 0, 1), Port(localPort), remote, Port(remotePort)};
}

// The n-th record a window test owns: an established row from `ip`, id n.
inline std::unique_ptr<TConnectionInfo> Record(size_t n, uint32_t ip, const std::string& host, const DateTime& t) {
    auto c = std::make_unique<TConnectionInfo>();
    c->Row = Est(ip, uint16_t(40000 + n));
    c->HostName = host;
    c->ConnectTime = t;
    c->Id = int32_t(n);
    return c;
}

// Each Read takes the next scripted step; the last one repeats.
class ScriptedTable : public TcpTable {
public:
    struct Step {
        TableRead result = TableRead::Ok;
        std::vector<MIB_TCPROW> rows;
    };

    void Push(std::vector<MIB_TCPROW> rows) { Push(Step{TableRead::Ok, std::move(rows)}); }
    void Push(Step s) {
        std::lock_guard lk(m);
        steps.push_back(std::move(s));
    }
    TableRead Read(std::vector<MIB_TCPROW>& rows, uint32_t) override {
        std::lock_guard lk(m);
        ++reads;
        if (steps.empty()) return TableRead::Failed;
        Step s = steps.front();
        if (steps.size() > 1) steps.pop_front();
        rows = s.rows;
        return s.result;
    }
    int Drop(const MIB_TCPROW& row) override {
        std::lock_guard lk(m);
        dropped.push_back(row);
        return dropResult;
    }
    bool IsPortInUse(uint32_t) override { return portInUse.load(); }

    int Reads() {
        std::lock_guard lk(m);
        return reads;
    }
    std::vector<MIB_TCPROW> Dropped() {
        std::lock_guard lk(m);
        return dropped;
    }
    // The client addresses of the dropped rows, in the order of the drops.
    std::vector<uint32_t> DroppedRemotes() {
        std::vector<uint32_t> out;
        for (const MIB_TCPROW& r : Dropped()) out.push_back(r.dwRemoteAddr);
        return out;
    }

    std::atomic<bool> portInUse{true};
    int dropResult = 0;

private:
    std::mutex m;
    std::deque<Step> steps;
    std::vector<MIB_TCPROW> dropped;
    int reads = 0;
};

// Each Now() is one second after the previous.
class SteppingClock : public Clock {
public:
    DateTime Now() override {
        std::lock_guard lk(m);
        DateTime t = next;
        if (++next.Second == 60) {
            next.Second = 0;
            ++next.Minute;
        }
        return t;
    }
    void Set(const DateTime& t) {
        std::lock_guard lk(m);
        next = t;
    }
    DateTime next{2004, 3, 2, 9, 15, 0, 0};

private:
    std::mutex m;
};

class FakeResolver : public Resolver {
public:
    std::optional<std::string> ReverseLookup(uint32_t addr) override {
        calls.fetch_add(1);
        const int now = ++inFlight;
        for (int seen = maxInFlight.load(); now > seen && !maxInFlight.compare_exchange_weak(seen, now);) {
        }
        if (delay.count()) std::this_thread::sleep_for(delay);
        --inFlight;
        std::lock_guard lk(m);
        auto it = names.find(addr);
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
    std::map<uint32_t, std::string> names;
    std::chrono::milliseconds delay{0};
    std::atomic<int> calls{0};
    std::atomic<int> inFlight{0}, maxInFlight{0};

private:
    std::mutex m;
};

// Keeps the entries instead of writing a file.
class RecordingLog : public ConnectionLog {
public:
    explicit RecordingLog(const Settings& s) : ConnectionLog(s), single(s.SingleLine) {}
    void Connected(const TConnectionInfo& c) override {
        std::lock_guard lk(m);
        entries.push_back("connect " + std::to_string(c.Id));
    }
    void Disconnected(const TConnectionInfo& c) override {
        std::lock_guard lk(m);
        entries.push_back("disconnect " + std::to_string(c.Id));
        disconnectTimes.push_back(c.DisconnectTime);
    }
    std::vector<DateTime> DisconnectTimes() {
        std::lock_guard lk(m);
        return disconnectTimes;
    }
    std::vector<std::string> Entries() {
        std::lock_guard lk(m);
        return entries;
    }
    bool single;

private:
    std::mutex m;
    std::vector<std::string> entries;
    std::vector<DateTime> disconnectTimes;
};

// Records the main-thread reports in order.
class RecordingView : public ConnectionView {
public:
    void ConnectionAdded(TConnectionInfo* c) override {
        live.push_back(c);
        events.push_back("add " + std::to_string(c->Id) + " " + c->HostName);
        if (throwOnAdd) throw std::runtime_error("view failed");
    }
    void ConnectionRemoved(TConnectionInfo* c) override {
        std::erase(live, c);
        events.push_back("remove " + std::to_string(c->Id));
    }
    void ConnectionsCleared() override {
        live.clear();
        events.push_back("cleared");
    }
    std::vector<TConnectionInfo*> live;
    std::vector<std::string> events;
    bool throwOnAdd = false;
};

}  // namespace qv::test

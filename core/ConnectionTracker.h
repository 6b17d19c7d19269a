// The connection tracker: polls the TCP table, keeps one record per live
// client connection of the watched port, logs and reports every connection
// that appears or vanishes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ConnectionInfo.h"
#include "core/PauseGate.h"
#include "core/Settings.h"
#include "platform/Thread.h"

namespace qv {

class Clock;
class ConnectionLog;
class Resolver;
class TcpTable;

// Main-thread side of the tracker's reports (the list window's rows).
class ConnectionView {
public:
    virtual ~ConnectionView() = default;
    virtual void ConnectionAdded(TConnectionInfo* c) = 0;
    virtual void ConnectionRemoved(TConnectionInfo* c) = 0;
    // Monitoring stopped: every row goes, together with its record.
    virtual void ConnectionsCleared() = 0;
};

struct TrackerEnv {
    const Settings& settings;
    TcpTable& table;
    Resolver& resolver;
    Clock& clock;
    ConnectionLog& log;
    ConnectionView& view;
};

class TQuilvaneThread : public TThread {
public:
    TQuilvaneThread(std::shared_ptr<TPauseGate> gate, const TrackerEnv& env);
    // Frees every record still listed, unlogged. The thread has ended by then
    // (Stop waits for it); if not, this ends it first.
    ~TQuilvaneThread() override;

    const std::shared_ptr<TPauseGate>& Gate() const { return FGate; }

    // 0, 1, ..., 2147483647, -2147483648, ..., -2, 0, ...: never -1.
    int32_t NextId();
    static int32_t IdAfter(int32_t id);

    // Read-only views for the owner and tests, main thread only.
    size_t ConnectionCount() const { return FConnections.size(); }
    // How many polls have run to their end (tests and benchmarks).
    uint64_t PollCount() const { return FPolls.load(std::memory_order_relaxed); }

    // Runs one poll (steps 1-5 without the sleep) on the calling thread.
    // False when the table could not be read. Benchmarks use it directly.
    bool Poll();

protected:
    void Execute() override;

private:
    struct Key {
        uint32_t localAddr, localPort, remoteAddr, remotePort;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept;
    };
    static Key KeyOf(const MIB_TCPROW& r) {
        return {r.dwLocalAddr, r.dwLocalPort, r.dwRemoteAddr, r.dwRemotePort};
    }

    void AddConnection();     // main thread, by hand-over
    void RemoveConnection();  // main thread, by hand-over
    void ReportNew();
    void Sweep();

    std::shared_ptr<TPauseGate> FGate;
    TrackerEnv FEnv;
    // First-seen order; slots of removed records are null until the sweep
    // compacts them.
    std::vector<std::unique_ptr<TConnectionInfo>> FConnections;
    std::unordered_map<Key, TConnectionInfo*, KeyHash> FIndex;
    TConnectionInfo* FCurrent = nullptr;
    std::unique_ptr<TConnectionInfo> FPending;  // FCurrent before AddConnection
    int32_t FNextId = 0;
    size_t FCurrentIndex = 0;  // FCurrent's slot during the sweep
    std::vector<MIB_TCPROW> FTable;  // reused between polls
    std::vector<MIB_TCPROW> FFresh;  // rows new in this poll, table order
    std::unordered_set<Key, KeyHash> FFreshKeys;
    std::atomic<uint64_t> FPolls{0};
};

}  // namespace qv

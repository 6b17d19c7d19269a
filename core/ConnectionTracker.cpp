/*
 * Polls the TCP table on the tracker thread and keeps one record per established connection on the
 * watched port, in first-seen order. Each successful Poll marks every record closed, re-marks
 * those whose key is still in the table, and collects unseen rows. ReportNew then names, numbers,
 * logs and lists each new row, and Sweep logs and removes each record left marked closed. Records
 * move to and from the main thread's view through AddConnection and RemoveConnection, which read
 * the hand-over fields FCurrent, FPending and FCurrentIndex, so those are set just before each
 * hand-over.
 */
#include "core/ConnectionTracker.h"

#include <algorithm>
#include <thread>

#include "core/ConnectionLog.h"
#include "core/LookupBatch.h"
#include "platform/Clock.h"
#include "platform/Resolver.h"
#include "platform/TcpTable.h"
#include "resources/StringTable.h"

namespace qv {
namespace {

constexpr size_t kMaxHostName = 255;
constexpr int32_t kFailedReadPauseMs = 100;

// No name gives the string table's unknown-host text; a name longer than 255 characters keeps only
// its first 255.
std::string HostNameOf(std::optional<std::string> name) {
    if (!name) return LoadStr(SUnknownHost);
    if (name->size() > kMaxHostName) name->resize(kMaxHostName);
    return std::move(*name);
}

}  // namespace

size_t TQuilvaneThread::KeyHash::operator()(const Key& k) const noexcept {
    // Key equality still compares all four fields, so hash collisions cost only lookup time.
    uint64_t a = (uint64_t(k.remoteAddr) << 32) | (k.remotePort << 16) | (k.localPort & 0xFFFF);
    uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (uint64_t(k.localAddr) * 0xC2B2AE3D27D4EB4Full);
    return size_t(h ^ (h >> 29));
}

TQuilvaneThread::TQuilvaneThread(std::shared_ptr<TPauseGate> gate, const TrackerEnv& env)
    : FGate(std::move(gate)), FEnv(env) {}

// The thread is ended first so nothing touches the containers while they are cleared; the index
// goes before the records it points into.
TQuilvaneThread::~TQuilvaneThread() {
    EndAndWait();
    FIndex.clear();
    FConnections.clear();  // first to last, no log entry, no hand-over
}

// Example: 2147483647 becomes 2147483648 as unsigned, which converts to -2147483648; -2 jumps
// straight to 0.
int32_t TQuilvaneThread::IdAfter(int32_t id) {
    // Wrap through the negative range; -1 is never issued.
    return id == -2 ? 0 : int32_t(uint32_t(id) + 1u);
}

int32_t TQuilvaneThread::NextId() {
    const int32_t id = FNextId;
    FNextId = IdAfter(id);
    return id;
}

void TQuilvaneThread::Execute() {
    int failedReads = 0;
    while (!Terminated()) {
        FGate->WaitWhilePaused(TerminatedFlag());
        // The gate also returns on an end request, so termination is checked again before polling.
        if (Terminated()) break;
        // The first failed read only yields, and the second and later ones pause 100 ms each; a
        // successful poll resets the count and sleeps TimeOut, with a negative TimeOut treated as
        // 0.
        if (!Poll()) {
            // No table this time (it grew while being read): try again at
            // once. A read that keeps failing waits a moment between tries
            // instead of spinning a processor.
            if (++failedReads > 1) SleepFor(kFailedReadPauseMs);
            else std::this_thread::yield();
            continue;
        }
        failedReads = 0;
        SleepFor(std::max<int32_t>(0, FEnv.settings.TimeOut));
    }
}

bool TQuilvaneThread::Poll() {
    FTable.clear();
    // A failed read leaves every record untouched and does not count as a poll.
    if (FEnv.table.Read(FTable, FEnv.settings.Port) != TableRead::Ok) return false;

    // Mark: not seen in this poll yet.
    for (auto& c : FConnections)
        if (c) c->Row.dwState = MIB_TCP_STATE_CLOSED;

    // Scan in table order; matches are re-marked, the rest are new.
    FFresh.clear();
    FFreshKeys.clear();
    const uint32_t port = FEnv.settings.Port;
    for (const MIB_TCPROW& row : FTable) {
        // Only established rows whose local port is the watched port are tracked.
        if (row.dwState != MIB_TCP_STATE_ESTAB || row.dwLocalPort != port) continue;
        auto it = FIndex.find(KeyOf(row));
        if (it != FIndex.end()) {
            // Copying the row's established state back keeps this record out of the sweep.
            it->second->Row.dwState = row.dwState;
            continue;
        }
        // The same connection twice in one table matches the record its
        // first row makes.
        if (FFreshKeys.insert(KeyOf(row)).second) FFresh.push_back(row);
    }
    ReportNew();
    Sweep();
    // Counted only once both reporting and sweeping have finished.
    FPolls.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void TQuilvaneThread::ReportNew() {
    if (FFresh.empty()) return;
    std::optional<LookupBatch> batch;
    // A single new row is looked up directly on this thread; two or more start a parallel batch.
    if (FFresh.size() > 1) {
        std::vector<uint32_t> addrs;
        addrs.reserve(FFresh.size());
        for (const auto& r : FFresh) addrs.push_back(r.dwRemoteAddr);
        batch.emplace(FEnv.resolver, std::move(addrs));
    }
    for (size_t i = 0; i < FFresh.size(); ++i) {
        auto rec = std::make_unique<TConnectionInfo>();
        rec->Row = FFresh[i];
        std::optional<std::string> name;
        if (batch) {
            // Results are taken in table order, so records are added in the order their rows
            // appeared.
            name = batch->Wait(i);
        } else {
            try {
                name = FEnv.resolver.ReverseLookup(rec->Row.dwRemoteAddr);
            } catch (...) {
            }
        }
        rec->HostName = HostNameOf(std::move(name));
        rec->ConnectTime = FEnv.clock.Now();
        rec->Id = NextId();
        FCurrent = rec.get();
        FPending = std::move(rec);
        // In the multi-line style the Connect entry is written before the record is listed.
        if (!FEnv.settings.SingleLine) FEnv.log.Connected(*FCurrent);
        Synchronize([this] { AddConnection(); });
    }
}

void TQuilvaneThread::Sweep() {
    // The destructor runs when Sweep returns and erases the null slots left by RemoveConnection,
    // keeping the remaining order.
    struct Compact {
        std::vector<std::unique_ptr<TConnectionInfo>>& v;
        ~Compact() { v.erase(std::remove(v.begin(), v.end(), nullptr), v.end()); }
    } compact{FConnections};
    // Walking backwards over slots that are only nulled, never erased, keeps every index valid for
    // FCurrentIndex.
    for (size_t i = FConnections.size(); i-- > 0;) {
        TConnectionInfo* c = FConnections[i].get();
        if (!c || c->Row.dwState != MIB_TCP_STATE_CLOSED) continue;
        FCurrent = c;
        FCurrentIndex = i;
        // The disconnect time is set before logging so the Disconnected entry can show it.
        c->DisconnectTime = FEnv.clock.Now();
        FEnv.log.Disconnected(*c);
        Synchronize([this] { RemoveConnection(); });
    }
}

void TQuilvaneThread::AddConnection() {
    TConnectionInfo* c = FCurrent;
    // The index points at the record FPending owns; moving the unique_ptr into the list leaves
    // that address unchanged.
    FIndex.emplace(KeyOf(c->Row), c);
    FConnections.push_back(std::move(FPending));
    FEnv.view.ConnectionAdded(c);
}

void TQuilvaneThread::RemoveConnection() {
    TConnectionInfo* c = FCurrent;
    // The view is told while the record still exists; resetting the slot then frees it.
    FEnv.view.ConnectionRemoved(c);
    FIndex.erase(KeyOf(c->Row));
    FConnections[FCurrentIndex].reset();
    FCurrent = nullptr;
}

}  // namespace qv

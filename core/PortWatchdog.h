// The port watchdog: every WATCH_INTERVAL it tests whether anything holds the
// watched port, and closes or opens the tracker's pause gate accordingly.
#pragma once

#include <cstdint>
#include <memory>

#include "core/PauseGate.h"
#include "platform/Thread.h"

namespace qv {

class TcpTable;

constexpr int WATCH_INTERVAL = 13000;  // ms

class TQuilvaneSpyThread : public TThread {
public:
    // `port` in network byte order, as the settings hold it.
    TQuilvaneSpyThread(std::shared_ptr<TPauseGate> gate, uint32_t port, TcpTable& table,
                       int intervalMs = WATCH_INTERVAL);
    ~TQuilvaneSpyThread() override { EndAndWait(); }

protected:
    void Execute() override;

private:
    std::shared_ptr<TPauseGate> FGate;
    uint32_t FPort;
    TcpTable& FTable;
    int FInterval;
};

}  // namespace qv

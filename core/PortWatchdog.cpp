#include "core/PortWatchdog.h"

#include "platform/TcpTable.h"

namespace qv {

TQuilvaneSpyThread::TQuilvaneSpyThread(std::shared_ptr<TPauseGate> gate, uint32_t port, TcpTable& table,
                                       int intervalMs)
    : FGate(std::move(gate)), FPort(port), FTable(table), FInterval(intervalMs) {}

void TQuilvaneSpyThread::Execute() {
    while (!Terminated()) {
        bool inUse = false;
        try {
            inUse = FTable.IsPortInUse(FPort);
        } catch (...) {
            // A test that cannot be made counts as a free port.
        }
        if (inUse && FGate->IsPaused())
            FGate->Release();
        else if (!inUse && !FGate->IsPaused())
            FGate->Pause();
        // The end request cuts the sleep short, so Stop's workers are gone
        // within moments rather than up to a whole interval later.
        SleepFor(FInterval);
    }
}

}  // namespace qv

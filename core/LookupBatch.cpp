/*
 * Resolves a list of addresses on up to 128 worker threads. Each worker claims the next index
 * under the mutex, stores its result and done flag, then wakes all waiters. Wait(i) blocks until
 * slot i is done, and the destructor joins the workers.
 */
#include "core/LookupBatch.h"

#include <algorithm>
#include <system_error>

#include "platform/Resolver.h"

namespace qv {

LookupBatch::LookupBatch(Resolver& resolver, std::vector<uint32_t> addrs)
    : FResolver(resolver), FAddrs(std::move(addrs)), FResults(FAddrs.size()), FDone(FAddrs.size(), 0) {
    // Example: 300 addresses start 128 workers, each claiming indexes until all 300 are taken.
    const size_t n = std::min(FAddrs.size(), kMaxWorkers);
    FWorkers.reserve(n);
    try {
        for (size_t i = 0; i < n; ++i) FWorkers.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // Out of threads: the ones made carry on, or Wait() looks up itself.
    }
}

LookupBatch::~LookupBatch() {
    for (auto& t : FWorkers) t.join();
}

void LookupBatch::Work() {
    for (;;) {
        size_t i;
        {
            std::lock_guard lk(FMutex);
            if (FNext >= FAddrs.size()) return;
            i = FNext++;
        }
        std::optional<std::string> name;
        try {
            name = FResolver.ReverseLookup(FAddrs[i]);
        } catch (...) {
            // A resolver that fails counts as no name.
        }
        {
            std::lock_guard lk(FMutex);
            FResults[i] = std::move(name);
            FDone[i] = 1;
        }
        FCv.notify_all();
    }
}

std::optional<std::string> LookupBatch::Wait(size_t i) {
    // With no worker started, the caller resolves every address itself before waiting, so the wait
    // ends at once.
    if (FWorkers.empty()) Work();
    std::unique_lock lk(FMutex);
    FCv.wait(lk, [&] { return FDone[i] != 0; });
    // The result is moved out, so each index is meant to be waited for once.
    return std::move(FResults[i]);
}

}  // namespace qv

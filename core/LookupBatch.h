// Reverse lookups of one poll's new connections, run side by side so that a
// slow name service costs one lookup's time per batch rather than one per
// connection. Results are taken in order with Wait(i).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv {

class Resolver;

class LookupBatch {
public:
    // Most lookups in flight at once. Each worker only blocks in the
    // resolver, so many are cheap, and a batch of a few hundred new clients
    // behind a failing name service must still finish in a few seconds.
    static constexpr size_t kMaxWorkers = 128;

    LookupBatch(Resolver& resolver, std::vector<uint32_t> addrs);
    ~LookupBatch();  // waits for the lookups still running
    LookupBatch(const LookupBatch&) = delete;
    LookupBatch& operator=(const LookupBatch&) = delete;

    // The result for addrs[i], once its lookup has finished.
    std::optional<std::string> Wait(size_t i);

private:
    void Work();

    Resolver& FResolver;
    std::vector<uint32_t> FAddrs;
    std::vector<std::optional<std::string>> FResults;
    std::vector<char> FDone;
    size_t FNext = 0;
    std::mutex FMutex;
    std::condition_variable FCv;
    std::vector<std::thread> FWorkers;
};

}  // namespace qv

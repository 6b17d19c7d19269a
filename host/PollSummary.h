// The line a run without a window leaves on stderr when it stops: how often
// the connection table was read, for an operator judging the monitor's load.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qv {

class PollSummary {
public:
    // Counts from now.
    PollSummary() : FStart(std::chrono::steady_clock::now()) {}

    // "quilvane: N polls of the connection table in S s (R per second).\n"
    std::string Text(uint64_t polls) const;

private:
    std::chrono::steady_clock::time_point FStart;
};

}  // namespace qv

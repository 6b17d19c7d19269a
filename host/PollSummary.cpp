/*
 * Formats the stop line from a poll count and the steady-clock time since construction. That clock
 * does not jump when the wall clock is changed.
 */
#include "host/PollSummary.h"

#include <cinttypes>
#include <cstdio>

namespace qv {

std::string PollSummary::Text(uint64_t polls) const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    char line[160];
    std::snprintf(line, sizeof line, "quilvane: %" PRIu64 " polls of the connection table in %.1f s (%.1f per second).\n",
                  polls, seconds, seconds > 0 ? double(polls) / seconds : 0.0);
    return line;
}

}  // namespace qv

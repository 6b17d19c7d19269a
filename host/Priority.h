// The whole process at idle priority.
#pragma once

namespace qv {

enum class PriorityOutcome {
    Idle,       // idle scheduling class
    Lowest,     // the idle class was refused: lowest ordinary priority
    Unchanged,  // both were refused
};

// Lowers the calling thread; threads it creates afterwards inherit the
// setting, so call it on the main thread before any other thread exists.
PriorityOutcome SetIdlePriority();

}  // namespace qv

#include "host/Priority.h"

#include <sched.h>
#include <sys/resource.h>

namespace qv {

PriorityOutcome SetIdlePriority() {
    // Both calls act on the calling thread only; new threads copy it.
    sched_param param{};
    param.sched_priority = 0;
    if (sched_setscheduler(0, SCHED_IDLE, &param) == 0) return PriorityOutcome::Idle;
    if (setpriority(PRIO_PROCESS, 0, 19) == 0) return PriorityOutcome::Lowest;
    return PriorityOutcome::Unchanged;
}

}  // namespace qv

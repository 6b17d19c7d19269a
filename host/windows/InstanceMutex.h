// One instance per Windows session: the named mutex "QUILVANESVC", owned by
// the main thread and left open until the process ends.
#pragma once

namespace qv {

inline constexpr const char* INSTANCE_MUTEX_NAME = "QUILVANESVC";

enum class MutexOutcome {
    Acquired,        // this process is the instance
    AnotherRunning,  // the mutex exists (or exists and may not be opened)
    Failed,          // no mutex could be made for another reason: go on
};

// Creates the mutex with the calling thread as its initial owner. The handle
// is kept for the life of the process (and, for tests, handed back in
// `handle` so it can be closed again).
MutexOutcome TakeInstanceMutex(const char* name = INSTANCE_MUTEX_NAME, void** handle = nullptr);

}  // namespace qv

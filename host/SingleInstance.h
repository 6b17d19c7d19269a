// One instance per user session: a lock file named QUILVANESVC in the
// user's runtime folder, held for the life of the process.
#pragma once

#include <string>

namespace qv {

inline constexpr const char* INSTANCE_LOCK_NAME = "QUILVANESVC";

struct LockFolder {
    std::string path;   // empty when no safe folder was found
    std::string error;  // why not, when path is empty
};

// `runtimeDir` (the value of XDG_RUNTIME_DIR) when it names a folder; else a
// private folder "quilvane-<uid>" under `tmpBase`, made 0700 if missing and
// refused unless it is a real folder (no symlink) owned by this user that
// nobody else may enter.
LockFolder ChooseLockFolder(const char* runtimeDir, const std::string& tmpBase = "/tmp");

enum class LockOutcome {
    Acquired,       // this process is the instance
    HeldElsewhere,  // another process holds it: this one must end
    Failed,         // no lock could be made; the run goes on without one
};

// The lock itself. The kernel drops it when the process ends, however it
// ends, so a file left by a crashed process never blocks a new start.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries once, without waiting. `folder` as ChooseLockFolder gives it.
    LockOutcome Acquire(const std::string& folder);
    // The reason of a Failed outcome.
    const std::string& Error() const { return FError; }
    bool Held() const { return FFd >= 0; }

private:
    int FFd = -1;
    std::string FError;
};

}  // namespace qv

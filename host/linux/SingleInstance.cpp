#include "host/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ErrorText.h"

namespace qv {
namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

LockFolder ChooseLockFolder(const char* runtimeDir, const std::string& tmpBase) {
    if (runtimeDir && IsFolder(runtimeDir)) return {runtimeDir, {}};

    // /tmp is shared: another user could have made our folder's name first,
    // as a folder of their own or as a symlink to one.
    const uid_t uid = geteuid();
    const std::string path = tmpBase + "/quilvane-" + std::to_string(uid);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {{}, "cannot create " + path + ": " + SystemErrorText(errno)};
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return {{}, "cannot examine " + path + ": " + SystemErrorText(errno)};
    if (S_ISLNK(st.st_mode)) return {{}, path + " is a symbolic link"};
    if (!S_ISDIR(st.st_mode)) return {{}, path + " is not a folder"};
    if (st.st_uid != uid) return {{}, path + " belongs to another user"};
    if ((st.st_mode & 077) != 0) return {{}, path + " is open to other users"};
    return {path, {}};
}

InstanceLock::~InstanceLock() {
    if (FFd >= 0) close(FFd);
}

LockOutcome InstanceLock::Acquire(const std::string& folder) {
    if (FFd >= 0) return LockOutcome::Acquired;
    FError.clear();
    const std::string path = folder + "/" + INSTANCE_LOCK_NAME;
    // Close-on-exec: a program we start (systemctl) must not inherit the lock.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        FError = "cannot open " + path + ": " + SystemErrorText(errno);
        return LockOutcome::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) return LockOutcome::HeldElsewhere;
        FError = "cannot lock " + path + ": " + SystemErrorText(err);
        return LockOutcome::Failed;
    }
    FFd = fd;
    // The holder's id, for whoever looks; the lock, not the text, decides.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, pid.data(), pid.size(), 0);
    return LockOutcome::Acquired;
}

}  // namespace qv

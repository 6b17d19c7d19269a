/*
 * Reads a whole file into a string with POSIX open and read in 4096-byte chunks, and turns errno
 * into text through SystemErrorText on failure; text is assigned only after the whole read
 * succeeds, so a failed read leaves it as it was.
 */
#include "platform/ReadFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/ErrorText.h"

namespace qv {

bool ReadWholeFile(const std::string& path, std::string& text, std::string& errorText) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errorText = SystemErrorText(errno);
        return false;
    }
    std::string result;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            result.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            int err = errno;
            ::close(fd);
            errorText = SystemErrorText(err);
            return false;
        }
    }
    ::close(fd);
    text = std::move(result);
    return true;
}

}  // namespace qv

#include "platform/FileAppend.h"

#include <fcntl.h>
#include <unistd.h>

namespace qv {

bool AppendToExistingFile(const std::string& path, const std::string& data) {
    // No O_CREAT: whoever wants the file creates it. O_APPEND keeps each
    // write whole at the end even while other programs append as well.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t written = ::write(fd, data.data(), data.size());
    (void)written;  // a failed write is not reported
    ::close(fd);
    return true;
}

}  // namespace qv

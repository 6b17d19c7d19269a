#include "platform/ExecutablePath.h"

#include <unistd.h>

#include <vector>

namespace qv {

std::string ExecutableDir() {
    std::vector<char> buf(512);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // readlink cuts silently: a full buffer may hold only part of the path.
        if (static_cast<size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<size_t>(n));
            auto slash = path.rfind('/');
            return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace qv

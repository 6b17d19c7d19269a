#include <windows.h>

#include <vector>

#include "platform/ExecutablePath.h"

namespace qv {

std::string ExecutableDir() {
    std::vector<char> buf(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        // A full buffer means the path was cut: try again with more room.
        if (n < buf.size()) {
            std::string path(buf.data(), n);
            auto slash = path.rfind('\\');
            return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        }
        if (buf.size() >= 32768) return {};  // longer than any Windows path
        buf.resize(buf.size() * 2);
    }
}

}  // namespace qv

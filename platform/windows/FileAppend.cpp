#include <windows.h>

#include "platform/FileAppend.h"

namespace qv {

bool AppendToExistingFile(const std::string& path, const std::string& data) {
    // OPEN_EXISTING: whoever wants the log creates it. Append-only access
    // puts each write whole at the end, even while others append as well;
    // sharing read and write lets them, and viewers, keep it open.
    HANDLE h = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);  // not reported
    ::CloseHandle(h);
    return true;
}

}  // namespace qv

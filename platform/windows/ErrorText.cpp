#include <windows.h>

#include "platform/ErrorText.h"

namespace qv {

std::string SystemErrorText(int code) {
    char* text = nullptr;
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text) ::LocalFree(text);
    // The system's texts end in a period and a line end; callers add their own.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    if (!result.empty() && result.back() == '.') result.pop_back();
    return result;
}

bool IsPermissionError(int code) {
    // SetTcpEntry answers a caller without elevation with 317 rather than
    // access denied on current systems.
    return code == ERROR_ACCESS_DENIED || code == WSAEACCES || code == ERROR_MR_MID_NOT_FOUND;
}

}  // namespace qv

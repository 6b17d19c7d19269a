/*
 * Reads a whole file on Windows: CreateFileA opens it, ReadFile fills 4096-byte chunks until it
 * reports zero bytes, and GetLastError codes become text through SystemErrorText. text is assigned
 * only after the whole read succeeds, so a failed read leaves it as it was.
 */
#include <windows.h>

#include "platform/ErrorText.h"
#include "platform/ReadFile.h"

namespace qv {

bool ReadWholeFile(const std::string& path, std::string& text, std::string& errorText) {
    // Others may read the file meanwhile, but nobody may be writing it.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errorText = SystemErrorText(static_cast<int>(::GetLastError()));
        return false;
    }
    std::string result;
    char buf[4096];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            // The code is taken before CloseHandle, which could overwrite it.
            DWORD err = ::GetLastError();
            ::CloseHandle(h);
            errorText = SystemErrorText(static_cast<int>(err));
            return false;
        }
        // Zero bytes read with success is end of file.
        if (n == 0) break;
        result.append(buf, n);
    }
    ::CloseHandle(h);
    text = std::move(result);
    return true;
}

}  // namespace qv

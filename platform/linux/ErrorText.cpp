#include "platform/ErrorText.h"

#include <cerrno>
#include <cstring>

namespace qv {

std::string SystemErrorText(int code) {
    char buf[256];
    // The GNU variant may return a static text instead of filling buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return text ? text : "error " + std::to_string(code);
}

bool IsPermissionError(int code) { return code == EPERM || code == EACCES; }

}  // namespace qv

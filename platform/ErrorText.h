// The operating system's text for an error code.
#pragma once

#include <string>

namespace qv {

std::string SystemErrorText(int code);
// True for the codes that mean "not allowed" (EPERM/EACCES, access denied).
bool IsPermissionError(int code);

}  // namespace qv

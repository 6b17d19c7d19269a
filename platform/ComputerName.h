// This computer's name as the log writes it.
#pragma once

#include <string>

namespace qv {

// The computer's name cut to 15 characters; empty when the system does not
// give one. (<windows.h> defines a macro of this name: the Windows file must
// #undef it after including that header.)
std::string GetComputerName();

}  // namespace qv

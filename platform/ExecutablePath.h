// Where the running program file lies.
#pragma once

#include <string>

namespace qv {

// The folder of the running executable, ending in the path separator; empty
// when the system does not say.
std::string ExecutableDir();

}  // namespace qv

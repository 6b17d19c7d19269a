#include "platform/ComputerName.h"

#include <unistd.h>

namespace qv {

std::string GetComputerName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    std::string name(buf);
    // The log's first item has room for 15 characters, as on Windows.
    if (name.size() > 15) name.resize(15);
    return name;
}

}  // namespace qv

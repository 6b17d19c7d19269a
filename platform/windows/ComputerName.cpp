#include <windows.h>
#undef GetComputerName  // the header's A/W macro would rename ours

#include "platform/ComputerName.h"

namespace qv {

std::string GetComputerName() {
    // 16 bytes: a NetBIOS name of at most 15 characters and its zero.
    char buf[16] = {};
    DWORD size = sizeof buf;
    if (!::GetComputerNameA(buf, &size)) return {};
    return std::string(buf);
}

}  // namespace qv

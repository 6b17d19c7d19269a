// How quilvane-query prints a connection list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "udp/QueryProtocol.h"

namespace qv::viewer {

// A JSON string literal of 8-bit text: quotes, backslashes and control
// characters escaped, and every byte from 0x80 up written as \u00XX (the
// text is taken as Latin-1), so the output is plain ASCII.
std::string JsonString(std::string_view text);

// One JSON array of objects with ip, host, time and id, one per line.
std::string ListAsJson(const std::vector<ListLine>& lines);

// A table with a header line, columns padded to their widest cell.
std::string ListAsTable(const std::vector<ListLine>& lines);

}  // namespace qv::viewer

// Appending to a file that someone else created.
#pragma once

#include <string>

namespace qv {

// Opens the existing file at `path` for appending (never creates it), writes
// `data` in one write and closes it again. False when the file cannot be
// opened; the result of the write itself is not reported.
bool AppendToExistingFile(const std::string& path, const std::string& data);

}  // namespace qv

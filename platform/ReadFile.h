// Reading a whole small text file in one piece.
#pragma once

#include <string>

namespace qv {

// Reads the whole file at `path` into `text`. On failure returns false and
// sets `errorText` to the system's own text for the error, without a final
// period or line end.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& errorText);

}  // namespace qv

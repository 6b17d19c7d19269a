// Where the window position ("Position", 16 bytes) is kept between runs: a
// file under the user's config folder on Linux, the registry on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The stored value as it stands; nothing when it is absent or unreadable.
std::optional<std::string> ReadPositionValue();

// Replaces the stored value, creating its folder or key when missing. False
// when that fails.
bool WritePositionValue(std::string_view bytes);

// The file that holds the value on Linux: "Position" in Ostrelle/QuilvaneSvc
// under $XDG_CONFIG_HOME, or ~/.config when that is unset or not absolute.
// Empty when no home folder is known.
std::string PositionFilePath();

}  // namespace qv

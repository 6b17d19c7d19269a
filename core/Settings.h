// The settings file "Quilvane.cfg" beside the executable.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/AddressAllowList.h"

namespace qv {

struct Settings {
    uint32_t Port = 0;  // network byte order in the low 16 bits
    std::string LogFile;
    int32_t TimeOut = 0;  // milliseconds between polls
    bool SingleLine = false;
    std::string ComputerName;  // at most 15 characters
    // Optional keys: senders answered by the query server at all, and
    // senders whose close requests are carried out.
    AddressAllowList QueryAllow = AddressAllowList::Parse(kDefaultQueryAllow);
    AddressAllowList CloseAllow = AddressAllowList::Parse(kDefaultCloseAllow);
};

// A settings file that cannot be read, or a value that does not convert.
// what() is the message shown to the operator, ready to print.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value of the first line naming `key` (case ignored, nothing trimmed);
// empty when no line names it. `text` is the whole file; a zero byte ends it.
std::string FindValue(std::string_view text, std::string_view key);

// Integer text: optional leading spaces and sign, decimal or $/x/X/0x/0X hex
// (a 32-bit pattern); nothing may follow. Nothing when it does not convert.
std::optional<int32_t> ParseInteger(std::string_view text);
// Boolean text: a decimal number (non-zero is true) or True/False.
std::optional<bool> ParseBoolean(std::string_view text);

// Fills Port, LogFile, TimeOut and SingleLine from the file's text, then the
// optional QueryAllow and CloseAllow (defaults when missing); throws
// SettingsError with the conversion message, followed by a period.
void ParseSettings(std::string_view text, Settings& out);

// Reads and parses the file at `path`. Throws SettingsError:
// "Cannot open file "<path>". <system text>" when it cannot be read.
Settings LoadSettingsFile(const std::string& path);

// The path of "Quilvane.cfg" beside the running executable.
std::string SettingsFilePath();

}  // namespace qv

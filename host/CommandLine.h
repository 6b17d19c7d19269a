// The command line's switches: INSTALL, UNINSTALL and SILENT.
#pragma once

#include <string_view>

namespace qv {

// An argument is a switch when its first character is one of these and the
// whole rest equals the switch word, letter case ignored.
inline constexpr std::string_view SWITCH_CHARS = "-/\\";

// True when `arg` is `word` written as a switch (/install, -Install, \INSTALL).
bool IsSwitchArgument(std::string_view arg, std::string_view word);

// True when an argument after the program's name is `word` as a switch.
bool FindCmdLineSwitch(int argc, const char* const* argv, std::string_view word);

// INSTALL or UNINSTALL as a switch: a registration run, with no single
// instance lock and no form.
bool IsInstallSwitch(int argc, const char* const* argv);

enum class Registration { None, Install, Uninstall };

struct CommandLine {
    Registration registration = Registration::None;
    bool silent = false;  // no message on success; failures are always shown
};

// Every argument that IsInstallSwitch accepts also registers or removes, so
// a run never takes the registration path without doing it. INSTALL wins
// when both words are given.
CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace qv

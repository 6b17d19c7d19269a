/*
 * Recognises switch arguments by comparing each argument after the program's name, minus its first
 * character, with a switch word under ASCII case folding. FindCmdLineSwitch scans argv, and
 * ParseCommandLine asks it once per word to fill a CommandLine.
 */
#include "host/CommandLine.h"

namespace qv {
namespace {

// Switch words are ASCII, so folding A-Z is the whole comparison; no
// locale may turn another byte into a match.
char Fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

}  // namespace

bool IsSwitchArgument(std::string_view arg, std::string_view word) {
    // An empty argument, or one that starts with any other character, is not a switch. A lone "-"
    // leaves an empty rest, which only an empty word matches.
    if (arg.empty() || SWITCH_CHARS.find(arg.front()) == std::string_view::npos) return false;
    return EqualsIgnoringCase(arg.substr(1), word);
}

bool FindCmdLineSwitch(int argc, const char* const* argv, std::string_view word) {
    // Starts at 1 so that the program's name is never read as a switch. Null entries are skipped.
    for (int i = 1; i < argc; ++i)
        if (argv[i] && IsSwitchArgument(argv[i], word)) return true;
    return false;
}

bool IsInstallSwitch(int argc, const char* const* argv) {
    return FindCmdLineSwitch(argc, argv, "INSTALL") || FindCmdLineSwitch(argc, argv, "UNINSTALL");
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine cl;
    // INSTALL is checked first, so it wins when both words are given.
    if (FindCmdLineSwitch(argc, argv, "INSTALL"))
        cl.registration = Registration::Install;
    else if (FindCmdLineSwitch(argc, argv, "UNINSTALL"))
        cl.registration = Registration::Uninstall;
    cl.silent = FindCmdLineSwitch(argc, argv, "SILENT");
    return cl;
}

}  // namespace qv

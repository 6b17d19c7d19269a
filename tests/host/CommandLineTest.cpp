// The INSTALL / UNINSTALL / SILENT switches.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/CommandLine.h"

namespace qv {
namespace {

// argv as the program sees it: its own name first.
struct Args {
    // The program name goes in first, and the pointers are taken only after FArgs has stopped
    // changing, since an insert could reallocate the strings behind earlier c_str() pointers. The
    // trailing nullptr ends argv the way a real one does, and argc() leaves it out.
    explicit Args(std::vector<std::string> args) : FArgs(std::move(args)) {
        FArgs.insert(FArgs.begin(), "quilvane");
        for (auto& a : FArgs) FPtrs.push_back(a.c_str());
        FPtrs.push_back(nullptr);
    }
    int argc() const { return int(FArgs.size()); }
    // The pointers stay valid only as long as this Args object lives.
    const char* const* argv() const { return FPtrs.data(); }

private:
    std::vector<std::string> FArgs;
    std::vector<const char*> FPtrs;
};

struct SwitchCase {
    const char* arg;
    bool install;
};

class InstallSwitch : public ::testing::TestWithParam<SwitchCase> {};

// The table accepts INSTALL or UNINSTALL in any letter case after exactly one '/', '-' or
// backslash. It rejects doubled switch characters, '+', suffixes such as ":x" or "NOW",
// surrounding spaces, truncated words, a bare switch character, and SILENT on its own.
TEST_P(InstallSwitch, MatchesOnlyAWholeWordAfterASwitchCharacter) {
    const Args args({GetParam().arg});
    EXPECT_EQ(IsInstallSwitch(args.argc(), args.argv()), GetParam().install) << GetParam().arg;
}

INSTANTIATE_TEST_SUITE_P(Table, InstallSwitch,
                         ::testing::Values(SwitchCase{"/install", true}, SwitchCase{"-Install", true},
                                           SwitchCase{"\\UNINSTALL", true}, SwitchCase{"/uninstall", true},
                                           SwitchCase{"-iNsTaLl", true}, SwitchCase{"/INSTALLNOW", false},
                                           SwitchCase{"/INSTALL:x", false}, SwitchCase{"INSTALL", false},
                                           SwitchCase{"/INSTAL", false}, SwitchCase{"//INSTALL", false},
                                           SwitchCase{"--install", false}, SwitchCase{" /INSTALL", false},
                                           SwitchCase{"/INSTALL ", false}, SwitchCase{"+INSTALL", false},
                                           SwitchCase{"/", false}, SwitchCase{"", false},
                                           // Only A-Z fold: a dotless i is no I.
                                           SwitchCase{"/\xC4\xB1nstall", false}, SwitchCase{"/SILENT", false}));

// argv[0] is skipped even when it looks like a switch: with argc 2 only "/other" is checked, so
// the result is false. With argc 4, "x", "y" and "-uninstall" are scanned, so a match counts at
// any position.
TEST(InstallSwitch, ProgramNameIsNotAnArgument) {
    const char* argv[] = {"/INSTALL", "/other", nullptr};
    EXPECT_FALSE(IsInstallSwitch(2, argv));
    const char* later[] = {"quilvane", "x", "y", "-uninstall", nullptr};
    EXPECT_TRUE(IsInstallSwitch(4, later));
}

struct ParseCase {
    std::vector<std::string> args;
    Registration registration;
    bool silent;
};

class ParseSwitches : public ::testing::TestWithParam<ParseCase> {};

// Besides the parsed fields, this requires ParseCommandLine to report a registration exactly when
// IsInstallSwitch says there is one.
TEST_P(ParseSwitches, EveryAcceptedSwitchRegistersAndSilentIsSeparate) {
    const Args args(GetParam().args);
    const CommandLine cl = ParseCommandLine(args.argc(), args.argv());
    EXPECT_EQ(cl.registration, GetParam().registration);
    EXPECT_EQ(cl.silent, GetParam().silent);
    // A registration run exactly when the switch test says so.
    EXPECT_EQ(cl.registration != Registration::None, IsInstallSwitch(args.argc(), args.argv()));
}

// When both registration switches appear, the last one wins, so "/uninstall /install" gives
// Install. Silent is independent of order and of registration, and "/SILENT" alone still sets it.
// A word without a switch character, such as "silent" or "UNINSTALL", is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseSwitches,
    ::testing::Values(ParseCase{{}, Registration::None, false},
                      ParseCase{{"\\install"}, Registration::Install, false},
                      ParseCase{{"\\uninstall", "\\silent"}, Registration::Uninstall, true},
                      ParseCase{{"-UNINSTALL", "/Silent"}, Registration::Uninstall, true},
                      ParseCase{{"/silent", "/install"}, Registration::Install, true},
                      ParseCase{{"/install", "silent"}, Registration::Install, false},
                      ParseCase{{"/install", "/SILENTLY"}, Registration::Install, false},
                      ParseCase{{"/SILENT"}, Registration::None, true},
                      ParseCase{{"/uninstall", "/install"}, Registration::Install, false},
                      ParseCase{{"/INSTALL:x", "UNINSTALL"}, Registration::None, false}));

}  // namespace
}  // namespace qv

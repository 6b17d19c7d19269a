// The systemd unit: its text, INSTALL and UNINSTALL into a temporary unit
// folder, the reload step, and the program's own reports of both.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ProcessSupport.h"
#include "host/ServiceUnit.h"

namespace qv {
namespace {

using test::ReadText;
using test::TempDir;

// The note expected when places.systemdMarker is not a folder.
const char* const NO_SYSTEMD_LINE = "systemd is not running on this machine: skipped reloading its units.";

struct QuoteCase {
    std::string path;
    std::string quoted;
};

class ExecPathQuoting : public ::testing::TestWithParam<QuoteCase> {};

// The path is wrapped in double quotes. '%' and '$' are doubled, '"' and backslash get a
// backslash, and control characters become \x plus two lowercase hex digits; for example, a tab
// becomes \x09. A ';' inside the quotes is kept unchanged.
TEST_P(ExecPathQuoting, SurvivesSystemdsUnquoting) { EXPECT_EQ(QuoteExecPath(GetParam().path), GetParam().quoted); }

INSTANTIATE_TEST_SUITE_P(
    Table, ExecPathQuoting,
    ::testing::Values(QuoteCase{"/usr/bin/quilvane", "\"/usr/bin/quilvane\""},
                      QuoteCase{"/opt/My Tools/quilvane", "\"/opt/My Tools/quilvane\""},
                      QuoteCase{"/opt/100%/quilvane", "\"/opt/100%%/quilvane\""},
                      QuoteCase{"/opt/$HOME/q", "\"/opt/$$HOME/q\""},
                      QuoteCase{"/opt/a\"b\\c/q", "\"/opt/a\\\"b\\\\c/q\""},
                      QuoteCase{"/opt/a\nb\tc/q", "\"/opt/a\\x0ab\\x09c/q\""},
                      QuoteCase{"/opt/a;b/q", "\"/opt/a;b/q\""}));

// The expected text has no [Install] section, and ExecStart uses the quoted path.
TEST(ServiceUnitText, DemandStartedNotifyingServiceWithoutRestart) {
    EXPECT_EQ(ServiceUnitText("/opt/q v/quilvane"),
              "# Written by the INSTALL switch of the program below; UNINSTALL removes it.\n"
              "[Unit]\n"
              "Description=Quilvane\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "ExecStart=\"/opt/q v/quilvane\"\n"
              "Restart=no\n");
}

// A unit folder and, where asked, a stand-in for systemctl that records
// how it was called.
class Registration : public ::testing::Test {
protected:
    // SetUp points systemdMarker at a path it never creates, so each test starts with "systemd not
    // running" until FakeSystemd makes the marker a folder.
    TempDir dir;
    UnitPlaces places;

    void SetUp() override {
        std::filesystem::create_directory(dir.File("units"));
        places.unitDir = dir.File("units");
        places.systemdMarker = dir.File("no-systemd");
        places.systemctl = dir.File("systemctl");
    }
    std::string Unit() const { return places.unitDir + "/quilvane.service"; }

    // systemd "runs", and systemctl exits with `code`.
    void FakeSystemd(int code) {
        std::filesystem::create_directory(dir.File("systemd-running"));
        places.systemdMarker = dir.File("systemd-running");
        test::WriteText(places.systemctl, "#!/bin/sh\necho \"$@\" >> '" + dir.File("calls") + "'\nexit " +
                                              std::to_string(code) + "\n");
        chmod(places.systemctl.c_str(), 0755);
    }
    // Empty when the script never ran, since the calls file is then never created.
    std::string Calls() const { return ReadText(dir.File("calls")); }
};

// Without systemd, the install succeeds and returns the skip note. It leaves a 0644 unit as the
// folder's only entry and never runs systemctl.
TEST_F(Registration, InstallWritesTheUnitAndSkipsTheReloadWithoutSystemd) {
    const RegistrationResult r = InstallService(places, "/opt/quilvane/quilvane");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Service \"Quilvane\" installed successfully: " + Unit());
    EXPECT_EQ(r.note, NO_SYSTEMD_LINE);
    EXPECT_EQ(ReadText(Unit()), ServiceUnitText("/opt/quilvane/quilvane"));
    struct stat st {};
    ASSERT_EQ(stat(Unit().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Only the unit: no half-written temporary is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(places.unitDir), {}), 1);
    EXPECT_EQ(Calls(), "");
}

TEST_F(Registration, InstallReplacesAnOlderUnit) {
    test::WriteText(Unit(), "[Service]\nExecStart=/old/path\n");
    ASSERT_TRUE(InstallService(places, "/new/quilvane").ok);
    EXPECT_EQ(ReadText(Unit()), ServiceUnitText("/new/quilvane"));
}

// Install and uninstall each run "daemon-reload" exactly once, giving two lines in the calls file.
TEST_F(Registration, BothStepsReloadWhenSystemdRuns) {
    FakeSystemd(0);
    RegistrationResult r = InstallService(places, "/opt/quilvane");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.note, "systemd reloaded its units.");
    EXPECT_EQ(Calls(), "daemon-reload\n");

    r = UninstallService(places);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Service \"Quilvane\" uninstalled successfully: removed " + Unit());
    EXPECT_FALSE(std::filesystem::exists(Unit()));
    EXPECT_EQ(Calls(), "daemon-reload\ndaemon-reload\n");
}

// A reload exiting with code 3 makes the result a failure, yet the unit stays written. The second
// half deletes the script to check the message when systemctl cannot even be started.
TEST_F(Registration, FailedReloadIsAFailure) {
    FakeSystemd(3);
    RegistrationResult r = InstallService(places, "/opt/quilvane");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("but systemd could not reload its units: " + places.systemctl +
                             " daemon-reload exited with code 3"),
              std::string::npos)
        << r.message;
    EXPECT_TRUE(std::filesystem::exists(Unit()));

    std::filesystem::remove(places.systemctl);
    r = UninstallService(places);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("cannot run " + places.systemctl + ": No such file or directory"), std::string::npos)
        << r.message;
}

// Removing a unit that is absent is a failure whose message carries the system's error text.
TEST_F(Registration, UninstallOfAMissingUnitReportsTheReason) {
    const RegistrationResult r = UninstallService(places);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Service \"Quilvane\" could not be uninstalled: cannot remove " + Unit() +
                             ": No such file or directory");
}

// A missing folder gives "No such file or directory"; a regular file in place of the folder gives
// "Not a directory".
TEST_F(Registration, UnwritableFolderReportsTheReason) {
    places.unitDir = dir.File("missing");
    RegistrationResult r = InstallService(places, "/opt/quilvane");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Service \"Quilvane\" could not be installed: cannot write " + Unit() +
                             ": No such file or directory");

    test::WriteText(dir.File("file"), "");
    places.unitDir = dir.File("file");
    r = InstallService(places, "/opt/quilvane");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find(": Not a directory"), std::string::npos) << r.message;
}

// The program itself, run with the switches.
class InstallRun : public ::testing::Test {
protected:
    // Port 1 only fills the settings file; no client connects in these runs.
    test::Sandbox box{1};  // the port is never watched here
    TempDir units;

    // options.env is always replaced, so callers pass only runAs. The environment redirects units
    // into `units` and keeps Sandbox's removal of NOTIFY_SOCKET and the cgroup override.
    std::unique_ptr<test::Child> Run(const std::vector<std::string>& args, test::Child::Options options = {}) {
        options.env = box.Env({{"QUILVANE_UNIT_DIR", units.Path().string()}});
        return std::make_unique<test::Child>(box.Exe(), args, box.Dir(), options);
    }
    std::string Unit() const { return units.File("quilvane.service"); }
    // This checks the host's real folder. When it exists, the child may ask the real systemctl to
    // reload, so reload-dependent checks are skipped or relaxed.
    static bool SystemdRuns() { return std::filesystem::is_directory("/run/systemd/system"); }
};

TEST_F(InstallRun, InstallThenUninstallReportEachStep) {
    auto install = Run({"-Install"});
    EXPECT_EQ(install->WaitExit(), 0) << install->Err();
    EXPECT_EQ(ReadText(Unit()), ServiceUnitText(box.Exe()));
    const std::string out = install->Out();
    // The success line must be the very first thing on stdout, at offset 0.
    EXPECT_EQ(out.find("Service \"Quilvane\" installed successfully: " + Unit() + "\n"), 0u) << out;
    if (!SystemdRuns()) {
        EXPECT_NE(out.find(NO_SYSTEMD_LINE), std::string::npos) << out;
    }
    EXPECT_EQ(install->Err(), "");

    auto uninstall = Run({"\\UNINSTALL"});
    EXPECT_EQ(uninstall->WaitExit(), 0) << uninstall->Err();
    EXPECT_FALSE(std::filesystem::exists(Unit()));
    EXPECT_NE(uninstall->Out().find("uninstalled successfully"), std::string::npos) << uninstall->Out();
}

// SILENT hides output on success only. The second uninstall finds no unit, exits with 1 and still
// prints the reason on stderr.
TEST_F(InstallRun, SilentHidesSuccessButNeverFailure) {
    if (SystemdRuns()) GTEST_SKIP() << "a real systemd would be asked to reload";
    auto install = Run({"/install", "-SILENT"});
    EXPECT_EQ(install->WaitExit(), 0);
    EXPECT_TRUE(std::filesystem::exists(Unit()));
    EXPECT_EQ(install->Out() + install->Err(), "");

    auto uninstall = Run({"/uninstall", "\\silent"});
    EXPECT_EQ(uninstall->WaitExit(), 0);
    EXPECT_EQ(uninstall->Out() + uninstall->Err(), "");

    auto again = Run({"/uninstall", "/silent"});
    EXPECT_EQ(again->WaitExit(), 1);
    EXPECT_EQ(again->Out(), "");
    EXPECT_EQ(again->Err(),
              "Service \"Quilvane\" could not be uninstalled: cannot remove " + Unit() + ": No such file or directory\n");
}

// As root, the run drops to uid and gid 65534 through Child's setgid/setuid. Otherwise, the unit
// folder is made read-only for the current user. Either way, writing the unit must fail with
// "Permission denied".
TEST_F(InstallRun, UnprivilegedUserIsRefusedWithTheSystemsReason) {
    test::Child::Options options;
    if (geteuid() == 0) {
        // As an ordinary user, whose runs cannot write the root-owned folder.
        options.runAs = 65534;
        chmod(units.Path().c_str(), 0755);
        // mkdtemp creates folders with mode 0700, so without this the other user could not reach
        // the copied executable.
        chmod(box.Dir().c_str(), 0755);
    } else {
        chmod(units.Path().c_str(), 0555);
    }
    auto install = Run({"/INSTALL", "/SILENT"}, options);
    EXPECT_EQ(install->WaitExit(), 1) << install->Err();
    EXPECT_EQ(install->Err(),
              "Service \"Quilvane\" could not be installed: cannot write " + Unit() + ": Permission denied\n");
    EXPECT_FALSE(std::filesystem::exists(Unit()));
    // Puts back the owner's write permission on the unit folder before TempDir removes it.
    chmod(units.Path().c_str(), 0755);
}

}  // namespace
}  // namespace qv

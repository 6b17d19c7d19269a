// One instance per user session: the lock folder, the lock, and two real
// runs of the program side by side.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ProcessSupport.h"
#include "host/SingleInstance.h"

namespace qv {
namespace {

using test::TempDir;

// The private lock folder is expected directly under base, named by a fixed prefix plus the
// effective uid, so a run as uid 1000 looks for base/<prefix>1000.
std::string PrivateFolderIn(const TempDir& base) { return base.File("quilvane-" + std::to_string(geteuid())); }

// Uses lstat, so a symlink reports its own mode rather than its target's. If lstat fails, the
// zeroed struct yields mode 0, which fails both the S_ISDIR and the 0700 checks below.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode;
}

TEST(LockFolder, RuntimeFolderIsUsedWhenItExists) {
    TempDir base, runtime;
    // An existing runtime folder is taken as the lock folder unchanged, and nothing is created
    // under base.
    const LockFolder f = ChooseLockFolder(runtime.Path().c_str(), base.Path().string());
    EXPECT_EQ(f.path, runtime.Path().string());
    EXPECT_FALSE(std::filesystem::exists(PrivateFolderIn(base)));
}

TEST(LockFolder, WithoutARuntimeFolderAPrivateFolderIsMade) {
    // Null, empty and a path that does not exist each count as having no runtime folder.
    for (const char* runtime : {static_cast<const char*>(nullptr), "", "/nonexistent/quilvane-runtime"}) {
        TempDir base;
        const LockFolder f = ChooseLockFolder(runtime, base.Path().string());
        EXPECT_EQ(f.path, PrivateFolderIn(base)) << f.error;
        EXPECT_TRUE(S_ISDIR(ModeOf(f.path)));
        // Only the permission bits are compared: the folder must be open to its owner alone.
        EXPECT_EQ(ModeOf(f.path) & 0777, 0700u);
        // A second run finds it and accepts it.
        EXPECT_EQ(ChooseLockFolder(runtime, base.Path().string()).path, f.path);
    }
}

// Someone else got to the private folder's name first.
struct Squatter {
    // Label printed when a case fails.
    const char* what;
    // Puts something at the private folder's path before ChooseLockFolder runs. `elsewhere` is a
    // folder a case may point at; it must still be empty afterwards.
    void (*prepare)(const std::string& path, const TempDir& elsewhere);
    // Set for cases that are skipped unless the test runs as root.
    bool needsRoot;
};

class LockFolderRefused : public ::testing::TestWithParam<Squatter> {};

TEST_P(LockFolderRefused, UnsafeFolderIsNotUsed) {
    // Handing a folder to another uid with chown is refused to non-root callers.
    if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to make a folder for another user";
    TempDir base, elsewhere;
    const std::string path = PrivateFolderIn(base);
    GetParam().prepare(path, elsewhere);
    // Passing a null runtime folder forces the private-folder branch.
    const LockFolder f = ChooseLockFolder(nullptr, base.Path().string());
    // A refusal shows as an empty path together with an error text that names the refused path.
    EXPECT_TRUE(f.path.empty()) << GetParam().what;
    EXPECT_NE(f.error.find(path), std::string::npos) << f.error;
    // Nothing was created through it.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
}

// Cases are named by index because the descriptive texts contain spaces, and gtest test names
// cannot.
INSTANTIATE_TEST_SUITE_P(
    Table, LockFolderRefused,
    ::testing::Values(
        Squatter{"symlink to another folder",
                 [](const std::string& p, const TempDir& e) { symlink(e.Path().c_str(), p.c_str()); }, false},
        Squatter{"open to everyone",
                 [](const std::string& p, const TempDir&) {
                     // mkdir's mode is masked by the umask while chmod's is not, so chmod is what
                     // makes the folder 0777.
                     mkdir(p.c_str(), 0700);
                     chmod(p.c_str(), 0777);
                 },
                 false},
        Squatter{"a plain file", [](const std::string& p, const TempDir&) { test::WriteText(p, "x"); }, false},
        Squatter{"another user's folder",
                 [](const std::string& p, const TempDir&) {
                     // Created with the owner's own mode, then given to a different uid and gid.
                     mkdir(p.c_str(), 0700);
                     (void)!chown(p.c_str(), 65534, 65534);
                 },
                 true}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstEnds) {
    TempDir folder;
    auto first = std::make_unique<InstanceLock>();
    // Acquire leaves the holder's pid plus a newline in the lock file inside the folder.
    ASSERT_EQ(first->Acquire(folder.Path().string()), LockOutcome::Acquired) << first->Error();
    EXPECT_EQ(test::ReadText(folder.File(INSTANCE_LOCK_NAME)), std::to_string(getpid()) + "\n");

    InstanceLock second;
    // Refused even though both holders live in the same process.
    EXPECT_EQ(second.Acquire(folder.Path().string()), LockOutcome::HeldElsewhere);
    EXPECT_FALSE(second.Held());

    // Destroying the first holder releases the lock. The same second object then succeeds, so a
    // refused Acquire leaves the object able to try again.
    first.reset();
    EXPECT_EQ(second.Acquire(folder.Path().string()), LockOutcome::Acquired);
}

TEST(InstanceLock, LockOfAKilledProcessDoesNotBlock) {
    TempDir folder;
    const std::string path = folder.File(INSTANCE_LOCK_NAME);
    // The pipe lets the parent wait until the child actually holds the lock before testing it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
        // The child takes the same kind of lock that Acquire must respect: an exclusive flock on
        // the lock file.
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        (void)!write(ready[1], "x", 1);
        for (;;) pause();
    }
    // With the parent's write end closed, a child that exits without writing gives EOF, and the
    // assertion fails instead of blocking forever.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);

    InstanceLock lock;
    EXPECT_EQ(lock.Acquire(folder.Path().string()), LockOutcome::HeldElsewhere);
    // A crash: no clean-up runs, the file stays behind.
    kill(pid, SIGKILL);
    // Reaping the child ensures its descriptor, and with it the flock, is gone before the retry.
    waitpid(pid, nullptr, 0);
    // The leftover file alone must not count as a holder.
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(lock.Acquire(folder.Path().string()), LockOutcome::Acquired);
}

TEST(InstanceLock, SymlinkInPlaceOfTheLockFileIsNotFollowed) {
    TempDir folder, elsewhere;
    const std::string target = elsewhere.File("victim");
    // The symlink dangles: its target in another folder does not exist yet.
    symlink(target.c_str(), folder.File(INSTANCE_LOCK_NAME).c_str());
    InstanceLock lock;
    // Failed rather than HeldElsewhere. The target file is not created, so Acquire did not create
    // a file through the link.
    EXPECT_EQ(lock.Acquire(folder.Path().string()), LockOutcome::Failed);
    EXPECT_FALSE(lock.Error().empty());
    EXPECT_FALSE(std::filesystem::exists(target));
}

// The real program, twice.
class SecondInstance : public ::testing::Test {
protected:
    test::LoopbackServer server;
    // Declared after server, so the server exists and its port is known when the sandbox is built.
    test::Sandbox box{server.Port()};

    bool LogGains(const std::string& what, size_t count) {
        // Polls the sandbox log until `what` appears at least `count` times, and returns whether
        // that happened within WaitUntil's limit.
        return test::WaitUntil([&] { return test::CountOf(test::ReadText(box.Log()), what) >= count; });
    }
};

TEST_F(SecondInstance, IsRefusedWhileTheFirstKeepsMonitoring) {
    auto first = box.Start();
    // The headless line on stderr marks the first run as started.
    ASSERT_TRUE(test::WaitUntil([&] { return first->Err().find(test::HEADLESS_LINE) != std::string::npos; }))
        << first->Err();
    ASSERT_GE(server.Connect(), 0);
    // One logged connection shows the first run is already monitoring.
    ASSERT_TRUE(LogGains("Connect:", 1)) << test::ReadText(box.Log());

    auto second = box.Start();
    EXPECT_EQ(second->WaitExit(), 0);
    // The refused run exits with status 0 and prints only this line.
    EXPECT_EQ(second->Err(), "The Quilvane is already running.\n");
    // No Disconnect entry: starting the second run did not disturb the first run's connection.
    EXPECT_EQ(test::ReadText(box.Log()).find("Disconnect"), std::string::npos);

    // The first one is untouched and still watching.
    EXPECT_TRUE(first->Running());
    ASSERT_GE(server.Connect(), 0);
    // A second logged connection shows the first run is still tracking.
    EXPECT_TRUE(LogGains("Connect:", 2)) << test::ReadText(box.Log());

    first->Signal(SIGTERM);
    EXPECT_EQ(first->WaitExit(), 0);
}

TEST_F(SecondInstance, InstallRunIgnoresTheLock) {
    test::TempDir units;
    auto first = box.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return first->Err().find(test::HEADLESS_LINE) != std::string::npos; }));

    // The install run writes its unit file into a temporary folder given through the environment.
    // It must finish even though the first run holds the lock.
    auto install = box.Start({"/INSTALL", "/SILENT"}, {{"QUILVANE_UNIT_DIR", units.Path().string()}});
    EXPECT_EQ(install->WaitExit(), 0) << install->Err();
    EXPECT_TRUE(std::filesystem::exists(units.File("quilvane.service")));
    EXPECT_TRUE(first->Running());
    first->Signal(SIGTERM);
    EXPECT_EQ(first->WaitExit(), 0);
}

TEST_F(SecondInstance, LeftoverLockFileOfAKilledRunDoesNotBlock) {
    auto crashed = box.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return crashed->Err().find(test::HEADLESS_LINE) != std::string::npos; }));
    crashed->Signal(SIGKILL);
    // WaitExit gives no value for a run ended by a signal.
    EXPECT_FALSE(crashed->WaitExit().has_value());
    // After SIGKILL, the lock file remains in the runtime folder.
    ASSERT_TRUE(std::filesystem::exists(box.RuntimeDir() + "/QUILVANESVC"));

    auto next = box.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return next->Err().find(test::HEADLESS_LINE) != std::string::npos; }))
        << next->Err();
    // The new run starts without reporting that another one is running.
    EXPECT_EQ(next->Err().find("already running"), std::string::npos);
    next->Signal(SIGTERM);
    EXPECT_EQ(next->WaitExit(), 0);
}

}  // namespace
}  // namespace qv

// Running the real program as a child process: a private copy of the
// executable with its own settings file, log file and runtime folder, and a
// loopback listener on the watched port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::test {

namespace fs = std::filesystem;

// Bounds for waits on other processes: generous, since the machine is
// shared and the program runs at idle priority.
inline constexpr int PROCESS_WAIT_MS = 60'000;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "quilvane-host-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        FPath = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& Path() const { return FPath; }
    std::string File(const std::string& name) const { return (FPath / name).string(); }

private:
    fs::path FPath;
};

inline std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = PROCESS_WAIT_MS) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The poll count of the summary a run without a window leaves on stderr
// when it stops; -1 without that line.
inline long long PollsReported(const std::string& err) {
    const std::string tail = " polls of the connection table in ";
    const size_t at = err.find(tail);
    if (at == std::string::npos) return -1;
    const size_t start = err.rfind("quilvane: ", at);
    if (start == std::string::npos) return -1;
    try {
        return std::stoll(err.substr(start + 10, at - start - 10));
    } catch (const std::exception&) {
        return -1;
    }
}

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// What a child's environment differs in from ours. Names mapped to nullopt
// are removed.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// One run of a program, its stdout and stderr captured in files.
class Child {
public:
    struct Options {
        EnvChanges env;
        std::optional<uid_t> runAs;  // drop to this user and group id first (needs root)
    };

    Child(const std::string& exe, const std::vector<std::string>& args, const std::string& outputDir,
          const Options& options = {}) {
        static std::atomic<int> counter{0};
        const std::string stem = outputDir + "/child-" + std::to_string(counter++);
        FOut = stem + ".out";
        FErr = stem + ".err";

        // Everything the child needs is built before fork: after it, only
        // async-signal-safe calls.
        EnvChanges changes = options.env;
        // A headless run, whatever display the test itself may have.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
            if (!changes.count(name)) changes[name] = std::nullopt;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (!changes.count(name)) env.push_back(entry);
        }
        for (const auto& [name, value] : changes)
            if (value) env.push_back(name + "=" + *value);
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp, envp;
        for (auto& a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        const int out = open(FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = open(FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (options.runAs) {
            fchown(out, *options.runAs, *options.runAs);
            fchown(err, *options.runAs, *options.runAs);
        }
        FPid = fork();
        if (FPid == 0) {
            dup2(devnull, 0);
            dup2(out, 1);
            dup2(err, 2);
            // The test runner may have blocked signals; the program expects
            // to start as a fresh process would.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (options.runAs && (setgid(*options.runAs) != 0 || setuid(*options.runAs) != 0)) _exit(126);
            execve(argp[0], argp.data(), envp.data());
            _exit(127);
        }
        close(out);
        close(err);
        close(devnull);
    }

    ~Child() {
        if (FPid > 0 && !FStatus) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return FPid; }
    std::string Out() const { return ReadText(FOut); }
    std::string Err() const { return ReadText(FErr); }

    bool Running() {
        Poll();
        return !FStatus;
    }
    // The exit code once the child has ended by itself; nothing when it is
    // still running after `timeoutMs` or was ended by a signal.
    std::optional<int> WaitExit(int timeoutMs = PROCESS_WAIT_MS) {
        WaitUntil([&] { return !Running(); }, timeoutMs);
        if (!FStatus || !WIFEXITED(*FStatus)) return std::nullopt;
        return WEXITSTATUS(*FStatus);
    }
    void Signal(int sig) { kill(FPid, sig); }

private:
    void Poll() {
        if (FStatus || FPid <= 0) return;
        int status = 0;
        if (waitpid(FPid, &status, WNOHANG) == FPid) FStatus = status;
    }

    pid_t FPid = -1;
    std::optional<int> FStatus;
    std::string FOut, FErr;
};

// A listening TCP socket on 127.0.0.1 with a port of the system's choice,
// and client connections to it.
class LoopbackServer {
public:
    LoopbackServer() {
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(FListen, 16);
        socklen_t len = sizeof a;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
    }
    ~LoopbackServer() {
        for (int fd : FOpen) close(fd);
        close(FListen);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return FPort; }

    // Connects a client and accepts it; both ends stay open until
    // CloseAll. Returns the client's end.
    int Connect() {
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(FPort));
        if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
        const int s = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        FOpen.push_back(c);
        FOpen.push_back(s);
        return c;
    }
    void CloseAll() {
        for (int fd : FOpen) close(fd);
        FOpen.clear();
    }

private:
    int FListen = -1;
    int FPort = 0;
    std::vector<int> FOpen;
};

// A private copy of the program with a settings file beside it (read from
// the executable's folder), an empty log file and a runtime folder of its own.
class Sandbox {
public:
    explicit Sandbox(int port, bool singleLine = false) {
        fs::copy_file(QUILVANE_EXE, Exe(), fs::copy_options::overwrite_existing);
        fs::permissions(Exe(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        WriteText(Log(), "");
        fs::create_directory(RuntimeDir());
        fs::permissions(RuntimeDir(), fs::perms::owner_all);
        WriteText(FDir.File("Quilvane.cfg"), "Port=" + std::to_string(port) + "\nLogFile=" + Log() +
                                                 "\nTimeOut=100\nSingleLine=" + (singleLine ? "True" : "False") +
                                                 "\n");
    }

    std::string Dir() const { return FDir.Path().string(); }
    std::string Exe() const { return FDir.File("quilvane"); }
    std::string Log() const { return FDir.File("quilvane.log"); }
    std::string RuntimeDir() const { return FDir.File("runtime"); }
    std::string Cfg() const { return FDir.File("Quilvane.cfg"); }

    // The environment of a run in this sandbox, plus `more`.
    EnvChanges Env(EnvChanges more = {}) const {
        more.emplace("XDG_RUNTIME_DIR", RuntimeDir());
        for (const char* name : {"NOTIFY_SOCKET", "QUILVANE_CGROUP_FILE", "QUILVANE_UNIT_DIR"})
            more.emplace(name, std::nullopt);
        return more;
    }

    std::unique_ptr<Child> Start(const std::vector<std::string>& args = {}, EnvChanges more = {}) const {
        return std::make_unique<Child>(Exe(), args, Dir(), Child::Options{Env(std::move(more)), {}});
    }

private:
    TempDir FDir;
};

// The line the headless run prints once it holds the lock and runs.
inline constexpr const char* HEADLESS_LINE = "running without a window and tray";

}  // namespace qv::test

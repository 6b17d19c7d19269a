// What one poll costs with many clients on the watched port.
//
// For each client count N it opens N established loopback connections to a
// watched listener plus some noise connections to another one, held by
// forked children (both ends of a loopback connection count against one
// process's fd limit), and measures the median of:
//   (a) the kernel-filtered table read the tracker makes,
//   (b) one steady-state tracker poll (read, match, sweep; nothing changes),
//   (c) `ss -tn state established '( sport = :P )'` as a process,
//   (d) reading /proc/net/tcp and /proc/net/tcp6, keeping the port's rows,
// and, for reference, the same filtered read made as two per-family dumps
// and the whole-table read. It also reports the heap and
// RSS growth per tracked connection.
//
// bench_poll [--counts 1000,10000,50000] [--noise 2000] [--reps 21]
// Needs no privileges; sockets close with RST at the end, leaving no
// TIME_WAIT behind to weigh on the next count.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ConnectionLog.h"
#include "core/ConnectionTracker.h"
#include "core/PauseGate.h"
#include "core/Settings.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Resolver.h"
#include "platform/TcpTable.h"
#include "platform/linux/LinuxTcpTable.h"

extern char** environ;

namespace {

using qv::MIB_TCPROW;
using SteadyClock = std::chrono::steady_clock;

struct Options {
    std::vector<int> counts{1000, 10000, 50000};
    int noise = 2000;
    int reps = 21;
};

// Both ends of each connection live in the child: two fds apiece, well
// under the 20,000 a process may hold.
constexpr int kConnsPerChild = 9000;
// Client source addresses 127.<net>.x.y, this many clients each, so the
// ephemeral port range never runs short.
constexpr int kConnsPerSource = 1000;

[[noreturn]] void Die(const char* what) {
    std::perror(what);
    std::exit(1);
}

int Listen(uint32_t addr) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, 4096) != 0)
        Die("listen");
    return fd;
}

sockaddr_in LocalAddress(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return sa;
}

uint32_t SourceAddress(int net, int index) {
    int source = index / kConnsPerSource;
    return htonl((127u << 24) | (uint32_t(net) << 16) | (uint32_t(source / 200) << 8) | uint32_t(1 + source % 200));
}

void AbortOnClose(int fd) {
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
}

// Child body: opens connections [first, first + count) of a group, accepts
// each at once (so only its own ever sit in the queue), reports, and holds
// them until killed.
[[noreturn]] void Hold(int listener, int net, int first, int count, int readyFd) {
    sockaddr_in to = LocalAddress(listener);
    int one = 1;
    for (int i = first; i < first + count; ++i) {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        if (c < 0) _exit(10);
        setsockopt(c, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = SourceAddress(net, i);
        if (bind(c, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) _exit(11);
        if (connect(c, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) _exit(12);
        int s = accept(listener, nullptr, nullptr);
        if (s < 0) _exit(13);
        AbortOnClose(c);
        AbortOnClose(s);
    }
    char ok = 1;
    if (write(readyFd, &ok, 1) != 1) _exit(14);
    for (;;) pause();
}

class Holders {
public:
    // Opens `count` connections to `listener`, child by child.
    void Open(int listener, int net, int count) {
        for (int first = 0; first < count; first += kConnsPerChild) {
            int n = std::min(kConnsPerChild, count - first);
            int pipeFd[2];
            if (pipe(pipeFd) != 0) Die("pipe");
            pid_t pid = fork();
            if (pid < 0) Die("fork");
            if (pid == 0) {
                close(pipeFd[0]);
                Hold(listener, net, first, n, pipeFd[1]);
            }
            close(pipeFd[1]);
            FPids.push_back(pid);
            char ok = 0;
            ssize_t got = read(pipeFd[0], &ok, 1);
            close(pipeFd[0]);
            if (got != 1) {
                int status = 0;
                waitpid(pid, &status, 0);
                std::fprintf(stderr, "holder failed (exit %d) after net %d first %d\n",
                             WIFEXITED(status) ? WEXITSTATUS(status) : -1, net, first);
                CloseAll();
                std::exit(1);
            }
        }
    }
    void CloseAll() {
        for (pid_t pid : FPids) kill(pid, SIGKILL);
        for (pid_t pid : FPids) waitpid(pid, nullptr, 0);
        FPids.clear();
    }
    ~Holders() { CloseAll(); }

private:
    std::vector<pid_t> FPids;
};

double MedianUs(int reps, const std::function<void()>& run) {
    run();  // warm-up
    std::vector<double> us;
    for (int i = 0; i < reps; ++i) {
        auto t0 = SteadyClock::now();
        run();
        us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
    }
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    return us[us.size() / 2];
}

// --- (c) ss as a process ------------------------------------------------

void RunSs(uint16_t hostPort) {
    std::string filter = "( sport = :" + std::to_string(hostPort) + " )";
    const char* argv[] = {"ss", "-tn", "state", "established", filter.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, "ss", &fa, nullptr, const_cast<char**>(argv), environ) != 0) Die("spawn ss");
    posix_spawn_file_actions_destroy(&fa);
    int status;
    waitpid(pid, &status, 0);
}

// Lines of ss's answer, header included: to check it sees the connections.
long SsLines(uint16_t hostPort) {
    std::string cmd = "ss -tn state established '( sport = :" + std::to_string(hostPort) + " )' | wc -l";
    FILE* p = popen(cmd.c_str(), "r");
    long n = -1;
    if (p && std::fscanf(p, "%ld", &n) != 1) n = -1;
    if (p) pclose(p);
    return n;
}

// --- (d) /proc/net/tcp{,6} ----------------------------------------------

bool ReadWhole(const char* path, std::string& buf) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    buf.clear();
    char chunk[1 << 16];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof(chunk))) > 0) buf.append(chunk, size_t(n));
    close(fd);
    return n == 0;
}

uint32_t Hex(const char*& p, int digits) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i, ++p) {
        char c = *p;
        v = (v << 4) | uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

// Appends the established rows on `port` (network order). The files print
// each 32-bit word of an address as the number it is in memory, and ports
// as plain numbers.
void ParseProcNet(const std::string& text, bool v6, uint32_t port, std::vector<MIB_TCPROW>& out) {
    const uint32_t mapped = htonl(0xffff);
    const char* p = text.c_str();
    const char* end = p + text.size();
    p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));  // header
    while (p && ++p < end) {
        const char* line = p;
        p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* q = static_cast<const char*>(std::memchr(line, ':', size_t((p ? p : end) - line)));
        if (!q) continue;
        ++q;
        while (*q == ' ') ++q;
        MIB_TCPROW row{};
        uint32_t local[4] = {}, remote[4] = {};
        const int words = v6 ? 4 : 1;
        for (int w = 0; w < words; ++w) local[w] = Hex(q, 8);
        ++q;
        uint32_t lport = Hex(q, 4);
        ++q;
        for (int w = 0; w < words; ++w) remote[w] = Hex(q, 8);
        ++q;
        uint32_t rport = Hex(q, 4);
        ++q;
        uint32_t state = Hex(q, 2);
        if (state != 1 || htons(uint16_t(lport)) != port) continue;
        if (v6) {
            if (local[0] || local[1] || local[2] != mapped || remote[0] || remote[1] || remote[2] != mapped) continue;
            row.dwLocalAddr = local[3];
            row.dwRemoteAddr = remote[3];
        } else {
            row.dwLocalAddr = local[0];
            row.dwRemoteAddr = remote[0];
        }
        row.dwState = qv::MIB_TCP_STATE_ESTAB;
        row.dwLocalPort = htons(uint16_t(lport));
        row.dwRemotePort = htons(uint16_t(rport));
        out.push_back(row);
    }
}

size_t ProcNetRows(uint32_t port, std::string& buf, std::vector<MIB_TCPROW>& rows) {
    rows.clear();
    if (ReadWhole("/proc/net/tcp", buf)) ParseProcNet(buf, false, port, rows);
    if (ReadWhole("/proc/net/tcp6", buf)) ParseProcNet(buf, true, port, rows);
    return rows.size();
}

// --- the tracker, with nothing slow around it ------------------------------

class NoLookup : public qv::Resolver {
public:
    std::optional<std::string> ReverseLookup(uint32_t) override { return std::nullopt; }
};

class NoLog : public qv::ConnectionLog {
public:
    using ConnectionLog::ConnectionLog;
    void Connected(const qv::TConnectionInfo&) override {}
    void Disconnected(const qv::TConnectionInfo&) override {}
};

class NoView : public qv::ConnectionView {
public:
    void ConnectionAdded(qv::TConnectionInfo*) override {}
    void ConnectionRemoved(qv::TConnectionInfo*) override {}
    void ConnectionsCleared() override {}
};

long RssBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, rss = 0;
    if (f && std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    if (f) std::fclose(f);
    return rss * sysconf(_SC_PAGESIZE);
}

struct Result {
    int n = 0;
    size_t filteredRows = 0, procRows = 0, tracked = 0;
    long ssLines = 0;
    double filtered = 0, perFamily = 0, whole = 0, poll = 0, firstPoll = 0, ss = 0, proc = 0;
    size_t wholeRows = 0;
    double heapPerConn = 0, rssPerConn = 0;
};

Result Measure(int n, int noise, int reps) {
    Result r;
    r.n = n;
    int watched = Listen(htonl(INADDR_LOOPBACK));
    int other = Listen(htonl(INADDR_LOOPBACK));
    const uint32_t port = LocalAddress(watched).sin_port;
    const uint16_t hostPort = ntohs(uint16_t(port));

    Holders holders;
    holders.Open(watched, 10, n);
    holders.Open(other, 20, noise);

    qv::TcpTable& table = qv::SystemTcpTable();
    std::vector<MIB_TCPROW> rows;
    r.filtered = MedianUs(reps, [&] { table.Read(rows, port); });
    r.filteredRows = rows.size();
    qv::LinuxTcpTable twoWalks(qv::LinuxTcpTable::Walk::PerFamily);
    r.perFamily = MedianUs(reps, [&] { twoWalks.Read(rows, port); });
    r.whole = MedianUs(reps, [&] { table.Read(rows, 0); });
    r.wholeRows = rows.size();

    {
        qv::Settings settings;
        settings.Port = port;
        NoLookup resolver;
        NoLog log(settings);
        NoView view;
        qv::TrackerEnv env{settings, table, resolver, qv::SystemClock(), log, view};
        const size_t heap0 = mallinfo2().uordblks;
        const long rss0 = RssBytes();
        // Never started as a thread: Poll() runs here, on the main thread,
        // where its hand-overs run directly.
        qv::TQuilvaneThread tracker(std::make_shared<qv::TPauseGate>(), env);
        auto t0 = SteadyClock::now();
        while (!tracker.Poll()) {
        }
        r.firstPoll = std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count();
        r.heapPerConn = double(mallinfo2().uordblks - heap0) / n;
        r.rssPerConn = double(RssBytes() - rss0) / n;
        r.poll = MedianUs(reps, [&] { tracker.Poll(); });
        r.tracked = tracker.ConnectionCount();
    }

    r.ssLines = SsLines(hostPort);
    r.ss = MedianUs(std::max(5, reps / 2), [&] { RunSs(hostPort); });
    std::string buf;
    r.proc = MedianUs(std::max(5, reps / 2), [&] { ProcNetRows(port, buf, rows); });
    r.procRows = rows.size();

    holders.CloseAll();
    close(watched);
    close(other);
    return r;
}

Options ParseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--counts") {
            o.counts.clear();
            for (char* s = argv[i + 1]; *s;) {
                o.counts.push_back(int(std::strtol(s, &s, 10)));
                if (*s == ',') ++s;
            }
        } else if (key == "--noise") {
            o.noise = std::atoi(argv[i + 1]);
        } else if (key == "--reps") {
            o.reps = std::max(1, std::atoi(argv[i + 1]));
        } else {
            std::fprintf(stderr, "usage: %s [--counts 1000,10000,50000] [--noise 2000] [--reps 21]\n", argv[0]);
            std::exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt = ParseArgs(argc, argv);
    qv::MainThread::Adopt();
    signal(SIGPIPE, SIG_IGN);

    utsname u{};
    uname(&u);
    std::printf("kernel %s, %ld cores, noise %d connections, %d reps (ss and /proc: %d), medians\n", u.release,
                sysconf(_SC_NPROCESSORS_ONLN), opt.noise, opt.reps, std::max(5, opt.reps / 2));

    std::vector<Result> results;
    for (int n : opt.counts) {
        std::fprintf(stderr, "N=%d ...\n", n);
        results.push_back(Measure(n, opt.noise, opt.reps));
    }

    std::printf("\n%7s | %12s | %12s | %12s | %12s | %12s | %12s | %12s | %9s | %9s\n", "N", "(a) filtered",
                "(b) poll", "(c) ss", "(d) /proc", "2-walk read", "whole read", "first poll", "heap B/c", "RSS B/c");
    for (const auto& r : results)
        std::printf("%7d | %9.3f ms | %9.3f ms | %9.3f ms | %9.3f ms | %9.3f ms | %9.3f ms | %9.1f ms | %9.0f | %9.0f\n",
                    r.n, r.filtered / 1000, r.poll / 1000, r.ss / 1000, r.proc / 1000, r.perFamily / 1000,
                    r.whole / 1000, r.firstPoll / 1000, r.heapPerConn, r.rssPerConn);
    std::printf("\nrows seen: N | filtered read | tracked | ss lines-1 | /proc | whole table\n");
    bool ok = true;
    for (const auto& r : results) {
        std::printf("%7d | %zu | %zu | %ld | %zu | %zu\n", r.n, r.filteredRows, r.tracked, r.ssLines - 1, r.procRows,
                    r.wholeRows);
        ok = ok && r.filteredRows == size_t(r.n) && r.tracked == size_t(r.n) && r.procRows == size_t(r.n);
    }
    if (!ok) std::printf("WARNING: some reading did not see exactly N connections\n");
    return ok ? 0 : 1;
}

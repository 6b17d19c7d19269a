// Runs the built quilvane-query as a child process (Linux), serving the
// main thread's hand-overs meanwhile so an in-process server can answer it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "UdpTestSupport.h"

#ifndef QUILVANE_QUERY_EXE
#error "QUILVANE_QUERY_EXE (the path of the built quilvane-query) is not defined"
#endif

// Declared so that the child is started with the test's own environment.
extern char** environ;

namespace qv::test {

struct ViewerRun {
    // Stays -1 when the pipes or the spawn fail.
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline ViewerRun RunViewerBlocking(const std::vector<std::string>& args) {
    ViewerRun run;
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the child from inheriting the pipe ends themselves; it sees them only
    // through the dup2 copies on 1 and 2.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> all{QUILVANE_QUERY_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, QUILVANE_QUERY_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write ends, or the reads below would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        run.err = "cannot start " QUILVANE_QUERY_EXE;
        return run;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    // Both pipes are drained together, so a child that fills one pipe while the parent waits on
    // the other cannot stall.
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else {
                // A read of zero bytes or an error ends that stream; it is closed and skipped from
                // then on.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal is reported as 128 plus the signal number.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

inline ViewerRun RunViewer(std::vector<std::string> args) {
    // The blocking run goes to another thread so the main thread keeps serving the in-process
    // server's read handler.
    return OffMain([args = std::move(args)] { return RunViewerBlocking(args); });
}

}  // namespace qv::test

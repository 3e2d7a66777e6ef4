#pragma once

// Runs a function in a forked child with its standard output and error
// captured, for code paths that end the process.

#include <QByteArray>
#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

struct ChildOutcome
{
    int exitStatus = -1000; // the exit status, or -1000 when it did not exit normally
    bool aborted = false;   // ended by SIGABRT
    QByteArray output;      // standard output and error together
};

inline ChildOutcome runInChild(const std::function<void()> &fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        fn();
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    close(fds[1]);
    ChildOutcome r;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.output.append(buf, int(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        r.exitStatus = int(int8_t(WEXITSTATUS(status)));
    r.aborted = WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
    return r;
}

#pragma once

// An X server of one test process's own (Xvfb, or Xorg with a configuration
// of the test's), on a free display number; DISPLAY points at it once it is
// up. The server ends with the test also when the test never gets to stop it
// (killed by a timeout, crashed): it is sent SIGTERM when its parent dies.
//
// That parent is the thread that called start(), not the process: start the
// server from a thread that lives as long as the test (its main thread).

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class TestXServer
{
public:
    TestXServer() = default;
    ~TestXServer() { stop(); }
    TestXServer(const TestXServer &) = delete;
    TestXServer &operator=(const TestXServer &) = delete;

    // program is "Xvfb" or "Xorg"; args are its arguments other than
    // -displayfd, by which the server reports the display number it took.
    bool start(const std::string &program, const std::vector<std::string> &args)
    {
        stop();
        int fds[2];
        // Close-on-exec, so that no other child of the test holds the pipe
        // open; the server's end is made inheritable in the server alone.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        // Everything the child needs is built before the fork: a test may
        // already run other threads, and the child must not allocate.
        std::vector<std::string> words{program, "-displayfd", std::to_string(fds[1])};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);

        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The parent may have died before the line above: nobody would
            // send the signal then.
            if (getppid() != parent)
                _exit(1);
            // A blocked or ignored SIGTERM of the test would outlive exec
            // and keep the server from ending.
            signal(SIGTERM, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            fcntl(fds[1], F_SETFD, 0);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char buf[32];
        while (number.find('\n') == std::string::npos && number.size() < 64) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            number.append(buf, size_t(n));
        }
        close(fds[0]);
        number = number.substr(0, number.find('\n'));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            stop();
            return false;
        }
        m_display = ":" + number;
        setenv("DISPLAY", m_display.c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("WAYLAND_DISPLAY");
        return true;
    }

    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
        m_display.clear();
    }

    // ":N" while the server runs.
    const std::string &display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

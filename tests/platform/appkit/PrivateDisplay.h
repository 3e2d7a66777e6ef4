#pragma once

// A private X server for one test process. Tests that send keys or clicks to
// the display, or compare screenshots, run on a display of their own so that
// tests running at the same time cannot disturb them, nor be disturbed.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class PrivateDisplay
{
public:
    PrivateDisplay() = default;
    ~PrivateDisplay() { stop(); }

    // Starts Xvfb on a free display number and points DISPLAY at it.
    bool start(const char *size = "1280x800x24")
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            freopen("/dev/null", "w", stderr);
            freopen("/dev/null", "w", stdout);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size, "-nolisten", "tcp",
                   "+extension", "XInputExtension", "+extension", "SHAPE", "+extension", "XTEST",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        size_t got = 0;
        while (got < sizeof buf - 1) {
            const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
            if (n <= 0)
                break;
            got += size_t(n);
            if (memchr(buf, '\n', got))
                break;
        }
        close(fds[0]);
        if (got == 0)
            return false;
        const std::string display = ":" + std::string(buf, strcspn(buf, "\n"));
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("WAYLAND_DISPLAY");
        return true;
    }

    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

// Runs an xdotool command line on the private display and waits for it.
inline int xdotool(const std::string &args)
{
    return system(("xdotool " + args + " >/dev/null 2>&1").c_str());
}

// The main of a widget test run on a display of its own, in place of
// QTEST_MAIN; the test file includes QApplication and QtTest.
#define PRIVATE_DISPLAY_TEST_MAIN(TestClass)                                                       \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        PrivateDisplay display;                                                                    \
        if (!display.start()) {                                                                    \
            fprintf(stderr, "cannot start a private X display\n");                                 \
            return 1;                                                                              \
        }                                                                                          \
        QApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

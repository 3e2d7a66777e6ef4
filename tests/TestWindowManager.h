#pragma once

// A light window manager on the test's own private display, for tests whose
// fault only shows where windows are managed: stacking layers, placement,
// raising on click. Started and stopped by the test that needs it; it also
// ends with the test's main thread when that dies first.

#include <QByteArray>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class TestWindowManager
{
public:
    TestWindowManager() = default;
    ~TestWindowManager() { stop(); }
    TestWindowManager(const TestWindowManager &) = delete;
    TestWindowManager &operator=(const TestWindowManager &) = delete;

    // Starts openbox on DISPLAY and returns once it manages the screen. On a
    // loaded machine openbox now and then gives up on opening a display that
    // has only just come up; it is started again then.
    bool start()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (startOnce())
                return true;
        }
        return false;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    bool startOnce()
    {
        stop();
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
            _exit(127);
        }
        // A window manager announces itself on the root window.
        return QTest::qWaitFor([this] { return managing() || !running(); }, 10000) && running();
    }

    // Reaps an openbox that ended, so that stop() never signals its number.
    bool running()
    {
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) != 0)
            m_pid = -1;
        return m_pid > 0;
    }

    static bool managing()
    {
        QProcess xprop;
        xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        xprop.waitForFinished(5000);
        return xprop.readAllStandardOutput().contains("window id #");
    }

    pid_t m_pid = -1;
};

#pragma once

// A private X server with two monitors side by side, for one test process.
// Xvfb cannot place two monitors apart, so this runs Xorg with the dummy
// video driver and a configuration of its own (nothing of the system's
// configuration folders, no input devices), on a free display number, and
// lays the monitors out with xrandr. DISPLAY points at it afterwards.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class DualDisplay
{
public:
    DualDisplay() = default;
    ~DualDisplay() { stop(); }

    // Two 1920x1080 monitors in one row; primaryRight puts the primary one
    // on the right, so that it does not sit at the root's origin.
    bool start(bool primaryRight)
    {
        char dirTemplate[] = "/tmp/dual-display.XXXXXX";
        if (!mkdtemp(dirTemplate))
            return false;
        m_dir = dirTemplate;
        const std::string confDir = m_dir + "/conf.d";
        const std::string conf = m_dir + "/xorg.conf";
        if (mkdir(confDir.c_str(), 0700) != 0 || !write(confDir + "/00-empty.conf", "# empty\n")
            || !write(conf, kConfig))
            return false;

        int fds[2];
        if (pipe(fds) != 0)
            return false;
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            // The server ends with the test, also when the test is killed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const std::string log = m_dir + "/xorg.log";
            freopen("/dev/null", "w", stderr);
            freopen("/dev/null", "w", stdout);
            execlp("Xorg", "Xorg", "-displayfd", fd.c_str(), "-config", conf.c_str(), "-configdir",
                   confDir.c_str(), "-noreset", "-nolisten", "tcp", "-logfile", log.c_str(),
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
        const std::string primary = primaryRight ? "1920x0" : "0x0";
        const std::string second = primaryRight ? "0x0" : "1920x0";
        return run("xrandr --addmode DUMMY1 1920x1080")
            && run("xrandr --output DUMMY0 --mode 1920x1080 --pos " + primary
                   + " --primary --output DUMMY1 --mode 1920x1080 --pos " + second)
            // The dummy driver reports the second output as connected only
            // after the outputs are probed again, and clients that ask for
            // the current state (Qt does) would not see it before.
            && run("xrandr --query");
    }

    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (!m_dir.empty()) {
            run("rm -rf '" + m_dir + "'");
            m_dir.clear();
        }
    }

private:
    static constexpr const char *kConfig = R"(Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080"
    Virtual 3840 1080
  EndSubSection
EndSection
Section "ServerLayout"
  Identifier "layout"
  Screen "screen"
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
)";

    static bool write(const std::string &path, const char *text)
    {
        FILE *f = fopen(path.c_str(), "w");
        if (!f)
            return false;
        const bool ok = fputs(text, f) >= 0;
        return fclose(f) == 0 && ok;
    }
    static bool run(const std::string &command)
    {
        return system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    pid_t m_pid = -1;
    std::string m_dir;
};

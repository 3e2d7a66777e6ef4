#pragma once

// A private X server with two monitors side by side, for one test process.
// Xvfb cannot place two monitors apart, so this runs Xorg with the dummy
// video driver and a configuration of its own (nothing of the system's
// configuration folders, no input devices), on a free display number, and
// lays the monitors out with xrandr. DISPLAY points at it afterwards.

#include "../../TestXServer.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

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

        const std::string log = m_dir + "/xorg.log";
        if (!m_server.start("Xorg", {"-config", conf, "-configdir", confDir, "-noreset", "-nolisten", "tcp",
                                     "-logfile", log}))
            return false;
        // The server has read its configuration and holds its log open: the
        // folder can go now, so a test killed later leaves nothing behind.
        removeDir();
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
        m_server.stop();
        removeDir();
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

    void removeDir()
    {
        if (!m_dir.empty()) {
            run("rm -rf '" + m_dir + "'");
            m_dir.clear();
        }
    }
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

    TestXServer m_server;
    std::string m_dir;
};

#pragma once

// A private X server for one test process. Tests that send keys or clicks to
// the display, or compare screenshots, run on a display of their own so that
// tests running at the same time cannot disturb them, nor be disturbed.

#include "../../TestXServer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

class PrivateDisplay
{
public:
    // Starts Xvfb on a free display number and points DISPLAY at it.
    bool start(const char *size = "1280x800x24")
    {
        return m_server.start("Xvfb", {"-screen", "0", size, "-nolisten", "tcp", "+extension",
                                       "XInputExtension", "+extension", "SHAPE", "+extension", "XTEST"});
    }

    void stop() { m_server.stop(); }

private:
    TestXServer m_server;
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

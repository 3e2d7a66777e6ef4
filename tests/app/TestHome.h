#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <unistd.h>

// Set by the test harness once its private display and sound server run.
constexpr const char *kHarnessMarker = "SR_TEST_HARNESS";

// Points HOME and the XDG folders at a fresh temporary folder for the whole
// test process, so no test reads or writes the user's own settings, nor the
// settings of a test running beside it, and keeps it off the user's session
// bus. Every test program calls it before main (tests/TestEnvironment.cpp);
// calling it again returns the same folder. The harness's runtime folder is
// kept: the sound server and the locks that test processes share live there.
inline QString isolateUserFolders()
{
    // Removed at exit by the process that made it only: a forked child that
    // ends with exit() must not take the folders from under its parent.
    // Under the harness they live in its folder, which the harness removes
    // even after a test that crashed.
    struct Folders
    {
        QTemporaryDir dir{qEnvironmentVariableIsEmpty(kHarnessMarker)
                              ? QDir::tempPath() + QStringLiteral("/sr-test-XXXXXX")
                              : qEnvironmentVariable(kHarnessMarker) + QStringLiteral("/test-XXXXXX")};
        const pid_t owner = getpid();
        Folders() { dir.setAutoRemove(false); }
        ~Folders()
        {
            if (getpid() == owner)
                dir.remove();
        }
    };
    static Folders folders;
    const QTemporaryDir &dir = folders.dir;
    const QByteArray root = dir.path().toLocal8Bit();
    // A desktop folder, as the harness and every user account have.
    for (const char *sub : {"home", "home/Desktop", "config", "data", "cache", "run"})
        QDir(dir.path()).mkpath(QLatin1String(sub));
    QFile::setPermissions(dir.path() + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", root + "/home");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    if (qEnvironmentVariableIsEmpty(kHarnessMarker) || qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", root + "/run");
    // Nor the user's session bus: an address where no bus listens (with none
    // at all, a bus would be started for the display).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/run/no-session-bus");
    qunsetenv("DBUS_STARTER_ADDRESS");
    return dir.path();
}

// QTEST_MAIN with the folders isolated first.
#define SR_TEST_MAIN(TestClass)                                                                    \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        isolateUserFolders();                                                                      \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

// Points HOME and the XDG folders at a fresh temporary folder for the whole
// test run, so no test reads or writes the user's own settings even when run
// outside the test script.
inline QString isolateUserFolders()
{
    static QTemporaryDir dir;
    const QByteArray root = dir.path().toLocal8Bit();
    for (const char *sub : {"home", "config", "data", "cache", "run"})
        QDir(dir.path()).mkpath(QLatin1String(sub));
    QFile::setPermissions(dir.path() + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", root + "/home");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_RUNTIME_DIR", root + "/run");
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

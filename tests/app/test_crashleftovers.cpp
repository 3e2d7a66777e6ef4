// A recorder killed while it records leaves its devices in the sound server
// and the defaults on them. The next start of the program must clean that up
// at once, not at its next recording: the devices gone and the user's own
// defaults back. The killed run is a helper process (this program started
// with --leave-routing) that builds the routing, switches the defaults as a
// recording does, and kills itself.
#include "AudioHardware.h"
#include "MRAudioDevice.h"
#include "MRRecordManager.h"
#include "SoundProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>

using SoundProbe::pactl;

namespace {

// The user's own pair, so that putting back what was stored differs from
// falling back to the machine's built-in devices.
const char *const kUsbSink = "usb_headset";
const char *const kUsbSource = "usb_headset_mic";

QStringList leftovers()
{
    QStringList out;
    for (const char *what : {"sinks", "sources"})
        for (const QString &name : SoundProbe::shortNames(what))
            if (name.startsWith("MR-"))
                out << name;
    for (const QString &line : pactl({"list", "short", "modules"}).split('\n'))
        if (line.contains("screenrecord."))
            out << line.section('\t', 1, 1);
    return out;
}

// The killed run: routing built for "all sound", defaults switched, then gone
// without a chance to clean up.
int leaveRouting(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MRRecordManager manager;
    const QString mic = MRAudioDevice::currentInputDevice()->name();
    const QString out = MRAudioDevice::currentOutputDevice()->name();
    if (manager.prepareDevice(mic, out) != 0)
        return 2;
    QElapsedTimer wait;
    wait.start();
    while (!(manager.aggregateInputDevcie() && manager.aggregateOutputDevice()) && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    manager.switchRecordType(2);
    raise(SIGKILL);
    return 3;
}

} // namespace

class TestCrashLeftovers : public QObject
{
    Q_OBJECT

    QString m_machineSink, m_machineSource;
    QStringList m_modules;
    QTemporaryDir m_runtime;

    QProcessEnvironment environment(const QString &home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *sub : {"home/Desktop", "config", "data", "cache"})
            QDir(home).mkpath(QLatin1String(sub));
        env.insert("HOME", home + "/home");
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_CACHE_HOME", home + "/cache");
        // The killed run and the next start share the user's runtime folder,
        // and no other test's.
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        return env;
    }

    static void unloadLeftovers()
    {
        for (const QString &line : pactl({"list", "short", "modules"}).split('\n'))
            if (line.contains("screenrecord."))
                pactl({"unload-module", line.section('\t', 0, 0)});
    }

private slots:
    void initTestCase()
    {
        if (!SoundProbe::privateServer())
            QSKIP("needs the private sound server of scripts/harness.sh");
        QVERIFY(!QStandardPaths::findExecutable("xdotool").isEmpty());
        QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Another test's run cut short may have left its devices; this one
        // starts from a server without any.
        if (!leftovers().isEmpty()) {
            qWarning("devices left before this test: %s", qPrintable(leftovers().join(", ")));
            unloadLeftovers();
        }
        QTRY_VERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(", ")));
        // The machine's own defaults, read once nothing of the recorder is
        // left to be one.
        m_machineSink = pactl({"get-default-sink"});
        m_machineSource = pactl({"get-default-source"});
        m_modules << pactl({"load-module", "module-null-sink", QString("sink_name=") + kUsbSink,
                            "sink_properties='device.description=\"USB Headset\" device.bus=usb'"});
        m_modules << pactl({"load-module", "module-remap-source", QString("source_name=") + kUsbSource,
                            QString("master=%1.monitor").arg(kUsbSink),
                            "source_properties='device.description=\"USB Headset Microphone\" device.bus=usb'"});
    }

    void cleanupTestCase()
    {
        unloadLeftovers();
        pactl({"set-default-sink", m_machineSink});
        pactl({"set-default-source", m_machineSource});
        for (const QString &index : m_modules)
            pactl({"unload-module", index});
    }

    void startPutsTheUsersSoundBack_data()
    {
        QTest::addColumn<bool>("stored");         // the killed run's record of the defaults survives
        QTest::addColumn<bool>("userChoseSink");  // the user picked an output meanwhile
        QTest::addColumn<bool>("expectUsbSink");
        QTest::addColumn<bool>("expectUsbSource");
        QTest::newRow("stored defaults come back") << true << false << true << true;
        // Nothing says what the user had: the machine's own devices, never a
        // monitor, the loopback device or one being removed.
        QTest::newRow("without a record, the machine's own") << false << false << false << false;
        QTest::newRow("a choice made meanwhile stays") << true << true << false << true;
    }

    void startPutsTheUsersSoundBack()
    {
        QFETCH(bool, stored);
        QFETCH(bool, userChoseSink);
        QFETCH(bool, expectUsbSink);
        QFETCH(bool, expectUsbSource);
        pactl({"set-default-sink", kUsbSink});
        pactl({"set-default-source", kUsbSource});

        QTemporaryDir home;
        QProcess killed;
        killed.setProcessEnvironment(environment(home.path()));
        killed.setProcessChannelMode(QProcess::ForwardedChannels);
        killed.start(QCoreApplication::applicationFilePath(), {"--leave-routing"});
        QVERIFY(killed.waitForFinished(30000));
        QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
        QCOMPARE(pactl({"get-default-sink"}), QString("MR-OutputDevice"));
        QCOMPARE(pactl({"get-default-source"}), QString("MR-InputDevice"));
        QVERIFY2(leftovers().size() >= 5, qPrintable(leftovers().join(',')));
        const QString record = m_runtime.path() + "/screenrecord-user-defaults";
        QVERIFY(QFile::exists(record));
        if (!stored)
            QFile::remove(record);
        if (userChoseSink)
            pactl({"set-default-sink", m_machineSink});

        QProcess app;
        app.setProcessEnvironment(environment(home.path()));
        app.start(SR_SCREENRECORD, {"en"});
        QVERIFY(app.waitForStarted());
        // Once its window is up, start-up is over; nothing was recorded.
        QElapsedTimer timer;
        timer.start();
        QString window;
        while (window.isEmpty() && timer.elapsed() < 20000) {
            QProcess search;
            search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(app.processId())});
            search.waitForFinished(5000);
            window = QString::fromUtf8(search.readAllStandardOutput()).trimmed();
            if (window.isEmpty())
                QTest::qWait(100);
        }
        QVERIFY2(!window.isEmpty(), app.readAllStandardError().constData());

        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(',')));
        QCOMPARE(pactl({"get-default-sink"}), expectUsbSink ? QString(kUsbSink) : m_machineSink);
        QCOMPARE(pactl({"get-default-source"}), expectUsbSource ? QString(kUsbSource) : m_machineSource);
        QVERIFY(!QFile::exists(record));

        app.terminate();
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--leave-routing") == 0)
        return leaveRouting(argc, argv);
    QCoreApplication app(argc, argv);
    TestCrashLeftovers tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "test_crashleftovers.moc"

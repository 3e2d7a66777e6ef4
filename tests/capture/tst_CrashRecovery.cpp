// A recorder killed outright (SIGKILL: no handler runs) in the middle of a
// recording, then started again: the recording comes back as a playable file
// in the save folder. Real ffmpeg, the private X display and sound server.
#include "Capture.h"
#include "CapturePrivate.h"
#include "../FileProbe.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>

namespace {

using FileProbe::probe;

// The recorder that gets killed: records from the microphone and says so on
// its standard output once the screen part is there.
int runRecorder(int argc, char **argv)
{
    QApplication app(argc, argv);
    Capture *capture = new Capture;
    capture->setSavePath(qEnvironmentVariable("SR_CRASH_SAVE"));
    capture->setAudioSource(AudioMic);
    capture->start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&poll] {
        const QFileInfoList parts = QDir(CaptureParams::tempLocation())
                                        .entryInfoList({"TmpRec*"}, QDir::Files);
        if (!parts.isEmpty()) {
            printf("recording\n");
            fflush(stdout);
            poll.stop();
        }
    });
    poll.start(50);
    return app.exec();
}

bool recordingProcessesLeft(const QString &tmp)
{
    QProcess pgrep;
    pgrep.start("pgrep", {"-f", tmp});
    pgrep.waitForFinished(5000);
    return !pgrep.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

class tst_CrashRecovery : public QObject
{
    Q_OBJECT
private slots:
    void killedRecordingComesBackAtNextStart();
};

void tst_CrashRecovery::killedRecordingComesBackAtNextStart()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("needs the test script's private X display and sound server");
    QTemporaryDir save;
    QProcess recorder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SR_CRASH_CHILD", "1");
    env.insert("SR_CRASH_DATA", qEnvironmentVariable("XDG_DATA_HOME"));
    env.insert("SR_CRASH_SAVE", save.path());
    recorder.setProcessEnvironment(env);
    recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    recorder.start(QCoreApplication::applicationFilePath(), QStringList());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += recorder.readAllStandardOutput()).contains("recording"), 30000);
    QTest::qWait(3000);
    ::kill(pid_t(recorder.processId()), SIGKILL);
    QVERIFY(recorder.waitForFinished(5000));
    // Its ffmpeg runs are told once that their parent is gone and finish.
    const QString tmp = CaptureParams::tempLocation();
    QTRY_VERIFY_WITH_TIMEOUT(!recordingProcessesLeft(tmp), 20000);
    QVERIFY(QDir(save.path()).entryList(QDir::Files).isEmpty());

    // The next start.
    Capture capture;
    capture.setSavePath(save.path());
    QSignalSpy saved(capture.engine(), &CapturePrivate::leftoverSaved);
    QSignalSpy kept(capture.engine(), &CapturePrivate::leftoverKept);
    capture.recoverLeftovers();
    QVERIFY(capture.engine()->waitUntilHandled(60000));
    QVERIFY2(kept.isEmpty(), kept.isEmpty() ? ""
             : qPrintable(kept.at(0).at(0).value<CaptureFailure>().text()));
    QCOMPARE(saved.size(), 1);
    const QString file = saved.at(0).at(0).toString();
    QCOMPARE(file, save.path() + "/Rec0001.mp4");
    const double seconds = probe(file, {"-show_entries", "format=duration", "-of", "csv=p=0"}).toDouble();
    qInfo("recovered %.2f s", seconds);
    QVERIFY2(seconds >= 2.5, qPrintable(QString::number(seconds)));
    const QStringList streams =
        probe(file, {"-show_entries", "stream=codec_type", "-of", "csv=p=0"}).split('\n');
    QVERIFY(streams.contains("video"));
    QVERIFY(streams.contains("audio"));
    QVERIFY(!QFileInfo::exists(tmp));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("SR_CRASH_CHILD")) {
        // The same data folder as the test that starts it.
        qputenv("XDG_DATA_HOME", qgetenv("SR_CRASH_DATA"));
        return runRecorder(argc, argv);
    }
    QApplication app(argc, argv);
    tst_CrashRecovery tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_CrashRecovery.moc"

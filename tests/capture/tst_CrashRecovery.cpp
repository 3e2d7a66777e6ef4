// A recorder killed outright (SIGKILL: no handler runs) in the middle of a
// recording, then started again: the recording comes back as a playable file
// in the save folder, with its sound. Real ffmpeg, the private X display and
// sound server.
#include "Capture.h"
#include "CapturePrivate.h"
#include "../FileProbe.h"
#include "../ProcessProbe.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

using FileProbe::probe;

// The recorder that gets killed: records from the microphone and says so on
// its standard output once the screen part is there.
// With SR_CRASH_WRAPPER it runs every ffmpeg through that program and
// records three segments, 2 s each with 0.6 s pauses, saying so once the third
// has begun. With SR_CRASH_PAUSE_AT it pauses that many milliseconds after
// the start and stays paused.
// With SR_CRASH_COLOURS it paints the screen red whenever nothing is to be
// recorded and blue otherwise: red through a countdown of 1.5 s with the
// first segment prepared, blue for 2 s of recording, red through a pause of
// 2 s, then blue for 2 s more and a stop, saying "saved" once saved; with
// SR_CRASH_PAUSE_AT too, it stays paused, and red.
void paint(const char *colour)
{
    QProcess::execute("xsetroot", {"-solid", colour});
    // What the screen shows now is what the next frame holds.
    QThread::msleep(150);
}

int runColouredRecording(QApplication &app, Capture *capture)
{
    CapturePrivate *d = capture->engine();
    QObject::connect(d, &CapturePrivate::recordingSaved, &app, [&app](const QString &file) {
        printf("saved %s\n", qPrintable(file));
        fflush(stdout);
        app.quit();
    });
    const bool staysPaused = qEnvironmentVariableIsSet("SR_CRASH_PAUSE_AT");
    paint("red");
    capture->prepareStart();
    QTimer::singleShot(1500, &app, [&app, capture, d, staysPaused] {
        paint("blue");
        capture->start();
        QTimer::singleShot(2000, &app, [&app, capture, d, staysPaused] {
            capture->pause();
            d->waitUntilHandled(10000);
            paint("red");
            printf("paused\n");
            fflush(stdout);
            if (staysPaused)
                return;
            QTimer::singleShot(2000, &app, [&app, capture] {
                paint("blue");
                capture->start();
                QTimer::singleShot(2000, &app, [capture] { capture->stop(); });
            });
        });
    });
    return app.exec();
}

int runRecorder(int argc, char **argv)
{
    QApplication app(argc, argv);
    Capture *capture = new Capture;
    capture->setSavePath(qEnvironmentVariable("SR_CRASH_SAVE"));
    capture->setAudioSource(AudioMic);
    if (qEnvironmentVariableIsSet("SR_CRASH_COLOURS"))
        return runColouredRecording(app, capture);
    const QString wrapper = qEnvironmentVariable("SR_CRASH_WRAPPER");
    QString awaited = "TmpRec*";
    if (!wrapper.isEmpty()) {
        CapturePrivate *d = capture->engine();
        QMetaObject::invokeMethod(d, [d, wrapper] {
            qputenv("SR_REAL_FFMPEG", d->params.ffmpegPath.toLocal8Bit());
            d->params.ffmpegPath = wrapper;
        }, Qt::BlockingQueuedConnection);
        awaited = "TmpRec0003*";
        for (int ms : {2000, 4600})
            QTimer::singleShot(ms, &app, [capture] { capture->pause(); });
        for (int ms : {2600, 5200})
            QTimer::singleShot(ms, &app, [capture] { capture->start(); });
    }
    if (qEnvironmentVariableIsSet("SR_CRASH_PAUSE_AT"))
        QTimer::singleShot(qEnvironmentVariableIntValue("SR_CRASH_PAUSE_AT"), &app,
                           [capture] { capture->pause(); });
    capture->start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&poll, awaited] {
        const QFileInfoList parts = QDir(CaptureParams::tempLocation())
                                        .entryInfoList({awaited}, QDir::Files);
        if (!parts.isEmpty()) {
            printf("recording\n");
            fflush(stdout);
            poll.stop();
        }
    });
    poll.start(50);
    return app.exec();
}

// Starts the recorder that gets killed, saving into save, with a test's own
// variables on top.
void startRecorder(QProcess &recorder, const QString &save,
                   const QProcessEnvironment &extra = QProcessEnvironment())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SR_CRASH_CHILD", "1");
    env.insert("SR_CRASH_DATA", qEnvironmentVariable("XDG_DATA_HOME"));
    env.insert("SR_CRASH_SAVE", save);
    env.insert(extra);
    recorder.setProcessEnvironment(env);
    recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    recorder.start(QCoreApplication::applicationFilePath(), QStringList());
}

// Seconds of a file's sound in which the microphone's tone is heard.
double audibleSeconds(const QString &file)
{
    const int rate = 8000, window = rate / 100;
    QProcess decode;
    decode.start("ffmpeg", {"-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar",
                            QString::number(rate), "-f", "s16le", "-"});
    decode.waitForFinished(60000);
    const QByteArray pcm = decode.readAllStandardOutput();
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const int count = pcm.size() / 2;
    int audible = 0;
    for (int from = 0; from + window <= count; from += window) {
        int peak = 0;
        for (int i = from; i < from + window; ++i)
            peak = qMax(peak, std::abs(int(samples[i])));
        if (peak > 1000)
            ++audible;
    }
    return audible / 100.0;
}

// The frames of a file in which red outweighs blue: what the screen showed
// while nothing was to be recorded.
int redFrames(const QString &file)
{
    QProcess decode;
    decode.start("ffmpeg", {"-v", "error", "-i", file, "-map", "0:v:0", "-vf", "scale=4:4", "-f", "rawvideo",
                            "-pix_fmt", "rgb24", "-"});
    decode.waitForFinished(60000);
    const QByteArray rgb = decode.readAllStandardOutput();
    const int frameBytes = 4 * 4 * 3;
    int red = 0;
    for (int at = 0; at + frameBytes <= rgb.size(); at += frameBytes) {
        int r = 0, b = 0;
        for (int i = at; i < at + frameBytes; i += 3) {
            r += quint8(rgb[i]);
            b += quint8(rgb[i + 2]);
        }
        if (r > b)
            ++red;
    }
    return red;
}

} // namespace

class tst_CrashRecovery : public QObject
{
    Q_OBJECT
private slots:
    void killedRecordingComesBackAtNextStart_data();
    void killedRecordingComesBackAtNextStart();
    void killedWhileMergingKeepsEverySegment();
    void killedWhilePausedLeavesNoNextSegment();
    void nothingIsRecordedWhileNotRecording_data();
    void nothingIsRecordedWhileNotRecording();

private:
    QString recoverOne(const QString &save);
};

// Starts the next run of the program, which finds the killed recording and
// joins it; the file it saved.
QString tst_CrashRecovery::recoverOne(const QString &save)
{
    Capture capture;
    capture.setSavePath(save);
    QSignalSpy saved(capture.engine(), &CapturePrivate::leftoverSaved);
    QSignalSpy kept(capture.engine(), &CapturePrivate::leftoverKept);
    capture.recoverLeftovers();
    if (!capture.engine()->waitUntilHandled(60000))
        return "not recovered in time";
    if (!kept.isEmpty())
        return kept.at(0).at(0).value<CaptureFailure>().text();
    return saved.size() == 1 ? saved.at(0).at(0).toString() : QString("saved %1 files").arg(saved.size());
}

void tst_CrashRecovery::killedRecordingComesBackAtNextStart_data()
{
    // Whether its ffmpeg runs are killed with it (the machine switched off),
    // so that none of them finishes its file.
    QTest::addColumn<bool>("everything");
    QTest::newRow("recorder") << false;
    QTest::newRow("recorder and its ffmpeg runs") << true;
}

void tst_CrashRecovery::killedRecordingComesBackAtNextStart()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("needs the test script's private X display and sound server");
    QFETCH(bool, everything);
    const QString tmp = CaptureParams::tempLocation();
    QTemporaryDir save;
    QProcess recorder;
    startRecorder(recorder, save.path());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += recorder.readAllStandardOutput()).contains("recording"), 30000);
    QTest::qWait(3000);
    if (everything) {
        ::kill(pid_t(recorder.processId()), SIGSTOP);
        const QList<qint64> runs = ProcessProbe::withCommandLine(tmp);
        QVERIFY(!runs.isEmpty());
        for (qint64 pid : runs)
            ::kill(pid_t(pid), SIGKILL);
    }
    ::kill(pid_t(recorder.processId()), SIGKILL);
    QVERIFY(recorder.waitForFinished(5000));
    // Otherwise its ffmpeg runs are told once that their parent is gone and
    // finish.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::withCommandLine(tmp).isEmpty(), 20000);
    QVERIFY(QDir(save.path()).entryList(QDir::Files).isEmpty());

    const QString file = recoverOne(save.path());
    QCOMPARE(file, save.path() + "/Rec0001.mp4");
    const double seconds = probe(file, {"-show_entries", "format=duration", "-of", "csv=p=0"}).toDouble();
    qInfo("recovered %.2f s", seconds);
    QVERIFY2(seconds >= 2.5, qPrintable(QString::number(seconds)));
    const QStringList streams =
        probe(file, {"-show_entries", "stream=codec_type", "-of", "csv=p=0"}).split('\n');
    QVERIFY(streams.contains("video"));
    QVERIFY(streams.contains("audio"));
    // The sound part was cut off where its writer stopped, not lost.
    const double audible = audibleSeconds(file);
    QVERIFY2(audible >= seconds - 1, qPrintable(QString("sound heard for %1 of %2 s").arg(audible).arg(seconds)));
    QVERIFY(!QFileInfo::exists(tmp));
}

// Merges run beside the recording, so a kill can come while one runs, and
// after a merge that finished only once the next segment had ended.
void tst_CrashRecovery::killedWhileMergingKeepsEverySegment()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("needs the test script's private X display and sound server");
    QTemporaryDir save, holds;
    // Each merge waits while a file named after its segment is in `holds`;
    // one whose recorder is gone gives up.
    const QString wrapper = holds.path() + "/ffmpeg";
    {
        QFile f(wrapper);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/bash\n"
                "last=\"${@: -1}\"\n"
                "case \" $* \" in *\" -f concat \"*) ;; *\" -c copy \"*)\n"
                "  out=\"$(basename \"$last\")\"; out=\"${out#Merging-}\"\n"
                "  while [ -e \"$SR_HOLDS/$out\" ] && kill -0 $PPID 2>/dev/null; do sleep 0.05; done\n"
                "  kill -0 $PPID 2>/dev/null || exit 1 ;;\n"
                "esac\n"
                "exec \"$SR_REAL_FFMPEG\" \"$@\"\n");
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    for (const char *held : {"Rec0001.ts", "Rec0002.ts"})
        QVERIFY(QFile(holds.path() + "/" + held).open(QIODevice::WriteOnly));

    QProcess recorder;
    QProcessEnvironment extra;
    extra.insert("SR_CRASH_WRAPPER", wrapper);
    extra.insert("SR_HOLDS", holds.path());
    startRecorder(recorder, save.path(), extra);
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += recorder.readAllStandardOutput()).contains("recording"), 30000);
    // The third segment records; the first merge is let go, and finishes
    // after the second segment's parts; the second merge is held.
    const QString tmp = CaptureParams::tempLocation();
    QVERIFY(QFile::remove(holds.path() + "/Rec0001.ts"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(tmp + "/Rec0001.ts"), 20000);
    QTest::qWait(2000);
    ::kill(pid_t(recorder.processId()), SIGKILL);
    QVERIFY(recorder.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::withCommandLine(tmp).isEmpty(), 20000);
    QVERIFY(QFileInfo::exists(tmp + "/TmpRec0002.ts"));
    QVERIFY(!QFileInfo::exists(tmp + "/Rec0002.ts"));

    const QString file = recoverOne(save.path());
    QCOMPARE(file, save.path() + "/Rec0001.mp4");
    // Segments of some 1.8 s, 1.8 s and 2 s or more: without the second,
    // under 4.5 s.
    const double seconds = probe(file, {"-show_entries", "format=duration", "-of", "csv=p=0"}).toDouble();
    qInfo("recovered %.2f s", seconds);
    QVERIFY2(seconds >= 5.0, qPrintable(QString::number(seconds)));
    const double audible = audibleSeconds(file);
    QVERIFY2(audible >= seconds - 1, qPrintable(QString("sound heard for %1 of %2 s").arg(audible).arg(seconds)));
    QVERIFY(!QFileInfo::exists(tmp));
}

// During a pause the next segment's runs wait, held, loaded but before
// ffmpeg's main. Killed then, the recorder takes them with it, and they have
// opened nothing: the recording comes back as it was at the pause.
void tst_CrashRecovery::killedWhilePausedLeavesNoNextSegment()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("needs the test script's private X display and sound server");
    const QString tmp = CaptureParams::tempLocation();
    QTemporaryDir save;
    QProcess recorder;
    QProcessEnvironment extra;
    extra.insert("SR_CRASH_PAUSE_AT", "2000");
    startRecorder(recorder, save.path(), extra);
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += recorder.readAllStandardOutput()).contains("recording"), 30000);
    // The front end of the next screen part is held, with the real ffmpeg
    // under it.
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessProbe::withCommandLine(tmp + "/TmpRec0002").isEmpty(), 20000);
    QTest::qWait(500);
    ::kill(pid_t(recorder.processId()), SIGKILL);
    QVERIFY(recorder.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::withCommandLine(tmp).isEmpty(), 20000);
    QCOMPARE(QDir(tmp).entryList({"TmpRec*", "*.wav"}, QDir::Files),
             QStringList({"Rec0001.wav", "TmpRec0001.ts"}));

    const QString file = recoverOne(save.path());
    QCOMPARE(file, save.path() + "/Rec0001.mp4");
    const double seconds = probe(file, {"-show_entries", "format=duration", "-of", "csv=p=0"}).toDouble();
    qInfo("recovered %.2f s", seconds);
    QVERIFY2(seconds >= 1.0, qPrintable(QString::number(seconds)));
    QVERIFY(!QFileInfo::exists(tmp));
}

void tst_CrashRecovery::nothingIsRecordedWhileNotRecording_data()
{
    QTest::addColumn<bool>("ignoresPreloading");
    QTest::addColumn<bool>("killedWhilePaused");
    for (bool ignores : {false, true}) {
        const char *ffmpeg = ignores ? "an ffmpeg that takes no preloading" : "ffmpeg";
        QTest::addRow("%s, stopped", ffmpeg) << ignores << false;
        QTest::addRow("%s, killed while paused and recovered", ffmpeg) << ignores << true;
    }
}

// Through the countdown and every pause the next segment's runs are ready
// and held; not a frame of what the screen shows meanwhile may reach the
// file, whatever ffmpeg is on PATH, and whether the recording is stopped or
// cut off and recovered at the next start.
void tst_CrashRecovery::nothingIsRecordedWhileNotRecording()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("needs the test script's private X display and sound server");
    QFETCH(bool, ignoresPreloading);
    QFETCH(bool, killedWhilePaused);
    const auto restore = qScopeGuard([] { QProcess::execute("xsetroot", {"-solid", "black"}); });
    const QString tmp = CaptureParams::tempLocation();
    QTemporaryDir save;
    QProcess recorder;
    QProcessEnvironment extra;
    extra.insert("SR_CRASH_COLOURS", "1");
    if (ignoresPreloading)
        extra.insert("PATH", QStringLiteral(PRELOAD_IGNORING_DIR) + ":" + qEnvironmentVariable("PATH"));
    if (killedWhilePaused)
        extra.insert("SR_CRASH_PAUSE_AT", "-");
    startRecorder(recorder, save.path(), extra);
    QByteArray said;
    QString file;
    if (killedWhilePaused) {
        QTRY_VERIFY_WITH_TIMEOUT((said += recorder.readAllStandardOutput()).contains("paused"), 30000);
        QTest::qWait(1500);
        ::kill(pid_t(recorder.processId()), SIGKILL);
        QVERIFY(recorder.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::withCommandLine(tmp).isEmpty(), 20000);
        file = recoverOne(save.path());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT((said += recorder.readAllStandardOutput()).contains("saved"), 60000);
        file = QString::fromUtf8(said.mid(said.indexOf("saved ") + 6)).trimmed();
        recorder.kill();
        recorder.waitForFinished(5000);
    }
    QCOMPARE(file, save.path() + "/Rec0001.mp4");
    const double seconds = probe(file, {"-show_entries", "format=duration", "-of", "csv=p=0"}).toDouble();
    const int red = redFrames(file);
    qInfo("%.2f s, %d frames of what was on screen while not recording", seconds, red);
    QCOMPARE(red, 0);
    QVERIFY2(seconds > (killedWhilePaused ? 1.5 : 3.5), qPrintable(QString::number(seconds)));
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

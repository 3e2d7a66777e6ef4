// A recorder killed outright (SIGKILL: no handler runs) in the middle of a
// recording, then started again: the recording comes back as a playable file
// in the save folder, with its sound. So does one killed while it saves the
// recording, or while a start saves a recording left behind, and one whose
// save folder or kept folder ran out of space, once there is room. Real
// ffmpeg, the private X display and sound server.
#include "Capture.h"
#include "CapturePrivate.h"
#include "../FileProbe.h"
#include "../ProcessProbe.h"

#include <QApplication>
#include <QDir>
#include <QScopeGuard>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

using FileProbe::audibleSeconds;
using FileProbe::probe;

// The recorder that gets killed: records from the microphone and says so on
// its standard output once the screen part is there.
// With SR_CRASH_WRAPPER it runs every ffmpeg through that program and
// records three segments, 2 s each with 0.6 s pauses, saying so once the third
// has begun. With SR_CRASH_PAUSE_AT it pauses that many milliseconds after
// the start and stays paused; with SR_CRASH_STOP_AT it stops then. With
// SR_CRASH_RECOVER it records nothing and saves what an earlier run left.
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
    }
    if (qEnvironmentVariableIsSet("SR_CRASH_RECOVER")) {
        // Saves what an earlier run left, and nothing else.
        capture->recoverLeftovers();
        return app.exec();
    }
    if (!wrapper.isEmpty()) {
        awaited = "TmpRec0003*";
        for (int ms : {2000, 4600})
            QTimer::singleShot(ms, &app, [capture] { capture->pause(); });
        for (int ms : {2600, 5200})
            QTimer::singleShot(ms, &app, [capture] { capture->start(); });
    }
    if (qEnvironmentVariableIsSet("SR_CRASH_STOP_AT"))
        QTimer::singleShot(qEnvironmentVariableIntValue("SR_CRASH_STOP_AT"), &app,
                           [capture] { capture->stop(); });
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

double durationOf(const QString &file)
{
    return probe(file, {"-show_entries", "format=duration", "-of", "csv=p=0"}).toDouble();
}

bool ffmpeg(const QStringList &args)
{
    QProcess p;
    p.start("ffmpeg", QStringList{"-v", "error", "-nostdin"} + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// What a recorder cut off leaves in folder: `count` segments of a test
// picture and a tone, `seconds` each, merged as the recorder merges them or
// as the two parts it records; earlier: as the version before this one
// wrote them, in a transport stream.
bool leavePieces(const QString &folder, int count, double seconds, bool merged, bool earlier = false)
{
    if (!QDir().mkpath(folder))
        return false;
    const int frames = qRound(seconds * 30);
    const QString extension = earlier ? ".ts" : CaptureParams::segmentExtension();
    for (int k = 1; k <= count; ++k) {
        const QString n = QString("%1").arg(k, 4, 10, QChar('0'));
        const QString picture = folder + "/TmpRec" + n + extension, sound = folder + "/Rec" + n + ".wav";
        if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=r=30:s=64x48", "-frames:v", QString::number(frames),
                     "-c:v", "libx264", "-preset", "ultrafast", "-y", picture})
            || !ffmpeg({"-f", "lavfi", "-i", QString("sine=f=440:r=44100:d=%1").arg(seconds + 0.1),
                        "-c:a", "pcm_s16le", "-y", sound}))
            return false;
        if (merged) {
            QStringList args = CaptureParams::segmentArguments(picture, sound, true, 0, true, frames);
            if (!ffmpeg(args << "-y" << folder + "/Rec" + n + extension) || !QFile::remove(picture)
                || !QFile::remove(sound))
                return false;
        }
    }
    return true;
}

// Folders an earlier test kept or set aside.
void clearKept()
{
    const QDir data(CaptureParams::dataLocation());
    for (const QString &name : data.entryList({"Unsaved-*", "Unplayable-*"}, QDir::Dirs))
        QDir(data.filePath(name)).removeRecursively();
}

// A small file system of its own at path; why not, when it cannot be.
QString mountSmall(const QString &path, qint64 bytes)
{
    QProcess mount;
    mount.setProcessChannelMode(QProcess::MergedChannels);
    mount.start("mount", {"-t", "tmpfs", "-o", QString("size=%1").arg(bytes), "tmpfs", path});
    if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
        return "cannot mount a small file system: " + QString::fromUtf8(mount.readAll()).trimmed();
    return QString();
}

bool resize(const QString &path, qint64 bytes)
{
    return QProcess::execute("mount", {"-o", QString("remount,size=%1").arg(bytes), path}) == 0;
}

// Where an MP4 file's data ends and its closing index begins.
qint64 mp4DataEnd(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = f.readAll();
    for (qint64 at = 0; at + 8 <= bytes.size();) {
        const quint32 size = qFromBigEndian<quint32>(bytes.constData() + at);
        if (size < 8)
            return -1;
        if (bytes.mid(int(at) + 4, 4) == "mdat")
            return at + size;
        at += size;
    }
    return -1;
}

// Writes the ffmpeg that a killed recorder runs: the run that SR_SLOW names
// ("join", or "merge" for a merge of the recovery) reads its input at the
// pace it plays, so it is still writing when the recorder is killed.
QString writeSlowWrapper(const QString &dir)
{
    const QString wrapper = dir + "/ffmpeg";
    QFile f(wrapper);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write("#!/bin/bash\n"
            "case \"$SR_SLOW: $* \" in\n"
            "join:*\" -f concat \"*|merge:*\" -y \"*/Merging-*) exec \"$SR_REAL_FFMPEG\" -re \"$@\" ;;\n"
            "esac\n"
            "exec \"$SR_REAL_FFMPEG\" \"$@\"\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return wrapper;
}

// The files in a folder, hidden ones too.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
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
    void killedWhileSavingLeavesOneWholeFile_data();
    void killedWhileSavingLeavesOneWholeFile();
    void noRoomKeepsThePartsUntilThereIs_data();
    void noRoomKeepsThePartsUntilThereIs();

private:
    QString recoverOne(const QString &save, CaptureFailure *kept = nullptr);
};

// Starts the next run of the program, which finds the killed recording and
// joins it; the file it saved.
QString tst_CrashRecovery::recoverOne(const QString &save, CaptureFailure *keptWhy)
{
    Capture capture;
    capture.setSavePath(save);
    QSignalSpy saved(capture.engine(), &CapturePrivate::leftoverSaved);
    QSignalSpy kept(capture.engine(), &CapturePrivate::leftoverKept);
    capture.recoverLeftovers();
    if (!capture.engine()->waitUntilHandled(60000))
        return "not recovered in time";
    if (!kept.isEmpty()) {
        if (keptWhy)
            *keptWhy = kept.at(0).at(0).value<CaptureFailure>();
        return kept.at(0).at(0).value<CaptureFailure>().text();
    }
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
    for (const char *held : {"Rec0001.mkv", "Rec0002.mkv"})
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
    QVERIFY(QFile::remove(holds.path() + "/Rec0001.mkv"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(tmp + "/Rec0001.mkv"), 20000);
    QTest::qWait(2000);
    ::kill(pid_t(recorder.processId()), SIGKILL);
    QVERIFY(recorder.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::withCommandLine(tmp).isEmpty(), 20000);
    QVERIFY(QFileInfo::exists(tmp + "/TmpRec0002.mkv"));
    QVERIFY(!QFileInfo::exists(tmp + "/Rec0002.mkv"));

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
             QStringList({"Rec0001.wav", "TmpRec0001.mkv"}));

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
    // Two seconds a segment, less what a start made afresh takes to open.
    QVERIFY2(seconds > (killedWhilePaused ? 1.5 : 3.0), qPrintable(QString::number(seconds)));
}

// Killed while it saves (a logout ends the program as abruptly): the file
// being written was cut off, or finished short by its ffmpeg once told that
// the recorder was gone. The next start saves the whole recording, once.
void tst_CrashRecovery::killedWhileSavingLeavesOneWholeFile_data()
{
    QTest::addColumn<QString>("slow");   // the run the recorder is killed in
    QTest::addColumn<bool>("recording"); // a recording's own save, not a start's
    QTest::addColumn<bool>("earlier");   // the pieces of the version before
    QTest::newRow("the final join of a recording") << "join" << true << false;
    QTest::newRow("a merge of the start's recovery") << "merge" << false << false;
    QTest::newRow("the join of the start's recovery") << "join" << false << false;
    QTest::newRow("a merge of an earlier version's pieces") << "merge" << false << true;
}

void tst_CrashRecovery::killedWhileSavingLeavesOneWholeFile()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("needs the test script's private X display and sound server");
    QFETCH(QString, slow);
    QFETCH(bool, recording);
    QFETCH(bool, earlier);
    clearKept();
    const QString tmp = CaptureParams::tempLocation();
    const QString left = CaptureParams::dataLocation() + "/Unsaved-20000101-000000";
    QTemporaryDir save, wrapperDir;
    const QString wrapper = writeSlowWrapper(wrapperDir.path());
    QVERIFY(!wrapper.isEmpty());
    double expected = 6;
    if (!recording)
        QVERIFY(leavePieces(left, 1, expected, slow == "join", earlier));

    QProcess recorder;
    QProcessEnvironment extra;
    extra.insert("SR_CRASH_WRAPPER", wrapper);
    extra.insert("SR_SLOW", slow);
    if (recording)
        extra.insert("SR_CRASH_STOP_AT", "7000");
    else
        extra.insert("SR_CRASH_RECOVER", "1");
    startRecorder(recorder, save.path(), extra);
    // Killed once the file it saves has begun.
    const QString writing = slow == "merge" ? left : save.path();
    const QString pattern = slow == "merge" ? "Merging-*" : ".Saving-*";
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(writing).entryInfoList({pattern}, QDir::Files | QDir::Hidden).isEmpty()
                                 && QDir(writing).entryInfoList({pattern}, QDir::Files | QDir::Hidden)
                                        .first().size() > 0,
                             40000);
    ::kill(pid_t(recorder.processId()), SIGKILL);
    QVERIFY(recorder.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::withCommandLine(writing).isEmpty()
                                 && ProcessProbe::withCommandLine(tmp).isEmpty(), 20000);
    // Nothing that passes for the recording.
    QCOMPARE(QDir(save.path()).entryList(QDir::Files), QStringList());
    if (recording) {
        // As long as its picture parts.
        expected = 0;
        for (const QString &part : QDir(tmp).entryList({"TmpRec*" + CaptureParams::segmentExtension()}, QDir::Files))
            expected += durationOf(tmp + "/" + part);
        QVERIFY(expected > 4);
    }

    const QString file = recoverOne(save.path());
    QCOMPARE(file, save.path() + "/Rec0001.mp4");
    QCOMPARE(filesIn(save.path()), QStringList{"Rec0001.mp4"});
    const double seconds = durationOf(file);
    qInfo("recovered %.2f s of %.2f s", seconds, expected);
    QVERIFY2(std::abs(seconds - expected) < 0.2, qPrintable(QString("%1 s of %2 s").arg(seconds).arg(expected)));
    QVERIFY(probe(file, {"-show_entries", "stream=codec_type", "-of", "csv=p=0"}).contains("audio"));
    QVERIFY(!QFileInfo::exists(tmp));
    QVERIFY(!QFileInfo::exists(left));
    // Once: a further start finds nothing left to save.
    QCOMPARE(recoverOne(save.path()), QString("saved 0 files"));
    QCOMPARE(filesIn(save.path()), QStringList{"Rec0001.mp4"});
}

// A disk without room is never a recording saved, nor parts that do not
// play: the parts stay where they are, the user is told why, and a later
// start saves them once there is room.
void tst_CrashRecovery::noRoomKeepsThePartsUntilThereIs_data()
{
    QTest::addColumn<bool>("saveFolderFull"); // else the folder the parts are kept in
    // ffmpeg writes the file's data, fails on its index and exits 0.
    QTest::newRow("save folder: room for the data, not the index") << true;
    QTest::newRow("kept parts' folder: no room to merge them") << false;
}

void tst_CrashRecovery::noRoomKeepsThePartsUntilThereIs()
{
    QFETCH(bool, saveFolderFull);
    clearKept();
    const QString left = CaptureParams::dataLocation() + "/Unsaved-20000101-000000";
    const double expected = 20;
    QTemporaryDir staging, save, roomy;
    QVERIFY(leavePieces(staging.path(), 2, expected / 2, saveFolderFull));
    const QStringList pieces = filesIn(staging.path());
    const auto leave = [&] {
        QDir().mkpath(left);
        for (const QString &piece : pieces)
            if (!QFile::copy(staging.path() + "/" + piece, left + "/" + piece))
                return false;
        return true;
    };
    const QString small = saveFolderFull ? save.path() : left;
    qint64 room = 0;
    if (saveFolderFull) {
        // The file as saved with room enough: its data to the page.
        QVERIFY(leave());
        const QString whole = recoverOne(roomy.path());
        QCOMPARE(whole, roomy.path() + "/Rec0001.mp4");
        const qint64 dataEnd = mp4DataEnd(whole);
        QVERIFY(dataEnd > 0);
        room = (dataEnd + 4095) / 4096 * 4096;
        QVERIFY2(QFileInfo(whole).size() > room, "the index fits on the data's last page");
    } else {
        QVERIFY(QDir().mkpath(left));
        for (const QString &piece : pieces)
            room += QFileInfo(staging.path() + "/" + piece).size();
        room = (room + 4095) / 4096 * 4096 + 8192;
    }
    const QString why = mountSmall(small, room);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    auto unmount = qScopeGuard([small] { QProcess::execute("umount", {"-l", small}); });
    QVERIFY(leave());

    CaptureFailure kept;
    const QString told = recoverOne(save.path(), &kept);
    QCOMPARE(kept.cause, CaptureFailure::NoSpace);
    QVERIFY2(kept.keptFolder == left, qPrintable(told));
    for (const QString &piece : pieces)
        QCOMPARE(QFileInfo(left + "/" + piece).size(), QFileInfo(staging.path() + "/" + piece).size());
    QVERIFY(!QFileInfo::exists(left + "/unreadable.txt"));
    QCOMPARE(filesIn(save.path()), QStringList());

    QVERIFY(resize(small, 64 * 1024 * 1024));
    const QString file = recoverOne(save.path());
    QCOMPARE(file, save.path() + "/Rec0001.mp4");
    QCOMPARE(filesIn(save.path()), QStringList{"Rec0001.mp4"});
    const double seconds = durationOf(file);
    QVERIFY2(std::abs(seconds - expected) < 0.2, qPrintable(QString("%1 s of %2 s").arg(seconds).arg(expected)));
    QVERIFY(probe(file, {"-show_entries", "stream=codec_type", "-of", "csv=p=0"}).contains("audio"));
    QCOMPARE(filesIn(left), QStringList());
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

// Real recordings through the engine, the carried front end and ffmpeg, on
// the private X display and sound server of the test script.
#include "AppSettings.h"
#include "Capture.h"
#include "../ProcessProbe.h"
#include "CapturePrivate.h"
#include "SoundProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QMap<QString, QString> probe(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries",
                        "stream=codec_type,width,height:format=duration", "-of",
                        "default=nw=1", file});
    p.waitForFinished(20000);
    QMap<QString, QString> out;
    for (const QString &l : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QString key = l.section('=', 0, 0), value = l.section('=', 1);
        if (key == "codec_type")
            out[value] = "yes";
        else if (!out.contains(key))
            out[key] = value;
    }
    return out;
}

// The typical time between two frames of the video stream (decoding times:
// not every container stores presentation times).
double medianFrameInterval(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "packet=dts_time",
                        "-of", "csv=p=0", file});
    p.waitForFinished(20000);
    QVector<double> pts;
    for (const QByteArray &l : p.readAllStandardOutput().split('\n'))
        if (!l.trimmed().isEmpty())
            pts << l.trimmed().toDouble();
    std::sort(pts.begin(), pts.end());
    QVector<double> gaps;
    for (int i = 1; i < pts.size(); ++i)
        gaps << pts[i] - pts[i - 1];
    if (gaps.isEmpty())
        return 0;
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
}

} // namespace

class tst_CaptureRecording : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void recording_data();
    void recording();
    void quittingWhileRecordingKeepsIt();
    void screenKilledMidSegmentKeepsWhatCameBefore_data();
    void screenKilledMidSegmentKeepsWhatCameBefore();
    void screenThatCannotBeOpenedIsToldAtOnce();
    void fullDiskNamesTheCause();
    void relativeSaveFolderRecordsIntoTheDefault();
};

void tst_CaptureRecording::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("needs the test script's private X display and sound server");
}

void tst_CaptureRecording::recording_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("sound");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QSize>("frame");
    // Stopped while the second segment records, rather than while paused:
    // that segment is joined from its parts as they were recorded.
    QTest::addColumn<bool>("stopRecording");

    const struct {
        const char *name;
        int format;
        const char *extension;
    } formats[] = {{"mp4", FormatMp4, ".mp4"}, {"flv", FormatFlv, ".flv"}, {"avi", FormatAvi, ".avi"}};
    for (const auto &f : formats) {
        QTest::addRow("%s full screen microphone, stopped recording", f.name)
            << f.format << int(FullScreenRecord) << int(AudioMic) << f.extension << QSize(1920, 1080)
            << true;
        QTest::addRow("%s area microphone, stopped paused", f.name)
            << f.format << int(AreaRecord) << int(AudioMic) << f.extension << QSize(640, 360) << false;
    }
    QTest::newRow("flv area no sound, stopped paused") << int(FormatFlv) << int(AreaRecord) << int(AudioNone)
                                                       << ".flv" << QSize(640, 360) << false;
    QTest::newRow("mp4 full screen no sound, stopped recording")
        << int(FormatMp4) << int(FullScreenRecord) << int(AudioNone) << ".mp4" << QSize(1920, 1080)
        << true;
}

void tst_CaptureRecording::recording()
{
    QFETCH(int, format);
    QFETCH(int, mode);
    QFETCH(int, sound);
    QFETCH(QString, extension);
    QFETCH(QSize, frame);
    QFETCH(bool, stopRecording);

    QTemporaryDir save;
    Capture capture;
    capture.setSavePath(save.path());
    capture.setRecordFormat(format);
    capture.setAudioSource(sound);
    capture.setImageQuality(QualityHigh);
    capture.setRecordMode(mode);
    capture.setArea(CaptureArea{101, 61, 640, 360});
    QSignalSpy saved(capture.engine(), &CapturePrivate::recordingSaved);
    QSignalSpy failed(capture.engine(), &CapturePrivate::recordingFailed);

    // Two segments of about 1.2 s. The time recorded runs from each start to
    // its pause; the screen process needs a moment before its first frame, so
    // without sound the file may be that much shorter.
    double recorded = 0, recordedOnScreen = 0;
    for (int segment = 0; segment < 2; ++segment) {
        QElapsedTimer t;
        t.start();
        capture.start();
        QTRY_VERIFY_WITH_TIMEOUT(QDir(CaptureParams::dataLocation() + "/tmp")
                                     .entryList({"TmpRec*"}, QDir::Files).size() == segment + 1, 20000);
        const qint64 screenStarted = t.elapsed();
        QTest::qWait(1200);
        if (segment == 1 && stopRecording)
            capture.stop();
        else
            capture.pause();
        recorded += t.elapsed() / 1000.0;
        recordedOnScreen += (t.elapsed() - screenStarted) / 1000.0;
        QVERIFY(capture.engine()->waitUntilHandled(60000));
    }
    if (!stopRecording)
        capture.stop();
    QVERIFY(capture.engine()->waitUntilHandled(60000));
    QTRY_COMPARE(saved.size() + failed.size(), 1);
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));

    const QString file = save.path() + "/Rec0001" + extension;
    QCOMPARE(saved.at(0).at(0).toString(), file);
    QCOMPARE(QDir(save.path()).entryList(QDir::Files), QStringList{"Rec0001" + extension});
    QVERIFY(!QFileInfo::exists(CaptureParams::dataLocation() + "/tmp"));

    const QMap<QString, QString> info = probe(file);
    QCOMPARE(info.value("width").toInt(), frame.width());
    QCOMPARE(info.value("height").toInt(), frame.height());
    QCOMPARE(info.contains("audio"), sound != AudioNone);
    const double duration = info.value("duration").toDouble();
    if (sound == AudioMic) {
        const std::vector<int16_t> pcm = SoundProbe::decode({"-i", file});
        const double seconds = pcm.size() / double(SoundProbe::kRate);
        const double sine = SoundProbe::amplitude(pcm, 440);
        // The microphone's tone is heard to the end of the picture: its
        // last half second, short of the encoder's last frame.
        const size_t half = SoundProbe::kRate / 2, frame = SoundProbe::kRate / 20;
        const double end = pcm.size() > half + frame
            ? SoundProbe::amplitude(std::vector<int16_t>(pcm.end() - half - frame, pcm.end() - frame), 440)
            : 0;
        qInfo("%.2f s of sound in %.2f s, 440 Hz at %.4f, %.4f at the end", seconds, duration, sine, end);
        QVERIFY(seconds > 0.5);
        QVERIFY(sine > SoundProbe::kPresent);
        QVERIFY(end > SoundProbe::kPresent);
        QVERIFY2(std::abs(seconds - duration) < 0.1,
                 qPrintable(QString("%1 s of sound in %2 s").arg(seconds).arg(duration)));
    }
    QVERIFY2(duration >= recordedOnScreen - 0.5 && duration <= recorded + 0.5,
             qPrintable(QString("duration %1 s, recorded %2 s, %3 s of it on screen")
                            .arg(duration).arg(recorded).arg(recordedOnScreen)));
    // Measured on the frames themselves: some containers only guess a stream's
    // rate, and a segment whose sound runs a little longer leaves a gap.
    const double interval = medianFrameInterval(file);
    QVERIFY2(std::abs(interval - 1.0 / 30) < 0.003,
             qPrintable(QString("frames %1 s apart").arg(interval)));
}

void tst_CaptureRecording::quittingWhileRecordingKeepsIt()
{
    QTemporaryDir save;
    Capture capture;
    capture.setSavePath(save.path());
    capture.setAudioSource(AudioMic);
    capture.start();
    QTRY_VERIFY_WITH_TIMEOUT(QDir(CaptureParams::dataLocation() + "/tmp")
                                 .entryList({"Rec*.wav"}, QDir::Files).size() == 1, 20000);
    QTest::qWait(1000);
    QVERIFY(capture.finishBeforeQuit(60000));
    QVERIFY(QFileInfo(save.path() + "/Rec0001.mp4").size() > 0);
    QVERIFY(!QFileInfo::exists(CaptureParams::dataLocation() + "/tmp"));
    // No ffmpeg of ours is left running.
    QCOMPARE(ProcessProbe::runsUnder(QCoreApplication::applicationPid()), QList<qint64>());
}

void tst_CaptureRecording::screenKilledMidSegmentKeepsWhatCameBefore_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("killed") << int(SIGKILL);
    // Stopped, it says nothing more and holds its file open: noticed as
    // stalled, it is ended with its file finished.
    QTest::newRow("stopped") << int(SIGSTOP);
}

void tst_CaptureRecording::screenKilledMidSegmentKeepsWhatCameBefore()
{
    QFETCH(int, signal);
    QTemporaryDir save;
    Capture capture;
    capture.setSavePath(save.path());
    capture.setAudioSource(AudioMic);
    QSignalSpy stopped(capture.engine(), &CapturePrivate::screenStopped);
    QSignalSpy saved(capture.engine(), &CapturePrivate::recordingSaved);
    const QString tmp = CaptureParams::dataLocation() + "/tmp";

    capture.start();
    QTRY_VERIFY_WITH_TIMEOUT(QDir(tmp).entryList({"TmpRec*"}, QDir::Files).size() == 1, 20000);
    QTest::qWait(2000);
    capture.pause();
    QVERIFY(capture.engine()->waitUntilHandled(30000));
    capture.start();
    QTRY_VERIFY_WITH_TIMEOUT(QDir(tmp).entryList({"TmpRec*"}, QDir::Files).size() == 2, 20000);
    QTest::qWait(1500);
    const double beforeKill = 2.0 + 1.5;

    // The real ffmpeg under the front end of the screen process dies.
    const qint64 screen = capture.engine()->screenProcessId();
    QVERIFY(screen > 0);
    const qint64 pid = ProcessProbe::runOf(screen);
    QVERIFY(pid > 0);
    QVERIFY(stopped.isEmpty());
    QElapsedTimer told;
    told.start();
    QVERIFY(::kill(pid_t(pid), signal) == 0);
    // Told by the engine itself, with nobody pausing or stopping.
    QVERIFY(stopped.wait(30000));
    qInfo("told %lld ms after the signal", told.elapsed());
    QVERIFY(told.elapsed() < 6000);
    QCOMPARE(stopped.at(0).at(0).value<CaptureFailure>().cause, CaptureFailure::ScreenEnded);
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pid), 0) != 0, 10000);
    // By then the engine has closed the cut-off segment on its own: both
    // segments are merged parts (the merge runs beside, so it may take a
    // moment) and none of its ffmpeg runs any more, so nothing goes on
    // being recorded while it waits for the stop.
    QVERIFY(capture.engine()->waitUntilHandled(30000));
    QCOMPARE(capture.engine()->screenProcessId(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(QDir(tmp).entryList({"Rec*" + CaptureParams::segmentExtension()}, QDir::Files).size(), 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::runsUnder(QCoreApplication::applicationPid(), true),
                              QList<qint64>(), 10000);

    capture.stop();
    QVERIFY(capture.engine()->waitUntilHandled(60000));
    QCOMPARE(saved.size(), 1);
    // Everything before the kill is in the file, the segment that was cut
    // off included (its first frames take a moment to come).
    const QString file = saved.at(0).at(0).toString();
    const double duration = probe(file).value("duration").toDouble();
    qInfo("file of %.2f s, %.2f s recorded before the kill", duration, beforeKill);
    QVERIFY2(duration >= beforeKill - 0.8, qPrintable(QString::number(duration)));
    QVERIFY(probe(file).contains("audio"));
}

void tst_CaptureRecording::screenThatCannotBeOpenedIsToldAtOnce()
{
    QTemporaryDir save;
    Capture capture;
    capture.setSavePath(save.path());
    capture.setAudioSource(AudioNone);
    // A display that does not exist: the screen capture fails as it starts.
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":4711");
    const auto restore = qScopeGuard([display] { qputenv("DISPLAY", display); });
    QSignalSpy stopped(capture.engine(), &CapturePrivate::screenStopped);
    QSignalSpy failed(capture.engine(), &CapturePrivate::failedWith);
    capture.start();
    QVERIFY(stopped.wait(20000));
    QCOMPARE(stopped.at(0).at(0).value<CaptureFailure>().cause, CaptureFailure::NothingRecorded);
    QVERIFY(!stopped.at(0).at(0).value<CaptureFailure>().detail.isEmpty());
    capture.stop();
    QVERIFY(capture.engine()->waitUntilHandled(30000));
    QCOMPARE(failed.size(), 1);
    QVERIFY(QDir(save.path()).entryList(QDir::Files).isEmpty());
}

void tst_CaptureRecording::fullDiskNamesTheCause()
{
    QTemporaryDir base;
    const QString small = base.path() + "/small";
    QVERIFY(QDir().mkpath(small));
    // A small disk of its own where mounting is allowed, else a file-size
    // limit for the processes started from here on.
    bool mounted = false;
    if (geteuid() == 0)
        mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", small}) == 0;
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            QProcess::execute("umount", {small});
    });

    Capture capture;
    capture.setSavePath(small);
    capture.setAudioSource(AudioNone);
    QSignalSpy failed(capture.engine(), &CapturePrivate::failedWith);
    capture.start();
    QTRY_VERIFY_WITH_TIMEOUT(QDir(CaptureParams::dataLocation() + "/tmp")
                                 .entryList({"TmpRec*"}, QDir::Files).size() == 1, 20000);
    QTest::qWait(2000);
    capture.pause();
    QVERIFY(capture.engine()->waitUntilHandled(30000));

    if (mounted) {
        // Filled up: a still screen makes a very small file.
        QFile filler(small + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(64 * 1024, 'x'));
        filler.close();
    }
    struct rlimit previous {};
    getrlimit(RLIMIT_FSIZE, &previous);
    if (!mounted) {
        struct rlimit limited = previous;
        limited.rlim_cur = 1024;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    }
    capture.stop();
    QVERIFY(capture.engine()->waitUntilHandled(60000));
    setrlimit(RLIMIT_FSIZE, &previous);

    QVERIFY2(failed.size() == 1, qPrintable(QString("mounted %1, in the folder: %2").arg(mounted)
                                             .arg(QDir(small).entryList(QDir::Files).join(' '))));
    const CaptureFailure f = failed.at(0).at(0).value<CaptureFailure>();
    qInfo() << (mounted ? "small disk:" : "file-size limit:") << f.text();
    QCOMPARE(int(f.cause), int(mounted ? CaptureFailure::NoSpace : CaptureFailure::FileTooLarge));
    QVERIFY2(f.detail.contains(mounted ? "No space left on device" : "File size limit exceeded"),
             qPrintable(f.detail));
    QVERIFY(QDir(f.keptFolder).entryList({"Rec*" + CaptureParams::segmentExtension()}, QDir::Files).size() == 1);
    QVERIFY(QDir(small).entryList({"Rec*"}, QDir::Files).isEmpty()); // no cut file left
    QVERIFY(QDir(small).entryList({".Saving-*"}, QDir::Files | QDir::Hidden).isEmpty());
    QDir(f.keptFolder).removeRecursively();
}

// "." as the save folder was taken from the folder ffmpeg joins in, the
// segments' own: the file went there, the join was judged failed and the
// next one asked whether to replace it, waiting for ever. It records into
// the default folder instead, at once.
void tst_CaptureRecording::relativeSaveFolderRecordsIntoTheDefault()
{
    const QString folder = defaultSaveFolder();
    const QStringList before = QDir(folder).entryList({"Rec*"}, QDir::Files);
    Capture capture;
    capture.setSavePath(".");
    capture.setAudioSource(AudioMic);
    QSignalSpy saved(capture.engine(), &CapturePrivate::recordingSaved);
    QSignalSpy failed(capture.engine(), &CapturePrivate::recordingFailed);
    // Two segments: the last one's parts and the merged one are joined.
    for (int segment = 0; segment < 2; ++segment) {
        capture.start();
        QTRY_VERIFY_WITH_TIMEOUT(QDir(CaptureParams::tempLocation())
                                     .entryList({"TmpRec*"}, QDir::Files).size() == segment + 1, 20000);
        QTest::qWait(1000);
        if (segment == 0)
            capture.pause();
    }
    capture.stop();
    QVERIFY(capture.engine()->waitUntilHandled(60000));
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
    QCOMPARE(saved.size(), 1);
    const QString file = saved.at(0).at(0).toString();
    QVERIFY2(QFileInfo(file).absolutePath() == QFileInfo(folder).absoluteFilePath() && !before.contains(QFileInfo(file).fileName()),
             qPrintable(file));
    const QMap<QString, QString> info = probe(file);
    QVERIFY(info.contains("video") && info.contains("audio"));
    QVERIFY2(info.value("duration").toDouble() > 1.0, qPrintable(info.value("duration")));
    QFile::remove(file);
    QVERIFY(!QFileInfo::exists(CaptureParams::tempLocation()));
    QVERIFY(QDir(".").entryList({"Rec*", ".Saving-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

QTEST_MAIN(tst_CaptureRecording)
#include "tst_CaptureRecording.moc"

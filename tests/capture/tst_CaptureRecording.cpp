// Real recordings through the engine, the carried front end and ffmpeg, on
// the private X display and sound server of the test script.
#include "Capture.h"
#include "CapturePrivate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

QMap<QString, QString> probe(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries",
                        "stream=codec_type,width,height,r_frame_rate:format=duration", "-of",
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

// The dominant frequency of the sound track, from its zero crossings.
double soundFrequency(const QString &file)
{
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", file, "-vn", "-ac", "1", "-ar", "16000", "-f", "s16le", "-"});
    p.waitForFinished(20000);
    const QByteArray pcm = p.readAllStandardOutput();
    const qint16 *s = reinterpret_cast<const qint16 *>(pcm.constData());
    const int n = pcm.size() / 2;
    if (n < 16000 / 2)
        return 0;
    int crossings = 0;
    for (int i = 1; i < n; ++i)
        if ((s[i - 1] < 0) != (s[i] < 0))
            ++crossings;
    return crossings / 2.0 / (n / 16000.0);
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

    QTest::newRow("mp4 full screen microphone") << int(FormatMp4) << int(FullScreenRecord)
                                                << int(AudioMic) << ".mp4" << QSize(1920, 1080);
    QTest::newRow("avi area microphone") << int(FormatAvi) << int(AreaRecord) << int(AudioMic)
                                         << ".avi" << QSize(640, 360);
    QTest::newRow("flv area no sound") << int(FormatFlv) << int(AreaRecord) << int(AudioNone)
                                       << ".flv" << QSize(640, 360);
    QTest::newRow("mp4 full screen no sound") << int(FormatMp4) << int(FullScreenRecord)
                                              << int(AudioNone) << ".mp4" << QSize(1920, 1080);
}

void tst_CaptureRecording::recording()
{
    QFETCH(int, format);
    QFETCH(int, mode);
    QFETCH(int, sound);
    QFETCH(QString, extension);
    QFETCH(QSize, frame);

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

    // Two segments of about 1.2 s; the time recorded is measured from the
    // moment each screen process runs to the pause.
    double recorded = 0;
    for (int segment = 0; segment < 2; ++segment) {
        capture.start();
        QTRY_VERIFY_WITH_TIMEOUT(QDir(CaptureParams::dataLocation() + "/tmp")
                                     .entryList({"TmpRec*"}, QDir::Files).size() == segment + 1, 20000);
        QElapsedTimer t;
        t.start();
        QTest::qWait(1200);
        capture.pause();
        recorded += t.elapsed() / 1000.0;
        QVERIFY(capture.engine()->waitUntilHandled(30000));
    }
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
    if (sound == AudioMic) {
        const double f = soundFrequency(file);
        QVERIFY2(std::abs(f - 440) < 15, qPrintable(QString("sound at %1 Hz").arg(f)));
        // The fixture microphone hands out its first two seconds of sound at
        // once, so each segment's sound runs long and shifts the timeline; the
        // timing is checked on the recordings without sound.
        return;
    }
    QCOMPARE(info.value("r_frame_rate"), QString("30/1"));
    const double duration = info.value("duration").toDouble();
    QVERIFY2(std::abs(duration - recorded) <= 0.5,
             qPrintable(QString("duration %1 s, recorded %2 s").arg(duration).arg(recorded)));
}

void tst_CaptureRecording::quittingWhileRecordingKeepsIt()
{
    QTemporaryDir save;
    Capture capture;
    capture.setSavePath(save.path());
    capture.setAudioSource(AudioMic);
    capture.start();
    QTRY_VERIFY_WITH_TIMEOUT(QDir(CaptureParams::dataLocation() + "/tmp")
                                 .entryList({"Rec*.aac"}, QDir::Files).size() == 1, 20000);
    QTest::qWait(1000);
    QVERIFY(capture.finishBeforeQuit(60000));
    QVERIFY(QFileInfo(save.path() + "/Rec0001.mp4").size() > 0);
    QVERIFY(!QFileInfo::exists(CaptureParams::dataLocation() + "/tmp"));
    // No ffmpeg of ours is left running.
    QProcess ps;
    ps.start("pgrep", {"-P", QString::number(QCoreApplication::applicationPid())});
    ps.waitForFinished(5000);
    QCOMPARE(ps.readAllStandardOutput().trimmed(), QByteArray());
}

QTEST_MAIN(tst_CaptureRecording)
#include "tst_CaptureRecording.moc"

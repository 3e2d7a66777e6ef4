// Sound and picture stay together across pauses: a short recording with a
// few pauses, made while a clapper paints the time on a screen of the test's
// own and beeps into a microphone of its own from the same clock.
#include "Capture.h"
#include "CapturePrivate.h"
#include "ClapAnalysis.h"
#include "Clapper.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

const double kFrameMs = 1000.0 / 30;
const double kClapPeriod = 0.5;

QString pactl(const QStringList &args)
{
    QProcess p;
    p.start("pactl", args);
    p.waitForFinished(10000);
    const QByteArray errors = p.readAllStandardError();
    if (!errors.isEmpty())
        qWarning("pactl: %s", errors.constData());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class tst_CaptureSync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void soundStaysWithPictureAcrossPauses();

private:
    QTemporaryDir m_dir;
    QProcess m_screen;
    QString m_display, m_fifo, m_module;
};

void tst_CaptureSync::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("needs the test script's private sound server");

    // A small screen of our own: the clapper paints all of it, and nothing
    // else on the shared test display is disturbed or in the way.
    m_screen.start("Xvfb", {"-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten", "tcp"});
    QVERIFY(m_screen.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(m_screen.canReadLine(), 10000);
    m_display = ":" + QString::fromUtf8(m_screen.readLine()).trimmed();

    m_fifo = m_dir.path() + "/microphone";
    // The sound server makes the pipe.
    m_module = pactl({"load-module", "module-pipe-source", "source_name=clapper_microphone",
                      "file=" + m_fifo, "format=s16le", "rate=44100", "channels=1",
                      "source_properties='device.description=\"Clapper Microphone\"'"});
    QVERIFY2(!m_module.isEmpty(), "the pipe source could not be made");
}

void tst_CaptureSync::cleanupTestCase()
{
    if (!m_module.isEmpty())
        pactl({"unload-module", m_module});
    if (m_screen.state() != QProcess::NotRunning) {
        m_screen.terminate();
        m_screen.waitForFinished(5000);
    }
}

void tst_CaptureSync::soundStaysWithPictureAcrossPauses()
{
    Clapper clapper(m_display, m_fifo, int(kClapPeriod * 1000));
    QString error;
    QVERIFY2(clapper.start(&error), qPrintable(error));

    // The engine's ffmpeg runs record the test's own screen.
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", m_display.toLocal8Bit());
    QTemporaryDir save;
    Capture capture;
    capture.setSavePath(save.path());
    capture.setAudioSource(AudioMic);
    capture.setRecordFormat(FormatMp4);
    capture.setImageQuality(QualityHigh);
    capture.engine()->setOption(&CaptureOptions::micName, QString("Clapper Microphone"));
    QSignalSpy saved(capture.engine(), &CapturePrivate::recordingSaved);
    QSignalSpy failed(capture.engine(), &CapturePrivate::recordingFailed);

    QTest::qWait(300);
    QVector<qint64> keys, pauses;
    const int segments = 3;
    for (int s = 0; s < segments; ++s) {
        keys << Clapper::nowUs();
        capture.start();
        QTest::qWait(1700);
        pauses << Clapper::nowUs();
        if (s + 1 < segments) {
            capture.pause();
            QTest::qWait(600);
        }
    }
    capture.stop();
    QVERIFY(capture.engine()->waitUntilHandled(60000));
    qputenv("DISPLAY", display);
    clapper.stop();
    QTRY_COMPARE(saved.size() + failed.size(), 1);
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));

    const ClapAnalysis a = ClapAnalysis::analyse(saved.at(0).at(0).toString(), clapper.tickTimes(),
                                                 clapper.clapTimes(), keys, pauses, kClapPeriod);
    const QString report = a.report("three segments", true);
    qInfo().noquote() << report;
    QVERIFY2(a.error.isEmpty(), qPrintable(report));
    QCOMPARE(a.segments.size(), segments);
    for (int s = 0; s < segments; ++s) {
        const ClapAnalysis::Segment &seg = a.segments.at(s);
        QVERIFY2(!seg.offsetsMs.isEmpty(), qPrintable(QString("no clap heard in segment %1\n%2").arg(s + 1).arg(report)));
        for (double offset : seg.offsetsMs)
            QVERIFY2(std::abs(offset) <= 40, qPrintable(QString("segment %1 off by %2 ms\n%3").arg(s + 1).arg(offset).arg(report)));
        if (s + 1 < segments) {
            QVERIFY2(seg.videoPadAfterMs <= kFrameMs && seg.audioPadAfterMs <= kFrameMs,
                     qPrintable(QString("join %1 padded\n%2").arg(s + 1).arg(report)));
        }
    }
    // Nothing builds up over the joins: the file is as long as what was captured.
    QVERIFY2(std::abs(a.fileSeconds - a.capturedSeconds) <= 0.1, qPrintable(report));
}

QTEST_MAIN(tst_CaptureSync)
#include "tst_CaptureSync.moc"

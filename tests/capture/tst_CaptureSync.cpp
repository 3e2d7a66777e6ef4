// Sound and picture stay together across pauses: a short recording with a
// few pauses, made while a clapper paints the time on a screen of the test's
// own and beeps into a microphone of its own from the same clock. Every
// resume goes through the runs held for it during its pause.
#include "Capture.h"
#include "CapturePrivate.h"
#include "ClapAnalysis.h"
#include "ClapPlayer.h"
#include "Clapper.h"
#include "OCinterface.h"
#include "../ProcessProbe.h"
#include "../TestXServer.h"

#include <QGuiApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const double kFrameMs = 1000.0 / 30;
const double kClapPeriod = 0.5;
const double kMicrophoneHz = 1000; // the clapper's bursts
const double kComputerHz = 3000;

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

// The process at the other end of the sound server's socket.
pid_t soundServerProcess()
{
    const QString server = qEnvironmentVariable("PULSE_SERVER").remove(QRegularExpression("^unix:"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(server).constData(), sizeof address.sun_path);
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    if (fd >= 0)
        ::close(fd);
    return known ? peer.pid : -1;
}

} // namespace

class tst_CaptureSync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void soundStaysWithPictureAcrossPauses_data();
    void soundStaysWithPictureAcrossPauses();
    void aStallOfTheSoundServerMovesNoSound();
    void computerSoundStaysWithItsProgram();

private:
    // stallMs: the sound server stopped that long early in the first
    // segment; computer: a program plays bursts of its own into the default
    // output as well, measured as a leg of their own.
    QString recordAndMeasure(int format, int source, int segments = 3, int segmentMs = 1700, int stallMs = 0,
                             bool computer = false);
    QTemporaryDir m_dir;
    QString m_display, m_fifo, m_module;
};

void tst_CaptureSync::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || !qEnvironmentVariableIsSet("SYNC_TEST_SCREEN"))
        QSKIP("needs the test script's private sound server");
    m_display = qEnvironmentVariable("DISPLAY");

    m_fifo = m_dir.path() + "/microphone"; // the sound server makes the pipe
    m_module = pactl({"load-module", "module-pipe-source", "source_name=clapper_microphone",
                      "file=" + m_fifo, "format=s16le", "rate=44100", "channels=1",
                      "source_properties='device.description=\"Clapper Microphone\"'"});
    QVERIFY2(!m_module.isEmpty(), "the pipe source could not be made");
}

void tst_CaptureSync::cleanupTestCase()
{
    if (!m_module.isEmpty())
        pactl({"unload-module", m_module});
}

// Records three segments with the clapper running; returns what misses the
// goals (empty when none does), with the measurement.
QString tst_CaptureSync::recordAndMeasure(int format, int source, int segments, int segmentMs, int stallMs,
                                          bool computer)
{
    Clapper clapper(m_display, m_fifo, int(kClapPeriod * 1000));
    QString error;
    if (!clapper.start(&error))
        return error;

    QTemporaryDir save;
    Capture capture;
    capture.setSavePath(save.path());
    capture.setAudioSource(source);
    capture.setRecordFormat(format);
    capture.setImageQuality(QualityHigh);
    capture.engine()->setOption(&CaptureOptions::micName, QString("Clapper Microphone"));
    // All sound mixes the microphone with the loopback input, which hands
    // its sound over later: the mix ends only as late as the slower of them.
    if (source == AllAudio)
        capture.prepareAudioDevice("Clapper Microphone", OCinterface::instance()->defaultOutputDeviceName());
    // As the panel does as its countdown ends: the recorder's devices become
    // the defaults, and a program playing then plays into its output.
    if (computer)
        capture.switchRecordType();
    QSignalSpy saved(capture.engine(), &CapturePrivate::recordingSaved);
    QSignalSpy failed(capture.engine(), &CapturePrivate::recordingFailed);

    QTest::qWait(300);
    QVector<qint64> keys, pauses;
    // Each resume records with the runs started, and held, during its pause.
    QList<qint64> held;
    QString unheld;
    ClapPlayer program(QString(), kComputerHz, int(kClapPeriod * 1000), "computer sound");
    for (int s = 0; s < segments; ++s) {
        keys << Clapper::nowUs();
        capture.start();
        // As a program started during the recording, once the recorder's
        // output is the default.
        if (s == 0 && computer && !program.start(&error))
            return error;
        if (s == 0 && stallMs > 0) {
            QTest::qWait(1600);
            const pid_t server = soundServerProcess();
            if (server <= 0)
                return "the sound server's process is not known";
            ::kill(server, SIGSTOP);
            QThread::msleep(ulong(stallMs));
            ::kill(server, SIGCONT);
            QTest::qWait(segmentMs - 1600 - stallMs);
        } else {
            QTest::qWait(segmentMs);
        }
        if (s > 0 && !held.contains(capture.engine()->screenProcessId()))
            unheld += QString("segment %1 was not recorded by the runs held for it\n").arg(s + 1);
        pauses << Clapper::nowUs();
        if (s + 1 < segments) {
            capture.pause();
            QTest::qWait(500);
            const QString next = QString("%1/TmpRec%2").arg(CaptureParams::tempLocation())
                                     .arg(s + 2, 4, 10, QChar('0'));
            held = ProcessProbe::withCommandLine(next);
            QTest::qWait(100);
        }
    }
    capture.stop();
    capture.engine()->waitUntilHandled(60000);
    clapper.stop();
    program.stop();
    (void)QTest::qWaitFor([&] { return saved.size() + failed.size() > 0; }, 10000);
    if (saved.isEmpty())
        return failed.isEmpty() ? QString("nothing saved") : failed.at(0).at(0).toString();

    const QString file = saved.at(0).at(0).toString();
    const ClapAnalysis a = ClapAnalysis::analyse(file, clapper.tickTimes(), clapper.paintTimes(),
                                                 clapper.clapTimes(), keys, pauses, kClapPeriod);
    // With a program playing too, each leg is heard in its own band.
    QVector<QPair<QString, ClapAnalysis>> legs;
    if (computer)
        legs << qMakePair(QString("microphone"), a.withSound(file, clapper.clapTimes(), kMicrophoneHz, kClapPeriod))
             << qMakePair(QString("computer sound"), a.withSound(file, program.clapTimes(), kComputerHz, kClapPeriod));
    else
        legs << qMakePair(QString("microphone"), a);
    QString report;
    for (const auto &leg : legs)
        report += leg.second.report(QString("%1 segments, %2").arg(segments).arg(leg.first), true);
    qInfo().noquote() << report;
    for (const auto &leg : legs)
        if (!leg.second.error.isEmpty())
            return report;
    if (!unheld.isEmpty())
        return unheld + report;
    if (a.segments.size() != segments)
        return QString("%1 segments in the file\n%2").arg(a.segments.size()).arg(report);
    for (const auto &leg : legs) {
        for (int s = 0; s < segments; ++s) {
            const ClapAnalysis::Segment &seg = leg.second.segments.at(s);
            if (seg.offsetsMs.isEmpty())
                return QString("no clap of the %1 heard in segment %2\n%3").arg(leg.first).arg(s + 1).arg(report);
            for (double offset : seg.offsetsMs)
                if (std::abs(offset) > 40)
                    return QString("%1 in segment %2 off by %3 ms\n%4").arg(leg.first).arg(s + 1).arg(offset)
                        .arg(report);
        }
    }
    for (int s = 0; s + 1 < segments; ++s) {
        const ClapAnalysis::Segment &seg = a.segments.at(s);
        if (seg.videoPadAfterMs > kFrameMs || seg.audioPadAfterMs > kFrameMs)
            return QString("join %1 padded\n%2").arg(s + 1).arg(report);
    }
    // Nothing builds up over the joins: the file is as long as what was captured.
    if (std::abs(a.fileSeconds - a.capturedSeconds) > 0.1)
        return "file and captured lengths differ\n" + report;
    return QString();
}

// Each container keeps the sound's time its own way (time stamps, or none
// at all), and each is joined its own way.
void tst_CaptureSync::soundStaysWithPictureAcrossPauses_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("source");
    QTest::newRow("mp4") << int(FormatMp4) << int(AudioMic);
    QTest::newRow("flv") << int(FormatFlv) << int(AudioMic);
    QTest::newRow("avi") << int(FormatAvi) << int(AudioMic);
    QTest::newRow("mp4, all sound") << int(FormatMp4) << int(AllAudio);
}

void tst_CaptureSync::soundStaysWithPictureAcrossPauses()
{
    QFETCH(int, format);
    QFETCH(int, source);
    // A machine loaded by other work can stall a capture or the clapper for
    // tens of milliseconds at a bad moment; a fault of the recorder shows in
    // every recording, so one repeat is allowed.
    QString miss = recordAndMeasure(format, source);
    if (!miss.isEmpty()) {
        qWarning().noquote() << "first recording missed:" << miss;
        miss = recordAndMeasure(format, source);
    }
    QVERIFY2(miss.isEmpty(), qPrintable(miss));
}

// A sound server that stops for 0.15 s early in a segment loses that
// stretch of the microphone's sound: the sound before it stays where it was
// heard, the stretch is silence, and the sound after it is where it was
// heard too.
void tst_CaptureSync::aStallOfTheSoundServerMovesNoSound()
{
    QString miss = recordAndMeasure(FormatMp4, AudioMic, 1, 5000, 250);
    if (!miss.isEmpty()) {
        qWarning().noquote() << "first recording missed:" << miss;
        miss = recordAndMeasure(FormatMp4, AudioMic, 1, 5000, 250);
    }
    QVERIFY2(miss.isEmpty(), qPrintable(miss));
}

// What a program plays during an all-sound recording reaches the file when
// the program is told it is heard, for which it shows its picture: also
// after the first ten seconds, when the server had begun telling programs
// the mean of what it held for the speakers and for the recording.
void tst_CaptureSync::computerSoundStaysWithItsProgram()
{
    QString miss = recordAndMeasure(FormatMp4, AllAudio, 1, 14000, 0, true);
    if (!miss.isEmpty()) {
        qWarning().noquote() << "first recording missed:" << miss;
        miss = recordAndMeasure(FormatMp4, AllAudio, 1, 14000, 0, true);
    }
    QVERIFY2(miss.isEmpty(), qPrintable(miss));
}

// The whole test runs on a small screen of its own, started before the
// application connects to a display: the clapper paints all of it, the
// recording reads it as the primary screen, and nothing else on the shared
// test display is disturbed or in the way.
int main(int argc, char **argv)
{
    TestXServer screen;
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("PULSE_SERVER")
        && screen.start("Xvfb", {"-screen", "0", "320x240x24", "-nolisten", "tcp"}))
        qputenv("SYNC_TEST_SCREEN", "1");
    // The application goes before its screen does.
    QGuiApplication app(argc, argv);
    tst_CaptureSync test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_CaptureSync.moc"

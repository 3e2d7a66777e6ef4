// A sound server that goes away in the middle of a recording: the picture
// goes on, and at stop the engine says from when the file has no sound. The
// test runs a sound server of its own, so the shared one stays untouched.
#include "Capture.h"
#include "CapturePrivate.h"
#include "../FileProbe.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool quietly(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

double streamSeconds(const QString &file, const char *stream)
{
    // Decoded to the end: the container's own figure is only a guess.
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                        "packet=pts_time,duration_time", "-of", "csv=p=0", file});
    p.waitForFinished(20000);
    double end = 0;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(',');
        if (parts.size() >= 2)
            end = qMax(end, parts.at(0).toDouble() + parts.at(1).toDouble());
    }
    return end;
}

} // namespace

class tst_SoundLoss : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void serverGoneMidRecording();

private:
    QTemporaryDir m_run;
    QProcess m_server;
    QProcess m_microphone;
};

void tst_SoundLoss::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs the test script's private X display");
    QStandardPaths::setTestModeEnabled(true);
    const QString socket = m_run.path() + "/native";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_RUNTIME_PATH", m_run.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_run.path() + "/no-session-bus");
    env.remove("PULSE_SERVER");
    m_server.setProcessEnvironment(env);
    // The microphone is a pipe fed at the pace of real time, as a real one
    // delivers: a generated source hands out seconds of sound at once, and
    // where those seconds lie in time is then a guess.
    const QString fifo = m_run.path() + "/microphone.fifo";
    m_server.start("pulseaudio",
                   {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                    "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                    "--load=module-pipe-source source_name=builtin_mic file=" + fifo
                        + " format=s16le rate=44100 channels=1 "
                          "source_properties='device.description=\"MacBook Pro Microphone\"'",
                    "--log-target=file:" + m_run.path() + "/pulse.log"});
    QVERIFY(m_server.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(fifo).exists(), 10000);
    m_microphone.start("python3", {QStringLiteral(FIXTURE_MICROPHONE), fifo, "440"});
    QVERIFY(m_microphone.waitForStarted(5000));
    // Every client from here on, the recorder's ffmpeg runs included, uses it.
    qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
    QTRY_VERIFY_WITH_TIMEOUT(quietly("pactl", {"info"}), 10000);
    QVERIFY(quietly("pactl", {"set-default-source", "builtin_mic"}));
}

void tst_SoundLoss::cleanupTestCase()
{
    m_microphone.kill();
    m_microphone.waitForFinished(5000);
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
}

void tst_SoundLoss::serverGoneMidRecording()
{
    QTemporaryDir save;
    Capture capture;
    capture.setSavePath(save.path());
    capture.setAudioSource(AudioMic);
    QSignalSpy soundless(capture.engine(), &CapturePrivate::soundMissing);
    QSignalSpy saved(capture.engine(), &CapturePrivate::recordingSaved);
    QSignalSpy stopped(capture.engine(), &CapturePrivate::screenStopped);
    capture.start();
    // The picture starts once the sound is open; the loss is timed from it.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(CaptureParams::tempLocation())
                                 .entryList({"Rec*.wav", "TmpRec*"}, QDir::Files).size() == 2, 20000);
    QTest::qWait(2500);
    m_server.kill();
    QVERIFY(m_server.waitForFinished(5000));
    QTest::qWait(2500);
    capture.stop();
    QVERIFY(capture.engine()->waitUntilHandled(60000));

    QVERIFY(stopped.isEmpty()); // the picture went on
    QCOMPARE(saved.size(), 1);
    QCOMPARE(soundless.size(), 1);
    const QVariantList spans = soundless.at(0).at(0).toList();
    qInfo() << "without sound (start, end, length):" << spans;
    QCOMPARE(spans.size(), 3);
    QVERIFY(spans.at(0).toInt() >= 1 && spans.at(0).toInt() <= 4);
    QCOMPARE(spans.at(1).toInt(), spans.at(2).toInt()); // to the end

    // The sound track goes on to the picture's end, silent from the loss.
    const QString file = saved.at(0).at(0).toString();
    const double picture = streamSeconds(file, "v"), sound = streamSeconds(file, "a");
    const double audible = FileProbe::audibleSeconds(file);
    qInfo("picture %.2f s, sound %.2f s, heard %.2f s", picture, sound, audible);
    QVERIFY(picture >= 4.0);
    QVERIFY(std::abs(sound - picture) < 0.1);
    // Heard from the picture's start to the loss, 2.5 s in: no more, no less.
    QVERIFY2(audible > 2.1 && audible < 3.2, qPrintable(QString::number(audible)));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    tst_SoundLoss tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_SoundLoss.moc"

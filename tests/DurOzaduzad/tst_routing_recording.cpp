// Recordings through the capture engine with each sound source, on the
// private X display and sound server of the test script: the routing builds
// its devices, the engine records from the device the sound source chooses,
// and the file's sound track is measured by frequency: the microphone's
// 440 Hz sine and a 1000 Hz tone the computer plays.
#include "RoutedRecording.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool hasSoundTrack(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_type",
                        "-of", "csv=p=0", file});
    p.waitForFinished(20000);
    return p.readAllStandardOutput().contains("audio");
}

} // namespace

class TestRoutingRecording : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !SoundProbe::privateServer())
            QSKIP("needs the test script's private X display and sound server");
    }

    // The bridge keeps its routing for the life of the process; give the
    // sound server back as the fixture made it.
    void cleanupTestCase()
    {
        if (SoundProbe::privateServer())
            OCinterface::instance()->recordManager()->restoreDevice();
    }

    void recordingHoldsTheChosenSound_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("sine");
        QTest::addColumn<bool>("tone");
        QTest::newRow("all sound") << int(AllAudio) << true << true;
        QTest::newRow("computer sound") << int(SysAudio) << false << true;
        QTest::newRow("microphone") << int(AudioMic) << true << false;
        QTest::newRow("none") << int(AudioNone) << false << false;
    }
    void recordingHoldsTheChosenSound()
    {
        QFETCH(int, source);
        QFETCH(bool, sine);
        QFETCH(bool, tone);

        QTemporaryDir save;
        Capture *capture = Capture::instance();
        RoutedRecording::prepare(capture, save.path(), source);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(OCinterface::instance()->recordManager()->aggregateInputDevcie());
        RoutedRecording::Take take;
        RoutedRecording::recordWithTone(capture, "builtin_output.monitor", [] { QTest::qWait(2500); },
                                        this, &take);
        if (QTest::currentTestFailed())
            return;
        const QString file = take.file;

        QCOMPARE(hasSoundTrack(file), source != AudioNone);
        if (source == AudioNone)
            return;
        const std::vector<int16_t> pcm = SoundProbe::decode({"-i", file});
        const double sineLevel = SoundProbe::amplitude(pcm, 440);
        const double toneLevel = SoundProbe::amplitude(pcm, 1000);
        qInfo("%.1f s of sound: 440 Hz %.4f, 1000 Hz %.4f", pcm.size() / double(SoundProbe::kRate),
              sineLevel, toneLevel);
        QVERIFY(pcm.size() > size_t(SoundProbe::kRate));
        QVERIFY(sine ? sineLevel > SoundProbe::kPresent : sineLevel < SoundProbe::kAbsent);
        QVERIFY(tone ? toneLevel > SoundProbe::kPresent : toneLevel < SoundProbe::kAbsent);
    }
};

QTEST_MAIN(TestRoutingRecording)
#include "tst_routing_recording.moc"

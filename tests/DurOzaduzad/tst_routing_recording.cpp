// Recordings through the capture engine with each sound source, on the
// private X display and sound server of the test script: the routing builds
// its devices, the engine records from the device the sound source chooses,
// and the file's sound track is measured by frequency: the microphone's
// 440 Hz sine and a 1000 Hz tone the computer plays.
#include "Capture.h"
#include "CapturePrivate.h"
#include "MRRecordManager.h"
#include "OCinterface.h"
#include "SoundProbe.h"

#include <QDir>
#include <QSignalSpy>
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
        capture->setSavePath(save.path());
        capture->setRecordFormat(FormatMp4);
        capture->setAudioSource(source);
        capture->setImageQuality(QualityStandard);
        capture->setRecordMode(AreaRecord);
        capture->setArea(CaptureArea{0, 0, 320, 240});
        QSignalSpy saved(capture->engine(), &CapturePrivate::recordingSaved);
        QSignalSpy failed(capture->engine(), &CapturePrivate::recordingFailed);

        // As the panel does: rebuild the devices at Start, switch them when
        // the countdown ends.
        MRRecordManager *routing = OCinterface::instance()->recordManager();
        routing->setAggregateOutputDevice(nullptr);
        capture->prepareAudioDevice(QString(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(routing->aggregateOutputDevice(), 3000);
        QVERIFY(routing->aggregateInputDevcie());
        capture->switchRecordType();

        QProcess *player = SoundProbe::playTone(1000, this);
        QVERIFY(SoundProbe::waitUntilHeard(1000));
        capture->start();
        QTRY_VERIFY_WITH_TIMEOUT(QDir(CaptureParams::dataLocation() + "/tmp")
                                     .entryList({"TmpRec*"}, QDir::Files).size() == 1, 20000);
        QTest::qWait(2500);
        capture->stop();
        QVERIFY(capture->engine()->waitUntilHandled(60000));
        SoundProbe::stopTone(player);
        QTRY_COMPARE(saved.size() + failed.size(), 1);
        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
        const QString file = saved.at(0).at(0).toString();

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

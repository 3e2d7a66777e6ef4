// The audio library's own classes on the private PulseAudio server of the
// test harness: the microphone records the fixture microphone's 440 Hz sine
// into a file, an output plays what the microphone hears, and the player
// plays a file; what reaches the speakers is heard on their monitor.
#include "AudioDeviceIO.h"
#include "AudioHardware.h"
#include "MRAudioDevice.h"
#include "MRAudioPlayer.h"
#include "MRAudioUtilities.h"
#include "MRMicrophone.h"
#include "MROutput.h"
#include "MRRecorder.h"
#include "PulseAudioBackend.h"
#include "SoundProbe.h"

#include <QDataStream>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cmath>

namespace {

// Name of the PulseAudio source that carries whatever is sent to the speakers' sink;
// monitorCarries and waitUntilHeard listen on it.
const char *const kSpeakersMonitor = "builtin_output.monitor";

// Looks for an exact match on the device's name among the input devices and returns null when none
// matches, so callers QVERIFY the result.
MRAudioDevicePtr inputNamed(const QString &name)
{
    for (const MRAudioDevicePtr &d : MRAudioDevice::inputDevices())
        if (d->name() == name)
            return d;
    return nullptr;
}

// Appends every block the microphone hands over to a recorder.
struct ToFile : MRMicrophoneDelegate
{
    // The callback below dereferences this without a check, so it must be set before fetching
    // starts and stay valid until stopFetchingAudio returns.
    MRRecorder *recorder = nullptr;
    // Both counters are written by the microphone's callbacks and read by the test after fetching
    // stops; being atomic, the reads need no lock.
    std::atomic<int> floatBlocks{0};
    std::atomic<UInt32> channels{0};
    void microphoneHasBufferList(MRMicrophone *, AudioBufferList *list, UInt32 frames, UInt32) override
    {
        recorder->appendDataFromBufferList(list, frames);
    }
    // Only the channel count and the number of float blocks are kept; the samples themselves are
    // ignored.
    void microphoneHasAudioReceived(MRMicrophone *, float **, UInt32, UInt32 n) override
    {
        channels = n;
        ++floatBlocks;
    }
};

// A mono 16-bit WAVE file holding a sine.
void writeSine(const QString &path, double frequency, double seconds, int rate = 44100)
{
    // The count is truncated: 4 s at 44100 Hz gives 176400 frames.
    const int frames = int(seconds * rate);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QDataStream s(&f);
    s.setByteOrder(QDataStream::LittleEndian);
    // Two bytes per frame for mono 16-bit, so 4 s gives 352800 bytes of samples.
    const quint32 data = quint32(frames * 2);
    f.write("RIFF");
    // The RIFF size counts everything after this field: 4 bytes for "WAVE", 24 for the fmt chunk
    // and 8 for the data chunk's header make the 36.
    s << quint32(36 + data);
    f.write("WAVEfmt ");
    // The fmt chunk: body size 16, PCM format tag 1, one channel, the rate, a byte rate of rate ×
    // 2, a block align of 2 and 16 bits per sample.
    s << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2)
      << quint16(16);
    f.write("data");
    s << data;
    for (int i = 0; i < frames; ++i)
        s << qint16(12000 * std::sin(2 * M_PI * frequency * i / rate));
}

bool monitorCarries(double frequency)
{
    // Captures 0.3 s from the speakers' monitor and reports the tone as present when its amplitude
    // is above SoundProbe::kPresent.
    const std::vector<int16_t> s = SoundProbe::decode({"-f", "pulse", "-i", kSpeakersMonitor}, 0.3);
    return SoundProbe::amplitude(s, frequency) > SoundProbe::kPresent;
}

} // namespace

class TestAudioLibraryPulse : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // QSKIP inside initTestCase skips every test in the class, not just this function.
        if (!SoundProbe::privateServer())
            QSKIP("needs the private sound server of scripts/harness.sh");
        QVERIFY(m_dir.isValid());
        // The backends are set here, before any test body runs, so every device lookup below goes
        // to the PulseAudio server.
        AudioHardwareSetBackend(std::make_shared<PulseAudioBackend>());
        AudioDeviceIOSetBackend(nullptr);
    }

    void microphoneRecordsTheFixtureTone()
    {
        const MRAudioDevicePtr mic = inputNamed("MacBook Pro Microphone");
        QVERIFY(mic);
        ToFile delegate;
        auto microphone = MRMicrophone::microphoneWithDelegate(&delegate);
        QVERIFY(microphone);
        microphone->setDevice(mic);
        const QString path = m_dir.filePath("microphone.wav");
        {
            // The recorder writes WAV in the microphone's own stream format, and the delegate
            // hands it each block as it arrives.
            MRRecorder recorder(QUrl::fromLocalFile(path), microphone->audioStreamBasicDescription(),
                                MRRecorder::WAV);
            // This is set before startFetchingAudio because the first callback dereferences it.
            delegate.recorder = &recorder;
            microphone->startFetchingAudio();
            QTest::qWait(1500);
            // The recorder is local to this block, so fetching has to stop before the block ends
            // and destroys it.
            microphone->stopFetchingAudio(); // no append after this returns
            const double seconds = recorder.duration();
            recorder.closeAudioFile();
            // About 1.5 s was recorded; asking only for more than 1 s leaves room for the stream's
            // start-up.
            QVERIFY2(seconds > 1.0, qPrintable(QString::number(seconds)));
        }
        QCOMPARE(delegate.channels.load(), UInt32(mic->inputChannelCount()));
        QVERIFY(delegate.floatBlocks.load() > 10);

        std::vector<int16_t> s = SoundProbe::decode({"-i", path});
        QVERIFY2(s.size() > size_t(SoundProbe::kRate), qPrintable(QString::number(s.size())));
        // A quarter of kRate samples is dropped from the front before the tone is measured.
        s.erase(s.begin(), s.begin() + SoundProbe::kRate / 4); // the stream's start
        const double tone = SoundProbe::amplitude(s, 440);
        qInfo("440 Hz at %.3f, 1000 Hz at %.4f of full scale", tone, SoundProbe::amplitude(s, 1000));
        QVERIFY2(tone > 0.2, qPrintable(QString::number(tone))); // the fixture plays at 0.37
        // The check at 1000 Hz makes sure the level at 440 Hz comes from a sine, not from
        // broadband noise that would show at every frequency.
        QVERIFY(SoundProbe::amplitude(s, 1000) < tone / 10);
    }

    // What the microphone hears comes out of the speakers through an output.
    void outputPlaysWhatTheMicrophoneHears()
    {
        // The monitor has to be silent first, so that a tone heard later can only come from this
        // test.
        QVERIFY2(!monitorCarries(440), "the speakers carry the tone before anything plays");
        auto microphone = MRMicrophone::microphoneWithDelegate(nullptr);
        QVERIFY(microphone);
        microphone->setDevice(inputNamed("MacBook Pro Microphone"));
        auto output = MROutput::output();
        QCOMPARE(output->device()->name(), QString("MacBook Pro Speakers"));
        // The output takes the microphone as its data source, as microphoneFeedsAnOutput in the
        // in-memory tests checks.
        microphone->setOutput(output);
        microphone->startFetchingAudio();
        output->startPlayback();
        const bool heard = SoundProbe::waitUntilHeard(440, kSpeakersMonitor, 5000);
        // Both streams stop before the verdict, because a failing QVERIFY returns at once and
        // would leave them running.
        output->stopPlayback();
        microphone->stopFetchingAudio();
        QVERIFY(heard);
    }

    void playerPlaysAFileToTheSpeakers()
    {
        const QString path = m_dir.filePath("tone.wav");
        writeSine(path, 1000, 4);
        auto player = MRAudioPlayer::audioPlayerWithURL(QUrl::fromLocalFile(path));
        QVERIFY(player && player->audioFile());
        QVERIFY(!monitorCarries(1000));
        player->play();
        const bool heard = SoundProbe::waitUntilHeard(1000, kSpeakersMonitor, 5000);
        // The frame index is read before pausing; 4410 frames is 0.1 s at 44100 Hz.
        const int64_t played = player->frameIndex();
        player->pause();
        QVERIFY(heard);
        QVERIFY2(played > 4410, qPrintable(QString::number(played)));
        QCOMPARE(player->state(), uint64_t(MRAudioPlayer::Paused));
        // Paused: the speakers fall silent.
        QTRY_VERIFY_WITH_TIMEOUT(!monitorCarries(1000), 3000);
    }
};

QTEST_GUILESS_MAIN(TestAudioLibraryPulse)
#include "tst_audiolibrary_pulse.moc"

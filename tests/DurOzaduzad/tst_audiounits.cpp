// The microphone, the playback output and player, and the routing's
// microphone recording path, on the in-memory clocked devices.
#include "AudioDeviceIO.h"
#include "ChildProcess.h"
#include "AudioHardware.h"
#include "MRAudioPlayer.h"
#include "MRAudioUtilities.h"
#include "MRMicrophone.h"
#include "MROutput.h"
#include "MRRecordManager.h"
#include "MemoryAudioBackend.h"
#include "NSNotificationCenter.h"
#include "PulseAudioBackend.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cmath>
#include <mutex>

namespace {

// Records the microphone's notices in order. The event list is guarded by the mutex and the block
// counters are atomic, because callbacks may arrive while the test reads them.
struct MicDelegate : MRMicrophoneDelegate
{
    // Returned by respondsToAudioReceived; when false, the float callback is never called and, as
    // microphoneDeliversBlocks shows, no block is converted to floats.
    bool wantsFloats = true;
    std::mutex lock;
    QStringList events; // main-thread events, in order
    std::atomic<int> lists{0}, floats{0};
    // The first sample of channels 0 and 1 from the latest float block.
    float first[2] = {0, 0};
    // Written in the buffer-list callback and read only after fetching has stopped.
    UInt32 channels = 0;

    void microphoneChangedPlayingState(MRMicrophone *, bool playing) override
    {
        std::lock_guard<std::mutex> g(lock);
        events << (playing ? "playing" : "stopped");
    }
    void microphoneChangedDevice(MRMicrophone *, MRAudioDevicePtr device) override
    {
        std::lock_guard<std::mutex> g(lock);
        events << "device " + (device ? device->name() : QString());
    }
    void microphoneHasAudioStreamBasicDescription(MRMicrophone *, AudioStreamBasicDescription f) override
    {
        std::lock_guard<std::mutex> g(lock);
        events << QString("format %1 %2").arg(f.mChannelsPerFrame).arg(f.mSampleRate);
    }
    void microphoneHasBufferList(MRMicrophone *, AudioBufferList *, UInt32, UInt32 n) override
    {
        channels = n;
        ++lists;
    }
    bool respondsToAudioReceived() const override { return wantsFloats; }
    void microphoneHasAudioReceived(MRMicrophone *, float **buffer, UInt32, UInt32 n) override
    {
        first[0] = buffer[0][0];
        // The guard keeps a mono block from reading a second channel.
        first[1] = n > 1 ? buffer[1][0] : 0;
        ++floats;
    }
};

// Counts the output's played blocks and keeps the channel count and the peak of the latest block.
struct OutputDelegate : MROutputDelegate
{
    std::atomic<int> played{0};
    std::atomic<UInt32> channels{0};
    std::atomic<float> peak{0};
    void outputPlayedAudio(MROutput *, float **buffer, UInt32 frames, UInt32 n) override
    {
        // The peak is the largest absolute sample over every channel of this block, and it
        // replaces the previous block's peak rather than adding to it.
        float p = 0;
        for (UInt32 c = 0; c < n; ++c)
            for (UInt32 i = 0; i < frames; ++i)
                p = std::max(p, std::fabs(buffer[c][i]));
        peak = p;
        channels = n;
        ++played;
    }
};

// A stereo 16-bit WAVE file of a constant level.
void writeWave(const QString &path, int frames, int rate)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QDataStream s(&f);
    s.setByteOrder(QDataStream::LittleEndian);
    // Four bytes per frame: two channels of 16 bits.
    const quint32 data = quint32(frames * 4);
    f.write("RIFF");
    s << quint32(36 + data);
    f.write("WAVEfmt ");
    // The fmt chunk: size 16, PCM tag 1, two channels, the rate, a byte rate of rate × 4, a block
    // align of 4 and 16 bits per sample.
    s << quint32(16) << quint16(1) << quint16(2) << quint32(rate) << quint32(rate * 4) << quint16(4) << quint16(16);
    f.write("data");
    s << data;
    for (int i = 0; i < frames; ++i)
        s << qint16(8000) << qint16(8000);
}

} // namespace

class RecordTimeDelegate : public QObject
{
    Q_OBJECT
public:
    std::atomic<int> calls{0};
    std::atomic<float> last{0};
    // Being Q_INVOKABLE, the method can be called by name through Qt's meta-object system.
    Q_INVOKABLE void MRRecordManager_onRecordTime(MRRecordManager *, float seconds)
    {
        last = seconds;
        ++calls;
    }
};

class TestAudioUnits : public QObject
{
    Q_OBJECT

    std::shared_ptr<MemoryAudioBackend> hw;
    // In-memory device I/O: it supplies each input's signal and keeps everything sent to each
    // output, which played() returns.
    std::shared_ptr<MemoryAudioDeviceIO> io;
    // Device IDs from addDevice; init rebuilds them for every test.
    AudioObjectID mic = 0, speakers = 0, silentOut = 0;
    QTemporaryDir tmp;

    // Splits interleaved stereo by taking every second sample from index c; it assumes exactly two
    // channels.
    std::vector<float> channelOf(const std::vector<float> &played, int c)
    {
        std::vector<float> out;
        for (size_t i = size_t(c); i < played.size(); i += 2)
            out.push_back(played[i]);
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // Documents folder of the recording path.
        qputenv("HOME", tmp.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (tmp.path() + "/config").toUtf8());
        QDir(tmp.path()).mkpath("Documents");
    }

    void init()
    {
        // Each test starts from fresh devices: a 2-input microphone, 2-output speakers, and "Line
        // In" with one input and no outputs, which the assertion test uses.
        hw = std::make_shared<MemoryAudioBackend>();
        mic = hw->addDevice("MacBook Pro Microphone", "mic", 2, 0);
        speakers = hw->addDevice("MacBook Pro Speakers", "speakers", 0, 2);
        silentOut = hw->addDevice("Line In", "line", 1, 0);
        hw->setDefault(true, mic);
        hw->setDefault(false, speakers);
        AudioHardwareSetBackend(hw);
        io = std::make_shared<MemoryAudioDeviceIO>();
        // The microphone's channel 0 always reads 0.5 and every other channel reads −0.25; the
        // checks on first samples and peaks rely on these values.
        io->setSignal(mic, [](UInt32 c, UInt64) { return c == 0 ? 0.5f : -0.25f; });
        AudioDeviceIOSetBackend(io);
    }
    void cleanup()
    {
        // Both backends are cleared so that no later test sees this test's devices.
        AudioDeviceIOSetBackend(nullptr);
        AudioHardwareSetBackend(nullptr);
    }

    void microphoneTellsItsSetUpAndStates()
    {
        MicDelegate d;
        auto m = MRMicrophone::microphoneWithDelegate(&d);
        // On creation the delegate hears the device first and then the format: 2 channels at 48000
        // Hz.
        QCOMPARE(d.events, (QStringList{"device MacBook Pro Microphone", "format 2 48000"}));
        const AudioStreamBasicDescription f = m->audioStreamBasicDescription();
        QVERIFY(MRAudioUtilities::isFloatFormat(f));
        QVERIFY(!MRAudioUtilities::isInterleaved(f));
        QCOMPARE(m->numberOfChannels(), 2u);
        QCOMPARE(m->maximumBufferSize(), 4096u);
        // Off although never on: the unit stops and the delegate hears it.
        m->setMicrophoneOn(false);
        QCOMPARE(d.events.last(), QString("stopped"));
        QVERIFY(!m->microphoneOn());
        // Each call returns the same shared instance.
        QCOMPARE(MRMicrophone::sharedMicrophone(), MRMicrophone::sharedMicrophone());
    }

    void noInputDeviceMakesNoMicrophone_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::newRow("no devices") << "none";
        QTest::newRow("speakers only") << "speakers";
        QTest::newRow("no sound server") << "no server";
    }
    // Nothing to take sound from: no microphone, and the process goes on
    // (the output is still made, the routing's recording path refuses).
    void noInputDeviceMakesNoMicrophone()
    {
        QFETCH(QString, machine);
        // Runs in a child process, so the changed environment and backends stay out of this
        // process; the result is read back from the printed line.
        const ChildOutcome r = runInChild([&] {
            if (machine == "no server") {
                // Points PulseAudio at a socket path that does not exist, so no server can be
                // reached.
                qputenv("PULSE_SERVER", "unix:/nonexistent/screenrecord-harness/native");
                AudioHardwareSetBackend(std::make_shared<PulseAudioBackend>());
                AudioDeviceIOSetBackend(nullptr);
            } else {
                auto bare = std::make_shared<MemoryAudioBackend>();
                if (machine == "speakers")
                    bare->setDefault(false, bare->addDevice("MacBook Pro Speakers", "speakers", 0, 2));
                AudioHardwareSetBackend(bare);
            }
            MicDelegate d;
            // Both factories, the one that starts at once and the one with an explicit mono 44100
            // Hz format, have to return null.
            const bool none = !MRMicrophone::microphoneWithDelegate(&d, true)
                && !MRMicrophone::microphoneWithDelegate(&d, MRAudioUtilities::monoFloatFormatWithSampleRate(44100));
            const bool output = bool(MROutput::output());
            bool recorded = true;
            {
                MRRecordManager manager;
                manager.startRecord();
                // Without a microphone the manager ends up with no recorder.
                recorded = manager.recorder() != nullptr;
                manager.stopRecord();
            }
            std::printf("no microphone %d, output %d, recorder %d\n", int(none), int(output), int(recorded));
        });
        QCOMPARE(r.exitStatus, 0);
        QVERIFY2(r.output.contains("no microphone 1, output 1, recorder 0"), r.output.constData());
    }

    void microphoneDeliversBlocks_data()
    {
        QTest::addColumn<bool>("wantsFloats");
        QTest::newRow("buffer lists and floats") << true;
        QTest::newRow("buffer lists only") << false;
    }
    void microphoneDeliversBlocks()
    {
        QFETCH(bool, wantsFloats);
        MicDelegate d;
        d.wantsFloats = wantsFloats;
        auto m = MRMicrophone::microphoneWithDelegate(&d, true);
        // A sentinel value that only a float conversion would overwrite.
        m->info()->floatData[0][0] = 1234.0f; // stays unless a block is converted
        // Created with true, the microphone starts fetching at once, so its last notice is
        // "playing".
        QCOMPARE(d.events.last(), QString("playing"));
        QTRY_VERIFY_WITH_TIMEOUT(d.lists.load() >= 3, 2000);
        m->stopFetchingAudio();
        QCOMPARE(d.channels, 2u);
        if (wantsFloats) {
            QVERIFY(d.floats.load() >= 3);
            // The first samples match the signal set in init.
            QCOMPARE(d.first[0], 0.5f);
            QCOMPARE(d.first[1], -0.25f);
        } else {
            QCOMPARE(d.floats.load(), 0);
            QCOMPARE(m->info()->floatData[0][0], 1234.0f);
        }
    }

    // What the microphone hears comes out of the speakers.
    void microphoneFeedsAnOutput()
    {
        auto m = MRMicrophone::microphoneWithDelegate(nullptr, true);
        auto out = MROutput::output();
        m->setOutput(out);
        // setOutput makes the microphone the output's data source, and the output takes on its
        // 48000 Hz rate.
        QCOMPARE(out->dataSource(), static_cast<MROutputDataSource *>(m.get()));
        QCOMPARE(out->inputFormat().mSampleRate, 48000.0);
        out->startPlayback();
        // 2 × 44100 / 4 interleaved samples is a quarter of a second of stereo at 44100 Hz.
        QTRY_VERIFY_WITH_TIMEOUT(io->played(speakers).size() > 2 * 44100 / 4, 3000);
        out->stopPlayback();
        m->stopFetchingAudio();
        const std::vector<float> played = io->played(speakers);
        const auto left = channelOf(played, 0), right = channelOf(played, 1);
        // The left channel peaks at 0.5 and never goes negative, and the right reaches −0.25, so
        // the channels are neither swapped nor mixed.
        QCOMPARE(*std::max_element(left.begin(), left.end()), 0.5f);
        QCOMPARE(*std::min_element(right.begin(), right.end()), -0.25f);
        QVERIFY(*std::min_element(left.begin(), left.end()) >= 0);
    }

    void outputWithoutDataSourcePlaysSilence()
    {
        OutputDelegate d;
        auto out = MROutput::output();
        out->setDelegate(&d);
        QCOMPARE(out->device()->name(), QString("MacBook Pro Speakers"));
        out->setVolume(0.25f);
        out->setPan(0.5f);
        QCOMPARE(out->volume(), 0.25f);
        QCOMPARE(out->pan(), 0.5f);
        QVERIFY(!out->isPlaying());
        out->startPlayback();
        QVERIFY(out->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(d.played.load() >= 3, 2000);
        out->stopPlayback();
        QVERIFY(!out->isPlaying());
        QCOMPARE(d.channels.load(), 2u);
        // With no data source, every block the delegate sees is silent, and so is everything the
        // speakers received.
        QCOMPARE(d.peak.load(), 0.0f);
        const std::vector<float> played = io->played(speakers);
        QVERIFY(!played.empty());
        QVERIFY(std::all_of(played.begin(), played.end(), [](float v) { return v == 0; }));
    }

    // Only the mixer's post-render phase hands the played audio over.
    void outputHandsOverAfterRenderOnly()
    {
        OutputDelegate d;
        auto out = MROutput::output();
        out->setDelegate(&d);
        // Only left[0] is 0.5; every other sample is 0.
        float left[64] = {0.5f}, right[64] = {0};
        // AudioBufferList declares a single inline buffer, so a struct of a count and two buffers
        // stands in for a two-buffer list; each buffer is one channel of 64 floats.
        struct { UInt32 n; AudioBuffer b[2]; } list{2, {{1, sizeof(left), left}, {1, sizeof(right), right}}};
        auto *abl = reinterpret_cast<AudioBufferList *>(&list);
        AudioTimeStamp t{};
        AudioUnitRenderActionFlags pre = kAudioUnitRenderAction_PreRender;
        // A pre-render notice returns 0 and hands nothing to the delegate.
        QCOMPARE(MROutput::mixerRenderNotify(out.get(), &pre, &t, 0, 64, abl), 0);
        QCOMPARE(d.played.load(), 0);
        AudioUnitRenderActionFlags post = kAudioUnitRenderAction_PostRender;
        QCOMPARE(MROutput::mixerRenderNotify(out.get(), &post, &t, 0, 64, abl), 0);
        QCOMPARE(d.played.load(), 1);
        // The post-render notice delivers the block, and its peak is left[0].
        QCOMPARE(d.peak.load(), 0.5f);
    }

    void outputDeviceWithoutOutputChannelsFailsTheAssertion()
    {
        MRAudioDevicePtr line;
        for (const MRAudioDevicePtr &dev : MRAudioDevice::devices())
            if (dev->name() == "Line In")
                line = dev;
        QVERIFY(line);
        // setDevice with a device that has no output channels aborts, so it runs in a child; the
        // parent checks the child's output for the assertion's message and location.
        const ChildOutcome r = runInChild([&] { MROutput::output()->setDevice(line); });
        QVERIFY(r.aborted);
        QVERIFY2(r.output.contains("Selected MRAudioDevice does not have any output channels")
                     && r.output.contains("MROutput:521"),
                 r.output.constData());
    }

    void playerForwardsAndPosts()
    {
        const QString path = tmp.filePath("tone.wav");
        // One second at 44100 Hz, hence a duration of 1.0 and "00:01".
        writeWave(path, 44100, 44100);
        QStringList seen;
        auto *center = NSNotificationCenter::defaultCenter();
        QList<int> ids;
        for (const QString &name : {MRAudioPlayerDidChangeAudioFileNotification, MRAudioPlayerDidSeekNotification,
                                    MRAudioPlayerDidChangePanNotification, MRAudioPlayerDidChangeVolumeNotification})
            ids << center->addObserver(name, nullptr, [&](const NSNotification &n) {
                seen << QString(n.name).remove("MRAudioPlayerDid").remove("Notification");
            });
        auto player = MRAudioPlayer::audioPlayerWithURL(QUrl::fromLocalFile(path));
        player->setVolume(0.5f);
        player->setPan(-0.5f);
        // setCurrentTime posts a Seek as well, hence two Seeks in the expected list.
        player->setCurrentTime(0.5);
        player->seekToFrame(100);
        // The observers capture seen by reference, so they are removed before this frame ends.
        for (int id : ids)
            center->removeObserver(id);
        QCOMPARE(seen, (QStringList{"ChangeAudioFile", "ChangeVolume", "ChangePan", "Seek", "Seek"}));
        QCOMPARE(player->volume(), 0.5f);
        QCOMPARE(player->output()->pan(), -0.5f);
        QCOMPARE(player->frameIndex(), int64_t(100));
        // After seeking, without ever playing, the player is Paused.
        QCOMPARE(player->state(), uint64_t(MRAudioPlayer::Paused));
        QCOMPARE(player->duration(), 1.0);
        QCOMPARE(player->formattedDuration(), QString("00:01"));
    }

    void playerAtTheEndOfTheFile_data()
    {
        QTest::addColumn<bool>("loop");
        QTest::newRow("stops") << false;
        QTest::newRow("loops") << true;
    }
    void playerAtTheEndOfTheFile()
    {
        QFETCH(bool, loop);
        const QString path = tmp.filePath("tone.wav");
        writeWave(path, 4410, 44100); // 0.1 s
        // Notices may be posted from the playback side while the test reads seen, so every access
        // holds the lock.
        std::mutex lock;
        QStringList seen;
        auto *center = NSNotificationCenter::defaultCenter();
        QList<int> ids;
        for (const QString &name : {MRAudioPlayerDidChangePlayStateNotification, MRAudioPlayerDidSeekNotification,
                                    MRAudioPlayerDidReachEndOfFileNotification})
            ids << center->addObserver(name, nullptr, [&](const NSNotification &n) {
                std::lock_guard<std::mutex> g(lock);
                seen << QString(n.name).remove("MRAudioPlayerDid").remove("Notification");
            });
        auto player = MRAudioPlayer::audioPlayerWithURL(QUrl::fromLocalFile(path));
        QVERIFY(player->audioFile());
        QCOMPARE(player->state(), uint64_t(MRAudioPlayer::Ready));
        player->setShouldLoop(loop);
        player->play();
        QCOMPARE(player->state(), uint64_t(MRAudioPlayer::Playing));
        // Twice through the 0.1 s file, however busy the machine.
        auto enough = [&] {
            std::lock_guard<std::mutex> g(lock);
            // When looping, two Seeks mean the file wrapped twice; otherwise the end-of-file
            // notice is the signal.
            return loop ? seen.count("Seek") >= 2 : seen.contains("ReachEndOfFile");
        };
        QTRY_VERIFY_WITH_TIMEOUT(enough(), 5000);
        // The extra 100 ms lets late notices arrive, so the checks below also catch unwanted extra
        // ones.
        QTest::qWait(100);
        {
            std::lock_guard<std::mutex> g(lock);
            if (loop) {
                QVERIFY(seen.count("Seek") >= 2);
                QVERIFY(!seen.contains("ReachEndOfFile"));
                // When looping, the play state changes once, when playback starts, and end of file
                // is never posted.
                QCOMPARE(seen.count("ChangePlayState"), 1);
            } else {
                // Without looping: the play state changes twice, then a seek back to the start,
                // then end of file; the frame index below ends at 0.
                QCOMPARE(seen, (QStringList{"ChangePlayState", "ChangePlayState", "Seek", "ReachEndOfFile"}));
            }
        }
        if (loop) {
            QCOMPARE(player->state(), uint64_t(MRAudioPlayer::Playing));
            QVERIFY(player->isPlaying());
            // A looping player would go on playing, so it is paused here.
            player->pause();
        } else {
            QCOMPARE(player->state(), uint64_t(MRAudioPlayer::EndOfFile));
            QVERIFY(!player->isPlaying());
            QCOMPARE(player->frameIndex(), int64_t(0));
        }
        for (int id : ids)
            center->removeObserver(id);
        // The file's level reached the speakers.
        const std::vector<float> played = io->played(speakers);
        const float peak = *std::max_element(played.begin(), played.end());
        // The played peak has to be within 0.01 of 8000 / 32768, about 0.244.
        QVERIFY2(std::fabs(peak - 8000 / 32768.0f) < 0.01f, qPrintable(QString::number(peak)));
    }

    // The player plays its own fresh reader, whatever format the given file was opened with.
    void playerKeepsItsOwnReader()
    {
        const QString path = tmp.filePath("tone.wav");
        // A 22050 Hz file, opened below as mono float at that rate.
        writeWave(path, 4410, 22050);
        AudioStreamBasicDescription mono = MRAudioUtilities::monoFloatFormatWithSampleRate(22050);
        auto file = MRAudioFile::audioFileWithURL(QUrl::fromLocalFile(path), nullptr, mono);
        QVERIFY(file);
        auto player = MRAudioPlayer::audioPlayerWithAudioFile(file);
        QVERIFY(player->audioFile() != file);
        const AudioStreamBasicDescription def = MRAudioFile::defaultClientFormat();
        // The player's file uses the default client format's channel count, and its output uses
        // the default sample rate, not the mono 22050 Hz the file was opened with.
        QCOMPARE(player->audioFile()->clientFormat().mChannelsPerFrame, def.mChannelsPerFrame);
        QCOMPARE(player->output()->inputFormat().mSampleRate, def.mSampleRate);
        // Built from a file object rather than a URL, the player has an empty url.
        QVERIFY(player->url().isEmpty());
        // A file that cannot be opened leaves the player without one.
        player->setAudioFile(MRAudioFile::audioFileWithURL(QUrl::fromLocalFile(tmp.filePath("none.wav"))));
        QVERIFY(!player->audioFile());
    }

    void routingRecordsTheSelectedInput()
    {
        RecordTimeDelegate d;
        const QString path = QDir(tmp.path()).filePath("Documents/macwav.caf");
        {
            MRRecordManager manager;
            manager.setDelegate(&d);
            // The path follows HOME, which initTestCase pointed at the temporary directory.
            QCOMPARE(manager.recordFilePath(), path);
            manager.setSelectInputDevice(MRAudioDevice::inputDevices().value(0));
            // In this run startRecord and stopRecord both return false, and the record timer
            // exists only between the two calls.
            QCOMPARE(manager.startRecord(), false);
            QVERIFY(manager.recordTimer() && manager.recordTimer()->isActive());
            // 1.3 s of recording, so the last reported time passes 1.0.
            QTest::qWait(1300);
            QCOMPARE(manager.stopRecord(), false);
            QVERIFY(!manager.recordTimer());
            QVERIFY(d.calls.load() > 10); // every write, and the timer
            QVERIFY2(d.last.load() > 1.0f, qPrintable(QString::number(d.last.load())));
        }
        // Started twice: the first file is given up cleanly for the second.
        {
            MRRecordManager manager;
            manager.setSelectInputDevice(MRAudioDevice::inputDevices().value(0));
            QCOMPARE(manager.startRecord(), false);
            QTest::qWait(100);
            // A second start while recording: 300 ms later the recorder holds more than 0.2 s, so
            // the new recording keeps running.
            QCOMPARE(manager.startRecord(), false);
            QTest::qWait(300);
            QVERIFY2(manager.recorder()->duration() > 0.2, qPrintable(QString::number(manager.recorder()->duration())));
            QCOMPARE(manager.stopRecord(), false);
        }
        QProcess p;
        // Both sessions write to the same path, so ffprobe sees the second file: AAC, two
        // channels, in an mp4-family container.
        p.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate:format=format_name",
                            "-of", "default=nw=1", path});
        p.waitForFinished(20000);
        const QString info = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(info.contains("codec_name=aac") && info.contains("channels=2") && info.contains("mp4"),
                 qPrintable(info));
    }
};

QTEST_GUILESS_MAIN(TestAudioUnits)
#include "tst_audiounits.moc"

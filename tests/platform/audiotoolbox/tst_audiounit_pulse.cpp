// The hardware output unit on the private PulseAudio server of the test
// harness: it hears the fixture microphone's 440 Hz sine, and a tone it plays
// to the speakers comes back on their monitor.
#include "AudioDeviceIO.h"
#include "AudioHardware.h"
#include "AudioUnit.h"
#include "PulseAudioBackend.h"
#include "SoundProbe.h"

#include <QtTest>
#include <atomic>
#include <cmath>
#include <mutex>

namespace {

// Scans the current backend's device records in order and returns the first whose name matches
// exactly. When nothing matches it returns kAudioObjectUnknown, which each test checks before
// using the id.
AudioObjectID deviceNamed(const std::string &name)
{
    std::vector<AudioDeviceRecord> all;
    AudioHardwareCurrentBackend()->devices(all);
    for (const auto &d : all)
        if (d.name == name)
            return d.id;
    return kAudioObjectUnknown;
}

// Builds packed signed 16-bit mono PCM, where one frame is one 2-byte sample. At rate 16000, one
// second of audio is 16000 frames or 32000 bytes.
AudioStreamBasicDescription monoInt16(double rate)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.mBitsPerChannel = 16;
    f.mChannelsPerFrame = 1;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 2;
    f.mBytesPerPacket = 2;
    return f;
}

// The test thread and the unit's input callback both use this object, and the mutex guards
// samples. The field unit must hold the instance before the unit starts, because the callback
// renders from it.
struct Recorder
{
    AudioUnit unit = nullptr;
    std::mutex lock;
    std::vector<int16_t> samples;

    // The input callback gets no audio in its list argument. It pulls the captured frames by
    // rendering the unit into a local buffer sized for monoInt16. For example, 512 frames give a
    // 1024-byte buffer. The block is appended even when the render fails, and the render status is
    // returned.
    static OSStatus input(void *ref, AudioUnitRenderActionFlags *flags, const AudioTimeStamp *time, UInt32 bus,
                          UInt32 frames, AudioBufferList *)
    {
        auto *r = static_cast<Recorder *>(ref);
        std::vector<int16_t> block(frames);
        AudioBufferList list{1, {{1, UInt32(frames * 2), block.data()}}};
        const OSStatus st = AudioUnitRender(r->unit, flags, time, bus, frames, &list);
        // The lock covers only the append, not the render.
        std::lock_guard<std::mutex> guard(r->lock);
        r->samples.insert(r->samples.end(), block.begin(), block.end());
        return st;
    }
};

// frame keeps counting across callbacks, so the sine's phase carries on from one block to the
// next.
struct Tone
{
    UInt64 frame = 0;
    static OSStatus render(void *ref, AudioUnitRenderActionFlags *, const AudioTimeStamp *, UInt32, UInt32 frames,
                           AudioBufferList *list)
    {
        auto *t = static_cast<Tone *>(ref);
        auto *p = static_cast<int16_t *>(list->mBuffers[0].mData);
        // Writes only mBuffers[0], matching the mono format set on the unit's input scope. At 1000
        // Hz and a kRate of 16000, one cycle is 16 samples. The peak of 12000 is about 0.37 of
        // full scale.
        for (UInt32 i = 0; i < frames; ++i, ++t->frame)
            p[i] = int16_t(12000 * std::sin(2 * M_PI * 1000.0 * double(t->frame) / SoundProbe::kRate));
        return 0;
    }
};

} // namespace

class TestAudioUnitPulse : public QObject
{
    Q_OBJECT
private slots:
    // Skips the whole case outside the private server, then installs the PulseAudio hardware
    // backend.
    void initTestCase()
    {
        if (!SoundProbe::privateServer())
            QSKIP("needs the private sound server of scripts/harness.sh");
        AudioHardwareSetBackend(std::make_shared<PulseAudioBackend>());
        AudioDeviceIOSetBackend(nullptr);
    }

    void hearsTheMicrophone()
    {
        const AudioObjectID mic = deviceNamed("MacBook Pro Microphone");
        QVERIFY(mic != kAudioObjectUnknown);
        Recorder rec;
        AudioComponentDescription d{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
        QCOMPARE(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &d), &rec.unit), 0);
        UInt32 on = 1, off = 0;
        // Input is enabled on element 1 and output disabled on element 0, so the unit only
        // captures.
        AudioUnitSetProperty(rec.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, 4);
        AudioUnitSetProperty(rec.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &off, 4);
        QCOMPARE(AudioUnitSetProperty(rec.unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &mic, 4), 0);
        const AudioStreamBasicDescription f = monoInt16(SoundProbe::kRate);
        // The format goes on the output scope of element 1, the side the callback renders captured
        // audio from.
        QCOMPARE(AudioUnitSetProperty(rec.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, sizeof(f)), 0);
        AURenderCallbackStruct cb{&Recorder::input, &rec};
        AudioUnitSetProperty(rec.unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1, &cb, sizeof(cb));
        QCOMPARE(AudioUnitInitialize(rec.unit), 0);
        QCOMPARE(AudioOutputUnitStart(rec.unit), 0);
        // 900 ms at 16000 Hz is about 14400 frames. The next check only asks for more than 8000.
        QTest::qWait(900);
        QCOMPARE(AudioOutputUnitStop(rec.unit), 0);
        std::vector<int16_t> s = rec.samples;
        QVERIFY2(s.size() > SoundProbe::kRate / 2, qPrintable(QString::number(s.size())));
        // Removes the first 4000 samples, a quarter second.
        s.erase(s.begin(), s.begin() + SoundProbe::kRate / 4); // the stream's start
        const double a = SoundProbe::amplitude(s, 440);
        QVERIFY2(a > SoundProbe::kPresent, qPrintable(QString::number(a)));
        // The 1000 Hz level must stay under a tenth of the 440 Hz level. A broadband signal would
        // pass the check before this one but fail here.
        QVERIFY(SoundProbe::amplitude(s, 1000) < a / 10);
        AudioComponentInstanceDispose(rec.unit);
    }

    void playsToTheSpeakers()
    {
        const AudioObjectID speakers = deviceNamed("MacBook Pro Speakers");
        QVERIFY(speakers != kAudioObjectUnknown);
        AudioUnit unit = nullptr;
        AudioComponentDescription d{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
        QCOMPARE(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &d), &unit), 0);
        QCOMPARE(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &speakers, 4), 0);
        const AudioStreamBasicDescription f = monoInt16(SoundProbe::kRate);
        // Sets the format on the input scope of element 0, the side the render callback fills.
        QCOMPARE(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof(f)), 0);
        Tone tone;
        AURenderCallbackStruct cb{&Tone::render, &tone};
        AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof(cb));
        QCOMPARE(AudioUnitInitialize(unit), 0);
        QCOMPARE(AudioOutputUnitStart(unit), 0);
        // Records the monitor in 300 ms pieces until 1000 Hz rises above 0.02, or 5000 ms have
        // passed.
        const bool heard = SoundProbe::waitUntilHeard(1000, "builtin_output.monitor", 5000);
        // Stops and disposes before the verdict, so a failed check does not leave the unit
        // playing.
        AudioOutputUnitStop(unit);
        AudioComponentInstanceDispose(unit);
        QVERIFY(heard);
    }
};

// Creates a QCoreApplication without a GUI, which gives QTest::qWait an event loop.
QTEST_GUILESS_MAIN(TestAudioUnitPulse)
#include "tst_audiounit_pulse.moc"

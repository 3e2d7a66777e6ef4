// The audio units against the in-memory clocked devices: what the hardware
// unit captures and plays, the converter's formats and rates, the mixer's
// volume and pan, graphs, render notifications and the statuses of misuse.
#include "AudioDeviceIO.h"
#include "AudioHardware.h"
#include "AudioUnit.h"
#include "MemoryAudioBackend.h"

#include <QtTest>
#include <atomic>
#include <cmath>
#include <chrono>
#include <mutex>
#include <thread>

// Registers the format struct so it can serve as a QTest data column and be read with QFETCH.
Q_DECLARE_METATYPE(AudioStreamBasicDescription)

namespace {

// Describes packed linear PCM. Bytes per frame cover every channel when interleaved and one
// channel when not: 16-bit stereo interleaved gives 4, and 32-bit float non-interleaved gives 4
// per buffer.
AudioStreamBasicDescription pcm(double rate, UInt32 channels, bool isFloat, UInt32 bits, bool interleaved)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = (isFloat ? UInt32(kAudioFormatFlagIsFloat) : UInt32(kAudioFormatFlagIsSignedInteger)) | kAudioFormatFlagIsPacked
                   | (interleaved ? 0u : UInt32(kAudioFormatFlagIsNonInterleaved));
    f.mBitsPerChannel = bits;
    f.mChannelsPerFrame = channels;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = bits / 8 * (interleaved ? channels : 1);
    f.mBytesPerPacket = f.mBytesPerFrame;
    return f;
}

// Finds the first matching component and instantiates it, returning null if either step fails,
// which callers check with QVERIFY.
AudioUnit newUnit(OSType type, OSType subType)
{
    AudioComponentDescription d{type, subType, kAudioUnitManufacturer_Apple, 0, 0};
    AudioUnit unit = nullptr;
    if (AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &d), &unit))
        return nullptr;
    return unit;
}

// Frequency from the rising zero crossings of one channel.
double frequencyOf(const std::vector<float> &interleaved, UInt32 channels, UInt32 channel, double rate)
{
    int crossings = 0;
    size_t first = 0, last = 0;
    // Starts one frame in so the previous sample of the same channel exists, and steps by the
    // channel count to stay on that channel.
    for (size_t i = channels + channel; i < interleaved.size(); i += channels) {
        if (interleaved[i - channels] < 0 && interleaved[i] >= 0) {
            if (!crossings)
                first = i / channels;
            last = i / channels;
            ++crossings;
        }
    }
    // The crossings span crossings - 1 whole periods between the first and the last; 11 crossings
    // between frames 0 and 1000 at 44100 Hz give 10 * 44100 / 1000 = 441 Hz. Fewer than two
    // crossings give 0.
    return crossings > 1 ? (crossings - 1) * rate / double(last - first) : 0;
}

// What the hardware unit's input callback renders, kept per slice.
struct Capture
{
    // The unit rendered from inside input; it must be the same unit that calls the callback.
    AudioUnit unit = nullptr;
    AudioStreamBasicDescription format{};
    std::mutex lock;
    std::vector<std::vector<uint8_t>> buffers; // first rendered slice, per buffer
    std::atomic<int> slices{0};
    OSStatus status = 0;
    // Backing storage for up to 8 buffers, reused for every slice; the list built in input points
    // into it.
    std::vector<uint8_t> store[8];

    // Called by the hardware unit when input is ready. It ignores the list argument, renders into
    // its own list, and keeps a copy of the first slice only.
    static OSStatus input(void *ref, AudioUnitRenderActionFlags *flags, const AudioTimeStamp *time, UInt32 bus,
                          UInt32 frames, AudioBufferList *)
    {
        auto *c = static_cast<Capture *>(ref);
        // One buffer per channel when non-interleaved, otherwise a single buffer holding all
        // channels.
        const UInt32 n = (c->format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? c->format.mChannelsPerFrame : 1;
        // The count field plus n AudioBuffer records, with 8 spare bytes, sized by hand because
        // AudioBufferList declares only one buffer.
        std::vector<uint8_t> header(sizeof(UInt32) + sizeof(AudioBuffer) * n + 8);
        auto *list = reinterpret_cast<AudioBufferList *>(header.data());
        list->mNumberBuffers = n;
        for (UInt32 i = 0; i < n; ++i) {
            // Zero-filled to frames times bytes per frame on every slice, so a buffer the render
            // leaves untouched reads as silence.
            c->store[i].assign(frames * c->format.mBytesPerFrame, 0);
            list->mBuffers[i] = {1, UInt32(c->store[i].size()), c->store[i].data()};
        }
        const OSStatus st = AudioUnitRender(c->unit, flags, time, bus, frames, list);
        // The lock covers status and buffers, which the test thread reads after stopping the unit.
        std::lock_guard<std::mutex> guard(c->lock);
        c->status = st;
        if (c->buffers.empty())
            for (UInt32 i = 0; i < n; ++i)
                c->buffers.push_back(c->store[i]);
        // Atomic so the test thread can poll it while slices arrive.
        ++c->slices;
        return st;
    }
};

// A render callback playing a sine in a given format.
struct Tone
{
    AudioStreamBasicDescription format{};
    double frequency = 440;
    float amplitude = 0.5f;
    // Running frame index, so the sine's phase carries on across calls instead of restarting with
    // each slice.
    UInt64 frame = 0;
    std::atomic<int> calls{0};
    std::atomic<bool> stopFromCallback{false};
    AudioUnit stopUnit = nullptr;
    int lingerMs = 0; // how long the callback goes on after stopping the unit
    // stopped is set right after the stop call and finishedAfterStop only after lingerMs, so a
    // test can tell whether a later call waited for the callback to return.
    std::atomic<bool> stopped{false}, finishedAfterStop{false};

    static OSStatus render(void *ref, AudioUnitRenderActionFlags *, const AudioTimeStamp *, UInt32, UInt32 frames,
                           AudioBufferList *list)
    {
        auto *t = static_cast<Tone *>(ref);
        ++t->calls;
        // Non-interleaved writes each channel to its own buffer at index i; interleaved writes
        // buffer 0 at i * channels + c.
        const bool ni = t->format.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
        const UInt32 ch = t->format.mChannelsPerFrame;
        for (UInt32 i = 0; i < frames; ++i, ++t->frame) {
            const float v = t->amplitude * float(std::sin(2 * M_PI * t->frequency * t->frame / t->format.mSampleRate));
            for (UInt32 c = 0; c < ch; ++c) {
                if (t->format.mBitsPerChannel == 16) {
                    auto *p = static_cast<int16_t *>(list->mBuffers[ni ? c : 0].mData);
                    // Scaled by 32767, so amplitude 0.5 gives 16383.
                    p[ni ? i : i * ch + c] = int16_t(v * 32767);
                } else {
                    auto *p = static_cast<float *>(list->mBuffers[ni ? c : 0].mData);
                    p[ni ? i : i * ch + c] = v;
                }
            }
        }
        if (t->stopFromCallback.load() && t->stopUnit) {
            // Cleared first so the unit is stopped from one callback only.
            t->stopFromCallback = false;
            AudioOutputUnitStop(t->stopUnit);
            t->stopped = true;
            // Keeps this callback running for lingerMs after its unit was stopped.
            std::this_thread::sleep_for(std::chrono::milliseconds(t->lingerMs));
            t->finishedAfterStop = true;
        }
        return 0;
    }
};

} // namespace

class TestAudioUnit : public QObject
{
    Q_OBJECT

    std::shared_ptr<MemoryAudioBackend> hw;
    std::shared_ptr<MemoryAudioDeviceIO> io;
    AudioObjectID mic = 0, speakers = 0;

private slots:
    void init()
    {
        // Each test gets fresh backends, so streams, signals and injected failures do not carry
        // over between tests.
        hw = std::make_shared<MemoryAudioBackend>();
        // The microphone has 2 input channels and no output channels; the speakers have the
        // reverse.
        mic = hw->addDevice("MacBook Pro Microphone", "mic", 2, 0);
        speakers = hw->addDevice("MacBook Pro Speakers", "speakers", 0, 2);
        hw->setDefault(true, mic);
        hw->setDefault(false, speakers);
        AudioHardwareSetBackend(hw);
        io = std::make_shared<MemoryAudioDeviceIO>();
        // The mic delivers a constant 0.5 on channel 0 and -0.25 on every other channel at any
        // frame, so the first captured frame can be checked exactly.
        io->setSignal(mic, [](UInt32 c, UInt64) { return c == 0 ? 0.5f : -0.25f; });
        AudioDeviceIOSetBackend(io);
    }
    void cleanup()
    {
        // Both backends are cleared after each test, so none outlives the test that made it.
        AudioDeviceIOSetBackend(nullptr);
        AudioHardwareSetBackend(nullptr);
    }

    void capturesInTheClientFormat_data()
    {
        QTest::addColumn<AudioStreamBasicDescription>("format");
        QTest::addColumn<QVector<float>>("firstFrame"); // per channel
        QTest::newRow("float non-interleaved stereo") << pcm(48000, 2, true, 32, false) << QVector<float>{0.5f, -0.25f};
        QTest::newRow("int16 interleaved stereo") << pcm(48000, 2, false, 16, true) << QVector<float>{0.5f, -0.25f};
        // Mono is the mean of the two channels: (0.5 + -0.25) / 2 = 0.125.
        QTest::newRow("float mono mixes down") << pcm(48000, 1, true, 32, true) << QVector<float>{0.125f};
        // Channels beyond the mic's two are filled with zero.
        QTest::newRow("four channels, extra ones silent") << pcm(48000, 4, true, 32, false)
                                                         << QVector<float>{0.5f, -0.25f, 0, 0};
    }
    void capturesInTheClientFormat()
    {
        QFETCH(AudioStreamBasicDescription, format);
        QFETCH(QVector<float>, firstFrame);
        Capture cap;
        cap.format = format;
        cap.unit = newUnit(kAudioUnitType_Output, kAudioUnitSubType_HALOutput);
        QVERIFY(cap.unit);
        UInt32 on = 1, off = 0;
        // Bus 1 is the input side and bus 0 the output side; input is enabled and output disabled,
        // which makes this a capture-only unit.
        QCOMPARE(AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, 4), 0);
        QCOMPARE(AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &off, 4), 0);
        AudioDeviceID dev = mic;
        QCOMPARE(AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &dev, 4), 0);
        // The device side reports the device's own rate and channels.
        AudioStreamBasicDescription deviceSide{};
        UInt32 size = sizeof(deviceSide);
        // Before any client format is set, the input scope of bus 1 reports the mic's 48 kHz and 2
        // channels.
        QCOMPARE(AudioUnitGetProperty(cap.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, &deviceSide, &size), 0);
        QCOMPARE(deviceSide.mSampleRate, 48000.0);
        QCOMPARE(deviceSide.mChannelsPerFrame, 2u);
        // The output scope of bus 1 is the format the callback receives; the unit converts the
        // device's stereo into it.
        QCOMPARE(AudioUnitSetProperty(cap.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &format, sizeof(format)), 0);
        AURenderCallbackStruct cb{&Capture::input, &cap};
        QCOMPARE(AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1, &cb, sizeof(cb)), 0);
        QCOMPARE(AudioUnitInitialize(cap.unit), 0);
        QCOMPARE(AudioOutputUnitStart(cap.unit), 0);
        // Three slices show that capture runs steadily, not just that it started.
        QTRY_VERIFY_WITH_TIMEOUT(cap.slices.load() >= 3, 2000);
        QCOMPARE(AudioOutputUnitStop(cap.unit), 0);
        const int after = cap.slices.load();
        QTest::qWait(50);
        QCOMPARE(cap.slices.load(), after); // stopped means no more callbacks
        // Stopping also closes the device stream.
        QCOMPARE(io->openStreams(), 0);
        QCOMPARE(cap.status, 0);

        const bool ni = format.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
        for (int c = 0; c < firstFrame.size(); ++c) {
            // Interleaved channels sit side by side in buffer 0, so int16 channel 1 starts at byte
            // 2; non-interleaved channels each start at byte 0 of their own buffer.
            const uint8_t *p = cap.buffers[ni ? c : 0].data() + (ni ? 0 : c * format.mBitsPerChannel / 8);
            float v;
            // 0.5 stored as int16 is 16383, and 16383 / 32768 is within 1e-3 of 0.5.
            if (format.mBitsPerChannel == 16)
                v = *reinterpret_cast<const int16_t *>(p) / 32768.0f;
            else
                v = *reinterpret_cast<const float *>(p);
            QVERIFY2(std::fabs(v - firstFrame[c]) < 1e-3, qPrintable(QString("channel %1: %2").arg(c).arg(v)));
        }
        AudioComponentInstanceDispose(cap.unit);
    }

    // Converter → mixer → hardware output, as a graph: a 24 kHz mono int16
    // tone arrives at the 2-channel speakers at the mixer's 44.1 kHz, at its
    // pitch, scaled by the volume and panned hard left.
    void graphPlaysThroughConverterAndMixer()
    {
        AUGraph graph = nullptr;
        QCOMPARE(NewAUGraph(&graph), 0);
        AudioComponentDescription conv{kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter, kAudioUnitManufacturer_Apple, 0, 0};
        AudioComponentDescription mix{kAudioUnitType_Mixer, kAudioUnitSubType_StereoMixer, kAudioUnitManufacturer_Apple, 0, 0};
        AudioComponentDescription out{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
        AUNode cn, mn, on;
        QCOMPARE(AUGraphAddNode(graph, &conv, &cn), 0);
        QCOMPARE(AUGraphAddNode(graph, &mix, &mn), 0);
        QCOMPARE(AUGraphAddNode(graph, &out, &on), 0);
        AudioUnit cu = nullptr;
        // Units exist only once the graph is open, so asking for one earlier fails.
        QCOMPARE(AUGraphNodeInfo(graph, cn, nullptr, &cu), kAUGraphErr_InvalidConnection); // not open yet
        QCOMPARE(AUGraphOpen(graph), 0);
        // The converter feeds mixer bus 0, and the mixer feeds output bus 0.
        QCOMPARE(AUGraphConnectNodeInput(graph, cn, 0, mn, 0), 0);
        QCOMPARE(AUGraphConnectNodeInput(graph, mn, 0, on, 0), 0);
        AudioUnit mu = nullptr, ou = nullptr;
        QCOMPARE(AUGraphNodeInfo(graph, cn, nullptr, &cu), 0);
        QCOMPARE(AUGraphNodeInfo(graph, mn, nullptr, &mu), 0);
        QCOMPARE(AUGraphNodeInfo(graph, on, nullptr, &ou), 0);

        Tone tone;
        tone.format = pcm(24000, 1, false, 16, true);
        // The mixer's format, 44.1 kHz non-interleaved float stereo, is used on the converter's
        // output and on both sides of the mixer.
        const AudioStreamBasicDescription client = pcm(44100, 2, true, 32, false);
        // The converter takes in the tone's 24 kHz mono int16 and changes its rate, sample type
        // and channel count.
        QCOMPARE(AudioUnitSetProperty(cu, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &tone.format, sizeof(client)), 0);
        QCOMPARE(AudioUnitSetProperty(cu, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &client, sizeof(client)), 0);
        QCOMPARE(AudioUnitSetProperty(mu, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &client, sizeof(client)), 0);
        QCOMPARE(AudioUnitSetProperty(mu, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &client, sizeof(client)), 0);
        AURenderCallbackStruct cb{&Tone::render, &tone};
        QCOMPARE(AudioUnitSetProperty(cu, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof(cb)), 0);
        AudioDeviceID dev = speakers;
        QCOMPARE(AudioUnitSetProperty(ou, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &dev, 4), 0);
        // Volume 0.5 on a tone of amplitude 0.5 should give a peak of 0.25 on the left speaker.
        QCOMPARE(AudioUnitSetParameter(mu, kStereoMixerParam_Volume, kAudioUnitScope_Input, 0, 0.5f, 0), 0);
        QCOMPARE(AudioUnitSetParameter(mu, kStereoMixerParam_Pan, kAudioUnitScope_Input, 0, -1.0f, 0), 0);
        AudioUnitParameterValue pan = 0;
        QCOMPARE(AudioUnitGetParameter(mu, kStereoMixerParam_Pan, kAudioUnitScope_Input, 0, &pan), 0);
        QCOMPARE(pan, -1.0f);

        // Starting before initializing fails with Uninitialized and leaves the graph stopped.
        QCOMPARE(AUGraphStart(graph), kAudioUnitErr_Uninitialized);
        QCOMPARE(AUGraphInitialize(graph), 0);
        Boolean running = 1;
        QCOMPARE(AUGraphIsRunning(graph, &running), 0);
        QVERIFY(!running);
        QCOMPARE(AUGraphStart(graph), 0);
        QCOMPARE(AUGraphIsRunning(graph, &running), 0);
        QVERIFY(running);
        // The speakers record interleaved stereo, so 2 * 8192 samples are 8192 frames.
        QTRY_VERIFY_WITH_TIMEOUT(io->played(speakers).size() >= 2 * 8192, 3000);
        QCOMPARE(AUGraphStop(graph), 0);
        QCOMPARE(AUGraphIsRunning(graph, &running), 0);
        QVERIFY(!running);

        const auto opened = io->opened();
        // Only the output unit opens a device stream, for output at the mixer's 44100 Hz rather
        // than the tone's 24000 Hz.
        QCOMPARE(int(opened.size()), 1);
        QCOMPARE(opened[0].input, false);
        QCOMPARE(opened[0].sampleRate, 44100.0);
        QCOMPARE(io->playedChannels(speakers), 2u);
        const std::vector<float> played = io->played(speakers);
        float left = 0, right = 0;
        // Walks frame by frame: even indices are left and odd indices are right.
        for (size_t i = 0; i < played.size(); i += 2) {
            left = std::max(left, std::fabs(played[i]));
            right = std::max(right, std::fabs(played[i + 1]));
        }
        QVERIFY2(std::fabs(left - 0.25f) < 0.01f, qPrintable(QString::number(left)));
        // Pan -1 leaves the right channel exactly silent.
        QCOMPARE(right, 0.0f);
        // The tone keeps its 440 Hz pitch through the change from 24 kHz to 44.1 kHz.
        const double f = frequencyOf(played, 2, 0, 44100);
        QVERIFY2(std::fabs(f - 440) < 5, qPrintable(QString::number(f)));
        QCOMPARE(DisposeAUGraph(graph), 0);
    }

    // A render callback may stop its own unit (a player at the end of its
    // file): the device thread ends without waiting on itself.
    void stopFromInsideTheRenderThread()
    {
        AudioUnit unit = newUnit(kAudioUnitType_Output, kAudioUnitSubType_HALOutput);
        Tone tone;
        tone.format = pcm(44100, 2, true, 32, false);
        tone.stopUnit = unit;
        AudioDeviceID dev = speakers;
        QCOMPARE(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &dev, 4), 0);
        AURenderCallbackStruct cb{&Tone::render, &tone};
        QCOMPARE(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof(cb)), 0);
        QCOMPARE(AudioUnitInitialize(unit), 0);
        QCOMPARE(AudioOutputUnitStart(unit), 0);
        // Two calls show the device thread is running before it is asked to stop.
        QTRY_VERIFY_WITH_TIMEOUT(tone.calls.load() >= 2, 2000);
        // The next render call stops the unit from inside the device thread.
        tone.stopFromCallback = true;
        // The stream closes without the main thread calling stop.
        QTRY_COMPARE_WITH_TIMEOUT(io->openStreams(), 0, 2000);
        const int calls = tone.calls.load();
        QTest::qWait(50);
        // No callback arrives within 50 ms after the stream closed.
        QCOMPARE(tone.calls.load(), calls);
        // And it starts again.
        QCOMPARE(AudioOutputUnitStart(unit), 0);
        // A call beyond the earlier count shows that a restart after a self-stop works.
        QTRY_VERIFY_WITH_TIMEOUT(tone.calls.load() > calls, 2000);
        QCOMPARE(AudioComponentInstanceDispose(unit), 0);
        // Disposing leaves no stream open.
        QCOMPARE(io->openStreams(), 0);
    }

    // The callback that stopped its unit may still be running when the unit
    // is disposed: the disposal waits for it rather than freeing the unit
    // under it.
    void disposeWaitsForACallbackThatStoppedItsUnit()
    {
        AudioUnit unit = newUnit(kAudioUnitType_Output, kAudioUnitSubType_HALOutput);
        Tone tone;
        tone.format = pcm(44100, 2, true, 32, false);
        tone.stopUnit = unit;
        // The callback lingers 300 ms after stopping, long enough for the disposal below to
        // overlap it.
        tone.lingerMs = 300;
        AudioDeviceID dev = speakers;
        QCOMPARE(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &dev, 4), 0);
        AURenderCallbackStruct cb{&Tone::render, &tone};
        QCOMPARE(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof(cb)), 0);
        QCOMPARE(AudioUnitInitialize(unit), 0);
        // Set before starting, so the very first render call stops the unit.
        tone.stopFromCallback = true;
        QCOMPARE(AudioOutputUnitStart(unit), 0);
        // Waits only until the stop call has returned inside the callback, while the callback
        // still sleeps.
        QTRY_VERIFY_WITH_TIMEOUT(tone.stopped.load(), 2000);
        QCOMPARE(AudioComponentInstanceDispose(unit), 0);
        // True only if the disposal waited out the rest of the sleep.
        QVERIFY(tone.finishedAfterStop.load());
        QCOMPARE(io->openStreams(), 0);
    }

    // A notification removed while a device thread is calling it is no
    // longer running once the removal returns: its owner may go next.
    void removedNotificationIsNoLongerRunning()
    {
        struct Slow
        {
            // entered greater than left means a call is in progress.
            std::atomic<int> entered{0}, left{0};
            static OSStatus notify(void *ref, AudioUnitRenderActionFlags *, const AudioTimeStamp *, UInt32, UInt32,
                                   AudioBufferList *)
            {
                auto *s = static_cast<Slow *>(ref);
                ++s->entered;
                // Long enough that the removal below arrives while a call is sleeping.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                ++s->left;
                return 0;
            }
        } slow;
        AudioUnit unit = newUnit(kAudioUnitType_Output, kAudioUnitSubType_HALOutput);
        Tone tone;
        tone.format = pcm(44100, 2, true, 32, false);
        AudioDeviceID dev = speakers;
        QCOMPARE(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &dev, 4), 0);
        AURenderCallbackStruct cb{&Tone::render, &tone};
        QCOMPARE(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof(cb)), 0);
        QCOMPARE(AudioUnitInitialize(unit), 0);
        QCOMPARE(AudioUnitAddRenderNotify(unit, &Slow::notify, &slow), 0);
        QCOMPARE(AudioOutputUnitStart(unit), 0);
        QTRY_VERIFY_WITH_TIMEOUT(slow.entered.load() > slow.left.load(), 2000);
        QCOMPARE(AudioUnitRemoveRenderNotify(unit, &Slow::notify, &slow), 0);
        // Equal counts right after the removal returns show that it waited for the running call.
        QCOMPARE(slow.left.load(), slow.entered.load());
        QCOMPARE(AudioComponentInstanceDispose(unit), 0);
    }

    void renderNotificationsBracketEveryRender()
    {
        // This mixer is rendered by hand with AudioUnitRender, with no device thread involved.
        AudioUnit mixer = newUnit(kAudioUnitType_Mixer, kAudioUnitSubType_StereoMixer);
        Tone tone;
        tone.format = pcm(44100, 2, true, 32, false);
        AURenderCallbackStruct cb{&Tone::render, &tone};
        QCOMPARE(AudioUnitSetProperty(mixer, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof(cb)), 0);
        // Static because the lambda captures nothing and so converts to the plain function pointer
        // the notify call takes.
        static std::vector<UInt32> seen;
        seen.clear();
        auto notify = [](void *, AudioUnitRenderActionFlags *flags, const AudioTimeStamp *, UInt32, UInt32,
                         AudioBufferList *) -> OSStatus {
            seen.push_back(*flags);
            return 0;
        };
        QCOMPARE(AudioUnitAddRenderNotify(mixer, notify, nullptr), 0);
        AudioTimeStamp t{};
        AudioUnitRenderActionFlags flags = 0;
        float left[256], right[256];
        // A hand-built list with room for two buffers, one for each channel of the non-interleaved
        // float tone.
        struct { UInt32 n; AudioBuffer b[2]; } list{2, {{1, sizeof(left), left}, {1, sizeof(right), right}}};
        auto *abl = reinterpret_cast<AudioBufferList *>(&list);
        QCOMPARE(AudioUnitRender(mixer, &flags, &t, 0, 256, abl), kAudioUnitErr_Uninitialized);
        QCOMPARE(AudioUnitInitialize(mixer), 0);
        QCOMPARE(AudioUnitRender(mixer, &flags, &t, 0, 256, abl), 0);
        // One PreRender and one PostRender for a single render, in that order; the failed render
        // above added neither.
        QCOMPARE(seen, (std::vector<UInt32>{kAudioUnitRenderAction_PreRender, kAudioUnitRenderAction_PostRender}));
        // The tone writes the same value to each channel, and frame 10 of the sine is not zero.
        QCOMPARE(left[10], right[10]);
        QVERIFY(left[10] != 0);
        UInt32 max = 256;
        // 256 frames is now the most a single render may process.
        QCOMPARE(AudioUnitSetProperty(mixer, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &max, 4), 0);
        list.b[0].mDataByteSize = list.b[1].mDataByteSize = sizeof(left);
        // 257 frames exceed that limit and are refused.
        QCOMPARE(AudioUnitRender(mixer, &flags, &t, 0, 257, abl), kAudioUnitErr_TooManyFramesToProcess);
        AudioComponentInstanceDispose(mixer);
    }

    void misuseGivesStatuses()
    {
        // "aufx" with no subtype matches no component here.
        AudioComponentDescription none{fourCC("aufx"), 0, 0, 0, 0};
        QVERIFY(!AudioComponentFindNext(nullptr, &none));
        AudioComponentDescription anyOutput{kAudioUnitType_Output, 0, 0, 0, 0};
        AudioComponent first = AudioComponentFindNext(nullptr, &anyOutput);
        QVERIFY(first);
        // Searching on from the first output finds a second, different component.
        QVERIFY(AudioComponentFindNext(first, &anyOutput)); // the default output follows
        QVERIFY(AudioComponentFindNext(first, &anyOutput) != first);

        AudioUnit hal = newUnit(kAudioUnitType_Output, kAudioUnitSubType_HALOutput);
        // 8-bit integer samples are refused on the client side.
        AudioStreamBasicDescription bad = pcm(44100, 2, false, 8, true);
        QCOMPARE(AudioUnitSetProperty(hal, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &bad, sizeof(bad)),
                 kAudioUnitErr_FormatNotSupported);
        AudioStreamBasicDescription aac{};
        aac.mFormatID = kAudioFormatMPEG4AAC;
        aac.mSampleRate = 44100;
        aac.mChannelsPerFrame = 2;
        QCOMPARE(AudioUnitSetProperty(hal, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &aac, sizeof(aac)),
                 kAudioUnitErr_FormatNotSupported);
        // No device in the backend set up by init has this id.
        AudioDeviceID unknown = 4242;
        QCOMPARE(AudioUnitSetProperty(hal, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &unknown, 4),
                 OSStatus(kAudioHardwareBadDeviceError));
        // The volume parameter belongs to the mixer; the hardware unit does not accept it.
        QCOMPARE(AudioUnitSetParameter(hal, kStereoMixerParam_Volume, kAudioUnitScope_Input, 0, 1, 0),
                 kAudioUnitErr_InvalidParameter);
        QCOMPARE(AudioOutputUnitStart(hal), kAudioUnitErr_Uninitialized);
        QCOMPARE(AudioUnitInitialize(hal), 0);
        UInt32 on = 1;
        QCOMPARE(AudioUnitSetProperty(hal, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, 4), 0);
        QCOMPARE(AudioOutputUnitStart(hal), 0); // no device: runs with nothing to do
        // Enabling input again while running is refused, even with the same value.
        QCOMPARE(AudioUnitSetProperty(hal, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, 4),
                 kAudioUnitErr_CannotDoInCurrentContext);
        AudioDeviceID mine = mic;
        // Changing the device while running is refused in the same way.
        QCOMPARE(AudioUnitSetProperty(hal, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &mine, 4),
                 kAudioUnitErr_CannotDoInCurrentContext);
        QCOMPARE(AudioOutputUnitStop(hal), 0);
        // A device that refuses its stream: the start fails with its status.
        AudioDeviceID dev = speakers;
        // Uninitialized first, so the device can be changed and the unit set up again.
        AudioUnitUninitialize(hal);
        QCOMPARE(AudioUnitSetProperty(hal, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &dev, 4), 0);
        Tone tone;
        tone.format = pcm(44100, 2, true, 32, false);
        AURenderCallbackStruct cb{&Tone::render, &tone};
        AudioUnitSetProperty(hal, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof(cb));
        AudioUnitInitialize(hal);
        // Makes the speakers refuse their next open with this status, which start then returns.
        io->failOpen(speakers, kAudioHardwareNotRunningError);
        QCOMPARE(AudioOutputUnitStart(hal), OSStatus(kAudioHardwareNotRunningError));
        AudioComponentInstanceDispose(hal);

        AUGraph graph = nullptr;
        NewAUGraph(&graph);
        AUNode n;
        // No component matches, so no node is added.
        QCOMPARE(AUGraphAddNode(graph, &none, &n), kAUGraphErr_NodeNotFound);
        AudioComponentDescription mix{kAudioUnitType_Mixer, kAudioUnitSubType_StereoMixer, kAudioUnitManufacturer_Apple, 0, 0};
        QCOMPARE(AUGraphAddNode(graph, &mix, &n), 0);
        // n + 7 names no node in this graph.
        QCOMPARE(AUGraphConnectNodeInput(graph, n, 0, n + 7, 0), kAUGraphErr_NodeNotFound);
        QCOMPARE(AUGraphOpen(graph), 0);
        QCOMPARE(AUGraphInitialize(graph), kAUGraphErr_OutputNodeErr); // nothing drives it
        DisposeAUGraph(graph);
    }
};

QTEST_GUILESS_MAIN(TestAudioUnit)
#include "tst_audiounit.moc"

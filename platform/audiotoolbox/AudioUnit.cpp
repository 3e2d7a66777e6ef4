/*
 * Implements audio components, audio units and graphs. There are four component kinds: the
 * hardware output unit, which uses a device or the default output, a format converter and a stereo
 * mixer. AudioUnitRender locks the unit, runs pre-render notifications, then dispatches on the
 * unit's type. A converter or mixer pulls bus 0 from a connected unit or a render callback, turns
 * it into interleaved floats, remaps channels, resamples or applies gain, and writes the result in
 * its output format. The hardware unit's element 1 returns the device slice being captured.
 * Hardware units open device streams when started; on each device thread, captureSlice calls the
 * input callback and playSlice pulls element 0. Graphs keep node descriptions and connections,
 * create units when opened, and start and stop through their first output-type node.
 */
#include "AudioUnit.h"

#include "AudioDeviceIO.h"
#include "AudioHardware.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Components are the four kinds of unit; a component pointer is the address
// of its description in this table.
const AudioComponentDescription kComponents[] = {
    {kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0},
    {kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput, kAudioUnitManufacturer_Apple, 0, 0},
    {kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter, kAudioUnitManufacturer_Apple, 0, 0},
    {kAudioUnitType_Mixer, kAudioUnitSubType_StereoMixer, kAudioUnitManufacturer_Apple, 0, 0},
};

// Frames per slice for every device stream a hardware unit opens.
const UInt32 kSliceFrames = 512;
const UInt32 kDefaultMaxFrames = 4096;

// A zero field in the wanted description matches anything.
bool matches(OSType wanted, OSType have)
{
    return wanted == 0 || wanted == have;
}

// Accepts little-endian linear PCM only: 32-bit float, or 16- or 32-bit integers, which sampleAt
// reads as signed.
bool supported(const AudioStreamBasicDescription &f)
{
    if (f.mFormatID != kAudioFormatLinearPCM || f.mChannelsPerFrame == 0 || f.mSampleRate <= 0)
        return false;
    if (f.mFormatFlags & kAudioFormatFlagIsBigEndian)
        return false;
    if (f.mFormatFlags & kAudioFormatFlagIsFloat)
        return f.mBitsPerChannel == 32;
    return f.mBitsPerChannel == 16 || f.mBitsPerChannel == 32;
}

bool nonInterleaved(const AudioStreamBasicDescription &f)
{
    return f.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
}

// Bytes per sample: 2 for 16-bit, 4 for 32-bit.
UInt32 sampleBytes(const AudioStreamBasicDescription &f)
{
    return f.mBitsPerChannel / 8;
}

// Integers are scaled into [-1, 1): int16 -32768 becomes -1.0 and 16384 becomes 0.5. The 32-bit
// case divides in double to keep precision.
float sampleAt(const AudioStreamBasicDescription &f, const uint8_t *p)
{
    if (f.mFormatFlags & kAudioFormatFlagIsFloat) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (f.mBitsPerChannel == 16) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v / 32768.0f;
    }
    int32_t v;
    std::memcpy(&v, p, 4);
    return float(v / 2147483648.0);
}

// Floats are stored as given. Integers are clamped to [-1, 1], and the top is held to the largest
// code: +1.0 becomes 32767 rather than 32768, while -1.0 becomes -32768.
void storeSample(const AudioStreamBasicDescription &f, uint8_t *p, float v)
{
    if (f.mFormatFlags & kAudioFormatFlagIsFloat) {
        std::memcpy(p, &v, 4);
        return;
    }
    const double c = std::max(-1.0, std::min(1.0, double(v)));
    if (f.mBitsPerChannel == 16) {
        const int16_t s = int16_t(std::lround(std::min(c * 32768.0, 32767.0)));
        std::memcpy(p, &s, 2);
    } else {
        const int32_t s = int32_t(std::llround(std::min(c * 2147483648.0, 2147483647.0)));
        std::memcpy(p, &s, 4);
    }
}

// Where channel `c` of the format lies in a buffer list: its buffer, the bytes
// from one frame to the next and the channel's first byte. Null when a
// non-interleaved list holds fewer buffers than the format has channels.
const AudioBuffer *channelBuffer(const AudioBufferList *list, const AudioStreamBasicDescription &f,
                                 UInt32 c, UInt32 &stride, UInt32 &offset)
{
    // For example, for interleaved stereo 16-bit, channel 1 has stride 4 and offset 2. For
    // non-interleaved data, each channel has its own buffer with stride 2 and offset 0.
    const UInt32 sb = sampleBytes(f);
    if (nonInterleaved(f)) {
        if (c >= list->mNumberBuffers)
            return nullptr;
        stride = sb;
        offset = 0;
        return &list->mBuffers[c];
    }
    stride = sb * f.mChannelsPerFrame;
    offset = sb * c;
    return &list->mBuffers[0];
}

// Interleaved floats of the format's channels, read from a buffer list. A
// buffer shorter than the frames asked for reads as silence past its end.
void readFloats(const AudioBufferList *list, const AudioStreamBasicDescription &f, UInt32 frames,
                std::vector<float> &out)
{
    const UInt32 ch = f.mChannelsPerFrame;
    // Pre-zeroed, so channels without a buffer or data read as silence.
    out.assign(size_t(frames) * ch, 0.0f);
    const UInt32 sb = sampleBytes(f);
    for (UInt32 c = 0; c < ch; ++c) {
        UInt32 stride, offset;
        const AudioBuffer *b = channelBuffer(list, f, c, stride, offset);
        // Buffer indices only grow with c, so once one channel lacks a buffer, every later channel
        // does too.
        if (!b)
            break;
        if (!b->mData)
            continue;
        const auto *base = static_cast<const uint8_t *>(b->mData);
        for (UInt32 i = 0; i < frames; ++i) {
            const size_t at = size_t(i) * stride + offset;
            // Bounds are checked against the buffer's byte size, so a short buffer leaves the rest
            // of its frames silent.
            if (at + sb > b->mDataByteSize)
                break;
            out[size_t(i) * ch + c] = sampleAt(f, base + at);
        }
    }
}

// Expects in to hold frames × channels interleaved floats of the format, and each buffer to hold
// frames samples. A channel with no buffer or no data is skipped.
void writeFloats(const std::vector<float> &in, const AudioStreamBasicDescription &f, UInt32 frames,
                 AudioBufferList *list)
{
    const UInt32 ch = f.mChannelsPerFrame;
    for (UInt32 c = 0; c < ch; ++c) {
        UInt32 stride, offset;
        const AudioBuffer *b = channelBuffer(list, f, c, stride, offset);
        if (!b)
            break;
        if (!b->mData)
            continue;
        auto *base = static_cast<uint8_t *>(b->mData);
        for (UInt32 i = 0; i < frames; ++i)
            storeSample(f, base + size_t(i) * stride + offset, in[size_t(i) * ch + c]);
    }
}

// Mono is spread over every channel; more channels into mono are averaged;
// otherwise channels are kept by position and missing ones are silent.
std::vector<float> mapChannels(const std::vector<float> &in, UInt32 inCh, UInt32 outCh, UInt32 frames)
{
    // For example, 2 into 1 gives (L + R) / 2. 2 into 4 leaves channels 2 and 3 silent. 3 into 2
    // drops channel 2.
    if (inCh == outCh)
        return in;
    std::vector<float> out(size_t(frames) * outCh, 0.0f);
    for (UInt32 i = 0; i < frames; ++i) {
        const float *src = &in[size_t(i) * inCh];
        float *dst = &out[size_t(i) * outCh];
        if (inCh == 1) {
            std::fill(dst, dst + outCh, src[0]);
        } else if (outCh == 1) {
            float sum = 0;
            for (UInt32 c = 0; c < inCh; ++c)
                sum += src[c];
            dst[0] = sum / float(inCh);
        } else {
            for (UInt32 c = 0; c < std::min(inCh, outCh); ++c)
                dst[c] = src[c];
        }
    }
    return out;
}

// Buffers in a format for a number of frames, kept by a unit between renders.
struct ScratchList
{
    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> data;

    // AudioBufferList has a variable length, so the header bytes are sized for n buffers. For
    // non-interleaved data, mBytesPerFrame counts one channel, so each buffer holds frames × that
    // many bytes. The list returned stays valid only until the next prepare, which reassigns the
    // storage.
    AudioBufferList *prepare(const AudioStreamBasicDescription &f, UInt32 frames)
    {
        const UInt32 n = nonInterleaved(f) ? f.mChannelsPerFrame : 1;
        header.assign(offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * n, 0);
        data.resize(n);
        auto *list = reinterpret_cast<AudioBufferList *>(header.data());
        list->mNumberBuffers = n;
        const UInt32 bytes = frames * f.mBytesPerFrame;
        for (UInt32 i = 0; i < n; ++i) {
            data[i].assign(bytes, 0);
            list->mBuffers[i].mNumberChannels = nonInterleaved(f) ? 1 : f.mChannelsPerFrame;
            list->mBuffers[i].mDataByteSize = bytes;
            list->mBuffers[i].mData = data[i].data();
        }
        return list;
    }
};

// Every buffer's byte size is set to the frames rendered. Null data pointers are given zeroed
// storage owned by the unit, which stays valid until the unit's next render.
void fillNullBuffers(AudioBufferList *list, const AudioStreamBasicDescription &f, UInt32 frames,
                     std::vector<std::vector<uint8_t>> &own)
{
    own.resize(list->mNumberBuffers);
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
        AudioBuffer &b = list->mBuffers[i];
        b.mDataByteSize = frames * f.mBytesPerFrame;
        if (!b.mData) {
            own[i].assign(b.mDataByteSize, 0);
            b.mData = own[i].data();
        }
    }
}

// The unit whose device thread is delivering or filling a slice on this thread.
thread_local const AudioUnitInstance *t_deviceUnit = nullptr;

// Restores the previous value on exit, so a device slice that renders another unit on the same
// thread leaves the outer unit marked again afterwards.
struct DeviceThreadScope
{
    const AudioUnitInstance *saved;
    explicit DeviceThreadScope(const AudioUnitInstance *unit) : saved(t_deviceUnit) { t_deviceUnit = unit; }
    ~DeviceThreadScope() { t_deviceUnit = saved; }
};

} // namespace

// Never instantiated: component handles point at entries of kComponents.
struct OpaqueAudioComponent
{
};

struct AudioUnitInstance
{
    // A copy of the component's entry; its type chooses the render path.
    AudioComponentDescription desc{};
    // Held through every render of the unit and by every change of its
    // formats, callbacks, notifications and parameters, which other threads
    // make while a device thread renders. Recursive: a render callback may
    // change the unit it is called from.
    std::recursive_mutex stateLock;
    bool initialized = false;
    UInt32 maxFrames = kDefaultMaxFrames;
    // Only formats set through AudioUnitSetProperty are stored here; format() supplies defaults
    // for the rest.
    std::map<std::pair<AudioUnitScope, AudioUnitElement>, AudioStreamBasicDescription> formats;
    std::map<AudioUnitElement, AURenderCallbackStruct> renderCallbacks;
    // Element → (source unit, source output bus), filled in by a graph. pullInput prefers this
    // over a render callback.
    std::map<AudioUnitElement, std::pair<AudioUnit, UInt32>> connections;
    std::vector<AURenderCallbackStruct> notifies;
    // The only parameters accepted, with their starting values: volume 1 and pan 0.
    std::map<AudioUnitParameterID, AudioUnitParameterValue> params{{kStereoMixerParam_Volume, 1.0f},
                                                                   {kStereoMixerParam_Pan, 0.0f}};

    // Hardware unit.
    AURenderCallbackStruct inputCallback{};
    // The default-output component gets the default output device when it is created.
    AudioDeviceID device = kAudioObjectUnknown;
    // Input is off and output is on until EnableIO changes them.
    UInt32 enableInput = 0;
    UInt32 enableOutput = 1;
    // Atomic because property setters and graphs read it without taking streamLock.
    std::atomic<bool> running{false};
    // Guards the streams, which a callback may stop from the device thread.
    std::mutex streamLock;
    std::unique_ptr<AudioDeviceStream> inputStream, outputStream;
    // Streams stopped from their own thread, which may still be inside a
    // callback into this unit; waited for by the next start or stop from
    // elsewhere, or by the disposal.
    std::vector<std::unique_ptr<AudioDeviceStream>> retired;
    // Valid only while captureSlice runs the input callback; null otherwise, so renders of element
    // 1 outside the callback fail.
    const float *captured = nullptr; // the slice being delivered, device channels
    UInt32 capturedChannels = 0;
    UInt32 capturedFrames = 0;

    // Converter: samples pulled but not yet played out, and the read position in them.
    std::vector<float> carry;
    // Fractional frame index into carry of the next output frame.
    double carryPosition = 0;

    ScratchList scratch;
    std::vector<std::vector<uint8_t>> own;
    std::vector<float> floats;

    bool isHardware() const { return desc.componentType == kAudioUnitType_Output; }

    // Defaults to 44.1 kHz stereo float32, non-interleaved. On a hardware unit, input scope of
    // element 1 and output scope of element 0 are the device sides. When the device is known, they
    // report the device rate from the IO backend and the device's channel count, and keep 2
    // channels if the device reports 0.
    AudioStreamBasicDescription format(AudioUnitScope scope, AudioUnitElement element) const
    {
        auto it = formats.find({scope, element});
        if (it != formats.end())
            return it->second;
        AudioStreamBasicDescription f{};
        f.mSampleRate = 44100;
        f.mFormatID = kAudioFormatLinearPCM;
        f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked
                       | kAudioFormatFlagIsNonInterleaved;
        f.mBytesPerPacket = 4;
        f.mFramesPerPacket = 1;
        f.mBytesPerFrame = 4;
        f.mChannelsPerFrame = 2;
        f.mBitsPerChannel = 32;
        if (isHardware()) {
            // The device side: its own rate and channels.
            AudioDeviceRecord record;
            const bool inputSide = element == 1 && scope == kAudioUnitScope_Input;
            const bool outputSide = element == 0 && scope == kAudioUnitScope_Output;
            if ((inputSide || outputSide) && device != kAudioObjectUnknown
                && AudioHardwareCurrentBackend()->device(device, record) == 0) {
                f.mSampleRate = AudioDeviceIOCurrentBackend()->nominalSampleRate(device);
                const UInt32 ch = inputSide ? record.inputChannels : record.outputChannels;
                if (ch)
                    f.mChannelsPerFrame = ch;
            }
        }
        return f;
    }

    // A graph connection wins over a render callback on the same bus. A bus with neither returns
    // kAudioUnitErr_NoConnection.
    OSStatus pullInput(AudioUnitRenderActionFlags *flags, const AudioTimeStamp *time,
                       AudioUnitElement bus, UInt32 frames, AudioBufferList *list)
    {
        auto c = connections.find(bus);
        if (c != connections.end())
            return AudioUnitRender(c->second.first, flags, time, c->second.second, frames, list);
        auto r = renderCallbacks.find(bus);
        if (r != renderCallbacks.end() && r->second.inputProc)
            return r->second.inputProc(r->second.inputProcRefCon, flags, time, bus, frames, list);
        return kAudioUnitErr_NoConnection;
    }

    // start() checks this on bus 0 and opens no output stream when there is nothing to pull.
    bool hasInput(AudioUnitElement bus) const
    {
        auto r = renderCallbacks.find(bus);
        return connections.count(bus) || (r != renderCallbacks.end() && r->second.inputProc);
    }

    // Pulls `frames` frames of bus 0 in the input format, as interleaved floats.
    OSStatus pullFloats(AudioUnitRenderActionFlags *flags, const AudioTimeStamp *time, UInt32 frames,
                        const AudioStreamBasicDescription &in, std::vector<float> &out)
    {
        // The source renders into fresh zeroed scratch buffers with its own flags. On failure the
        // output is frames of silence, and the status is still returned.
        AudioBufferList *list = scratch.prepare(in, frames);
        AudioUnitRenderActionFlags pullFlags = 0;
        OSStatus st = pullInput(&pullFlags, time, 0, frames, list);
        if (st) {
            out.assign(size_t(frames) * in.mChannelsPerFrame, 0.0f);
            return st;
        }
        readFloats(list, in, frames, out);
        return 0;
    }

    // When input and output rates match, samples pass straight through. Otherwise the resampler
    // keeps state in carry between calls, and any format change resets it.
    OSStatus renderConverter(AudioUnitRenderActionFlags *flags, const AudioTimeStamp *time,
                             UInt32 frames, std::vector<float> &out, UInt32 &outCh)
    {
        const AudioStreamBasicDescription in = format(kAudioUnitScope_Input, 0);
        const AudioStreamBasicDescription to = format(kAudioUnitScope_Output, 0);
        const UInt32 inCh = in.mChannelsPerFrame;
        outCh = to.mChannelsPerFrame;
        std::vector<float> samples;
        OSStatus st = 0;
        if (in.mSampleRate == to.mSampleRate) {
            st = pullFloats(flags, time, frames, in, samples);
        } else {
            // Linear interpolation over the carried samples; pull what the
            // last output frame of this slice needs.
            const double ratio = in.mSampleRate / to.mSampleRate;
            const size_t have = carry.size() / inCh;
            // Last output frame's left neighbour index, +1 for its right neighbour, +1 to turn an
            // index into a count. For example, 44100 → 48000 (ratio 0.91875), 512 frames, position
            // 0: floor(469.48) + 2 = 471 frames are needed.
            const size_t need = size_t(std::floor(carryPosition + (frames - 1) * ratio)) + 2;
            if (need > have) {
                std::vector<float> more;
                // A failed pull still appends its silence, so interpolation continues over zeros
                // while the status is passed on.
                st = pullFloats(flags, time, UInt32(need - have), in, more);
                carry.insert(carry.end(), more.begin(), more.end());
            }
            samples.assign(size_t(frames) * inCh, 0.0f);
            for (UInt32 i = 0; i < frames; ++i) {
                const double p = carryPosition + i * ratio;
                const size_t k = size_t(p);
                const float w = float(p - double(k));
                for (UInt32 c = 0; c < inCh; ++c)
                    samples[size_t(i) * inCh + c] = carry[k * inCh + c] * (1 - w)
                                                   + carry[(k + 1) * inCh + c] * w;
            }
            // Consumed whole frames are dropped. In the example, the position advances to 470.4,
            // 470 frames are dropped, one frame stays, and the position becomes 0.4; the next
            // slice then pulls 470 more.
            carryPosition += frames * ratio;
            const size_t drop = std::min(size_t(carryPosition), carry.size() / inCh);
            carry.erase(carry.begin(), carry.begin() + long(drop * inCh));
            carryPosition -= double(drop);
        }
        out = mapChannels(samples, inCh, outCh, frames);
        return st;
    }

    // Volume applies to every channel. Pan only affects stereo output. For example, pan -1 gives
    // left = volume and right = 0; pan 0.5 gives left = 0.5 × volume and right = volume. Channels
    // are mapped to the output count before gain.
    OSStatus renderMixer(AudioUnitRenderActionFlags *flags, const AudioTimeStamp *time,
                         UInt32 frames, std::vector<float> &out, UInt32 &outCh)
    {
        const AudioStreamBasicDescription in = format(kAudioUnitScope_Input, 0);
        const AudioStreamBasicDescription to = format(kAudioUnitScope_Output, 0);
        outCh = to.mChannelsPerFrame;
        std::vector<float> samples;
        OSStatus st = pullFloats(flags, time, frames, in, samples);
        out = mapChannels(samples, in.mChannelsPerFrame, outCh, frames);
        const float volume = params[kStereoMixerParam_Volume];
        const float pan = params[kStereoMixerParam_Pan];
        const float left = volume * std::min(1.0f, 1.0f - pan);
        const float right = volume * std::min(1.0f, 1.0f + pan);
        for (UInt32 i = 0; i < frames; ++i) {
            for (UInt32 c = 0; c < outCh; ++c) {
                float gain = volume;
                if (outCh == 2)
                    gain = c == 0 ? left : right;
                out[size_t(i) * outCh + c] *= gain;
            }
        }
        return st;
    }

    // The output format of the bus decides how the floats are stored, and fillNullBuffers sizes
    // every buffer to frames before writeFloats fills it.
    OSStatus render(AudioUnitRenderActionFlags *flags, const AudioTimeStamp *time, UInt32 bus,
                    UInt32 frames, AudioBufferList *list)
    {
        std::vector<float> out;
        UInt32 outCh = 0;
        AudioStreamBasicDescription to = format(kAudioUnitScope_Output, bus);
        OSStatus st = 0;
        if (isHardware()) {
            // Only element 1, and only inside the input callback while captured is set and the
            // request fits the captured slice.
            if (bus != 1)
                return kAudioUnitErr_InvalidElement;
            if (!captured || frames > capturedFrames)
                return kAudioUnitErr_CannotDoInCurrentContext;
            std::vector<float> in(captured, captured + size_t(frames) * capturedChannels);
            outCh = to.mChannelsPerFrame;
            out = mapChannels(in, capturedChannels, outCh, frames);
        } else {
            if (bus != 0)
                return kAudioUnitErr_InvalidElement;
            st = desc.componentType == kAudioUnitType_Mixer ? renderMixer(flags, time, frames, out, outCh)
                                                            : renderConverter(flags, time, frames, out, outCh);
        }
        fillNullBuffers(list, to, frames, own);
        writeFloats(out, to, frames, list);
        return st;
    }

    // Device thread: a captured slice.
    void captureSlice(float *samples, UInt32 frames, UInt32 channels, const AudioTimeStamp &time)
    {
        DeviceThreadScope scope(this);
        captured = samples;
        capturedFrames = frames;
        capturedChannels = channels;
        if (inputCallback.inputProc) {
            AudioUnitRenderActionFlags flags = 0;
            inputCallback.inputProc(inputCallback.inputProcRefCon, &flags, &time, 1, frames, nullptr);
        }
        captured = nullptr;
    }

    // Device thread: a slice to play, pulled from element 0.
    void playSlice(float *samples, UInt32 frames, UInt32 channels, const AudioTimeStamp &time)
    {
        DeviceThreadScope scope(this);
        std::lock_guard<std::recursive_mutex> state(stateLock);
        const AudioStreamBasicDescription in = format(kAudioUnitScope_Input, 0);
        for (auto &n : std::vector<AURenderCallbackStruct>(notifies)) {
            AudioUnitRenderActionFlags f = kAudioUnitRenderAction_PreRender;
            n.inputProc(n.inputProcRefCon, &f, &time, 0, frames, nullptr);
        }
        AudioUnitRenderActionFlags flags = 0;
        std::vector<float> pulled;
        // On a failed pull the slice is left as the stream handed it, which is zeroed for the
        // in-memory device.
        if (pullFloats(&flags, &time, frames, in, pulled) == 0) {
            std::vector<float> mapped = mapChannels(pulled, in.mChannelsPerFrame, channels, frames);
            std::copy(mapped.begin(), mapped.end(), samples);
        }
    }

    OSStatus start()
    {
        if (!initialized)
            return kAudioUnitErr_Uninitialized;
        // Starting a running unit does nothing and succeeds.
        if (running.load())
            return 0;
        {
            // Retired streams are destroyed when this block closes: outside streamLock, from a
            // thread that is not theirs, so each destructor joins its thread before new streams
            // open.
            std::vector<std::unique_ptr<AudioDeviceStream>> done;
            {
                std::lock_guard<std::mutex> guard(streamLock);
                done.swap(retired);
            }
        }
        std::unique_ptr<AudioDeviceStream> newInput, newOutput;
        if (device != kAudioObjectUnknown) {
            auto io = AudioDeviceIOCurrentBackend();
            AudioDeviceRecord record;
            if (OSStatus st = AudioHardwareCurrentBackend()->device(device, record))
                return st;
            // The input stream runs at the client rate (output scope, element 1) with the device's
            // channel count.
            if (enableInput && record.inputChannels) {
                const AudioStreamBasicDescription client = format(kAudioUnitScope_Output, 1);
                const UInt32 ch = record.inputChannels;
                OSStatus st = io->open(
                    device, true, client.mSampleRate, ch, kSliceFrames,
                    [this, ch](float *s, UInt32 n, const AudioTimeStamp &t) { captureSlice(s, n, ch, t); },
                    &newInput);
                // Returning drops any stream already opened here, and its destructor stops it;
                // running stays false.
                if (st)
                    return st;
            }
            // Output opens only when bus 0 has a source, at the client rate of input scope element
            // 0.
            if (enableOutput && record.outputChannels && hasInput(0)) {
                const AudioStreamBasicDescription client = format(kAudioUnitScope_Input, 0);
                const UInt32 ch = record.outputChannels;
                OSStatus st = io->open(
                    device, false, client.mSampleRate, ch, kSliceFrames,
                    [this, ch](float *s, UInt32 n, const AudioTimeStamp &t) { playSlice(s, n, ch, t); },
                    &newOutput);
                if (st)
                    return st;
            }
        }
        // With no device, the unit still counts as running with no streams. The callbacks capture
        // this, so the streams must stop before the unit is freed, which disposal does through
        // stop().
        std::lock_guard<std::mutex> guard(streamLock);
        inputStream = std::move(newInput);
        outputStream = std::move(newOutput);
        running = true;
        return 0;
    }

    // No lock is held while a device thread is waited for: that thread may be
    // stopping the unit itself.
    void stop()
    {
        std::vector<std::unique_ptr<AudioDeviceStream>> gone;
        // On its own device thread a stream's stop only signals it, and destroying it there would
        // detach its thread. So such streams are kept in retired until a stop or start from
        // another thread, or the disposal, joins them.
        const bool fromDeviceThread = t_deviceUnit == this;
        {
            std::lock_guard<std::mutex> guard(streamLock);
            running = false;
            if (inputStream)
                gone.push_back(std::move(inputStream));
            if (outputStream)
                gone.push_back(std::move(outputStream));
            if (!fromDeviceThread) {
                for (auto &s : retired)
                    gone.push_back(std::move(s));
                retired.clear();
            }
        }
        // Stopped outside streamLock, since joining waits for a thread that may be inside a
        // callback that takes that lock.
        for (auto &s : gone)
            s->stop();
        if (fromDeviceThread) {
            std::lock_guard<std::mutex> guard(streamLock);
            for (auto &s : gone)
                retired.push_back(std::move(s));
        }
    }
};

// ---- Components and instances ----

AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription *d)
{
    if (!d)
        return nullptr;
    const size_t count = sizeof(kComponents) / sizeof(kComponents[0]);
    size_t start = 0;
    // The search resumes after inComponent. A handle that is not in the table restarts the search
    // from the first entry.
    if (inComponent) {
        for (size_t i = 0; i < count; ++i)
            if (reinterpret_cast<const void *>(&kComponents[i]) == inComponent)
                start = i + 1;
    }
    for (size_t i = start; i < count; ++i) {
        const AudioComponentDescription &c = kComponents[i];
        if (matches(d->componentType, c.componentType) && matches(d->componentSubType, c.componentSubType)
            && matches(d->componentManufacturer, c.componentManufacturer))
            return reinterpret_cast<AudioComponent>(const_cast<AudioComponentDescription *>(&c));
    }
    return nullptr;
}

OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance *outInstance)
{
    if (!inComponent || !outInstance)
        return kAudio_ParamError;
    auto *unit = new AudioUnitInstance;
    unit->desc = *reinterpret_cast<const AudioComponentDescription *>(inComponent);
    // If the default-device lookup fails or leaves id untouched, the unit has no device and starts
    // without streams.
    if (unit->desc.componentSubType == kAudioUnitSubType_DefaultOutput) {
        AudioObjectID id = kAudioObjectUnknown;
        AudioHardwareCurrentBackend()->defaultDevice(false, id);
        unit->device = id;
    }
    *outInstance = unit;
    return 0;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance unit)
{
    if (!unit)
        return kAudio_ParamError;
    // Stopped before deletion so no device thread still calls into the unit.
    unit->stop();
    delete unit;
    return 0;
}

OSStatus AudioUnitInitialize(AudioUnit unit)
{
    if (!unit)
        return kAudio_ParamError;
    // Only sets the flag that render and start require; formats are not checked here.
    unit->initialized = true;
    return 0;
}

OSStatus AudioUnitUninitialize(AudioUnit unit)
{
    if (!unit)
        return kAudio_ParamError;
    // Uninitializing also stops the unit's device streams.
    unit->stop();
    unit->initialized = false;
    return 0;
}

OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void *outData, UInt32 *ioDataSize)
{
    if (!unit || !outData || !ioDataSize)
        return kAudio_ParamError;
    std::lock_guard<std::recursive_mutex> state(unit->stateLock);
    switch (id) {
    case kAudioUnitProperty_StreamFormat:
        if (*ioDataSize < sizeof(AudioStreamBasicDescription))
            return kAudioUnitErr_InvalidPropertyValue;
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
            return kAudioUnitErr_InvalidScope;
        *static_cast<AudioStreamBasicDescription *>(outData) = unit->format(scope, element);
        *ioDataSize = sizeof(AudioStreamBasicDescription);
        return 0;
    case kAudioUnitProperty_MaximumFramesPerSlice:
        if (*ioDataSize < 4)
            return kAudioUnitErr_InvalidPropertyValue;
        *static_cast<UInt32 *>(outData) = unit->maxFrames;
        *ioDataSize = 4;
        return 0;
    case kAudioOutputUnitProperty_CurrentDevice:
        if (!unit->isHardware())
            return kAudioUnitErr_InvalidProperty;
        if (*ioDataSize < 4)
            return kAudioUnitErr_InvalidPropertyValue;
        *static_cast<UInt32 *>(outData) = unit->device;
        *ioDataSize = 4;
        return 0;
    case kAudioOutputUnitProperty_EnableIO:
        if (!unit->isHardware())
            return kAudioUnitErr_InvalidProperty;
        if (*ioDataSize < 4)
            return kAudioUnitErr_InvalidPropertyValue;
        *static_cast<UInt32 *>(outData) = element == 1 ? unit->enableInput : unit->enableOutput;
        *ioDataSize = 4;
        return 0;
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, const void *inData, UInt32 inDataSize)
{
    if (!unit || !inData)
        return kAudio_ParamError;
    std::lock_guard<std::recursive_mutex> state(unit->stateLock);
    switch (id) {
    case kAudioUnitProperty_StreamFormat: {
        if (inDataSize < sizeof(AudioStreamBasicDescription))
            return kAudioUnitErr_InvalidPropertyValue;
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
            return kAudioUnitErr_InvalidScope;
        const auto &f = *static_cast<const AudioStreamBasicDescription *>(inData);
        if (!supported(f))
            return kAudioUnitErr_FormatNotSupported;
        // Hardware units take elements 0 and 1; converters and mixers take only element 0.
        if (unit->isHardware() && element > 1)
            return kAudioUnitErr_InvalidElement;
        if (!unit->isHardware() && element != 0)
            return kAudioUnitErr_InvalidElement;
        unit->formats[{scope, element}] = f;
        // Any format change restarts the resampler from an empty carry.
        unit->carry.clear();
        unit->carryPosition = 0;
        return 0;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        if (inDataSize < 4)
            return kAudioUnitErr_InvalidPropertyValue;
        const UInt32 v = *static_cast<const UInt32 *>(inData);
        if (v == 0)
            return kAudioUnitErr_InvalidPropertyValue;
        unit->maxFrames = v;
        return 0;
    }
    case kAudioUnitProperty_SetRenderCallback:
        if (inDataSize < sizeof(AURenderCallbackStruct))
            return kAudioUnitErr_InvalidPropertyValue;
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        // A callback with a null proc is stored but counts as no input for hasInput and pullInput.
        unit->renderCallbacks[element] = *static_cast<const AURenderCallbackStruct *>(inData);
        return 0;
    case kAudioOutputUnitProperty_CurrentDevice: {
        if (!unit->isHardware())
            return kAudioUnitErr_InvalidProperty;
        if (inDataSize < 4)
            return kAudioUnitErr_InvalidPropertyValue;
        // Devices are changed only while stopped. kAudioObjectUnknown is accepted and clears the
        // device.
        if (unit->running.load())
            return kAudioUnitErr_CannotDoInCurrentContext;
        const AudioDeviceID d = *static_cast<const UInt32 *>(inData);
        AudioDeviceRecord record;
        if (d != kAudioObjectUnknown && AudioHardwareCurrentBackend()->device(d, record) != 0)
            return kAudioHardwareBadDeviceError;
        unit->device = d;
        return 0;
    }
    case kAudioOutputUnitProperty_EnableIO:
        if (!unit->isHardware())
            return kAudioUnitErr_InvalidProperty;
        if (inDataSize < 4)
            return kAudioUnitErr_InvalidPropertyValue;
        if (element > 1)
            return kAudioUnitErr_InvalidElement;
        // Takes effect at the next start.
        if (unit->running.load())
            return kAudioUnitErr_CannotDoInCurrentContext;
        (element == 1 ? unit->enableInput : unit->enableOutput) = *static_cast<const UInt32 *>(inData);
        return 0;
    case kAudioOutputUnitProperty_SetInputCallback:
        if (!unit->isHardware())
            return kAudioUnitErr_InvalidProperty;
        if (inDataSize < sizeof(AURenderCallbackStruct))
            return kAudioUnitErr_InvalidPropertyValue;
        // Allowed while running. The device thread reads this field without a lock.
        unit->inputCallback = *static_cast<const AURenderCallbackStruct *>(inData);
        return 0;
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue *outValue)
{
    if (!unit || !outValue)
        return kAudio_ParamError;
    std::lock_guard<std::recursive_mutex> state(unit->stateLock);
    // Scope and element are ignored; only mixers have parameters.
    if (unit->desc.componentType != kAudioUnitType_Mixer || !unit->params.count(id))
        return kAudioUnitErr_InvalidParameter;
    *outValue = unit->params[id];
    return 0;
}

OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, UInt32)
{
    if (!unit)
        return kAudio_ParamError;
    std::lock_guard<std::recursive_mutex> state(unit->stateLock);
    if (unit->desc.componentType != kAudioUnitType_Mixer || !unit->params.count(id))
        return kAudioUnitErr_InvalidParameter;
    // Pan is clamped to [-1, 1]; volume is floored at 0 and has no upper bound.
    if (id == kStereoMixerParam_Pan)
        value = std::max(-1.0f, std::min(1.0f, value));
    else
        value = std::max(0.0f, value);
    unit->params[id] = value;
    return 0;
}

OSStatus AudioUnitAddRenderNotify(AudioUnit unit, AURenderCallback proc, void *userData)
{
    if (!unit || !proc)
        return kAudio_ParamError;
    std::lock_guard<std::recursive_mutex> state(unit->stateLock);
    // Duplicates are kept, and each copy is called.
    unit->notifies.push_back({proc, userData});
    return 0;
}

OSStatus AudioUnitRemoveRenderNotify(AudioUnit unit, AURenderCallback proc, void *userData)
{
    if (!unit)
        return kAudio_ParamError;
    // Once this returns, no render of the unit is still calling the notification.
    std::lock_guard<std::recursive_mutex> state(unit->stateLock);
    auto &n = unit->notifies;
    // Every entry with the same proc and user data is removed.
    n.erase(std::remove_if(n.begin(), n.end(),
                           [&](const AURenderCallbackStruct &s) {
                               return s.inputProc == proc && s.inputProcRefCon == userData;
                           }),
            n.end());
    return 0;
}

OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags *ioActionFlags,
                         const AudioTimeStamp *time, UInt32 bus, UInt32 frames, AudioBufferList *list)
{
    if (!unit || !list || !time)
        return kAudio_ParamError;
    std::lock_guard<std::recursive_mutex> state(unit->stateLock);
    if (!unit->initialized)
        return kAudioUnitErr_Uninitialized;
    if (frames > unit->maxFrames)
        return kAudioUnitErr_TooManyFramesToProcess;
    // A null flags pointer counts as no flags. Each notification gets its own copy of the flags,
    // with pre- or post-render added.
    AudioUnitRenderActionFlags given = ioActionFlags ? *ioActionFlags : 0;
    // Copied, so a notification that adds or removes notifications does not disturb this render's
    // passes.
    const std::vector<AURenderCallbackStruct> notifies = unit->notifies;
    for (const auto &n : notifies) {
        AudioUnitRenderActionFlags f = given | kAudioUnitRenderAction_PreRender;
        n.inputProc(n.inputProcRefCon, &f, time, bus, frames, list);
    }
    const OSStatus st = unit->render(ioActionFlags, time, bus, frames, list);
    for (const auto &n : notifies) {
        AudioUnitRenderActionFlags f = given | kAudioUnitRenderAction_PostRender;
        n.inputProc(n.inputProcRefCon, &f, time, bus, frames, list);
    }
    return st;
}

OSStatus AudioOutputUnitStart(AudioUnit unit)
{
    // Only output-type units have device streams to start.
    if (!unit || !unit->isHardware())
        return kAudio_ParamError;
    return unit->start();
}

OSStatus AudioOutputUnitStop(AudioUnit unit)
{
    if (!unit || !unit->isHardware())
        return kAudio_ParamError;
    unit->stop();
    return 0;
}

// ---- Graphs ----

struct OpaqueAUGraph
{
    struct Node
    {
        AudioComponentDescription desc;
        AudioUnit unit = nullptr;
    };
    std::map<AUNode, Node> nodes;
    // Kept even before the graph is opened, so AUGraphOpen can wire them once the units exist.
    std::vector<std::tuple<AUNode, UInt32, AUNode, UInt32>> connections;
    // Node ids start at 1 and are never reused.
    AUNode nextNode = 1;
    bool open = false;
    bool initialized = false;

    // The first output-type node in node id order, since std::map keeps its keys sorted.
    AudioUnit head() const
    {
        for (const auto &n : nodes)
            if (n.second.desc.componentType == kAudioUnitType_Output)
                return n.second.unit;
        return nullptr;
    }
};

OSStatus NewAUGraph(AUGraph *outGraph)
{
    if (!outGraph)
        return kAudio_ParamError;
    *outGraph = new OpaqueAUGraph;
    return 0;
}

OSStatus AUGraphAddNode(AUGraph graph, const AudioComponentDescription *d, AUNode *outNode)
{
    if (!graph || !d || !outNode)
        return kAudio_ParamError;
    // Only descriptions that match a component are accepted. In an open graph the unit is created
    // at once.
    if (!AudioComponentFindNext(nullptr, d))
        return kAUGraphErr_NodeNotFound;
    OpaqueAUGraph::Node node;
    node.desc = *d;
    const AUNode id = graph->nextNode++;
    if (graph->open)
        AudioComponentInstanceNew(AudioComponentFindNext(nullptr, d), &node.unit);
    graph->nodes[id] = node;
    *outNode = id;
    return 0;
}

OSStatus AUGraphOpen(AUGraph graph)
{
    if (!graph)
        return kAudio_ParamError;
    if (graph->open)
        return 0;
    for (auto &n : graph->nodes)
        if (OSStatus st = AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &n.second.desc),
                                                    &n.second.unit))
            return st;
    graph->open = true;
    // Connections are applied in the order they were made, so a later connection to the same
    // destination input replaces an earlier one.
    for (const auto &c : graph->connections)
        graph->nodes[std::get<2>(c)].unit->connections[std::get<3>(c)] = {
            graph->nodes[std::get<0>(c)].unit, std::get<1>(c)};
    return 0;
}

OSStatus AUGraphConnectNodeInput(AUGraph graph, AUNode src, UInt32 srcOut, AUNode dst, UInt32 dstIn)
{
    if (!graph)
        return kAudio_ParamError;
    if (!graph->nodes.count(src) || !graph->nodes.count(dst))
        return kAUGraphErr_NodeNotFound;
    if (src == dst)
        return kAUGraphErr_InvalidConnection;
    // Validated only by node existence and src ≠ dst.
    graph->connections.emplace_back(src, srcOut, dst, dstIn);
    if (graph->open)
        graph->nodes[dst].unit->connections[dstIn] = {graph->nodes[src].unit, srcOut};
    return 0;
}

OSStatus AUGraphNodeInfo(AUGraph graph, AUNode node, AudioComponentDescription *outDescription,
                         AudioUnit *outAudioUnit)
{
    if (!graph)
        return kAudio_ParamError;
    auto it = graph->nodes.find(node);
    if (it == graph->nodes.end())
        return kAUGraphErr_NodeNotFound;
    if (outDescription)
        *outDescription = it->second.desc;
    if (outAudioUnit) {
        // Units exist only while the graph is open.
        if (!graph->open)
            return kAUGraphErr_InvalidConnection;
        *outAudioUnit = it->second.unit;
    }
    return 0;
}

OSStatus AUGraphInitialize(AUGraph graph)
{
    if (!graph)
        return kAudio_ParamError;
    if (!graph->open)
        return kAUGraphErr_InvalidConnection;
    // A graph needs an output node to drive it before it can be initialized.
    if (!graph->head())
        return kAUGraphErr_OutputNodeErr;
    for (auto &n : graph->nodes)
        if (OSStatus st = AudioUnitInitialize(n.second.unit))
            return st;
    graph->initialized = true;
    return 0;
}

OSStatus AUGraphUninitialize(AUGraph graph)
{
    if (!graph)
        return kAudio_ParamError;
    for (auto &n : graph->nodes)
        if (n.second.unit)
            AudioUnitUninitialize(n.second.unit);
    graph->initialized = false;
    return 0;
}

OSStatus AUGraphStart(AUGraph graph)
{
    if (!graph)
        return kAudio_ParamError;
    if (!graph->initialized)
        return kAudioUnitErr_Uninitialized;
    // The head's start opens the device streams that pull through the rest of the graph.
    return AudioOutputUnitStart(graph->head());
}

OSStatus AUGraphStop(AUGraph graph)
{
    if (!graph)
        return kAudio_ParamError;
    // Stops the head directly; other units have no streams of their own.
    AudioUnit head = graph->open ? graph->head() : nullptr;
    if (head)
        head->stop();
    return 0;
}

OSStatus AUGraphIsRunning(AUGraph graph, Boolean *outIsRunning)
{
    if (!graph || !outIsRunning)
        return kAudio_ParamError;
    AudioUnit head = graph->open ? graph->head() : nullptr;
    *outIsRunning = head && head->running.load();
    return 0;
}

OSStatus AUGraphClose(AUGraph graph)
{
    if (!graph)
        return kAudio_ParamError;
    // The device thread renders through every other unit of the graph.
    if (AudioUnit head = graph->open ? graph->head() : nullptr)
        head->stop();
    for (auto &n : graph->nodes) {
        if (n.second.unit)
            AudioComponentInstanceDispose(n.second.unit);
        // Connections are kept, so reopening the graph wires the new units the same way.
        n.second.unit = nullptr;
    }
    graph->open = false;
    graph->initialized = false;
    return 0;
}

OSStatus DisposeAUGraph(AUGraph graph)
{
    if (!graph)
        return kAudio_ParamError;
    // Closing first stops the head and disposes every unit before the graph itself is freed.
    AUGraphClose(graph);
    delete graph;
    return 0;
}

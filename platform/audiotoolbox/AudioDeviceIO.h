#pragma once

// The sound that the hardware output unit takes from and gives to a device:
// one stream per direction, run by a device thread that hands over one slice
// of interleaved 32-bit float samples at a time, at the rate and channel
// count the unit asked for. By default streams are PulseAudio streams on the
// device whose UID is the PulseAudio name; tests install the in-memory
// clocked device.

#include "AudioUnit.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Captured slice (input) or slice to fill (output), frames × channels floats.
using AudioDeviceSliceBlock =
    std::function<void(float *samples, UInt32 frames, const AudioTimeStamp &time)>;

// A running stream. stop() may be called from any thread, the stream's own
// included; after it returns from another thread the block is never called
// again. Destroying the stream from another thread also waits for its
// thread; destroying it from its own thread lets the thread run out alone.
class AudioDeviceStream
{
public:
    virtual ~AudioDeviceStream() = default;
    virtual void stop() = 0;
};

class AudioDeviceIOBackend
{
public:
    virtual ~AudioDeviceIOBackend() = default;
    // The device's own rate, reported as its stream format.
    virtual double nominalSampleRate(AudioDeviceID device) = 0;
    virtual OSStatus open(AudioDeviceID device, bool input, double sampleRate, UInt32 channels,
                          UInt32 framesPerSlice, AudioDeviceSliceBlock block,
                          std::unique_ptr<AudioDeviceStream> *outStream) = 0;
};

// Passing null restores PulseAudio.
void AudioDeviceIOSetBackend(std::shared_ptr<AudioDeviceIOBackend> backend);
std::shared_ptr<AudioDeviceIOBackend> AudioDeviceIOCurrentBackend();

// Devices held in memory, each clocked in real time by a thread of its own
// per stream: an input device produces the signal the test gives it, an
// output device keeps what was played to it.
class MemoryAudioDeviceIO : public AudioDeviceIOBackend
{
public:
    // Sample of one channel at one frame; silence when none is set.
    using Signal = std::function<float(UInt32 channel, UInt64 frame)>;
    void setSignal(AudioDeviceID device, Signal signal);
    void setSampleRate(AudioDeviceID device, double rate); // 48000 when not set
    void failOpen(AudioDeviceID device, OSStatus status);

    // What reached an output device: interleaved samples, and their channel count.
    std::vector<float> played(AudioDeviceID device) const;
    UInt32 playedChannels(AudioDeviceID device) const;
    void clearPlayed(AudioDeviceID device);
    int openStreams() const;
    // Every open in order: device, input?, rate, channels.
    struct Opened
    {
        AudioDeviceID device;
        bool input;
        double sampleRate;
        UInt32 channels;
    };
    std::vector<Opened> opened() const;

    double nominalSampleRate(AudioDeviceID device) override;
    OSStatus open(AudioDeviceID device, bool input, double sampleRate, UInt32 channels,
                  UInt32 framesPerSlice, AudioDeviceSliceBlock block,
                  std::unique_ptr<AudioDeviceStream> *outStream) override;

    struct PlayedSink; // what one output device received

private:
    std::shared_ptr<PlayedSink> sinkOf(AudioDeviceID device) const;
    struct Device
    {
        Signal signal;
        double rate = 48000;
        OSStatus failure = 0;
        std::vector<float> played;
        UInt32 playedChannels = 0;
    };
    mutable std::mutex m_lock;
    std::map<AudioDeviceID, Device> m_devices;
    std::vector<Opened> m_opened;
    mutable std::map<AudioDeviceID, std::shared_ptr<PlayedSink>> m_sinks;
    std::shared_ptr<int> m_streams = std::make_shared<int>(0);
};

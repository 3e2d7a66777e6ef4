#pragma once

#include "AudioUnit.h"
#include "MRAudioDevice.h"
#include "MRAudioFloatConverter.h"
#include "MROutput.h"

#include <memory>

class MRMicrophone;

// Every method optional (the defaults do nothing).
class MRMicrophoneDelegate
{
public:
    virtual ~MRMicrophoneDelegate() = default;
    virtual void microphoneChangedPlayingState(MRMicrophone *microphone, bool isPlaying) {}
    virtual void microphoneChangedDevice(MRMicrophone *microphone, MRAudioDevicePtr device) {}
    virtual void microphoneHasAudioStreamBasicDescription(MRMicrophone *microphone,
                                                          AudioStreamBasicDescription streamFormat) {}
    // On the audio input thread, for every block, in the stream format.
    virtual void microphoneHasBufferList(MRMicrophone *microphone, AudioBufferList *bufferList,
                                         UInt32 bufferSize, UInt32 numberOfChannels) {}
    // Whether microphoneHasAudioReceived is wanted; when false no block is
    // converted to floats.
    virtual bool respondsToAudioReceived() const { return true; }
    // On the audio input thread, for every block, as one float array per channel.
    virtual void microphoneHasAudioReceived(MRMicrophone *microphone, float **buffer, UInt32 bufferSize,
                                            UInt32 numberOfChannels) {}
};

struct MRMicrophoneInfo
{
    AudioUnit audioUnit;
    AudioBufferList *audioBufferList;
    float **floatData;
    AudioStreamBasicDescription inputFormat;
    AudioStreamBasicDescription streamFormat;
};

// Takes sound from an input device through the hardware output unit used for
// input (by default the system's default input device) and hands each block
// to its delegate, raw and as floats. It can also feed an output, which then
// plays what the microphone hears. The format must not change while the
// microphone runs. The delegate is not owned and must outlive the
// microphone or be cleared first.
//
// Microphones are made by the factories, which give none when there is no
// input device to take sound from (none at all, or no sound server).
class MRMicrophone : public MROutputDataSource
{
public:
    static std::shared_ptr<MRMicrophone> microphoneWithDelegate(MRMicrophoneDelegate *delegate);
    static std::shared_ptr<MRMicrophone> microphoneWithDelegate(MRMicrophoneDelegate *delegate,
                                                                const AudioStreamBasicDescription &format);
    static std::shared_ptr<MRMicrophone> microphoneWithDelegate(MRMicrophoneDelegate *delegate,
                                                                bool startsImmediately);
    static std::shared_ptr<MRMicrophone> microphoneWithDelegate(MRMicrophoneDelegate *delegate,
                                                                const AudioStreamBasicDescription &format,
                                                                bool startsImmediately);
    // One process-wide microphone without a delegate, made on first use
    // (tried again on a later call while there is no input device).
    static std::shared_ptr<MRMicrophone> sharedMicrophone();

    ~MRMicrophone() override;
    MRMicrophone(const MRMicrophone &) = delete;
    MRMicrophone &operator=(const MRMicrophone &) = delete;

    void startFetchingAudio();
    void stopFetchingAudio();
    bool microphoneOn() const { return m_microphoneOn; }
    void setMicrophoneOn(bool microphoneOn);

    MRAudioDevicePtr device() const { return m_device; }
    void setDevice(const MRAudioDevicePtr &device);
    AudioStreamBasicDescription audioStreamBasicDescription() const;
    void setAudioStreamBasicDescription(const AudioStreamBasicDescription &format);
    // Plays what the microphone hears: the output takes the stream format
    // and the microphone as its data source.
    void setOutput(const std::shared_ptr<MROutput> &output);
    std::shared_ptr<MROutput> output() const { return m_output; }

    AudioUnit *audioUnit();
    UInt32 maximumBufferSize() const;
    AudioStreamBasicDescription defaultStreamFormat() const;
    UInt32 numberOfChannels() const;

    MRMicrophoneDelegate *delegate() const { return m_delegate; }
    void setDelegate(MRMicrophoneDelegate *delegate) { m_delegate = delegate; }
    std::shared_ptr<MRAudioFloatConverter> floatConverter() const { return m_floatConverter; }
    MRMicrophoneInfo *info() const { return m_info; }

    // MROutputDataSource: the last block the microphone rendered.
    OSStatus outputShouldFillAudioBufferList(MROutput *output, AudioBufferList *audioBufferList,
                                             UInt32 frames, const AudioTimeStamp *timestamp) override;

    // The unit's input procedure, public for its C callback.
    static OSStatus inputCallback(void *inRefCon, AudioUnitRenderActionFlags *ioActionFlags,
                                  const AudioTimeStamp *inTimeStamp, UInt32 inBusNumber,
                                  UInt32 inNumberFrames, AudioBufferList *ioData);

private:
    explicit MRMicrophone(MRMicrophoneDelegate *delegate);
    // The microphone, or none when its set-up found no input device.
    static std::shared_ptr<MRMicrophone> made(MRMicrophone *microphone);
    bool setup();
    // With mayFail a failing status is logged and false returned; otherwise
    // it is checked as every other status.
    bool applyDevice(const MRAudioDevicePtr &device, bool mayFail);
    bool applyStreamFormat(const AudioStreamBasicDescription &format, bool mayFail);
    void freeBuffers(UInt32 channels);

    bool m_ready = false;       // set up with a device, unit initialised

    bool m_microphoneOn = false;
    MRMicrophoneDelegate *m_delegate = nullptr;
    MRAudioDevicePtr m_device;
    std::shared_ptr<MROutput> m_output;
    std::shared_ptr<MRAudioFloatConverter> m_floatConverter;
    MRMicrophoneInfo *m_info = nullptr;
    UInt32 m_bufferFrames = 0; // what the buffers were made for
};

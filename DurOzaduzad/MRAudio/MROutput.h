#pragma once

#include "AudioUnit.h"
#include "MRAudioDevice.h"
#include "MRAudioFloatConverter.h"

#include <memory>

class MROutput;

// Fills the buffers to be played, in the output's input format; 0 for success.
// Called on the audio render thread.
class MROutputDataSource
{
public:
    virtual ~MROutputDataSource() = default;
    virtual OSStatus outputShouldFillAudioBufferList(MROutput *output, AudioBufferList *audioBufferList,
                                                     UInt32 frames, const AudioTimeStamp *timestamp) = 0;
};

// Every method optional (the defaults do nothing).
class MROutputDelegate
{
public:
    virtual ~MROutputDelegate() = default;
    virtual void outputChangedPlayingState(MROutput *output, bool isPlaying) {}
    virtual void outputChangedDevice(MROutput *output, MRAudioDevicePtr device) {}
    // Whether outputPlayedAudio is wanted; when false nothing played is
    // converted to floats.
    virtual bool respondsToPlayedAudio() const { return true; }
    // On the audio render thread, after each render of the mixer.
    virtual void outputPlayedAudio(MROutput *output, float **buffer, UInt32 bufferSize,
                                   UInt32 numberOfChannels) {}
};

struct MROutputInfo
{
    AudioStreamBasicDescription inputFormat;
    AudioStreamBasicDescription clientFormat;
    float **floatData;
    struct Node
    {
        AudioUnit audioUnit;
        AUNode node;
    };
    Node converterNodeInfo;
    Node mixerNodeInfo;
    Node outputNodeInfo;
    AUGraph graph;
};

// Plays what it pulls from its data source through a graph of a format
// converter (input format to client format), a stereo mixer (volume and pan)
// and the hardware output unit bound to an output device. The data source
// and delegate are not owned and must outlive the output or be cleared first.
class MROutput
{
public:
    static std::shared_ptr<MROutput> output();
    static std::shared_ptr<MROutput> outputWithDataSource(MROutputDataSource *dataSource);
    static std::shared_ptr<MROutput> outputWithDataSource(MROutputDataSource *dataSource,
                                                          const AudioStreamBasicDescription &inputFormat);
    // One process-wide output, made on first use.
    static std::shared_ptr<MROutput> sharedOutput();

    MROutput();
    explicit MROutput(MROutputDataSource *dataSource);
    MROutput(MROutputDataSource *dataSource, const AudioStreamBasicDescription &inputFormat);
    virtual ~MROutput();
    MROutput(const MROutput &) = delete;
    MROutput &operator=(const MROutput &) = delete;

    void startPlayback();
    void stopPlayback();
    bool isPlaying() const;

    AudioStreamBasicDescription inputFormat() const;
    void setInputFormat(const AudioStreamBasicDescription &inputFormat);
    AudioStreamBasicDescription clientFormat() const;
    void setClientFormat(const AudioStreamBasicDescription &clientFormat);
    MRAudioDevicePtr device() const { return m_device; }
    void setDevice(const MRAudioDevicePtr &device);
    float volume() const;
    void setVolume(float volume);
    float pan() const;
    void setPan(float pan);

    // Hooks for subclasses.
    virtual AudioStreamBasicDescription defaultClientFormat() const;
    virtual AudioStreamBasicDescription defaultInputFormat() const;
    virtual OSType outputAudioUnitSubType() const;
    virtual OSStatus connectOutputOfSourceNode(AUNode sourceNode, UInt32 sourceNodeOutputBus,
                                               AUNode destinationNode, UInt32 destinationNodeInputBus,
                                               AUGraph graph);

    AUGraph graph() const { return m_info->graph; }
    AudioUnit converterAudioUnit() const { return m_info->converterNodeInfo.audioUnit; }
    AudioUnit mixerAudioUnit() const { return m_info->mixerNodeInfo.audioUnit; }
    AudioUnit outputAudioUnit() const { return m_info->outputNodeInfo.audioUnit; }

    MROutputDataSource *dataSource() const { return m_dataSource; }
    void setDataSource(MROutputDataSource *dataSource) { m_dataSource = dataSource; }
    MROutputDelegate *delegate() const { return m_delegate; }
    void setDelegate(MROutputDelegate *delegate) { m_delegate = delegate; }
    std::shared_ptr<MRAudioFloatConverter> floatConverter() const { return m_floatConverter; }
    MROutputInfo *info() const { return m_info; }

    // The render procedures, public for the graph's C callbacks.
    static OSStatus converterInputCallback(void *inRefCon, AudioUnitRenderActionFlags *ioActionFlags,
                                           const AudioTimeStamp *inTimeStamp, UInt32 inBusNumber,
                                           UInt32 inNumberFrames, AudioBufferList *ioData);
    static OSStatus mixerRenderNotify(void *inRefCon, AudioUnitRenderActionFlags *ioActionFlags,
                                      const AudioTimeStamp *inTimeStamp, UInt32 inBusNumber,
                                      UInt32 inNumberFrames, AudioBufferList *ioData);

protected:
    // For subclasses whose hooks must take part in the set-up: construct with
    // this, then call setup() from the subclass's constructor.
    struct DeferSetup
    {
    };
    explicit MROutput(DeferSetup) {}
    void setup();

private:
    void freeFloatData();

    MROutputDataSource *m_dataSource = nullptr;
    MROutputDelegate *m_delegate = nullptr;
    MRAudioDevicePtr m_device;
    std::shared_ptr<MRAudioFloatConverter> m_floatConverter;
    MROutputInfo *m_info = nullptr;
    bool m_setUp = false;
};

/*
 * Plays audio through a graph of three units: a converter that pulls its input from the data
 * source (or plays silence), a stereo mixer that applies volume and pan, and a hardware output
 * unit. The data source supplies audio in the input format, and the converter turns it into the
 * client format that the mixer uses on both sides. After each mixer render, a notify converts the
 * mixed block to per-channel floats for the delegate, using buffers sized for the mixer's largest
 * slice. Setup must finish the graph's connections and formats before initialising it, and the
 * destructor stops rendering before freeing the float buffers.
 */
#include "MROutput.h"

#include "MRAudioUtilities.h"
#include "NSAssertionHandler.h"

#include <cstring>
#include <mutex>

namespace {
// Both the mixer's maximum slice set in setup and the float buffers use this value, so the clamp
// in mixerRenderNotify keeps conversion inside the buffers.
const UInt32 kMaximumFramesPerSlice = 4096;

// The mixer's parameters are read and set on its input scope, element 0.
AudioUnitParameterValue mixerParameter(AudioUnit mixer, AudioUnitParameterID id, const char *failure)
{
    AudioUnitParameterValue v = 0;
    MRAudioUtilities::checkResult(AudioUnitGetParameter(mixer, id, kAudioUnitScope_Input, 0, &v), failure);
    return v;
}

void setMixerParameter(AudioUnit mixer, AudioUnitParameterID id, AudioUnitParameterValue v, const char *failure)
{
    MRAudioUtilities::checkResult(AudioUnitSetParameter(mixer, id, kAudioUnitScope_Input, 0, v, 0), failure);
}
}

std::shared_ptr<MROutput> MROutput::output()
{
    return std::make_shared<MROutput>();
}

std::shared_ptr<MROutput> MROutput::outputWithDataSource(MROutputDataSource *dataSource)
{
    return std::make_shared<MROutput>(dataSource);
}

std::shared_ptr<MROutput> MROutput::outputWithDataSource(MROutputDataSource *dataSource,
                                                         const AudioStreamBasicDescription &inputFormat)
{
    return std::make_shared<MROutput>(dataSource, inputFormat);
}

std::shared_ptr<MROutput> MROutput::sharedOutput()
{
    static std::once_flag once;
    static std::shared_ptr<MROutput> shared;
    // call_once makes first use thread-safe. Unlike the microphone, the shared output never comes
    // back null, because setup leaves an output without a device unbound instead of failing.
    std::call_once(once, [] { shared = std::make_shared<MROutput>(); });
    return shared;
}

MROutput::MROutput()
{
    setup();
}

MROutput::MROutput(MROutputDataSource *dataSource) : MROutput()
{
    // Delegating to the default constructor means the whole graph is built before the data source
    // is set.
    m_dataSource = dataSource;
}

MROutput::MROutput(MROutputDataSource *dataSource, const AudioStreamBasicDescription &inputFormat)
    : MROutput(dataSource)
{
    setInputFormat(inputFormat);
}

MROutput::~MROutput()
{
    if (!m_info)
        return;
    // The render thread converts into the float buffers: it ends first.
    MRAudioUtilities::checkResult(AUGraphStop(m_info->graph), "Failed to stop graph");
    // The graph is closed and then disposed; the unit handles taken from AUGraphNodeInfo are not
    // used after this.
    MRAudioUtilities::checkResult(AUGraphClose(m_info->graph), "Failed to close graph");
    MRAudioUtilities::checkResult(DisposeAUGraph(m_info->graph), "Failed to dispose of graph");
    // Float data exists only while a converter exists, because setClientFormat creates both
    // together.
    if (m_floatConverter)
        freeFloatData();
    delete m_info;
}

void MROutput::freeFloatData()
{
    // The converter is released first, then the arrays are freed with the client format's channel
    // count, which must still be the count they were made with.
    m_floatConverter.reset();
    MRAudioUtilities::freeFloatBuffers(m_info->floatData, m_info->clientFormat.mChannelsPerFrame);
    m_info->floatData = nullptr;
}

void MROutput::setup()
{
    m_info = new MROutputInfo();
    // Zeroing leaves every pointer null and both formats empty until the steps below fill them in.
    std::memset(m_info, 0, sizeof(MROutputInfo));
    using U = MRAudioUtilities;
    U::checkResult(NewAUGraph(&m_info->graph), "Failed to create graph");

    AudioComponentDescription converter{kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter,
                                        kAudioUnitManufacturer_Apple, 0, 0};
    U::checkResult(AUGraphAddNode(m_info->graph, &converter, &m_info->converterNodeInfo.node),
                   "Failed to add converter node to audio graph");
    AudioComponentDescription mixer{kAudioUnitType_Mixer, kAudioUnitSubType_StereoMixer,
                                    kAudioUnitManufacturer_Apple, 0, 0};
    U::checkResult(AUGraphAddNode(m_info->graph, &mixer, &m_info->mixerNodeInfo.node),
                   "Failed to add mixer node to audio graph");
    AudioComponentDescription output{kAudioUnitType_Output, outputAudioUnitSubType(),
                                     kAudioUnitManufacturer_Apple, 0, 0};
    U::checkResult(AUGraphAddNode(m_info->graph, &output, &m_info->outputNodeInfo.node),
                   "Failed to add output node to audio graph");
    // Opening the graph creates the units, so the AUGraphNodeInfo calls below that fetch them must
    // come after it.
    U::checkResult(AUGraphOpen(m_info->graph), "Failed to open graph");

    // The connections run from converter output 0 into mixer input 0, then from mixer output 0
    // into output unit input 0.
    U::checkResult(connectOutputOfSourceNode(m_info->converterNodeInfo.node, 0,
                                             m_info->mixerNodeInfo.node, 0, m_info->graph),
                   "Failed to connect output of source node to destination node in graph");
    U::checkResult(AUGraphConnectNodeInput(m_info->graph, m_info->mixerNodeInfo.node, 0,
                                           m_info->outputNodeInfo.node, 0),
                   "Failed to connect mixer node to output node");

    U::checkResult(AUGraphNodeInfo(m_info->graph, m_info->converterNodeInfo.node, nullptr,
                                   &m_info->converterNodeInfo.audioUnit),
                   "Failed to get converter audio unit");
    U::checkResult(AUGraphNodeInfo(m_info->graph, m_info->mixerNodeInfo.node, nullptr,
                                   &m_info->mixerNodeInfo.audioUnit),
                   "Failed to get mixer audio unit");
    U::checkResult(AUGraphNodeInfo(m_info->graph, m_info->outputNodeInfo.node, nullptr,
                                   &m_info->outputNodeInfo.audioUnit),
                   "Failed to get output audio unit");

    // The converter pulls its input from converterInputCallback, with this output as refCon.
    AURenderCallbackStruct callback{&MROutput::converterInputCallback, this};
    U::checkResult(AudioUnitSetProperty(m_info->converterNodeInfo.audioUnit,
                                        kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                                        &callback, sizeof(callback)),
                   "Failed to set render callback on converter node");

    // The client format is set first, so the converter output and the mixer agree before the
    // converter's input format is set, and the float buffers exist from the start.
    setClientFormat(defaultClientFormat());
    setInputFormat(defaultInputFormat());
    // With no output device at all (no sound server) the output stays
    // unbound and plays nowhere, rather than failing the device assertion.
    if (MRAudioDevicePtr device = MRAudioDevice::currentOutputDevice())
        setDevice(device);

    // Must stay equal to kMaximumFramesPerSlice, because the float buffers are made for that many
    // frames.
    UInt32 maximumFrames = kMaximumFramesPerSlice;
    U::checkResult(AudioUnitSetProperty(m_info->mixerNodeInfo.audioUnit,
                                        kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global,
                                        0, &maximumFrames, sizeof(maximumFrames)),
                   "Failed to set maximum frames per slice on mixer node");
    // The render notify is added to the mixer only after the graph has been initialised.
    U::checkResult(AUGraphInitialize(m_info->graph), "Failed to initialize graph");
    U::checkResult(AudioUnitAddRenderNotify(m_info->mixerNodeInfo.audioUnit, &MROutput::mixerRenderNotify,
                                            this),
                   "Failed to add render callback");
}

OSStatus MROutput::connectOutputOfSourceNode(AUNode sourceNode, UInt32 sourceNodeOutputBus,
                                             AUNode destinationNode, UInt32 destinationNodeInputBus,
                                             AUGraph graph)
{
    // Failures are handled inside by checkResult, so whenever this call returns, the status is 0.
    MRAudioUtilities::checkResult(AUGraphConnectNodeInput(graph, sourceNode, sourceNodeOutputBus,
                                                          destinationNode, destinationNodeInputBus),
                                  "Failed to connect converter node to mixer node");
    return 0;
}

AudioStreamBasicDescription MROutput::defaultClientFormat() const
{
    // Both default formats are the same stereo non-interleaved float at 44100 Hz, so the converter
    // changes nothing until one of the formats is set.
    return MRAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(44100);
}

AudioStreamBasicDescription MROutput::defaultInputFormat() const
{
    return MRAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(44100);
}

OSType MROutput::outputAudioUnitSubType() const
{
    // setDevice asserts that the output unit uses this subtype before it binds a device.
    return kAudioUnitSubType_HALOutput;
}

OSStatus MROutput::converterInputCallback(void *inRefCon, AudioUnitRenderActionFlags *, const AudioTimeStamp *inTimeStamp,
                                          UInt32, UInt32 inNumberFrames, AudioBufferList *ioData)
{
    auto *output = static_cast<MROutput *>(inRefCon);
    // With a data source, the converter receives that source's status and filled list. Without
    // one, every buffer that has memory is zeroed, so the graph plays silence.
    if (MROutputDataSource *source = output->m_dataSource)
        return source->outputShouldFillAudioBufferList(output, ioData, inNumberFrames, inTimeStamp);
    for (UInt32 i = 0; i < ioData->mNumberBuffers; ++i)
        if (ioData->mBuffers[i].mData)
            std::memset(ioData->mBuffers[i].mData, 0, ioData->mBuffers[i].mDataByteSize);
    return 0;
}

OSStatus MROutput::mixerRenderNotify(void *inRefCon, AudioUnitRenderActionFlags *ioActionFlags,
                                     const AudioTimeStamp *, UInt32, UInt32 inNumberFrames,
                                     AudioBufferList *ioData)
{
    auto *output = static_cast<MROutput *>(inRefCon);
    // The notify runs both before and after the mixer renders, and only the post-render call holds
    // mixed audio.
    if (!(*ioActionFlags & kAudioUnitRenderAction_PostRender))
        return 0;
    MROutputDelegate *delegate = output->m_delegate;
    // Nothing is converted unless a delegate wants the played audio and a converter exists.
    if (!delegate || !delegate->respondsToPlayedAudio() || !output->m_floatConverter)
        return 0;
    const AudioStreamBasicDescription &client = output->m_info->clientFormat;
    // The frame count comes from the first buffer's byte size. For example, a non-interleaved
    // float client format (4 bytes per frame) with 2048 bytes gives 512 frames, and a
    // bytes-per-frame of zero gives 0 frames instead of dividing by zero.
    UInt32 frames = client.mBytesPerFrame ? ioData->mBuffers[0].mDataByteSize / client.mBytesPerFrame : 0;
    // The float buffers hold one mixer slice at most.
    if (frames > kMaximumFramesPerSlice)
        frames = kMaximumFramesPerSlice;
    output->m_floatConverter->convertDataFromAudioBufferList(ioData, frames, output->m_info->floatData);
    delegate->outputPlayedAudio(output, output->m_info->floatData, inNumberFrames,
                                client.mChannelsPerFrame);
    return 0;
}

AudioStreamBasicDescription MROutput::inputFormat() const
{
    return m_info->inputFormat;
}

void MROutput::setInputFormat(const AudioStreamBasicDescription &inputFormat)
{
    // The format is stored and then applied to the converter's input scope; it is the format in
    // which the data source fills buffers.
    m_info->inputFormat = inputFormat;
    MRAudioUtilities::checkResult(AudioUnitSetProperty(m_info->converterNodeInfo.audioUnit,
                                                       kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                                                       0, &inputFormat, sizeof(inputFormat)),
                                  "Failed to set input format on converter audio unit");
}

AudioStreamBasicDescription MROutput::clientFormat() const
{
    return m_info->clientFormat;
}

void MROutput::setClientFormat(const AudioStreamBasicDescription &clientFormat)
{
    using U = MRAudioUtilities;
    // The old float data is freed before the new format is stored, because freeing needs the old
    // channel count.
    if (m_floatConverter)
        freeFloatData();
    m_info->clientFormat = clientFormat;
    const UInt32 size = sizeof(clientFormat);
    // The client format is set on the converter's output and on both sides of the mixer, so no
    // conversion happens after the converter.
    U::checkResult(AudioUnitSetProperty(m_info->converterNodeInfo.audioUnit, kAudioUnitProperty_StreamFormat,
                                        kAudioUnitScope_Output, 0, &clientFormat, size),
                   "Failed to set output client format on converter audio unit");
    U::checkResult(AudioUnitSetProperty(m_info->mixerNodeInfo.audioUnit, kAudioUnitProperty_StreamFormat,
                                        kAudioUnitScope_Input, 0, &clientFormat, size),
                   "Failed to set input client format on mixer audio unit");
    U::checkResult(AudioUnitSetProperty(m_info->mixerNodeInfo.audioUnit, kAudioUnitProperty_StreamFormat,
                                        kAudioUnitScope_Output, 0, &clientFormat, size),
                   "Failed to set output client format on mixer audio unit");
    // Each client format gets a new converter and float arrays of kMaximumFramesPerSlice frames
    // per channel.
    m_floatConverter = std::make_shared<MRAudioFloatConverter>(clientFormat);
    m_info->floatData = U::floatBuffersWithNumberOfFrames(kMaximumFramesPerSlice,
                                                          clientFormat.mChannelsPerFrame);
}

void MROutput::setDevice(const MRAudioDevicePtr &device)
{
    const qint64 channels = device ? device->outputChannelCount() : 0;
    // The assertions require a device with output channels and the hardware output subtype before
    // any property is set.
    NSAssertAt(channels > 0, "MROutput", 521, "Selected MRAudioDevice does not have any output channels");
    NSAssertAt(outputAudioUnitSubType() == kAudioUnitSubType_HALOutput, "MROutput", 523,
               "Audio device selection on OSX is only available when using the "
               "kAudioUnitSubType_HALOutput output unit subtype");
    // Output is enabled on the output scope of element 0, the bus that feeds the device.
    UInt32 enable = channels > 0 ? 1 : 0;
    MRAudioUtilities::checkResult(AudioUnitSetProperty(m_info->outputNodeInfo.audioUnit,
                                                       kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output,
                                                       0, &enable, sizeof(enable)),
                                  "Failed to set flag on device output");
    AudioDeviceID deviceID = device->deviceID();
    MRAudioUtilities::checkResult(AudioUnitSetProperty(m_info->outputNodeInfo.audioUnit,
                                                       kAudioOutputUnitProperty_CurrentDevice,
                                                       kAudioUnitScope_Global, 0, &deviceID, sizeof(deviceID)),
                                  "Couldn't set default device on I/O unit");
    // The device is stored and announced only after both properties have been applied.
    m_device = device;
    if (m_delegate)
        m_delegate->outputChangedDevice(this, device);
}

float MROutput::volume() const
{
    // Volume and pan are parameters of the mixer's input element 0, read and set through the
    // helpers above.
    return mixerParameter(m_info->mixerNodeInfo.audioUnit, kStereoMixerParam_Volume,
                          "Failed to get volume from mixer unit");
}

void MROutput::setVolume(float volume)
{
    setMixerParameter(m_info->mixerNodeInfo.audioUnit, kStereoMixerParam_Volume, volume,
                      "Failed to set volume on mixer unit");
}

float MROutput::pan() const
{
    return mixerParameter(m_info->mixerNodeInfo.audioUnit, kStereoMixerParam_Pan, "Failed to get pan from mixer unit");
}

void MROutput::setPan(float pan)
{
    setMixerParameter(m_info->mixerNodeInfo.audioUnit, kStereoMixerParam_Pan, pan, "Failed to set pan on mixer unit");
}

void MROutput::startPlayback()
{
    MRAudioUtilities::checkResult(AUGraphStart(m_info->graph), "Failed to start graph");
    // The delegate receives the running state read back from the graph, not just the state that
    // was requested.
    if (m_delegate)
        m_delegate->outputChangedPlayingState(this, isPlaying());
}

void MROutput::stopPlayback()
{
    MRAudioUtilities::checkResult(AUGraphStop(m_info->graph), "Failed to stop graph");
    if (m_delegate)
        m_delegate->outputChangedPlayingState(this, isPlaying());
}

bool MROutput::isPlaying() const
{
    Boolean running = 0;
    MRAudioUtilities::checkResult(AUGraphIsRunning(m_info->graph, &running),
                                  "Failed to check if graph is running");
    return running;
}

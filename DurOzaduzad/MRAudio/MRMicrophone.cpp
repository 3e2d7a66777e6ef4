#include "MRMicrophone.h"

#include "MRAudioUtilities.h"
#include "NSAssertionHandler.h"

#include <algorithm>
#include <cstring>
#include <mutex>

std::shared_ptr<MRMicrophone> MRMicrophone::microphoneWithDelegate(MRMicrophoneDelegate *delegate)
{
    return std::make_shared<MRMicrophone>(delegate);
}

std::shared_ptr<MRMicrophone> MRMicrophone::microphoneWithDelegate(MRMicrophoneDelegate *delegate,
                                                                   const AudioStreamBasicDescription &format)
{
    return std::make_shared<MRMicrophone>(delegate, format);
}

std::shared_ptr<MRMicrophone> MRMicrophone::microphoneWithDelegate(MRMicrophoneDelegate *delegate,
                                                                   bool startsImmediately)
{
    return std::make_shared<MRMicrophone>(delegate, startsImmediately);
}

std::shared_ptr<MRMicrophone> MRMicrophone::microphoneWithDelegate(MRMicrophoneDelegate *delegate,
                                                                   const AudioStreamBasicDescription &format,
                                                                   bool startsImmediately)
{
    return std::make_shared<MRMicrophone>(delegate, format, startsImmediately);
}

std::shared_ptr<MRMicrophone> MRMicrophone::sharedMicrophone()
{
    static std::once_flag once;
    static std::shared_ptr<MRMicrophone> shared;
    std::call_once(once, [] { shared = std::make_shared<MRMicrophone>(); });
    return shared;
}

MRMicrophone::MRMicrophone()
{
    setup();
}

MRMicrophone::MRMicrophone(MRMicrophoneDelegate *delegate)
{
    m_delegate = delegate;
    setup();
}

MRMicrophone::MRMicrophone(MRMicrophoneDelegate *delegate, const AudioStreamBasicDescription &format)
    : MRMicrophone(delegate)
{
    setAudioStreamBasicDescription(format);
}

MRMicrophone::MRMicrophone(MRMicrophoneDelegate *delegate, bool startsImmediately) : MRMicrophone(delegate)
{
    if (startsImmediately)
        startFetchingAudio();
}

MRMicrophone::MRMicrophone(MRMicrophoneDelegate *delegate, const AudioStreamBasicDescription &format,
                           bool startsImmediately)
    : MRMicrophone(delegate, format)
{
    if (startsImmediately)
        startFetchingAudio();
}

MRMicrophone::~MRMicrophone()
{
    if (m_output && m_output->dataSource() == this)
        m_output->setDataSource(nullptr);
    MRAudioUtilities::checkResult(AudioUnitUninitialize(m_info->audioUnit),
                                  "Failed to unintialize audio unit for microphone");
    AudioComponentInstanceDispose(m_info->audioUnit);
    freeBuffers(m_info->streamFormat.mChannelsPerFrame);
    delete m_info;
}

void MRMicrophone::freeBuffers(UInt32 channels)
{
    MRAudioUtilities::freeBufferList(m_info->audioBufferList);
    MRAudioUtilities::freeFloatBuffers(m_info->floatData, channels);
    m_info->audioBufferList = nullptr;
    m_info->floatData = nullptr;
}

void MRMicrophone::setup()
{
    using U = MRAudioUtilities;
    m_info = new MRMicrophoneInfo();
    std::memset(m_info, 0, sizeof(MRMicrophoneInfo));

    AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
                                          kAudioUnitManufacturer_Apple, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &description);
    NSAssertAt(component, "MRMicrophone", 229, "Couldn't get input component unit!");
    U::checkResult(AudioComponentInstanceNew(component, &m_info->audioUnit),
                   "Failed to get audio component instance");

    setDevice(MRAudioDevice::currentInputDevice());

    UInt32 size = sizeof(AudioStreamBasicDescription);
    U::checkResult(AudioUnitGetProperty(m_info->audioUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                                        1, &m_info->inputFormat, &size),
                   "Failed to get stream format of microphone input scope");

    setAudioStreamBasicDescription(defaultStreamFormat());

    AURenderCallbackStruct callback{&MRMicrophone::inputCallback, this};
    U::checkResult(AudioUnitSetProperty(m_info->audioUnit, kAudioOutputUnitProperty_SetInputCallback,
                                        kAudioUnitScope_Global, 1, &callback, sizeof(callback)),
                   "Failed to set render callback");
    U::checkResult(AudioUnitInitialize(m_info->audioUnit), "Failed to initialize input unit");
}

void MRMicrophone::startFetchingAudio()
{
    MRAudioUtilities::checkResult(AudioOutputUnitStart(m_info->audioUnit), "Failed to start microphone audio unit");
    if (m_delegate)
        m_delegate->microphoneChangedPlayingState(this, true);
}

void MRMicrophone::stopFetchingAudio()
{
    MRAudioUtilities::checkResult(AudioOutputUnitStop(m_info->audioUnit), "Failed to stop microphone audio unit");
    if (m_delegate)
        m_delegate->microphoneChangedPlayingState(this, false);
}

void MRMicrophone::setMicrophoneOn(bool microphoneOn)
{
    m_microphoneOn = microphoneOn;
    if (microphoneOn)
        startFetchingAudio();
    else
        stopFetchingAudio();
}

void MRMicrophone::setDevice(const MRAudioDevicePtr &device)
{
    using U = MRAudioUtilities;
    UInt32 enableInput = device && device->inputChannelCount() > 0 ? 1 : 0;
    U::checkResult(AudioUnitSetProperty(m_info->audioUnit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input,
                                        1, &enableInput, sizeof(enableInput)),
                   "Failed to set flag on device input");
    UInt32 enableOutput = device && device->outputChannelCount() > 0 ? 1 : 0;
    U::checkResult(AudioUnitSetProperty(m_info->audioUnit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output,
                                        0, &enableOutput, sizeof(enableOutput)),
                   "Failed to set flag on device output");
    AudioDeviceID deviceID = device ? device->deviceID() : kAudioObjectUnknown;
    U::checkResult(AudioUnitSetProperty(m_info->audioUnit, kAudioOutputUnitProperty_CurrentDevice,
                                        kAudioUnitScope_Global, 0, &deviceID, sizeof(deviceID)),
                   "Couldn't set default device on I/O unit");
    m_device = device;
    if (m_delegate)
        m_delegate->microphoneChangedDevice(this, device);
}

AudioStreamBasicDescription MRMicrophone::audioStreamBasicDescription() const
{
    return m_info->streamFormat;
}

void MRMicrophone::setAudioStreamBasicDescription(const AudioStreamBasicDescription &format)
{
    using U = MRAudioUtilities;
    if (m_floatConverter)
        freeBuffers(m_info->streamFormat.mChannelsPerFrame);
    m_info->streamFormat = format;
    const UInt32 size = sizeof(format);
    U::checkResult(AudioUnitSetProperty(m_info->audioUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                        &format, size),
                   "Failed to set stream format on input scope");
    U::checkResult(AudioUnitSetProperty(m_info->audioUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
                                        1, &format, size),
                   "Failed to set stream format on output scope");
    const UInt32 frames = maximumBufferSize();
    const UInt32 channels = format.mChannelsPerFrame;
    m_floatConverter = MRAudioFloatConverter::converterWithInputFormat(format);
    m_info->floatData = U::floatBuffersWithNumberOfFrames(frames, channels);
    m_info->audioBufferList =
        U::audioBufferListWithNumberOfFrames(frames, channels, U::isInterleaved(format));
    m_bufferFrames = frames;
    if (m_delegate)
        m_delegate->microphoneHasAudioStreamBasicDescription(this, format);
}

void MRMicrophone::setOutput(const std::shared_ptr<MROutput> &output)
{
    m_output = output;
    if (m_output) {
        m_output->setInputFormat(m_info->streamFormat);
        m_output->setDataSource(this);
    }
}

AudioUnit *MRMicrophone::audioUnit()
{
    return &m_info->audioUnit;
}

UInt32 MRMicrophone::maximumBufferSize() const
{
    UInt32 frames = 0;
    UInt32 size = sizeof(frames);
    MRAudioUtilities::checkResult(AudioUnitGetProperty(m_info->audioUnit, kAudioUnitProperty_MaximumFramesPerSlice,
                                                       kAudioUnitScope_Global, 0, &frames, &size),
                                  "Failed to get maximum number of frames per slice");
    return frames;
}

AudioStreamBasicDescription MRMicrophone::defaultStreamFormat() const
{
    return MRAudioUtilities::floatFormatWithNumberOfChannels(numberOfChannels(),
                                                            float(m_info->inputFormat.mSampleRate));
}

UInt32 MRMicrophone::numberOfChannels() const
{
    return m_device ? UInt32(m_device->inputChannelCount()) : 0;
}

OSStatus MRMicrophone::outputShouldFillAudioBufferList(MROutput *, AudioBufferList *audioBufferList, UInt32,
                                                       const AudioTimeStamp *)
{
    const AudioBufferList *own = m_info->audioBufferList;
    const UInt32 count = std::min(own->mNumberBuffers, audioBufferList->mNumberBuffers);
    audioBufferList->mNumberBuffers = count;
    for (UInt32 i = 0; i < count; ++i)
        audioBufferList->mBuffers[i] = own->mBuffers[i];
    return 0;
}

OSStatus MRMicrophone::inputCallback(void *inRefCon, AudioUnitRenderActionFlags *ioActionFlags,
                                     const AudioTimeStamp *inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                     AudioBufferList *)
{
    auto *microphone = static_cast<MRMicrophone *>(inRefCon);
    MRMicrophoneInfo *info = microphone->m_info;
    // The buffers hold the unit's largest slice; a larger one would overrun them.
    if (inNumberFrames > microphone->m_bufferFrames)
        return kAudioUnitErr_TooManyFramesToProcess;
    AudioBufferList *list = info->audioBufferList;
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
        list->mBuffers[i].mDataByteSize = inNumberFrames * info->streamFormat.mBytesPerFrame;
    const OSStatus result =
        AudioUnitRender(info->audioUnit, ioActionFlags, inTimeStamp, inBusNumber, inNumberFrames, list);
    const UInt32 channels = info->streamFormat.mChannelsPerFrame;
    if (MRMicrophoneDelegate *delegate = microphone->m_delegate) {
        delegate->microphoneHasBufferList(microphone, list, inNumberFrames, channels);
        if (delegate->respondsToAudioReceived()) {
            microphone->m_floatConverter->convertDataFromAudioBufferList(list, inNumberFrames, info->floatData);
            delegate->microphoneHasAudioReceived(microphone, info->floatData, inNumberFrames, channels);
        }
    }
    return result;
}

/*
 * Captures sound from an input device through a hardware output unit whose input bus (element 1)
 * is enabled, and hands each rendered block to a delegate, both raw and converted to one float
 * array per channel. The factories build a microphone and keep it only if setup succeeded: setup
 * binds the current input device, reads the hardware format, applies a float client format and
 * initialises the unit. Setup must bind a device before it chooses the format, because the default
 * channel count comes from that device. The rendered buffer list also serves as the data an
 * attached MROutput plays, by sharing its memory.
 */
#include "MRMicrophone.h"

#include "MRAudioUtilities.h"
#include "NSAssertionHandler.h"

#include <QDebug>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Picks how a failing status is handled. With mayFail the failure is logged and false is returned,
// so set-up can give up without ending the process. Otherwise the status goes through checkResult,
// and true is returned even when the process carries on because the exit flag was cleared.
bool check(OSStatus result, const char *operation, bool mayFail)
{
    if (mayFail)
        return MRAudioUtilities::reportResult(result, operation);
    MRAudioUtilities::checkResult(result, operation);
    return true;
}

} // namespace

std::shared_ptr<MRMicrophone> MRMicrophone::made(MRMicrophone *microphone)
{
    // Ownership is taken before the check, so a microphone whose set-up failed is destroyed here
    // when the null result is returned.
    std::shared_ptr<MRMicrophone> owned(microphone);
    if (!owned->m_ready)
        return nullptr;
    return owned;
}

std::shared_ptr<MRMicrophone> MRMicrophone::microphoneWithDelegate(MRMicrophoneDelegate *delegate)
{
    return made(new MRMicrophone(delegate));
}

std::shared_ptr<MRMicrophone> MRMicrophone::microphoneWithDelegate(MRMicrophoneDelegate *delegate,
                                                                   const AudioStreamBasicDescription &format)
{
    // Setup applies the default float format first, and the given format then replaces it. A
    // failure here goes through checkResult instead of producing a null result.
    auto microphone = microphoneWithDelegate(delegate);
    if (microphone)
        microphone->setAudioStreamBasicDescription(format);
    return microphone;
}

std::shared_ptr<MRMicrophone> MRMicrophone::microphoneWithDelegate(MRMicrophoneDelegate *delegate,
                                                                   bool startsImmediately)
{
    auto microphone = microphoneWithDelegate(delegate);
    if (microphone && startsImmediately)
        microphone->startFetchingAudio();
    return microphone;
}

std::shared_ptr<MRMicrophone> MRMicrophone::microphoneWithDelegate(MRMicrophoneDelegate *delegate,
                                                                   const AudioStreamBasicDescription &format,
                                                                   bool startsImmediately)
{
    auto microphone = microphoneWithDelegate(delegate, format);
    if (microphone && startsImmediately)
        microphone->startFetchingAudio();
    return microphone;
}

std::shared_ptr<MRMicrophone> MRMicrophone::sharedMicrophone()
{
    // The lock serialises first use across threads. A null result counts as not yet made, so each
    // later call tries set-up again until an input device is present.
    static std::mutex lock;
    static std::shared_ptr<MRMicrophone> shared;
    std::lock_guard<std::mutex> guard(lock);
    if (!shared)
        shared = microphoneWithDelegate(nullptr);
    return shared;
}

MRMicrophone::MRMicrophone(MRMicrophoneDelegate *delegate)
{
    m_delegate = delegate;
    // m_ready records whether set-up got through unit initialisation; made and the destructor both
    // depend on it.
    m_ready = setup();
}

MRMicrophone::~MRMicrophone()
{
    // The output is detached only while it still draws from this microphone, so it stops reading
    // freed buffers and another source it uses is left alone.
    if (m_output && m_output->dataSource() == this)
        m_output->setDataSource(nullptr);
    // A unit that never finished initialisation is only disposed, not uninitialised.
    if (m_ready)
        MRAudioUtilities::checkResult(AudioUnitUninitialize(m_info->audioUnit),
                                      "Failed to unintialize audio unit for microphone");
    if (m_info->audioUnit)
        AudioComponentInstanceDispose(m_info->audioUnit);
    // Frees with the current format's channel count, which is the count the float arrays were made
    // for.
    freeBuffers(m_info->streamFormat.mChannelsPerFrame);
    delete m_info;
}

void MRMicrophone::freeBuffers(UInt32 channels)
{
    // The pointers are cleared so that a later freeBuffers or applyStreamFormat does not free them
    // a second time.
    MRAudioUtilities::freeBufferList(m_info->audioBufferList);
    MRAudioUtilities::freeFloatBuffers(m_info->floatData, channels);
    m_info->audioBufferList = nullptr;
    m_info->floatData = nullptr;
}

bool MRMicrophone::setup()
{
    using U = MRAudioUtilities;
    m_info = new MRMicrophoneInfo();
    // Zeroing leaves every pointer null and both formats empty, which the destructor relies on
    // when set-up stops early.
    std::memset(m_info, 0, sizeof(MRMicrophoneInfo));

    AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
                                          kAudioUnitManufacturer_Apple, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &description);
    NSAssertAt(component, "MRMicrophone", 229, "Couldn't get input component unit!");
    U::checkResult(AudioComponentInstanceNew(component, &m_info->audioUnit),
                   "Failed to get audio component instance");

    // A machine without an input device, or without a sound server to reach
    // one, is no reason to end the process: there is just no microphone.
    const MRAudioDevicePtr device = MRAudioDevice::currentInputDevice();
    if (!device || device->inputChannelCount() < 1) {
        qDebug().noquote() << "MRMicrophone: no input device to take sound from";
        return false;
    }
    if (!applyDevice(device, true))
        return false;

    // Reads the hardware side of the input bus (input scope, element 1). Only its sample rate is
    // used, as the rate of the default format: a 2-channel device at 48000 Hz gives a 2-channel
    // float format at 48000 Hz.
    UInt32 size = sizeof(AudioStreamBasicDescription);
    if (!U::reportResult(AudioUnitGetProperty(m_info->audioUnit, kAudioUnitProperty_StreamFormat,
                                              kAudioUnitScope_Input, 1, &m_info->inputFormat, &size),
                         "Failed to get stream format of microphone input scope")
        || !applyStreamFormat(defaultStreamFormat(), true))
        return false;

    // The unit calls inputCallback with this microphone as refCon whenever input is ready, so the
    // object must stay at this address for the unit's whole life.
    AURenderCallbackStruct callback{&MRMicrophone::inputCallback, this};
    U::checkResult(AudioUnitSetProperty(m_info->audioUnit, kAudioOutputUnitProperty_SetInputCallback,
                                        kAudioUnitScope_Global, 1, &callback, sizeof(callback)),
                   "Failed to set render callback");
    // If initialisation fails, m_ready stays false and made discards the microphone.
    return U::reportResult(AudioUnitInitialize(m_info->audioUnit), "Failed to initialize input unit");
}

void MRMicrophone::startFetchingAudio()
{
    // Only notifies the delegate; m_microphoneOn is changed by setMicrophoneOn alone.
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
    applyDevice(device, false);
}

bool MRMicrophone::applyDevice(const MRAudioDevicePtr &device, bool mayFail)
{
    // Input is enabled on element 1 and output on element 0 according to what the device offers.
    // An input-only device gets output disabled, and a null device disables both and binds
    // kAudioObjectUnknown.
    UInt32 enableInput = device && device->inputChannelCount() > 0 ? 1 : 0;
    if (!check(AudioUnitSetProperty(m_info->audioUnit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input,
                                    1, &enableInput, sizeof(enableInput)),
               "Failed to set flag on device input", mayFail))
        return false;
    UInt32 enableOutput = device && device->outputChannelCount() > 0 ? 1 : 0;
    if (!check(AudioUnitSetProperty(m_info->audioUnit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output,
                                    0, &enableOutput, sizeof(enableOutput)),
               "Failed to set flag on device output", mayFail))
        return false;
    AudioDeviceID deviceID = device ? device->deviceID() : kAudioObjectUnknown;
    if (!check(AudioUnitSetProperty(m_info->audioUnit, kAudioOutputUnitProperty_CurrentDevice,
                                    kAudioUnitScope_Global, 0, &deviceID, sizeof(deviceID)),
               "Couldn't set default device on I/O unit", mayFail))
        return false;
    // The device is stored and announced only after all three properties have been set.
    m_device = device;
    if (m_delegate)
        m_delegate->microphoneChangedDevice(this, device);
    return true;
}

AudioStreamBasicDescription MRMicrophone::audioStreamBasicDescription() const
{
    return m_info->streamFormat;
}

void MRMicrophone::setAudioStreamBasicDescription(const AudioStreamBasicDescription &format)
{
    applyStreamFormat(format, false);
}

bool MRMicrophone::applyStreamFormat(const AudioStreamBasicDescription &format, bool mayFail)
{
    using U = MRAudioUtilities;
    // The old buffers are freed before streamFormat is overwritten, because freeing the float
    // arrays needs the old channel count. On the first call from setup there is no converter yet
    // and nothing is freed.
    if (m_floatConverter)
        freeBuffers(m_info->streamFormat.mChannelsPerFrame);
    m_info->streamFormat = format;
    const UInt32 size = sizeof(format);
    // Sets the client side of both buses: the input scope of element 0 and the output scope of
    // element 1, where captured audio leaves the unit.
    if (!check(AudioUnitSetProperty(m_info->audioUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                    &format, size),
               "Failed to set stream format on input scope", mayFail)
        || !check(AudioUnitSetProperty(m_info->audioUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
                                       1, &format, size),
                  "Failed to set stream format on output scope", mayFail))
        return false;
    // The buffers hold the unit's largest slice, and m_bufferFrames records that size for the
    // guard in inputCallback. For example, 512 frames and 2 channels give two float arrays of 512
    // values and a buffer list laid out according to isInterleaved.
    const UInt32 frames = maximumBufferSize();
    const UInt32 channels = format.mChannelsPerFrame;
    m_floatConverter = MRAudioFloatConverter::converterWithInputFormat(format);
    m_info->floatData = U::floatBuffersWithNumberOfFrames(frames, channels);
    m_info->audioBufferList =
        U::audioBufferListWithNumberOfFrames(frames, channels, U::isInterleaved(format));
    m_bufferFrames = frames;
    if (m_delegate)
        m_delegate->microphoneHasAudioStreamBasicDescription(this, format);
    return true;
}

void MRMicrophone::setOutput(const std::shared_ptr<MROutput> &output)
{
    m_output = output;
    if (m_output) {
        // The output's converter is given the microphone's format before it starts pulling data
        // from the microphone.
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
    // Returns zero without a device, so the default format then has no channels.
    return m_device ? UInt32(m_device->inputChannelCount()) : 0;
}

OSStatus MRMicrophone::outputShouldFillAudioBufferList(MROutput *, AudioBufferList *audioBufferList, UInt32,
                                                       const AudioTimeStamp *)
{
    // Copies the buffer descriptors, not the samples, so the output's list points straight at the
    // microphone's last rendered data. Only as many buffers as both lists hold are kept, and the
    // requested frame count is not used.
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
    // Byte sizes are reset for every block because the unit renders into the list using them. For
    // example, 256 frames of non-interleaved float at 4 bytes per frame gives 1024 bytes per
    // buffer.
    AudioBufferList *list = info->audioBufferList;
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
        list->mBuffers[i].mDataByteSize = inNumberFrames * info->streamFormat.mBytesPerFrame;
    const OSStatus result =
        AudioUnitRender(info->audioUnit, ioActionFlags, inTimeStamp, inBusNumber, inNumberFrames, list);
    const UInt32 channels = info->streamFormat.mChannelsPerFrame;
    // The delegate receives the list even when rendering failed; the callback returns the render
    // status.
    if (MRMicrophoneDelegate *delegate = microphone->m_delegate) {
        delegate->microphoneHasBufferList(microphone, list, inNumberFrames, channels);
        if (delegate->respondsToAudioReceived()) {
            // Float conversion runs only for delegates that ask for floats; for any other delegate
            // no conversion is done.
            microphone->m_floatConverter->convertDataFromAudioBufferList(list, inNumberFrames, info->floatData);
            delegate->microphoneHasAudioReceived(microphone, info->floatData, inNumberFrames, channels);
        }
    }
    return result;
}

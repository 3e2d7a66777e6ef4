/*
 * Implements each MRAudio call by returning or performing the same-named MRAudioUtilities call,
 * with the same arguments in the same order. Nothing is checked, stored or converted here. Null
 * pointers, zero counts and failing statuses therefore reach MRAudioUtilities unchanged, and any
 * change in behaviour belongs there.
 */
#include "MRAudio.h"

void MRAudio::setShouldExitOnCheckResultFail(bool shouldExit)
{
    // The flag is held by MRAudioUtilities, so setting it through either class changes the same
    // value that the getter below reads.
    MRAudioUtilities::setShouldExitOnCheckResultFail(shouldExit);
}

bool MRAudio::shouldExitOnCheckResultFail()
{
    return MRAudioUtilities::shouldExitOnCheckResultFail();
}

AudioBufferList *MRAudio::audioBufferListWithNumberOfFrames(UInt32 frames, UInt32 channels, bool interleaved)
{
    // The returned pointer comes straight from MRAudioUtilities; this layer neither keeps it nor
    // frees it.
    return MRAudioUtilities::audioBufferListWithNumberOfFrames(frames, channels, interleaved);
}

float **MRAudio::floatBuffersWithNumberOfFrames(UInt32 frames, UInt32 channels)
{
    return MRAudioUtilities::floatBuffersWithNumberOfFrames(frames, channels);
}

void MRAudio::freeBufferList(AudioBufferList *bufferList)
{
    // Releasing goes through MRAudioUtilities as well, so buffers from either class can be freed
    // through either.
    MRAudioUtilities::freeBufferList(bufferList);
}

void MRAudio::freeFloatBuffers(float **buffers, UInt32 channels)
{
    // The channel count is passed on untouched, so it must be the value MRAudioUtilities expects
    // for these buffers.
    MRAudioUtilities::freeFloatBuffers(buffers, channels);
}

AudioStreamBasicDescription MRAudio::AIFFFormatWithNumberOfChannels(UInt32 channels, float sampleRate)
{
    // Each format call returns its description by value, so callers get their own copy of the
    // struct.
    return MRAudioUtilities::AIFFFormatWithNumberOfChannels(channels, sampleRate);
}

AudioStreamBasicDescription MRAudio::iLBCFormatWithSampleRate(float sampleRate)
{
    return MRAudioUtilities::iLBCFormatWithSampleRate(sampleRate);
}

AudioStreamBasicDescription MRAudio::floatFormatWithNumberOfChannels(UInt32 channels, float sampleRate)
{
    return MRAudioUtilities::floatFormatWithNumberOfChannels(channels, sampleRate);
}

AudioStreamBasicDescription MRAudio::M4AFormatWithNumberOfChannels(UInt32 channels, float sampleRate)
{
    return MRAudioUtilities::M4AFormatWithNumberOfChannels(channels, sampleRate);
}

AudioStreamBasicDescription MRAudio::monoFloatFormatWithSampleRate(float sampleRate)
{
    return MRAudioUtilities::monoFloatFormatWithSampleRate(sampleRate);
}

AudioStreamBasicDescription MRAudio::monoCanonicalFormatWithSampleRate(float sampleRate)
{
    return MRAudioUtilities::monoCanonicalFormatWithSampleRate(sampleRate);
}

AudioStreamBasicDescription MRAudio::stereoCanonicalNonInterleavedFormatWithSampleRate(float sampleRate)
{
    return MRAudioUtilities::stereoCanonicalNonInterleavedFormatWithSampleRate(sampleRate);
}

AudioStreamBasicDescription MRAudio::stereoFloatInterleavedFormatWithSampleRate(float sampleRate)
{
    return MRAudioUtilities::stereoFloatInterleavedFormatWithSampleRate(sampleRate);
}

AudioStreamBasicDescription MRAudio::stereoFloatNonInterleavedFormatWithSampleRate(float sampleRate)
{
    return MRAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(sampleRate);
}

bool MRAudio::isFloatFormat(AudioStreamBasicDescription asbd)
{
    // The description is taken by value, so none of these tests can change the caller's struct.
    return MRAudioUtilities::isFloatFormat(asbd);
}

bool MRAudio::isInterleaved(AudioStreamBasicDescription asbd)
{
    return MRAudioUtilities::isInterleaved(asbd);
}

bool MRAudio::isLinearPCM(AudioStreamBasicDescription asbd)
{
    return MRAudioUtilities::isLinearPCM(asbd);
}

void MRAudio::printASBD(AudioStreamBasicDescription asbd)
{
    MRAudioUtilities::printASBD(asbd);
}

QString MRAudio::displayTimeStringFromSeconds(double seconds)
{
    return MRAudioUtilities::displayTimeStringFromSeconds(seconds);
}

QString MRAudio::stringForAudioStreamBasicDescription(AudioStreamBasicDescription asbd)
{
    return MRAudioUtilities::stringForAudioStreamBasicDescription(asbd);
}

void MRAudio::setCanonicalAudioStreamBasicDescription(AudioStreamBasicDescription *asbd, UInt32 channels, bool interleaved)
{
    // This format call alone takes the description by pointer and returns nothing, so its result
    // lands in the caller's struct.
    MRAudioUtilities::setCanonicalAudioStreamBasicDescription(asbd, channels, interleaved);
}

void MRAudio::appendBufferAndShift(const float *buffer, int bufferLength, float *scrollHistory, int scrollHistoryLength)
{
    // The int lengths are passed through without range checks in this layer.
    MRAudioUtilities::appendBufferAndShift(buffer, bufferLength, scrollHistory, scrollHistoryLength);
}

void MRAudio::appendValue(float value, float *scrollHistory, int scrollHistoryLength)
{
    MRAudioUtilities::appendValue(value, scrollHistory, scrollHistoryLength);
}

float MRAudio::MAP(float value, float leftMin, float leftMax, float rightMin, float rightMax)
{
    // The five floats keep their order, so value comes first, then the source range, then the
    // target range.
    return MRAudioUtilities::MAP(value, leftMin, leftMax, rightMin, rightMax);
}

float MRAudio::RMS(const float *buffer, int length)
{
    return MRAudioUtilities::RMS(buffer, length);
}

float MRAudio::SGN(float value)
{
    return MRAudioUtilities::SGN(value);
}

void MRAudio::checkResult(OSStatus result, const char *operation)
{
    // The status and operation text are passed through as they are; what happens on failure is
    // decided in MRAudioUtilities.
    MRAudioUtilities::checkResult(result, operation);
}

QString MRAudio::stringFromUInt32Code(UInt32 code)
{
    return MRAudioUtilities::stringFromUInt32Code(code);
}

void MRAudio::updateScrollHistory(float **scrollHistory, int scrollHistoryLength, int *index, const float *buffer, int bufferSize, bool *isChanging)
{
    // index and isChanging are out-parameters passed by pointer; this layer neither reads nor
    // writes them.
    MRAudioUtilities::updateScrollHistory(scrollHistory, scrollHistoryLength, index, buffer, bufferSize, isChanging);
}

void MRAudio::appendDataToCircularBuffer(RingBuffer *circularBuffer, const AudioBufferList *audioBufferList)
{
    MRAudioUtilities::appendDataToCircularBuffer(circularBuffer, audioBufferList);
}

void MRAudio::circularBuffer(RingBuffer *circularBuffer, int size)
{
    // The ring buffer is set up by MRAudioUtilities in the caller's RingBuffer, sized as given.
    MRAudioUtilities::circularBuffer(circularBuffer, size);
}

void MRAudio::freeCircularBuffer(RingBuffer *circularBuffer)
{
    MRAudioUtilities::freeCircularBuffer(circularBuffer);
}

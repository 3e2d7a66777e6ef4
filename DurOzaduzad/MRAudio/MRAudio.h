/*
 * Declares a static-only interface over the audio helpers. It covers buffer allocation and
 * release, stream format descriptions, format tests, text for formats, codes and times,
 * scroll-history and level arithmetic, status checks, and ring-buffer setup.
 */
#pragma once

#include "MRAudioUtilities.h"

#include <QString>

// A second name for the audio utilities, kept for callers written against
// it: every call passes its arguments unchanged to MRAudioUtilities.
class MRAudio
{
public:
    // With the constructor deleted, no MRAudio object can exist, and every call is written as
    // MRAudio::name(...).
    MRAudio() = delete;

    // The exit-on-failure flag is shared with MRAudioUtilities rather than held here.
    static void setShouldExitOnCheckResultFail(bool shouldExit);
    static bool shouldExitOnCheckResultFail();
    // Allocation calls return raw pointers that must go back through the matching free call.
    static AudioBufferList *audioBufferListWithNumberOfFrames(UInt32 frames, UInt32 channels,
                                                              bool interleaved);
    static float **floatBuffersWithNumberOfFrames(UInt32 frames, UInt32 channels);
    static void freeBufferList(AudioBufferList *bufferList);
    static void freeFloatBuffers(float **buffers, UInt32 channels);
    static AudioStreamBasicDescription AIFFFormatWithNumberOfChannels(UInt32 channels, float sampleRate);
    static AudioStreamBasicDescription iLBCFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription floatFormatWithNumberOfChannels(UInt32 channels, float sampleRate);
    static AudioStreamBasicDescription M4AFormatWithNumberOfChannels(UInt32 channels, float sampleRate);
    static AudioStreamBasicDescription monoFloatFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription monoCanonicalFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription stereoCanonicalNonInterleavedFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription stereoFloatInterleavedFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription stereoFloatNonInterleavedFormatWithSampleRate(float sampleRate);
    static bool isFloatFormat(AudioStreamBasicDescription asbd);
    static bool isInterleaved(AudioStreamBasicDescription asbd);
    static bool isLinearPCM(AudioStreamBasicDescription asbd);
    static void printASBD(AudioStreamBasicDescription asbd);
    static QString displayTimeStringFromSeconds(double seconds);
    static QString stringForAudioStreamBasicDescription(AudioStreamBasicDescription asbd);
    // This is the one format call that writes into a caller-supplied description instead of
    // returning one.
    static void setCanonicalAudioStreamBasicDescription(AudioStreamBasicDescription *asbd,
                                                        UInt32 channels, bool interleaved);
    static void appendBufferAndShift(const float *buffer, int bufferLength, float *scrollHistory,
                                     int scrollHistoryLength);
    static void appendValue(float value, float *scrollHistory, int scrollHistoryLength);
    static float MAP(float value, float leftMin, float leftMax, float rightMin, float rightMax);
    static float RMS(const float *buffer, int length);
    static float SGN(float value);
    static void checkResult(OSStatus result, const char *operation);
    static QString stringFromUInt32Code(UInt32 code);
    // index and isChanging are out-parameters owned by the caller.
    static void updateScrollHistory(float **scrollHistory, int scrollHistoryLength, int *index,
                                    const float *buffer, int bufferSize, bool *isChanging);
    static void appendDataToCircularBuffer(RingBuffer *circularBuffer,
                                           const AudioBufferList *audioBufferList);
    // The ring buffer lives in caller storage; freeCircularBuffer releases what this call set up.
    static void circularBuffer(RingBuffer *circularBuffer, int size);
    static void freeCircularBuffer(RingBuffer *circularBuffer);
};

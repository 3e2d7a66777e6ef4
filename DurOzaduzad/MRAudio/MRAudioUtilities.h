#pragma once

#include "CoreAudioTypes.h"

#include <QString>

// The toolbox of the audio layer: status checks, buffer lists, stream formats
// and small numeric helpers. Class methods only.
class MRAudioUtilities
{
public:
    MRAudioUtilities() = delete;

    // Status check and codes.
    static void setShouldExitOnCheckResultFail(bool shouldExit);
    static bool shouldExitOnCheckResultFail();
    // A non-zero result prints "Error: <operation> (<code>)" on standard error
    // and, while the exit flag is set (the default), ends the process with -1.
    static void checkResult(OSStatus result, const char *operation);
    static QString stringFromUInt32Code(UInt32 code);

    // Buffers. The caller frees them with the matching free call.
    static AudioBufferList *audioBufferListWithNumberOfFrames(UInt32 frames, UInt32 channels,
                                                              bool interleaved);
    static float **floatBuffersWithNumberOfFrames(UInt32 frames, UInt32 channels);
    static void freeBufferList(AudioBufferList *bufferList);
    static void freeFloatBuffers(float **buffers, UInt32 channels);

    // Stream formats.
    static AudioStreamBasicDescription AIFFFormatWithNumberOfChannels(UInt32 channels, float sampleRate);
    static AudioStreamBasicDescription floatFormatWithNumberOfChannels(UInt32 channels, float sampleRate);
    static AudioStreamBasicDescription monoFloatFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription monoCanonicalFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription stereoCanonicalNonInterleavedFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription stereoFloatInterleavedFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription stereoFloatNonInterleavedFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription iLBCFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription M4AFormatWithNumberOfChannels(UInt32 channels, float sampleRate);
    static void setCanonicalAudioStreamBasicDescription(AudioStreamBasicDescription *asbd,
                                                        UInt32 channels, bool interleaved);

    // Format tests and texts.
    static bool isFloatFormat(AudioStreamBasicDescription asbd);
    static bool isInterleaved(AudioStreamBasicDescription asbd);
    static bool isLinearPCM(AudioStreamBasicDescription asbd);
    static void printASBD(AudioStreamBasicDescription asbd);
    static QString stringForAudioStreamBasicDescription(AudioStreamBasicDescription asbd);
    static QString displayTimeStringFromSeconds(double seconds);

    // Numeric helpers, single precision.
    static float MAP(float value, float leftMin, float leftMax, float rightMin, float rightMax);
    static float RMS(const float *buffer, int length);
    static float SGN(float value);
    static QString noteNameStringForFrequency(float frequency, bool includeOctave);
};

#pragma once

#include "CGColor.h"
#include "CoreAudioTypes.h"
#include "RingBuffer.h"

#include <QString>

// A rolling history of float values kept on a ring buffer: `buffer` is the
// window handed to drawing code (room for the maximum length, `bufferSize`
// values in use), `circularBuffer` the recent values as bytes.
struct HistoryInfo
{
    float *buffer;
    int bufferSize;
    RingBuffer circularBuffer;
};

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
    // The same line for a non-zero result, but the process goes on whatever
    // the exit flag says: for failures that ordinary input or a machine
    // without sound can cause. True when the result is 0.
    static bool reportResult(OSStatus result, const char *operation);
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

    // Copies red, green, blue and alpha only from a colour of exactly four
    // components; any other colour (a grey one has two) leaves them as they are.
    static void getColorComponentsFromCGColor(const CGColor &color, double *red, double *green,
                                              double *blue, double *alpha);

    // Scroll histories: plain float arrays owned by the caller.
    static void appendBufferAndShift(const float *buffer, int bufferLength, float *scrollHistory,
                                     int scrollHistoryLength);
    static void appendValue(float value, float *scrollHistory, int scrollHistoryLength);
    // Allocates a zeroed history of 8192 values when *scrollHistory is null
    // (so scrollHistoryLength must not exceed 8192).
    static void updateScrollHistory(float **scrollHistory, int scrollHistoryLength, int *index,
                                    const float *buffer, int bufferSize, bool *isChanging);

    // Ring buffers.
    static void circularBuffer(RingBuffer *circularBuffer, int size);
    static void freeCircularBuffer(RingBuffer *circularBuffer);
    static void appendDataToCircularBuffer(RingBuffer *circularBuffer,
                                           const AudioBufferList *audioBufferList);

    // Rolling histories. The caller owns the record until freeHistoryInfo.
    static HistoryInfo *historyInfoWithDefaultLength(int defaultLength, int maximumLength);
    static void appendBufferRMS(const float *buffer, UInt32 bufferSize, HistoryInfo *historyInfo);
    static void appendBuffer(const float *buffer, UInt32 bufferSize, HistoryInfo *historyInfo);
    static void clearHistoryInfo(HistoryInfo *historyInfo);
    static void freeHistoryInfo(HistoryInfo *historyInfo);
};

/*
 * Gathers Core Audio helpers: status checks that print the failing code and may end the process,
 * builders and printers for stream descriptions, allocation and release of buffer lists and
 * per-channel float arrays, small maths and note naming, and RMS histories. On the history path,
 * appendBufferRMS calls appendBuffer, which pushes a value into a HistoryInfo's ring and copies a
 * window of bufferSize values into a flat array that a plot reads. Each allocating function pairs
 * with a free function here: audioBufferListWithNumberOfFrames with freeBufferList,
 * floatBuffersWithNumberOfFrames with freeFloatBuffers, and historyInfoWithDefaultLength with
 * freeHistoryInfo.
 */
#include "MRAudioUtilities.h"

#include "AudioFormat.h"

#include <QDebug>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Shared by every checkResult call. It is on by default, so a failed status ends the process
// unless it is turned off.
bool g_exitOnFail = true;

// The four characters of a code, most significant byte first.
void fourChars(UInt32 code, char out[5])
{
    out[0] = char((code >> 24) & 0xff);
    out[1] = char((code >> 16) & 0xff);
    out[2] = char((code >> 8) & 0xff);
    out[3] = char(code & 0xff);
    out[4] = '\0';
}

// 'abcd' when all four bytes are printable, otherwise the decimal value.
void codeText(SInt32 value, char out[20])
{
    char c[5];
    fourChars(UInt32(value), c);
    bool printable = true;
    // Any unprintable byte switches the output to the number: a status of -50 has bytes FF FF FF
    // CE and is printed as -50.
    for (int i = 0; i < 4; ++i)
        printable = printable && std::isprint(static_cast<unsigned char>(c[i]));
    if (printable)
        std::snprintf(out, 20, "'%s'", c);
    else
        std::snprintf(out, 20, "%d", int(value));
}

// Every description built here has 32-bit channels and one frame per packet, so bytes per packet
// always equals bytes per frame.
AudioStreamBasicDescription lpcm(float rate, UInt32 flags, UInt32 bytes, UInt32 channels)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = flags;
    d.mBytesPerPacket = bytes;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = bytes;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = 32;
    d.mReserved = 0;
    return d;
}

// Only the format ID, channel count and rate are given, and AudioFormatGetProperty fills in the
// rest. A failure goes through checkResult, which may exit.
AudioStreamBasicDescription completed(AudioFormatID id, UInt32 channels, float rate,
                                      const char *operation)
{
    AudioStreamBasicDescription d{};
    d.mFormatID = id;
    d.mChannelsPerFrame = channels;
    d.mSampleRate = rate;
    UInt32 size = sizeof d;
    MRAudioUtilities::checkResult(
        AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &d), operation);
    return d;
}

} // namespace

void MRAudioUtilities::setShouldExitOnCheckResultFail(bool shouldExit)
{
    g_exitOnFail = shouldExit;
}

bool MRAudioUtilities::shouldExitOnCheckResultFail()
{
    return g_exitOnFail;
}

void MRAudioUtilities::checkResult(OSStatus result, const char *operation)
{
    // Returns normally on success, or when exiting is turned off, leaving the caller to carry on
    // after the printed error.
    if (!reportResult(result, operation) && g_exitOnFail)
        std::exit(-1);
}

bool MRAudioUtilities::reportResult(OSStatus result, const char *operation)
{
    // A zero status is success and prints nothing.
    if (result == 0)
        return true;
    char code[20];
    codeText(result, code);
    // A null operation prints as an empty name.
    std::fprintf(stderr, "Error: %s (%s)\n", operation ? operation : "", code);
    std::fflush(stderr);
    return false;
}

QString MRAudioUtilities::stringFromUInt32Code(UInt32 code)
{
    char text[20];
    // Follows the same rule as status text: printable codes are shown in quotes, and others as a
    // signed decimal.
    codeText(SInt32(code), text);
    return QString::fromLatin1(text);
}

AudioBufferList *MRAudioUtilities::audioBufferListWithNumberOfFrames(UInt32 frames, UInt32 channels,
                                                                     bool interleaved)
{
    // A list of no channels has no room for the one buffer an interleaved
    // layout writes: it is refused.
    if (channels == 0)
        return nullptr;
    // Room is made for one AudioBuffer per channel even though the interleaved layout uses only
    // one.
    const size_t size = offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * channels;
    auto *list = static_cast<AudioBufferList *>(std::malloc(size));
    const UInt32 buffers = interleaved ? 1 : channels;
    list->mNumberBuffers = buffers;
    for (UInt32 i = 0; i < buffers; ++i) {
        // Samples are 4 bytes: 512 stereo frames give one 4096-byte buffer when interleaved, or
        // two 2048-byte buffers otherwise.
        const UInt32 bytes = interleaved ? frames * channels * 4 : frames * 4;
        list->mBuffers[i].mNumberChannels = interleaved ? channels : 1;
        list->mBuffers[i].mDataByteSize = bytes;
        // Zero frames still allocate one byte rather than asking calloc for zero.
        list->mBuffers[i].mData = std::calloc(bytes ? bytes : 1, 1);
    }
    return list;
}

float **MRAudioUtilities::floatBuffersWithNumberOfFrames(UInt32 frames, UInt32 channels)
{
    // Cleared, so that freeing an array of no channels reads no garbage.
    auto **buffers = static_cast<float **>(std::calloc(channels ? channels : 1, sizeof(float *)));
    for (UInt32 i = 0; i < channels; ++i)
        buffers[i] = static_cast<float *>(std::malloc(sizeof(float) * (frames ? frames : 1)));
    return buffers;
}

void MRAudioUtilities::freeBufferList(AudioBufferList *bufferList)
{
    if (!bufferList)
        return;
    // Null data pointers are skipped; the list itself is freed last.
    for (UInt32 i = 0; i < bufferList->mNumberBuffers; ++i)
        if (bufferList->mBuffers[i].mData)
            std::free(bufferList->mBuffers[i].mData);
    std::free(bufferList);
}

void MRAudioUtilities::freeFloatBuffers(float **buffers, UInt32 channels)
{
    if (!buffers || !buffers[0])
        return;
    for (UInt32 i = 0; i < channels; ++i)
        std::free(buffers[i]);
    std::free(buffers);
}

AudioStreamBasicDescription MRAudioUtilities::AIFFFormatWithNumberOfChannels(UInt32 channels, float sampleRate)
{
    // Bytes per frame and per packet grow by 4 per channel, so stereo gives 8.
    return lpcm(sampleRate, 0x0E, 4 * channels, channels);
}

AudioStreamBasicDescription MRAudioUtilities::floatFormatWithNumberOfChannels(UInt32 channels, float sampleRate)
{
    // Bytes per frame stays 4 for any channel count, unlike the AIFF builder.
    return lpcm(sampleRate, 0x21, 4, channels);
}

AudioStreamBasicDescription MRAudioUtilities::monoFloatFormatWithSampleRate(float sampleRate)
{
    return lpcm(sampleRate, 0x09, 4, 1);
}

AudioStreamBasicDescription MRAudioUtilities::monoCanonicalFormatWithSampleRate(float sampleRate)
{
    return lpcm(sampleRate, 0x29, 4, 1);
}

AudioStreamBasicDescription MRAudioUtilities::stereoCanonicalNonInterleavedFormatWithSampleRate(float sampleRate)
{
    return lpcm(sampleRate, 0x29, 4, 2);
}

AudioStreamBasicDescription MRAudioUtilities::stereoFloatInterleavedFormatWithSampleRate(float sampleRate)
{
    // 8 bytes per frame hold both 4-byte channels of a frame.
    return lpcm(sampleRate, 0x01, 8, 2);
}

AudioStreamBasicDescription MRAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(float sampleRate)
{
    return lpcm(sampleRate, 0x21, 4, 2);
}

AudioStreamBasicDescription MRAudioUtilities::iLBCFormatWithSampleRate(float sampleRate)
{
    // iLBC is always described as mono here.
    return completed(kAudioFormatiLBC, 1, sampleRate,
                     "Failed to fill out the rest of the iLBC AudioStreamBasicDescription");
}

AudioStreamBasicDescription MRAudioUtilities::M4AFormatWithNumberOfChannels(UInt32 channels, float sampleRate)
{
    return completed(kAudioFormatMPEG4AAC, channels, sampleRate,
                     "Failed to fill out the rest of the m4a AudioStreamBasicDescription");
}

void MRAudioUtilities::setCanonicalAudioStreamBasicDescription(AudioStreamBasicDescription *asbd,
                                                               UInt32 channels, bool interleaved)
{
    // Only these fields are written; the sample rate and any other field keep what the caller set.
    asbd->mFormatID = kAudioFormatLinearPCM;
    asbd->mBitsPerChannel = 32;
    asbd->mChannelsPerFrame = channels;
    asbd->mFramesPerPacket = 1;
    if (interleaved) {
        asbd->mFormatFlags = 0x09;
        asbd->mBytesPerFrame = asbd->mBytesPerPacket = 4 * channels;
    } else {
        asbd->mFormatFlags = 0x29;
        asbd->mBytesPerFrame = asbd->mBytesPerPacket = 4;
    }
}

bool MRAudioUtilities::isFloatFormat(AudioStreamBasicDescription asbd)
{
    return asbd.mFormatFlags & kAudioFormatFlagIsFloat;
}

bool MRAudioUtilities::isInterleaved(AudioStreamBasicDescription asbd)
{
    return !(asbd.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
}

bool MRAudioUtilities::isLinearPCM(AudioStreamBasicDescription asbd)
{
    return asbd.mFormatID == kAudioFormatLinearPCM;
}

void MRAudioUtilities::printASBD(AudioStreamBasicDescription asbd)
{
    char id[5];
    fourChars(asbd.mFormatID, id);
    qDebug().noquote() << QString::asprintf("  Sample Rate:         %10.0f", asbd.mSampleRate);
    qDebug().noquote() << QString::asprintf("  Format ID:           %10s", id);
    qDebug().noquote() << QString::asprintf("  Format Flags:        %10X", asbd.mFormatFlags);
    qDebug().noquote() << QString::asprintf("  Bytes per Packet:    %10d", int(asbd.mBytesPerPacket));
    qDebug().noquote() << QString::asprintf("  Frames per Packet:   %10d", int(asbd.mFramesPerPacket));
    qDebug().noquote() << QString::asprintf("  Bytes per Frame:     %10d", int(asbd.mBytesPerFrame));
    qDebug().noquote() << QString::asprintf("  Channels per Frame:  %10d", int(asbd.mChannelsPerFrame));
    qDebug().noquote() << QString::asprintf("  Bits per Channel:    %10d", int(asbd.mBitsPerChannel));
}

QString MRAudioUtilities::stringForAudioStreamBasicDescription(AudioStreamBasicDescription asbd)
{
    char id[5];
    fourChars(asbd.mFormatID, id);
    return QString::asprintf(
        "\nSample Rate:       %10.0f,\nFormat ID:           %10s,\nFormat Flags:        %10X,"
        "\nBytes per Packet:    %10d,\nFrames per Packet:   %10d,\nBytes per Frame:     %10d,"
        "\nChannels per Frame:  %10d,\nBits per Channel:    %10d,\nIsInterleaved:       %i,"
        "\nIsFloat:             %i,",
        asbd.mSampleRate, id, asbd.mFormatFlags, int(asbd.mBytesPerPacket),
        int(asbd.mFramesPerPacket), int(asbd.mBytesPerFrame), int(asbd.mChannelsPerFrame),
        int(asbd.mBitsPerChannel), int(isInterleaved(asbd)), int(isFloatFormat(asbd)));
}

QString MRAudioUtilities::displayTimeStringFromSeconds(double seconds)
{
    // Seconds are rounded up and hours are dropped: 3725.2 s becomes 3726, shown as 02:06.
    const long long t = (long long)std::ceil(seconds);
    const int minutes = int((t / 60) % 60);
    const int secs = int(t % 60);
    return QString::asprintf("%02d:%02d", minutes, secs);
}

float MRAudioUtilities::MAP(float value, float leftMin, float leftMax, float rightMin, float rightMax)
{
    // Maps linearly, so MAP(5, 0, 10, 0, 100) gives 50; an equal leftMin and leftMax divide by
    // zero.
    return (value - leftMin) / (leftMax - leftMin) * (rightMax - rightMin) + rightMin;
}

float MRAudioUtilities::RMS(const float *buffer, int length)
{
    float sum = 0.0f;
    for (int i = 0; i < length; ++i)
        sum += buffer[i] * buffer[i];
    // An empty buffer gives 0/0, a NaN, which appendBufferRMS turns into 0.
    return std::sqrt(sum / float(length));
}

float MRAudioUtilities::SGN(float value)
{
    return value < 0 ? -1.0f : (value > 0 ? 1.0f : 0.0f);
}

void MRAudioUtilities::getColorComponentsFromCGColor(const CGColor &color, double *red, double *green,
                                                     double *blue, double *alpha)
{
    // Colours with any other number of components leave the outputs untouched.
    if (color.numberOfComponents() != 4)
        return;
    const double *c = color.components();
    *red = c[0];
    *green = c[1];
    *blue = c[2];
    *alpha = c[3];
}

QString MRAudioUtilities::noteNameStringForFrequency(float frequency, bool includeOctave)
{
    static const char *const names[12] = {"C", "C#", "D", "D#", "E", "F",
                                          "F#", "G", "G#", "A", "A#", "B"};
    // n is 0 at exactly 440 Hz, where the log is zero.
    const int n = int(std::lround(std::log(frequency / 440.0f) / 0.0577623f));
    // Integer division truncates toward zero, so below 440 Hz r is negative, and the branches
    // bring the index into 0..11 with A at 9. Traced: n = 0 gives A4, n = 3 gives C5, n = -9 gives
    // C4, and n = -10 gives index 11 with offset -1, which is B3.
    const int q = n / 12;
    const int r = n % 12;
    int index;
    int offset;
    if (r >= 3) {
        index = r - 3;
        offset = q + 1;
    } else if (r < -9) {
        index = r + 21;
        offset = q - 1;
    } else {
        index = r + 9;
        offset = q;
    }
    QString text = QString::fromLatin1(names[index]);
    if (includeOctave)
        text += QString::number(offset + 4);
    return text;
}

// ---------------------------------------------------------------------------
// Scroll histories

void MRAudioUtilities::appendBufferAndShift(const float *buffer, int bufferLength,
                                            float *scrollHistory, int scrollHistoryLength)
{
    // Empty buffers and buffers longer than the history are ignored, leaving the history
    // unchanged.
    if (bufferLength <= 0 || bufferLength > scrollHistoryLength)
        return;
    // Traced with length 4: [a b c d] plus [x] shifts to [b c d] and writes x last, giving [b c d
    // x].
    const int shift = scrollHistoryLength - bufferLength;
    std::memmove(scrollHistory, scrollHistory + bufferLength, size_t(shift) * sizeof(float));
    std::memcpy(scrollHistory + shift, buffer, size_t(bufferLength) * sizeof(float));
}

void MRAudioUtilities::appendValue(float value, float *scrollHistory, int scrollHistoryLength)
{
    appendBufferAndShift(&value, 1, scrollHistory, scrollHistoryLength);
}

void MRAudioUtilities::updateScrollHistory(float **scrollHistory, int scrollHistoryLength,
                                           int *index, const float *buffer, int bufferSize,
                                           bool *isChanging)
{
    const int maximum = 8192;
    // Allocated zeroed on first use, at the 8192-value maximum whatever length is asked for; the
    // caller owns the array.
    if (!*scrollHistory)
        *scrollHistory = static_cast<float *>(std::calloc(maximum, sizeof(float)));
    // While the length is changing, the call only makes sure the array exists and records nothing.
    if (*isChanging)
        return;
    // A longer history would run past the fixed allocation.
    const int length = scrollHistoryLength > maximum ? maximum : scrollHistoryLength;
    const float rms = RMS(buffer, bufferSize);
    // The history fills from the front until index reaches the length, then scrolls with each new
    // value placed at the end.
    if (*index < length) {
        (*scrollHistory)[*index] = rms;
        ++*index;
    } else {
        appendValue(rms, *scrollHistory, length);
    }
}

// ---------------------------------------------------------------------------
// Ring buffers and rolling histories

void MRAudioUtilities::circularBuffer(RingBuffer *circularBuffer, int size)
{
    _RingBufferInit(circularBuffer, size, sizeof(RingBuffer));
}

void MRAudioUtilities::freeCircularBuffer(RingBuffer *circularBuffer)
{
    RingBufferReset(circularBuffer);
    RingBufferRelease(circularBuffer);
}

void MRAudioUtilities::appendDataToCircularBuffer(RingBuffer *circularBuffer,
                                                  const AudioBufferList *audioBufferList)
{
    // Only the first buffer of the list is appended, as raw bytes.
    RingBufferAppend(circularBuffer, audioBufferList->mBuffers[0].mData,
                     int32_t(audioBufferList->mBuffers[0].mDataByteSize));
}

HistoryInfo *MRAudioUtilities::historyInfoWithDefaultLength(int defaultLength, int maximumLength)
{
    auto *info = static_cast<HistoryInfo *>(std::calloc(1, sizeof(HistoryInfo)));
    // The window never outgrows the history it is taken from.
    info->bufferSize = defaultLength < maximumLength ? defaultLength : maximumLength;
    // A negative default gives a window of zero values.
    if (info->bufferSize < 0)
        info->bufferSize = 0;
    // The ring is sized in bytes, 4 per float, so 8192 floats ask for 32768.
    const int32_t bytes = int32_t(maximumLength) * int32_t(sizeof(float));
    _RingBufferInit(&info->circularBuffer, bytes, sizeof(RingBuffer));
    // The ring rounds up to whole pages; the window has room for all of it,
    // so no copy out of the ring can run past the window.
    const size_t room = std::max(size_t(maximumLength), size_t(info->circularBuffer.length) / sizeof(float));
    // The window is zeroed, so it reads silence before any data arrives.
    info->buffer = static_cast<float *>(std::calloc(room, sizeof(float)));
    // The ring starts full of silence.
    float *silence = static_cast<float *>(std::calloc(size_t(maximumLength), sizeof(float)));
    RingBufferAppend(&info->circularBuffer, silence, bytes);
    std::free(silence);
    return info;
}

void MRAudioUtilities::appendBufferRMS(const float *buffer, UInt32 bufferSize,
                                       HistoryInfo *historyInfo)
{
    // One RMS value goes in per buffer, so the history advances one step per call.
    float rms = RMS(buffer, int(bufferSize));
    if (std::isnan(rms))
        rms = 0.0f;
    appendBuffer(&rms, 1, historyInfo);
}

void MRAudioUtilities::appendBuffer(const float *buffer, UInt32 bufferSize,
                                    HistoryInfo *historyInfo)
{
    if (bufferSize == 0)
        return;
    RingBuffer *ring = &historyInfo->circularBuffer;
    const int32_t bytes = int32_t(bufferSize * sizeof(float));
    // A window as long as the whole ring leaves no room for new values: the
    // oldest give way, or the window would never move again.
    int32_t available = 0;
    RingBufferWriteRegion(ring, &available);
    // Traced: with 8 bytes free and 12 to write, the 4 oldest bytes are consumed first.
    if (bytes > available && bytes <= ring->length) {
        int32_t held = 0;
        RingBufferReadRegion(ring, &held);
        RingBufferConsume(ring, std::min(held, bytes - available));
    }
    RingBufferAppend(ring, buffer, bytes);

    // A window set longer than the ring (or below zero) is taken at the
    // ring's length (or zero): the window's room ends there.
    int32_t wanted = historyInfo->bufferSize * int32_t(sizeof(float));
    wanted = std::min(std::max(wanted, 0), ring->length);
    int32_t filled = 0;
    // Traced with a 512-value window (2048 bytes) over a ring holding 2048 bytes: one RMS value
    // makes 2052, bytes 0 to 2047 at the front of the region are copied, then 4 are consumed,
    // leaving 2048 for the next call.
    void *region = RingBufferReadRegion(ring, &filled);
    const int32_t copied = wanted < filled ? wanted : filled;
    if (region && copied > 0)
        std::memcpy(historyInfo->buffer, region, size_t(copied));
    // Until the ring holds a whole window, as after the window is lengthened, nothing is consumed
    // and the ring grows one append at a time.
    if (filled >= wanted)
        RingBufferConsume(ring, filled - wanted);
}

void MRAudioUtilities::clearHistoryInfo(HistoryInfo *historyInfo)
{
    // Only the first bufferSize values of the window are zeroed, and the ring is reset along with
    // it.
    std::memset(historyInfo->buffer, 0, size_t(historyInfo->bufferSize) * sizeof(float));
    RingBufferReset(&historyInfo->circularBuffer);
}

void MRAudioUtilities::freeHistoryInfo(HistoryInfo *historyInfo)
{
    // Undoes historyInfoWithDefaultLength in turn: the ring storage, then the window, then the
    // block.
    RingBufferRelease(&historyInfo->circularBuffer);
    std::free(historyInfo->buffer);
    std::free(historyInfo);
}

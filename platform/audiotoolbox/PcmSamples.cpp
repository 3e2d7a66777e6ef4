/*
 * Converts packed linear PCM samples to and from doubles, one channel at a time. Private helpers
 * read the format flags and decode or encode a single sample, bringing the byte order into a
 * little-endian scratch buffer first. unpack walks a buffer list into per-channel planes, and pack
 * writes planes back into a buffer list. Interleaved formats keep every channel in buffer 0 with a
 * stride of one whole frame; non-interleaved formats give each channel its own buffer.
 */
#include "PcmSamples.h"

#include <cmath>
#include <cstring>

namespace pcm {

namespace {

bool isFloat(const AudioStreamBasicDescription &f) { return f.mFormatFlags & kAudioFormatFlagIsFloat; }
bool isBigEndian(const AudioStreamBasicDescription &f) { return f.mFormatFlags & kAudioFormatFlagIsBigEndian; }
bool isSigned(const AudioStreamBasicDescription &f) { return f.mFormatFlags & kAudioFormatFlagIsSignedInteger; }
bool isNonInterleaved(const AudioStreamBasicDescription &f)
{
    return f.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
}

UInt32 sampleBytes(const AudioStreamBasicDescription &f) { return f.mBitsPerChannel / 8; }

double readSample(const AudioStreamBasicDescription &f, const unsigned char *p)
{
    const UInt32 n = sampleBytes(f);
    unsigned char b[8];
    for (UInt32 i = 0; i < n; ++i)
        b[i] = isBigEndian(f) ? p[n - 1 - i] : p[i]; // little-endian order in b
    if (isFloat(f)) {
        if (n == 4) {
            float v;
            std::memcpy(&v, b, 4);
            return v;
        }
        double v;
        std::memcpy(&v, b, 8);
        return v;
    }
    uint64_t u = 0;
    for (UInt32 i = 0; i < n; ++i)
        u |= uint64_t(b[i]) << (8 * i);
    // full is the magnitude of the most negative value, so for 16 bits it is 32768 and signed
    // samples map into [-1, 1).
    const double full = double(uint64_t(1) << (8 * n - 1));
    if (!isSigned(f))
        return (double(u) - full) / full;
    // Shifting left and then right sign-extends the n bytes, so 24-bit 0xFFFFFF becomes -1 and
    // reads as -1/8388608.
    int64_t s = int64_t(u << (64 - 8 * n)) >> (64 - 8 * n);
    return double(s) / full;
}

void writeSample(const AudioStreamBasicDescription &f, double v, unsigned char *p)
{
    const UInt32 n = sampleBytes(f);
    unsigned char b[8];
    if (isFloat(f)) {
        if (n == 4) {
            float x = float(v);
            std::memcpy(b, &x, 4);
        } else {
            std::memcpy(b, &v, 8);
        }
    } else {
        const double full = double(uint64_t(1) << (8 * n - 1));
        // Rounds to the nearest integer and clamps to the integer range, so 1.0 at 16 bits gives
        // 32767 rather than wrapping to -32768.
        double scaled = std::nearbyint(v * full);
        if (scaled > full - 1)
            scaled = full - 1;
        if (scaled < -full)
            scaled = -full;
        int64_t s = int64_t(scaled);
        // Unsigned output adds full back: with 8 bits, -1.0 becomes 0 and 0.0 becomes 128.
        uint64_t u = isSigned(f) ? uint64_t(s) : uint64_t(s + int64_t(full));
        for (UInt32 i = 0; i < n; ++i)
            b[i] = (u >> (8 * i)) & 0xff;
    }
    for (UInt32 i = 0; i < n; ++i)
        p[i] = isBigEndian(f) ? b[n - 1 - i] : b[i];
}

} // namespace

bool isSupported(const AudioStreamBasicDescription &f)
{
    // Anything other than linear PCM, or a description with no channels, is refused before the bit
    // depth is checked.
    if (f.mFormatID != kAudioFormatLinearPCM || f.mChannelsPerFrame == 0)
        return false;
    if (isFloat(f))
        return f.mBitsPerChannel == 32 || f.mBitsPerChannel == 64;
    if (!isSigned(f))
        return f.mBitsPerChannel == 8;
    return f.mBitsPerChannel == 8 || f.mBitsPerChannel == 16 || f.mBitsPerChannel == 24
        || f.mBitsPerChannel == 32;
}

UInt32 bytesPerFrame(const AudioStreamBasicDescription &f)
{
    return isNonInterleaved(f) ? sampleBytes(f) : sampleBytes(f) * f.mChannelsPerFrame;
}

void unpack(const AudioStreamBasicDescription &f, const AudioBufferList *list, UInt32 frames,
            std::vector<std::vector<double>> &planes)
{
    const UInt32 channels = f.mChannelsPerFrame;
    planes.resize(channels);
    const UInt32 n = sampleBytes(f);
    for (UInt32 c = 0; c < channels; ++c) {
        planes[c].assign(frames, 0.0);
        UInt32 bufferIndex = isNonInterleaved(f) ? c : 0;
        // A missing list, buffer or data pointer leaves the channel as the silence assigned above
        // instead of failing.
        if (!list || bufferIndex >= list->mNumberBuffers)
            continue;
        const AudioBuffer &b = list->mBuffers[bufferIndex];
        if (!b.mData)
            continue;
        const UInt32 stride = isNonInterleaved(f) ? n : n * channels;
        const UInt32 offset = isNonInterleaved(f) ? 0 : n * c;
        const auto *data = static_cast<const unsigned char *>(b.mData);
        for (UInt32 i = 0; i < frames; ++i) {
            const size_t at = size_t(i) * stride + offset;
            // Reading stops at the buffer's byte size, so the trailing frames of a short buffer
            // stay silent; for example, 16-bit stereo in 100 bytes yields 25 frames.
            if (at + n > b.mDataByteSize)
                break;
            planes[c][i] = readSample(f, data + at);
        }
    }
}

void pack(const AudioStreamBasicDescription &f, const std::vector<std::vector<double>> &planes,
          size_t from, UInt32 frames, AudioBufferList *list, UInt32 at)
{
    const UInt32 channels = f.mChannelsPerFrame;
    const UInt32 n = sampleBytes(f);
    for (UInt32 c = 0; c < channels; ++c) {
        UInt32 bufferIndex = isNonInterleaved(f) ? c : 0;
        // Channels whose buffer is absent are skipped. The byte size is neither checked nor set,
        // so the caller must provide room for at + frames frames.
        if (bufferIndex >= list->mNumberBuffers || !list->mBuffers[bufferIndex].mData)
            continue;
        const UInt32 stride = isNonInterleaved(f) ? n : n * channels;
        const UInt32 offset = isNonInterleaved(f) ? 0 : n * c;
        auto *data = static_cast<unsigned char *>(list->mBuffers[bufferIndex].mData);
        const std::vector<double> *plane = c < planes.size() ? &planes[c] : nullptr;
        for (UInt32 i = 0; i < frames; ++i) {
            // Frames past the end of a plane, and channels that have no plane, are written as
            // silence.
            double v = plane && from + i < plane->size() ? (*plane)[from + i] : 0.0;
            writeSample(f, v, data + size_t(at + i) * stride + offset);
        }
    }
}

} // namespace pcm

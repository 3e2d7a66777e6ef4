#pragma once

// Linear PCM described by a stream description, to and from planar doubles:
// the common ground of the converters and the extended audio files.

#include "CoreAudioTypes.h"

#include <vector>

namespace pcm {

// Whether the description is linear PCM that these helpers read and write:
// float of 32 or 64 bits, signed integers of 8, 16, 24 or 32 bits, unsigned
// 8-bit, either byte order, interleaved or not, packed samples.
bool isSupported(const AudioStreamBasicDescription &format);

// Reads `frames` frames of `format` from the list into planes[channel]
// (resized to hold them). Missing data reads as silence.
void unpack(const AudioStreamBasicDescription &format, const AudioBufferList *list, UInt32 frames,
            std::vector<std::vector<double>> &planes);

// Writes `frames` frames from planes, starting at frame `from` of each plane,
// to the list at frame `at`, clipping integers; sets no byte sizes.
void pack(const AudioStreamBasicDescription &format, const std::vector<std::vector<double>> &planes,
          size_t from, UInt32 frames, AudioBufferList *list, UInt32 at);

// Bytes of one frame in one buffer of the list.
UInt32 bytesPerFrame(const AudioStreamBasicDescription &format);

} // namespace pcm

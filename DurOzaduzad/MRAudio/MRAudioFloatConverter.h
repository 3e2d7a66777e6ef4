#pragma once

#include "AudioConverter.h"
#include "CoreAudioTypes.h"

#include <memory>

// Working state of a float converter.
struct MRAudioFloatConverterInfo
{
    AudioConverterRef converterRef;
    AudioBufferList *floatAudioBufferList;
    AudioStreamBasicDescription inputFormat;
    AudioStreamBasicDescription floatFormat;
    AudioStreamPacketDescription *packetDescriptions;
    UInt32 packetsPerBuffer;
};

// Turns audio in any input format into 32-bit float samples, one array per
// channel (same channel count and sample rate). The format is fixed at
// creation; make a new converter when it changes. One caller at a time.
class MRAudioFloatConverter
{
public:
    static std::shared_ptr<MRAudioFloatConverter>
    converterWithInputFormat(const AudioStreamBasicDescription &inputFormat);

    explicit MRAudioFloatConverter(const AudioStreamBasicDescription &inputFormat);
    ~MRAudioFloatConverter();
    MRAudioFloatConverter(const MRAudioFloatConverter &) = delete;
    MRAudioFloatConverter &operator=(const MRAudioFloatConverter &) = delete;

    void setup();

    // Converts `frames` frames of the source list into the caller's per-channel
    // buffers, which must hold that many floats each.
    void convertDataFromAudioBufferList(AudioBufferList *audioBufferList, UInt32 frames,
                                        float **floatBuffers);
    void convertDataFromAudioBufferList(AudioBufferList *audioBufferList, UInt32 frames,
                                        float **floatBuffers,
                                        AudioStreamPacketDescription *packetDescriptions);

    AudioStreamBasicDescription inputFormat() const;
    AudioStreamBasicDescription floatFormat() const;

    MRAudioFloatConverterInfo *info() const { return m_info; }
    void setInfo(MRAudioFloatConverterInfo *info) { m_info = info; }

private:
    MRAudioFloatConverterInfo *m_info = nullptr;
};

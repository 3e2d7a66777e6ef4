/*
 * Converts audio in one fixed input format into 32-bit float samples with the same channel count
 * and sample rate, using a Core Audio converter. The constructor zero-allocates the info block,
 * records the input format and calls setup, which builds the float format, the converter and a
 * reusable float output list sized in frames. Each conversion sets the byte sizes of the caller's
 * input list and of the output list, runs AudioConverterFillComplexBuffer with a callback that
 * hands over the caller's list, then copies each output buffer into the caller's arrays.
 */
#include "MRAudioFloatConverter.h"

#include "MRAudioUtilities.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Offers the same source list on every request and leaves the packet count
// as the converter asked.
OSStatus floatConverterInput(AudioConverterRef, UInt32 *, AudioBufferList *ioData,
                             AudioStreamPacketDescription **, void *userData)
{
    // Only the list header and its buffer descriptors are copied, so ioData's buffers point at the
    // caller's sample memory, and ioData must have room for as many buffers as the source has.
    const auto *source = static_cast<const AudioBufferList *>(userData);
    // Header plus one AudioBuffer per buffer: a two-buffer list copies offsetof(mBuffers) + 2 *
    // sizeof(AudioBuffer) bytes.
    const size_t size = offsetof(AudioBufferList, mBuffers)
                      + sizeof(AudioBuffer) * source->mNumberBuffers;
    std::memcpy(ioData, source, size);
    return 0;
}

} // namespace

std::shared_ptr<MRAudioFloatConverter>
MRAudioFloatConverter::converterWithInputFormat(const AudioStreamBasicDescription &inputFormat)
{
    return std::make_shared<MRAudioFloatConverter>(inputFormat);
}

MRAudioFloatConverter::MRAudioFloatConverter(const AudioStreamBasicDescription &inputFormat)
{
    // Zeroed so every pointer field starts null; the destructor then sees null for anything setup
    // did not allocate, such as packet descriptions for fixed-size input.
    m_info = static_cast<MRAudioFloatConverterInfo *>(std::calloc(1, sizeof(MRAudioFloatConverterInfo)));
    m_info->inputFormat = inputFormat;
    setup();
}

MRAudioFloatConverter::~MRAudioFloatConverter()
{
    if (!m_info)
        return;
    if (m_info->converterRef)
        AudioConverterDispose(m_info->converterRef);
    MRAudioUtilities::freeBufferList(m_info->floatAudioBufferList);
    std::free(m_info->packetDescriptions);
    std::free(m_info);
}

void MRAudioFloatConverter::setup()
{
    m_info->floatFormat = MRAudioUtilities::floatFormatWithNumberOfChannels(
        m_info->inputFormat.mChannelsPerFrame, float(m_info->inputFormat.mSampleRate));

    MRAudioUtilities::checkResult(
        AudioConverterNew(&m_info->inputFormat, &m_info->floatFormat, &m_info->converterRef),
        "Failed to create new audio converter");

    UInt32 packetsPerBuffer = 0;
    const UInt32 outputBufferSize = 4096;
    UInt32 sizePerPacket = m_info->inputFormat.mBytesPerPacket;
    // Fixed-size packets: 16-bit stereo PCM has 4 bytes per packet, giving 4096 / 4 = 1024 packets
    // per buffer.
    if (sizePerPacket != 0) {
        packetsPerBuffer = outputBufferSize / sizePerPacket;
    } else {
        // Variable-size packets: ask the converter for its largest packet, fall back to 2048 bytes
        // (2 packets) if that fails, and widen the buffer when one packet exceeds 4096 bytes so at
        // least one fits; packet descriptions are allocated only on this path.
        UInt32 size = sizeof(sizePerPacket);
        UInt32 bufferSize = outputBufferSize;
        if (AudioConverterGetProperty(m_info->converterRef,
                                      kAudioConverterPropertyMaximumOutputPacketSize, &size,
                                      &sizePerPacket)
            != 0) {
            sizePerPacket = 2048;
            bufferSize = outputBufferSize;
        } else if (sizePerPacket > bufferSize) {
            bufferSize = sizePerPacket;
        }
        packetsPerBuffer = bufferSize / sizePerPacket;
        m_info->packetDescriptions = static_cast<AudioStreamPacketDescription *>(
            std::calloc(packetsPerBuffer, sizeof(AudioStreamPacketDescription)));
    }
    m_info->packetsPerBuffer = packetsPerBuffer;
    m_info->floatAudioBufferList = MRAudioUtilities::audioBufferListWithNumberOfFrames(
        packetsPerBuffer, m_info->floatFormat.mChannelsPerFrame,
        MRAudioUtilities::isInterleaved(m_info->floatFormat));
}

void MRAudioFloatConverter::convertDataFromAudioBufferList(AudioBufferList *audioBufferList,
                                                           UInt32 frames, float **floatBuffers)
{
    convertDataFromAudioBufferList(audioBufferList, frames, floatBuffers,
                                   m_info->packetDescriptions);
}

void MRAudioFloatConverter::convertDataFromAudioBufferList(
    AudioBufferList *audioBufferList, UInt32 frames, float **floatBuffers,
    AudioStreamPacketDescription *packetDescriptions)
{
    if (frames == 0)
        return;
    AudioBufferList *out = m_info->floatAudioBufferList;
    // The output list holds every requested frame; a previous conversion
    // that produced fewer frames must not shrink this one.
    if (frames > m_info->packetsPerBuffer) {
        // Grows only: with room for 1024 frames, a 2048-frame request rebuilds the list for 2048,
        // and later smaller requests keep that size.
        MRAudioUtilities::freeBufferList(out);
        m_info->packetsPerBuffer = frames;
        out = m_info->floatAudioBufferList = MRAudioUtilities::audioBufferListWithNumberOfFrames(
            frames, m_info->floatFormat.mChannelsPerFrame,
            MRAudioUtilities::isInterleaved(m_info->floatFormat));
    }
    // Each output buffer advertises its full capacity; the converter writes at most that much and
    // leaves in mDataByteSize what it produced.
    for (UInt32 i = 0; i < out->mNumberBuffers; ++i)
        out->mBuffers[i].mDataByteSize = m_info->packetsPerBuffer * sizeof(float);

    // Writes into the caller's list: 512 frames of 4-byte frames label each buffer 2048 bytes.
    for (UInt32 i = 0; i < audioBufferList->mNumberBuffers; ++i)
        audioBufferList->mBuffers[i].mDataByteSize = frames * m_info->inputFormat.mBytesPerFrame;

    // In: frames wanted; out: frames the converter produced.
    UInt32 packets = frames;
    MRAudioUtilities::checkResult(
        AudioConverterFillComplexBuffer(m_info->converterRef, floatConverterInput,
                                        audioBufferList, &packets, out,
                                        packetDescriptions ? packetDescriptions
                                                           : m_info->packetDescriptions),
        "Failed to fill complex buffer in float converter");

    // Copies the byte count the converter left in each buffer, so floatBuffers needs one array per
    // output buffer, each large enough for it.
    for (UInt32 i = 0; i < out->mNumberBuffers; ++i)
        std::memcpy(floatBuffers[i], out->mBuffers[i].mData, out->mBuffers[i].mDataByteSize);
}

AudioStreamBasicDescription MRAudioFloatConverter::inputFormat() const
{
    return m_info->inputFormat;
}

AudioStreamBasicDescription MRAudioFloatConverter::floatFormat() const
{
    return m_info->floatFormat;
}

#include "AudioConverter.h"

#include "PcmSamples.h"
#include "Resampler.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

struct OpaqueAudioConverter
{
    AudioStreamBasicDescription source;
    AudioStreamBasicDescription destination;
    std::unique_ptr<Resampler> resampler;
    // Output made from earlier input and not yet handed out.
    std::vector<std::vector<double>> pending;
};

OSStatus AudioConverterNew(const AudioStreamBasicDescription *sourceFormat,
                           const AudioStreamBasicDescription *destinationFormat,
                           AudioConverterRef *outConverter)
{
    if (!sourceFormat || !destinationFormat || !outConverter)
        return kAudio_ParamError;
    if (!pcm::isSupported(*sourceFormat) || !pcm::isSupported(*destinationFormat)
        || sourceFormat->mSampleRate <= 0 || destinationFormat->mSampleRate <= 0)
        return kAudioConverterErr_FormatNotSupported;
    auto converter = std::make_unique<OpaqueAudioConverter>();
    converter->source = *sourceFormat;
    converter->destination = *destinationFormat;
    converter->resampler = std::make_unique<Resampler>(
        int(sourceFormat->mChannelsPerFrame), sourceFormat->mSampleRate,
        int(destinationFormat->mChannelsPerFrame), destinationFormat->mSampleRate);
    if (!converter->resampler->isValid())
        return kAudioConverterErr_FormatNotSupported;
    converter->pending.resize(destinationFormat->mChannelsPerFrame);
    *outConverter = converter.release();
    return 0;
}

OSStatus AudioConverterDispose(AudioConverterRef converter)
{
    delete converter;
    return 0;
}

OSStatus AudioConverterReset(AudioConverterRef converter)
{
    if (!converter)
        return kAudio_ParamError;
    converter->resampler->reset();
    for (auto &p : converter->pending)
        p.clear();
    return 0;
}

OSStatus AudioConverterGetProperty(AudioConverterRef converter, AudioConverterPropertyID property,
                                   UInt32 *ioPropertyDataSize, void *outPropertyData)
{
    if (!converter || !ioPropertyDataSize || !outPropertyData)
        return kAudio_ParamError;
    if (property != kAudioConverterPropertyMaximumOutputPacketSize)
        return kAudioConverterErr_PropertyNotSupported;
    if (*ioPropertyDataSize < sizeof(UInt32))
        return kAudioHardwareBadPropertySizeError;
    *static_cast<UInt32 *>(outPropertyData) = pcm::bytesPerFrame(converter->destination);
    *ioPropertyDataSize = sizeof(UInt32);
    return 0;
}

OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter,
                                         AudioConverterComplexInputDataProc inputProc,
                                         void *inputProcUserData, UInt32 *ioOutputDataPacketSize,
                                         AudioBufferList *outOutputData,
                                         AudioStreamPacketDescription *)
{
    if (!converter || !inputProc || !ioOutputDataPacketSize || !outOutputData)
        return kAudio_ParamError;
    const AudioStreamBasicDescription &src = converter->source;
    const AudioStreamBasicDescription &dst = converter->destination;
    const UInt32 outFrameBytes = pcm::bytesPerFrame(dst);

    // No more output than the smallest output buffer holds.
    UInt32 wanted = *ioOutputDataPacketSize;
    for (UInt32 i = 0; i < outOutputData->mNumberBuffers; ++i)
        wanted = std::min(wanted, outOutputData->mBuffers[i].mDataByteSize / outFrameBytes);

    const UInt32 inBuffers = (src.mFormatFlags & kAudioFormatFlagIsNonInterleaved)
                                 ? src.mChannelsPerFrame
                                 : 1;
    std::vector<char> listBlock(sizeof(AudioBufferList) + sizeof(AudioBuffer) * inBuffers);
    auto *inList = reinterpret_cast<AudioBufferList *>(listBlock.data());
    std::vector<std::vector<double>> planes;

    OSStatus status = 0;
    while (converter->pending.empty() || converter->pending[0].size() < wanted) {
        const size_t have = converter->pending.empty() ? 0 : converter->pending[0].size();
        UInt32 ask = UInt32(double(wanted - have) * src.mSampleRate / dst.mSampleRate + 0.5);
        ask = std::max<UInt32>(ask, 1);
        inList->mNumberBuffers = inBuffers;
        for (UInt32 i = 0; i < inBuffers; ++i)
            inList->mBuffers[i] = AudioBuffer{0, 0, nullptr};
        UInt32 packets = ask;
        AudioStreamPacketDescription *descriptions = nullptr;
        status = inputProc(converter, &packets, inList, &descriptions, inputProcUserData);
        if (packets == 0)
            break;
        // Never read past what the buffers hold.
        const UInt32 inFrameBytes = pcm::bytesPerFrame(src);
        for (UInt32 i = 0; i < inList->mNumberBuffers && i < inBuffers; ++i)
            packets = std::min(packets, inList->mBuffers[i].mDataByteSize / inFrameBytes);
        if (packets == 0)
            break;
        pcm::unpack(src, inList, packets, planes);
        converter->resampler->process(planes, packets, converter->pending);
        if (status != 0)
            break;
    }

    const UInt32 produced = converter->pending.empty()
                                ? 0
                                : UInt32(std::min<size_t>(wanted, converter->pending[0].size()));
    pcm::pack(dst, converter->pending, 0, produced, outOutputData, 0);
    for (auto &p : converter->pending)
        p.erase(p.begin(), p.begin() + long(std::min<size_t>(produced, p.size())));
    for (UInt32 i = 0; i < outOutputData->mNumberBuffers; ++i)
        outOutputData->mBuffers[i].mDataByteSize = produced * outFrameBytes;
    *ioOutputDataPacketSize = produced;
    return status;
}

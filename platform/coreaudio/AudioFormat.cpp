/*
 * Fills in the derived fields of a stream description in place, for three formats. AAC and iLBC
 * get fixed packet geometry. Linear PCM keeps whatever sizes the caller already set and computes
 * only the fields that are zero.
 */
#include "AudioFormat.h"

OSStatus AudioFormatGetProperty(UInt32 propertyID, UInt32, const void *,
                                UInt32 *ioPropertyDataSize, void *ioPropertyData)
{
    if (propertyID != kAudioFormatProperty_FormatInfo)
        return kAudioHardwareUnknownPropertyError;
    if (!ioPropertyDataSize || !ioPropertyData
        || *ioPropertyDataSize < sizeof(AudioStreamBasicDescription))
        return kAudio_ParamError;
    auto *d = static_cast<AudioStreamBasicDescription *>(ioPropertyData);
    switch (d->mFormatID) {
    case kAudioFormatMPEG4AAC:
        // Compressed: variable packet size, 1024 frames per packet.
        d->mFramesPerPacket = 1024;
        d->mBytesPerPacket = 0;
        d->mBytesPerFrame = 0;
        d->mBitsPerChannel = 0;
        d->mFormatFlags = 0;
        // Only a zero sample rate is replaced; any rate the caller already gave is kept.
        if (d->mSampleRate == 0)
            d->mSampleRate = 44100;
        break;
    case kAudioFormatiLBC:
        // iLBC speech: 8 kHz mono, 30 ms frames of 50 bytes.
        d->mSampleRate = 8000;
        d->mChannelsPerFrame = 1;
        d->mFramesPerPacket = 240;
        d->mBytesPerPacket = 50;
        d->mBytesPerFrame = 0;
        d->mBitsPerChannel = 0;
        d->mFormatFlags = 0;
        break;
    case kAudioFormatLinearPCM:
        if (d->mBitsPerChannel == 0 || d->mChannelsPerFrame == 0)
            return kAudioFormatUnsupportedDataFormatError;
        if (d->mFramesPerPacket == 0)
            d->mFramesPerPacket = 1;
        // For example, 16-bit stereo gives 4 bytes per frame when interleaved, but 2 when
        // non-interleaved, because each channel's buffer then holds one sample per frame.
        if (d->mBytesPerFrame == 0)
            d->mBytesPerFrame = (d->mFormatFlags & kAudioFormatFlagIsNonInterleaved)
                                    ? d->mBitsPerChannel / 8
                                    : d->mBitsPerChannel / 8 * d->mChannelsPerFrame;
        if (d->mBytesPerPacket == 0)
            d->mBytesPerPacket = d->mBytesPerFrame * d->mFramesPerPacket;
        break;
    default:
        return kAudioFormatUnsupportedDataFormatError;
    }
    *ioPropertyDataSize = sizeof(AudioStreamBasicDescription);
    return 0;
}

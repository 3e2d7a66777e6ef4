#pragma once

// Audio format converters: linear PCM of any sample type, byte order,
// layout and rate to linear PCM, over libswresample.

#include "CoreAudioTypes.h"

struct OpaqueAudioConverter;
typedef OpaqueAudioConverter *AudioConverterRef;

struct AudioStreamPacketDescription
{
    int64_t mStartOffset;
    UInt32 mVariableFramesInPacket;
    UInt32 mDataByteSize;
};

typedef UInt32 AudioConverterPropertyID;

enum : AudioConverterPropertyID {
    kAudioConverterPropertyMaximumOutputPacketSize = fourCC("xops"),
};

enum : OSStatus {
    kAudioConverterErr_FormatNotSupported = OSStatus(fourCC("fmt?")),
    kAudioConverterErr_PropertyNotSupported = OSStatus(fourCC("prop")),
    kAudioConverterErr_InvalidInputSize = OSStatus(fourCC("insz")),
    kAudioConverterErr_InvalidOutputSize = OSStatus(fourCC("otsz")),
};

// Asked for input whenever the converter needs more: set *ioNumberDataPackets
// to the packets supplied (0 for no more) and point ioData's buffers at them.
// ioData has room for as many buffers as the input format has.
typedef OSStatus (*AudioConverterComplexInputDataProc)(
    AudioConverterRef converter, UInt32 *ioNumberDataPackets, AudioBufferList *ioData,
    AudioStreamPacketDescription **outDataPacketDescription, void *userData);

OSStatus AudioConverterNew(const AudioStreamBasicDescription *sourceFormat,
                           const AudioStreamBasicDescription *destinationFormat,
                           AudioConverterRef *outConverter);
OSStatus AudioConverterDispose(AudioConverterRef converter);
OSStatus AudioConverterReset(AudioConverterRef converter);
// 'xops' (UInt32): the largest output packet in bytes.
OSStatus AudioConverterGetProperty(AudioConverterRef converter, AudioConverterPropertyID property,
                                   UInt32 *ioPropertyDataSize, void *outPropertyData);
// Fills outOutputData with up to *ioOutputDataPacketSize packets, pulling
// input through inputProc; *ioOutputDataPacketSize receives the packets
// produced and each output buffer's mDataByteSize their bytes.
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter,
                                         AudioConverterComplexInputDataProc inputProc,
                                         void *inputProcUserData, UInt32 *ioOutputDataPacketSize,
                                         AudioBufferList *outOutputData,
                                         AudioStreamPacketDescription *outPacketDescription);

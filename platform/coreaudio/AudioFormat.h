#pragma once

// Format information: completes a stream description whose format ID, channel
// count and sample rate are set (kAudioFormatProperty_FormatInfo, 'fmti').

#include "CoreAudioTypes.h"

enum : UInt32 {
    kAudioFormatProperty_FormatInfo = fourCC("fmti"),
};

// propertyID 'fmti': ioPropertyData holds an AudioStreamBasicDescription that
// is completed in place (the specifier is not used). Formats other than
// linear PCM, AAC and iLBC give 'fmt?'.
OSStatus AudioFormatGetProperty(UInt32 propertyID, UInt32 specifierSize, const void *specifier,
                                UInt32 *ioPropertyDataSize, void *ioPropertyData);

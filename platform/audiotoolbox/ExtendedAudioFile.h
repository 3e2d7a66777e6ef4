#pragma once

// Extended audio files: read any file libavformat opens, or write AIFF, WAVE
// or M4A (AAC), converting between the file's data format and a client
// format of linear PCM on the way. Positions (tell, seek) are frames of the
// file's own data format.

#include "AudioConverter.h"
#include "CoreAudioTypes.h"

#include <QUrl>

struct OpaqueExtAudioFile;
typedef OpaqueExtAudioFile *ExtAudioFileRef;
struct OpaqueAudioFileID;
typedef OpaqueAudioFileID *AudioFileID;
typedef UInt32 AudioFileTypeID;
typedef UInt32 ExtAudioFilePropertyID;
typedef UInt32 AudioFilePropertyID;
typedef int64_t SInt64;

enum : AudioFileTypeID {
    kAudioFileAIFFType = fourCC("AIFF"),
    kAudioFileWAVEType = fourCC("WAVE"),
    kAudioFileM4AType = fourCC("m4af"),
    kAudioFileCAFType = fourCC("caff"),
};

enum : UInt32 {
    kAudioFileFlags_EraseFile = 1,
};

enum : ExtAudioFilePropertyID {
    kExtAudioFileProperty_FileDataFormat = fourCC("ffmt"),  // AudioStreamBasicDescription
    kExtAudioFileProperty_ClientDataFormat = fourCC("cfmt"), // AudioStreamBasicDescription
    kExtAudioFileProperty_FileLengthFrames = fourCC("#frm"), // SInt64
    kExtAudioFileProperty_AudioFile = fourCC("afil"),        // AudioFileID
};

enum : AudioFilePropertyID {
    // A QVariantMap* the caller owns and deletes ("title", "artist", ...).
    kAudioFilePropertyInfoDictionary = fourCC("info"),
};

enum : OSStatus {
    kAudioFileUnspecifiedError = OSStatus(fourCC("wht?")),
    kAudioFileUnsupportedFileTypeError = OSStatus(fourCC("typ?")),
    kAudioFileUnsupportedDataFormatError = OSStatus(fourCC("fmt?")),
    kAudioFileUnsupportedPropertyError = OSStatus(fourCC("pty?")),
    kAudioFileBadPropertySizeError = OSStatus(fourCC("!siz")),
    kAudioFileNotOpenError = -38,
    kAudioFileEndOfFileError = -39,
    kAudioFilePermissionsError = -54,
    kAudioFileInvalidFileError = OSStatus(fourCC("dta?")),
    kExtAudioFileError_InvalidProperty = -66561,
    kExtAudioFileError_InvalidOperationOrder = -66565,
    kExtAudioFileError_InvalidSeek = -66568,
    kExtAudioFileError_NonPCMClientFormat = -66563,
};

OSStatus ExtAudioFileOpenURL(const QUrl &url, ExtAudioFileRef *outFile);
// channelLayout is not used (pass null).
OSStatus ExtAudioFileCreateWithURL(const QUrl &url, AudioFileTypeID fileType,
                                   const AudioStreamBasicDescription *streamDesc,
                                   const void *channelLayout, UInt32 flags,
                                   ExtAudioFileRef *outFile);
// Writes what is still pending and closes the file.
OSStatus ExtAudioFileDispose(ExtAudioFileRef file);
// *ioNumberFrames: frames wanted in, frames read out (0 at the end).
OSStatus ExtAudioFileRead(ExtAudioFileRef file, UInt32 *ioNumberFrames, AudioBufferList *ioData);
OSStatus ExtAudioFileWrite(ExtAudioFileRef file, UInt32 numberFrames, const AudioBufferList *ioData);
OSStatus ExtAudioFileSeek(ExtAudioFileRef file, SInt64 frameOffset);
OSStatus ExtAudioFileTell(ExtAudioFileRef file, SInt64 *outFrameOffset);
OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID propertyID,
                                 UInt32 *ioPropertyDataSize, void *outPropertyData);
OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID propertyID,
                                 UInt32 propertyDataSize, const void *propertyData);

OSStatus AudioFileGetPropertyInfo(AudioFileID file, AudioFilePropertyID propertyID,
                                  UInt32 *outDataSize, UInt32 *isWritable);
OSStatus AudioFileGetProperty(AudioFileID file, AudioFilePropertyID propertyID,
                              UInt32 *ioDataSize, void *outPropertyData);

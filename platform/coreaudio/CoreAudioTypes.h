/*
 * Declares the scalar types, property address, buffer and stream layouts, and the constant tables
 * that the backends and callers share. Selectors, scopes, transport types, statuses and format
 * identifiers are four-character codes built by fourCC at compile time. Each one therefore
 * compares and switches as a plain 32-bit integer.
 */
#pragma once

// The audio hardware's property interface: objects are numbered, every
// property is addressed by a four-character selector, a scope and an element,
// and every call answers with a status code (0 for success).

#include <cstddef>
#include <cstdint>

// OSStatus is signed, so the negative parameter error fits beside the four-character codes.
typedef int32_t OSStatus;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef double Float64;
typedef uint32_t FourCharCode;
typedef uint32_t AudioObjectID;
typedef AudioObjectID AudioDeviceID;
typedef uint32_t AudioObjectPropertySelector;
typedef uint32_t AudioObjectPropertyScope;
typedef uint32_t AudioObjectPropertyElement;
typedef uint32_t AudioFormatID;
typedef uint32_t AudioFormatFlags;

// 'abcd' as a 32-bit code, most significant byte first.
constexpr FourCharCode fourCC(const char (&c)[5])
{
    // Each char goes through uint8_t first so that a byte above 0x7F can't sign-extend into the
    // higher bytes; fourCC("abcd") gives 0x61626364.
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16)
         | (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

// The object being addressed is passed separately in each call, so one address can be used for
// many objects.
struct AudioObjectPropertyAddress
{
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};

struct AudioBuffer
{
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void *mData;
};

// One block: the count followed by that many buffers (room for one here).
struct AudioBufferList
{
    UInt32 mNumberBuffers;
    // Room for exactly one AudioBuffer; callers such as hasInput pass sizeof(AudioBufferList) as
    // the size of the read.
    AudioBuffer mBuffers[1];
};

struct AudioStreamBasicDescription
{
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};

// kAudioObjectUnknown is the "no device" answer, for example from a default read when there is
// none.
enum : AudioObjectID {
    kAudioObjectUnknown = 0,
    kAudioObjectSystemObject = 1,
};

// Every scope constant is nonzero, which leaves scope 0 free to mean any scope in
// MemoryAudioBackend::failProperty.
enum : AudioObjectPropertyScope {
    kAudioObjectPropertyScopeGlobal = fourCC("glob"),
    kAudioObjectPropertyScopeInput = fourCC("inpt"),
    kAudioObjectPropertyScopeOutput = fourCC("outp"),
    // The device-scope names have the same values as the object-scope ones, so either spelling
    // addresses the same property.
    kAudioDevicePropertyScopeInput = fourCC("inpt"),
    kAudioDevicePropertyScopeOutput = fourCC("outp"),
};

enum : AudioObjectPropertyElement {
    kAudioObjectPropertyElementMain = 0,
    // Main and Master are both element 0, so either spelling addresses the same element.
    kAudioObjectPropertyElementMaster = 0,
};

enum : AudioObjectPropertySelector {
    // system object
    kAudioHardwarePropertyDevices = fourCC("dev#"),
    kAudioHardwarePropertyDefaultInputDevice = fourCC("dIn "),
    kAudioHardwarePropertyDefaultOutputDevice = fourCC("dOut"),
    // devices
    kAudioObjectPropertyName = fourCC("lnam"),
    kAudioObjectPropertyManufacturer = fourCC("lmak"),
    kAudioDevicePropertyDeviceUID = fourCC("uid "),
    kAudioDevicePropertyTransportType = fourCC("tran"),
    kAudioDevicePropertyStreamConfiguration = fourCC("slay"),
};

// These are the values a 'tran' read can answer; DeviceTransport::transportType picks among them,
// and Unknown (0) also covers an empty jack.
enum : UInt32 {
    kAudioDeviceTransportTypeUnknown = 0,
    kAudioDeviceTransportTypeBuiltIn = fourCC("bltn"),
    kAudioDeviceTransportTypeAggregate = fourCC("grup"),
    kAudioDeviceTransportTypeVirtual = fourCC("virt"),
    kAudioDeviceTransportTypePCI = fourCC("pci "),
    kAudioDeviceTransportTypeUSB = fourCC("usb "),
    kAudioDeviceTransportTypeBluetooth = fourCC("blue"),
    kAudioDeviceTransportTypeHDMI = fourCC("hdmi"),
    kAudioDeviceTransportTypeDisplayPort = fourCC("dprt"),
};

// 0 is success; every four-character code here is made of ASCII bytes below 0x80, so all are
// positive, and kAudio_ParamError is the one negative status.
enum : OSStatus {
    kAudioHardwareNoError = 0,
    kAudioHardwareNotRunningError = OSStatus(fourCC("stop")),
    kAudioHardwareUnspecifiedError = OSStatus(fourCC("what")),
    kAudioHardwareUnknownPropertyError = OSStatus(fourCC("who?")),
    kAudioHardwareBadPropertySizeError = OSStatus(fourCC("!siz")),
    kAudioHardwareIllegalOperationError = OSStatus(fourCC("nope")),
    kAudioHardwareBadObjectError = OSStatus(fourCC("!obj")),
    kAudioHardwareBadDeviceError = OSStatus(fourCC("!dev")),
    // The base backend answers this for loopback calls it doesn't implement.
    kAudioHardwareUnsupportedOperationError = OSStatus(fourCC("unop")),
    kAudioFormatUnsupportedDataFormatError = OSStatus(fourCC("fmt?")),
    kAudio_ParamError = -50,
};

enum : AudioFormatID {
    kAudioFormatLinearPCM = fourCC("lpcm"),
    kAudioFormatMPEG4AAC = fourCC("aac "),
    kAudioFormatiLBC = fourCC("ilbc"),
};

// The flags are separate bits that combine with |: a packed signed-integer format is 0x4 | 0x8 =
// 0xC.
enum : AudioFormatFlags {
    kAudioFormatFlagIsFloat = 0x1,
    kAudioFormatFlagIsBigEndian = 0x2,
    kAudioFormatFlagIsSignedInteger = 0x4,
    kAudioFormatFlagIsPacked = 0x8,
    kAudioFormatFlagIsNonInterleaved = 0x20,
};

// A string handed out by a property read ('lnam', 'lmak', 'uid '); the
// reader owns it and gives it back with CFRelease.
struct __CFString;
// __CFString is only declared, so a CFStringRef can't be dereferenced and is handled only through
// the conversion functions and CFRelease.
typedef const __CFString *CFStringRef;

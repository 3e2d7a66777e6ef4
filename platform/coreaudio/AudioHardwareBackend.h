#pragma once

#include "CoreAudioTypes.h"

#include <string>
#include <vector>

// What the property interface needs to know about one device.
struct AudioDeviceRecord
{
    AudioObjectID id = kAudioObjectUnknown;
    std::string name;
    std::string manufacturer;
    std::string uid;
    UInt32 transportType = kAudioDeviceTransportTypeUnknown;
    UInt32 inputChannels = 0;
    UInt32 outputChannels = 0;
};

// An aggregate device as described by its creator (see AudioHardware.h for
// the dictionary form and its keys).
struct AggregateDeviceDescription
{
    std::string name;
    std::string uid;
    std::vector<std::string> subdeviceUIDs;
    std::string masterUID;
    bool stacked = false;
};

// The server behind the property interface. The interface turns property
// requests into these calls; a backend only knows devices.
class AudioHardwareBackend
{
public:
    virtual ~AudioHardwareBackend() = default;

    // Every device in the system's order. No reachable server: none, status 0.
    virtual OSStatus devices(std::vector<AudioDeviceRecord> &out) = 0;
    // One device by identifier; kAudioHardwareBadObjectError when unknown.
    virtual OSStatus device(AudioObjectID id, AudioDeviceRecord &out) = 0;
    // The default input (input true) or output device; kAudioObjectUnknown when none.
    virtual OSStatus defaultDevice(bool input, AudioObjectID &out) = 0;
    virtual OSStatus setDefaultDevice(bool input, AudioObjectID id) = 0;
    virtual OSStatus createAggregateDevice(const AggregateDeviceDescription &description,
                                           AudioObjectID *outDeviceID) = 0;
    virtual OSStatus destroyAggregateDevice(AudioObjectID id) = 0;

    // Makes the loopback device "BlackHole 2ch" (an output whose sound comes
    // back on an input of the same name) when the server has none; *made
    // tells whether it had to. Removing takes away only one this layer made,
    // in this process or an earlier one.
    virtual OSStatus provideLoopbackDevice(bool *made)
    {
        if (made)
            *made = false;
        return kAudioHardwareUnsupportedOperationError;
    }
    virtual OSStatus removeProvidedLoopbackDevice() { return kAudioHardwareUnsupportedOperationError; }

    // A status that the next read of this property gives instead of its value.
    // Only test backends answer anything but success here.
    virtual OSStatus propertyStatus(AudioObjectID, const AudioObjectPropertyAddress &) { return 0; }
};

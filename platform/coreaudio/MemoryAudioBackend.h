#pragma once

#include "AudioHardwareBackend.h"

#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

// Audio hardware held in memory, for tests: a device table the test seeds,
// statuses it injects, and a log of what the callers did to it.
class MemoryAudioBackend : public AudioHardwareBackend
{
public:
    // Appends a device to the system's order; returns its identifier.
    AudioObjectID addDevice(const std::string &name, const std::string &uid, UInt32 inputChannels,
                            UInt32 outputChannels,
                            UInt32 transportType = kAudioDeviceTransportTypeBuiltIn,
                            const std::string &manufacturer = "Apple Inc.");
    void removeDevice(AudioObjectID id);
    void setDefault(bool input, AudioObjectID id);
    AudioObjectID defaultID(bool input) const;
    AudioObjectID idOf(const std::string &uid) const; // kAudioObjectUnknown when absent
    bool hasDevice(AudioObjectID id) const;
    size_t deviceCount() const;

    // Reads of this property (any scope when scope is 0) give the status.
    void failProperty(AudioObjectID id, AudioObjectPropertySelector selector, OSStatus status,
                      AudioObjectPropertyScope scope = 0);
    void failCreate(OSStatus status) { m_createStatus = status; }
    void failDestroy(OSStatus status) { m_destroyStatus = status; }
    void failSetDefault(OSStatus status) { m_setDefaultStatus = status; }
    // As a server that shows a default some time after it was set
    // (PipeWire): while late, a default set by a caller is shown only from
    // showSetDefaults() on.
    void showDefaultsLate(bool late) { m_late = late; }
    void showSetDefaults();

    // What happened, in order.
    std::vector<AggregateDeviceDescription> created;
    std::vector<AudioObjectID> destroyed;
    std::vector<std::pair<bool, AudioObjectID>> defaultsSet; // (input?, device)
    // Every change as one line: "create <uid>", "destroy <uid>", "default input <uid>",
    // "default output <uid>".
    std::vector<std::string> journal;

    // A laptop: built-in microphone and speakers, plus the loopback device.
    static std::shared_ptr<MemoryAudioBackend> withLaptopDevices();

    OSStatus devices(std::vector<AudioDeviceRecord> &out) override;
    OSStatus device(AudioObjectID id, AudioDeviceRecord &out) override;
    OSStatus defaultDevice(bool input, AudioObjectID &out) override;
    OSStatus setDefaultDevice(bool input, AudioObjectID id) override;
    OSStatus createAggregateDevice(const AggregateDeviceDescription &description,
                                   AudioObjectID *outDeviceID) override;
    OSStatus destroyAggregateDevice(AudioObjectID id) override;
    OSStatus propertyStatus(AudioObjectID id, const AudioObjectPropertyAddress &address) override;
    // The provided loopback device has the UID "BlackHole2ch_provided".
    OSStatus provideLoopbackDevice(bool *made) override;
    OSStatus removeProvidedLoopbackDevice() override;

private:
    mutable std::recursive_mutex m_lock;
    std::vector<AudioDeviceRecord> m_devices;
    AudioObjectID m_nextID = 100;
    AudioObjectID m_defaultInput = kAudioObjectUnknown;
    AudioObjectID m_defaultOutput = kAudioObjectUnknown;
    std::map<std::tuple<AudioObjectID, AudioObjectPropertySelector, AudioObjectPropertyScope>, OSStatus> m_failures;
    OSStatus m_createStatus = 0;
    OSStatus m_destroyStatus = 0;
    OSStatus m_setDefaultStatus = 0;
    bool m_late = false;
    AudioObjectID m_setInput = kAudioObjectUnknown;
    AudioObjectID m_setOutput = kAudioObjectUnknown;
};

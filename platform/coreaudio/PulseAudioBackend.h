#pragma once

#include "AudioHardwareBackend.h"

#include <memory>
#include <mutex>

// The audio hardware over a PulseAudio server (the one libpulse finds from the
// environment; never spawned). Input devices are the sources that are not
// monitors, output devices the sinks; a device's name is its description and
// its UID its PulseAudio name.
//
// Aggregates are made of modules, each tagged with the property
// "screenrecord.aggregate=<uid>", so that a removal unloads the whole group,
// also one left behind by an earlier process:
// - input: a hidden null sink "<uid>_mix" fed by one loopback per sub-device,
//   exposed as a remap source of its monitor named <uid>;
// - stacked output: a combine sink named <uid> over the sub-devices.
class PulseAudioBackend : public AudioHardwareBackend
{
public:
    PulseAudioBackend();
    ~PulseAudioBackend() override;

    OSStatus devices(std::vector<AudioDeviceRecord> &out) override;
    OSStatus device(AudioObjectID id, AudioDeviceRecord &out) override;
    OSStatus defaultDevice(bool input, AudioObjectID &out) override;
    OSStatus setDefaultDevice(bool input, AudioObjectID id) override;
    OSStatus createAggregateDevice(const AggregateDeviceDescription &description,
                                   AudioObjectID *outDeviceID) override;
    OSStatus destroyAggregateDevice(AudioObjectID id) override;

    // Identifiers: a source's is kSourceBase + its index, a sink's kSinkBase + its index.
    static constexpr AudioObjectID kSourceBase = 0x100000;
    static constexpr AudioObjectID kSinkBase = 0x200000;
    static constexpr const char *kTagProperty = "screenrecord.aggregate";

private:
    struct Connection;
    bool connected();
    OSStatus unloadGroup(const std::string &uid, int *unloaded);

    std::mutex m_lock;
    std::unique_ptr<Connection> m_conn;
};

#pragma once

#include "AudioHardwareBackend.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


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
// - stacked output: a remap sink named <uid> over one sub-device (the loopback
//   device where it is one), and a loopback of that one's monitor to each of
//   the others, following its clock; streams leave it before it is unloaded.
//   A sub-device that goes away and comes back (a headset plugged in again)
//   is fed again within a second or so, as an aggregate takes it back.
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
    // "BlackHole 2ch" as a null sink plus a remap source of its monitor,
    // tagged so that only what this layer made is removed.
    OSStatus provideLoopbackDevice(bool *made) override;
    OSStatus removeProvidedLoopbackDevice() override;

    // Identifiers: a source's is kSourceBase + its index, a sink's kSinkBase + its index.
    static constexpr AudioObjectID kSourceBase = 0x100000;
    static constexpr AudioObjectID kSinkBase = 0x200000;
    static constexpr const char *kTagProperty = "screenrecord.aggregate";

private:
    struct Connection;
    bool connected();
    OSStatus unloadGroup(const std::string &uid, int *unloaded);
    // Unloads the modules whose argument passes the test, and waits until they are gone.
    OSStatus unloadModules(const std::function<bool(const std::string &argument)> &which, int *unloaded);
    void moveStreamsOff(const std::string &uid, const std::string &argument);
    OSStatus removeProvided();
    // The loopbacks of every stacked output to those of its other
    // sub-devices that are there but not fed: the server drops one whose
    // device goes away, and nothing makes it again when the device returns.
    void feedReturnedSubdevices();
    void startKeeper();

    std::mutex m_lock;
    std::unique_ptr<Connection> m_conn;
    std::thread m_keeper;
    std::mutex m_keeperLock;
    std::condition_variable m_keeperWake;
    bool m_keeperStop = false;
};

/*
 * Keeps a test's audio hardware in a vector of device records, together with default identifiers,
 * injected statuses and pending late defaults, all behind one recursive mutex. Tests seed it with
 * addDevice and setDefault (or withLaptopDevices), inject failures, then read created, destroyed,
 * defaultsSet and journal. Each interface method checks its injected status first, validates
 * against the table, logs, and then changes the table. The mutex is recursive because these
 * methods call the public helpers, which lock again while the lock is already held.
 */
#include "MemoryAudioBackend.h"

#include <algorithm>

using Guard = std::lock_guard<std::recursive_mutex>;

AudioObjectID MemoryAudioBackend::addDevice(const std::string &name, const std::string &uid,
                                            UInt32 inputChannels, UInt32 outputChannels,
                                            UInt32 transportType, const std::string &manufacturer)
{
    Guard g(m_lock);
    AudioDeviceRecord r;
    // Identifiers count up from 100 and are never reused, so a removed identifier stays unknown
    // even after later additions.
    r.id = m_nextID++;
    r.name = name;
    r.uid = uid;
    r.manufacturer = manufacturer;
    r.transportType = transportType;
    r.inputChannels = inputChannels;
    r.outputChannels = outputChannels;
    // Appending keeps the system's order: devices() returns records in the order they were added.
    m_devices.push_back(r);
    return r.id;
}

void MemoryAudioBackend::removeDevice(AudioObjectID id)
{
    Guard g(m_lock);
    m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                   [id](const AudioDeviceRecord &d) { return d.id == id; }),
                    m_devices.end());
    // A removed device can't stay a default; default reads then answer kAudioObjectUnknown.
    if (m_defaultInput == id)
        m_defaultInput = kAudioObjectUnknown;
    if (m_defaultOutput == id)
        m_defaultOutput = kAudioObjectUnknown;
}

// Seeds a default directly, without the checks, logging and late mode of setDefaultDevice.
void MemoryAudioBackend::setDefault(bool input, AudioObjectID id)
{
    Guard g(m_lock);
    (input ? m_defaultInput : m_defaultOutput) = id;
    (input ? m_setInput : m_setOutput) = kAudioObjectUnknown; // set later, shown first
}

AudioObjectID MemoryAudioBackend::defaultID(bool input) const
{
    Guard g(m_lock);
    // Gives the visible default; an id still pending in late mode is not included.
    return input ? m_defaultInput : m_defaultOutput;
}

AudioObjectID MemoryAudioBackend::idOf(const std::string &uid) const
{
    Guard g(m_lock);
    for (const AudioDeviceRecord &d : m_devices)
        if (d.uid == uid)
            return d.id;
    return kAudioObjectUnknown;
}

bool MemoryAudioBackend::hasDevice(AudioObjectID id) const
{
    Guard g(m_lock);
    return std::any_of(m_devices.begin(), m_devices.end(),
                       [id](const AudioDeviceRecord &d) { return d.id == id; });
}

size_t MemoryAudioBackend::deviceCount() const
{
    Guard g(m_lock);
    return m_devices.size();
}

void MemoryAudioBackend::failProperty(AudioObjectID id, AudioObjectPropertySelector selector,
                                      OSStatus status, AudioObjectPropertyScope scope)
{
    Guard g(m_lock);
    // Scope 0 is stored as given and acts as the wildcard in propertyStatus; a later call with the
    // same triple replaces the status.
    m_failures[{id, selector, scope}] = status;
}

std::shared_ptr<MemoryAudioBackend> MemoryAudioBackend::withLaptopDevices()
{
    auto b = std::make_shared<MemoryAudioBackend>();
    // On a fresh backend these three devices get ids 100, 101 and 102; addDevice's default
    // arguments make the first two built in.
    AudioObjectID mic = b->addDevice("MacBook Pro Microphone", "BuiltInMicrophoneDevice", 1, 0);
    AudioObjectID spk = b->addDevice("MacBook Pro Speakers", "BuiltInSpeakerDevice", 0, 2);
    // With both inputs and outputs under this name, provideLoopbackDevice finds this device on
    // this table and makes nothing.
    b->addDevice("BlackHole 2ch", "BlackHole2ch_UID", 2, 2, kAudioDeviceTransportTypeVirtual,
                 "Existential Audio Inc.");
    b->setDefault(true, mic);
    b->setDefault(false, spk);
    return b;
}

OSStatus MemoryAudioBackend::devices(std::vector<AudioDeviceRecord> &out)
{
    Guard g(m_lock);
    out = m_devices;
    return 0;
}

OSStatus MemoryAudioBackend::device(AudioObjectID id, AudioDeviceRecord &out)
{
    Guard g(m_lock);
    for (const AudioDeviceRecord &d : m_devices) {
        if (d.id == id) {
            out = d;
            return 0;
        }
    }
    return kAudioHardwareBadObjectError;
}

OSStatus MemoryAudioBackend::defaultDevice(bool input, AudioObjectID &out)
{
    Guard g(m_lock);
    out = input ? m_defaultInput : m_defaultOutput;
    return 0;
}

OSStatus MemoryAudioBackend::setDefaultDevice(bool input, AudioObjectID id)
{
    Guard g(m_lock);
    // An injected status wins before any validation and leaves nothing logged.
    if (m_setDefaultStatus)
        return m_setDefaultStatus;
    AudioDeviceRecord d;
    // The device needs channels in the direction asked for: the laptop speakers (0 inputs) as
    // default input give kAudioHardwareBadDeviceError.
    if (device(id, d) != 0 || (input ? d.inputChannels : d.outputChannels) == 0)
        return kAudioHardwareBadDeviceError;
    // Logged before the change is applied, so the log holds the call even while late mode hides
    // its effect.
    defaultsSet.emplace_back(input, id);
    journal.push_back(std::string(input ? "default input " : "default output ") + d.uid);
    (m_late ? (input ? m_setInput : m_setOutput) : (input ? m_defaultInput : m_defaultOutput)) = id;
    return 0;
}

void MemoryAudioBackend::showSetDefaults()
{
    Guard g(m_lock);
    if (m_setInput != kAudioObjectUnknown)
        m_defaultInput = m_setInput;
    if (m_setOutput != kAudioObjectUnknown)
        m_defaultOutput = m_setOutput;
    m_setInput = m_setOutput = kAudioObjectUnknown;
}

OSStatus MemoryAudioBackend::createAggregateDevice(const AggregateDeviceDescription &desc,
                                                   AudioObjectID *outDeviceID)
{
    Guard g(m_lock);
    // Every attempt is recorded, including ones that then fail.
    created.push_back(desc);
    if (m_createStatus)
        return m_createStatus;
    // A UID already in the table refuses the aggregate, whether or not that device is an
    // aggregate.
    if (idOf(desc.uid) != kAudioObjectUnknown)
        return kAudioHardwareIllegalOperationError;
    // A stacked description of speakers (2 out) and loopback (2 out) gives a 2-channel output-only
    // aggregate; an empty sub-device list gives 0 channels.
    UInt32 in = 0;
    UInt32 out = 0;
    for (const std::string &uid : desc.subdeviceUIDs) {
        AudioDeviceRecord sub;
        // For an unknown UID, idOf answers kAudioObjectUnknown, which device() rejects.
        if (device(idOf(uid), sub) != 0)
            return kAudioHardwareBadDeviceError;
        in = std::max(in, sub.inputChannels);
        out = std::max(out, sub.outputChannels);
    }
    // Stacked: every sub-device plays the same output. Otherwise the inputs are
    // mixed, so the aggregate has as many channels as its widest sub-device.
    journal.push_back("create " + desc.uid);
    *outDeviceID = desc.stacked
                       ? addDevice(desc.name, desc.uid, 0, out, kAudioDeviceTransportTypeAggregate)
                       : addDevice(desc.name, desc.uid, in, 0, kAudioDeviceTransportTypeAggregate);
    // The new device carries the aggregate transport type, which destroyAggregateDevice requires.
    return 0;
}

OSStatus MemoryAudioBackend::destroyAggregateDevice(AudioObjectID id)
{
    Guard g(m_lock);
    // Recorded even when the call then fails.
    destroyed.push_back(id);
    if (m_destroyStatus)
        return m_destroyStatus;
    AudioDeviceRecord d;
    // Only devices made as aggregates can be destroyed; a seeded plain device gives
    // kAudioHardwareBadObjectError.
    if (device(id, d) != 0 || d.transportType != kAudioDeviceTransportTypeAggregate)
        return kAudioHardwareBadObjectError;
    journal.push_back("destroy " + d.uid);
    // removeDevice also clears a default that pointed at the aggregate.
    removeDevice(id);
    return 0;
}

OSStatus MemoryAudioBackend::propertyStatus(AudioObjectID id, const AudioObjectPropertyAddress &a)
{
    Guard g(m_lock);
    // The exact scope is tried before the scope-0 entry, so a scope-specific status overrides a
    // wildcard for that scope.
    auto it = m_failures.find({id, a.mSelector, a.mScope});
    if (it == m_failures.end())
        it = m_failures.find({id, a.mSelector, 0});
    return it == m_failures.end() ? 0 : it->second;
}

OSStatus MemoryAudioBackend::provideLoopbackDevice(bool *made)
{
    Guard g(m_lock);
    if (made)
        *made = false;
    // Uses the same injected status as createAggregateDevice.
    if (m_createStatus)
        return m_createStatus;
    // Any device whose name begins with "BlackHole 2ch" and has both inputs and outputs counts as
    // present, whether it was seeded or provided.
    for (const AudioDeviceRecord &d : m_devices)
        if (d.name.rfind("BlackHole 2ch", 0) == 0 && d.inputChannels && d.outputChannels)
            return 0;
    journal.push_back("create loopback");
    // The fixed UID lets removeProvidedLoopbackDevice find exactly this device later; a seeded one
    // with another UID is never removed.
    addDevice("BlackHole 2ch", "BlackHole2ch_provided", 2, 2, kAudioDeviceTransportTypeVirtual);
    if (made)
        *made = true;
    return 0;
}

OSStatus MemoryAudioBackend::removeProvidedLoopbackDevice()
{
    Guard g(m_lock);
    const AudioObjectID id = idOf("BlackHole2ch_provided");
    // When nothing was provided, the call succeeds without a journal line.
    if (id == kAudioObjectUnknown)
        return 0;
    journal.push_back("destroy loopback");
    removeDevice(id);
    return 0;
}

/*
 * Answers audio object property queries and device changes for the system object and for
 * individual devices by delegating to one shared backend, which is created lazily and can be
 * replaced. Strings cross the interface as heap boxes around a QString, which the receiver
 * releases with CFRelease. Default-device lookups hide the recorder's aggregate and loopback
 * devices. Each time a real user device is seen as the default, it is remembered for that
 * direction, and that memory stands in while a recorder device is the server default. Replacing
 * the backend clears the memory.
 */
#include "AudioHardware.h"

#include "PulseAudioBackend.h"

#include <QVariantList>
#include <algorithm>
#include <cstring>
#include <mutex>

struct __CFString
{
    QString text;
};

// Returns a new box that the caller owns and must pass to CFRelease; each string property read
// creates one.
CFStringRef CFStringCreateWithQString(const QString &text)
{
    return new __CFString{text};
}

QString QStringFromCFString(CFStringRef text)
{
    // A null reference reads as an empty string.
    return text ? text->text : QString();
}

void CFRelease(CFStringRef text)
{
    delete text;
}

namespace {

std::mutex g_backendLock;
// The backend is shared, so a caller holding a copy keeps a live backend even after
// AudioHardwareSetBackend swaps it out. It is guarded by g_backendLock.
std::shared_ptr<AudioHardwareBackend> g_backend;

// The user's own default input [1] and output [0], by UID, as last seen
// before the system default became one of the recorder's devices.
std::mutex g_userDefaultLock;
std::string g_userDefault[2];

std::shared_ptr<AudioHardwareBackend> backend()
{
    std::lock_guard<std::mutex> guard(g_backendLock);
    // The backend is created on first use, so none exists until the first call that needs it.
    if (!g_backend)
        g_backend = std::make_shared<PulseAudioBackend>();
    return g_backend;
}

bool isStringSelector(AudioObjectPropertySelector s)
{
    return s == kAudioObjectPropertyName || s == kAudioObjectPropertyManufacturer
        || s == kAudioDevicePropertyDeviceUID;
}

UInt32 bufferListSize(UInt32 buffers)
{
    // The size is a header plus one AudioBuffer per stream. With 0 streams it is just the header,
    // so a device without channels in a scope still gets a valid empty list.
    return UInt32(offsetof(AudioBufferList, mBuffers) + buffers * sizeof(AudioBuffer));
}

// Streams of a device in one scope: one stream carrying all its channels.
UInt32 streamCount(const AudioDeviceRecord &d, AudioObjectPropertyScope scope)
{
    if (scope == kAudioObjectPropertyScopeInput)
        return d.inputChannels > 0 ? 1 : 0;
    if (scope == kAudioObjectPropertyScopeOutput)
        return d.outputChannels > 0 ? 1 : 0;
    return 0;
}

OSStatus systemPropertySize(const AudioObjectPropertyAddress &a, AudioHardwareBackend &b,
                            UInt32 *size)
{
    switch (a.mSelector) {
    case kAudioHardwarePropertyDevices: {
        // The size is one identifier per device listed right now; the data read later writes only
        // as many as fit.
        std::vector<AudioDeviceRecord> list;
        OSStatus st = b.devices(list);
        if (st != 0)
            return st;
        *size = UInt32(list.size() * sizeof(AudioObjectID));
        return 0;
    }
    case kAudioHardwarePropertyDefaultInputDevice:
    case kAudioHardwarePropertyDefaultOutputDevice:
        *size = sizeof(AudioObjectID);
        return 0;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

bool isRecorderDevice(const AudioDeviceRecord &d)
{
    // Every aggregate counts here, as does any device whose name starts with the loopback prefix.
    // So a user's own aggregate is hidden as well.
    return d.transportType == kAudioDeviceTransportTypeAggregate || d.name.rfind("BlackHole 2ch", 0) == 0;
}

// The system default as the user chose it. The recorder's aggregates and the
// loopback device are defaults only while a recording needs them, so when the
// server names one of them, the answer is the user's device seen before, or
// failing that the first device of the machine's own (built in first).
OSStatus userDefaultDevice(AudioHardwareBackend &b, bool input, AudioObjectID &out)
{
    out = kAudioObjectUnknown;
    AudioObjectID id = kAudioObjectUnknown;
    // A backend error is returned with out still unknown; a server that has no default gives
    // success with out unknown.
    if (OSStatus st = b.defaultDevice(input, id))
        return st;
    if (id == kAudioObjectUnknown)
        return 0;
    AudioDeviceRecord d;
    if (b.device(id, d) == 0 && !isRecorderDevice(d)) {
        std::lock_guard<std::mutex> guard(g_userDefaultLock);
        // input converts to 1 for input and 0 for output, which selects the remembered UID slot.
        g_userDefault[input] = d.uid;
        out = id;
        return 0;
    }
    std::string remembered;
    {
        std::lock_guard<std::mutex> guard(g_userDefaultLock);
        remembered = g_userDefault[input];
    }
    std::vector<AudioDeviceRecord> list;
    // The status of the device list is ignored; an empty list leaves out unknown.
    b.devices(list);
    const AudioDeviceRecord *builtIn = nullptr;
    const AudioDeviceRecord *first = nullptr;
    for (const AudioDeviceRecord &c : list) {
        // Candidates need channels in the requested direction and must not be recorder devices. A
        // match on the remembered UID returns at once.
        if ((input ? c.inputChannels : c.outputChannels) == 0 || isRecorderDevice(c))
            continue;
        if (!remembered.empty() && c.uid == remembered) {
            out = c.id;
            return 0;
        }
        if (!first)
            first = &c;
        if (!builtIn && c.transportType == kAudioDeviceTransportTypeBuiltIn)
            builtIn = &c;
    }
    // Without a remembered match, a built-in device beats the first listed candidate. For example,
    // an external device listed before a built-in one still yields the built-in.
    if (builtIn || first)
        out = (builtIn ? builtIn : first)->id;
    return 0;
}

} // namespace

void AudioHardwareSetBackend(std::shared_ptr<AudioHardwareBackend> b)
{
    {
        std::lock_guard<std::mutex> guard(g_backendLock);
        g_backend = std::move(b);
    }
    // The remembered UIDs belonged to the old backend's devices, so both slots are cleared.
    std::lock_guard<std::mutex> guard(g_userDefaultLock);
    g_userDefault[0].clear();
    g_userDefault[1].clear();
}

std::shared_ptr<AudioHardwareBackend> AudioHardwareCurrentBackend()
{
    return backend();
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objectID,
                                        const AudioObjectPropertyAddress *address,
                                        UInt32, const void *, UInt32 *outDataSize)
{
    if (!address || !outDataSize)
        return kAudio_ParamError;
    auto b = backend();
    // The backend may reject any address before it is looked at; that nonzero status is returned
    // unchanged.
    if (OSStatus st = b->propertyStatus(objectID, *address))
        return st;
    if (objectID == kAudioObjectSystemObject)
        return systemPropertySize(*address, *b, outDataSize);

    AudioDeviceRecord d;
    if (OSStatus st = b->device(objectID, d))
        return st;
    // String properties are passed as one CFStringRef pointer, whatever their length.
    if (isStringSelector(address->mSelector)) {
        *outDataSize = sizeof(CFStringRef);
        return 0;
    }
    if (address->mSelector == kAudioDevicePropertyTransportType) {
        *outDataSize = sizeof(UInt32);
        return 0;
    }
    if (address->mSelector == kAudioDevicePropertyStreamConfiguration) {
        *outDataSize = bufferListSize(streamCount(d, address->mScope));
        return 0;
    }
    return kAudioHardwareUnknownPropertyError;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID objectID,
                                    const AudioObjectPropertyAddress *address,
                                    UInt32, const void *, UInt32 *ioDataSize, void *outData)
{
    if (!address || !ioDataSize || !outData)
        return kAudio_ParamError;
    auto b = backend();
    if (OSStatus st = b->propertyStatus(objectID, *address))
        return st;

    if (objectID == kAudioObjectSystemObject) {
        switch (address->mSelector) {
        case kAudioHardwarePropertyDevices: {
            std::vector<AudioDeviceRecord> list;
            if (OSStatus st = b->devices(list))
                return st;
            // As many identifiers as fit; the size says how many were written.
            UInt32 n = std::min<UInt32>(UInt32(list.size()), *ioDataSize / sizeof(AudioObjectID));
            auto *ids = static_cast<AudioObjectID *>(outData);
            for (UInt32 i = 0; i < n; ++i)
                ids[i] = list[i].id;
            *ioDataSize = n * sizeof(AudioObjectID);
            return 0;
        }
        case kAudioHardwarePropertyDefaultInputDevice:
        case kAudioHardwarePropertyDefaultOutputDevice: {
            if (*ioDataSize < sizeof(AudioObjectID))
                return kAudioHardwareBadPropertySizeError;
            AudioObjectID id = kAudioObjectUnknown;
            // The answer goes through userDefaultDevice, so a recorder device that is the server
            // default is never reported.
            OSStatus st = userDefaultDevice(
                *b, address->mSelector == kAudioHardwarePropertyDefaultInputDevice, id);
            if (st != 0)
                return st;
            std::memcpy(outData, &id, sizeof id);
            *ioDataSize = sizeof id;
            return 0;
        }
        default:
            return kAudioHardwareUnknownPropertyError;
        }
    }

    AudioDeviceRecord d;
    if (OSStatus st = b->device(objectID, d))
        return st;
    const AudioObjectPropertySelector sel = address->mSelector;
    if (isStringSelector(sel)) {
        if (*ioDataSize < sizeof(CFStringRef))
            return kAudioHardwareBadPropertySizeError;
        const std::string &s = sel == kAudioObjectPropertyName ? d.name
                             : sel == kAudioObjectPropertyManufacturer ? d.manufacturer
                                                                       : d.uid;
        // The caller receives ownership of the new string and releases it with CFRelease.
        CFStringRef ref = CFStringCreateWithQString(QString::fromStdString(s));
        std::memcpy(outData, &ref, sizeof ref);
        *ioDataSize = sizeof ref;
        return 0;
    }
    if (sel == kAudioDevicePropertyTransportType) {
        if (*ioDataSize < sizeof(UInt32))
            return kAudioHardwareBadPropertySizeError;
        std::memcpy(outData, &d.transportType, sizeof(UInt32));
        *ioDataSize = sizeof(UInt32);
        return 0;
    }
    if (sel == kAudioDevicePropertyStreamConfiguration) {
        const UInt32 streams = streamCount(d, address->mScope);
        if (*ioDataSize < bufferListSize(streams))
            return kAudioHardwareBadPropertySizeError;
        auto *list = static_cast<AudioBufferList *>(outData);
        list->mNumberBuffers = streams;
        if (streams) {
            // The single buffer reports only a channel count; no data pointer or byte size is
            // attached.
            list->mBuffers[0].mNumberChannels = address->mScope == kAudioObjectPropertyScopeInput
                                                    ? d.inputChannels
                                                    : d.outputChannels;
            list->mBuffers[0].mDataByteSize = 0;
            list->mBuffers[0].mData = nullptr;
        }
        *ioDataSize = bufferListSize(streams);
        return 0;
    }
    return kAudioHardwareUnknownPropertyError;
}

OSStatus AudioObjectSetPropertyData(AudioObjectID objectID,
                                    const AudioObjectPropertyAddress *address,
                                    UInt32, const void *, UInt32 dataSize, const void *data)
{
    if (!address || !data)
        return kAudio_ParamError;
    auto b = backend();
    if (OSStatus st = b->propertyStatus(objectID, *address))
        return st;
    // Devices accept no writes; only the system object's two default selectors can be set.
    if (objectID != kAudioObjectSystemObject)
        return kAudioHardwareUnknownPropertyError;
    if (address->mSelector != kAudioHardwarePropertyDefaultInputDevice
        && address->mSelector != kAudioHardwarePropertyDefaultOutputDevice)
        return kAudioHardwareUnknownPropertyError;
    if (dataSize < sizeof(AudioObjectID))
        return kAudioHardwareBadPropertySizeError;
    AudioObjectID id;
    std::memcpy(&id, data, sizeof id);
    const bool input = address->mSelector == kAudioHardwarePropertyDefaultInputDevice;
    // Seen once more before it changes, so a switch to one of the recorder's
    // devices still knows what the user had.
    AudioObjectID previous;
    userDefaultDevice(*b, input, previous);
    // The status of the lookup above is ignored; only the backend's result for the change is
    // returned.
    return b->setDefaultDevice(input, id);
}

OSStatus AudioHardwareSetProperty(AudioObjectPropertySelector selector, UInt32 dataSize,
                                  const void *data)
{
    // Wraps the selector as a global-scope address on the main element of the system object.
    AudioObjectPropertyAddress a{selector, kAudioObjectPropertyScopeGlobal,
                                 kAudioObjectPropertyElementMain};
    return AudioObjectSetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, dataSize, data);
}

OSStatus AudioHardwareCreateAggregateDevice(const QVariantMap &description,
                                            AudioObjectID *outDeviceID)
{
    if (!outDeviceID)
        return kAudio_ParamError;
    *outDeviceID = kAudioObjectUnknown;
    AggregateDeviceDescription d;
    d.name = description.value(kAudioAggregateDeviceNameKey).toString().toStdString();
    d.uid = description.value(kAudioAggregateDeviceUIDKey).toString().toStdString();
    d.masterUID = description.value(kAudioAggregateDeviceMasterSubDeviceKey).toString().toStdString();
    d.stacked = description.value(kAudioAggregateDeviceIsStackedKey).toInt() != 0;
    // Each sub-device entry must be a map with a non-empty UID; one bad entry fails the whole
    // request before the backend is called.
    for (const QVariant &sub : description.value(kAudioAggregateDeviceSubDeviceListKey).toList()) {
        const QString uid = sub.toMap().value(kAudioSubDeviceUIDKey).toString();
        if (uid.isEmpty())
            return kAudioHardwareIllegalOperationError;
        d.subdeviceUIDs.push_back(uid.toStdString());
    }
    // A UID and at least one sub-device are required, while a missing name falls back to the UID.
    if (d.uid.empty() || d.subdeviceUIDs.empty())
        return kAudioHardwareIllegalOperationError;
    if (d.name.empty())
        d.name = d.uid;
    // The output stays unknown unless the backend sets it.
    return backend()->createAggregateDevice(d, outDeviceID);
}

OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID deviceID)
{
    // This call and the loopback calls below go straight to the current backend, with no checks
    // here.
    return backend()->destroyAggregateDevice(deviceID);
}

OSStatus AudioHardwareProvideLoopbackDevice(bool *made)
{
    return backend()->provideLoopbackDevice(made);
}

OSStatus AudioHardwareRemoveProvidedLoopbackDevice()
{
    return backend()->removeProvidedLoopbackDevice();
}

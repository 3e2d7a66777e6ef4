/*
 * Reads audio device facts through the Core Audio property calls and wraps them in new shared
 * MRAudioDevice objects. enumerateDevicesUsingBlock fetches the system object's device ID list and
 * builds one object per ID, with manufacturer, name, UID, built-in flag and both channel counts.
 * It hands each object to the block until the block sets stop. devices, inputDevices and
 * outputDevices collect from it. deviceWithPropertySelector instead reads a single default-device
 * ID and fills the same fields except the built-in flag. Failed string reads give "?", and a
 * failed channel-count read gives fixed counts.
 */
#include "MRAudioDevice.h"

#include "AudioHardware.h"
#include "MRAudioUtilities.h"

#include <QDebug>
#include <vector>

namespace {

// Only the identity strings are filled here. Callers set the channel counts, and for listings the
// built-in flag.
MRAudioDevicePtr makeDevice(AudioDeviceID id)
{
    auto d = std::make_shared<MRAudioDevice>();
    d->setDeviceID(id);
    d->setManufacturer(MRAudioDevice::manufacturerForDeviceID(id));
    d->setName(MRAudioDevice::namePropertyForDeviceID(id));
    d->setUID(MRAudioDevice::UIDPropertyForDeviceID(id));
    return d;
}

} // namespace

QString MRAudioDevice::description() const
{
    // The prefix carries the object's address, so two objects for the same device still print
    // differently.
    const QString base = QString::asprintf("<MRAudioDevice: %p>", static_cast<const void *>(this));
    return QString::asprintf("%s { deviceID: %i, manufacturer: %s, name: %s, UID: %s, "
                             "inputChannelCount: %lld, outputChannelCount: %lld }",
                             qUtf8Printable(base), int(m_deviceID), qUtf8Printable(m_manufacturer),
                             qUtf8Printable(m_name), qUtf8Printable(m_UID),
                             (long long)m_inputChannelCount, (long long)m_outputChannelCount);
}

bool MRAudioDevice::isEqual(const QObject *other) const
{
    // Because a failed UID read yields "?", two devices whose UID reads both failed compare equal.
    if (const auto *device = qobject_cast<const MRAudioDevice *>(other))
        return device->m_UID == m_UID;
    return other == this;
}

void MRAudioDevice::enumerateDevicesUsingBlock(
    const std::function<void(MRAudioDevicePtr device, bool *stop)> &block)
{
    // An empty function returns before any hardware query.
    if (!block)
        return;
    AudioObjectPropertyAddress address = addressForPropertySelector(kAudioHardwarePropertyDevices);
    UInt32 size = 0;
    MRAudioUtilities::checkResult(
        AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size),
        "Failed to get data size");
    // The count below comes from the size the second call writes back, not from the vector's
    // length. Example: a size of 24 bytes gives 6 four-byte IDs in a vector of 7.
    std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID) + 1);
    MRAudioUtilities::checkResult(
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, ids.data()),
        "Failed to get device IDs for available devices on OSX");
    const UInt32 count = size / sizeof(AudioDeviceID);
    for (UInt32 i = 0; i < count; ++i) {
        MRAudioDevicePtr device = makeDevice(ids[i]);
        device->setIsBuiltIn(isBuiltInDevice(ids[i]));
        device->setInputChannelCount(channelCountForScope(kAudioObjectPropertyScopeInput, ids[i]));
        device->setOutputChannelCount(channelCountForScope(kAudioObjectPropertyScopeOutput, ids[i]));
        // stop is reset for each device. A block that sets it ends the loop after the current
        // device.
        bool stop = false;
        block(device, &stop);
        if (stop)
            break;
    }
}

QList<MRAudioDevicePtr> MRAudioDevice::devices()
{
    QList<MRAudioDevicePtr> list;
    // The collecting blocks never set stop, so every device is visited.
    enumerateDevicesUsingBlock([&](MRAudioDevicePtr d, bool *) { list.append(d); });
    return list;
}

QList<MRAudioDevicePtr> MRAudioDevice::inputDevices()
{
    QList<MRAudioDevicePtr> list;
    enumerateDevicesUsingBlock([&](MRAudioDevicePtr d, bool *) {
        // channelCountForScope returns 4 inputs and 2 outputs when its read fails. A device whose
        // configuration cannot be read therefore appears among both inputs and outputs.
        if (d->inputChannelCount() >= 1)
            list.append(d);
    });
    return list;
}

QList<MRAudioDevicePtr> MRAudioDevice::outputDevices()
{
    QList<MRAudioDevicePtr> list;
    enumerateDevicesUsingBlock([&](MRAudioDevicePtr d, bool *) {
        if (d->outputChannelCount() >= 1)
            list.append(d);
    });
    return list;
}

MRAudioDevicePtr MRAudioDevice::currentInputDevice()
{
    return deviceWithPropertySelector(kAudioHardwarePropertyDefaultInputDevice);
}

MRAudioDevicePtr MRAudioDevice::currentOutputDevice()
{
    return deviceWithPropertySelector(kAudioHardwarePropertyDefaultOutputDevice);
}

MRAudioDevicePtr MRAudioDevice::deviceWithPropertySelector(AudioObjectPropertySelector selector)
{
    AudioObjectPropertyAddress address = addressForPropertySelector(selector);
    AudioDeviceID id = kAudioObjectUnknown;
    // The size must be the width of one ID, since the call fills exactly one.
    UInt32 size = sizeof id;
    MRAudioUtilities::checkResult(
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &id),
        "Failed to get device device on OSX");
    // No default device (no sound server, or nothing to default to).
    if (id == kAudioObjectUnknown)
        return nullptr;
    MRAudioDevicePtr device = makeDevice(id);
    device->setInputChannelCount(channelCountForScope(kAudioObjectPropertyScopeInput, id));
    // The built-in flag is not read on this path and stays at its default of false.
    device->setOutputChannelCount(channelCountForScope(kAudioObjectPropertyScopeOutput, id));
    return device;
}

AudioObjectPropertyAddress MRAudioDevice::addressForPropertySelector(AudioObjectPropertySelector selector)
{
    // Device-wide properties use the global scope and the main element; channel counts build their
    // own address with a direction scope.
    return AudioObjectPropertyAddress{selector, kAudioObjectPropertyScopeGlobal,
                                      kAudioObjectPropertyElementMain};
}

QString MRAudioDevice::stringPropertyForSelector(AudioObjectPropertySelector selector,
                                                 AudioDeviceID deviceID)
{
    AudioObjectPropertyAddress address = addressForPropertySelector(selector);
    CFStringRef string = nullptr;
    UInt32 size = sizeof string;
    // A non-zero status yields the literal "?" rather than an empty string.
    if (AudioObjectGetPropertyData(deviceID, &address, 0, nullptr, &size, &string) != 0)
        return QStringLiteral("?");
    const QString text = QStringFromCFString(string);
    // The property hands back a string the caller must release, so it is released once its text
    // has been copied.
    CFRelease(string);
    return text;
}

qint64 MRAudioDevice::channelCountForScope(AudioObjectPropertyScope scope, AudioDeviceID deviceID)
{
    AudioObjectPropertyAddress address{kAudioDevicePropertyStreamConfiguration, scope,
                                       kAudioObjectPropertyElementMain};
    AudioBufferList list{};
    UInt32 size = sizeof list; // room for one buffer
    if (AudioObjectGetPropertyData(deviceID, &address, 0, nullptr, &size, &list) != 0) {
        qDebug().noquote() << QString::asprintf("failed to fetch property from devieID:%u", deviceID);
        // On failure the fixed counts are 4 for the input scope and 2 for any other scope.
        return scope == kAudioObjectPropertyScopeInput ? 4 : 2;
    }
    qint64 channels = 0;
    // This computes the smaller of mNumberBuffers and 1, so only the first buffer's channels are
    // summed, matching the one-buffer room. Example: with 2 buffers of 2 channels the result is 2,
    // and with 0 buffers it is 0.
    const UInt32 buffers = list.mNumberBuffers < 1 ? list.mNumberBuffers : 1;
    for (UInt32 i = 0; i < buffers; ++i)
        channels += list.mBuffers[i].mNumberChannels;
    return channels;
}

bool MRAudioDevice::isBuiltInDevice(AudioDeviceID deviceID)
{
    AudioObjectPropertyAddress address = addressForPropertySelector(kAudioDevicePropertyTransportType);
    UInt32 transport = 0;
    UInt32 size = sizeof transport;
    if (AudioObjectGetPropertyData(deviceID, &address, 0, nullptr, &size, &transport) != 0) {
        qDebug().noquote() << QString::asprintf("failed to fetch kAudioDevicePropertyTransportType :%u", deviceID);
        // A transport-type read that fails is logged and treated as not built in.
        return false;
    }
    // Only the built-in transport type counts. USB, Bluetooth, virtual and other types give false.
    return transport == kAudioDeviceTransportTypeBuiltIn;
}

QString MRAudioDevice::manufacturerForDeviceID(AudioDeviceID deviceID)
{
    // Like the name and UID lookups below, this returns "?" when the property cannot be read.
    return stringPropertyForSelector(kAudioObjectPropertyManufacturer, deviceID);
}

QString MRAudioDevice::namePropertyForDeviceID(AudioDeviceID deviceID)
{
    return stringPropertyForSelector(kAudioObjectPropertyName, deviceID);
}

QString MRAudioDevice::UIDPropertyForDeviceID(AudioDeviceID deviceID)
{
    return stringPropertyForSelector(kAudioDevicePropertyDeviceUID, deviceID);
}

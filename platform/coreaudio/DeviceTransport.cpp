#include "DeviceTransport.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool mentions(const DeviceTransport::Traits &t, const char *word)
{
    for (const std::string *s : {&t.profile, &t.activePort, &t.path, &t.name})
        if (lower(*s).find(word) != std::string::npos)
            return true;
    return false;
}

} // namespace

UInt32 DeviceTransport::transportType(const Traits &t)
{
    if (t.aggregate)
        return kAudioDeviceTransportTypeAggregate;
    const std::string cls = lower(t.deviceClass);
    if (cls == "abstract" || cls == "filter" || cls == "monitor")
        return kAudioDeviceTransportTypeVirtual;
    const std::string bus = lower(t.bus);
    if (bus == "usb")
        return kAudioDeviceTransportTypeUSB;
    if (bus == "bluetooth" || lower(t.api) == "bluez5")
        return kAudioDeviceTransportTypeBluetooth;
    // Graphics cards name their outputs by the connector, in the profile, the
    // port or the device path; the card itself says nothing else.
    if (mentions(t, "displayport"))
        return kAudioDeviceTransportTypeDisplayPort;
    if (mentions(t, "hdmi"))
        return kAudioDeviceTransportTypeHDMI;
    // Neither on a bus nor from a sound driver: made by software.
    if (bus.empty() && t.api.empty())
        return kAudioDeviceTransportTypeVirtual;
    const std::string form = lower(t.formFactor);
    const bool machineForm = form.empty() || form == "internal" || form == "speaker"
                          || form == "headphone" || form == "microphone";
    if (bus == "pci" || bus == "platform" || bus == "isa" || (bus.empty() && !t.api.empty())) {
        if (t.portUnavailable)
            return kAudioDeviceTransportTypeUnknown;
        return machineForm ? kAudioDeviceTransportTypeBuiltIn : kAudioDeviceTransportTypePCI;
    }
    return kAudioDeviceTransportTypeUnknown;
}

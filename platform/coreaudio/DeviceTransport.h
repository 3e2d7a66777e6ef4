#pragma once

#include "CoreAudioTypes.h"

#include <string>

// How a sound server's device is attached to the machine, read from what the
// server reports about it: the one place that decides which devices count as
// built in.
//
// Built in means the machine's own sound chip: its internal speakers,
// headphone and line outputs, microphones and line inputs. HDMI and
// DisplayPort outputs (a graphics card sits on the same PCI bus), USB and
// Bluetooth devices, and devices made by software (null sinks, filters, our
// own aggregates) are never built in. Nor is a jack with nothing in it: the
// server lists the card's input or output all the same, but no sound can go
// through it until something is plugged in.
class DeviceTransport
{
public:
    // The server's description of one sink or source; empty when not reported.
    struct Traits
    {
        std::string name;        // the server's device name (node name)
        std::string bus;         // device.bus
        std::string formFactor;  // device.form_factor
        std::string deviceClass; // device.class: sound, abstract, filter, monitor
        std::string api;         // device.api: alsa, bluez5, ...
        std::string profile;     // device.profile.name
        std::string activePort;  // name of the active port
        std::string path;        // device.string or api.alsa.path
        bool aggregate = false;  // made by this recorder as an aggregate
        // The active port reports nothing plugged in (an empty jack).
        bool portUnavailable = false;
    };

    static UInt32 transportType(const Traits &traits);
};

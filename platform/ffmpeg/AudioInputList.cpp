#include "AudioInputList.h"

#include "CaptureInputDevices.h"

// The same devices, names and order as the audio hardware shows the recorder,
// so an index the recorder picked from the listing records that device.
std::vector<AudioInput> listAudioInputs()
{
    std::vector<AudioInput> out;
    for (const CaptureInputDevice &d : listInputDevicesForCapture())
        out.push_back({d.name, d.sourceName});
    return out;
}

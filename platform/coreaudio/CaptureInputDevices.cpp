/*
 * Builds the capture device list from the system object's device identifiers and default input,
 * then reads each device's input stream configuration, name, UID and transport type through the
 * property interface. Devices without input are dropped, and each one kept gets a rank. Only when
 * more than kMaxDevices remain are the best-ranked kept, and they are put back into system order
 * before returning.
 */
#include "CaptureInputDevices.h"

#include "AudioHardware.h"

#include <algorithm>

namespace {

const size_t kMaxDevices = 10;

// Copies the string into a std::string and releases the handed-out string; a failing read yields
// "?", so the device still gets an entry.
std::string stringProperty(AudioObjectID id, AudioObjectPropertySelector selector)
{
    AudioObjectPropertyAddress a{selector, kAudioObjectPropertyScopeGlobal,
                                 kAudioObjectPropertyElementMain};
    CFStringRef s = nullptr;
    // The property's value is a single CFStringRef, so the size given is that of one pointer.
    UInt32 size = sizeof s;
    if (AudioObjectGetPropertyData(id, &a, 0, nullptr, &size, &s) != 0)
        return "?";
    std::string text = QStringFromCFString(s).toStdString();
    CFRelease(s);
    return text;
}

// Mirrors the device list's rule: an unreadable stream configuration counts
// as four input channels.
bool hasInput(AudioObjectID id)
{
    AudioObjectPropertyAddress a{kAudioDevicePropertyStreamConfiguration,
                                 kAudioObjectPropertyScopeInput, kAudioObjectPropertyElementMain};
    AudioBufferList list{};
    UInt32 size = sizeof list;
    // A failing read keeps the device as an input.
    if (AudioObjectGetPropertyData(id, &a, 0, nullptr, &size, &list) != 0)
        return true;
    UInt32 channels = 0;
    // A list that reports no buffers leaves channels at 0, so the device is dropped.
    for (UInt32 i = 0; i < std::min<UInt32>(list.mNumberBuffers, 1); ++i)
        channels += list.mBuffers[i].mNumberChannels;
    return channels >= 1;
}

bool isBuiltIn(AudioObjectID id)
{
    AudioObjectPropertyAddress a{kAudioDevicePropertyTransportType,
                                 kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    UInt32 transport = 0;
    UInt32 size = sizeof transport;
    // Counts as built in only when the read succeeds and reports 'bltn'; a failing read ranks the
    // device with the rest.
    return AudioObjectGetPropertyData(id, &a, 0, nullptr, &size, &transport) == 0
        && transport == kAudioDeviceTransportTypeBuiltIn;
}

bool startsWith(const std::string &s, const char *prefix)
{
    // rfind starting at position 0 can only match at the start, so "BlackHole 2ch" and "BlackHole
    // 2ch (2)" both match.
    return s.rfind(prefix, 0) == 0;
}

} // namespace

std::vector<CaptureInputDevice> listInputDevicesForCapture()
{
    AudioObjectPropertyAddress a{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                 kAudioObjectPropertyElementMain};
    UInt32 size = 0;
    // When the list can't be read, the result is empty rather than partial.
    if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &a, 0, nullptr, &size) != 0)
        return {};
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
    // An empty list skips the read, since ids.data() may be null then.
    if (!ids.empty()
        && AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, ids.data()) != 0)
        return {};
    // The read rewrites size with the bytes it filled, so the list shrinks if devices went away
    // between the two calls.
    ids.resize(size / sizeof(AudioObjectID));

    AudioObjectID defaultInput = kAudioObjectUnknown;
    AudioObjectPropertyAddress d{kAudioHardwarePropertyDefaultInputDevice,
                                 kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    UInt32 dsize = sizeof defaultInput;
    // The status is ignored: on failure defaultInput stays kAudioObjectUnknown and no listed
    // device ranks 2.
    AudioObjectGetPropertyData(kAudioObjectSystemObject, &d, 0, nullptr, &dsize, &defaultInput);

    struct Candidate
    {
        CaptureInputDevice device;
        int rank;
        size_t order;
    };
    std::vector<Candidate> all;
    for (AudioObjectID id : ids) {
        if (!hasInput(id))
            continue;
        CaptureInputDevice dev{stringProperty(id, kAudioObjectPropertyName),
                               stringProperty(id, kAudioDevicePropertyDeviceUID)};
        // A lower rank is kept first, and the first matching test wins: a default input named
        // "BlackHole 2ch" ranks 1.
        int rank = startsWith(dev.name, "MR-InputDevice") ? 0
                 : startsWith(dev.name, "BlackHole 2ch") ? 1
                 : id == defaultInput                    ? 2
                 : isBuiltIn(id)                         ? 3
                                                         : 4;
        // order records the position among input devices so that system order can be restored
        // after trimming.
        all.push_back({dev, rank, all.size()});
    }
    if (all.size() > kMaxDevices) {
        // The stable sort keeps system order within a rank, so the earliest devices of a rank
        // survive. Example: twelve plain inputs with the 5th as default; it moves to the front and
        // the 11th and 12th are dropped.
        std::stable_sort(all.begin(), all.end(),
                         [](const Candidate &x, const Candidate &y) { return x.rank < y.rank; });
        all.resize(kMaxDevices);
        // order values are unique, so a plain sort restores the order exactly.
        std::sort(all.begin(), all.end(),
                  [](const Candidate &x, const Candidate &y) { return x.order < y.order; });
    }
    std::vector<CaptureInputDevice> out;
    for (const Candidate &c : all)
        out.push_back(c.device);
    return out;
}

#pragma once

// The audio input devices a recording can be taken from, for programs that
// record by device index (the ffmpeg front end): index N of this list is the
// N-th audio device such a program shows, and sourceName is the PulseAudio
// source to record from for it.
//
// The list follows the order of the audio hardware's input devices (the same
// devices, names and order the audio routing sees), leaving out none but the
// surplus: at most ten devices, since recording programs read one-digit
// indices. With more than ten, the ten most relevant are kept, still in that
// order: the system's own aggregate "MR-InputDevice", the loopback device
// "BlackHole 2ch", the default input, built-in inputs, then the rest.
//
// Needs no Qt application object; safe to call from a plain program. Without
// a sound server the list is empty.

#include <string>
#include <vector>

struct CaptureInputDevice
{
    std::string name;       // the device name, as the audio routing sees it
    std::string sourceName; // the PulseAudio source name (the device UID)
};

std::vector<CaptureInputDevice> listInputDevicesForCapture();

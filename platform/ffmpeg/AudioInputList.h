#pragma once

#include "FrontendArgs.h"

#include <vector>

// The audio input devices in the order the audio hardware lists them:
// the audio hardware stand-in's capture list (PulseAudio sources that are not
// monitors, named by description). Without a sound server the list is empty.
std::vector<AudioInput> listAudioInputs();

#pragma once

// The argument rewrite of the ffmpeg front end, kept apart from the program so
// it can be checked as text.
#include <functional>
#include <string>
#include <vector>

struct AudioInput
{
    std::string name;   // the name shown in the device listing
    std::string source; // the PulseAudio source it records from
};

struct FrontendContext
{
    std::string display;                                    // X display of "Capture screen 0"
    std::function<std::vector<AudioInput>()> audioInputs;   // asked only when needed
};

struct FrontendResult
{
    enum Action { Exec, Exit };
    Action action = Exec;
    int exitStatus = 0;              // for Exit
    std::vector<std::string> args;   // for Exec: the real program's arguments
    std::vector<std::string> log;    // lines for standard error, written first
    std::vector<std::pair<std::string, std::string>> env; // set before the exec
};

// At most this many devices of each kind are listed: the recorder reads
// one-digit indices.
constexpr int kMaxListedDevices = 10;

// The x264 preset that keeps 30 frames a second in real time at full HD.
extern const char *const kRealtimePreset;

FrontendResult rewriteArguments(const std::vector<std::string> &in, const FrontendContext &ctx);

// The device listing in the bracketed form of the avfoundation input.
std::vector<std::string> deviceListing(const std::vector<AudioInput> &inputs);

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

// One screen as the recorder's platform layer hands it over: its place in
// points (origin at the top left of the primary screen) and on the X root.
struct DisplayPlacement
{
    double x = 0, y = 0, width = 0, height = 0;
    int pixelX = 0, pixelY = 0, pixelWidth = 0, pixelHeight = 0;
};

// How a sound input is to be read, from what its sound server says.
struct SoundReading
{
    bool pipeWire = false; // PipeWire's PulseAudio service
    double delay = 0;      // seconds its sound waited in the server's loopbacks
    // The sources the server's loopbacks mix into it, in the order they were
    // joined; empty when it is read as it is.
    std::vector<std::string> parts;
    // Of the source and its parts, those handing on what a sink plays (its
    // monitor) rather than what a capture device hears.
    std::vector<std::string> monitors;
    // On PipeWire, where the source is read as it is: the sources the
    // server's loopbacks mix into it, in the order they were joined.
    std::vector<std::string> feeds;
    // Seconds the source itself holds its sound (a Bluetooth or network
    // source up to a second or more).
    double latency = 0;
};

struct FrontendContext
{
    std::string display;                                    // X display of "Capture screen 0"
    // The screens, the primary first; empty when nobody said (the whole X
    // root is then the screen).
    std::vector<DisplayPlacement> displays;
    std::function<std::vector<AudioInput>()> audioInputs;   // asked only when needed
    std::function<SoundReading(const std::string &source)> soundReading; // likewise
    std::function<double()> wallClock; // seconds since the epoch, as ffmpeg's stamps count
    // The run is held until the recorder releases it (HeldRun.h): what
    // depends on its start time is written with HeldRun::kReleaseTime.
    bool held = false;
};

struct FrontendResult
{
    enum Action { Exec, Exit };
    Action action = Exec;
    int exitStatus = 0;              // for Exit
    std::vector<std::string> args;   // for Exec: the real program's arguments
    std::vector<std::string> log;    // lines for standard error, written first
    // Lines for standard error at a held run's release, with the release
    // time in them; written first like log when the run is not held.
    std::vector<std::string> releaseLog;
    std::vector<std::pair<std::string, std::string>> env; // set before the exec
    bool sourcesMixed = false;       // reads several sources into one mix
    // The sources mixed, each with its name in the device listing.
    std::vector<std::pair<std::string, std::string>> mixedParts;
    // The source read as it is while the server mixes others into it, and
    // those others, each with its name in the device listing: a loopback
    // that ends (its device went away) is told as a part lost.
    std::string fedSource;
    std::vector<std::pair<std::string, std::string>> feeds;
    // On PulseAudio, the one source read as it is, with its name in the
    // device listing: a reading the server moves off it is ended.
    std::pair<std::string, std::string> pinnedSource;
};

// Properties every sound stream of a run carries: it stays on the device it
// was opened on, even when the default changes, and fails rather than
// record another device when that one is not there (or goes away).
extern const char *const kPinnedStreamProperties;

// The line that tells the recorder how long the source it reads holds its
// sound: after the end is asked for, the sound's last that many seconds are
// still on their way. "ffmpeg front end: source latency S s", S in seconds.
std::string sourceLatencyLine(double seconds);
// Said where the front end mixes the sources of all sound itself.
constexpr const char *kMixedLine = "ffmpeg front end: sources mixed on their own stamps";
// Its seconds, or a negative number for any other line.
double sourceLatencyOf(const std::string &line);

// The line that tells the recorder the server moved its only reading off the
// device it asked for: the reading is ended, never left on another device.
std::string readingMovedLine(const std::string &name);

// The line that tells the recorder a source of its mix is no longer heard,
// named as the device listing names it.
std::string partLostLine(const std::string &name);

// The line that names the device an audio index was taken to mean and the
// server's source read for it: "ffmpeg front end: audio device :N "NAME" is
// source SOURCE".
constexpr const char *kAudioDeviceLine = "ffmpeg front end: audio device";
std::string audioDeviceLine(int index, const AudioInput &input);

// At most this many devices of each kind are listed: the recorder reads
// one-digit indices.
constexpr int kMaxListedDevices = 10;

// The x264 preset that keeps 30 frames a second in real time at full HD.
extern const char *const kRealtimePreset;

// Reads the layout the recorder's platform layer writes: entries separated by
// ";", each "x y w h X Y W H". Malformed entries are skipped.
std::vector<DisplayPlacement> parseDisplayLayout(const std::string &text);

FrontendResult rewriteArguments(const std::vector<std::string> &in, const FrontendContext &ctx);

// The device listing in the bracketed form of the avfoundation input.
std::vector<std::string> deviceListing(const std::vector<AudioInput> &inputs);

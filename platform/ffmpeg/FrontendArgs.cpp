#include "FrontendArgs.h"
#include "HeldRun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

const char *const kRealtimePreset = "ultrafast";
const char *const kPinnedStreamProperties = "node.dont-reconnect=true node.dont-fallback=true";

namespace {

const char *const kTag = "[AVFoundation indev @ 0x7f9a5c004a00]";

// 20 ms of the input's default format, 16-bit stereo at 48 kHz: about one
// cycle of PipeWire's graph at its usual size. A stream asking for less
// makes the server shorten the cycle of everything running as it joins, and
// on a busy machine such a stream now and then stalled after its first block.
const char *const kSoundFragmentBytes = "3840";

// An input that holds no frame at all: its reading thread ends at once.
const char *const kInertInput = "nullsrc=s=16x16:d=0";
// Half a second of the recorder's 30 frames a second. The queue fills only
// while the encoder lags, so a larger one would just hold more of the
// screen's raw frames in memory when it falls behind for good.
const char *const kScreenQueueFrames = "16";

bool isDigits(const std::string &s)
{
    if (s.empty() || s.size() > 3)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

FrontendResult fail(const std::string &line)
{
    FrontendResult r;
    r.action = FrontendResult::Exit;
    r.exitStatus = 1;
    r.log.push_back(std::string(kTag) + " " + line);
    r.log.push_back("avfoundation: Input/output error");
    return r;
}

std::vector<AudioInput> audioInputsOf(const FrontendContext &ctx)
{
    return ctx.audioInputs ? ctx.audioInputs() : std::vector<AudioInput>();
}

// The listing ends the run with a failure, as the avfoundation input's does.
void listDevices(FrontendResult &r, const FrontendContext &ctx)
{
    r.action = FrontendResult::Exit;
    r.exitStatus = 1;
    for (const std::string &l : deviceListing(audioInputsOf(ctx)))
        r.log.push_back(l);
}

struct PixelRect
{
    int x = 0, y = 0, width = 0, height = 0;
};

int roundEdge(double v) { return int(std::floor(v + 0.5)); }

// "crop=W:H:X:Y" with plain numbers, as the recorder writes it.
bool parseCrop(const std::string &filter, double out[4])
{
    if (filter.compare(0, 5, "crop=") != 0)
        return false;
    std::string rest = filter.substr(5);
    for (int i = 0; i < 4; ++i) {
        const size_t end = i < 3 ? rest.find(':') : rest.size();
        if (end == std::string::npos || end == 0)
            return false;
        const std::string field = rest.substr(0, end);
        char *stop = nullptr;
        out[i] = std::strtod(field.c_str(), &stop);
        if (!stop || *stop != '\0')
            return false;
        rest = i < 3 ? rest.substr(end + 1) : std::string();
    }
    return true;
}

// The X pixels of a crop given in the primary screen's pixels (the recorder
// scales its area by the frame size the probe read, which is the primary
// screen's). The area is taken back to points, placed on the screen holding
// its centre, cut to that screen, and mapped to that screen's pixels.
PixelRect pixelsOfCrop(const double crop[4], const std::vector<DisplayPlacement> &displays)
{
    const DisplayPlacement &primary = displays.front();
    const double zx = primary.width > 0 ? primary.pixelWidth / primary.width : 1.0;
    const double zy = primary.height > 0 ? primary.pixelHeight / primary.height : 1.0;
    double x0 = crop[2] / zx, y0 = crop[3] / zy;
    double x1 = x0 + crop[0] / zx, y1 = y0 + crop[1] / zy;
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const DisplayPlacement *d = &primary;
    for (const DisplayPlacement &c : displays) {
        if (cx >= c.x && cx < c.x + c.width && cy >= c.y && cy < c.y + c.height) {
            d = &c;
            break;
        }
    }
    x0 = std::max(x0, d->x);
    y0 = std::max(y0, d->y);
    x1 = std::min(x1, d->x + d->width);
    y1 = std::min(y1, d->y + d->height);
    if (x1 <= x0 || y1 <= y0) { // nothing of it on the screen: the screen
        x0 = d->x;
        y0 = d->y;
        x1 = d->x + d->width;
        y1 = d->y + d->height;
    }
    const double fx = d->width > 0 ? d->pixelWidth / d->width : 1.0;
    const double fy = d->height > 0 ? d->pixelHeight / d->height : 1.0;
    PixelRect r;
    r.x = d->pixelX + roundEdge((x0 - d->x) * fx);
    r.y = d->pixelY + roundEdge((y0 - d->y) * fy);
    r.width = d->pixelX + roundEdge((x1 - d->x) * fx) - r.x;
    r.height = d->pixelY + roundEdge((y1 - d->y) * fy) - r.y;
    return r;
}

// The encoder's 4:2:0 pictures need even sizes: the last column or row goes,
// the area keeps its place. Two pixels is the least the encoder takes.
void evenOut(PixelRect &r)
{
    r.width = std::max(2, r.width - r.width % 2);
    r.height = std::max(2, r.height - r.height % 2);
}

// The filters of a chain, split at the commas between them (the recorder's
// chains quote or escape none).
std::vector<std::string> filtersOf(const std::string &chain)
{
    std::vector<std::string> filters;
    std::stringstream in(chain);
    std::string f;
    while (std::getline(in, f, ','))
        if (!f.empty())
            filters.push_back(f);
    return filters;
}

std::string joined(const std::vector<std::string> &filters, size_t from, size_t to)
{
    std::string chain;
    for (size_t i = from; i < to && i < filters.size(); ++i)
        chain += (chain.empty() ? "" : ",") + filters[i];
    return chain;
}

// Sources read side by side and summed at full level, as the server's mix
// sums them. Every input's stamps count from one origin; each is placed on
// it by its first stamp and mixed from there. The engine's chain follows
// the mix, except for its report of the sound's clock: that reads the first
// source as it arrives, its stamps counted from its own first one, so the
// engine settles the mix's place by that source's clock as it would settle
// the source's own. The report takes the blocks as they come: regrouped
// into larger ones, in either branch, they held the mix back, and ffmpeg,
// told to quit, drops what a filter holds (up to some 150 ms of the end of
// every segment, a gap at every join).
// Each source from the mix's start on, a stretch the server lost made
// silence in its place (a stall of a fiftieth of a second or more), so
// that a source that stalled stays with the others and with the picture.
const char *const kPlacedOnStamps = "aresample=async=1:min_hard_comp=0.02:first_pts=0";

// The engine's chain may report when each block arrived, in a branch of its
// own ("...,asplit[sound][heard];[heard]...,anullsink;[sound]..."): a mix is
// placed by its start alone, and the branch is left out of it.
std::string withoutArrivalReport(const std::string &chain)
{
    const std::string split = "asplit[sound][heard];";
    const std::string resume = "anullsink;[sound]";
    const size_t at = chain.find(split);
    const size_t back = at == std::string::npos ? at : chain.find(resume, at);
    if (back == std::string::npos)
        return chain;
    return chain.substr(0, at) + chain.substr(back + resume.size());
}

std::string mixGraph(size_t inputs, const std::string &chain)
{
    const std::vector<std::string> filters = filtersOf(withoutArrivalReport(chain));
    size_t report = filters.size();
    for (size_t i = 0; i < filters.size(); ++i)
        if (filters[i] == "ashowinfo" || filters[i].compare(0, 10, "ashowinfo=") == 0)
            report = i;
    std::vector<std::string> after;
    for (size_t i = 0; i < filters.size(); ++i)
        if (i != report && (i > report || filters[i].compare(0, 12, "asetnsamples") != 0))
            after.push_back(filters[i]);
    std::string graph;
    std::string first = "[0:a]";
    if (report < filters.size()) {
        graph = "[0:a]asplit[clock][first];[clock]asetpts=PTS-STARTPTS," + filters[report] + ",anullsink;";
        first = "[first]";
    }
    std::string placed;
    for (size_t i = 0; i < inputs; ++i) {
        const std::string label = "[at" + std::to_string(i) + "]";
        graph += (i == 0 ? first : "[" + std::to_string(i) + ":a]") + kPlacedOnStamps + label + ";";
        placed += label;
    }
    const std::string rest = joined(after, 0, after.size());
    return graph + placed + "amix=inputs=" + std::to_string(inputs) + ":normalize=0"
         + (rest.empty() ? "" : "," + rest);
}

} // namespace

std::string partLostLine(const std::string &name)
{
    return "ffmpeg front end: no more sound from \"" + name + "\"";
}

std::vector<DisplayPlacement> parseDisplayLayout(const std::string &text)
{
    std::vector<DisplayPlacement> out;
    std::stringstream all(text);
    std::string entry;
    while (std::getline(all, entry, ';')) {
        std::istringstream in(entry);
        DisplayPlacement d;
        if (in >> d.x >> d.y >> d.width >> d.height >> d.pixelX >> d.pixelY >> d.pixelWidth
                >> d.pixelHeight
            && d.width > 0 && d.height > 0 && d.pixelWidth > 0 && d.pixelHeight > 0)
            out.push_back(d);
    }
    return out;
}

std::string sourceLatencyLine(double seconds)
{
    char text[80];
    std::snprintf(text, sizeof text, "ffmpeg front end: source latency %.3f s", seconds);
    return text;
}

double sourceLatencyOf(const std::string &line)
{
    const std::string head = "ffmpeg front end: source latency ";
    const size_t at = line.find(head);
    if (at == std::string::npos)
        return -1;
    char *end = nullptr;
    const double seconds = std::strtod(line.c_str() + at + head.size(), &end);
    return end && std::string(end).rfind(" s", 0) == 0 ? seconds : -1;
}

std::string readingMovedLine(const std::string &name)
{
    return "ffmpeg front end: the server moved the reading of \"" + name + "\" to another device; ended";
}

std::string audioDeviceLine(int index, const AudioInput &input)
{
    return std::string(kAudioDeviceLine) + " :" + std::to_string(index) + " \"" + input.name + "\" is source "
        + input.source;
}

std::vector<std::string> deviceListing(const std::vector<AudioInput> &inputs)
{
    std::vector<std::string> lines;
    lines.push_back(std::string(kTag) + " AVFoundation video devices:");
    lines.push_back(std::string(kTag) + " [0] Capture screen 0");
    lines.push_back(std::string(kTag) + " AVFoundation audio devices:");
    for (size_t i = 0; i < inputs.size() && int(i) < kMaxListedDevices; ++i)
        lines.push_back(std::string(kTag) + " [" + std::to_string(i) + "] " + inputs[i].name);
    return lines;
}

// The screen is read at the exact place of the area (or of the primary
// screen), so nothing is converted before the crop: the encoder's yuv420p,
// whose chroma would round odd offsets, comes last. Without a layout the
// whole root is read and cropped exactly in its own pixel format.
static void placeScreenInput(std::vector<std::string> &out, long displayPos, long &filterPos,
                             long presetPos, const std::string &framerate, const FrontendContext &ctx)
{
    std::string filter = filterPos >= 0 ? out[size_t(filterPos)] : std::string();
    const size_t comma = filter.find(',');
    double crop[4];
    const bool cropped = parseCrop(filter.substr(0, comma), crop);
    std::string rest = !cropped ? filter : comma == std::string::npos ? std::string() : filter.substr(comma + 1);

    if (!ctx.displays.empty()) {
        PixelRect r;
        if (cropped) {
            r = pixelsOfCrop(crop, ctx.displays);
        } else {
            const DisplayPlacement &p = ctx.displays.front();
            r = {p.pixelX, p.pixelY, p.pixelWidth, p.pixelHeight};
        }
        evenOut(r);
        out[size_t(displayPos)] = ctx.display + "+" + std::to_string(r.x) + "," + std::to_string(r.y);
        out.insert(out.begin() + (displayPos - 1),
                   {"-video_size", std::to_string(r.width) + "x" + std::to_string(r.height)});
        if (filterPos > displayPos)
            filterPos += 2;
        if (presetPos > displayPos)
            presetPos += 2;
    } else if (cropped) {
        rest = filter.substr(0, comma) + ",crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0"
            + (rest.empty() ? std::string() : "," + rest);
    }

    // The grabber's frames come when its thread gets to run and carry the time
    // they were taken. ffmpeg's constant-rate output lets a frame come more
    // than a whole frame late before it repeats one, and from then on numbers
    // every frame that much too early: after one stall the picture runs up to
    // two frames behind the sound for the rest of the segment. The frame-rate
    // filter puts each frame in the slot its time names instead.
    if (!framerate.empty())
        rest = "fps=" + framerate + (rest.empty() ? std::string() : "," + rest);
    if (presetPos >= 0)
        rest += std::string(rest.empty() ? "" : ",") + "format=yuv420p";
    if (filterPos >= 0) {
        if (rest.empty()) {
            out.erase(out.begin() + (filterPos - 1), out.begin() + filterPos + 1);
        } else {
            out[size_t(filterPos)] = rest;
        }
    } else if (!rest.empty()) {
        out.insert(out.begin() + presetPos, {"-vf", rest});
    }
}

// ffmpeg reads a run's only input on the thread that hands frames to the
// encoder, and reads each input on a thread of its own once there are more.
// The encoder's frame threads all start on the first frames, and on a busy
// machine the grabber then waited 100-200 ms for each: the frame-rate filter
// repeated pictures, and the first half second of a segment showed only 4-8
// of its 15. So the screen gets a second input beside it, never mapped, that
// holds nothing and ends as it opens, and a queue that takes the half second
// the encoder needs to get going; after that the run costs what it did.
static void readScreenOnItsOwn(std::vector<std::string> &out)
{
    size_t inputs = 0;
    long grab = -1, screen = -1;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == "-map")
            return; // the caller says which streams go where
        if (out[i] == "-f" && out[i + 1] == "x11grab")
            grab = long(i);
        if (out[i] == "-i") {
            ++inputs;
            if (grab >= 0 && screen < 0)
                screen = long(i);
        }
    }
    if (inputs != 1 || screen < 0)
        return;
    out.insert(out.begin() + screen + 2, {"-f", "lavfi", "-i", kInertInput, "-map", "0:v"});
    out.insert(out.begin() + screen, {"-thread_queue_size", kScreenQueueFrames});
}

FrontendResult rewriteArguments(const std::vector<std::string> &in, const FrontendContext &ctx)
{
    FrontendResult r;
    std::vector<std::string> &out = r.args;

    bool avfInput = false;         // "-f avfoundation" seen, its "-i" not yet
    std::vector<std::string> held; // options of that input that pass through
    std::string framerate, drawMouse = "0", screenRate;
    bool listing = false;
    bool screenInput = false;
    long displayPos = -1; // index of the screen input's "-i" value
    long presetPos = -1; // index just after the mapped encoder's preset
    long filterPos = -1; // index of the video filter's value
    long mixPos = -1;    // index of the sound mix's graph
    size_t mixInputs = 0;

    for (size_t i = 0; i < in.size(); ++i) {
        const std::string &a = in[i];
        const bool hasValue = i + 1 < in.size();
        const std::string value = hasValue ? in[i + 1] : std::string();

        if (a == "-f" && hasValue && value == "avfoundation") {
            avfInput = true;
            held.clear();
            framerate.clear();
            drawMouse = "0";
            ++i;
            continue;
        }
        if (avfInput && hasValue) {
            if (a == "-list_devices") {
                listing = value == "true" || value == "1";
                ++i;
                continue;
            }
            if (a == "-capture_cursor") {
                drawMouse = value == "0" ? "0" : "1";
                ++i;
                continue;
            }
            if (a == "-capture_mouse_clicks") {
                r.log.push_back("ffmpeg front end: -capture_mouse_clicks is not available on this "
                                "system; clicks are not marked");
                ++i;
                continue;
            }
            if (a == "-pixel_format") { // the X server's own pixel format is used
                ++i;
                continue;
            }
            if (a == "-framerate") {
                framerate = value;
                ++i;
                continue;
            }
            if (a == "-i") {
                ++i;
                avfInput = false;
                if (listing) {
                    listDevices(r, ctx);
                    r.log.push_back(value + ": Input/output error");
                    return r;
                }
                const size_t colon = value.find(':');
                const std::string video = value.substr(0, colon);
                const std::string audio =
                    colon == std::string::npos ? std::string() : value.substr(colon + 1);
                if (video.empty() && audio.empty())
                    return fail("No device index given");
                if (!video.empty()) {
                    if (!isDigits(video) || std::stoi(video) != 0)
                        return fail("Invalid device index");
                    out.insert(out.end(), held.begin(), held.end());
                    out.push_back("-f");
                    out.push_back("x11grab");
                    if (!framerate.empty()) {
                        out.push_back("-framerate");
                        out.push_back(framerate);
                    }
                    // x11grab draws the pointer unless told otherwise.
                    out.push_back("-draw_mouse");
                    out.push_back(drawMouse);
                    out.push_back("-i");
                    displayPos = long(out.size());
                    out.push_back(ctx.display);
                    screenInput = true;
                    screenRate = framerate;
                }
                if (!audio.empty()) {
                    if (!isDigits(audio))
                        return fail("Invalid audio device index");
                    const std::vector<AudioInput> inputs = audioInputsOf(ctx);
                    const int n = std::stoi(audio);
                    if (n >= int(inputs.size()) || n >= kMaxListedDevices)
                        return fail("Invalid audio device index");
                    // The device stood at that index when the recorder
                    // read the listing, and is gone now.
                    if (inputs[n].source.empty())
                        return fail("Audio device \"" + inputs[n].name + "\" is not available");
                    std::string source = inputs[n].source;
                    // Which device an index came to mean is otherwise seen
                    // nowhere: a recording of the wrong device could not be
                    // told from one whose device was silent.
                    r.log.push_back(audioDeviceLine(n, inputs[n]));
                    // Without these, PipeWire moved a stream opened on the
                    // recorder's own input to whatever the user made the
                    // default input, and opened one on a device gone
                    // meanwhile on the default instead.
                    r.env.push_back({"PULSE_PROP", kPinnedStreamProperties});
                    SoundReading reading = ctx.soundReading ? ctx.soundReading(source) : SoundReading();
                    // On PulseAudio a loopback's delay jumps by tens of
                    // milliseconds at times and takes seconds to creep back,
                    // so no stamp taken at the start can follow it: what the
                    // loopbacks mix is read from the sources themselves.
                    // What the listing calls a source, for the recorder.
                    const auto nameOf = [&inputs](const std::string &s) {
                        for (const AudioInput &i : inputs)
                            if (i.source == s)
                                return i.name;
                        return s;
                    };
                    // The recorder waits for the sound's tail that long.
                    if (reading.latency > 0)
                        (ctx.held ? r.releaseLog : r.log).push_back(sourceLatencyLine(reading.latency));
                    if (reading.pipeWire && !reading.feeds.empty()) {
                        if (reading.feeds.size() == 1)
                            (ctx.held ? r.releaseLog : r.log)
                                .push_back("ffmpeg front end: the mix holds only \"" + nameOf(reading.feeds.front())
                                           + "\"");
                        r.fedSource = source;
                        for (const std::string &feed : reading.feeds)
                            r.feeds.push_back({feed, nameOf(feed)});
                    }
                    if (!reading.pipeWire && reading.parts.size() == 1) {
                        // The server ended the loopback of a source that went
                        // away: the recorder is told that only this one is
                        // left, at every segment (a held one's release), as
                        // it was when it went.
                        (ctx.held ? r.releaseLog : r.log)
                            .push_back("ffmpeg front end: the mix holds only \"" + nameOf(reading.parts.front()) + "\"");
                        source = reading.parts.front();
                        reading.delay = 0;
                    } else if (!reading.pipeWire && reading.parts.size() > 1 && video.empty()) {
                        // ffmpeg would count each input's stamps from its own
                        // first one; these count from one origin, taken before
                        // any of them opens, and the mix is said to start
                        // there.
                        // A held run takes it at its release, when it opens them.
                        char origin[40];
                        std::snprintf(origin, sizeof origin, "%s", HeldRun::kReleaseTime);
                        if (!ctx.held)
                            std::snprintf(origin, sizeof origin, "%.6f", ctx.wallClock ? ctx.wallClock() : 0.0);
                        out.push_back("-copyts");
                        for (const std::string &part : reading.parts) {
                            // Stamped by the input itself, which takes off
                            // what waits in the server: stamped as it
                            // arrives, a microphone read this way landed
                            // some 45 ms late, as the fragment size does
                            // not shorten the source's own latency.
                            for (size_t h = 0; h < held.size(); ++h) {
                                if (held[h] == "-use_wallclock_as_timestamps" && h + 1 < held.size()) {
                                    ++h;
                                    continue;
                                }
                                out.push_back(held[h]);
                            }
                            out.push_back("-itsoffset");
                            out.push_back(std::string("-") + origin);
                            // The input says all there is to know about its
                            // sound when it opens. Probed for more, each waited
                            // for its first block before the next was opened,
                            // and the last began some 40 ms (on a busy machine
                            // 100 ms) after the first, often after the
                            // picture's first frame: the start of its sound was
                            // missing from the recording.
                            out.push_back("-nofind_stream_info");
                            out.push_back("-f");
                            out.push_back("pulse");
                            out.push_back("-fragment_size");
                            out.push_back(kSoundFragmentBytes);
                            out.push_back("-i");
                            out.push_back(part);
                        }
                        r.sourcesMixed = true;
                        for (const std::string &part : reading.parts)
                            r.mixedParts.push_back({part, nameOf(part)});
                        mixInputs = reading.parts.size();
                        out.push_back("-filter_complex");
                        mixPos = long(out.size());
                        out.push_back(mixGraph(mixInputs, std::string()));
                        std::vector<std::string> &said = ctx.held ? r.releaseLog : r.log;
                        said.push_back("Input #0, pulse, from '" + source + "':");
                        said.push_back(std::string("  Duration: N/A, start: ") + origin + ", bitrate: N/A");
                        said.push_back(kMixedLine);
                        held.clear();
                        continue;
                    }
                    // What a capture device hears is read with ffmpeg's own
                    // input of the server, which stamps it with the time it
                    // was captured: it takes off the latency the server
                    // reports for what still waits in the source and in the
                    // stream. Stamped as it arrives instead, through the
                    // server's ALSA plugin, a microphone's sound landed some
                    // 15 ms late.
                    const bool monitor = std::find(reading.monitors.begin(), reading.monitors.end(), source)
                        != reading.monitors.end();
                    const bool ownInput = reading.pipeWire || !monitor;
                    // PipeWire keeps it where it was opened (kPinnedStreamProperties).
                    if (!reading.pipeWire)
                        r.pinnedSource = {source, nameOf(source)};
                    if (video.empty()) {
                        for (size_t h = 0; h < held.size(); ++h) {
                            if (ownInput && held[h] == "-use_wallclock_as_timestamps"
                                && h + 1 < held.size()) {
                                ++h;
                                continue;
                            }
                            out.push_back(held[h]);
                        }
                    }
                    // Sound that reached the source through the server's
                    // loopbacks was heard that much before it could be
                    // read, and is stamped so.
                    if (reading.delay >= 0.0005) {
                        char offset[32];
                        std::snprintf(offset, sizeof offset, "-%.6f", reading.delay);
                        out.push_back("-itsoffset");
                        out.push_back(offset);
                    }
                    if (ownInput) {
                        // Through the server's ALSA plugin, a stream on a busy
                        // PipeWire machine now and then stopped after its
                        // first block, linked and running, until ffmpeg was
                        // ended: a recording without sound. ffmpeg's own
                        // input names its fragment (the server's default is
                        // about two seconds, too long for a short segment).
                        out.push_back("-f");
                        out.push_back("pulse");
                        out.push_back("-fragment_size");
                        out.push_back(kSoundFragmentBytes);
                        out.push_back("-i");
                        out.push_back(source);
                    } else {
                        // A sink's monitor on PulseAudio, through the
                        // server's ALSA plugin, stamped as it arrives:
                        // ffmpeg's own input placed it some 45 ms later
                        // than the plugin.
                        out.push_back("-f");
                        out.push_back("alsa");
                        out.push_back("-i");
                        out.push_back("pulse");
                        r.env.push_back({"PULSE_SOURCE", source});
                    }
                }
                held.clear();
                continue;
            }
            held.push_back(a);
            continue;
        }

        if ((a == "-c:v" || a == "-vcodec" || a == "-codec:v") && value == "h264_videotoolbox") {
            out.push_back(a);
            out.push_back("libx264");
            out.push_back("-preset");
            out.push_back(kRealtimePreset);
            presetPos = long(out.size());
            ++i;
            continue;
        }
        if ((a == "-allow_sw" || a == "-realtime") && hasValue) {
            ++i;
            continue;
        }
        if ((a == "-af" || a == "-filter:a") && hasValue && mixPos >= 0) {
            out[size_t(mixPos)] = mixGraph(mixInputs, value);
            ++i;
            continue;
        }
        if ((a == "-vf" || a == "-filter:v") && hasValue) {
            out.push_back(a);
            filterPos = long(out.size());
            out.push_back(value);
            ++i;
            continue;
        }
        out.push_back(a);
    }

    if (listing) { // "-list_devices" without an input: list anyway
        listDevices(r, ctx);
        return r;
    }

    if (screenInput)
        placeScreenInput(out, displayPos, filterPos, presetPos, screenRate, ctx);
    // Only a run that encodes the screen: a probe reads it and ends.
    if (screenInput && presetPos >= 0)
        readScreenOnItsOwn(out);
    return r;
}

#include "FrontendArgs.h"

#include <cstdio>

const char *const kRealtimePreset = "ultrafast";

namespace {

const char *const kTag = "[AVFoundation indev @ 0x7f9a5c004a00]";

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

} // namespace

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

FrontendResult rewriteArguments(const std::vector<std::string> &in, const FrontendContext &ctx)
{
    FrontendResult r;
    std::vector<std::string> &out = r.args;

    bool avfInput = false;         // "-f avfoundation" seen, its "-i" not yet
    std::vector<std::string> held; // options of that input that pass through
    std::string framerate, drawMouse = "0";
    bool listing = false;
    bool screenInput = false;
    long presetPos = -1; // index just after the mapped encoder's preset
    long filterPos = -1; // index of the video filter's value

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
                    out.push_back(ctx.display);
                    screenInput = true;
                }
                if (!audio.empty()) {
                    if (!isDigits(audio))
                        return fail("Invalid audio device index");
                    const std::vector<AudioInput> inputs = audioInputsOf(ctx);
                    const int n = std::stoi(audio);
                    if (n >= int(inputs.size()) || n >= kMaxListedDevices)
                        return fail("Invalid audio device index");
                    if (video.empty())
                        out.insert(out.end(), held.begin(), held.end());
                    // Through the sound server's ALSA plugin: ffmpeg's own
                    // PulseAudio input asks for the server's default fragment
                    // (about two seconds), so a short segment would have no
                    // sound at all; the plugin starts at once.
                    out.push_back("-f");
                    out.push_back("alsa");
                    out.push_back("-i");
                    out.push_back("pulse");
                    r.env.push_back({"PULSE_SOURCE", inputs[n].source});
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

    // The encoder wants yuv420p; converting before any crop lets the crop
    // work on whole chroma samples, so odd crops still give a valid frame.
    if (screenInput && presetPos >= 0) {
        if (filterPos >= 0) {
            out[size_t(filterPos)] = "format=yuv420p," + out[size_t(filterPos)];
        } else {
            out.insert(out.begin() + presetPos, {"-vf", "format=yuv420p"});
        }
    }
    return r;
}

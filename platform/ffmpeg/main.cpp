// Front end in place of an ffmpeg built with the avfoundation input and the
// VideoToolbox encoder. The recorder speaks to it exactly as it would speak to
// that program; here the macOS-only arguments are rewritten onto x11grab,
// PulseAudio and libx264, and the real ffmpeg found on PATH (never this
// program) runs as its only child with the same standard input ("q"), output
// and error, and its exit status is passed on. Everything without a macOS
// meaning passes through untouched.
//
// It stays between the recorder and ffmpeg for one reason: ffmpeg finishes its
// file on the first termination signal but gives up writing it on a repeated
// one, and termination requests do come repeatedly (the parent-death signal is
// sent once per exiting thread of a multi-threaded parent; a session ending
// sends its own). Here any number of them becomes exactly one. A run that has
// not ended a few seconds after it (stopped, or stuck on a device) is killed:
// nothing of a recording may outlive the recorder.
#include "FrontendArgs.h"
#include "AudioInputList.h"
#include "AudioInputTable.h"
#include "HeldRun.h"
#include "SoundServerProbe.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <cerrno>
#include <sys/wait.h>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <chrono>
#include <algorithm>
#include <functional>
#include <map>
#include <thread>
#include <vector>

static std::string selfPath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = '\0';
    return buf;
}

static std::string findRealFfmpeg()
{
    const std::string self = selfPath();
    const char *path = getenv("PATH");
    std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos)
            end = p.size();
        std::string dir = p.substr(start, end - start);
        start = end + 1;
        if (dir.empty())
            continue;
        std::string cand = dir + "/ffmpeg";
        char real[PATH_MAX];
        if (access(cand.c_str(), X_OK) == 0 && realpath(cand.c_str(), real) && self != real)
            return cand;
    }
    return {};
}

namespace {

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_endRequested = 0;
volatile sig_atomic_t g_forwarded = 0;

// How long a run is given to finish its file once asked to end.
const unsigned kEndGraceSeconds = 3;

void forwardOnce()
{
    if (g_child > 0 && !g_forwarded) {
        g_forwarded = 1;
        kill(pid_t(g_child), SIGTERM);
        // A stopped run would hold the request until somebody resumes it.
        kill(pid_t(g_child), SIGCONT);
        alarm(kEndGraceSeconds);
    }
}

void onEndRequest(int)
{
    const int saved = errno;
    g_endRequested = 1;
    forwardOnce();
    errno = saved;
}

void onEndOverdue(int)
{
    const int saved = errno;
    if (g_child > 0)
        kill(pid_t(g_child), SIGKILL);
    errno = saved;
}

// When a source goes away, the server moves what read it to the default
// source, which while the recorder records is its own input, the mix of the
// very sources read here: the remaining one would be heard twice, a little
// apart. A reading moved is ended instead, as the server's own loopback from
// a vanished source ends; the mix goes on with the others. So is one that
// gets nothing for a moment (its source suspended): the mix would wait for
// it. Each ended is told to the recorder.
// A move is ended as soon as the server tells of it: found at the next look
// only, up to a fifth of a second later, the remaining source was mixed in
// twice until then, and where the two met out of phase the recording lacked
// it for a tenth of a second. Stalls are counted at the looks a fifth of a
// second apart alone.
//
// A run reading one source alone (pinned) has it watched the same way for
// moves only: PulseAudio moves a reading opened on the default source along
// when the default changes, and a microphone recording went on with the
// computer sound. Ended, the run fails and the recorder says the sound is
// lost; a source that pauses is no reason to end it.
void endLostReadings(pid_t child, std::vector<std::pair<std::string, std::string>> parts, bool pinned)
{
    using Clock = std::chrono::steady_clock;
    const auto lookEvery = std::chrono::milliseconds(200);
    SoundServerProbe probe;
    std::map<uint32_t, SoundServerProbe::Reading> watched;
    std::vector<std::string> openedOn;
    for (const auto &part : parts)
        openedOn.push_back(part.first);
    Clock::time_point nextLook = Clock::now();
    while (probe.connected() && kill(child, 0) == 0) {
        const bool timed = Clock::now() >= nextLook;
        if (timed)
            nextLook = Clock::now() + lookEvery;
        for (const std::string &source : probe.endLostReadings(int(child), watched, timed && !pinned ? 2 : 0, openedOn)) {
            std::string name = source;
            for (const auto &part : parts)
                if (part.first == source)
                    name = part.second;
            // On a line of its own: ffmpeg's progress lines end without one.
            fprintf(stderr, "\n%s\n",
                    (pinned ? readingMovedLine(parts.front().second) : partLostLine(name)).c_str());
            fflush(stderr);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextLook - Clock::now());
        probe.awaitReadingNews(int(std::max<long long>(0, left.count())));
    }
}

// On PipeWire the recorder's own input is read as it is, the server mixing
// the devices into it: a device that goes away takes its loopback with it,
// and the mix goes on without a word. Each loopback that ends is told to the
// recorder, once, as the mixing here tells a reading it ends.
void watchFeeds(pid_t child, std::string source, std::vector<std::pair<std::string, std::string>> feeds)
{
    SoundServerProbe probe;
    while (probe.connected() && kill(child, 0) == 0 && !feeds.empty()) {
        const std::vector<std::string> now = probe.mixedSources(source);
        for (auto it = feeds.begin(); it != feeds.end();) {
            if (std::find(now.begin(), now.end(), it->first) == now.end()) {
                fprintf(stderr, "\n%s\n", partLostLine(it->second).c_str());
                fflush(stderr);
                it = feeds.erase(it);
            } else {
                ++it;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Runs the real program as a child of this process and waits for it;
// termination requests reach it as a single SIGTERM. Returns its exit status,
// or ends this process by the signal that ended it, so the caller sees what it
// would have seen.
int supervise(const std::string &real, std::vector<char *> &args,
              const std::vector<std::pair<std::string, std::string>> &watched, const FrontendResult &r)
{
    sigset_t ends, previous;
    sigemptyset(&ends);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ends, sig);
    // Each request waits for the one being handled: otherwise a second one
    // could come between the handler's look at g_forwarded and its setting
    // it, and both would reach ffmpeg.
    struct sigaction action {};
    action.sa_handler = onEndRequest;
    action.sa_mask = ends;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
    struct sigaction overdue {};
    overdue.sa_handler = onEndOverdue;
    sigaction(SIGALRM, &overdue, nullptr);
    signal(SIGPIPE, SIG_IGN);

    sigprocmask(SIG_BLOCK, &ends, &previous);
    const pid_t self = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // If this front end is killed outright, the real program still gets
        // its one request to finish.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != self)
            _exit(1);
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGALRM})
            sigaction(sig, &plain, nullptr);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        execv(real.c_str(), args.data());
        perror("ffmpeg front end: exec");
        _exit(127);
    }
    if (child < 0) {
        perror("ffmpeg front end: fork");
        return 127;
    }
    if (!watched.empty())
        std::thread(endLostReadings, child, watched, false).detach();
    else if (!r.pinnedSource.first.empty())
        std::thread(endLostReadings, child, std::vector<std::pair<std::string, std::string>>{r.pinnedSource}, true)
            .detach();
    if (!r.feeds.empty())
        std::thread(watchFeeds, child, r.fedSource, r.feeds).detach();
    g_child = child;
    if (g_endRequested)
        forwardOnce();
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 127;
    }
    alarm(0);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // Named, so the recorder can tell the user what ended the run (a
        // file-size limit, a kill).
        fprintf(stderr, "ffmpeg front end: ffmpeg ended by signal %d (%s)\n", sig, strsignal(sig));
        fflush(stderr);
        signal(sig, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(sig);
        return 128 + sig;
    }
    return 127;
}

// The real program's environment for a held run: held until the release,
// when this is said.
void holdFor(const std::vector<std::string> &releaseLog)
{
    setenv(HeldRun::kGate, "1", 1);
    std::string note;
    for (const std::string &line : releaseLog)
        note += line + "\n";
    if (!note.empty())
        setenv(HeldRun::kNote, note.c_str(), 1);
}

// ... and the library that holds it first among those preloaded, and every symbol bound while it loads
// rather than on first use after the release. The library takes all of it
// out again.
void holdWith(const std::string &library)
{
    const char *preload = getenv("LD_PRELOAD");
    const std::string all = library + (preload && *preload ? ":" + std::string(preload) : std::string());
    const bool bind = !getenv("LD_BIND_NOW");
    if (bind)
        setenv("LD_BIND_NOW", "1", 1);
    setenv("LD_PRELOAD", all.c_str(), 1);
    setenv(HeldRun::kGate, bind ? "bind" : "1", 1);
}

// A held run's inputs cannot be opened until the library takes the mark out
// at the release.
void markInputs(std::vector<std::string> &args)
{
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-i")
            args[i + 1] = HeldRun::kInputMark + args[i + 1];
}

} // namespace

int main(int argc, char **argv)
{
    // The recorder ends every run it starts; if it dies first (a crash, a
    // kill) nobody would, and a screen capture would go on recording.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        return 1;

    // A held run is held before ffmpeg's main, by our library preloaded into
    // it. When the library cannot be had, it is held here instead: later to
    // record, but still not before the release.
    const char *request = getenv(HeldRun::kRequest);
    const std::string holdLibrary = request ? request : "";
    unsetenv(HeldRun::kRequest);
    const std::string real = findRealFfmpeg();
    if (!holdLibrary.empty() && access(holdLibrary.c_str(), R_OK) != 0) {
        HeldRun::sayHeld();
        if (!HeldRun::awaitRelease())
            return 0;
    }
    const bool held = !holdLibrary.empty() && access(holdLibrary.c_str(), R_OK) == 0;

    std::vector<std::string> in;
    for (int i = 1; i < argc; ++i)
        in.emplace_back(argv[i]);

    const char *display = getenv("DISPLAY");
    FrontendContext ctx;
    ctx.display = (display && *display) ? display : ":0";
    const bool listing = std::find(in.begin(), in.end(), "-list_devices") != in.end();
    ctx.audioInputs = [listing] {
        std::vector<AudioInput> now = listAudioInputs();
        if (listing) {
            AudioInputTable::save(now);
            return now;
        }
        // An index means the device the recorder saw there when it read
        // the listing.
        std::vector<AudioInput> listed;
        return AudioInputTable::load(listed) ? AudioInputTable::resolve(listed, now) : now;
    };
    ctx.soundReading = [](const std::string &source) {
        SoundServerProbe probe;
        SoundReading reading;
        reading.pipeWire = probe.pipeWire();
        if (!reading.pipeWire)
            reading.parts = probe.mixedSources(source);
        else
            reading.feeds = probe.mixedSources(source);
        if (reading.parts.empty())
            reading.delay = probe.loopbackDelay(source);
        reading.latency = probe.sourceLatency(source);
        if (!reading.pipeWire) {
            std::vector<std::string> read = reading.parts;
            read.push_back(source);
            for (const std::string &s : read)
                if (probe.readsMonitor(s))
                    reading.monitors.push_back(s);
        }
        return reading;
    };
    ctx.wallClock = [] {
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        return double(now.tv_sec) + now.tv_nsec / 1e9;
    };
    // The recorder's platform layer writes the screens here (ScreenGeometry).
    if (const char *layout = getenv("SCREENRECORD_DISPLAYS"))
        ctx.displays = parseDisplayLayout(layout);
    ctx.held = held;

    FrontendResult r = rewriteArguments(in, ctx);
    for (const std::string &line : r.log)
        fprintf(stderr, "%s\n", line.c_str());
    if (!ctx.held)
        for (const std::string &line : r.releaseLog)
            fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
    if (r.action == FrontendResult::Exit)
        return r.exitStatus;
    if (real.empty()) {
        fprintf(stderr, "ffmpeg front end: no ffmpeg found on PATH\n");
        return 127;
    }
    // For a look at the screen's first frames: every frame the grabber
    // hands on is reported with its time before the frame-rate filter
    // places it, into a log file of the run's own in that folder.
    if (const char *frameLog = getenv("SCREENRECORD_FRAME_LOG")) {
        const bool screen = std::find(r.args.begin(), r.args.end(), "x11grab") != r.args.end();
        const auto vf = std::find(r.args.begin(), r.args.end(), "-vf");
        if (*frameLog && screen && vf != r.args.end() && vf + 1 != r.args.end()) {
            *(vf + 1) = "showinfo," + *(vf + 1);
            // ffmpeg names a report by its program and the second it began:
            // two runs in one second (a quick pause and resume) would share
            // a file, so this front end's process is named too.
            r.env.push_back({"FFREPORT", std::string("file=") + frameLog + "/frames-"
                                             + std::to_string(getpid()) + "-%t.log:level=32"});
        }
    }
    for (const auto &e : r.env) {
        // Stream properties the user's environment sets are kept.
        const char *had = e.first == "PULSE_PROP" ? getenv("PULSE_PROP") : nullptr;
        const std::string value = had && *had ? std::string(had) + " " + e.second : e.second;
        setenv(e.first.c_str(), value.c_str(), 1);
    }
    if (held) {
        holdFor(r.releaseLog);
        holdWith(holdLibrary);
        markInputs(r.args);
    }
    std::vector<char *> args;
    args.push_back(const_cast<char *>(real.c_str()));
    for (std::string &a : r.args)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const int status = supervise(real, args, r.mixedParts, r);
    // The watch may be in the middle of a question to the server: it ends
    // with the process, with nothing torn down under it.
    if (r.sourcesMixed || !r.feeds.empty() || !r.pinnedSource.first.empty()) {
        fflush(nullptr);
        _exit(status);
    }
    return status;
}

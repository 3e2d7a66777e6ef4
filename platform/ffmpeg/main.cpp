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
// sends its own). Here any number of them becomes exactly one.
//
// Where the recorder runs a launcher (Launcher.h), ffmpeg is forked from it
// rather than started here, and this front end, asked to serve, becomes one.
#include "FrontendArgs.h"
#include "AudioInputList.h"
#include "HeldRun.h"
#include "LaunchedRun.h"
#include "Launcher.h"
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
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <chrono>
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
// For a run forked by the launcher: the run itself, and the launcher to tell.
volatile sig_atomic_t g_childHandle = -1;
volatile sig_atomic_t g_launcher = -1;

void forwardOnce()
{
    if (g_child > 0 && !g_forwarded) {
        g_forwarded = 1;
        if (g_childHandle >= 0)
            syscall(SYS_pidfd_send_signal, int(g_childHandle), SIGTERM, nullptr, 0);
        else
            kill(pid_t(g_child), SIGTERM);
        if (g_launcher >= 0) {
            const char asked = Launcher::kEndAsked;
            send(int(g_launcher), &asked, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
}

void onEndRequest(int)
{
    const int saved = errno;
    g_endRequested = 1;
    forwardOnce();
    errno = saved;
}

// When a source goes away, the server moves what read it to the default
// source, which while the recorder records is its own input, the mix of the
// very sources read here: the remaining one would be heard twice, a little
// apart. A reading moved is ended instead, as the server's own loopback from
// a vanished source ends; the mix goes on with the others. So is one that
// gets nothing for a moment (its source suspended): the mix would wait for
// it. Each ended is told to the recorder.
void endLostReadings(pid_t child, std::vector<std::pair<std::string, std::string>> parts)
{
    SoundServerProbe probe;
    std::map<uint32_t, SoundServerProbe::Reading> watched;
    while (probe.connected() && kill(child, 0) == 0) {
        for (const std::string &source : probe.endLostReadings(int(child), watched, 2)) {
            std::string name = source;
            for (const auto &part : parts)
                if (part.first == source)
                    name = part.second;
            // On a line of its own: ffmpeg's progress lines end without one.
            fprintf(stderr, "\n%s\n", partLostLine(name).c_str());
            fflush(stderr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Runs the real program, forked by the launcher when there is one or as a
// child of this process, and waits for it; termination requests reach it as
// a single SIGTERM. Returns its exit status, or ends this process by the
// signal that ended it, so the caller sees what it would have seen.
int supervise(const std::string &real, std::vector<char *> &args,
              const std::vector<std::pair<std::string, std::string>> &watched, LaunchedRun &launched,
              const std::function<bool()> &startingHere)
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
    signal(SIGPIPE, SIG_IGN);

    sigprocmask(SIG_BLOCK, &ends, &previous);
    const pid_t self = getpid();
    const bool viaLauncher = launched.start(args.data());
    if (!viaLauncher && !startingHere())
        return 1;
    const pid_t child = viaLauncher ? launched.pid() : fork();
    if (child == 0) {
        // If this front end is killed outright, the real program still gets
        // its one request to finish.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != self)
            _exit(1);
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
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
        std::thread(endLostReadings, child, watched).detach();
    if (viaLauncher) {
        g_childHandle = launched.processHandle();
        g_launcher = launched.socket();
    }
    g_child = child;
    if (g_endRequested)
        forwardOnce();
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    int status = 0;
    if (viaLauncher) {
        status = launched.wait();
        g_launcher = -1;
        if (status == -1) {
            fprintf(stderr, "ffmpeg front end: ffmpeg was ended by a signal while its launcher was gone; "
                            "how it ended is not known\n");
            fflush(stderr);
            return 1;
        }
    } else {
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR)
                return 127;
        }
    }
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

// ... and, started here rather than by the launcher, the library that holds
// it first among those preloaded, and every symbol bound while it loads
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

// Becomes the recorder's launcher: the real ffmpeg with our library
// preloaded, listening where the recorder's other runs of the front end look
// for it. Returns only when it cannot.
int serveAsLauncher(const std::string &library)
{
    const std::string real = findRealFfmpeg();
    char head[4] = {};
    const int program = real.empty() ? -1 : open(real.c_str(), O_RDONLY | O_CLOEXEC);
    const bool elf = program >= 0 && read(program, head, 4) == 4 && memcmp(head, "\177ELF", 4) == 0;
    if (program >= 0)
        close(program);
    // A script in its place (a stand-in) is run afresh each time.
    if (!elf || access(library.c_str(), R_OK) != 0) {
        fprintf(stderr, "ffmpeg front end: no launcher: %s\n",
                real.empty() ? "no ffmpeg found on PATH" : !elf ? "ffmpeg is not a program of its own"
                                                               : "its library cannot be read");
        return 1;
    }
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    const socklen_t length = Launcher::address(getppid(), &address);
    if (listening < 0 || bind(listening, reinterpret_cast<sockaddr *>(&address), length) != 0
        || listen(listening, 64) != 0) {
        perror("ffmpeg front end: no launcher");
        return 1;
    }
    const char *preload = getenv("LD_PRELOAD");
    const std::string all = library + (preload && *preload ? ":" + std::string(preload) : std::string());
    setenv("LD_PRELOAD", all.c_str(), 1);
    setenv("LD_BIND_NOW", "1", 1);
    setenv(Launcher::kSocket, std::to_string(listening).c_str(), 1);
    unsetenv(Launcher::kServe);
    // "-version" makes a program that does not take the library's part
    // print its version and end; the room after it is for the runs' own
    // command lines.
    std::string room(Launcher::kTitleRoom, ' ');
    char *args[] = {const_cast<char *>(real.c_str()), const_cast<char *>("-version"), &room[0], nullptr};
    execv(real.c_str(), args);
    perror("ffmpeg front end: exec");
    return 127;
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

    if (const char *serve = getenv(Launcher::kServe))
        return serveAsLauncher(serve);

    // A held run is held before ffmpeg's main: in a run forked by the
    // launcher, or by our library preloaded into a run started here. When
    // neither can be, it is held here instead: later to record, but still
    // not before the release.
    const char *request = getenv(HeldRun::kRequest);
    std::string holdLibrary = request ? request : "";
    const bool holdAsked = !holdLibrary.empty();
    unsetenv(HeldRun::kRequest);
    const std::string real = findRealFfmpeg();
    LaunchedRun launched;
    if (!real.empty())
        launched.connect(parent, real.c_str());
    if (!holdLibrary.empty() && access(holdLibrary.c_str(), R_OK) != 0) {
        holdLibrary.clear();
        if (!launched.connected() && !HeldRun::awaitRelease())
            return 0;
    }
    const bool held = holdAsked && (!holdLibrary.empty() || launched.connected());

    std::vector<std::string> in;
    for (int i = 1; i < argc; ++i)
        in.emplace_back(argv[i]);

    const char *display = getenv("DISPLAY");
    FrontendContext ctx;
    ctx.display = (display && *display) ? display : ":0";
    ctx.audioInputs = [] { return listAudioInputs(); };
    ctx.soundReading = [](const std::string &source) {
        SoundServerProbe probe;
        SoundReading reading;
        reading.pipeWire = probe.pipeWire();
        if (!reading.pipeWire)
            reading.parts = probe.mixedSources(source);
        if (reading.parts.empty())
            reading.delay = probe.loopbackDelay(source);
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
    for (const auto &e : r.env)
        setenv(e.first.c_str(), e.second.c_str(), 1);
    if (held)
        holdFor(r.releaseLog);
    std::vector<char *> args;
    args.push_back(const_cast<char *>(real.c_str()));
    for (std::string &a : r.args)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Started here, a held run needs the library.
    const auto startingHere = [&] {
        if (!held)
            return true;
        if (holdLibrary.empty()) {
            fprintf(stderr, "ffmpeg front end: the run cannot be held\n");
            return false;
        }
        holdWith(holdLibrary);
        return true;
    };
    const int status = supervise(real, args, r.mixedParts, launched, startingHere);
    // The watch may be in the middle of a question to the server: it ends
    // with the process, with nothing torn down under it.
    if (r.sourcesMixed) {
        fflush(nullptr);
        _exit(status);
    }
    return status;
}

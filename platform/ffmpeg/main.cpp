// Front end in place of an ffmpeg built with the avfoundation input and the
// VideoToolbox encoder. The recorder speaks to it exactly as it would speak to
// that program; here the macOS-only arguments are rewritten onto x11grab,
// PulseAudio and libx264, and the real ffmpeg found on PATH (never this
// program) is exec'd, so standard input ("q"), output and exit status are its
// own. Everything without a macOS meaning passes through untouched.
#include "FrontendArgs.h"
#include "AudioInputList.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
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

int main(int argc, char **argv)
{
    // The recorder ends every run it starts; if it dies first (a crash, a
    // kill) nobody would, and a screen capture would go on recording. The
    // request survives the exec below, so the real program gets the signal.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        return 1;

    std::vector<std::string> in;
    for (int i = 1; i < argc; ++i)
        in.emplace_back(argv[i]);

    const char *display = getenv("DISPLAY");
    FrontendContext ctx;
    ctx.display = (display && *display) ? display : ":0";
    ctx.audioInputs = [] { return listAudioInputs(); };
    if (const char *layout = getenv("SCREENRECORD_DISPLAYS"))
        ctx.displays = parseDisplayLayout(layout);

    FrontendResult r = rewriteArguments(in, ctx);
    for (const std::string &line : r.log)
        fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
    if (r.action == FrontendResult::Exit)
        return r.exitStatus;

    const std::string real = findRealFfmpeg();
    if (real.empty()) {
        fprintf(stderr, "ffmpeg front end: no ffmpeg found on PATH\n");
        return 127;
    }
    for (const auto &e : r.env)
        setenv(e.first.c_str(), e.second.c_str(), 1);
    std::vector<char *> args;
    args.push_back(const_cast<char *>(real.c_str()));
    for (std::string &a : r.args)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(real.c_str(), args.data());
    perror("ffmpeg front end: exec");
    return 127;
}

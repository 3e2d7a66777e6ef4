// The library preloaded into a held run of the real ffmpeg (HeldRun.h). It
// uses the C library alone, which ffmpeg loads anyway, so it adds nothing to
// what a run loads; being preloaded, it is loaded and relocated with the rest
// before any constructor runs.
#include "HeldRun.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

extern char **environ;

namespace {

// text with every mark in it replaced by value; null when there is none.
// Never freed: it lives as long as the arguments it goes into.
char *replaced(const char *text, const char *mark, const char *value)
{
    const size_t markLength = strlen(mark), valueLength = strlen(value);
    size_t count = 0;
    for (const char *at = strstr(text, mark); at; at = strstr(at + markLength, mark))
        ++count;
    if (count == 0)
        return nullptr;
    char *out = static_cast<char *>(malloc(strlen(text) + count * valueLength + 1));
    if (!out)
        return nullptr;
    char *to = out;
    for (const char *from = text;;) {
        const char *at = strstr(from, mark);
        if (!at) {
            strcpy(to, from);
            return out;
        }
        memcpy(to, from, size_t(at - from));
        to += at - from;
        memcpy(to, value, valueLength);
        to += valueLength;
        from = at + markLength;
    }
}

// The environment is read and changed here directly: a program may bring
// its own getenv and unsetenv (a shell does), which before its main know
// nothing yet.
char **entry(const char *name)
{
    const size_t length = strlen(name);
    for (char **e = environ; e && *e; ++e)
        if (strncmp(*e, name, length) == 0 && (*e)[length] == '=')
            return e;
    return nullptr;
}

const char *valueOf(const char *name)
{
    char **e = entry(name);
    return e ? *e + strlen(name) + 1 : nullptr;
}

void drop(const char *name)
{
    for (char **e = entry(name); e; e = entry(name))
        for (char **to = e; (to[0] = to[1]); ++to) {
        }
}

// Takes the library and its variables out of the environment, so nothing
// ffmpeg starts, or looks at, sees them.
void leaveNoTrace(bool bound, bool preloaded)
{
    // The front end puts this library first.
    char **preload = preloaded ? entry("LD_PRELOAD") : nullptr;
    const char *rest = preload ? strpbrk(*preload, ": ") : nullptr;
    while (rest && (*rest == ':' || *rest == ' '))
        ++rest;
    if (rest && *rest) {
        const char *prefix = "LD_PRELOAD=";
        if (char *others = static_cast<char *>(malloc(strlen(prefix) + strlen(rest) + 1))) {
            strcpy(others, prefix);
            strcat(others, rest);
            *preload = others;
        }
    } else if (preloaded) {
        drop("LD_PRELOAD");
    }
    if (bound)
        drop("LD_BIND_NOW");
    drop(HeldRun::kGate);
    drop(HeldRun::kNote);
}

// glibc hands a library's constructors the program's own argument vector,
// the one main receives: an argument replaced here is what ffmpeg reads.
__attribute__((constructor)) void holdUntilReleased(int argc, char **argv, char **)
{
    HeldRun::holdIfAsked(argc, argv, true);
}

} // namespace

void HeldRun::holdIfAsked(int argc, char **argv, bool preloaded)
{
    const char *gate = valueOf(HeldRun::kGate);
    if (!gate)
        return;
    // The strings stay where they are; only the environment's list of them
    // changes.
    const char *note = valueOf(HeldRun::kNote);
    leaveNoTrace(strcmp(gate, "bind") == 0, preloaded);
    HeldRun::sayHeld();

    // Never released: nothing was opened, so nothing is left.
    if (!HeldRun::awaitRelease())
        _exit(0);

    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    char time[40];
    snprintf(time, sizeof time, "%lld.%06ld", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
    for (int i = 0; argv && i < argc; ++i) {
        if (char *timed = replaced(argv[i], HeldRun::kReleaseTime, time))
            argv[i] = timed;
        if (char *opened = replaced(argv[i], HeldRun::kInputMark, ""))
            argv[i] = opened;
    }
    if (note) {
        char *timed = replaced(note, HeldRun::kReleaseTime, time);
        const char *said = timed ? timed : note;
        HeldRun::writeAll(STDERR_FILENO, said, strlen(said));
    }
}

#pragma once

#include <cerrno>
#include <string>
#include <unistd.h>

// A run of the real ffmpeg started ahead of time and held, with the program
// and every library it needs loaded and bound, just before its main, until
// the recorder releases it: a resume then records without waiting the tenth
// of a second the loading takes. The recorder asks the front end for it; the
// front end preloads a small library of ours into the real ffmpeg, whose
// constructor says that the run is held and then waits for one byte on
// standard input (the recorder's pipe, which later carries the "q" that ends
// the run).
//
// Nothing is opened before the release: no device, no file. A held run that
// is never released (the input closed, a termination, the recorder gone)
// ends without a trace. The recorder takes a run for held only once it has
// said so; and since an ffmpeg that does not take the library (one linked
// statically, or started through something that drops the preloading) would
// record at once, every input of a held run carries a mark that only the
// library takes out at the release: without it the run cannot open them.
struct HeldRun
{
    // On a run of the front end: hold it, with the library at this path.
    static constexpr const char *kRequest = "SCREENRECORD_HOLD";
    // For the library, in the real ffmpeg's environment: this run is held;
    // "bind" when the front end set LD_BIND_NOW for it, so it goes again.
    static constexpr const char *kGate = "SCREENRECORD_HELD";
    // Lines the library writes to standard error at the release.
    static constexpr const char *kNote = "SCREENRECORD_HELD_NOTE";
    // Stands, in the arguments and in the note, for the wall-clock time of
    // the release in seconds since the epoch (six decimals): what depends on
    // when the run starts cannot be known when it is held.
    static constexpr const char *kReleaseTime = "@RELEASE_TIME@";
    // Put before every input of a held run.
    static constexpr const char *kInputMark = "@HELD_INPUT@";
    // The line a held run writes on standard error once it waits for its
    // release, before anything else of ffmpeg has run.
    static constexpr const char *kHeldNotice = "ffmpeg front end: held until released";
    // The byte that releases a held run; anything else, or the end of the
    // input, ends it unrun.
    static constexpr char kRelease = 'r';
    // The library's file name beside the front end.
    static constexpr const char *kLibraryName = "ffmpeg-hold.so";

    // In the real ffmpeg, before its main: when its environment asks for it,
    // holds the run until its release, then puts the time of the release in
    // its arguments and says what it was to say; a run never released ends
    // here. Takes the hold out of the environment, and with preloaded the
    // library too, which the front end put first among those preloaded.
    static void holdIfAsked(int argc, char **argv, bool preloaded);

    // Writes all of text to fd, again where a signal cut it short; gives up
    // at an error.
    static void writeAll(int fd, const char *text, size_t length)
    {
        while (length > 0) {
            const ssize_t n = write(fd, text, length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            text += n;
            length -= size_t(n);
        }
    }

    // Says on standard error that the run is held.
    static void sayHeld()
    {
        const std::string line = std::string(kHeldNotice) + "\n";
        writeAll(STDERR_FILENO, line.c_str(), line.size());
    }

    // Waits on standard input for the byte that releases a held run; false
    // when the run is to end unrun instead.
    static bool awaitRelease()
    {
        char byte = 0;
        ssize_t n;
        do
            n = read(STDIN_FILENO, &byte, 1);
        while (n < 0 && errno == EINTR);
        return n == 1 && byte == kRelease;
    }
};

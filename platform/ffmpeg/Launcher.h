#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

// One run of the real ffmpeg, loaded once for the recorder's whole session,
// from which every later run is forked instead of started afresh. Starting
// ffmpeg costs about a tenth of a CPU second, nearly all of it the loader
// binding the symbols of some two hundred libraries; a fork of a program
// already loaded and bound costs well under a hundredth. A recording runs
// three ffmpeg (screen, sound, join) and two more at every resume.
//
// The recorder starts it as a run of the front end asked to serve; the front
// end execs the real ffmpeg with our library preloaded, and the library takes
// the program's main for itself and serves requests instead. Every other run
// of the front end the recorder starts finds it by the recorder's process id,
// hands over its arguments, environment, standard input, output and error,
// working folder, priority and file-size limit, and gets the process id of
// the run. The run is the launcher's child, so the launcher reports how it
// ended; the front end still ends it, with exactly one termination request.
// If the front end goes away without doing so, the launcher does it.
//
// When there is no launcher (it could not be started, the real ffmpeg is not
// a program it can serve from, it is ending) the front end starts ffmpeg
// itself, as it always could.
struct Launcher
{
    // On a run of the front end: serve, with our library at this path.
    static constexpr const char *kServe = "SCREENRECORD_LAUNCHER";
    // For the library, in the real ffmpeg's environment: serve on the
    // listening socket with this descriptor.
    static constexpr const char *kSocket = "SCREENRECORD_LAUNCHER_SOCKET";
    // The name the launcher takes, and its runs' own.
    static constexpr const char *kName = "ffmpeg-launcher";
    // Room kept in the launcher's command line for each run's, so that the
    // process list shows every run with its own arguments.
    static constexpr size_t kTitleRoom = 32 * 1024;

    static constexpr uint32_t kMagic = 0x52534c31; // "RSL1"
    // Arguments and environment together, at most.
    static constexpr uint32_t kMaxStrings = 1024 * 1024;

    // What the front end sends, followed by the arguments and then the
    // environment as strings each ending in a zero byte. Four descriptors
    // come with it: standard input, output, error and the working folder.
    struct Request
    {
        uint32_t magic;
        uint32_t size; // bytes of strings that follow
        uint32_t argc;
        uint32_t envc;
        int32_t priority;
        uint32_t fileMask;
        uint64_t fileSizeSoft;
        uint64_t fileSizeHard;
    };
    static constexpr int kDescriptors = 4;

    // What the launcher answers: the run started (value: its process id;
    // a descriptor of the process comes with it), could not be started
    // (value: the error), or ended (value: its wait status). The run itself
    // says it exited (value: its wait status) as it exits, before the
    // launcher can tell: what its front end goes by if the launcher is gone.
    struct Reply
    {
        int32_t kind;
        int32_t value;
    };
    static constexpr int32_t kStarted = 'p';
    static constexpr int32_t kRefused = 'e';
    static constexpr int32_t kEnded = 'x';
    static constexpr int32_t kExited = 'd';
    // From the front end once the run started: it has been asked to end,
    // so the launcher must not ask again when the front end goes.
    static constexpr char kEndAsked = 't';

    // Passes all of length bytes through io (a read or a send of some of
    // them), again where a signal cut it short; false at an error or the
    // end of the connection.
    template <typename Io>
    static bool whole(Io io, char *at, size_t length)
    {
        while (length > 0) {
            const ssize_t n = io(at, length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += n;
            length -= size_t(n);
        }
        return true;
    }

    // Sends data with count descriptors attached (none when zero); what
    // sendmsg returns.
    static ssize_t sendWith(int socket, const void *data, size_t size, const int *fds, int count)
    {
        iovec part {const_cast<void *>(data), size};
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kDescriptors)] = {};
        if (count > 0 && count <= kDescriptors) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * size_t(count));
            cmsghdr *h = CMSG_FIRSTHDR(&message);
            h->cmsg_level = SOL_SOCKET;
            h->cmsg_type = SCM_RIGHTS;
            h->cmsg_len = CMSG_LEN(sizeof(int) * size_t(count));
            memcpy(CMSG_DATA(h), fds, sizeof(int) * size_t(count));
        }
        ssize_t n;
        do
            n = sendmsg(socket, &message, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    // The launcher of the recorder with this process id listens here (an
    // abstract name: nothing on disk to leave behind). Returns the address's
    // length.
    static socklen_t address(pid_t recorder, sockaddr_un *to)
    {
        memset(to, 0, sizeof *to);
        to->sun_family = AF_UNIX;
        const int n = snprintf(to->sun_path + 1, sizeof to->sun_path - 1, "screenrecord-ffmpeg-%ld",
                               static_cast<long>(recorder));
        return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(n));
    }
};

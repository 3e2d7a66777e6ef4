#include "LaunchedRun.h"
#include "Launcher.h"

#include <cstring>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char **environ;

namespace {

bool sendAll(int fd, const char *data, size_t length)
{
    return Launcher::whole([fd](char *at, size_t n) { return send(fd, at, n, MSG_NOSIGNAL); },
                           const_cast<char *>(data), length);
}

// A reply, and the descriptor that came with it (or -1).
bool readReply(int fd, Launcher::Reply *reply, int *with = nullptr)
{
    if (with)
        *with = -1;
    char *at = reinterpret_cast<char *>(reply);
    size_t left = sizeof *reply;
    while (left > 0) {
        iovec part {at, left};
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (cmsghdr *h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h))
            if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) {
                int received = -1;
                memcpy(&received, CMSG_DATA(h), sizeof received);
                if (with && *with < 0)
                    *with = received;
                else
                    close(received);
            }
        at += n;
        left -= size_t(n);
    }
    return true;
}

} // namespace

LaunchedRun::~LaunchedRun()
{
    letGo();
    if (m_handle >= 0)
        close(m_handle);
}

void LaunchedRun::letGo()
{
    if (m_socket >= 0)
        close(m_socket);
    m_socket = -1;
}

bool LaunchedRun::connect(pid_t recorder, const char *program)
{
    letGo();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address {};
    const socklen_t length = Launcher::address(recorder, &address);
    ucred peer {};
    socklen_t peerLength = sizeof peer;
    // The name could have been taken by someone else's program; and the
    // ffmpeg found on PATH now may not be the one the launcher was started
    // from.
    char wanted[PATH_MAX], serving[PATH_MAX];
    ssize_t n = -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0
        && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0 && peer.uid == getuid()
        && realpath(program, wanted)) {
        const std::string exe = "/proc/" + std::to_string(peer.pid) + "/exe";
        n = readlink(exe.c_str(), serving, sizeof serving - 1);
    }
    if (n <= 0 || size_t(n) != strlen(wanted) || memcmp(serving, wanted, size_t(n)) != 0) {
        close(fd);
        return false;
    }
    m_socket = fd;
    return true;
}

bool LaunchedRun::start(char *const *args)
{
    if (m_socket < 0)
        return false;
    std::string strings;
    Launcher::Request q {};
    q.magic = Launcher::kMagic;
    for (char *const *a = args; *a; ++a, ++q.argc)
        strings.append(*a).push_back('\0');
    for (char **e = environ; e && *e; ++e, ++q.envc)
        strings.append(*e).push_back('\0');
    q.size = uint32_t(strings.size());
    errno = 0;
    q.priority = getpriority(PRIO_PROCESS, 0);
    const mode_t mask = umask(0);
    umask(mask);
    q.fileMask = mask;
    rlimit size {};
    getrlimit(RLIMIT_FSIZE, &size);
    q.fileSizeSoft = size.rlim_cur;
    q.fileSizeHard = size.rlim_max;

    const int folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int fds[Launcher::kDescriptors] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, folder};
    const ssize_t sent = folder >= 0 && q.size <= Launcher::kMaxStrings
        ? Launcher::sendWith(m_socket, &q, sizeof q, fds, Launcher::kDescriptors)
        : -1;
    if (folder >= 0)
        close(folder);
    Launcher::Reply reply {};
    int handle = -1;
    if (sent != ssize_t(sizeof q) || !sendAll(m_socket, strings.data(), strings.size())
        || !readReply(m_socket, &reply, &handle) || reply.kind != Launcher::kStarted || reply.value <= 0) {
        if (handle >= 0)
            close(handle);
        letGo();
        return false;
    }
    m_pid = pid_t(reply.value);
    m_handle = handle;
    return true;
}

int LaunchedRun::wait()
{
    // The launcher says how the run ended once it has reaped it; the run
    // says it first as it exits, unless a signal ended it.
    Launcher::Reply reply {};
    int exited = -1;
    while (readReply(m_socket, &reply)) {
        if (reply.kind == Launcher::kEnded)
            return reply.value;
        if (reply.kind == Launcher::kExited)
            exited = reply.value;
    }
    // The launcher is gone (its end of the connection closes with the run's
    // own copy, as the run ends).
    if (exited != -1)
        return exited;
    // Nobody could learn how the run ended; it is still this front end's to
    // end, and to wait for.
    pollfd ended {m_handle, POLLIN, 0};
    while (m_handle >= 0 && poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    if (m_handle < 0)
        while (kill(m_pid, 0) == 0)
            usleep(50 * 1000);
    return -1;
}

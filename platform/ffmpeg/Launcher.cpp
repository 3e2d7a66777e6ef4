// The launcher's side (Launcher.h), in the library preloaded into the real
// ffmpeg. Like the rest of the library it uses the C library alone.
//
// glibc starts a program by calling __libc_start_main with the program's
// main; defined here, it is found before the C library's own. A run that is
// not asked to serve goes on to its main untouched. A launcher keeps that
// main, lets the C library start the program with serve() in its place, and
// calls main in each forked run.
#include "Launcher.h"
#include "HeldRun.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Main = int (*)(int, char **, char **);
Main g_main = nullptr;

// The launcher's own command line, which each run's replaces.
char *g_title = nullptr;
size_t g_titleRoom = 0;

struct Client
{
    int fd = -1;
    pid_t pid = 0;       // its run, once started
    bool endAsked = false;
    char output[96] = {}; // the run's last argument, as the log names it
};
constexpr int kMaxClients = 64;
Client g_clients[kMaxClients];
int g_listen = -1;
int g_signals = -1;
// In a run: its front end's connection, on which it says how it exited.
int g_report = -1;

const char *valueOf(const char *name)
{
    const size_t length = strlen(name);
    for (char **e = environ; e && *e; ++e)
        if (strncmp(*e, name, length) == 0 && (*e)[length] == '=')
            return *e + length + 1;
    return nullptr;
}

void drop(const char *name)
{
    const size_t length = strlen(name);
    for (char **e = environ; e && *e;) {
        if (strncmp(*e, name, length) == 0 && (*e)[length] == '=') {
            for (char **to = e; (to[0] = to[1]); ++to) {
            }
        } else {
            ++e;
        }
    }
}

void say(const char *text)
{
    const size_t n = strlen(text);
    if (write(STDERR_FILENO, text, n) < 0) {
    }
}

bool readAll(int fd, void *to, size_t length)
{
    return Launcher::whole([fd](char *at, size_t n) { return read(fd, at, n); }, static_cast<char *>(to), length);
}

// With a descriptor when with is not negative. A front end that went
// away has nobody to tell.
void reply(int fd, int32_t kind, int32_t value, int with = -1)
{
    const Launcher::Reply r {kind, value};
    Launcher::sendWith(fd, &r, sizeof r, &with, with >= 0 ? 1 : 0);
}

// Said by the run itself as it exits, so that its front end learns it even
// when the launcher is gone.
void reportExit(int status, void *)
{
    fflush(nullptr);
    reply(g_report, Launcher::kExited, W_EXITCODE(status & 0xff, 0));
}

void closeClient(Client &c)
{
    if (c.fd >= 0)
        close(c.fd);
    c = Client();
}

// The request's strings as a list: count of them from at, each ending in a
// zero byte, none past end. Null when they are not all there.
char **listOf(char *&at, const char *end, uint32_t count)
{
    char **list = static_cast<char **>(calloc(size_t(count) + 1, sizeof(char *)));
    if (!list)
        return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const char *zero = static_cast<const char *>(memchr(at, 0, size_t(end - at)));
        if (!zero) {
            free(list);
            return nullptr;
        }
        list[i] = at;
        at += zero - at + 1;
    }
    return list;
}

// The process list shows the run with its own arguments: they are written
// over the launcher's, which left room for them.
void retitle(char **argv)
{
    if (!g_title)
        return;
    size_t need = 0;
    for (char **a = argv; *a; ++a)
        need += strlen(*a) + 1;
    if (need > g_titleRoom)
        return;
    char *to = g_title;
    for (char **a = argv; *a; ++a) {
        const size_t n = strlen(*a) + 1;
        memcpy(to, *a, n);
        to += n;
    }
    memset(to, 0, g_titleRoom - need);
}

// In the forked run: becomes the process the front end would have started,
// then runs ffmpeg's main. Never returns.
[[noreturn]] void becomeRun(const Launcher::Request &q, char **argv, char **env, const int *fds, int client)
{
    for (const Client &c : g_clients)
        if (c.fd >= 0 && c.fd != client)
            close(c.fd);
    close(g_listen);
    close(g_signals);
    for (int i = 0; i < 3; ++i)
        if (dup2(fds[i], i) < 0)
            _exit(127);
    if (fchdir(fds[3]) != 0) {
        say("ffmpeg launcher: cannot enter the run's working folder\n");
        _exit(127);
    }
    for (int i = 0; i < Launcher::kDescriptors; ++i)
        if (fds[i] > 2)
            close(fds[i]);
    g_report = client;
    on_exit(reportExit, nullptr);

    setpriority(PRIO_PROCESS, 0, q.priority);
    umask(mode_t(q.fileMask));
    rlimit size {};
    size.rlim_cur = rlim_t(q.fileSizeSoft);
    size.rlim_max = rlim_t(q.fileSizeHard);
    setrlimit(RLIMIT_FSIZE, &size);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    const char *base = strrchr(argv[0], '/');
    prctl(PR_SET_NAME, base ? base + 1 : argv[0]);
    environ = env;
    int argc = 0;
    while (argv[argc])
        ++argc;
    // A held run waits here, forked and ready, for its release.
    HeldRun::holdIfAsked(argc, argv, false);
    retitle(argv);
    exit(g_main(argc, argv, environ));
}

// Reads a front end's request and forks its run; false when the front end
// is done with (it went away, or sent something that is not a request).
bool start(Client &c)
{
    Launcher::Request q {};
    int fds[Launcher::kDescriptors];
    for (int &fd : fds)
        fd = -1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
    iovec part {&q, sizeof q};
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = recvmsg(c.fd, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    int received = 0;
    for (cmsghdr *h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h))
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) {
            received = int((h->cmsg_len - CMSG_LEN(0)) / sizeof(int));
            memcpy(fds, CMSG_DATA(h), sizeof(int) * size_t(received < Launcher::kDescriptors
                                                               ? received : Launcher::kDescriptors));
        }
    const auto done = [&](bool keep) {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
        return keep;
    };
    if (n <= 0 || received != Launcher::kDescriptors)
        return done(false);
    if (size_t(n) < sizeof q && !readAll(c.fd, reinterpret_cast<char *>(&q) + n, sizeof q - size_t(n)))
        return done(false);
    if (q.magic != Launcher::kMagic || q.size > Launcher::kMaxStrings || q.argc == 0
        || q.argc > q.size || q.envc > q.size)
        return done(false);
    char *strings = static_cast<char *>(malloc(q.size ? q.size : 1));
    if (!strings || !readAll(c.fd, strings, q.size)) {
        free(strings);
        return done(false);
    }
    char *at = strings;
    const char *end = strings + q.size;
    char **argv = listOf(at, end, q.argc);
    char **env = argv ? listOf(at, end, q.envc) : nullptr;
    if (!env) {
        free(argv);
        free(strings);
        return done(false);
    }
    const pid_t pid = fork();
    if (pid == 0)
        becomeRun(q, argv, env, fds, c.fd);
    const int error = errno;
    const char *last = argv[q.argc - 1];
    const char *slash = strrchr(last, '/');
    snprintf(c.output, sizeof c.output, "%s", slash ? slash + 1 : last);
    free(env);
    free(argv);
    free(strings);
    if (pid < 0) {
        reply(c.fd, Launcher::kRefused, error);
        return done(false);
    }
    c.pid = pid;
    // The run itself, for the front end to signal: its number could be
    // another process's by the time the front end uses it.
    const int handle = int(syscall(SYS_pidfd_open, pid, 0));
    reply(c.fd, Launcher::kStarted, pid, handle);
    if (handle >= 0)
        close(handle);
    return done(true);
}

void takeClient(bool ending)
{
    const int fd = accept4(g_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // Only the recorder's own runs of the front end are served.
    ucred peer {};
    socklen_t length = sizeof peer;
    if (ending || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
        close(fd);
        return;
    }
    // A front end sends its request in one piece once it sends it; one that
    // stops halfway must not stop the launcher.
    timeval patience {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // A slot whose front end is gone still has its run until it is reaped.
    for (Client &c : g_clients)
        if (c.fd < 0 && c.pid == 0) {
            c.fd = fd;
            return;
        }
    close(fd);
}

// Each run's end is said with the processor time it took, for the
// recorder's log (and the benchmark that reads it).
void reap()
{
    int status = 0;
    rusage used {};
    pid_t pid;
    while ((pid = wait4(-1, &status, WNOHANG, &used)) > 0)
        for (Client &c : g_clients)
            if (c.pid == pid) {
                char line[256];
                snprintf(line, sizeof line, "ffmpeg launcher: run %ld (%s) ended with %d, %.3f s cpu\n",
                         static_cast<long>(pid), c.output, status,
                         double(used.ru_utime.tv_sec + used.ru_stime.tv_sec)
                             + (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6);
                say(line);
                reply(c.fd, Launcher::kEnded, status);
                closeClient(c);
            }
}

int running()
{
    int n = 0;
    for (const Client &c : g_clients)
        n += c.pid > 0;
    return n;
}

// Serves until its input ends or it is asked to end (the recorder closed
// it, or is gone), then waits for the runs it started, whose front ends end
// them.
int serve(int, char **, char **)
{
    sigset_t handled;
    sigemptyset(&handled);
    const int signals[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP};
    for (int sig : signals)
        sigaddset(&handled, sig);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    g_signals = signalfd(-1, &handled, SFD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);
    if (g_signals < 0) {
        say("ffmpeg launcher: no signal descriptor\n");
        return 1;
    }
    bool ending = false;
    for (;;) {
        if (ending && running() == 0)
            return 0;
        pollfd watched[kMaxClients + 3];
        int count = 0;
        watched[count++] = {g_signals, POLLIN, 0};
        watched[count++] = {ending ? -1 : STDIN_FILENO, POLLIN, 0};
        watched[count++] = {ending ? -1 : g_listen, POLLIN, 0};
        for (const Client &c : g_clients)
            watched[count++] = {c.fd, POLLIN, 0};
        if (poll(watched, nfds_t(count), -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        // The clients' events first: a descriptor closed further on (a run
        // reaped, a client dropped) may be given again to one accepted in
        // the same round, which these events are not about.
        for (int i = 3; i < count; ++i) {
            Client &c = g_clients[i - 3];
            if (!watched[i].revents || c.fd < 0 || c.fd != watched[i].fd)
                continue;
            if (c.pid == 0) {
                if (ending || !start(c))
                    closeClient(c);
                continue;
            }
            char byte = 0;
            const ssize_t n = recv(c.fd, &byte, 1, MSG_DONTWAIT);
            if (n == 1 && byte == Launcher::kEndAsked) {
                c.endAsked = true;
            } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                // Its front end is gone without ending it: as its own
                // parent-death signal would, the run is asked once.
                if (!c.endAsked)
                    kill(c.pid, SIGTERM);
                close(c.fd);
                c.fd = -1;
                c.endAsked = true;
            }
        }
        if (watched[0].revents) {
            signalfd_siginfo info {};
            while (read(g_signals, &info, sizeof info) == ssize_t(sizeof info)) {
                if (info.ssi_signo == SIGCHLD)
                    reap();
                else
                    ending = true;
                pollfd more {g_signals, POLLIN, 0};
                if (poll(&more, 1, 0) <= 0)
                    break;
            }
        }
        if (watched[1].revents) {
            char byte;
            if (read(STDIN_FILENO, &byte, 1) <= 0)
                ending = true;
        }
        if (watched[2].revents)
            takeClient(ending);
        if (ending && g_listen >= 0) {
            close(g_listen);
            g_listen = -1;
            for (Client &c : g_clients)
                if (c.fd >= 0 && c.pid == 0)
                    closeClient(c);
        }
    }
}

} // namespace

extern "C" int __libc_start_main(Main main, int argc, char **argv, void (*init)(), void (*fini)(),
                                 void (*rtldFini)(), void *stackEnd)
{
    using Start = int (*)(Main, int, char **, void (*)(), void (*)(), void (*)(), void *);
    const Start real = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "__libc_start_main"));
    const char *socket = valueOf(Launcher::kSocket);
    if (!socket)
        return real(main, argc, argv, init, fini, rtldFini, stackEnd);
    g_listen = atoi(socket);
    fcntl(g_listen, F_SETFD, FD_CLOEXEC);
    drop(Launcher::kSocket);
    drop("LD_PRELOAD");
    drop("LD_BIND_NOW");
    g_main = main;
    if (argc > 0) {
        g_title = argv[0];
        g_titleRoom = size_t(argv[argc - 1] + strlen(argv[argc - 1]) + 1 - argv[0]);
    }
    prctl(PR_SET_NAME, Launcher::kName);
    return real(serve, argc, argv, init, fini, rtldFini, stackEnd);
}

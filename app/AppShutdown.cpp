/*
 * Turns termination signals and the window's quit request into one ordered exit. The signal
 * handler writes the signal number as one byte into a socket pair. A socket notifier in the event
 * loop reads that byte and calls requestQuit, which ends the loop. aboutToQuit then triggers run,
 * which calls each hook with a time budget; the budget has a limit only when a signal caused the
 * exit. The singleton connects itself to aboutToQuit only if an application object already exists
 * when it is first made.
 */
#include "AppShutdown.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler writes to end 0 and the notifier reads end 1; the ends are global because a signal
// handler can reach nothing else.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int sig)
{
    // errno is saved and restored so the interrupted code does not see it changed by write().
    const int saved = errno;
    const char byte = char(sig);
    // Non-blocking: a flood of signals fills the pipe and the rest are
    // dropped, which is all they would have meant anyway.
    ssize_t ignored = ::write(g_signalPipe[0], &byte, 1);
    (void)ignored;
    errno = saved;
}

} // namespace

AppShutdown *AppShutdown::instance()
{
    static AppShutdown *s_instance = new AppShutdown;
    return s_instance;
}

AppShutdown::AppShutdown()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AppShutdown::run, Qt::DirectConnection);
}

void AppShutdown::installSignalHandlers()
{
    if (m_notifier)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        qWarning() << "no pipe for termination signals:" << strerror(errno);
        return;
    }
    for (int fd : g_signalPipe)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &AppShutdown::onSignalByte);

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupted instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

void AppShutdown::onSignalByte()
{
    char bytes[64];
    int last = 0;
    ssize_t n;
    // Drains everything waiting and keeps only the last byte. For example, SIGINT followed by
    // SIGTERM gives SIGTERM. The loop ends when the non-blocking read returns -1 or 0.
    while ((n = ::read(g_signalPipe[1], bytes, sizeof bytes)) > 0)
        last = bytes[n - 1];
    if (last)
        requestQuit(last);
}

void AppShutdown::addHook(const Hook &hook)
{
    m_hooks.push_back(hook);
}

void AppShutdown::requestQuit(int signal)
{
    // While the hooks run, ending the loop again would end the loop they wait
    // in; a repeated signal adds nothing to the first one.
    if (m_running)
        return;
    m_quitting = true;
    // Only the first signal is kept; a later user close does not clear it.
    if (!m_signal)
        m_signal = signal;
    qDebug() << "quitting" << (signal ? "on signal" : "") << (signal ? signal : 0);
    emit quitRequested();
    QCoreApplication::exit(0);
}

void AppShutdown::run()
{
    if (m_running)
        return;
    m_running = true;
    m_quitting = true;
    // A user close (m_signal 0) gives -1, so hooks may take as long as they need.
    const int budget = m_signal ? m_signalBudgetMs : -1;
    for (const Hook &hook : m_hooks)
        hook(budget);
    m_running = false;
}

#pragma once

#include <QObject>

#include <functional>
#include <vector>

class QSocketNotifier;

// The application's one way out. Whatever ends the program — the confirmed
// close of the main window, or SIGTERM, SIGINT or SIGHUP as at logout — ends
// the event loop, and then run() calls the exit hooks in the order they were
// added: the capture engine finishes and joins a running recording first,
// then whoever put something of the user's aside puts it back (the sound
// devices). run() is connected to the application's aboutToQuit when the
// instance is first made.
class AppShutdown : public QObject
{
    Q_OBJECT

public:
    // A hook gets the time it may take in milliseconds, or -1 for as long as
    // it needs (a close the user asked for shows its progress instead).
    using Hook = std::function<void(int budgetMs)>;

    static AppShutdown *instance();

    // Routes the three termination signals into the event loop through a
    // pipe: the handler itself only writes one byte. The first one ends the
    // loop as a confirmed close does; repeated ones change nothing, so they
    // cannot cut short what the first one started.
    void installSignalHandlers();

    void addHook(const Hook &hook);

    // True from the moment the program began to end: no more questions to
    // the user, nothing new started.
    bool isQuitting() const { return m_quitting; }
    // The signal that ended the program, 0 when the user closed it.
    int endingSignal() const { return m_signal; }

    // The time hooks get when a signal ends the program: a session that is
    // ending does not wait for long.
    int signalBudgetMs() const { return m_signalBudgetMs; }
    void setSignalBudgetMs(int ms) { m_signalBudgetMs = ms; }

    // Marks the program as ending and ends the event loop.
    void requestQuit(int signal = 0);

    // Runs the hooks; a request to quit while they run is ignored.
    void run();

signals:
    void quitRequested();

private:
    AppShutdown();
    void onSignalByte();

    std::vector<Hook> m_hooks;
    QSocketNotifier *m_notifier = nullptr;
    bool m_quitting = false;
    bool m_running = false;
    int m_signal = 0;
    int m_signalBudgetMs = 20000;
};

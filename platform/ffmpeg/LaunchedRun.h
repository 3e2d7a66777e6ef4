#pragma once

#include <sys/types.h>

// The front end's side of a run of the real ffmpeg forked by the recorder's
// launcher (Launcher.h).
class LaunchedRun
{
public:
    LaunchedRun() = default;
    LaunchedRun(const LaunchedRun &) = delete;
    LaunchedRun &operator=(const LaunchedRun &) = delete;
    ~LaunchedRun();

    // Reaches the launcher of the recorder with this process id, when it
    // runs this program; false when there is none to ask.
    bool connect(pid_t recorder, const char *program);
    bool connected() const { return m_socket >= 0; }

    // Starts the program with these arguments (args[0] first, a null last)
    // as this process would start it: its environment, standard input,
    // output and error, working folder, priority and file-size limit. False,
    // with nothing started and the launcher let go, when the launcher did
    // not start it; the caller then starts it itself.
    bool start(char *const *args);

    pid_t pid() const { return m_pid; }
    // Refers to the run itself, however long after it ended its number is
    // given to another process: what signals it.
    int processHandle() const { return m_handle; }
    // Where the launcher is told that the run has been asked to end.
    int socket() const { return m_socket; }

    // Waits for the run to end and returns its wait status; -1 when nobody
    // could tell (the launcher went away first and a signal ended the run),
    // once the run has ended too.
    int wait();

private:
    void letGo();

    int m_socket = -1;
    int m_handle = -1;
    pid_t m_pid = 0;
};

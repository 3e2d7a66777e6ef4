#pragma once

#include <functional>

struct pa_context;
struct pa_mainloop;
struct pa_operation;

// One private connection to the sound server and its own main loop, for
// code that asks something and waits for the answer. Every wait is bounded:
// a server that stops answering never holds up the caller for longer than
// the connection's patience.
class PulseConnection
{
public:
    explicit PulseConnection(int patienceMs) : m_patienceMs(patienceMs) {}
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // Connects as the named application (never starting a server); true
    // once the connection is ready.
    bool open(const char *applicationName);
    bool good() const;
    // Runs the loop until done() or the patience is used up.
    bool runUntil(const std::function<bool()> &done);
    // Waits for an operation and releases it; false when it did not complete.
    bool wait(pa_operation *op);

    pa_context *context = nullptr;

private:
    pa_mainloop *m_loop = nullptr;
    int m_patienceMs;
};

/*
 * Owns one PulseAudio main loop and context, and drives the loop by hand in short polls so that
 * open and wait block the caller only until an answer arrives or the patience given at
 * construction runs out. Call open first: wait and good both rely on the context it makes, and
 * every wait goes through runUntil's deadline.
 */
#include "PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <chrono>

PulseConnection::~PulseConnection()
{
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    if (m_loop)
        pa_mainloop_free(m_loop);
}

bool PulseConnection::good() const
{
    return context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

bool PulseConnection::runUntil(const std::function<bool()> &done)
{
    // The deadline is fixed once per call and checked once per pass, so a pass that is already
    // polling can add up to its 50 ms to the patience.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_patienceMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (pa_mainloop_prepare(m_loop, 50 * 1000) < 0 || pa_mainloop_poll(m_loop) < 0
            || pa_mainloop_dispatch(m_loop) < 0)
            return false;
    }
    return true;
}

bool PulseConnection::open(const char *applicationName)
{
    m_loop = pa_mainloop_new();
    if (!m_loop)
        return false;
    context = pa_context_new(pa_mainloop_get_api(m_loop), applicationName);
    if (!context)
        return false;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    // No state callback is installed; the state is read on every pass instead. A failed or
    // terminated context ends the wait at once instead of using up the patience.
    runUntil([this] {
        const pa_context_state_t s = pa_context_get_state(context);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    return pa_context_get_state(context) == PA_CONTEXT_READY;
}

bool PulseConnection::wait(pa_operation *op)
{
    if (!op)
        return false;
    bool ok = runUntil([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !good(); });
    // An operation still running after a timeout or a lost connection is cancelled, so its
    // callback is not called after wait returns.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_operation_cancel(op);
    ok = ok && pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return ok && good();
}

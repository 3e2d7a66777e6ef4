#pragma once

#include <string>

struct pa_context;
struct pa_mainloop;
struct pa_operation;

// What the front end asks the sound server before it picks how to read a
// source: which server it is, and how long sound waits in the server before
// it reaches a source the recorder made out of others. A short-lived
// connection of its own; without a server every answer is the plain one.
class SoundServerProbe
{
public:
    SoundServerProbe();
    ~SoundServerProbe();
    SoundServerProbe(const SoundServerProbe &) = delete;
    SoundServerProbe &operator=(const SoundServerProbe &) = delete;

    bool connected() const { return m_ready; }
    // PipeWire's PulseAudio service rather than PulseAudio itself.
    bool pipeWire();
    // Seconds the sound of the devices feeding this source waits in the
    // loopbacks that carry it there, as the server reports them now; 0 for
    // a source fed by no loopback.
    double loopbackDelay(const std::string &source);

private:
    bool wait(pa_operation *op);

    pa_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    bool m_ready = false;
};

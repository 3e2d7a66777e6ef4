#pragma once

#include "PulseConnection.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What the front end asks the sound server before it picks how to read a
// source: which server it is, and how long sound waits in the server before
// it reaches a source the recorder made out of others. A short-lived
// connection of its own; without a server every answer is the plain one.
class SoundServerProbe
{
public:
    SoundServerProbe();

    bool connected() const { return m_ready; }
    // PipeWire's PulseAudio service rather than PulseAudio itself.
    bool pipeWire();
    // Seconds the sound of the devices feeding this source waits in the
    // loopbacks that carry it there, as the server reports them now; 0 for
    // a source fed by no loopback.
    double loopbackDelay(const std::string &source);
    // The delay of one loopback from what the server says of it: the sound
    // waiting in its two streams' buffers, where the server reports them
    // (PulseAudio). PipeWire reports none, though its loopbacks hold their
    // sound back by the latency they were made with (latency_msec in the
    // module's arguments, 200 ms when not given), whatever waits where.
    static double loopbackLegDelay(bool pipeWire, uint64_t sinkInputBufferUs, uint64_t sourceOutputBufferUs,
                                   const std::string &moduleArgument);
    // Seconds the source holds its sound before handing it on, as the server
    // reports it (configured, else current); 0 when unknown.
    double sourceLatency(const std::string &source);
    // The sources whose sound the loopbacks carry into this one, in the
    // order they were joined; empty for a source fed by no loopback.
    std::vector<std::string> mixedSources(const std::string &source);
    // A source handing on what a sink plays (its monitor, or a remapping of
    // one) rather than what a capture device hears.
    bool readsMonitor(const std::string &source) { return mixSink(source) != uint32_t(-1); }
    // One reading of a process as the watch below last saw it.
    struct Reading
    {
        std::string source;  // the source it was opened on
        int stalledLooks = 0; // looks in a row that found it getting nothing
    };
    // Ends the readings of a process that the server moved away from the
    // source they were opened on (as it does when that source goes away), or
    // that got nothing (their source suspended, or they corked) at
    // stalledLooks looks in a row; a look with stalledLooks 0 ends moved
    // readings only and counts no stall. watched tells, per reading, what
    // was seen of it, and is kept up to date. Returns the sources of the
    // readings ended.
    // A reading first seen on a source other than those in openedOn (when
    // given) was moved before this looked: it is ended as well.
    std::vector<std::string> endLostReadings(int pid, std::map<uint32_t, Reading> &watched,
                                             int stalledLooks, const std::vector<std::string> &openedOn = {});
    // Waits up to ms for the server's news of a reading or a source (one
    // made, moved, ended or suspended); true when some came. The first call
    // asks the server for it.
    bool awaitReadingNews(int ms);

private:
    struct Loopback
    {
        std::string source; // what it reads
        double delay = 0;   // seconds its sound waits in it
    };
    // The sink whose monitor this source reads, through remapping sources
    // (followModules: also those that name their master only in their module's
    // arguments, as on PipeWire).
    uint32_t mixSink(const std::string &source, bool followModules = false);
    std::vector<Loopback> loopbacksInto(const std::string &source, bool followModules = false);

    PulseConnection m_server;
    bool m_ready = false;
    bool m_subscribed = false;
    bool m_news = false;
};

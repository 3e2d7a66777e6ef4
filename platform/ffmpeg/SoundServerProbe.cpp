#include "SoundServerProbe.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace {

// The probe delays the start of a recording's sound: it may not hang on a
// server that does not answer.
const int kPatienceMs = 1000;

struct SourceFacts
{
    std::string master;
    uint32_t monitorOf = PA_INVALID_INDEX;
    uint32_t module = PA_INVALID_INDEX;
    bool found = false;
};

struct Leg
{
    uint32_t module = PA_INVALID_INDEX;
    uint32_t device = PA_INVALID_INDEX; // the sink or source it is on
    pa_usec_t latency = 0;              // what waits in its buffer
};

} // namespace

SoundServerProbe::SoundServerProbe() : m_server(kPatienceMs)
{
    m_ready = m_server.open("screenrecord-ffmpeg");
}

bool SoundServerProbe::pipeWire()
{
    if (!m_ready)
        return false;
    std::string name;
    auto cb = [](pa_context *, const pa_server_info *i, void *u) {
        if (i && i->server_name)
            *static_cast<std::string *>(u) = i->server_name;
    };
    if (!m_server.wait(pa_context_get_server_info(m_server.context, cb, &name)))
        return false;
    return name.find("PipeWire") != std::string::npos;
}

// A module argument's value: key=value among others, unquoted.
static std::string argumentValue(const std::string &arguments, const std::string &key)
{
    const std::string k = key + "=";
    for (size_t at = arguments.find(k); at != std::string::npos; at = arguments.find(k, at + 1)) {
        if (at > 0 && arguments[at - 1] != ' ')
            continue; // part of another key's name or value
        const size_t from = at + k.size();
        return arguments.substr(from, arguments.find(' ', from) - from);
    }
    return std::string();
}

uint32_t SoundServerProbe::mixSink(const std::string &source, bool followModules)
{
    auto sourceCb = [](pa_context *, const pa_source_info *i, int eol, void *u) {
        auto *f = static_cast<SourceFacts *>(u);
        if (eol || !i)
            return;
        f->found = true;
        f->monitorOf = i->monitor_of_sink;
        f->module = i->owner_module;
        if (const char *m = pa_proplist_gets(i->proplist, "device.master_device"))
            f->master = m;
    };
    auto moduleCb = [](pa_context *, const pa_module_info *i, int eol, void *u) {
        if (!eol && i && i->argument)
            *static_cast<std::string *>(u) = i->argument;
    };
    // The recorder's own input is a source reading another source (the
    // monitor of the sink where the loopbacks meet); a few steps at most.
    std::string name = source;
    SourceFacts facts;
    for (int step = 0; step < 4; ++step) {
        facts = SourceFacts();
        if (!m_server.wait(pa_context_get_source_info_by_name(m_server.context, name.c_str(), sourceCb, &facts))
            || !facts.found)
            return PA_INVALID_INDEX;
        // PipeWire does not name a remapping source's master among its
        // properties; the module that made it was told it.
        if (facts.master.empty() && facts.monitorOf == PA_INVALID_INDEX && followModules
            && facts.module != PA_INVALID_INDEX) {
            std::string arguments;
            if (m_server.wait(pa_context_get_module_info(m_server.context, facts.module, moduleCb, &arguments)))
                facts.master = argumentValue(arguments, "master");
        }
        if (facts.monitorOf != PA_INVALID_INDEX || facts.master.empty())
            break;
        name = facts.master;
    }
    return facts.monitorOf;
}

std::vector<SoundServerProbe::Loopback> SoundServerProbe::loopbacksInto(const std::string &source, bool followModules)
{
    std::vector<Loopback> found;
    if (!m_ready)
        return found;
    const uint32_t sink = mixSink(source, followModules);
    if (sink == PA_INVALID_INDEX)
        return found;

    std::vector<Leg> into, out;
    auto inputCb = [](pa_context *, const pa_sink_input_info *i, int eol, void *u) {
        if (!eol && i)
            static_cast<std::vector<Leg> *>(u)->push_back({i->owner_module, i->sink, i->buffer_usec});
    };
    auto outputCb = [](pa_context *, const pa_source_output_info *i, int eol, void *u) {
        if (!eol && i)
            static_cast<std::vector<Leg> *>(u)->push_back(
                {i->owner_module, i->source, i->buffer_usec});
    };
    std::map<uint32_t, std::string> names; // source index -> name
    auto namesCb = [](pa_context *, const pa_source_info *i, int eol, void *u) {
        if (!eol && i && i->name)
            (*static_cast<std::map<uint32_t, std::string> *>(u))[i->index] = i->name;
    };
    std::map<uint32_t, std::string> arguments; // module index -> its arguments
    auto modulesCb = [](pa_context *, const pa_module_info *i, int eol, void *u) {
        if (!eol && i)
            (*static_cast<std::map<uint32_t, std::string> *>(u))[i->index] = i->argument ? i->argument : "";
    };
    if (!m_server.wait(pa_context_get_sink_input_info_list(m_server.context, inputCb, &into))
        || !m_server.wait(pa_context_get_source_output_info_list(m_server.context, outputCb, &out))
        || !m_server.wait(pa_context_get_source_info_list(m_server.context, namesCb, &names)))
        return found;
    const bool onPipeWire = pipeWire();
    if (onPipeWire && !m_server.wait(pa_context_get_module_info_list(m_server.context, modulesCb, &arguments)))
        return found;
    std::map<uint32_t, Leg> captured; // module -> its capture side
    for (const Leg &o : out)
        if (o.module != PA_INVALID_INDEX)
            captured[o.module] = o;
    // In the order the loopbacks were made, which is the order the recorder
    // named the devices in.
    std::map<uint32_t, Loopback> byModule;
    for (const Leg &i : into) {
        if (i.device != sink || i.module == PA_INVALID_INDEX)
            continue;
        const auto c = captured.find(i.module);
        if (c == captured.end())
            continue;
        const auto n = names.find(c->second.device);
        const auto a = arguments.find(i.module);
        byModule[i.module] = {n == names.end() ? std::string() : n->second,
                              loopbackLegDelay(onPipeWire, i.latency, c->second.latency,
                                               a == arguments.end() ? std::string() : a->second)};
    }
    for (const auto &m : byModule)
        found.push_back(m.second);
    return found;
}

double SoundServerProbe::loopbackLegDelay(bool pipeWire, uint64_t sinkInputBufferUs, uint64_t sourceOutputBufferUs,
                                          const std::string &moduleArgument)
{
    const double buffered = double(sinkInputBufferUs + sourceOutputBufferUs) / 1e6;
    if (!pipeWire)
        return buffered;
    // PipeWire's loopback keeps a buffer of its own that tops up what its
    // streams hold to the latency asked for; its streams report nothing.
    // Read as 0, the computer sound of an "all sound" recording, which comes
    // through one, landed that much late.
    double asked = 0.2; // the module's default
    const std::string ms = argumentValue(moduleArgument, "latency_msec");
    char *end = nullptr;
    const double value = std::strtod(ms.c_str(), &end);
    if (!ms.empty() && *end == 0 && value >= 0)
        asked = value / 1000;
    return std::max(asked, buffered);
}

double SoundServerProbe::loopbackDelay(const std::string &source)
{
    // Sound waits in both buffers of a loopback, on its way from the source
    // and on its way into the sink (on PipeWire, in one of the loopback's
    // own: loopbackLegDelay). The devices' own latencies are left out:
    // a source read directly is not corrected for its own either, and a sink
    // whose monitor is read hands on what it mixes at once. Each device
    // feeding the sink waits in its own loopback; mixed into one stream,
    // they get the mean.
    const std::vector<Loopback> legs = loopbacksInto(source, true);
    double sum = 0;
    for (const Loopback &l : legs)
        sum += l.delay;
    return legs.empty() ? 0 : sum / double(legs.size());
}

double SoundServerProbe::sourceLatency(const std::string &source)
{
    if (!m_ready)
        return 0;
    pa_usec_t latency = 0;
    auto cb = [](pa_context *, const pa_source_info *i, int eol, void *u) {
        if (!eol && i)
            *static_cast<pa_usec_t *>(u) = std::max(i->configured_latency, i->latency);
    };
    if (!m_server.wait(pa_context_get_source_info_by_name(m_server.context, source.c_str(), cb, &latency)))
        return 0;
    return double(latency) / 1e6;
}

std::vector<std::string> SoundServerProbe::mixedSources(const std::string &source)
{
    std::vector<std::string> names;
    for (const Loopback &l : loopbacksInto(source)) {
        if (l.source.empty()) // gone between the two questions
            return {};
        names.push_back(l.source);
    }
    return names;
}

std::vector<std::string> SoundServerProbe::endLostReadings(int pid, std::map<uint32_t, Reading> &watched,
                                                          int stalledLooks, const std::vector<std::string> &openedOn)
{
    std::vector<std::string> ended;
    if (!m_ready)
        return ended;
    struct Output
    {
        uint32_t index;
        uint32_t source;
        bool corked;
    };
    struct Query
    {
        std::string pid;
        std::vector<Output> outputs;
    } query{std::to_string(pid), {}};
    auto outputCb = [](pa_context *, const pa_source_output_info *i, int eol, void *u) {
        auto *q = static_cast<Query *>(u);
        if (eol || !i)
            return;
        const char *owner = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        if (owner && q->pid == owner)
            q->outputs.push_back({i->index, i->source, i->corked != 0});
    };
    struct Source
    {
        std::string name;
        bool suspended = false;
    };
    std::map<uint32_t, Source> sources;
    auto sourcesCb = [](pa_context *, const pa_source_info *i, int eol, void *u) {
        if (!eol && i && i->name)
            (*static_cast<std::map<uint32_t, Source> *>(u))[i->index] = {i->name, i->state == PA_SOURCE_SUSPENDED};
    };
    if (!m_server.wait(pa_context_get_source_output_info_list(m_server.context, outputCb, &query))
        || !m_server.wait(pa_context_get_source_info_list(m_server.context, sourcesCb, &sources)))
        return ended;
    for (const Output &o : query.outputs) {
        const auto found = sources.find(o.source);
        const Source source = found == sources.end() ? Source() : found->second;
        const auto seen = watched.find(o.index);
        if (seen == watched.end()) {
            // PulseAudio moves a reading opened on the default source along
            // when the default changes, as soon as it is made: first seen
            // elsewhere, it reads what it was never asked to.
            if (!openedOn.empty() && std::find(openedOn.begin(), openedOn.end(), source.name) == openedOn.end()) {
                m_server.wait(pa_context_kill_source_output(m_server.context, o.index, nullptr, nullptr));
                ended.push_back(source.name);
                continue;
            }
            watched[o.index] = {source.name, 0};
            continue;
        }
        // A reading that gets nothing holds up the whole mix, which waits
        // for every source, and a program asked to finish waits for it
        // forever: ended, it leaves the mix to the others.
        if (stalledLooks > 0)
            seen->second.stalledLooks = o.corked || source.suspended ? seen->second.stalledLooks + 1 : 0;
        if (seen->second.source != source.name || (stalledLooks > 0 && seen->second.stalledLooks >= stalledLooks)) {
            m_server.wait(pa_context_kill_source_output(m_server.context, o.index, nullptr, nullptr));
            ended.push_back(seen->second.source);
            watched.erase(seen);
        }
    }
    return ended;
}

bool SoundServerProbe::awaitReadingNews(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (m_ready && !m_subscribed) {
        pa_context_set_subscribe_callback(
            m_server.context,
            [](pa_context *, pa_subscription_event_type_t, uint32_t, void *u) {
                *static_cast<bool *>(u) = true;
            },
            &m_news);
        m_subscribed = m_server.wait(pa_context_subscribe(
            m_server.context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SOURCE),
            nullptr, nullptr));
    }
    if (!m_subscribed) {
        std::this_thread::sleep_until(deadline);
        return false;
    }
    // Each run is bounded by the connection's patience too.
    while (!m_news && std::chrono::steady_clock::now() < deadline && m_server.good())
        m_server.runUntil([&] { return m_news || std::chrono::steady_clock::now() >= deadline; });
    const bool news = m_news;
    m_news = false;
    return news;
}

#include "PulseAudioBackend.h"

#include "DeviceTransport.h"
#include "PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <map>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

const char *kRoleProperty = "screenrecord.role";
// Marks the modules of a loopback device this layer made.
const char *kLoopbackTag = "screenrecord.loopback=provided";
// On a stacked output: the sub-devices that follow its lead, the first of
// them where its programs are heard.
const char *kFollowersProperty = "screenrecord.followers";
// How far behind the lead a stack's other sub-devices play (the speakers: on
// top of their own latency, after the recording takes the sound): low enough
// to stay near the picture, high enough not to run dry on a busy machine.
constexpr int kFollowMs = 40;
const char *kLoopbackName = "BlackHole 2ch";
const int kTimeoutMs = 5000;

struct PaDevice
{
    uint32_t index = PA_INVALID_INDEX;
    bool sink = false;
    bool monitor = false;
    std::string name, description, vendor, tag, role;
    DeviceTransport::Traits traits;
    uint32_t channels = 0;
};

struct PaStream
{
    uint32_t index;
    uint32_t sink;
};

struct PaModule
{
    uint32_t index;
    std::string name, argument;
};

std::string prop(const pa_proplist *p, const char *key)
{
    const char *v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? v : std::string();
}

template <typename Info>
PaDevice fromInfo(const Info *i, bool sink)
{
    PaDevice d;
    d.index = i->index;
    d.sink = sink;
    d.name = i->name ? i->name : "";
    d.description = i->description && *i->description ? i->description : d.name;
    d.vendor = prop(i->proplist, PA_PROP_DEVICE_VENDOR_NAME);
    d.tag = prop(i->proplist, PulseAudioBackend::kTagProperty);
    d.role = prop(i->proplist, kRoleProperty);
    DeviceTransport::Traits &t = d.traits;
    t.name = d.name;
    t.bus = prop(i->proplist, PA_PROP_DEVICE_BUS);
    t.formFactor = prop(i->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    t.deviceClass = prop(i->proplist, PA_PROP_DEVICE_CLASS);
    t.api = prop(i->proplist, PA_PROP_DEVICE_API);
    t.profile = prop(i->proplist, PA_PROP_DEVICE_PROFILE_NAME);
    t.activePort = i->active_port && i->active_port->name ? i->active_port->name : "";
    t.path = prop(i->proplist, PA_PROP_DEVICE_STRING);
    if (t.path.empty())
        t.path = prop(i->proplist, "api.alsa.path");
    t.aggregate = !d.tag.empty();
    t.portUnavailable = i->active_port && i->active_port->available == PA_PORT_AVAILABLE_NO;
    d.channels = i->sample_spec.channels;
    return d;
}

// Two cards of one kind often share a description (the server names the
// analog outputs of two sound chips alike), and a device is chosen by its
// name: each after the first, in the order of their server names, which do
// not change from one start to the next, gets its number. Inputs and outputs
// are named apart separately, as the panel lists them.
void nameApart(std::vector<PaDevice> &kind)
{
    std::vector<PaDevice *> order;
    for (PaDevice &d : kind)
        order.push_back(&d);
    std::sort(order.begin(), order.end(), [](const PaDevice *a, const PaDevice *b) { return a->name < b->name; });
    std::map<std::string, int> seen;
    for (PaDevice *d : order) {
        const int n = ++seen[d->description];
        if (n > 1)
            d->description += " (" + std::to_string(n) + ")";
    }
}

// What the device list shows of one kind: sources that are not monitors, or
// sinks that are not the hidden half of an input aggregate.
bool listed(const PaDevice &d)
{
    return d.sink ? d.role != "mix" : !d.monitor;
}

AudioDeviceRecord recordOf(const PaDevice &d)
{
    AudioDeviceRecord r;
    r.id = (d.sink ? PulseAudioBackend::kSinkBase : PulseAudioBackend::kSourceBase) + d.index;
    r.name = d.description;
    r.manufacturer = d.vendor;
    r.uid = d.name;
    r.transportType = DeviceTransport::transportType(d.traits);
    (d.sink ? r.outputChannels : r.inputChannels) = d.channels;
    return r;
}

// Shown to users and written into module arguments: nothing that could end a
// quoted argument, and not the tag's key, which would make the group's
// modules read as carrying another aggregate's tag.
bool safeName(const std::string &s)
{
    return !s.empty() && s.find_first_of("'\"\\\n") == std::string::npos
        && s.find(PulseAudioBackend::kTagProperty) == std::string::npos;
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
        || c == '_' || c == '-';
}

bool validUid(const std::string &s)
{
    return !s.empty() && s.size() < 100 && std::all_of(s.begin(), s.end(), isNameChar);
}

// Whether a module's argument carries the tag of this aggregate (and not that
// of another whose UID merely begins the same way).
bool carriesTag(const std::string &argument, const std::string &uid)
{
    const std::string needle = std::string(PulseAudioBackend::kTagProperty) + "=" + uid;
    size_t pos = 0;
    while ((pos = argument.find(needle, pos)) != std::string::npos) {
        size_t end = pos + needle.size();
        if (end >= argument.size() || !isNameChar(argument[end]))
            return true;
        pos = end;
    }
    return false;
}

// The names a module's argument gives for a key: "slaves=a,b", or a property
// such as "screenrecord.followers=a,b" (where it stands as a word of its own).
std::vector<std::string> namesOf(const std::string &argument, const std::string &key)
{
    const std::string needle = key + "=";
    for (size_t pos = argument.find(needle); pos != std::string::npos; pos = argument.find(needle, pos + 1)) {
        if (pos > 0 && isNameChar(argument[pos - 1]))
            continue;
        std::vector<std::string> names(1);
        for (size_t i = pos + needle.size(); i < argument.size() && (isNameChar(argument[i]) || argument[i] == ',');
             ++i) {
            if (argument[i] == ',')
                names.emplace_back();
            else
                names.back() += argument[i];
        }
        names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
        return names;
    }
    return {};
}

// The description a module gave its device (names never hold a quote).
std::string descriptionOf(const std::string &argument)
{
    const std::string needle = "device.description=\"";
    const size_t from = argument.find(needle);
    if (from == std::string::npos)
        return std::string();
    const size_t start = from + needle.size();
    return argument.substr(start, argument.find('"', start) - start);
}

// A stacked output's other sub-device playing what its lead plays.
std::string followerArguments(const std::string &name, const std::string &uid, const std::string &lead,
                              const std::string &follower)
{
    const std::string tag = std::string(PulseAudioBackend::kTagProperty) + "=" + uid;
    return "source=" + lead + ".monitor sink=" + follower
         + " source_dont_move=true sink_dont_move=true latency_msec=" + std::to_string(kFollowMs)
         + " sink_input_properties='media.name=\"" + name + "\" " + tag + "'"
         + " source_output_properties='media.name=\"" + name + "\" " + tag + "'";
}

// Held while an aggregate is made or removed. Its modules all carry the same
// tag, so two processes rebuilding the same aggregate at once would unload
// each other's half-made groups; this lock, shared by every process of the
// user, makes them take turns. Without the lock file (or after waiting the
// usual time) the work goes ahead unlocked.
class GroupLock
{
public:
    // waitMs: how long another process may hold it before the work goes
    // ahead without it.
    explicit GroupLock(int waitMs = kTimeoutMs)
    {
        const char *dir = std::getenv("XDG_RUNTIME_DIR");
        const std::string path = dir && *dir
                                     ? std::string(dir) + "/screenrecord-audio-devices.lock"
                                     : "/tmp/screenrecord-audio-devices-" + std::to_string(getuid()) + ".lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_held = true;
    }
    ~GroupLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    GroupLock(const GroupLock &) = delete;
    GroupLock &operator=(const GroupLock &) = delete;

    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

} // namespace

struct PulseAudioBackend::Connection : PulseConnection
{
    Connection() : PulseConnection(kTimeoutMs) {}

    bool sources(std::vector<PaDevice> &out)
    {
        auto cb = [](pa_context *, const pa_source_info *i, int eol, void *u) {
            if (!eol && i) {
                PaDevice d = fromInfo(i, false);
                d.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
                static_cast<std::vector<PaDevice> *>(u)->push_back(d);
            }
        };
        return wait(pa_context_get_source_info_list(context, cb, &out));
    }

    bool sinks(std::vector<PaDevice> &out)
    {
        auto cb = [](pa_context *, const pa_sink_info *i, int eol, void *u) {
            if (!eol && i)
                static_cast<std::vector<PaDevice> *>(u)->push_back(fromInfo(i, true));
        };
        return wait(pa_context_get_sink_info_list(context, cb, &out));
    }

    bool source(uint32_t index, PaDevice &out, bool &found)
    {
        struct R { PaDevice *d; bool *found; } r{&out, &found};
        found = false;
        auto cb = [](pa_context *, const pa_source_info *i, int eol, void *u) {
            auto *r = static_cast<R *>(u);
            if (!eol && i) {
                *r->d = fromInfo(i, false);
                r->d->monitor = i->monitor_of_sink != PA_INVALID_INDEX;
                *r->found = true;
            }
        };
        pa_operation *op = pa_context_get_source_info_by_index(context, index, cb, &r);
        wait(op);
        return good();
    }

    bool sink(uint32_t index, PaDevice &out, bool &found)
    {
        struct R { PaDevice *d; bool *found; } r{&out, &found};
        found = false;
        auto cb = [](pa_context *, const pa_sink_info *i, int eol, void *u) {
            auto *r = static_cast<R *>(u);
            if (!eol && i) {
                *r->d = fromInfo(i, true);
                *r->found = true;
            }
        };
        pa_operation *op = pa_context_get_sink_info_by_index(context, index, cb, &r);
        wait(op);
        return good();
    }

    bool serverDefaults(std::string &source, std::string &sink)
    {
        struct R { std::string *source, *sink; } r{&source, &sink};
        auto cb = [](pa_context *, const pa_server_info *i, void *u) {
            auto *r = static_cast<R *>(u);
            if (i) {
                *r->source = i->default_source_name ? i->default_source_name : "";
                *r->sink = i->default_sink_name ? i->default_sink_name : "";
            }
        };
        return wait(pa_context_get_server_info(context, cb, &r));
    }

    bool modules(std::vector<PaModule> &out)
    {
        auto cb = [](pa_context *, const pa_module_info *i, int eol, void *u) {
            if (!eol && i)
                static_cast<std::vector<PaModule> *>(u)->push_back(
                    {i->index, i->name ? i->name : "", i->argument ? i->argument : ""});
        };
        return wait(pa_context_get_module_info_list(context, cb, &out));
    }

    uint32_t loadModule(const char *name, const std::string &args)
    {
        uint32_t index = PA_INVALID_INDEX;
        auto cb = [](pa_context *, uint32_t idx, void *u) { *static_cast<uint32_t *>(u) = idx; };
        wait(pa_context_load_module(context, name, args.c_str(), cb, &index));
        return index;
    }

    static void successCb(pa_context *, int success, void *u) { *static_cast<int *>(u) = success; }

    bool unloadModule(uint32_t index)
    {
        int success = 0;
        wait(pa_context_unload_module(context, index, successCb, &success));
        return success;
    }

    bool setDefault(bool input, const std::string &name)
    {
        int success = 0;
        pa_operation *op = input ? pa_context_set_default_source(context, name.c_str(), successCb, &success)
                                 : pa_context_set_default_sink(context, name.c_str(), successCb, &success);
        wait(op);
        return success;
    }

    bool sinkInputs(std::vector<PaStream> &out)
    {
        auto cb = [](pa_context *, const pa_sink_input_info *i, int eol, void *u) {
            if (!eol && i)
                static_cast<std::vector<PaStream> *>(u)->push_back({i->index, i->sink});
        };
        return wait(pa_context_get_sink_input_info_list(context, cb, &out));
    }

    // Suspended and resumed: a sink drops what it had rendered ahead and
    // starts again at the latency asked of it now.
    bool restartSink(const std::string &sink)
    {
        int suspended = 0, resumed = 0;
        wait(pa_context_suspend_sink_by_name(context, sink.c_str(), 1, successCb, &suspended));
        wait(pa_context_suspend_sink_by_name(context, sink.c_str(), 0, successCb, &resumed));
        return suspended && resumed;
    }

    bool moveSinkInput(uint32_t stream, const std::string &sink)
    {
        int success = 0;
        wait(pa_context_move_sink_input_by_name(context, stream, sink.c_str(), successCb, &success));
        return success;
    }

    // A device made by a module that the server acknowledged: PipeWire's
    // service answers the load before the device is listed.
    bool waitForName(bool sinkSide, const std::string &name, PaDevice &out)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (!findByName(sinkSide, name, out)) {
            if (!good() || std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    bool findByName(bool sinkSide, const std::string &name, PaDevice &out)
    {
        std::vector<PaDevice> all;
        if (!(sinkSide ? sinks(all) : sources(all)))
            return false;
        for (const PaDevice &d : all) {
            if (d.name == name) {
                out = d;
                return true;
            }
        }
        return false;
    }
};

PulseAudioBackend::PulseAudioBackend() = default;

PulseAudioBackend::~PulseAudioBackend()
{
    {
        std::lock_guard<std::mutex> stop(m_keeperLock);
        m_keeperStop = true;
    }
    m_keeperWake.notify_all();
    if (m_keeper.joinable())
        m_keeper.join();
}

bool PulseAudioBackend::connected()
{
    if (m_conn && m_conn->good())
        return true;
    m_conn.reset(new Connection);
    if (m_conn->open("screenrecord audio devices"))
        return true;
    m_conn.reset();
    return false;
}

OSStatus PulseAudioBackend::devices(std::vector<AudioDeviceRecord> &out)
{
    std::lock_guard<std::mutex> guard(m_lock);
    out.clear();
    if (!connected())
        return 0;
    std::vector<PaDevice> srcs, snks;
    if (!m_conn->sources(srcs) || !m_conn->sinks(snks))
        return 0;
    auto byIndex = [](const PaDevice &a, const PaDevice &b) { return a.index < b.index; };
    for (std::vector<PaDevice> *kind : {&srcs, &snks}) {
        kind->erase(std::remove_if(kind->begin(), kind->end(), [](const PaDevice &d) { return !listed(d); }),
                    kind->end());
        nameApart(*kind);
        std::sort(kind->begin(), kind->end(), byIndex);
        for (const PaDevice &d : *kind)
            out.push_back(recordOf(d));
    }
    return 0;
}

OSStatus PulseAudioBackend::device(AudioObjectID id, AudioDeviceRecord &out)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (id < kSourceBase || !connected())
        return kAudioHardwareBadObjectError;
    PaDevice d;
    bool found = false;
    if (id >= kSinkBase)
        m_conn->sink(id - kSinkBase, d, found);
    else
        m_conn->source(id - kSourceBase, d, found);
    if (!found)
        return kAudioHardwareBadObjectError;
    // Named as the list names it.
    std::vector<PaDevice> kind;
    if (listed(d) && (d.sink ? m_conn->sinks(kind) : m_conn->sources(kind))) {
        kind.erase(std::remove_if(kind.begin(), kind.end(), [](const PaDevice &k) { return !listed(k); }),
                   kind.end());
        nameApart(kind);
        for (const PaDevice &k : kind)
            if (k.index == d.index)
                d.description = k.description;
    }
    out = recordOf(d);
    return 0;
}

OSStatus PulseAudioBackend::defaultDevice(bool input, AudioObjectID &out)
{
    std::lock_guard<std::mutex> guard(m_lock);
    out = kAudioObjectUnknown;
    if (!connected())
        return 0;
    std::string source, sink;
    if (!m_conn->serverDefaults(source, sink))
        return 0;
    const std::string &name = input ? source : sink;
    PaDevice d;
    if (!name.empty() && m_conn->findByName(!input, name, d))
        out = recordOf(d).id;
    return 0;
}

OSStatus PulseAudioBackend::setDefaultDevice(bool input, AudioObjectID id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!connected())
        return kAudioHardwareNotRunningError;
    PaDevice d;
    bool found = false;
    if (input && id >= kSourceBase && id < kSinkBase)
        m_conn->source(id - kSourceBase, d, found);
    else if (!input && id >= kSinkBase)
        m_conn->sink(id - kSinkBase, d, found);
    if (!found)
        return kAudioHardwareBadDeviceError;
    return m_conn->setDefault(input, d.name) ? 0 : kAudioHardwareUnspecifiedError;
}

OSStatus PulseAudioBackend::unloadGroup(const std::string &uid, int *unloaded)
{
    std::vector<PaModule> mods;
    if (!m_conn->modules(mods))
        return kAudioHardwareUnspecifiedError;
    for (const PaModule &m : mods)
        if (carriesTag(m.argument, uid))
            moveStreamsOff(uid, m.argument);
    return unloadModules([&](const std::string &argument) { return carriesTag(argument, uid); }, unloaded);
}

// Streams playing into a stacked output go before it does, to the output the
// user hears: left to the server, they may be ended with it, and a combined
// output's rate-adjusting timer (a stack left by an earlier version) could
// still fire for the streams of a sink being torn down and abort the whole
// server. They go to the default output (the user's, or else the output the
// stack was heard on, made the default), so that they keep following the
// default output afterwards rather than stay pinned where they were put.
void PulseAudioBackend::moveStreamsOff(const std::string &uid, const std::string &argument)
{
    if (argument.find("sink_name=" + uid + " ") == std::string::npos)
        return;
    std::vector<std::string> heard = namesOf(argument, kFollowersProperty);
    if (heard.empty())
        heard = namesOf(argument, "master"); // a stack of the loopback device alone
    if (heard.empty())
        heard = namesOf(argument, "slaves"); // a combined output
    if (heard.empty())
        return;
    PaDevice stack;
    if (!m_conn->findByName(true, uid, stack))
        return;
    std::vector<PaStream> streams;
    if (!m_conn->sinkInputs(streams))
        return;
    streams.erase(std::remove_if(streams.begin(), streams.end(),
                                 [&](const PaStream &st) { return st.sink != stack.index; }),
                  streams.end());
    std::string source, target;
    if (!m_conn->serverDefaults(source, target))
        return;
    PaDevice current;
    if (target.empty() || target == uid || !m_conn->findByName(true, target, current) || !current.tag.empty()
        || current.role == "mix") {
        target = heard.front();
        m_conn->setDefault(false, target);
    }
    for (const PaStream &st : streams)
        m_conn->moveSinkInput(st.index, target);
}

OSStatus PulseAudioBackend::unloadModules(const std::function<bool(const std::string &)> &which,
                                          int *unloaded)
{
    std::vector<PaModule> mods;
    if (!m_conn->modules(mods))
        return kAudioHardwareUnspecifiedError;
    // Newest first, so the exposed device goes before what feeds it.
    std::sort(mods.begin(), mods.end(),
              [](const PaModule &a, const PaModule &b) { return a.index > b.index; });
    std::vector<uint32_t> gone;
    for (const PaModule &m : mods)
        if (which(m.argument) && m_conn->unloadModule(m.index))
            gone.push_back(m.index);
    if (unloaded)
        *unloaded = int(gone.size());
    // The server acknowledges an unload before it has done it; wait until the
    // modules are really gone, so their names are free for the group made next.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    for (bool first = true; !gone.empty() && std::chrono::steady_clock::now() < deadline; first = false) {
        if (!first)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        mods.clear();
        if (!m_conn->modules(mods))
            return kAudioHardwareUnspecifiedError;
        gone.erase(std::remove_if(gone.begin(), gone.end(),
                                  [&](uint32_t index) {
                                      return std::none_of(mods.begin(), mods.end(),
                                                          [&](const PaModule &m) { return m.index == index; });
                                  }),
                   gone.end());
    }
    return 0;
}

OSStatus PulseAudioBackend::createAggregateDevice(const AggregateDeviceDescription &desc,
                                                  AudioObjectID *outDeviceID)
{
    std::lock_guard<std::mutex> guard(m_lock);
    GroupLock groupLock;
    if (!connected())
        return kAudioHardwareNotRunningError;
    if (!validUid(desc.uid) || !safeName(desc.name))
        return kAudioHardwareIllegalOperationError;

    // The sub-devices: sources for an input aggregate, sinks for a stacked output.
    const bool output = desc.stacked;
    std::vector<PaDevice> pool;
    if (!(output ? m_conn->sinks(pool) : m_conn->sources(pool)))
        return kAudioHardwareUnspecifiedError;
    std::vector<std::string> subs;
    for (const std::string &uid : desc.subdeviceUIDs) {
        auto it = std::find_if(pool.begin(), pool.end(), [&](const PaDevice &d) {
            return d.name == uid && !d.monitor && d.tag != desc.uid;
        });
        if (it == pool.end() || !validUid(uid))
            return kAudioHardwareBadDeviceError;
        subs.push_back(uid);
    }
    if (subs.empty())
        return kAudioHardwareIllegalOperationError;

    // A group of the same UID left half made, or by an earlier run, goes first.
    unloadGroup(desc.uid, nullptr);
    // The devices of an unloaded group may stay listed a moment longer.
    PaDevice existing;
    auto taken = [&] {
        return m_conn->findByName(false, desc.uid, existing) || m_conn->findByName(true, desc.uid, existing)
            || (!output && m_conn->findByName(true, desc.uid + "_mix", existing));
    };
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs); taken();) {
        if (existing.tag != desc.uid || std::chrono::steady_clock::now() > deadline)
            return kAudioHardwareIllegalOperationError; // the name belongs to someone else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const std::string tag = std::string(kTagProperty) + "=" + desc.uid;
    auto fail = [&] {
        unloadGroup(desc.uid, nullptr);
        return kAudioHardwareUnspecifiedError;
    };
    PaDevice made;
    if (output) {
        // A sink nobody plays to runs at its idle latency, rendering up to
        // two seconds ahead, and one whose monitor is read (the loopback
        // device, which the recorder's input reads) does not take that back
        // when the stacked output joins: the stacked output's sound then
        // queued behind it for good, and the computer sound reached the
        // recording a second late, its first second missing from the file.
        // Restarted, such a sink starts afresh at the latency its readers ask
        // for; with nothing playing to it, nobody hears the restart.
        std::vector<PaStream> playing;
        m_conn->sinkInputs(playing);
        for (const std::string &s : subs) {
            const auto it = std::find_if(pool.begin(), pool.end(), [&](const PaDevice &d) { return d.name == s; });
            if (std::none_of(playing.begin(), playing.end(), [&](const PaStream &st) { return st.sink == it->index; }))
                m_conn->restartSink(s);
        }
        // A program times its picture by the latency its sink tells it, so a
        // recording is in step only when that is the latency of the path the
        // recording reads. The stack therefore plays straight into one
        // sub-device, the loopback device where it is one (the recorder reads
        // its monitor), and every other sub-device plays the lead's monitor
        // through a loopback that keeps to the lead's clock: the speakers
        // sound a loopback's latency after the recording hears it. A combined
        // output over all of them told programs the mean of its outputs'
        // latencies, and after a program started the speakers' path held
        // 0.1-0.2 s more than the loopback's for a minute and more.
        const auto isLoopbackDevice = [&](const std::string &uid) {
            const auto it = std::find_if(pool.begin(), pool.end(), [&](const PaDevice &d) { return d.name == uid; });
            return it->description.rfind(kLoopbackName, 0) == 0;
        };
        std::string lead = std::find(subs.begin(), subs.end(), desc.masterUID) != subs.end() ? desc.masterUID
                                                                                             : subs.front();
        const auto loopbackDevice = std::find_if(subs.begin(), subs.end(), isLoopbackDevice);
        if (loopbackDevice != subs.end())
            lead = *loopbackDevice;
        std::vector<std::string> followers;
        std::copy_if(subs.begin(), subs.end(), std::back_inserter(followers),
                     [&](const std::string &s) { return s != lead; });
        std::string args = "sink_name=" + desc.uid + " master=" + lead
                         + " sink_properties='device.description=\"" + desc.name + "\" " + tag;
        if (!followers.empty()) {
            // Where the stack's programs go when it is removed, and whom the
            // keeper feeds again when they return.
            std::string list;
            for (const std::string &s : followers)
                list += (list.empty() ? "" : ",") + s;
            args += std::string(" ") + kFollowersProperty + "=" + list;
        }
        args += "'";
        if (m_conn->loadModule("module-remap-sink", args) == PA_INVALID_INDEX)
            return fail();
        for (const std::string &s : followers) {
            if (m_conn->loadModule("module-loopback", followerArguments(desc.name, desc.uid, lead, s)) == PA_INVALID_INDEX)
                return fail();
        }
        startKeeper();
        if (!m_conn->waitForName(true, desc.uid, made))
            return fail();
    } else {
        const std::string mix = desc.uid + "_mix";
        std::string args = "sink_name=" + mix + " rate=48000 channels=2"
                         + " sink_properties='device.description=\"" + desc.name + " mix\" " + tag
                         + " " + kRoleProperty + "=mix'";
        if (m_conn->loadModule("module-null-sink", args) == PA_INVALID_INDEX
            || !m_conn->waitForName(true, mix, made))
            return fail();
        for (const std::string &s : subs) {
            args = "source=" + s + " sink=" + mix
                 + " source_dont_move=true sink_dont_move=true latency_msec=40"
                 + " sink_input_properties='media.name=\"" + desc.name + "\" " + tag + "'"
                 + " source_output_properties='media.name=\"" + desc.name + "\" " + tag + "'";
            if (m_conn->loadModule("module-loopback", args) == PA_INVALID_INDEX)
                return fail();
        }
        args = "source_name=" + desc.uid + " master=" + mix + ".monitor"
             + " source_properties='device.description=\"" + desc.name + "\" " + tag + "'";
        if (m_conn->loadModule("module-remap-source", args) == PA_INVALID_INDEX)
            return fail();
        if (!m_conn->waitForName(false, desc.uid, made))
            return fail();
    }
    *outDeviceID = recordOf(made).id;
    return 0;
}

void PulseAudioBackend::startKeeper()
{
    if (m_keeper.joinable())
        return;
    m_keeper = std::thread([this] {
        std::unique_lock<std::mutex> asleep(m_keeperLock);
        while (!m_keeperWake.wait_for(asleep, std::chrono::seconds(1), [this] { return m_keeperStop; })) {
            asleep.unlock();
            {
                // Never waited for: the recorder's own calls wait on m_lock
                // meanwhile. A group another process is making or removing
                // is looked at again a second later, once it is whole.
                std::lock_guard<std::mutex> guard(m_lock);
                GroupLock groupLock(0);
                if (groupLock.held() && connected())
                    feedReturnedSubdevices();
            }
            asleep.lock();
        }
    });
}

void PulseAudioBackend::feedReturnedSubdevices()
{
    std::vector<PaModule> mods;
    if (!m_conn->modules(mods))
        return;
    PaDevice there;
    for (const PaModule &stack : mods) {
        const std::vector<std::string> uid = namesOf(stack.argument, kTagProperty);
        const std::vector<std::string> lead = namesOf(stack.argument, "master");
        if (stack.name != "module-remap-sink" || uid.size() != 1 || lead.size() != 1
            || !m_conn->findByName(true, lead.front(), there))
            continue;
        for (const std::string &follower : namesOf(stack.argument, kFollowersProperty)) {
            const bool fed = std::any_of(mods.begin(), mods.end(), [&](const PaModule &m) {
                return m.name == "module-loopback" && carriesTag(m.argument, uid.front())
                    && namesOf(m.argument, "sink") == std::vector<std::string>{follower};
            });
            if (fed || !m_conn->findByName(true, follower, there))
                continue;
            m_conn->loadModule("module-loopback",
                               followerArguments(descriptionOf(stack.argument), uid.front(), lead.front(), follower));
        }
    }
}

OSStatus PulseAudioBackend::destroyAggregateDevice(AudioObjectID id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    GroupLock groupLock;
    if (!connected())
        return kAudioHardwareNotRunningError;
    PaDevice d;
    bool found = false;
    if (id >= kSinkBase)
        m_conn->sink(id - kSinkBase, d, found);
    else if (id >= kSourceBase)
        m_conn->source(id - kSourceBase, d, found);
    if (!found || d.tag.empty() || !validUid(d.tag))
        return kAudioHardwareBadObjectError;
    int unloaded = 0;
    if (OSStatus st = unloadGroup(d.tag, &unloaded))
        return st;
    return unloaded > 0 ? 0 : kAudioHardwareUnspecifiedError;
}

OSStatus PulseAudioBackend::provideLoopbackDevice(bool *made)
{
    std::lock_guard<std::mutex> guard(m_lock);
    GroupLock groupLock;
    if (made)
        *made = false;
    if (!connected())
        return kAudioHardwareNotRunningError;
    auto find = [&](bool sinkSide, PaDevice &out) {
        std::vector<PaDevice> all;
        if (!(sinkSide ? m_conn->sinks(all) : m_conn->sources(all)))
            return false;
        for (const PaDevice &d : all) {
            if (d.description.rfind(kLoopbackName, 0) == 0 && !d.monitor && d.tag.empty()) {
                out = d;
                return true;
            }
        }
        return false;
    };
    PaDevice sink, source;
    const bool haveSink = find(true, sink);
    if (haveSink && find(false, source))
        return 0;
    const std::string props = std::string("device.description=\"") + kLoopbackName + "\" " + kLoopbackTag;
    if (!haveSink) {
        sink.name = "BlackHole_2ch";
        if (m_conn->loadModule("module-null-sink", "sink_name=" + sink.name + " rate=48000 channels=2"
                                                       " sink_properties='" + props + "'")
            == PA_INVALID_INDEX)
            return kAudioHardwareUnspecifiedError;
    }
    if (m_conn->loadModule("module-remap-source", "source_name=BlackHole_2ch_in master=" + sink.name
                                                      + ".monitor source_properties='" + props + "'")
        == PA_INVALID_INDEX) {
        removeProvided();
        return kAudioHardwareUnspecifiedError;
    }
    if (made)
        *made = true;
    // Both halves are listed before the caller looks for them.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (!(find(true, sink) && find(false, source))) {
        if (std::chrono::steady_clock::now() > deadline)
            return kAudioHardwareUnspecifiedError;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

OSStatus PulseAudioBackend::removeProvidedLoopbackDevice()
{
    std::lock_guard<std::mutex> guard(m_lock);
    GroupLock groupLock;
    if (!connected())
        return kAudioHardwareNotRunningError;
    return removeProvided();
}

OSStatus PulseAudioBackend::removeProvided()
{
    return unloadModules([](const std::string &argument) { return argument.find(kLoopbackTag) != std::string::npos; },
                         nullptr);
}

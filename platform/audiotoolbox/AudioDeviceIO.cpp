/*
 * Runs device streams, each on a thread of its own that loops over slices of interleaved floats
 * and calls the slice block with a timestamp whose sample time counts frames since the stream
 * began. A process-wide backend, swapped under a lock and created as PulseAudio on first use,
 * opens these streams. The in-memory backend instead paces slices with sleep_until, synthesizes
 * input from a per-device signal and appends output to a per-device sink. Each stream thread
 * reaches its running flag through a shared_ptr, so the thread can outlive the stream object;
 * memory streams also decrement a shared open-stream counter, under a global lock, as their thread
 * exits.
 */
#include "AudioDeviceIO.h"

#include "AudioHardware.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Nanoseconds on the monotonic steady clock, so host times never step backwards; their epoch is
// whatever steady_clock uses.
UInt64 hostTimeNow()
{
    return UInt64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// The caller supplies the sample time; the host time is read when the stamp is built, just before
// the block runs.
AudioTimeStamp timeStampAt(UInt64 sampleTime)
{
    AudioTimeStamp t{};
    t.mSampleTime = Float64(sampleTime);
    t.mHostTime = hostTimeNow();
    t.mRateScalar = 1.0;
    t.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    return t;
}

// A stream whose slices come from a thread of its own. The thread keeps what
// it needs in shared state, so that a stream destroyed from inside a callback
// can let the thread run out on its own after the stream object is gone.
class ThreadStream : public AudioDeviceStream
{
public:
    // The flag is cleared first so the loop ends at its next check. Joining from the stream's own
    // thread would throw (resource_deadlock_would_occur), so that case detaches and the thread
    // finishes alone on the shared flag.
    ~ThreadStream() override
    {
        m_running->store(false);
        if (!m_thread.joinable())
            return;
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }

    // From the stream's own thread this only asks the thread to end, so that
    // whoever destroys the stream later can still wait for it.
    void stop() override
    {
        m_running->store(false);
        // Once join returns, the thread has exited, which is what guarantees the block is not
        // called again.
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
    }

protected:
    // Shared with the thread's lambda rather than read through this, so the flag stays alive after
    // the stream object is destroyed.
    std::shared_ptr<std::atomic<bool>> m_running = std::make_shared<std::atomic<bool>>(true);
    std::thread m_thread;
};

class PulseStream : public ThreadStream
{
public:
    PulseStream(pa_simple *handle, bool input, UInt32 channels, UInt32 frames,
                AudioDeviceSliceBlock block)
    {
        // A local copy of the pointer, so the lambda owns the flag and never touches the stream
        // object.
        auto running = m_running;
        m_thread = std::thread([=]() {
            // One slice buffer of frames × channels floats, reused for every slice.
            std::vector<float> samples(size_t(frames) * channels);
            const size_t bytes = samples.size() * sizeof(float);
            UInt64 sampleTime = 0;
            int error = 0;
            while (running->load()) {
                if (input) {
                    // The read blocks until a full slice is captured. A read error ends the loop,
                    // and with it the stream.
                    if (pa_simple_read(handle, samples.data(), bytes, &error) < 0)
                        break;
                    // Rechecked after the blocking read, so a stop asked for while waiting
                    // delivers no further slice.
                    if (!running->load())
                        break;
                    block(samples.data(), frames, timeStampAt(sampleTime));
                } else {
                    // The block fills the slice before it is written. The write blocks while the
                    // server's buffer is full, which is what paces playback.
                    block(samples.data(), frames, timeStampAt(sampleTime));
                    if (!running->load())
                        break;
                    if (pa_simple_write(handle, samples.data(), bytes, &error) < 0)
                        break;
                }
                // With 512-frame slices, successive stamps carry sample times 0, 512, 1024 and so
                // on.
                sampleTime += frames;
            }
            // The handle is freed by the thread itself after the loop, even when the thread was
            // detached.
            pa_simple_free(handle);
        });
    }
};

class PulseAudioDeviceIO : public AudioDeviceIOBackend
{
public:
    // Every device reports 48000 here, whatever its own rate.
    double nominalSampleRate(AudioDeviceID) override { return 48000; }

    OSStatus open(AudioDeviceID device, bool input, double sampleRate, UInt32 channels,
                  UInt32 framesPerSlice, AudioDeviceSliceBlock block,
                  std::unique_ptr<AudioDeviceStream> *outStream) override
    {
        // Only devices known to the hardware backend can be opened; the record's uid names the
        // PulseAudio device.
        AudioDeviceRecord record;
        if (OSStatus st = AudioHardwareCurrentBackend()->device(device, record))
            return st;
        // pa_sample_spec holds the channel count in a byte and PulseAudio caps it at
        // PA_CHANNELS_MAX.
        if (channels == 0 || channels > PA_CHANNELS_MAX || sampleRate < 1)
            return kAudioUnitErr_FormatNotSupported;
        pa_sample_spec sampleFormat;
        sampleFormat.format = PA_SAMPLE_FLOAT32LE;
        // A fractional rate is truncated: 44100.7 becomes 44100.
        sampleFormat.rate = uint32_t(sampleRate);
        sampleFormat.channels = uint8_t(channels);
        // For example, 512 frames × 2 channels × 4 bytes gives 4096 bytes.
        const uint32_t sliceBytes = framesPerSlice * channels * sizeof(float);
        pa_buffer_attr attr;
        // uint32_t(-1) leaves a field at the server's default. Playback asks for a target of four
        // slices (16384 bytes in the example above); recording asks for fragments of one slice, so
        // each read matches one block call.
        attr.maxlength = uint32_t(-1);
        attr.tlength = input ? uint32_t(-1) : sliceBytes * 4;
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = input ? sliceBytes : uint32_t(-1);
        int error = 0;
        pa_simple *handle = pa_simple_new(nullptr, "ScreenRecord",
                                          input ? PA_STREAM_RECORD : PA_STREAM_PLAYBACK,
                                          record.uid.c_str(), input ? "Microphone" : "Playback",
                                          &sampleFormat, nullptr, &attr, &error);
        if (!handle) {
            std::fprintf(stderr, "Audio device stream on %s failed: %s\n", record.uid.c_str(),
                         pa_strerror(error));
            // The caller sees only kAudioHardwareNotRunningError; PulseAudio's reason is printed
            // to stderr.
            return kAudioHardwareNotRunningError;
        }
        // The stream now owns the handle, which its thread frees on exit.
        outStream->reset(new PulseStream(handle, input, channels, framesPerSlice, std::move(block)));
        return 0;
    }
};

std::mutex g_backendLock;
std::shared_ptr<AudioDeviceIOBackend> g_backend;

} // namespace

// A null backend makes the next AudioDeviceIOCurrentBackend call create a fresh PulseAudio
// backend.
void AudioDeviceIOSetBackend(std::shared_ptr<AudioDeviceIOBackend> backend)
{
    std::lock_guard<std::mutex> guard(g_backendLock);
    g_backend = std::move(backend);
}

std::shared_ptr<AudioDeviceIOBackend> AudioDeviceIOCurrentBackend()
{
    std::lock_guard<std::mutex> guard(g_backendLock);
    // Created lazily under the same lock, so concurrent first calls share one instance.
    if (!g_backend)
        g_backend = std::make_shared<PulseAudioDeviceIO>();
    return g_backend;
}

// ---- The in-memory clocked device ----

struct MemoryAudioDeviceIO::PlayedSink
{
    // Guards samples and channels, which the stream thread appends to while tests read them.
    std::mutex lock;
    std::vector<float> samples;
    UInt32 channels = 0;
};

namespace {
using PlayedSink = MemoryAudioDeviceIO::PlayedSink;
}

class MemoryDeviceStream : public ThreadStream
{
public:
    MemoryDeviceStream(bool input, double rate, UInt32 channels, UInt32 frames,
                       MemoryAudioDeviceIO::Signal signal, std::shared_ptr<PlayedSink> sink,
                       std::shared_ptr<int> counter, std::mutex *counterLock,
                       AudioDeviceSliceBlock block)
    {
        auto running = m_running;
        m_thread = std::thread([=]() {
            std::vector<float> samples(size_t(frames) * channels);
            // Slice length in seconds is frames / rate; for example, 512 / 48000 is about 10.67
            // ms.
            const auto slice = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(frames / rate));
            // Deadlines advance from a fixed start, so time spent in the block does not accumulate
            // as drift.
            auto next = std::chrono::steady_clock::now();
            UInt64 sampleTime = 0;
            while (running->load()) {
                if (input) {
                    // The signal gets the absolute frame index sampleTime + f. With no signal set,
                    // every sample is 0.
                    for (UInt32 f = 0; f < frames; ++f)
                        for (UInt32 c = 0; c < channels; ++c)
                            samples[size_t(f) * channels + c] =
                                signal ? signal(c, sampleTime + f) : 0.0f;
                    block(samples.data(), frames, timeStampAt(sampleTime));
                } else {
                    // Zeroed first, so a block that writes nothing plays silence.
                    std::fill(samples.begin(), samples.end(), 0.0f);
                    block(samples.data(), frames, timeStampAt(sampleTime));
                    // The lock is held only while appending. The channel count is overwritten on
                    // every slice, so it reflects the last stream that played to this device.
                    std::lock_guard<std::mutex> guard(sink->lock);
                    sink->channels = channels;
                    sink->samples.insert(sink->samples.end(), samples.begin(), samples.end());
                }
                sampleTime += frames;
                next += slice;
                std::this_thread::sleep_until(next);
            }
            // This is the thread's last action. The counter and its lock are reached through
            // copies, since the backend may already be destroyed.
            std::lock_guard<std::mutex> guard(*counterLock);
            --*counter;
        });
    }
};

namespace {
// Counters outlive the backend while a detached stream thread runs out.
std::mutex g_counterLock;
} // namespace

// The sink is created on first use, so reading a device that never played returns an empty sink
// rather than failing.
std::shared_ptr<MemoryAudioDeviceIO::PlayedSink> MemoryAudioDeviceIO::sinkOf(AudioDeviceID device) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto &sink = m_sinks[device];
    if (!sink)
        sink = std::make_shared<PlayedSink>();
    return sink;
}

// operator[] creates the device entry with its defaults if it is missing; the same holds for the
// other setters and nominalSampleRate.
void MemoryAudioDeviceIO::setSignal(AudioDeviceID device, Signal signal)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_devices[device].signal = std::move(signal);
}

void MemoryAudioDeviceIO::setSampleRate(AudioDeviceID device, double rate)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_devices[device].rate = rate;
}

void MemoryAudioDeviceIO::failOpen(AudioDeviceID device, OSStatus status)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_devices[device].failure = status;
}

// Returns a copy taken under the sink's lock, so the stream thread can keep appending.
std::vector<float> MemoryAudioDeviceIO::played(AudioDeviceID device) const
{
    auto sink = sinkOf(device);
    std::lock_guard<std::mutex> guard(sink->lock);
    return sink->samples;
}

UInt32 MemoryAudioDeviceIO::playedChannels(AudioDeviceID device) const
{
    auto sink = sinkOf(device);
    std::lock_guard<std::mutex> guard(sink->lock);
    return sink->channels;
}

// Only the samples are cleared; the recorded channel count stays.
void MemoryAudioDeviceIO::clearPlayed(AudioDeviceID device)
{
    auto sink = sinkOf(device);
    std::lock_guard<std::mutex> guard(sink->lock);
    sink->samples.clear();
}

// Counts stream threads that have not finished, detached ones included.
int MemoryAudioDeviceIO::openStreams() const
{
    std::lock_guard<std::mutex> guard(g_counterLock);
    return *m_streams;
}

std::vector<MemoryAudioDeviceIO::Opened> MemoryAudioDeviceIO::opened() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_opened;
}

double MemoryAudioDeviceIO::nominalSampleRate(AudioDeviceID device)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_devices[device].rate;
}

// An injected failure is reported before the format checks. Only opens that pass both checks are
// recorded in m_opened.
OSStatus MemoryAudioDeviceIO::open(AudioDeviceID device, bool input, double sampleRate,
                                   UInt32 channels, UInt32 framesPerSlice,
                                   AudioDeviceSliceBlock block,
                                   std::unique_ptr<AudioDeviceStream> *outStream)
{
    Signal signal;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Device &d = m_devices[device];
        if (d.failure)
            return d.failure;
        // A zero-frame slice would have a zero duration, and the thread would loop without
        // sleeping.
        if (channels == 0 || sampleRate < 1 || framesPerSlice == 0)
            return kAudioUnitErr_FormatNotSupported;
        signal = d.signal;
        m_opened.push_back({device, input, sampleRate, channels});
    }
    {
        // The counter is raised before the thread exists, so the thread's decrement can never come
        // first.
        std::lock_guard<std::mutex> guard(g_counterLock);
        ++*m_streams;
    }
    outStream->reset(new MemoryDeviceStream(input, sampleRate, channels, framesPerSlice, signal,
                                            sinkOf(device), m_streams, &g_counterLock,
                                            std::move(block)));
    return 0;
}

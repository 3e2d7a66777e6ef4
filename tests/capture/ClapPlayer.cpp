#include "ClapPlayer.h"

#include "Clapper.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <vector>

namespace {
const int kChunk = ClapPlayer::kRate / 100; // 10 ms
const int kBurst = ClapPlayer::kRate / 10;  // 100 ms
const int kLevel = 12000;                   // two legs mixed do not clip
const int kBedLevel = 600;
const double kBedHz = 310;
} // namespace

ClapPlayer::ClapPlayer(const QString &sink, double burstHz, int clapPeriodMs, const QString &name)
    : m_sink(sink), m_name(name), m_hz(burstHz), m_period(clapPeriodMs * kRate / 1000)
{
}

ClapPlayer::~ClapPlayer()
{
    stop();
}

bool ClapPlayer::start(QString *error)
{
    pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 1};
    // Little waits in the stream, as in a program that keeps its sound close
    // to its picture; the server's timing says how much.
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(20000, &format));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(pa_usec_to_bytes(5000, &format));
    attr.fragsize = uint32_t(-1);
    int err = 0;
    const QByteArray sink = m_sink.toUtf8();
    pa_simple *s = pa_simple_new(nullptr, "bench_sync", PA_STREAM_PLAYBACK, m_sink.isEmpty() ? nullptr : sink.constData(),
                                 m_name.toUtf8().constData(), &format, nullptr, &attr, &err);
    if (!s) {
        *error = QString("cannot play into %1: %2").arg(m_sink.isEmpty() ? "the default output" : m_sink, pa_strerror(err));
        return false;
    }
    m_stream = s;
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void ClapPlayer::stop()
{
    if (m_running.exchange(false) && m_thread.joinable())
        m_thread.join();
    if (m_stream)
        pa_simple_free(static_cast<pa_simple *>(m_stream));
    m_stream = nullptr;
}

QVector<qint64> ClapPlayer::clapTimes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_claps;
}

void ClapPlayer::run()
{
    auto *s = static_cast<pa_simple *>(m_stream);
    std::vector<int16_t> chunk(kChunk);
    long written = 0;               // samples handed to the server
    long burst = m_period / 2;      // the next burst's first sample
    // The burst whose first sample is written but not yet played: the
    // estimates of when it plays, summed.
    long pending = -1;
    double estimates = 0;
    int count = 0;
    while (m_running) {
        for (int i = 0; i < kChunk; ++i) {
            const long n = written + i;
            const bool on = n >= burst && n < burst + kBurst;
            chunk[size_t(i)] = on ? int16_t(kLevel * std::sin(2 * M_PI * m_hz * double(n - burst) / kRate))
                                  : int16_t(kBedLevel * std::sin(2 * M_PI * kBedHz * double(n) / kRate));
        }
        int err = 0;
        // Blocks while the stream holds all it asked for: the pace of the
        // sink's clock.
        if (pa_simple_write(s, chunk.data(), chunk.size() * 2, &err) < 0)
            break;
        const long before = written;
        written += kChunk;
        const pa_usec_t latency = pa_simple_get_latency(s, &err);
        const qint64 now = Clapper::nowUs();
        m_latency = qint64(latency);
        if (burst >= before && burst < written)
            pending = burst;
        if (pending >= 0) {
            // The last sample written plays after what waits before it.
            const double plays = double(now) + double(latency) - double(written - pending) * 1e6 / kRate;
            if (plays <= double(now) && count > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_claps.append(qint64(estimates / count));
                pending = -1;
                estimates = 0;
                count = 0;
            } else {
                estimates += plays;
                ++count;
            }
        }
        if (written >= burst + kBurst)
            burst += m_period;
    }
}

#include "Clapper.h"

#include <xcb/xcb.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <deque>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
const int kChunk = Clapper::kRate * Clapper::kTickMs / 1000;
}

Clapper::Clapper(const QString &display, const QString &fifo, int clapPeriodMs, double ppm)
    : m_display(display), m_fifo(fifo), m_clapEvery(qMax(2 * kBurstTicks, clapPeriodMs / kTickMs)),
      m_rate(kRate * (1 + ppm * 1e-6))
{
}

Clapper::~Clapper()
{
    stop();
}

qint64 Clapper::nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Clapper::start(QString *error)
{
    int screenNumber = 0;
    auto *conn = xcb_connect(m_display.toLocal8Bit().constData(), &screenNumber);
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn)
            xcb_disconnect(conn);
        *error = "cannot open display " + m_display;
        return false;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    m_root = it.data->root;
    m_width = it.data->width_in_pixels;
    m_height = it.data->height_in_pixels;
    m_gc = xcb_generate_id(conn);
    const uint32_t values[] = {0, 0};
    xcb_create_gc(conn, m_gc, m_root, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    m_conn = conn;

    // Not blocking: while nobody records, the sound server stops reading the
    // pipe, and the sound of that time is simply not heard.
    if (m_fifo.isEmpty()) {
        m_running = true;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    m_fd = ::open(m_fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
    if (m_fd < 0) {
        *error = "cannot open " + m_fifo;
        return false;
    }
    // A small pipe keeps what waits in it, and so the sound's delay, short.
    fcntl(m_fd, F_SETPIPE_SZ, 4096);
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void Clapper::stop()
{
    if (m_running.exchange(false) && m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_conn)
        xcb_disconnect(static_cast<xcb_connection_t *>(m_conn));
    m_conn = nullptr;
}

QVector<qint64> Clapper::tickTimes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ticks;
}

QVector<qint64> Clapper::paintTimes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paints;
}

QVector<qint64> Clapper::clapTimes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_claps;
}

void Clapper::run()
{
    auto *conn = static_cast<xcb_connection_t *>(m_conn);
    const bool sounding = m_fd >= 0;
    std::vector<int16_t> chunk;
    // The first sample of each tick on the microphone's own clock.
    const auto sampleAt = [this](long tick) { return long(std::llround(double(tick) * m_rate * kTickMs / 1000)); };
    // Sound waiting for the server, oldest first, as bytes.
    std::deque<char> queue;
    auto next = std::chrono::steady_clock::now();
    const auto dueUs = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    };
    int waitingBefore = 0;      // bytes in the pipe after the last write
    qint64 lastRead = nowUs();  // when the server last took something
    // The burst under way: its first sample (counted from the first tick),
    // and the clap it makes, once its sound has left on time.
    long burstStart = -1;
    const long burstLength = kBurstTicks * kChunk;
    qint64 pendingClap = -1;
    for (int tick = 0; m_running; ++tick) {
        const qint64 heard = nowUs();
        const qint64 due = dueUs(next);
        bool kept = false;
        if (sounding) {
            // A microphone hands out sound once it has been heard: what this
            // tick writes is the sound of the tick that has just ended, sample
            // k of it heard k samples after that tick began. Sound handed out
            // ahead of its time reached the server early by up to a tick, and
            // an input taking off what waits in the server placed it early.
            const long from = sampleAt(tick - 1);
            chunk.resize(size_t(sampleAt(tick) - from));
            for (size_t i = 0; i < chunk.size(); ++i) {
                const long n = from + long(i);
                const bool burst = burstStart >= 0 && n >= burstStart && n < burstStart + burstLength;
                chunk[i] = burst ? int16_t(16000 * std::sin(2 * M_PI * 1000.0 * (n - burstStart) / m_rate))
                                 : int16_t(kBedLevel * std::sin(2 * M_PI * kBedHz * n / m_rate));
            }
            int waiting = 0;
            ioctl(m_fd, FIONREAD, &waiting);
            if (waiting < waitingBefore || waiting == 0)
                lastRead = heard;
            // While nobody records, the server leaves the pipe unread and the
            // sound of that time is simply not heard: only a little may wait to
            // be heard when recording starts. A server that reads late on a busy
            // machine must not lose any, though, as a microphone's buffer loses
            // none: what does not fit the pipe waits here for the next tick,
            // never blocking the picture. A server stopped on purpose for a
            // while is still recording.
            const bool reading = heard - lastRead < kIdleMs * 1000 || heard < m_busyUntil.load();
            if (!reading)
                queue.clear();
            kept = tick > 0 && (reading || waiting < int(3 * kChunk * 2));
            if (kept) {
                const char *bytes = reinterpret_cast<const char *>(chunk.data());
                queue.insert(queue.end(), bytes, bytes + chunk.size() * 2);
            }
            while (!queue.empty()) {
                char buffer[4096];
                const size_t n = std::min(queue.size(), sizeof buffer);
                std::copy(queue.begin(), queue.begin() + long(n), buffer);
                const ssize_t written = ::write(m_fd, buffer, n);
                if (written <= 0)
                    break;
                queue.erase(queue.begin(), queue.begin() + written);
            }
            ioctl(m_fd, FIONREAD, &waitingBefore);
        }
        // A burst's first sound counts only when it left at its time, whole:
        // late, it reached the server late, as no microphone's would.
        if (pendingClap >= 0 && burstStart < sampleAt(tick)) {
            if (kept && queue.empty() && heard - due < 3000) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_claps.append(pendingClap);
            }
            pendingClap = -1;
        }

        const int code = tick % kCodes;
        const int band = m_height / kBands;
        const qint64 painting = nowUs();
        for (int b = 0; b < kBands; ++b) {
            const int digit = (code >> (2 * (kBands - 1 - b))) & 3;
            const uint32_t grey = uint32_t(level(digit));
            const uint32_t pixel = grey << 16 | grey << 8 | grey;
            xcb_change_gc(conn, m_gc, XCB_GC_FOREGROUND, &pixel);
            const xcb_rectangle_t r{0, int16_t(b * band), uint16_t(m_width),
                                    uint16_t(b == kBands - 1 ? m_height - b * band : band)};
            xcb_poly_fill_rectangle(conn, m_root, m_gc, 1, &r);
        }
        // A round trip: the server has painted the tick when it returns.
        free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
        const qint64 at = nowUs();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ticks.append(at);
            m_paints.append(painting);
        }
        // Every clap period the picture shows a tick, and the sound's burst
        // begins at the sample heard when it was painted (on the
        // microphone's clock): the next tick writes it. A clap counts only
        // when the loop was on time.
        const int phase = tick % m_clapEvery;
        if (sounding && tick >= m_clapEvery && phase == 0) {
            const qint64 shown = (painting + at) / 2;
            burstStart = sampleAt(tick) + long(double(shown - due) * m_rate / 1e6);
            if (shown - due < 3000 && at - painting < 3000)
                pendingClap = shown;
        }
        next += std::chrono::milliseconds(kTickMs);
        std::this_thread::sleep_until(next);
    }
}

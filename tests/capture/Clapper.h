#pragma once

#include <QString>
#include <QVector>

#include <atomic>
#include <mutex>
#include <thread>

// A clapper for measuring how picture and sound line up in a recording. One
// loop, on one clock, every 10 ms writes the next 10 ms of a microphone's
// sound into a sound-server pipe source and paints the tick's number on the
// X root window as six grey bands (two bits each). Every clap period a
// 1 kHz burst starts in the sound at the same instant the picture shows the
// tick. Between bursts a quiet low hum plays, so sound missing from the
// recording shows as silence. In the recording each frame then says when it
// was taken, and each burst when it was heard.
//
// A microphone's clock is never quite the system's: given ppm, the clapper's
// microphone runs that much fast (or slow), handing out
// kRate x (1 + ppm/1e6) samples per real second and placing each burst at the
// sample its own clock says. Without a pipe (an empty fifo) only the
// picture is painted: the sound then comes from ClapPlayer.
class Clapper
{
public:
    static constexpr int kTickMs = 10;
    static constexpr int kRate = 44100;     // the pipe source's format: s16le mono
    static constexpr int kBands = 6;
    static constexpr int kCodes = 4096;     // 4^kBands tick numbers before they repeat
    static constexpr int kBurstTicks = 10;
    static constexpr int kBedLevel = 800;   // the hum: far below a burst's onset
    static constexpr int kBedHz = 200;
    // A pipe the server has not read for this long is not being recorded.
    static constexpr int kIdleMs = 150;

    Clapper(const QString &display, const QString &fifo, int clapPeriodMs = 1000, double ppm = 0);
    ~Clapper();

    bool start(QString *error);
    void stop();

    // Microseconds on the clapper's clock (monotonic), for the caller's own
    // marks (key presses) to be compared with ticks and claps.
    static qint64 nowUs();

    // When each tick was on screen, when its painting was asked for (the
    // tick before is on screen until then), and when each clap was seen
    // and heard.
    QVector<qint64> tickTimes() const;
    QVector<qint64> paintTimes() const;
    QVector<qint64> clapTimes() const;

    // The sound server will not read for a while, on purpose (stopped):
    // the microphone keeps what it hears until then, as a sound card's
    // buffer does, rather than taking it for the end of the recording.
    void expectStall(qint64 untilUs) { m_busyUntil = untilUs; }

    // The grey level of a band for a two-bit digit.
    static int level(int digit) { return 32 + 64 * digit; }

private:
    void run();

    QString m_display, m_fifo;
    int m_clapEvery;
    double m_rate; // samples the microphone hands out per real second
    std::atomic<bool> m_running{false};
    std::atomic<qint64> m_busyUntil{0};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QVector<qint64> m_ticks, m_paints, m_claps;
    int m_fd = -1;
    void *m_conn = nullptr;
    quint32 m_root = 0, m_gc = 0;
    int m_width = 0, m_height = 0;
};

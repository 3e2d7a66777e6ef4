#pragma once

#include <QString>
#include <QVector>

#include <atomic>
#include <mutex>
#include <thread>

// Sound for measuring how the recorder places what a program plays: a
// playback stream on a sink (the default output, as a program's, or a
// microphone's feed) with little buffered, a burst of its own frequency
// every clap period over a quiet hum. Each clap is when its burst's first
// sample is played, as the server's timing says (the time it is written
// plus what still waits before it), averaged over the writes until then.
// The times are on Clapper::nowUs's clock.
class ClapPlayer
{
public:
    static constexpr int kRate = 48000;

    // sink: empty for the default output.
    ClapPlayer(const QString &sink, double burstHz, int clapPeriodMs = 1000, const QString &name = "clap player");
    ~ClapPlayer();

    bool start(QString *error);
    void stop();
    QVector<qint64> clapTimes() const;
    // The stream's latency as last reported, microseconds.
    qint64 latencyUs() const { return m_latency; }

private:
    void run();

    QString m_sink, m_name;
    double m_hz;
    int m_period;
    void *m_stream = nullptr;
    std::atomic<bool> m_running{false};
    std::atomic<qint64> m_latency{0};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QVector<qint64> m_claps;
};

#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The front end tells, on lines of their own, when it leaves a source of
// all sound out of the mix: one that stopped delivering or went away, from
// then on, and one the server no longer mixes, for the whole segment. This
// reads them from the sound run's output as it comes.
class SoundNotices
{
public:
    struct Notice
    {
        QString part;  // "computer" or "microphone"
        bool fromNow;  // from when it was told; else for the whole segment
        QString said;  // the line that told it
    };

    // About how long after a source went quiet or away the front end tells
    // of it: it looks every 200 ms and ends a reading that got nothing at
    // two looks in a row.
    static constexpr qint64 kToldAfterMs = 400;

    // The notices on the lines chunk completes.
    QVector<Notice> read(const QByteArray &chunk);
    // A new run: nothing of the last one's output is left.
    void clear()
    {
        m_line.clear();
        m_latency = 0;
        m_mixed = false;
    }
    // How long the source holds its sound before the run gets it, in
    // seconds, as the front end told it; 0 when it did not.
    double latency() const { return m_latency; }
    // Whether the run mixes sources itself, each placed on its own stamps.
    bool mixed() const { return m_mixed; }

private:
    QByteArray m_line; // the sound's output since its last full line
    double m_latency = 0;
    bool m_mixed = false;
};

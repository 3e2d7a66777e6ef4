#pragma once

#include <QByteArray>
#include <QVector>

// Where a sound recording's samples really lie in time. The sound input
// stamps what it reads, but its first stamps are only rough ones: the
// input's clock settles over the first few tenths of a second and may end up
// tens of milliseconds away from them. Later, what counting samples cannot
// tell: a stretch the sound server lost, and a sound card whose clock runs a
// little fast or slow. The input's stamps follow either only slowly (after
// a stall of a quarter second they crept over some three seconds), so these
// are read from when each block arrived instead: a block never arrives
// before it was heard, only late, and the earliest arrivals around a block
// (before and after it) show where it lies to a millisecond or two. The
// recording reports, for every block of sound, the stamp the input gave it,
// when it arrived, and its sample count.
class SoundClock
{
public:
    void reset();
    // A piece of the recording's standard error, as it comes.
    void feed(const QByteArray &chunk);
    // Seconds to add to the first stamp so that counting samples from it
    // gives their settled times, over the whole recording so far; 0 while
    // nothing was reported.
    double drift() const;
    int blocks() const { return m_deviation.size(); }
    // Seconds of sound before the block.
    double startOf(int block) const { return m_start.at(block); }
    // The first block after the next seconds of sound, or blocks() when not
    // reported yet.
    int blockAfter(double seconds) const;
    // What drift() says for the sound around the block only: the settled
    // stamps at the start, moved as the arrivals around the block moved
    // since; without arrivals, the median of the stamps around the block.
    double deviationAround(int block) const;
    // Whether every block deviationAround() would read is reported.
    bool settledAround(int block) const;

private:
    void readLine(const QByteArray &line);
    // The blocks deviationAround() reads.
    void windowOf(int block, int *first, int *last) const;
    // The earliest arrival around the block, less its count; NaN while the
    // blocks it needs are not reported.
    double arrivalAround(int block) const;
    double earliest(int first, int last) const;
    double stampsAround(int block) const;

    QByteArray m_partial;
    QVector<double> m_deviation;
    QVector<double> m_start;
    QVector<double> m_arrival; // seconds, by block; NaN where not reported
    // Where the settled stamps put the start, and the arrivals there.
    mutable double m_startStamps = 0, m_startArrival = 0;
    mutable bool m_startKnown = false;
    double m_counted = 0; // seconds of sound before the next block
};

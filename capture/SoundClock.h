#pragma once

#include <QByteArray>
#include <QVector>

// Where a sound recording's samples really lie in time. The sound input
// stamps what it reads, but its first stamps are only rough ones: the
// input's clock settles over the first few tenths of a second and may end up
// tens of milliseconds away from them. Later the stamps tell what counting
// samples cannot: a stretch the sound server lost (the stamps jump ahead of
// the count) and a sound card whose clock runs a little fast or slow (the
// stamps creep away from the count). The recording reports, for every block
// of sound, the stamp the input gave it and its sample count.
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
    // blocks within half a second of it on either side, their median, so
    // that neither a stray stamp nor the block's own place next to a jump
    // moves it.
    double deviationAround(int block) const;
    // Whether every block deviationAround() would read is reported.
    bool settledAround(int block) const;

private:
    void readLine(const QByteArray &line);
    // The blocks deviationAround() reads.
    void windowOf(int block, int *first, int *last) const;

    QByteArray m_partial;
    QVector<double> m_deviation;
    QVector<double> m_start;
    double m_counted = 0; // seconds of sound before the next block
};

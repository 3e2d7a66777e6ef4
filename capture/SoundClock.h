#pragma once

#include <QByteArray>
#include <QVector>

// Where a sound recording's samples really lie in time. The sound input
// stamps what it reads with the wall clock, but its first stamp is only a
// rough one: the input's clock settles over the first few tenths of a second
// and may end up tens of milliseconds away from it. The recording reports,
// for every block of sound, the stamp the input gave it and its sample
// count; from these, once settled, follows how far the samples lie from
// where counting from the first stamp puts them.
class SoundClock
{
public:
    void reset();
    // A piece of the recording's standard error, as it comes.
    void feed(const QByteArray &chunk);
    // Seconds to add to the first stamp so that counting samples from it
    // gives their settled times; 0 while nothing was reported.
    double drift() const;
    int blocks() const { return m_deviation.size(); }

private:
    void readLine(const QByteArray &line);

    QByteArray m_partial;
    QVector<double> m_deviation;
    double m_counted = 0; // seconds of sound before the next block
};

#pragma once

#include <QByteArray>

// Plays 16-bit stereo sound a very little faster or slower, so that a sound
// card whose clock runs a few hundred parts per million off the picture's
// stays with it without a step anyone could hear. At a ratio of exactly one
// the samples pass unchanged, two frames late (the interpolation looks that
// far ahead).
class SoundStretch
{
public:
    void reset();
    // Appends to out the sound of frames input frames at ratio output frames
    // per input frame (within a few parts in a thousand of one).
    void process(const char *input, qint64 frames, double ratio, QByteArray *out);
    // Appends what is still held back, as at the end of the sound.
    void flush(QByteArray *out);
    // Output frames the input given so far still owes.
    double held() const { return double(m_tail.size() / 4) - m_at; }

private:
    void run(const QByteArray &work, qint64 available, double step, QByteArray *out);

    QByteArray m_tail;   // the last input frames, up to three, for the next call
    double m_at = 0;     // the next output frame's place, in frames from the tail's start
};

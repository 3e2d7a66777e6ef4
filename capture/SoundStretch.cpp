/*
 * Resamples 16-bit stereo by interpolating at fractional places. Each process() call joins the up
 * to three frames held from the last call to the new input and emits output while the place m_at
 * stays two frames short of the end. It then moves m_at back by the frames it dropped, so m_at
 * counts from the new tail.
 */
#include "SoundStretch.h"

#include <QtEndian>

#include <cmath>

namespace {

const int kFrameBytes = 4;
const int kKeep = 3;

inline double sampleAt(const QByteArray &work, qint64 frame, int channel, qint64 frames)
{
    // Places outside the frames are clamped to the first or last frame, so at the edges the curve
    // repeats that frame.
    frame = qBound<qint64>(0, frame, frames - 1);
    return qFromLittleEndian<qint16>(work.constData() + frame * kFrameBytes + channel * 2);
}

} // namespace

void SoundStretch::reset()
{
    m_tail.clear();
    m_at = 0;
}

void SoundStretch::process(const char *input, qint64 frames, double ratio, QByteArray *out)
{
    if (frames <= 0)
        return;
    const QByteArray work = m_tail + QByteArray::fromRawData(input, int(frames * kFrameBytes));
    const qint64 available = work.size() / kFrameBytes;
    // Back on time: the output takes whole input frames again, unchanged.
    if (ratio == 1.0)
        m_at = std::round(m_at);
    // Each output frame needs the two input frames after its place.
    run(work, available - 2, 1.0 / ratio, out);
    // Example: with 3 held and 100 new frames, 103 are available; 100 are dropped, so m_at falls
    // by 100 and the three kept frames begin at index 0.
    const qint64 kept = qMin<qint64>(kKeep, available);
    m_at -= double(available - kept);
    m_tail = work.right(int(kept * kFrameBytes));
}

void SoundStretch::flush(QByteArray *out)
{
    const qint64 available = m_tail.size() / kFrameBytes;
    // No input follows, so every held frame is emitted at ratio one, with the frames past the end
    // clamped to the last one.
    run(m_tail, available, 1.0, out);
    reset();
}

void SoundStretch::run(const QByteArray &work, qint64 limit, double step, QByteArray *out)
{
    const qint64 frames = work.size() / kFrameBytes;
    // The 1e-9 keeps a place that lands on the limit, but sits just below it through rounding,
    // from taking a frame.
    while (m_at < double(limit) - 1e-9) {
        const qint64 i = qint64(std::floor(m_at));
        const double t = m_at - double(i);
        char frame[kFrameBytes];
        for (int c = 0; c < 2; ++c) {
            double v;
            if (t == 0) {
                v = sampleAt(work, i, c, frames);
            } else {
                // Cubic through the four frames around the place (Catmull-Rom).
                const double p0 = sampleAt(work, i - 1, c, frames), p1 = sampleAt(work, i, c, frames),
                             p2 = sampleAt(work, i + 1, c, frames), p3 = sampleAt(work, i + 2, c, frames);
                v = p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
            }
            // Rounded, then clamped to the 16-bit range, because the cubic can overshoot the
            // samples around it.
            qToLittleEndian<qint16>(qint16(qBound(-32768.0, std::round(v), 32767.0)), frame + c * 2);
        }
        out->append(frame, kFrameBytes);
        m_at += step;
    }
}

#include "SoundClock.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

// Every block's stamp and arrival as read, to see what a sound server really
// reports around a stall: QT_LOGGING_RULES="capture.soundclock.debug=true".
Q_LOGGING_CATEGORY(lcSoundClock, "capture.soundclock", QtInfoMsg)

namespace {
// Sound read while the input's clock is still settling.
const double kSettlingSeconds = 0.3;
// A block's deviation is read from the sound this far before and after it.
const double kAroundSeconds = 0.5;
// Arrivals are read this far before and after a block: a block held up
// longer (a stall that lost nothing, delivered late) would read as sound
// lost.
const double kArrivalsSeconds = 1.0;
// A segment is placed by its stamps over this much of its start.
const double kStartSeconds = 2.0;

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}
} // namespace

void SoundClock::reset()
{
    m_partial.clear();
    m_deviation.clear();
    m_start.clear();
    m_arrival.clear();
    m_counted = 0;
    m_startKnown = false;
}

void SoundClock::feed(const QByteArray &chunk)
{
    m_partial += chunk;
    int end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        readLine(m_partial.left(end));
        m_partial.remove(0, end + 1);
    }
    // Progress lines end in a carriage return only; they say nothing here.
    const int cr = m_partial.lastIndexOf('\r');
    if (cr >= 0)
        m_partial.remove(0, cr + 1);
}

void SoundClock::readLine(const QByteArray &line)
{
    // The count's own stamps are read whole: as seconds they are printed to
    // six digits, a hundredth of a second after some twenty minutes.
    static const QRegularExpression block(
        "\\] n:\\s*(\\d+) pts:\\s*(-?\\d+) pts_time:\\S+ .*\\brate:(\\d+) nb_samples:(\\d+)");
    const QRegularExpressionMatch m = block.match(QString::fromUtf8(line));
    if (!m.hasMatch())
        return;
    const int n = m.captured(1).toInt();
    const int rate = m.captured(3).toInt();
    const int samples = m.captured(4).toInt();
    if (rate <= 0)
        return;
    const double stamp = m.captured(2).toDouble() / rate;
    if (line.contains("ashowinfo@arrival")) {
        // Its own line, before or after the block's other one.
        if (n >= 0 && n < (1 << 26)) {
            while (m_arrival.size() <= n)
                m_arrival << std::nan("");
            m_arrival[n] = stamp;
            qCDebug(lcSoundClock, "block %d arrived %.6f", n, stamp);
        }
        return;
    }
    qCDebug(lcSoundClock, "block %d stamp %.6f counted %.6f samples %d", m_deviation.size(), stamp, m_counted,
            samples);
    m_deviation << stamp - m_counted;
    m_start << m_counted;
    m_counted += double(samples) / rate;
}

double SoundClock::drift() const
{
    const int settled = blockAfter(kSettlingSeconds);
    return median(settled < m_deviation.size() ? m_deviation.mid(settled) : m_deviation);
}

int SoundClock::blockAfter(double seconds) const
{
    return int(std::lower_bound(m_start.cbegin(), m_start.cend(), seconds - 1e-9) - m_start.cbegin());
}

void SoundClock::windowOf(int block, int *first, int *last) const
{
    const int settled = blockAfter(kSettlingSeconds);
    const double at = block < m_start.size() ? m_start.at(block) : m_counted;
    // The settling blocks read as the first settled ones do.
    const double from = qMax(at, m_start.isEmpty() || settled >= m_start.size() ? 0.0 : m_start.at(settled));
    *first = qMax(settled, blockAfter(from - kAroundSeconds));
    // As many after it as before, so that a jump in the stamps is read at
    // the block where it is.
    *last = blockAfter(from + kAroundSeconds + 1e-6) - 1;
}

double SoundClock::stampsAround(int block) const
{
    int first, last;
    windowOf(block, &first, &last);
    last = qMin(last, m_deviation.size() - 1);
    if (first > last)
        return drift();
    return median(m_deviation.mid(first, last - first + 1));
}

double SoundClock::earliest(int first, int last) const
{
    double low = std::numeric_limits<double>::infinity();
    for (int k = first; k <= last; ++k) {
        if (k >= m_arrival.size() || k >= m_start.size() || std::isnan(m_arrival.at(k)))
            continue;
        low = qMin(low, m_arrival.at(k) - m_start.at(k));
    }
    return low;
}

double SoundClock::arrivalAround(int block) const
{
    const int settled = blockAfter(kSettlingSeconds);
    if (settled >= m_start.size())
        return std::nan("");
    block = qMax(block, settled);
    const double at = m_start.at(qMin(block, m_start.size() - 1));
    const int before = qMax(settled, blockAfter(at - kArrivalsSeconds));
    const int after = blockAfter(at + kArrivalsSeconds + 1e-6) - 1;
    // The earliest before it and the earliest after it: where the sound
    // lost a stretch, the later of the two is the block's own side. A side
    // cut short (the start, the end so far) may not hold an arrival on time
    // and is left out where the other one is whole.
    const bool wholeBefore = at - kArrivalsSeconds >= m_start.at(settled) - 1e-6;
    const bool wholeAfter = after + 1 < m_start.size();
    double early = std::numeric_limits<double>::infinity();
    if (wholeBefore || !wholeAfter)
        early = earliest(before, block);
    if (wholeAfter || !wholeBefore)
        early = std::isinf(early) ? earliest(block, after) : qMax(early, earliest(block, after));
    return std::isinf(early) ? std::nan("") : early;
}

double SoundClock::deviationAround(int block) const
{
    if (m_arrival.isEmpty())
        return stampsAround(block);
    if (!m_startKnown) {
        // The segment's place is read from its first seconds of stamps, as
        // a source that hands its sound on in lumps stamps them unevenly;
        // and taken once, so that what the segment was placed by stays.
        const int settled = blockAfter(kSettlingSeconds), until = blockAfter(kStartSeconds);
        if (until >= m_deviation.size() || until >= m_arrival.size() || settled >= until)
            return stampsAround(block);
        m_startStamps = median(m_deviation.mid(settled, until - settled));
        m_startArrival = earliest(settled, until - 1);
        if (std::isinf(m_startArrival))
            return stampsAround(block);
        m_startKnown = true;
    }
    const double arrival = arrivalAround(block);
    return std::isnan(arrival) ? m_startStamps : m_startStamps + arrival - m_startArrival;
}

bool SoundClock::settledAround(int block) const
{
    // Known only once a block beyond the window has been reported, and when
    // it arrived where arrivals are reported.
    int first, last;
    windowOf(block, &first, &last);
    if (last + 1 >= m_deviation.size())
        return false;
    if (m_arrival.isEmpty())
        return true;
    const int until = blockAfter(kStartSeconds);
    if (until >= m_deviation.size() || until >= m_arrival.size())
        return false;
    const double at = m_start.at(qMin(qMax(block, first), m_start.size() - 1));
    const int after = blockAfter(at + kArrivalsSeconds + 1e-6);
    return after < m_deviation.size() && after < m_arrival.size();
}

#include "SoundClock.h"

#include <QRegularExpression>

#include <algorithm>

namespace {
// Sound read while the input's clock is still settling.
const double kSettlingSeconds = 0.3;
// A block's deviation is read from the sound this far before and after it.
const double kAroundSeconds = 0.5;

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
    m_counted = 0;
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
    static const QRegularExpression block(
        "\\] n:\\s*\\d+ pts:\\s*-?\\d+ pts_time:(-?[0-9.e+-]+) .*\\brate:(\\d+) nb_samples:(\\d+)");
    const QRegularExpressionMatch m = block.match(QString::fromUtf8(line));
    if (!m.hasMatch())
        return;
    const double stamp = m.captured(1).toDouble();
    const int rate = m.captured(2).toInt();
    const int samples = m.captured(3).toInt();
    if (rate <= 0)
        return;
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

double SoundClock::deviationAround(int block) const
{
    int first, last;
    windowOf(block, &first, &last);
    last = qMin(last, m_deviation.size() - 1);
    if (first > last)
        return drift();
    return median(m_deviation.mid(first, last - first + 1));
}

bool SoundClock::settledAround(int block) const
{
    // Known only once a block beyond the window has been reported.
    int first, last;
    windowOf(block, &first, &last);
    return last + 1 < m_deviation.size();
}

#include "SoundClock.h"

#include <QRegularExpression>

#include <algorithm>

namespace {
// Blocks read while the input's clock is still settling.
const int kSettling = 3;
}

void SoundClock::reset()
{
    m_partial.clear();
    m_deviation.clear();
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
    m_counted += double(samples) / rate;
}

double SoundClock::drift() const
{
    QVector<double> settled = m_deviation.size() > kSettling ? m_deviation.mid(kSettling) : m_deviation;
    if (settled.isEmpty())
        return 0;
    std::nth_element(settled.begin(), settled.begin() + settled.size() / 2, settled.end());
    return settled[settled.size() / 2];
}

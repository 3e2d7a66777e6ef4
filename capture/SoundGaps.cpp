#include "SoundGaps.h"

#include <algorithm>
#include <limits>

void SoundGaps::clear()
{
    m_all.clear();
    m_parts.clear();
}

void SoundGaps::missingIn(qint64 fromMs, qint64 toMs)
{
    // Spans that meet or overlap become one, an open one staying open.
    const auto end = [](const QPair<qint64, qint64> &gap) {
        return gap.second < 0 ? std::numeric_limits<qint64>::max() : gap.second;
    };
    Spans gaps = m_all;
    gaps.append({fromMs, toMs});
    std::sort(gaps.begin(), gaps.end());
    m_all.clear();
    for (const auto &gap : qAsConst(gaps)) {
        // Compared this way round: an open span's end is the largest number
        // there is, and a second more would overflow.
        if (!m_all.isEmpty() && gap.first - 1000 <= end(m_all.last())) {
            if (end(gap) > end(m_all.last()))
                m_all.last().second = gap.second;
        } else {
            m_all.append(gap);
        }
    }
}

void SoundGaps::segmentEnded(qint64 recordedMs, bool withSound)
{
    if (withSound && !m_all.isEmpty() && m_all.last().second < 0)
        m_all.last().second = recordedMs;
    // A source left out of the mix is read again with the next segment.
    for (auto &gaps : m_parts)
        if (!gaps.isEmpty() && gaps.last().second < 0)
            gaps.last().second = recordedMs;
}

void SoundGaps::openGap(Spans &gaps, qint64 recordedMs)
{
    if (!gaps.isEmpty() && gaps.last().second >= recordedMs - 1000)
        gaps.last().second = -1;
    else
        gaps.append({recordedMs, -1});
}

QVariantList SoundGaps::spansInSeconds(const Spans &gaps, qint64 recordedMs)
{
    QVariantList spans;
    for (const auto &gap : gaps)
        spans << int(gap.first / 1000) << int((gap.second < 0 ? recordedMs : gap.second) / 1000);
    spans << int(recordedMs / 1000);
    return spans;
}

QVariantList SoundGaps::partSpansToTell(const Spans &part, const Spans &all, qint64 recordedMs)
{
    // Cut in the seconds the user reads: a source lost a moment before all
    // the sound went is no news of its own when both read the same.
    const QVariantList told = spansInSeconds(part, recordedMs);
    const QVariantList covered = spansInSeconds(all, recordedMs);
    QVariantList left;
    for (int i = 0; i + 2 < told.size(); i += 2) {
        QVector<QPair<int, int>> pieces{{told.at(i).toInt(), told.at(i + 1).toInt()}};
        for (int j = 0; j + 2 < covered.size(); j += 2) {
            const int from = covered.at(j).toInt(), to = covered.at(j + 1).toInt();
            QVector<QPair<int, int>> cut;
            for (const auto &piece : qAsConst(pieces)) {
                if (piece.first >= from && piece.second <= to)
                    continue;
                // Under a second without sound, told as a moment: the source's
                // span is not split around it.
                if (from == to) {
                    cut.append(piece);
                    continue;
                }
                if (piece.first < from)
                    cut.append({piece.first, qMin(piece.second, from)});
                if (piece.second > to)
                    cut.append({qMax(piece.first, to), piece.second});
            }
            pieces = cut;
        }
        for (const auto &piece : qAsConst(pieces))
            left << piece.first << piece.second;
    }
    if (!left.isEmpty())
        left << told.last();
    return left;
}

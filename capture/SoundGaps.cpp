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
    // Spans that meet, overlap or lie under half a second apart (which the
    // whole seconds told cannot show) become one, an open one staying open;
    // sound a second long between two is told as there.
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
        if (!m_all.isEmpty() && gap.first - kJoinsWithinMs <= end(m_all.last())) {
            if (end(gap) > end(m_all.last()))
                m_all.last().second = gap.second;
        } else {
            m_all.append(gap);
        }
    }
}

void SoundGaps::segmentEnded(qint64 recordedMs, bool withSound)
{
    // A span opened on the segment's clock past the end of its picture
    // (the clock runs on while the picture's last frames are written)
    // starts at that end.
    const auto close = [recordedMs](QPair<qint64, qint64> &gap) {
        gap.first = qMin(gap.first, recordedMs);
        gap.second = recordedMs;
    };
    if (withSound && !m_all.isEmpty() && m_all.last().second < 0)
        close(m_all.last());
    // A source left out of the mix is read again with the next segment.
    for (auto &gaps : m_parts)
        if (!gaps.isEmpty() && gaps.last().second < 0)
            close(gaps.last());
}

void SoundGaps::openGap(Spans &gaps, qint64 recordedMs)
{
    // Lost already: told once, however many ways it was found (the routing
    // before the segment and the run at its start both find a microphone
    // gone).
    if (!gaps.isEmpty() && gaps.last().second < 0)
        return;
    if (!gaps.isEmpty() && gaps.last().second >= recordedMs - 1000)
        gaps.last().second = -1;
    else
        gaps.append({recordedMs, -1});
}

qint64 SoundGaps::toSeconds(qint64 ms)
{
    return (ms + 500) / 1000;
}

QVariantList SoundGaps::spansInSeconds(const Spans &gaps, qint64 recordedMs)
{
    // To the nearest second, so what is told is never more than half a
    // second off the file: cut to whole seconds, a span from 0 to 1.7 s
    // read "to 0:01".
    QVariantList spans;
    const qint64 total = toSeconds(recordedMs);
    for (const auto &gap : gaps) {
        const qint64 fromMs = gap.first, toMs = gap.second < 0 ? recordedMs : gap.second;
        // Nothing of the file is silent there (the sound went as the
        // segment's picture ended).
        if (toMs <= fromMs)
            continue;
        qint64 from = toSeconds(fromMs), to = toSeconds(toMs);
        // A silence under a second can round to no length at all ("from
        // 0:03 to 0:03" for 2.6 to 3.4 s): told as the second its middle
        // falls in, one end still within half a second of the file and the
        // other under a second off. (The whole seconds about it would put
        // both ends up to a second off, telling sound as missing that is
        // there.) One in the recording's last moments reads "from ... on"
        // and ends with it.
        if (to <= from) {
            from = (fromMs + toMs) / 2 / 1000;
            to = from + 1;
            if (to > total)
                to = qMax(total, from);
        }
        spans << int(from) << int(to);
    }
    spans << int(total);
    return spans;
}

QVariantList SoundGaps::partSpansToTell(const Spans &part, const Spans &all, qint64 recordedMs)
{
    const auto end = [recordedMs](const QPair<qint64, qint64> &gap) {
        return gap.second < 0 ? recordedMs : gap.second;
    };
    Spans left;
    for (const auto &span : part) {
        Spans pieces{{span.first, end(span)}};
        for (const auto &silent : all) {
            const qint64 from = silent.first, to = end(silent);
            Spans cut;
            for (const auto &piece : qAsConst(pieces)) {
                // Looked at first: a piece of no length at the silence's
                // edge (a segment closed as soon as it began) is in it too.
                if (piece.first >= from && piece.second <= to)
                    continue;
                if (piece.second <= from || piece.first >= to) {
                    cut.append(piece);
                    continue;
                }
                // Under a second without any sound is told as a moment: the
                // source's span is not split around it.
                if (to - from < kCutsFromMs) {
                    cut.append(piece);
                    continue;
                }
                // What is left beside the silence is news of its own only
                // when it lasts: a source lost a moment before all the sound
                // went reads the same as the silence.
                if (piece.first < from && from - piece.first >= kCutsFromMs)
                    cut.append({piece.first, from});
                if (piece.second > to && piece.second - to >= kCutsFromMs)
                    cut.append({to, piece.second});
            }
            pieces = cut;
        }
        left += pieces;
    }
    const QVariantList spans = spansInSeconds(left, recordedMs);
    // Only the recording's length: nothing of the file lacks the source.
    return spans.size() < 3 ? QVariantList() : spans;
}

#pragma once

#include <QMap>
#include <QPair>
#include <QString>
#include <QVariantList>
#include <QVector>

// The record of a recording's missing sound: the spans the file has no
// sound at all, and per source of all sound ("computer", "microphone") the
// spans the mix went on without it. Times are milliseconds of the
// recording.
class SoundGaps
{
public:
    // Spans of the recording in milliseconds: start and end, an end of -1
    // meaning the span is still open.
    using Spans = QVector<QPair<qint64, qint64>>;

    void clear();
    bool isEmpty() const { return m_all.isEmpty(); }
    const Spans &all() const { return m_all; }
    const QMap<QString, Spans> &parts() const { return m_parts; }

    // All sound is lost from recordedMs on, until the segment ends.
    void lostAt(qint64 recordedMs) { openGap(m_all, recordedMs); }
    // The same for one source of all sound.
    void partLostAt(const QString &part, qint64 recordedMs) { openGap(m_parts[part], recordedMs); }
    // A span of the recording whose sound is silence in the file.
    void missingIn(qint64 fromMs, qint64 toMs);
    // The segment has ended at recordedMs: spans still open end there.
    // withSound: the recording takes sound at all.
    void segmentEnded(qint64 recordedMs, bool withSound);

    // Opens a span without sound at recordedMs (its end -1 while open); a
    // span that follows on from the previous one extends it.
    static void openGap(Spans &gaps, qint64 recordedMs);
    // The spans in whole seconds, each time rounded to the nearest, and
    // last the length of the whole recording. A span that would round to
    // no length is told as the whole second its middle falls in; one that
    // holds no time of the file is left out.
    static QVariantList spansInSeconds(const Spans &gaps, qint64 recordedMs);
    // The spans one source of all sound was missing, in whole seconds as
    // soundPartMissing tells them, less the time the file has no sound at
    // all (`all`), which soundMissing tells already; empty when nothing is
    // left.
    static QVariantList partSpansToTell(const Spans &part, const Spans &all, qint64 recordedMs);
    // Milliseconds to the nearest whole second.
    static qint64 toSeconds(qint64 ms);

private:
    // A silence shorter than this does not cut a source's span, and what
    // is left of a span beside a silence is told only from this long on.
    static constexpr qint64 kCutsFromMs = 1000;
    // Silenced spans closer than this are one.
    static constexpr qint64 kJoinsWithinMs = 500;

    // Spans without sound.
    Spans m_all;
    // The same per source of all sound the mix went on without.
    QMap<QString, Spans> m_parts;
};

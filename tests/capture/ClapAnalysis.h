#pragma once

#include <QString>
#include <QVector>

// Reads a recording made while a Clapper ran: which moment each frame shows,
// where the recording was paused, and when each clap is heard against when
// it is seen.
class ClapAnalysis
{
public:
    struct Segment
    {
        double firstPts = 0, lastPts = 0;  // file time of its first and last frame, s
        double firstWall = 0, lastWall = 0; // clapper time those frames show, s
        double shift = 0;                   // file time minus clapper time, s
        int frames = 0;
        QVector<double> offsetsMs;          // sound minus picture for each clap heard
        int clapsExpected = 0;              // claps well inside its picture
        double resumeLatencyMs = -1;        // from its key press to its first frame
        double videoPadAfterMs = 0;         // picture held past one frame at the next join
        double audioPadAfterMs = 0;         // sound missing at the next join
        double meanOffsetMs() const;
    };

    // tickUs and paintUs: when each tick was on screen and when its
    // painting was asked for (the tick before stays on screen until then);
    // keyUs: the clapper-clock time of each start or resume, in order;
    // pauseUs: of each pause (the last one may be the stop).
    static ClapAnalysis analyse(const QString &file, const QVector<qint64> &tickUs,
                                const QVector<qint64> &paintUs, const QVector<qint64> &clapUs, const QVector<qint64> &keyUs,
                                const QVector<qint64> &pauseUs, double clapPeriod = 1.0);

    QString error;
    QVector<Segment> segments;
    double fileSeconds = 0;      // the container's duration
    double videoSeconds = 0;     // last frame's end
    double capturedSeconds = 0;  // the spans the frames show, summed
    double pressedSeconds = 0;   // the spans between the keys, summed

    // All offsets; their mean, spread (SD) and the two extremes.
    QVector<double> allOffsetsMs() const;
    int clapsHeard() const { return allOffsetsMs().size(); }
    int clapsExpected() const;

    // A human-readable account: one line per segment (or the worst ones) and
    // a summary.
    QString report(const QString &title, bool everySegment) const;
    QString summaryRow(const QString &title) const;
    static QString summaryHeader();
};

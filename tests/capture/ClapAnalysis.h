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
        QVector<double> clapSeconds;        // and when that clap was, on the clapper's clock, s
        double keyWall = 0;                 // its key press on the clapper's clock, s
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

    // The same recording's sound measured again against other claps (another
    // leg of it, its bursts of bandHz, heard through a narrow band around
    // that frequency; 0 for the whole sound).
    ClapAnalysis withSound(const QString &file, const QVector<qint64> &clapUs, double bandHz,
                           double clapPeriod = 1.0) const;

    QString error;
    qint64 originUs = 0;         // the clapper time the seconds above count from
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

    // Over a long recording: the mean offset of the claps of its first and
    // of its last minute, and the slope of the offsets against their time
    // (least squares), ms per minute: between the steps (jumps of more than
    // 20 ms from one clap to the next, each a stretch of its own), and over
    // all, which a sawtooth of corrections flattens.
    struct Drift
    {
        double startMs = 0, endMs = 0, perMinuteMs = 0, overallPerMinuteMs = 0;
        int startClaps = 0, endClaps = 0;
        QVector<QPair<double, double>> steps; // when (s from the first clap) and how far, ms
    };
    Drift drift(double spanSeconds = 60) const;
    // Offsets before, around and after a stall of the sound server that
    // began at stallUs (clapper clock) and lasted stallSeconds: each clap
    // with its time from the recording's start.
    QString stallReport(qint64 stallUs, double stallSeconds) const;
    static QString summaryHeader();

private:
    void measureSound(const QString &file, const QVector<qint64> &clapUs, double clapPeriod, double bandHz);
};

#pragma once

#include <QAtomicInteger>
#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;
struct CaptureFailure;

// How the engine waits for a run of ffmpeg and reads what it said and made.
class FfmpegRun
{
public:
    // How far a file's length may be from what went into it: a frame or two.
    static const double kLengthTolerance;

    // Gives a process waitMs to end by itself; one that does not is
    // terminated, then killed, so it never outlives the step that ran it.
    // True when it ended by itself in time.
    static bool endWithin(QProcess &process, int waitMs);
    // Gives a run that writes its file as it goes idleMs at a time for as
    // long as the file grows, then ends it as endWithin does; given up at
    // once when abort is set. True when it ended by itself.
    static bool endOnceIdle(QProcess &process, const QString &file, int idleMs,
                            const QAtomicInteger<int> *abort = nullptr);
    // Whether a finished run of ffmpeg made its output file.
    static bool succeeded(const QProcess &process, const QString &output);

    // The wall-clock time, in seconds, at which a recording's input began,
    // as ffmpeg reports it when it opens the input; NaN when not (yet)
    // reported.
    static double inputStart(const QByteArray &head);
    // Keeps the start of a run's output, where it tells of its inputs, as
    // chunks of it arrive: bounded, as a run reports on for hours.
    static void keepHead(QByteArray *head, const QByteArray &chunk);
    // The number of video frames a run of ffmpeg wrote, from its last
    // progress line; -1 when it printed none.
    static int framesWritten(const QByteArray &errors);
    // Why a run that was to make a part into a segment failed.
    static void partFailed(const QByteArray &errors, CaptureFailure *failure);

    // Gives a merged segment the last change of its parts.
    static void stampAsParts(const QString &file, const QStringList &parts);
};

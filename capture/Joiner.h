#pragma once

#include "CaptureFailure.h"
#include "CaptureParams.h"
#include "OutputCheck.h"

#include <QAtomicInteger>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

// Joins the segments of a recording into the file the user keeps, and lets
// another thread end a join in progress at once.
class Joiner
{
public:
    // waitMs: how long a check of the file is given; concatWaitMs: how long
    // the join is given each time without its file growing. Both are read
    // at every join.
    Joiner(CaptureParams &params, const int &waitMs, const int &concatWaitMs);
    ~Joiner();

    // encodedSound: the recording's sound, encoded already, to be copied.
    bool join(const QString &folder, const QStringList &segments, const QString &extension,
              QString *target, CaptureFailure *failure, const RawSegment &raw = RawSegment(),
              bool withSound = true, const QString &encodedSound = QString());

    // Starts the join the stop is expected to run, held before ffmpeg's
    // main until join() asks for exactly it: loading ffmpeg takes a tenth
    // of a second, done while the last segment's runs end. withSound: the
    // recording has sound, encodedSound: encoded as recorded. A join that
    // would not copy its sound as it is is not held.
    void hold(const QString &extension, bool withSound, const QString &encodedSound);
    // Ends a held join unrun, where join() did not take it.
    void dropHeld();

    // Ends a join in progress at once (its partial file is removed and its
    // segments kept), and every join after it. Any thread.
    void abort();
    bool aborted() const { return m_aborted.loadAcquire(); }
    const QAtomicInteger<int> &abortFlag() const { return m_aborted; }

private:
    // The segments' list and the file written, as the join in folder will
    // have them.
    QString listIn(const QString &folder) const { return folder + "/textfile.txt"; }
    static QStringList commandFor(const QString &list, const QString &written, const RawSegment &raw,
                                  bool withSound, const QString &encodedSound);
    // The held join where it was held with args and has said that it is
    // held, released; else a fresh one, started.
    std::unique_ptr<QProcess> start(const QString &folder, const QStringList &args);

    OutputCheck::Expected joinedLength(const QString &folder, const QStringList &segments,
                                       const RawSegment &raw, bool withSound) const;

    CaptureParams &m_params;
    const int &m_waitMs;
    const int &m_concatWaitMs;
    // The running join as a process descriptor rather than a number: a
    // number may belong to another process by the time it is signalled.
    QMutex m_mutex;
    int m_pidfd = -1;
    QAtomicInteger<int> m_aborted{0};
    std::unique_ptr<QProcess> m_held;
    QStringList m_heldArgs;
};

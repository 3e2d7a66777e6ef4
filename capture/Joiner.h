#pragma once

#include "CaptureFailure.h"
#include "CaptureParams.h"
#include "OutputCheck.h"

#include <QAtomicInteger>
#include <QMutex>
#include <QString>
#include <QStringList>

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

    // Ends a join in progress at once (its partial file is removed and its
    // segments kept), and every join after it. Any thread.
    void abort();
    bool aborted() const { return m_aborted.loadAcquire(); }
    const QAtomicInteger<int> &abortFlag() const { return m_aborted; }

private:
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
};

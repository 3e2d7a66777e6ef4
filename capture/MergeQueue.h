#pragma once

#include "CaptureFailure.h"

#include <QAtomicInteger>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QQueue>
#include <QStringList>

class CaptureParams;
class QProcess;
class SoundGaps;

// Closed segments' merges. Merges run one at a time, in the order the
// segments were recorded, beside the recording: a long segment takes
// seconds to merge, and a resume must not wait for that. A merge that gives
// no segment is tried without its sound (told as sound missing), else its
// parts are left out of the join and kept apart.
class MergeQueue : public QObject
{
    Q_OBJECT
public:
    struct Merge
    {
        QString name;            // the segment's bare name in params.segments
        QString output;          // the segment's file once merged
        QStringList args;        // the run: with the sound, or the picture alone
        QStringList pictureOnly; // the run if the one with sound fails; empty when tried
        QStringList parts;       // the picture and sound parts it is made of
        bool sound = false;      // the run takes the sound part
        bool track = false;      // the segment has a sound track, its own or silence
        int frames = 0;          // the picture part's frames; 0 when unknown
        qint64 fromMs = 0;       // the segment's span in the recording
        qint64 toMs = 0;
        QByteArray said;         // what its run said, while its file is checked
    };
    // The parts of segments whose merge failed, as they are handed over at
    // the stop.
    struct Lost
    {
        bool any = false;   // some segment's parts were left out
        bool apart = false; // they are in a folder of their own, why.keptFolder
        CaptureFailure why; // why the last of them failed
    };

    // waitMs: how long a merge's file may go without growing before the
    // merge is ended; read at every look.
    MergeQueue(CaptureParams &params, const int &waitMs, SoundGaps &gaps, QObject *parent = nullptr);

    void queue(const Merge &merge);
    // Waits for every queued merge; given up when abort is set.
    void finish(const QAtomicInteger<int> &abort);
    // Forgets the merges not yet begun, and the fallback of the running one.
    void drop();
    // Gives the running merge, if any, waitMs to end, then ends it.
    void endRunning(int waitMs);

    // A segment of the recording was merged with its own sound.
    bool anySound() const { return m_anySound; }
    // A new recording: none of its segments is merged yet.
    void newRecording() { m_anySound = false; }
    bool hasLost() const { return !m_lostParts.isEmpty(); }
    // The lost parts, moved once more into their folder (should that have
    // failed as each was lost), and forgotten.
    Lost takeLost();

signals:
    // A segment's length in params.segmentSeconds is known, or the segment
    // was left out.
    void lengthsChanged();

private:
    void startMerge();
    void runMergeStep(const QStringList &args);
    // The merge's run has ended, or the check of its file.
    void mergeEnded(QProcess *process);
    // The merge gave no segment: it is tried without its sound, or its parts
    // are kept apart.
    void mergeFailed(const QByteArray &errors);
    // Whether the running merge's file has not grown for waitMs.
    bool mergeStalled();
    // Ends the merge once it stalls.
    void watchMerge(QProcess *merge);

    CaptureParams &m_params;
    const int &m_waitMs;
    SoundGaps &m_gaps;
    QQueue<Merge> m_merges;
    Merge m_running;
    QProcess *m_merge = nullptr;
    // m_merge checks the running merge's file.
    bool m_checking = false;
    QElapsedTimer m_mergeClock; // since the running merge's file last grew
    qint64 m_mergeWritten = 0;
    bool m_anySound = false;
    // The parts of the recording's segments whose merge failed, left out of
    // the join, the folder they are kept in, and why the last of them failed.
    QStringList m_lostParts;
    QString m_lostFolder;
    CaptureFailure m_lostWhy;
};

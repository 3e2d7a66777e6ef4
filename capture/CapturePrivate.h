#pragma once

#include "CaptureFailure.h"
#include "CaptureParams.h"
#include "Joiner.h"
#include "MergeQueue.h"
#include "RecordedLength.h"
#include "SegmentRuns.h"
#include "SoundFeed.h"
#include "SoundGaps.h"

#include <QAtomicInteger>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QQueue>
#include <QVariantList>

class LeftoverRecovery;
class QProcess;
class QThread;

enum CaptureState { Stopped = 0, Recording = 1, Paused = 2 };

// The engine behind the Capture facade. It lives on a thread of its own and
// receives start, pause and stop as queued calls; every ffmpeg process is
// started and waited for there, so no wait ever blocks the main thread.
//
// Every stop that ends a recording is answered with exactly one of
// recordingSaved (the finished file) or recordingFailed (why, and where the
// recorded segments were kept; failedWith carries the same as a record just
// before it). Sound that went missing is told by soundMissing before either,
// and parts of the recording that could not be made into segments by
// partKept: the file lacks them, and they are kept where the failure says
// (with a failed join, apart from the segments).
// A screen capture that ends by itself while recording is told at once by
// screenStopped; the engine has then closed the segment and waits for a stop.
// Segments left by an earlier run are joined by recoverLeftovers, answered
// with leftoverSaved or leftoverKept for each recording found (leftoverSaved,
// too, after a partKept for a part left out). All are emitted
// on the worker thread; connect with an automatic or queued connection.
class CapturePrivate : public QObject
{
    Q_OBJECT
public:
    CapturePrivate();
    ~CapturePrivate() override;

    // The options as the facade has set them on the main thread, guarded by
    // optionsMutex. The worker never reads them directly: queueOptions copies
    // them, with the primary screen's size, for the next command, right before the facade emits it, so a start
    // posted after a stop can never change what the stop is working with.
    QMutex optionsMutex;
    CaptureOptions requested;
    void queueOptions();
    CaptureOptions requestedOptions();
    template <typename T, typename V>
    void setOption(T CaptureOptions::*field, const V &value)
    {
        QMutexLocker lock(&optionsMutex);
        requested.*field = value;
    }

    // Blocks the calling thread until every command posted so far has been
    // handled, at most timeoutMs; true when it was.
    bool waitUntilHandled(int timeoutMs);
    // The same, letting the calling thread's events (but no user input) run
    // meanwhile, so a window can show that the recording is being saved.
    bool waitUntilHandledShowing(int timeoutMs);

    // Ends a join in progress at once (its partial file is removed and its
    // segments kept); for a program that may not wait any longer. Any thread.
    void abortJoin();

    // The id of the screen capture process while it runs, 0 otherwise. Any
    // thread: the process itself belongs to the worker and may be gone.
    qint64 screenProcessId() const;

    // How much of the recording the file will hold so far, in milliseconds:
    // the closed segments' pictures and the running one's from its first
    // frame on. Any thread.
    qint64 recordedMs() const;

    // The programs' sound stopped reaching the recording at monotonicMs
    // (QElapsedTimer's reference clock): the default output moved off the
    // recorder's devices. Told from then to the open segment's end, or from
    // the next segment's start when none is open, unless
    // forgetComputerSoundLeft() comes first (the routing followed the move
    // before that segment). Any thread.
    void computerSoundLeft(qint64 monotonicMs);
    void forgetComputerSoundLeft() { m_computerLeftAt.storeRelease(0); }

    // Spans of the recording in milliseconds: start and end, an end of -1
    // meaning the span is still open.
    using Spans = SoundGaps::Spans;
    // The spans one source of all sound was missing, in whole seconds as
    // soundPartMissing tells them, less the time the file has no sound at
    // all (`all`), which soundMissing tells already; empty when nothing is
    // left.
    static QVariantList partSpansToTell(const Spans &part, const Spans &all, qint64 recordedMs);

    CaptureParams params;
    QProcess *videoProcess = nullptr;
    QProcess *audioProcess = nullptr;
    int state = Stopped;
    QThread *thread = nullptr;

    // How long a recording process is given to end on "q", and a merge to
    // finish, before it is terminated.
    int processWaitMs = 30000;
    // How long the joining of the segments is given before it is terminated.
    int concatWaitMs = 600000;

signals:
    void prepareCaptureAndRecord();
    void cancelPreparedStart();
    void startCaptureAndRecord();
    void stopCaptureAndRecord();
    void pauseCaptureAndRecord();
    void recordingSaved(const QString &filePath);
    void recordingFailed(const QString &reason);
    void failedWith(const CaptureFailure &failure);
    // Spans of the recording without sound, in seconds of the recording:
    // start, end, start, end, ..., and last the length of the whole recording.
    void soundMissing(const QVariantList &spans);
    // The same for one source of all sound, "computer" or "microphone", that
    // was left out of the mix while the other went on; time soundMissing
    // tells already is left out.
    void soundPartMissing(const QString &part, const QVariantList &spans);
    void screenStopped(const CaptureFailure &failure);
    void recoverLeftovers();
    void leftoverSaved(const QString &filePath);
    void leftoverKept(const CaptureFailure &failure);
    void partKept(const CaptureFailure &failure);

private slots:
    void prepareCaptureAndRecordSlot();
    void cancelPreparedStartSlot();
    void startCaptureAndRecordSlot();
    void stopCaptureAndRecordSlot();
    void pauseCaptureAndRecordSlot();
    void threadStarted();
    void recoverLeftoversSlot();

private:
    void takeOptions();
    // last: the recording ends with it, and the join may take its parts
    // as they are; otherwise its merge is queued at once.
    void stopSegment(bool last = false);
    void queueClosedMerge();
    // The closed segment as the join takes it without a merge; invalid when
    // the join could not place it exactly or would lose its sound.
    RawSegment closedAsRaw() const;
    // The screen's run ended or stalled while recording: what was recorded
    // becomes a segment, and the user is told why.
    void screenLost(const QString &why);
    void updateClosedMs();
    // Finishes the sound encoded as it was recorded, where it fits the
    // segments to be joined (raw last): its file; empty when the join is to
    // encode it.
    QString finishEncodedSound(const RawSegment &raw);
    void removeTempFiles();
    // Moves the recording's folder out of the way of the next one and
    // forgets its segments; returns where it is now, to be removed.
    QString setTempAside();
    QString keepSegments();
    void emitFailure(const CaptureFailure &failure);
    void endChildren();
    void beginNewRecording();
    // Records what looking the devices up again before this segment found.
    void tellRoutingChange();
    // Records a pending computerSoundLeft() on the open segment.
    void tellComputerSoundLeft();

    QQueue<CaptureOptions> m_pendingOptions;
    // The record of missing sound, the encoder of the recording's sound,
    // the length recorded so far and the join; the runs of the open segment, the closed segments'
    // merges and the recovery of an earlier run's leftovers use them.
    SoundGaps m_gaps;
    SoundFeed m_feed;
    RecordedLength m_length;
    Joiner m_joiner;
    SegmentRuns *m_runs = nullptr;
    MergeQueue *m_merges = nullptr;
    LeftoverRecovery *m_recovery = nullptr;
    bool m_recovered = false;
    // When the computer sound stopped reaching the recording, not yet
    // recorded; 0: nothing pending.
    QAtomicInteger<qint64> m_computerLeftAt{0};
};

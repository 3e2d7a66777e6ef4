#pragma once

#include "CaptureFailure.h"
#include "CaptureParams.h"
#include "OutputCheck.h"
#include "SoundClock.h"
#include "SoundFeed.h"

#include <QAtomicInteger>
#include <QByteArray>
#include <QElapsedTimer>
#include <QVariantList>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QQueue>
#include <QSet>

class QProcess;
class QThread;
class QTimer;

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
    qint64 screenProcessId() const { return m_screenPid.loadAcquire(); }

    // How much of the recording the file will hold so far, in milliseconds:
    // the closed segments' pictures and the running one's from its first
    // frame on. Any thread.
    qint64 recordedMs() const;

    // Spans of the recording in milliseconds: start and end, an end of -1
    // meaning the span is still open.
    using Spans = QVector<QPair<qint64, qint64>>;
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
    void onScreenEnded();
    void onSoundEnded();
    // Notices a run that stopped delivering while it records.
    void checkStalls();

private:
    void takeOptions();
    void queryDevices();
    // last: the recording ends with it, and the join may take its parts
    // as they are; otherwise its merge is queued at once.
    void stopSegment(bool last = false);
    void queueClosedMerge();
    // The closed segment as the join takes it without a merge; invalid when
    // the join could not place it exactly or would lose its sound.
    RawSegment closedAsRaw() const;
    double soundOffset(bool report = true) const;
    void awaitSoundTail(int pictureFrames);

    // A closed segment's merge. Merges run one at a time, in the order the
    // segments were recorded, beside the recording: a long segment takes
    // seconds to merge, and a resume must not wait for that.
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
    // How the segment closed last is to be merged, until it is: at once, or
    // for a recording's last segment, only if the join cannot take its
    // parts as they are.
    struct Closed
    {
        bool pending = false;
        bool sound = false;  // its sound part is there
        double offset = 0;   // where that part's first sample lies
        bool trim = false;   // the sound ran to the segment's end
        int frames = 0;      // the picture's frame count; 0 when unknown
        qint64 fromMs = 0;   // its span in the recording
        qint64 toMs = 0;
    };
    Closed m_closed;
    // A segment of the recording was merged with its own sound.
    bool m_anySound = false;
    void queueMerge(const Merge &merge);
    void startMerge();
    void runMergeStep(const QStringList &args);
    // The merge's run has ended, or the check of its file.
    void mergeEnded(QProcess *process);
    // The merge gave no segment: it is tried without its sound, or its parts
    // are kept apart.
    void mergeFailed(const QByteArray &errors);
    // Whether the running merge's file has not grown for processWaitMs.
    bool mergeStalled();
    // Ends the merge once it stalls.
    void watchMerge(QProcess *merge);
    // Waits for every queued merge; given up when the join is.
    void finishMerges();
    // Forgets the merges not yet begun, and the fallback of the running one.
    void dropMerges();
    void updateClosedMs();
    // What a piece of a recording left behind holds: a sound track, and its
    // picture's frames (0 when not counted or they could not be).
    struct PieceLook
    {
        bool sound = false;
        int frames = 0;
    };
    PieceLook lookAt(const QString &file, bool countFrames);
    // frames: the picture part's frame count, as for
    // CaptureParams::segmentArguments.
    bool mergeParts(const QString &folder, const QString &picture, const QString &sound,
                    const QString &output, QByteArray *errors = nullptr, bool withSound = false,
                    int frames = 0);
    // encodedSound: the recording's sound, encoded already, to be copied.
    bool join(const QString &folder, const QStringList &segments, const QString &extension,
              QString *target, CaptureFailure *failure, const RawSegment &raw = RawSegment(),
              bool withSound = true, const QString &encodedSound = QString());
    // The sound encoded as it was recorded, finished, where it fits the
    // segments to be joined (raw last); empty when the join is to encode it.
    QString encodedSound(const RawSegment &raw);
    // Passes what the sound part gained to the encoder.
    void feedSound();
    OutputCheck::Expected joinedLength(const QString &folder, const QStringList &segments,
                                       const RawSegment &raw, bool withSound) const;
    // waitMs: how long it is given; processWaitMs when negative.
    void finishProcess(QProcess *process, int waitMs = -1);
    // The screen's run ended or stalled while recording: what was recorded
    // becomes a segment, and the user is told why.
    void screenLost(const QString &why);
    void removeTempFiles();
    QString keepSegments();
    QString setAside(const QString &folder, const QString &prefix);
    QString asideName(const QString &prefix) const;
    // Moves files into folder, made if missing; their paths there, or none
    // when not all could be moved (those are then where they were).
    QStringList moveParts(const QStringList &files, const QString &folder);
    // Moves files into a new folder named with prefix; it, or nothing.
    QString keepParts(const QStringList &files, const QString &prefix);
    static void partFailed(const QByteArray &errors, CaptureFailure *failure);
    void setAsideTemp();
    void recoverFolder(const QString &folder);
    void removeStraySaves(const QString &saveFolder);
    bool dropUnfinishedSave(const QString &folder, QString *saved = nullptr);
    QString setAsideUnreadable(const QString &folder, const CaptureFailure &why);
    void emitFailure(const CaptureFailure &failure);
    void soundLostAt(qint64 recordedMs);
    // A span of the recording whose sound is silence in the file.
    void soundMissingIn(qint64 fromMs, qint64 toMs);
    void readSoundNotice(const QByteArray &chunk);
    void watchErrors(QProcess *process, QByteArray *tail, QByteArray *head);
    void readErrors(QProcess *process, QByteArray *tail, QByteArray *head);
    void endChildren();
    void waitForSoundOpened();
    // The start of a segment's runs, held or not.
    void startRuns(bool held);
    // During a pause, starts the next segment's runs held (HeldRun.h).
    void holdNextSegment();
    void holdRuns();
    // Whether the held run has said it is held (its output looked at, not
    // taken).
    static bool heldSaid(QProcess *run);
    // Whether every held run has said so; wait: waiting for that as long as
    // the hold's bound allows.
    bool holdProven(bool wait);
    void beginNewRecording();
    // Releases the held runs as the segment's own; false when none are fit
    // to be, so the segment is started afresh.
    bool releaseHeld(bool first = false);
    void openFirstSound();
    void startSoundRun(const QProcessEnvironment &environment, bool held);
    // Ends held runs unrun, leaving no trace.
    void discardHeld();

    QQueue<CaptureOptions> m_pendingOptions;
    QQueue<Merge> m_merges;
    // The parts of the recording's segments whose merge failed, left out of
    // the join, the folder they are kept in, and why the last of them failed.
    QStringList m_lostParts;
    QString m_lostFolder;
    CaptureFailure m_lostWhy;
    Merge m_running;
    QProcess *m_merge = nullptr;
    // m_merge checks the running merge's file.
    bool m_checking = false;
    QElapsedTimer m_mergeClock; // since the running merge's file last grew
    qint64 m_mergeWritten = 0;
    QByteArray m_videoErrors;
    QByteArray m_audioErrors;
    // The start of each process's output, where ffmpeg tells when its input
    // began: the wall-clock stamp of the first frame, of the first sample.
    QByteArray m_videoHead;
    QByteArray m_audioHead;
    SoundClock m_soundClock;
    SoundFeed m_feed;
    QString m_lastScreenError;

    // Set while the engine itself ends its processes, so their end is not
    // taken for a failure.
    bool m_closing = false;
    bool m_segmentOpen = false;
    bool m_soundAlive = false;
    QElapsedTimer m_segmentClock;
    qint64 m_recordedMs = 0;
    // Spans without sound.
    Spans m_soundGaps;
    // The same per source of all sound the mix went on without.
    QMap<QString, Spans> m_partGaps;
    QByteArray m_soundLine; // the sound's output since its last full line
    bool m_recovered = false;
    // The next segment's runs wait in videoProcess and audioProcess, loaded
    // but not yet running, with these arguments and screen layout; the
    // closed segment's part names are kept meanwhile.
    bool m_holding = false;
    QStringList m_heldVideoArgs, m_heldAudioArgs;
    QString m_heldLayout, m_heldVideoFile, m_heldAudioFile;
    int m_heldSource = -1;
    QString m_heldMic;

    QElapsedTimer m_holdClock;
    int m_holdGeneration = 0;

    // When each run of the open segment last said anything, and whether it
    // has yet; the screen's run stopped delivering.
    QTimer *m_stallWatch = nullptr;
    QElapsedTimer m_videoHeard, m_audioHeard;
    bool m_videoSaid = false, m_audioSaid = false;
    bool m_screenStalled = false;

    QAtomicInteger<qint64> m_screenPid{0};
    // The closed segments' length, and the wall-clock time of the running
    // segment's first frame (ms since the epoch, 0 before it came).
    QAtomicInteger<qint64> m_closedMs{0};
    QAtomicInteger<qint64> m_liveSinceMs{0};
    void closeLiveSpan();
    // The running join as a process descriptor rather than a number: a
    // number may belong to another process by the time it is signalled.
    QMutex m_joinMutex;
    int m_joinPidfd = -1;
    QAtomicInteger<int> m_joinAborted{0};
};

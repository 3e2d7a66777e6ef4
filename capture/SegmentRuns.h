#pragma once

#include "HeldRuns.h"
#include "SoundAlignment.h"
#include "SoundNotices.h"

#include <QAtomicInteger>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>

class CaptureParams;
class QProcess;
class QTimer;
class RecordedLength;
class SoundFeed;
class SoundGaps;

// The two runs of ffmpeg that record the open segment, the screen's and the
// sound's: started, held ready during a pause or the countdown and released,
// watched for a stall or an end of their own, and ended a little apart at
// the segment's close. Sound they lose goes to the SoundGaps, the sound
// part as it grows to the SoundFeed, and the time they record to the
// RecordedLength; the sound is kept in line with the picture by the
// SoundAlignment.
class SegmentRuns : public QObject
{
    Q_OBJECT
public:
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

    // state: the engine's CaptureState; waitMs: how long a run is given to
    // end on "q". Both are read as they are at each use.
    SegmentRuns(CaptureParams &params, const int &state, const int &waitMs, SoundGaps &gaps,
                SoundFeed &feed, RecordedLength &length, QObject *parent = nullptr);
    ~SegmentRuns() override;

    // Makes the two processes and starts watching them; on the worker thread.
    void setUp();
    QProcess *videoProcess() const { return m_video; }
    QProcess *audioProcess() const { return m_audio; }

    // Lists the devices and chooses those of the recording.
    void queryDevices();

    // During the countdown, holds the first segment's runs ready.
    void hold();
    // During a pause, starts the next segment's runs held (HeldRun.h).
    void holdNext();
    bool holding() const { return m_holding; }
    // Ends held runs unrun, leaving no trace.
    void discardHeld();

    // Whether a segment is open: from its start to its close.
    bool isOpen() const { return m_segmentOpen; }
    // Nothing of an earlier segment may still be running; discard: held
    // runs are no longer wanted.
    void settle(bool discard);
    // Opens a segment: the held runs released (first: those of a prepared
    // start), else started afresh.
    void open(bool first);
    // Closes the open segment; true when it recorded a picture, described
    // by closed(). The last one of a recording leaves its sound run to end
    // by itself where its sound is all encoded already: settle() waits for
    // it.
    bool close(bool last = false);
    const Closed &closed() const { return m_closed; }
    void forgetClosed() { m_closed = Closed(); }
    // Passes what the sound part gained to the encoder.
    void feedSound();
    // The engine ends its processes for good: held runs are ended unrun
    // and the runs' ends are no failure; end() then ends and removes them,
    // each given waitMs.
    void beginEnding();
    void end(int waitMs);

    // The time the closed segments hold, as long as their pictures, in
    // milliseconds; what sound went missing is placed on it.
    qint64 clockedMs() const { return m_recordedMs; }
    // That time at a moment of the monotonic clock (QElapsedTimer's
    // reference) during the open segment, no earlier than its start; -1
    // while no segment is open.
    qint64 clockedAt(qint64 monotonicMs) const
    {
        if (!m_segmentOpen || !m_segmentClock.isValid())
            return -1;
        return m_recordedMs + qMax<qint64>(0, monotonicMs - m_segmentClock.msecsSinceReference());
    }
    // Why the screen's run gave no picture, last.
    QString lastScreenError() const { return m_lastScreenError; }
    // A new recording: no time counted, no error.
    void newRecording();
    // The id of the screen capture process while it runs; any thread.
    qint64 screenProcessId() const { return m_screenPid.loadAcquire(); }

signals:
    // The screen's run ended or stalled while recording: what was recorded
    // is to become a segment, and the user told why.
    void screenLost(const QString &why);

private slots:
    void onScreenEnded();
    void onSoundEnded();
    // Notices a run that stopped delivering while it records.
    void checkStalls();

private:
    void lose(const QString &why);
    void watchErrors(QProcess *process);
    void readErrors(QProcess *process);
    // Sources of all sound the front end told it left out of the mix.
    void noteSourcesLeftOut(const QVector<SoundNotices::Notice> &notices);
    // The wall-clock time of the picture's first frame, as its run told it;
    // NaN while it did not.
    double pictureStart() const;
    // The start of a segment's runs, held or not.
    void startRuns(bool held);
    void startSoundRun(const QProcessEnvironment &environment, bool held);
    // Releases the held runs as the segment's own; false when none are fit
    // to be, so the segment is started afresh.
    bool releaseHeld(bool first = false);
    void openFirstSound();
    // waitMs: how long it is given; the engine's wait when negative.
    void finishProcess(QProcess *process, int waitMs = -1);

    CaptureParams &m_params;
    const int &m_state;
    const int &m_waitMs;
    SoundGaps &m_gaps;
    SoundFeed &m_feed;
    RecordedLength &m_length;
    QProcess *m_video = nullptr;
    QProcess *m_audio = nullptr;

    // Where the runs stand. m_segmentOpen: a segment is open, from its
    // start to its close. m_closing: the engine itself ends the runs, so
    // their end is not taken for a failure (set at a close until the next
    // start, and while ending for good). m_holding: the next segment's runs
    // wait in the processes, loaded but not yet running; they are not the
    // segment's, even to their own signals. m_soundAlive: the open
    // segment's sound is being recorded; m_screenStalled: the screen's run
    // stopped delivering.
    bool m_segmentOpen = false;
    bool m_soundComplete = false; // the last segment's sound, all in its part
    bool m_closing = false;
    bool m_holding = false;
    bool m_soundAlive = false;
    bool m_screenStalled = false;

    Closed m_closed;
    QByteArray m_videoErrors;
    QByteArray m_audioErrors;
    // The start of the picture's output, where ffmpeg tells when its input
    // began: the wall-clock stamp of the first frame. The sound's is the
    // SoundAlignment's.
    QByteArray m_videoHead;
    SoundAlignment m_sound;
    QString m_lastScreenError;
    QElapsedTimer m_segmentClock;
    qint64 m_recordedMs = 0;

    // What the held runs were started with; the closed segment's part
    // names stay in params meanwhile.
    HeldRuns m_held;

    // When each run of the open segment last said anything, and whether it
    // has yet.
    QTimer *m_stallWatch = nullptr;
    QElapsedTimer m_videoHeard, m_audioHeard;
    bool m_videoSaid = false, m_audioSaid = false;

    QAtomicInteger<qint64> m_screenPid{0};
};

#include "SegmentRuns.h"
#include "CaptureFailure.h"
#include "CaptureParams.h"
#include "CapturePrivate.h"
#include "FfmpegRun.h"
#include "HeldRun.h"
#include "RecordedLength.h"
#include "SoundFeed.h"
#include "SoundGaps.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace {

const int kErrorTail = 4096;

// A sound process that ends this soon after its segment began never
// recorded: the gap starts with the segment.
const qint64 kSoundStartGraceMs = 1500;

// A run that says nothing for this long while it records has stopped
// delivering (stopped, or stuck on its device): ffmpeg reports the picture's
// progress twice a second and the sound's every tenth of a second. Before
// its first words a run is given longer, as a slow device takes to open.
const qint64 kStallMs = 2000;
const qint64 kFirstWordsMs = 5000;
const int kStallCheckMs = 250;
// How long a stalled run is given to end once asked to; its front end kills
// it before that.
const int kStalledEndMs = 6000;

} // namespace

SegmentRuns::SegmentRuns(CaptureParams &params, const int &state, const int &waitMs, SoundGaps &gaps,
                         SoundFeed &feed, RecordedLength &length, QObject *parent)
    : QObject(parent)
    , m_params(params)
    , m_state(state)
    , m_waitMs(waitMs)
    , m_gaps(gaps)
    , m_feed(feed)
    , m_length(length)
{
}

SegmentRuns::~SegmentRuns()
{
    delete m_video;
    delete m_audio;
}

void SegmentRuns::setUp()
{
    m_video = new QProcess;
    m_audio = new QProcess;
    watchErrors(m_video);
    watchErrors(m_audio);
    connect(m_video, &QProcess::started, this, [this] {
        // A held run captures nothing until it is released.
        if (!m_holding)
            m_screenPid.storeRelease(m_video->processId());
    });
    connect(m_video, &QProcess::stateChanged, this, [this](QProcess::ProcessState s) {
        if (s == QProcess::NotRunning)
            m_screenPid.storeRelease(0);
    });
    // A capture that ends by itself is noticed the moment it ends.
    connect(m_video, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &SegmentRuns::onScreenEnded);
    connect(m_video, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            onScreenEnded();
    });
    connect(m_audio, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &SegmentRuns::onSoundEnded);
    connect(m_audio, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            onSoundEnded();
    });
    m_stallWatch = new QTimer(this);
    m_stallWatch->setInterval(kStallCheckMs);
    connect(m_stallWatch, &QTimer::timeout, this, &SegmentRuns::checkStalls);
    m_stallWatch->start();
}

void SegmentRuns::watchErrors(QProcess *process)
{
    // The output is drained as it comes so a long recording never fills a pipe,
    // and the end of it is kept to say why a run failed.
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process] { readErrors(process); });
    connect(process, &QProcess::readyReadStandardOutput, this,
            [process] { process->readAllStandardOutput(); });
}

void SegmentRuns::readErrors(QProcess *process)
{
    // What a held run says (the front end's notices) waits in its process:
    // it is the segment's once the run is released, and nothing if the run
    // never is.
    if (m_holding)
        return;
    const QByteArray chunk = process->readAllStandardError();
    const bool video = process == m_video;
    if (!chunk.isEmpty()) {
        (video ? m_videoHeard : m_audioHeard).start();
        (video ? m_videoSaid : m_audioSaid) = true;
    }
    if (video) {
        FfmpegRun::keepHead(&m_videoHead, chunk);
        // The segment's time runs from its first frame, which the capture
        // stamps with the wall clock when it opens the screen.
        if (m_segmentOpen && !m_length.live())
            m_length.firstFrame(pictureStart());
    } else {
        noteSourcesLeftOut(m_sound.read(chunk));
    }
    QByteArray &tail = video ? m_videoErrors : m_audioErrors;
    tail.append(chunk);
    if (tail.size() > kErrorTail)
        tail = tail.right(kErrorTail);
}

double SegmentRuns::pictureStart() const
{
    return FfmpegRun::inputStart(m_videoHead);
}

void SegmentRuns::queryDevices()
{
    QProcess list;
    list.start(m_params.ffmpegPath, m_params.listDevicesArguments());
    bool finished = false;
    for (int round = 0; round < 20 && !finished; ++round)
        finished = list.waitForFinished(2000) || list.state() == QProcess::NotRunning;
    QByteArray output;
    if (finished)
        output = list.readAllStandardError() + list.readAllStandardOutput();
    else
        FfmpegRun::endWithin(list, 0);
    m_params.selectDevices(CaptureParams::parseDeviceList(output));
}

void SegmentRuns::feedSound()
{
    if (!m_feed.begun() || !m_segmentOpen)
        return;
    // Placed once both runs said where they start: a segment's sound can
    // then be encoded as it comes, not all at its end.
    if (!m_feed.placed())
        m_sound.place(m_feed, pictureStart(), false);
    m_feed.pump();
}

void SegmentRuns::startRuns(bool held)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (held)
        environment.insert(HeldRun::kRequest, m_params.holdLibrary);
    m_params.nextSegmentFiles();
    // The sound starts first: sound from before the first frame is cut off
    // at the merge, while a picture without sound at its start would leave a
    // gap at the join.
    if (m_params.audioSource != AudioNone) {
        startSoundRun(environment, held);
        if (!held)
            m_sound.waitOpened(*m_audio);
    }

    m_videoErrors.clear();
    m_videoHead.clear();
    const QStringList video = m_params.videoArguments();
    QProcessEnvironment screen = m_params.screenEnvironment();
    if (held)
        screen.insert(HeldRun::kRequest, m_params.holdLibrary);
    m_video->setProcessEnvironment(screen);
    m_video->start(m_params.ffmpegPath, video, QIODevice::ReadWrite);
    qDebug().noquote() << m_params.ffmpegPath << video.join(' ') << (held ? "(held)" : "");
    if (held)
        m_held.videoStarted(video);
}

void SegmentRuns::startSoundRun(const QProcessEnvironment &environment, bool held)
{
    m_audioErrors.clear();
    m_sound.reset();
    const QStringList audio = m_params.audioArguments();
    m_audio->setProcessEnvironment(environment);
    m_audio->start(m_params.ffmpegPath, audio, QIODevice::ReadWrite);
    qDebug().noquote() << m_params.ffmpegPath << audio.join(' ') << (held ? "(held)" : "");
    if (held)
        m_held.soundStarted(audio);
}

// Loading ffmpeg and its libraries takes a tenth of a second, more on a busy
// machine: done during the pause, the resume records at once.
void SegmentRuns::holdNext()
{
    if (m_holding || m_params.holdLibrary.isEmpty() || m_params.segments.isEmpty()
        || m_params.videoInput.isEmpty())
        return;
    hold();
}

void SegmentRuns::hold()
{
    // Set first: a held run is not the segment's, even to its own signals.
    m_holding = true;
    const QString videoFile = m_params.videoFile, audioFile = m_params.audioFile;
    m_held.begin();
    startRuns(true);
    const int generation = m_held.started(m_params);
    m_params.videoFile = videoFile;
    m_params.audioFile = audioFile;
    QTimer::singleShot(int(HeldRuns::kProofMs), this, [this, generation] {
        if (m_holding && m_held.isLatest(generation) && !m_held.proven(m_video, m_audio, false)) {
            qDebug() << "held runs did not say they are held: ended, the next segment starts afresh";
            discardHeld();
        }
    });
}

bool SegmentRuns::releaseHeld(bool first)
{
    if (!m_holding)
        return false;
    const bool sound = m_params.audioSource != AudioNone;
    // Held with the options and devices of the pause: runs made with others
    // differ, part names included, and are started afresh. The sound device
    // was chosen for the sound asked for then.
    m_params.nextSegmentFiles();
    bool fit = m_held.fit(m_params, sound);
    // Only a run that said it is held is known to have recorded nothing so
    // far, and to record once released; one that ended while held (its front
    // end failed, an ffmpeg that takes no preloading) records nothing.
    fit = fit && m_held.proven(m_video, m_audio, true);
    for (QProcess *run : {m_video, sound ? m_audio : nullptr}) {
        if (run && (run->state() != QProcess::Running || run->waitForFinished(0)))
            fit = false;
    }
    if (!fit) {
        qDebug() << "held runs not fit for the segment, started afresh";
        discardHeld();
        return false;
    }
    m_holding = false;
    m_params.videoFile = m_held.videoFile();
    if (sound)
        m_params.audioFile = m_held.audioFile();
    // Written through at once, the sound first as at a fresh start: a write
    // left to the event loop would reach them only once this slot returns.
    const char release = HeldRun::kRelease;
    if (sound) {
        m_audio->write(&release, 1);
        m_audio->waitForBytesWritten(1000);
        if (first)
            openFirstSound();
    }
    m_video->write(&release, 1);
    m_video->waitForBytesWritten(1000);
    m_screenPid.storeRelease(m_video->processId());
    if (sound)
        readErrors(m_audio);
    readErrors(m_video);
    qDebug() << "held runs released";
    return true;
}

// The file begins with its first segment: its picture waits, as at a fresh
// start, until the sound is open, which a busy sound server can delay by a
// few hundred milliseconds. A run that cannot open what was chosen as the
// countdown began (a microphone unplugged meanwhile) is followed by a fresh
// one, which chooses again, rather than leaving the segment without sound.
void SegmentRuns::openFirstSound()
{
    // Its end while it opens is not yet a loss of the segment's sound.
    m_soundAlive = false;
    m_sound.waitOpened(*m_audio);
    if (m_audio->state() == QProcess::NotRunning) {
        qDebug() << "held sound run ended as it opened, started afresh:"
                 << CaptureFailure::lastLine(m_audioErrors);
        m_audio->readAllStandardError();
        queryDevices();
        // Its part may be there: the fresh run writes one of its own.
        m_params.audioFile = m_params.makeAudioFileName(m_params.tmpPath);
        startSoundRun(QProcessEnvironment::systemEnvironment(), false);
        m_sound.waitOpened(*m_audio);
    }
    m_soundAlive = true;
    if (m_audio->state() == QProcess::NotRunning) {
        // Lost from the segment's start, whose clock starts once released.
        m_segmentClock.invalidate();
        onSoundEnded();
    }
}

void SegmentRuns::discardHeld()
{
    if (!m_holding)
        return;
    // Their end is no failure.
    const bool closing = m_closing;
    m_closing = true;
    HeldRuns::end(m_audio, m_video);
    m_holding = false;
    m_closing = closing;
    qDebug() << "held runs ended unrun";
}

void SegmentRuns::onScreenEnded()
{
    if (m_closing || m_state != Recording || !m_segmentOpen)
        return;
    lose(CaptureFailure::lastLine(m_videoErrors));
}

void SegmentRuns::checkStalls()
{
    if (m_state != Recording || !m_segmentOpen || m_closing || m_holding)
        return;
    feedSound();
    const auto stalled = [](QProcess *run, const QElapsedTimer &heard, bool said) {
        return run && run->state() == QProcess::Running && heard.isValid()
            && heard.elapsed() > (said ? kStallMs : kFirstWordsMs);
    };
    if (m_soundAlive && stalled(m_audio, m_audioHeard, m_audioSaid)) {
        // Lost from when it was last heard; the run is ended, and the
        // segment goes on without sound.
        m_soundAlive = false;
        const qint64 silent = m_audioHeard.elapsed();
        qint64 at = m_segmentClock.isValid() ? qMax<qint64>(0, m_segmentClock.elapsed() - silent) : 0;
        if (at < kSoundStartGraceMs && !m_audioSaid)
            at = 0;
        qDebug() << "sound capture stopped delivering" << silent << "ms ago; ended";
        m_gaps.lostAt(m_recordedMs + at);
        m_audio->terminate();
    }
    if (stalled(m_video, m_videoHeard, m_videoSaid)) {
        m_screenStalled = true;
        lose(QStringLiteral("the screen capture delivered nothing for %1 seconds")
                       .arg(m_videoHeard.elapsed() / 1000));
    }
}

void SegmentRuns::onSoundEnded()
{
    if (m_closing || m_state != Recording || !m_soundAlive)
        return;
    m_soundAlive = false;
    qDebug() << "sound capture ended by itself:" << CaptureFailure::lastLine(m_audioErrors);
    qint64 at = m_segmentClock.isValid() ? m_segmentClock.elapsed() : 0;
    if (at < kSoundStartGraceMs)
        at = 0;
    m_gaps.lostAt(m_recordedMs + at);
}

void SegmentRuns::noteSourcesLeftOut(const QVector<SoundNotices::Notice> &notices)
{
    for (const SoundNotices::Notice &notice : notices) {
        // What a run says as it ends, its sound in the file already, is no
        // loss in the file.
        if (m_params.audioSource != AllAudio || m_soundComplete)
            continue;
        // The front end tells of a source some looks after it went quiet;
        // one told as the segment closes went after its picture ended.
        const qint64 lag = m_closing ? 0 : SoundNotices::kToldAfterMs;
        const qint64 at = notice.fromNow && m_segmentClock.isValid()
            ? qMax<qint64>(0, m_segmentClock.elapsed() - lag) : 0;
        qDebug() << "all sound goes on without the" << notice.part << "sound:" << notice.said;
        m_gaps.partLostAt(notice.part, m_recordedMs + at);
    }
}

// Each process is ended on its own: "q" has been sent; if it does not end in
// time it is terminated, then killed, so none outlives its segment.
void SegmentRuns::finishProcess(QProcess *process, int waitMs)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    const qint64 pid = process->processId();
    if (!FfmpegRun::endWithin(*process, waitMs < 0 ? m_waitMs : waitMs))
        qDebug() << "ffmpeg did not end on q, terminated" << pid;
}

bool SegmentRuns::close(bool last)
{
    if (!m_segmentOpen)
        return false;
    const bool videoRunning = m_video && m_video->state() != QProcess::NotRunning;
    const bool audioRunning = m_audio && m_audio->state() != QProcess::NotRunning;
    // A sound process that ended before its end was noticed: from the start
    // of the segment if it wrote nothing, else from here.
    if (m_soundAlive && !audioRunning) {
        m_soundAlive = false;
        const qint64 at = QFileInfo(m_params.audioFile).size() > 0 && m_segmentClock.isValid()
            ? m_segmentClock.elapsed() : 0;
        m_gaps.lostAt(m_recordedMs + at);
    }
    m_closing = true;
    m_segmentOpen = false;
    // A pause or stop right after a start: ffmpeg quits on "q" before it
    // writes a single frame, and a stream with no frame is no segment. What
    // was captured by the time of the key is kept, so the first frames are
    // waited for, briefly.
    QElapsedTimer waited;
    waited.start();
    while (videoRunning && QFileInfo(m_params.videoFile).size() <= 0 && waited.elapsed() < 2000
           && !m_video->waitForFinished(20)) {
    }
    // The sound is ended a little after the picture: sound reaches its
    // process some tens of milliseconds after it was heard, and what is on
    // its way when the process ends is lost, so ending both at once left the
    // end of each segment without sound, a hole at every join. What the
    // sound has beyond the picture is cut off at the merge.
    // A stalled run reads no "q": asked to end, its front end resumes it so
    // that it finishes its file, and kills it if it cannot.
    const qint64 pictureEndMs = m_segmentClock.isValid() ? m_segmentClock.elapsed() : 0;
    if (videoRunning && m_screenStalled)
        m_video->terminate();
    else if (videoRunning)
        m_video->write("q");
    m_length.closeLive();
    finishProcess(m_video, m_screenStalled ? kStalledEndMs : m_waitMs);
    double tailMissing = 0;
    if (audioRunning) {
        tailMissing = m_sound.awaitTail(*m_audio, m_params.audioFile, FfmpegRun::framesWritten(m_videoErrors),
                                        pictureStart());
        m_audio->write("q");
    }
    // At the stop, a sound part that reaches the picture's end holds all the
    // encoder still needs: the run's own end (a tenth of a second, closing
    // the device) is waited for once the file is saved, not before.
    const bool soundComplete = last && audioRunning && tailMissing == 0 && m_feed.usable() && m_feed.placed();
    m_soundComplete = soundComplete;
    if (!soundComplete)
        finishProcess(m_audio);
    // One that ended at once, before its end could be noticed, wrote nothing.
    if (m_soundAlive && QFileInfo(m_params.audioFile).size() <= 0) {
        m_soundAlive = false;
        m_gaps.lostAt(m_recordedMs);
    }

    const qint64 segmentFromMs = m_recordedMs;
    if (m_segmentClock.isValid()) {
        // As long as the file's picture: the wait for the runs to end and
        // for the sound's tail is no part of the recording, and counted, it
        // placed every later span told that much too late (a first segment
        // of 1.7 s was told as silent to 0:03).
        const int counted = FfmpegRun::framesWritten(m_videoErrors);
        m_recordedMs += counted > 0 ? qint64(counted) * 1000 / CaptureParams::kSegmentFrameRate : pictureEndMs;
        m_segmentClock.invalidate();
    }
    if (tailMissing > 0 && m_soundAlive)
        m_gaps.missingIn(m_recordedMs - qint64(tailMissing * 1000), m_recordedMs);
    m_gaps.segmentEnded(m_recordedMs, m_params.audioSource != AudioNone);

    if (!QFileInfo(m_params.videoFile).size()) {
        m_lastScreenError = CaptureFailure::lastLine(m_videoErrors);
        qDebug() << "no screen part to merge:" << m_params.videoFile;
        m_feed.segmentDropped();
        return false;
    }
    // A segment whose sound part is missing (the sound process failed) is kept
    // with its picture alone rather than lost.
    const bool soundPart = m_params.audioSource != AudioNone && QFileInfo(m_params.audioFile).size() > 0;
    if (m_params.audioSource != AudioNone && !soundPart)
        qDebug() << "no sound part:" << CaptureFailure::lastLine(m_audioErrors);
    // Sound that was still being recorded at the pause covers the picture to
    // its end and is fitted to the picture's frames as the screen capture
    // counted them at its end (one that did not end cleanly may have printed
    // no final count: the sound then ends with the picture, less exactly);
    // sound that ended early is kept as it is.
    const bool screenFinished = m_video->exitStatus() == QProcess::NormalExit
        && m_video->exitCode() == 0;
    const int frames = screenFinished ? FfmpegRun::framesWritten(m_videoErrors) : -1;
    m_closed.pending = true;
    m_closed.sound = soundPart;
    m_closed.offset = m_sound.offset(pictureStart());
    m_sound.logOffset(m_closed.offset);
    m_closed.trim = audioRunning;
    m_closed.frames = qMax(frames, 0);
    m_closed.fromMs = segmentFromMs;
    m_closed.toMs = m_recordedMs;
    // The rest of its sound is encoded, exactly as long as its picture.
    if (!m_feed.placed() && !(soundPart && m_sound.place(m_feed, pictureStart(), true)))
        m_feed.place(0);
    m_feed.segmentEnded(frames, CaptureParams::kSegmentFrameRate);
    return true;
}

void SegmentRuns::lose(const QString &why)
{
    qDebug() << "screen capture ended by itself:" << why;
    m_lastScreenError = why;
    emit screenLost(why);
}

void SegmentRuns::settle(bool discard)
{
    m_closing = true;
    if (discard)
        discardHeld();
    if (!m_holding) {
        finishProcess(m_video);
        finishProcess(m_audio);
    }
}

void SegmentRuns::open(bool first)
{
    m_closing = false;
    m_soundComplete = false;
    m_length.resetLive();
    m_segmentOpen = true;
    m_soundAlive = m_params.audioSource != AudioNone;
    if (!releaseHeld(first)) {
        // Those of the countdown may be out of date for runs made afresh.
        if (first) {
            queryDevices();
            m_params.probeScreenScale();
        }
        startRuns(false);
    }
    m_segmentClock.start();
    m_screenStalled = false;
    m_videoSaid = m_audioSaid = false;
    m_videoHeard.start();
    m_audioHeard.start();
}

void SegmentRuns::beginEnding()
{
    m_closing = true;
    discardHeld();
}

void SegmentRuns::end(int waitMs)
{
    for (QProcess *process : {m_video, m_audio}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->write("q");
            FfmpegRun::endWithin(*process, waitMs);
        }
    }
    m_feed.abandon();
    m_screenPid.storeRelease(0);
    // Stopped here, on its own thread, not from the engine's destructor.
    delete m_stallWatch;
    m_stallWatch = nullptr;
    delete m_video;
    delete m_audio;
    m_video = nullptr;
    m_audio = nullptr;
}

void SegmentRuns::newRecording()
{
    m_lastScreenError.clear();
    m_recordedMs = 0;
}

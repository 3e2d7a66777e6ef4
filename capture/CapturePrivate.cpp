#include "CapturePrivate.h"
#include "BackgroundProcess.h"
#include "HeldRun.h"
#include "OutputCheck.h"
#include "SavingNote.h"
#include "SegmentFolder.h"
#include "WavHeader.h"
#include "WrittenFile.h"

#include "ScreenGeometry.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSharedPointer>
#include <QThread>
#include <QTimer>
#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const int kErrorTail = 4096;
const int kOutputHead = 16384;

// The wall-clock time, in seconds, at which a recording's input began, as
// ffmpeg reports it when it opens the input; NaN when not (yet) reported.
double inputStart(const QByteArray &head)
{
    static const QRegularExpression start("Input #0,.*\\n\\s*Duration:[^,]*, start: (-?[0-9]+\\.[0-9]+)");
    const QRegularExpressionMatch m = start.match(QString::fromUtf8(head));
    return m.hasMatch() ? m.captured(1).toDouble() : std::nan("");
}

// The number of video frames a run of ffmpeg wrote, from its last progress
// line; -1 when it printed none.
int framesWritten(const QByteArray &errors)
{
    static const QRegularExpression frame("frame=\\s*([0-9]+)");
    int frames = -1;
    auto it = frame.globalMatch(QString::fromUtf8(errors));
    while (it.hasNext())
        frames = it.next().captured(1).toInt();
    return frames;
}

QString lastLine(const QByteArray &errors)
{
    return CaptureFailure::lastLine(errors);
}

// How long the sound goes on being recorded once the picture has ended,
// when how far its part reaches cannot be read.
const int kSoundTailMs = 150;
// The longest the sound is waited for, after the picture has ended, to reach
// the picture's end in its part; and how far beyond that end it is taken.
const int kSoundTailMaxMs = 500;
const double kSoundTailMargin = 0.02;

// The longest a fresh start waits for the sound's sources to open before
// starting the picture's run.
const qint64 kSoundOpenWaitMs = 1000;
// What ffmpeg says once every input is open.
const char kInputsOpen[] = "Press [q] to stop";

// A sound process that ends this soon after its segment began never
// recorded: the gap starts with the segment.
const qint64 kSoundStartGraceMs = 1500;

// How long a held run is given to say that it is held; one that has not by
// then is ended, and its segment started afresh at the key.
const qint64 kHoldProofMs = 3000;
// A run that says nothing for this long while it records has stopped
// delivering (stopped, or stuck on its device): ffmpeg reports the picture's
// progress twice a second and the sound's every tenth of a second. Before
// its first words a run is given longer, as a slow device takes to open.
const qint64 kStallMs = 2000;
const qint64 kFirstWordsMs = 5000;
const int kStallCheckMs = 250;
// Blocks of a tenth of a second the sound's clock is read for before its
// segment's sound is placed and encoded as it comes.
const int kPlaceAfterBlocks = 20;
// How long a stalled run is given to end once asked to; its front end kills
// it before that.
const int kStalledEndMs = 6000;

// Opens a span without sound at recordedMs (its end -1 while open); a span
// that follows on from the previous one extends it.
void openGap(QVector<QPair<qint64, qint64>> &gaps, qint64 recordedMs)
{
    if (!gaps.isEmpty() && gaps.last().second >= recordedMs - 1000)
        gaps.last().second = -1;
    else
        gaps.append({recordedMs, -1});
}

// The spans in whole seconds, and last the length of the whole recording.
QVariantList spansInSeconds(const QVector<QPair<qint64, qint64>> &gaps, qint64 recordedMs)
{
    QVariantList spans;
    for (const auto &gap : gaps)
        spans << int(gap.first / 1000) << int((gap.second < 0 ? recordedMs : gap.second) / 1000);
    spans << int(recordedMs / 1000);
    return spans;
}

// Gives a process waitMs to end by itself; one that does not is terminated,
// then killed, so it never outlives the step that ran it. True when it ended
// by itself in time.
bool endWithin(QProcess &process, int waitMs)
{
    if (process.waitForFinished(waitMs))
        return true;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return false;
}

// Gives a run that writes its file as it goes idleMs at a time for as long
// as the file grows, then ends it as endWithin does; given up at once when
// abort is set. True when it ended by itself.
bool endOnceIdle(QProcess &process, const QString &file, int idleMs,
                 const QAtomicInteger<int> *abort = nullptr)
{
    bool ended = process.waitForFinished(idleMs);
    for (qint64 size = 0; !ended;) {
        const qint64 now = QFileInfo(file).size();
        if (now <= size || (abort && abort->loadAcquire()))
            break;
        size = now;
        ended = process.waitForFinished(idleMs);
    }
    return ended || endWithin(process, 0);
}

// Whether a finished run of ffmpeg made its output file.
bool succeeded(const QProcess &process, const QString &output)
{
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        && QFileInfo(output).size() > 0;
}

// How far a file's length may be from what went into it: a frame or two.
const double kLengthTolerance = 2.0 / CaptureParams::kSegmentFrameRate;

// A folder of a saved recording on its way out, whose removal may have been
// cut off: never a recording to save again.
const char kRemovingPrefix[] = ".Removing-";
// In a folder of parts that do not play: they are not tried again.
const char kUnreadableNote[] = "unreadable.txt";

// Removes a folder of a recording so that a removal cut off half-way leaves
// no part of it where a start would take it for a whole recording: renamed
// first, at once, then emptied.
void removeFolder(const QString &folder)
{
    const QFileInfo f(folder);
    const QString gone = f.path() + "/" + kRemovingPrefix + f.fileName();
    QDir(gone).removeRecursively();
    if (QDir().rename(folder, gone))
        QDir(gone).removeRecursively();
    else
        QDir(folder).removeRecursively();
}

// Gives a merged segment the last change of its parts. The recovery of a
// killed recording takes parts changed after the newest merged segment for
// parts still to be merged; a merge that finishes while the next segment is
// already recorded must not hide that segment's parts.
void stampAsParts(const QString &file, const QStringList &parts)
{
    struct timespec latest {0, 0};
    for (const QString &part : parts) {
        struct stat st;
        if (::stat(QFile::encodeName(part).constData(), &st) != 0 || st.st_size <= 0)
            continue;
        if (st.st_mtim.tv_sec > latest.tv_sec
            || (st.st_mtim.tv_sec == latest.tv_sec && st.st_mtim.tv_nsec > latest.tv_nsec))
            latest = st.st_mtim;
    }
    if (latest.tv_sec == 0 && latest.tv_nsec == 0)
        return;
    const struct timespec times[2] = {{0, UTIME_OMIT}, latest};
    ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0);
}

} // namespace

CapturePrivate::CapturePrivate()
    : QObject(nullptr)
{
    connect(this, &CapturePrivate::prepareCaptureAndRecord, this,
            &CapturePrivate::prepareCaptureAndRecordSlot, Qt::QueuedConnection);
    connect(this, &CapturePrivate::cancelPreparedStart, this,
            &CapturePrivate::cancelPreparedStartSlot, Qt::QueuedConnection);
    connect(this, &CapturePrivate::startCaptureAndRecord, this,
            &CapturePrivate::startCaptureAndRecordSlot, Qt::QueuedConnection);
    connect(this, &CapturePrivate::stopCaptureAndRecord, this,
            &CapturePrivate::stopCaptureAndRecordSlot, Qt::QueuedConnection);
    connect(this, &CapturePrivate::pauseCaptureAndRecord, this,
            &CapturePrivate::pauseCaptureAndRecordSlot, Qt::QueuedConnection);
    connect(this, &CapturePrivate::recoverLeftovers, this,
            &CapturePrivate::recoverLeftoversSlot, Qt::QueuedConnection);
    qRegisterMetaType<CaptureFailure>("CaptureFailure");

    thread = new QThread;
    connect(thread, &QThread::started, this, &CapturePrivate::threadStarted);
    moveToThread(thread);
    thread->start(QThread::InheritPriority);
}

CapturePrivate::~CapturePrivate()
{
    // An engine going away while it records must not leave its ffmpeg
    // processes running with nobody to end them. Commands posted before this
    // are handled first; the processes belong to the worker, so they are
    // ended and deleted there.
    if (thread->isRunning() && QThread::currentThread() != thread) {
        QMetaObject::invokeMethod(this, [this] {
            endChildren();
            thread->quit();
        }, Qt::QueuedConnection);
        thread->wait();
    } else {
        endChildren();
        thread->quit();
    }
    if (QThread::currentThread() == thread)
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    else
        delete thread;
}

void CapturePrivate::endChildren()
{
    m_closing = true;
    // A merge is given the time a recording process is given to end; the
    // segments not merged by then stay as parts, for the next start.
    dropMerges();
    discardHeld();
    if (m_merge)
        endWithin(*m_merge, qMin(processWaitMs, 3000));
    for (QProcess *process : {videoProcess, audioProcess}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->write("q");
            endWithin(*process, qMin(processWaitMs, 3000));
        }
    }
    m_feed.abandon();
    m_screenPid.storeRelease(0);
    delete videoProcess;
    delete audioProcess;
    videoProcess = nullptr;
    audioProcess = nullptr;
    state = Stopped;
}

void CapturePrivate::queueOptions()
{
    CaptureOptions options = requestedOptions();
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        options.screenWidth = screen->geometry().width();
        options.screenHeight = screen->geometry().height();
    }
    options.displayLayout = ScreenGeometry::frontEndLayout();
    QMutexLocker lock(&optionsMutex);
    m_pendingOptions.enqueue(options);
}

CaptureOptions CapturePrivate::requestedOptions()
{
    QMutexLocker lock(&optionsMutex);
    return requested;
}

void CapturePrivate::takeOptions()
{
    QMutexLocker lock(&optionsMutex);
    if (!m_pendingOptions.isEmpty())
        params.setOptions(m_pendingOptions.dequeue());
}

bool CapturePrivate::waitUntilHandled(int timeoutMs)
{
    if (QThread::currentThread() == thread)
        return true;
    auto done = QSharedPointer<QSemaphore>::create(0);
    // Queued behind every command already posted, so it runs after them.
    QMetaObject::invokeMethod(this, [done] { done->release(); }, Qt::QueuedConnection);
    return done->tryAcquire(1, timeoutMs);
}

bool CapturePrivate::waitUntilHandledShowing(int timeoutMs)
{
    if (QThread::currentThread() == thread)
        return true;
    auto done = QSharedPointer<QSemaphore>::create(0);
    QMetaObject::invokeMethod(this, [done] { done->release(); }, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    const bool events = QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread();
    while (!done->tryAcquire(1, 50)) {
        if (timeoutMs >= 0 && clock.elapsed() >= timeoutMs)
            return false;
        if (events)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    }
    if (events)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return true;
}

void CapturePrivate::abortJoin()
{
    m_joinAborted.storeRelease(1);
    // One request to finish: the front end passes it on to ffmpeg once. A
    // join that has ended meanwhile is not there to be asked.
    QMutexLocker lock(&m_joinMutex);
    if (m_joinPidfd >= 0)
        ::syscall(SYS_pidfd_send_signal, m_joinPidfd, SIGTERM, nullptr, 0);
}

void CapturePrivate::watchErrors(QProcess *process, QByteArray *tail, QByteArray *head)
{
    // The output is drained as it comes so a long recording never fills a pipe,
    // and the end of it is kept to say why a run failed.
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process, tail, head] { readErrors(process, tail, head); });
    connect(process, &QProcess::readyReadStandardOutput, this,
            [process] { process->readAllStandardOutput(); });
}

void CapturePrivate::readErrors(QProcess *process, QByteArray *tail, QByteArray *head)
{
    // What a held run says (the front end's notices) waits in its process:
    // it is the segment's once the run is released, and nothing if the run
    // never is.
    if (m_holding)
        return;
    const QByteArray chunk = process->readAllStandardError();
    if (!chunk.isEmpty()) {
        (process == videoProcess ? m_videoHeard : m_audioHeard).start();
        (process == videoProcess ? m_videoSaid : m_audioSaid) = true;
    }
    if (process == audioProcess) {
        m_soundClock.feed(chunk);
        readSoundNotice(chunk);
    }
    if (head->size() < kOutputHead)
        head->append(chunk.left(kOutputHead - head->size()));
    // The segment's time runs from its first frame, which the capture
    // stamps with the wall clock when it opens the screen.
    if (process == videoProcess && m_segmentOpen && m_liveSinceMs.loadAcquire() == 0) {
        const double first = inputStart(*head);
        if (!std::isnan(first)) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            const qint64 at = qint64(first * 1000);
            m_liveSinceMs.storeRelease(std::abs(now - at) < 10000 ? at : now);
        }
    }
    tail->append(chunk);
    if (tail->size() > kErrorTail)
        *tail = tail->right(kErrorTail);
}

void CapturePrivate::threadStarted()
{
    videoProcess = new QProcess;
    audioProcess = new QProcess;
    watchErrors(videoProcess, &m_videoErrors, &m_videoHead);
    watchErrors(audioProcess, &m_audioErrors, &m_audioHead);
    connect(videoProcess, &QProcess::started, this, [this] {
        // A held run captures nothing until it is released.
        if (!m_holding)
            m_screenPid.storeRelease(videoProcess->processId());
    });
    connect(videoProcess, &QProcess::stateChanged, this, [this](QProcess::ProcessState s) {
        if (s == QProcess::NotRunning)
            m_screenPid.storeRelease(0);
    });
    // A capture that ends by itself is noticed the moment it ends.
    connect(videoProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &CapturePrivate::onScreenEnded);
    connect(videoProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            onScreenEnded();
    });
    connect(audioProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &CapturePrivate::onSoundEnded);
    connect(audioProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            onSoundEnded();
    });
    qDebug() << "threadStarted";
    params.prepareFfmpeg();
    params.clearSegments();
    m_stallWatch = new QTimer(this);
    m_stallWatch->setInterval(kStallCheckMs);
    connect(m_stallWatch, &QTimer::timeout, this, &CapturePrivate::checkStalls);
    m_stallWatch->start();
}

void CapturePrivate::queryDevices()
{
    QProcess list;
    list.start(params.ffmpegPath, params.listDevicesArguments());
    bool finished = false;
    for (int round = 0; round < 20 && !finished; ++round)
        finished = list.waitForFinished(2000) || list.state() == QProcess::NotRunning;
    QByteArray output;
    if (finished)
        output = list.readAllStandardError() + list.readAllStandardOutput();
    else
        endWithin(list, 0);
    params.selectDevices(CaptureParams::parseDeviceList(output));
}

// Devices, screen scale and the two runs of the first segment are made
// ready while the countdown runs; the start then only releases the runs.
void CapturePrivate::prepareCaptureAndRecordSlot()
{
    takeOptions();
    if (state != Stopped || m_holding || params.holdLibrary.isEmpty())
        return;
    queryDevices();
    params.probeScreenScale();
    if (params.videoInput.isEmpty())
        return;
    beginNewRecording();
    params.prepareTempDir();
    holdRuns();
    qDebug() << "first segment held for the start";
}

void CapturePrivate::cancelPreparedStartSlot()
{
    // Stopped, the only runs held are those of the start.
    if (state != Stopped || !m_holding)
        return;
    discardHeld();
    qDebug() << "start called off, held runs ended";
}

// A new recording (also one begun with a pause) starts from an empty folder;
// whatever an earlier run left there is put aside, never deleted, and
// offered back at the next start of the program.
void CapturePrivate::beginNewRecording()
{
    setAsideTemp();
    params.clearSegments();
    m_lastScreenError.clear();
    m_recordedMs = 0;
    m_closedMs.storeRelease(0);
    m_soundGaps.clear();
    m_anySound = false;
    m_partGaps.clear();
    m_feed.abandon();
}

void CapturePrivate::startCaptureAndRecordSlot()
{
    takeOptions();
    qDebug() << "CapturePrivate::startCaptureAndRecord";
    // Runs held while stopped are a first segment made ready as the
    // countdown began, the recording's folder ready for it already: a stop
    // or a pause ends the held runs of a pause.
    const bool prepared = m_holding && state == Stopped;
    // A resume records at once with the devices and screen scale of the
    // recording's start (a prepared start with those of its countdown):
    // listing and probing again would delay its first frame by a few hundred
    // milliseconds, every time.
    if (!prepared && (state != Paused || params.segments.isEmpty() || params.videoInput.isEmpty())) {
        queryDevices();
        params.probeScreenScale();
    }
    if (state == Recording)
        return;

    // Nothing of an earlier segment may still be running.
    m_closing = true;
    // A recording whose only segments so far failed to merge goes on: their
    // parts are still its own.
    const bool newRecording = params.segments.isEmpty() && !m_segmentOpen && m_lostParts.isEmpty();
    if (newRecording && !prepared)
        discardHeld();
    if (!m_holding) {
        finishProcess(videoProcess);
        finishProcess(audioProcess);
    }
    if (newRecording && !prepared)
        beginNewRecording();
    state = Recording;
    params.prepareTempDir();

    m_closing = false;
    m_liveSinceMs.storeRelease(0);
    m_segmentOpen = true;
    m_soundAlive = params.audioSource != AudioNone;
    if (!releaseHeld(prepared)) {
        // Those of the countdown may be out of date for runs made afresh.
        if (prepared) {
            queryDevices();
            params.probeScreenScale();
        }
        startRuns(false);
    }
    m_segmentClock.start();
    m_screenStalled = false;
    m_videoSaid = m_audioSaid = false;
    m_videoHeard.start();
    m_audioHeard.start();
    // The recording's sound is encoded from its first segment on.
    if (params.audioSource != AudioNone && params.segments.isEmpty() && m_lostParts.isEmpty()
        && !m_feed.begun())
        m_feed.begin(params.ffmpegPath, params.soundEncoderArguments(params.encodedSoundFile()),
                     params.encodedSoundFile(), params.soundEncoderPriming());
    m_feed.segmentStarted(params.audioSource != AudioNone ? params.audioFile : QString());
}

void CapturePrivate::feedSound()
{
    if (!m_feed.begun() || !m_segmentOpen)
        return;
    // Placed once the sound's clock has settled for a while: a segment's
    // sound can then be encoded as it comes, not all at its end.
    if (!m_feed.placed() && m_soundClock.blocks() >= kPlaceAfterBlocks
        && !std::isnan(inputStart(m_videoHead)) && !std::isnan(inputStart(m_audioHead)))
        m_feed.place(soundOffset());
    m_feed.pump();
}

void CapturePrivate::startRuns(bool held)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (held)
        environment.insert(HeldRun::kRequest, params.holdLibrary);
    params.nextSegmentFiles();
    // The sound starts first: sound from before the first frame is cut off
    // at the merge, while a picture without sound at its start would leave a
    // gap at the join.
    if (params.audioSource != AudioNone) {
        startSoundRun(environment, held);
        if (!held)
            waitForSoundOpened();
    }

    m_videoErrors.clear();
    m_videoHead.clear();
    const QStringList video = params.videoArguments();
    QProcessEnvironment screen = params.screenEnvironment();
    if (held)
        screen.insert(HeldRun::kRequest, params.holdLibrary);
    videoProcess->setProcessEnvironment(screen);
    videoProcess->start(params.ffmpegPath, video, QIODevice::ReadWrite);
    qDebug().noquote() << params.ffmpegPath << video.join(' ') << (held ? "(held)" : "");
    if (held)
        m_heldVideoArgs = video;
}

void CapturePrivate::startSoundRun(const QProcessEnvironment &environment, bool held)
{
    m_audioErrors.clear();
    m_audioHead.clear();
    m_soundLine.clear();
    m_soundClock.reset();
    const QStringList audio = params.audioArguments();
    audioProcess->setProcessEnvironment(environment);
    audioProcess->start(params.ffmpegPath, audio, QIODevice::ReadWrite);
    qDebug().noquote() << params.ffmpegPath << audio.join(' ') << (held ? "(held)" : "");
    if (held)
        m_heldAudioArgs = audio;
}

// The sound's run asks the server for its sources before it opens them,
// which takes from a few to a few hundred milliseconds; the screen's run
// opens the screen at once. Started side by side, a file could begin with a
// third of a second of picture without sound. ffmpeg invites "q" only once
// every input is open (one it probes, once its first sound came): the sound
// is then being recorded. A source slow to deliver, or a run that ends,
// holds the picture back no longer.
void CapturePrivate::waitForSoundOpened()
{
    QElapsedTimer waited;
    waited.start();
    while (!m_audioHead.contains(kInputsOpen) && waited.elapsed() < kSoundOpenWaitMs) {
        if (audioProcess->state() == QProcess::Starting)
            audioProcess->waitForStarted(int(kSoundOpenWaitMs - waited.elapsed()));
        if (audioProcess->state() != QProcess::Running)
            break;
        // Emits what the run said on its error channel as it comes.
        audioProcess->waitForReadyRead(10);
    }
    qDebug() << "sound run's sources opened in" << waited.elapsed() << "ms"
             << (m_audioHead.contains(kInputsOpen) ? "" : "(not told)");
}

// Loading ffmpeg and its libraries takes a tenth of a second, more on a busy
// machine: done during the pause, the resume records at once.
void CapturePrivate::holdNextSegment()
{
    if (m_holding || params.holdLibrary.isEmpty() || params.segments.isEmpty()
        || params.videoInput.isEmpty())
        return;
    holdRuns();
}

void CapturePrivate::holdRuns()
{
    // Set first: a held run is not the segment's, even to its own signals.
    m_holding = true;
    const QString videoFile = params.videoFile, audioFile = params.audioFile;
    m_heldAudioArgs.clear();
    startRuns(true);
    m_heldVideoFile = params.videoFile;
    m_heldAudioFile = params.audioFile;
    m_heldLayout = params.displayLayout;
    m_heldSource = params.audioSource;
    m_heldMic = params.micName;
    params.videoFile = videoFile;
    params.audioFile = audioFile;
    m_holdClock.start();
    const int generation = ++m_holdGeneration;
    QTimer::singleShot(int(kHoldProofMs), this, [this, generation] {
        if (m_holding && generation == m_holdGeneration && !holdProven(false)) {
            qDebug() << "held runs did not say they are held: ended, the next segment starts afresh";
            discardHeld();
        }
    });
}

bool CapturePrivate::heldSaid(QProcess *run)
{
    // Looked at, not taken: what a held run says is its segment's.
    run->setReadChannel(QProcess::StandardError);
    const bool said = run->peek(run->bytesAvailable()).contains(HeldRun::kHeldNotice);
    run->setReadChannel(QProcess::StandardOutput);
    return said;
}

bool CapturePrivate::holdProven(bool wait)
{
    const bool sound = !m_heldAudioArgs.isEmpty();
    for (QProcess *run : {videoProcess, sound ? audioProcess : nullptr}) {
        if (!run)
            continue;
        while (!heldSaid(run)) {
            const qint64 left = wait ? kHoldProofMs - m_holdClock.elapsed() : 0;
            if (left <= 0 || run->state() == QProcess::NotRunning)
                return false;
            if (run->state() == QProcess::Starting)
                run->waitForStarted(int(left));
            else
                run->waitForReadyRead(int(qMin<qint64>(left, 20)));
        }
    }
    return true;
}

bool CapturePrivate::releaseHeld(bool first)
{
    if (!m_holding)
        return false;
    const bool sound = params.audioSource != AudioNone;
    // Held with the options and devices of the pause: runs made with others
    // differ, part names included, and are started afresh. The sound device
    // was chosen for the sound asked for then.
    params.nextSegmentFiles();
    bool fit = params.videoArguments() == m_heldVideoArgs && params.displayLayout == m_heldLayout
        && params.audioSource == m_heldSource && params.micName == m_heldMic
        && (sound ? params.audioArguments() == m_heldAudioArgs : m_heldAudioArgs.isEmpty());
    // Only a run that said it is held is known to have recorded nothing so
    // far, and to record once released; one that ended while held (its front
    // end failed, an ffmpeg that takes no preloading) records nothing.
    fit = fit && holdProven(true);
    for (QProcess *run : {videoProcess, sound ? audioProcess : nullptr}) {
        if (run && (run->state() != QProcess::Running || run->waitForFinished(0)))
            fit = false;
    }
    if (!fit) {
        qDebug() << "held runs not fit for the segment, started afresh";
        discardHeld();
        return false;
    }
    m_holding = false;
    params.videoFile = m_heldVideoFile;
    if (sound)
        params.audioFile = m_heldAudioFile;
    // Written through at once, the sound first as at a fresh start: a write
    // left to the event loop would reach them only once this slot returns.
    const char release = HeldRun::kRelease;
    if (sound) {
        audioProcess->write(&release, 1);
        audioProcess->waitForBytesWritten(1000);
        if (first)
            openFirstSound();
    }
    videoProcess->write(&release, 1);
    videoProcess->waitForBytesWritten(1000);
    m_screenPid.storeRelease(videoProcess->processId());
    if (sound)
        readErrors(audioProcess, &m_audioErrors, &m_audioHead);
    readErrors(videoProcess, &m_videoErrors, &m_videoHead);
    qDebug() << "held runs released";
    return true;
}

// The file begins with its first segment: its picture waits, as at a fresh
// start, until the sound is open, which a busy sound server can delay by a
// few hundred milliseconds. A run that cannot open what was chosen as the
// countdown began (a microphone unplugged meanwhile) is followed by a fresh
// one, which chooses again, rather than leaving the segment without sound.
void CapturePrivate::openFirstSound()
{
    // Its end while it opens is not yet a loss of the segment's sound.
    m_soundAlive = false;
    waitForSoundOpened();
    if (audioProcess->state() == QProcess::NotRunning) {
        qDebug() << "held sound run ended as it opened, started afresh:" << lastLine(m_audioErrors);
        audioProcess->readAllStandardError();
        queryDevices();
        // Its part may be there: the fresh run writes one of its own.
        params.audioFile = params.makeAudioFileName(params.tmpPath);
        startSoundRun(QProcessEnvironment::systemEnvironment(), false);
        waitForSoundOpened();
    }
    m_soundAlive = true;
    if (audioProcess->state() == QProcess::NotRunning) {
        // Lost from the segment's start, whose clock starts once released.
        m_segmentClock.invalidate();
        onSoundEnded();
    }
}

void CapturePrivate::discardHeld()
{
    if (!m_holding)
        return;
    // Ended where they wait, before ffmpeg's main: neither opened anything.
    // The front end passes the request on to its run. What they said is
    // dropped with them.
    const bool closing = m_closing;
    m_closing = true;
    for (QProcess *run : {audioProcess, videoProcess}) {
        if (!run || run->state() == QProcess::NotRunning)
            continue;
        // Not before it runs its program: until then the child is a copy of
        // this one, and the signal would reach this program's own handler
        // (which ends the application).
        if (run->state() == QProcess::Starting)
            run->waitForStarted(5000);
        run->terminate();
    }
    for (QProcess *run : {audioProcess, videoProcess})
        if (run && run->state() != QProcess::NotRunning && !run->waitForFinished(3000))
            endWithin(*run, 0);
    for (QProcess *run : {audioProcess, videoProcess})
        if (run)
            run->readAllStandardError();
    m_holding = false;
    m_closing = closing;
    qDebug() << "held runs ended unrun";
}

void CapturePrivate::onScreenEnded()
{
    if (m_closing || state != Recording || !m_segmentOpen)
        return;
    screenLost(lastLine(m_videoErrors));
}

void CapturePrivate::checkStalls()
{
    if (state != Recording || !m_segmentOpen || m_closing || m_holding)
        return;
    feedSound();
    const auto stalled = [](QProcess *run, const QElapsedTimer &heard, bool said) {
        return run && run->state() == QProcess::Running && heard.isValid()
            && heard.elapsed() > (said ? kStallMs : kFirstWordsMs);
    };
    if (m_soundAlive && stalled(audioProcess, m_audioHeard, m_audioSaid)) {
        // Lost from when it was last heard; the run is ended, and the
        // segment goes on without sound.
        m_soundAlive = false;
        const qint64 silent = m_audioHeard.elapsed();
        qint64 at = m_segmentClock.isValid() ? qMax<qint64>(0, m_segmentClock.elapsed() - silent) : 0;
        if (at < kSoundStartGraceMs && !m_audioSaid)
            at = 0;
        qDebug() << "sound capture stopped delivering" << silent << "ms ago; ended";
        soundLostAt(m_recordedMs + at);
        audioProcess->terminate();
    }
    if (stalled(videoProcess, m_videoHeard, m_videoSaid)) {
        m_screenStalled = true;
        screenLost(QStringLiteral("the screen capture delivered nothing for %1 seconds")
                       .arg(m_videoHeard.elapsed() / 1000));
    }
}

void CapturePrivate::screenLost(const QString &why)
{
    qDebug() << "screen capture ended by itself:" << why;
    m_lastScreenError = why;
    // What was recorded up to here, picture and sound, becomes a segment.
    stopSegment();
    state = Paused;
    CaptureFailure failure;
    failure.cause = params.segments.isEmpty() ? CaptureFailure::NothingRecorded
                                              : CaptureFailure::ScreenEnded;
    failure.detail = why;
    emit screenStopped(failure);
}

void CapturePrivate::onSoundEnded()
{
    if (m_closing || state != Recording || !m_soundAlive)
        return;
    m_soundAlive = false;
    qDebug() << "sound capture ended by itself:" << lastLine(m_audioErrors);
    qint64 at = m_segmentClock.isValid() ? m_segmentClock.elapsed() : 0;
    if (at < kSoundStartGraceMs)
        at = 0;
    soundLostAt(m_recordedMs + at);
}

void CapturePrivate::soundLostAt(qint64 recordedMs)
{
    openGap(m_soundGaps, recordedMs);
}

// The front end tells, on lines of their own, when it leaves a source of
// all sound out of the mix: one that stopped delivering or went away, from
// then on, and one the server no longer mixes, for the whole segment.
void CapturePrivate::readSoundNotice(const QByteArray &chunk)
{
    static const QRegularExpression notice(
        "ffmpeg front end: (no more sound from|the mix holds only) \"(.*)\"");
    m_soundLine += chunk;
    int end;
    while ((end = m_soundLine.indexOf('\n')) >= 0) {
        const QRegularExpressionMatch m = notice.match(QString::fromUtf8(m_soundLine.left(end)));
        m_soundLine.remove(0, end + 1);
        if (!m.hasMatch() || params.audioSource != AllAudio)
            continue;
        // The loopback device carries the computer's sound; anything else
        // mixed in is the microphone.
        const bool computer = m.captured(2).startsWith(QLatin1String("BlackHole 2ch"));
        const bool named = m.captured(1) == QLatin1String("no more sound from");
        const QString part = computer == named ? QStringLiteral("computer") : QStringLiteral("microphone");
        const qint64 at = named && m_segmentClock.isValid() ? m_segmentClock.elapsed() : 0;
        qDebug() << "all sound goes on without the" << part << "sound:" << m.captured(0);
        openGap(m_partGaps[part], m_recordedMs + at);
    }
    // Progress lines end in a carriage return only.
    const int cr = m_soundLine.lastIndexOf('\r');
    if (cr >= 0)
        m_soundLine.remove(0, cr + 1);
}

QVariantList CapturePrivate::partSpansToTell(const Spans &part, const Spans &all, qint64 recordedMs)
{
    // Cut in the seconds the user reads: a source lost a moment before all
    // the sound went is no news of its own when both read the same.
    const QVariantList told = spansInSeconds(part, recordedMs);
    const QVariantList covered = spansInSeconds(all, recordedMs);
    QVariantList left;
    for (int i = 0; i + 2 < told.size(); i += 2) {
        QVector<QPair<int, int>> pieces{{told.at(i).toInt(), told.at(i + 1).toInt()}};
        for (int j = 0; j + 2 < covered.size(); j += 2) {
            const int from = covered.at(j).toInt(), to = covered.at(j + 1).toInt();
            QVector<QPair<int, int>> cut;
            for (const auto &piece : qAsConst(pieces)) {
                if (piece.first >= from && piece.second <= to)
                    continue;
                // Under a second without sound, told as a moment: the source's
                // span is not split around it.
                if (from == to) {
                    cut.append(piece);
                    continue;
                }
                if (piece.first < from)
                    cut.append({piece.first, qMin(piece.second, from)});
                if (piece.second > to)
                    cut.append({qMax(piece.first, to), piece.second});
            }
            pieces = cut;
        }
        for (const auto &piece : qAsConst(pieces))
            left << piece.first << piece.second;
    }
    if (!left.isEmpty())
        left << told.last();
    return left;
}

void CapturePrivate::soundMissingIn(qint64 fromMs, qint64 toMs)
{
    // Spans that meet or overlap become one, an open one staying open.
    const auto end = [](const QPair<qint64, qint64> &gap) {
        return gap.second < 0 ? std::numeric_limits<qint64>::max() : gap.second;
    };
    QVector<QPair<qint64, qint64>> gaps = m_soundGaps;
    gaps.append({fromMs, toMs});
    std::sort(gaps.begin(), gaps.end());
    m_soundGaps.clear();
    for (const auto &gap : qAsConst(gaps)) {
        if (!m_soundGaps.isEmpty() && gap.first <= end(m_soundGaps.last()) + 1000) {
            if (end(gap) > end(m_soundGaps.last()))
                m_soundGaps.last().second = gap.second;
        } else {
            m_soundGaps.append(gap);
        }
    }
}

void CapturePrivate::pauseCaptureAndRecordSlot()
{
    takeOptions();
    qDebug() << "CapturePrivate::pauseCaptureAndRecord";
    if (state == Paused)
        return;
    const bool recording = state == Recording;
    stopSegment();
    state = Paused;
    if (recording)
        holdNextSegment();
}

// Each process is ended on its own: "q" has been sent; if it does not end in
// time it is terminated, then killed, so none outlives its segment.
void CapturePrivate::finishProcess(QProcess *process, int waitMs)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    const qint64 pid = process->processId();
    if (!endWithin(*process, waitMs < 0 ? processWaitMs : waitMs))
        qDebug() << "ffmpeg did not end on q, terminated" << pid;
}

void CapturePrivate::stopSegment(bool last)
{
    if (!m_segmentOpen)
        return;
    const bool videoRunning = videoProcess && videoProcess->state() != QProcess::NotRunning;
    const bool audioRunning = audioProcess && audioProcess->state() != QProcess::NotRunning;
    // A sound process that ended before its end was noticed: from the start
    // of the segment if it wrote nothing, else from here.
    if (m_soundAlive && !audioRunning) {
        m_soundAlive = false;
        const qint64 at = QFileInfo(params.audioFile).size() > 0 && m_segmentClock.isValid()
            ? m_segmentClock.elapsed() : 0;
        soundLostAt(m_recordedMs + at);
    }
    m_closing = true;
    m_segmentOpen = false;
    // A pause or stop right after a start: ffmpeg quits on "q" before it
    // writes a single frame, and a stream with no frame is no segment. What
    // was captured by the time of the key is kept, so the first frames are
    // waited for, briefly.
    QElapsedTimer waited;
    waited.start();
    while (videoRunning && QFileInfo(params.videoFile).size() <= 0 && waited.elapsed() < 2000
           && !videoProcess->waitForFinished(20)) {
    }
    // The sound is ended a little after the picture: sound reaches its
    // process some tens of milliseconds after it was heard, and what is on
    // its way when the process ends is lost, so ending both at once left the
    // end of each segment without sound, a hole at every join. What the
    // sound has beyond the picture is cut off at the merge.
    // A stalled run reads no "q": asked to end, its front end resumes it so
    // that it finishes its file, and kills it if it cannot.
    if (videoRunning && m_screenStalled)
        videoProcess->terminate();
    else if (videoRunning)
        videoProcess->write("q");
    closeLiveSpan();
    finishProcess(videoProcess, m_screenStalled ? kStalledEndMs : processWaitMs);
    if (audioRunning) {
        awaitSoundTail(framesWritten(m_videoErrors));
        audioProcess->write("q");
    }
    finishProcess(audioProcess);
    // One that ended at once, before its end could be noticed, wrote nothing.
    if (m_soundAlive && QFileInfo(params.audioFile).size() <= 0) {
        m_soundAlive = false;
        soundLostAt(m_recordedMs);
    }

    const qint64 segmentFromMs = m_recordedMs;
    if (m_segmentClock.isValid()) {
        m_recordedMs += m_segmentClock.elapsed();
        m_segmentClock.invalidate();
    }
    if (params.audioSource != AudioNone && !m_soundGaps.isEmpty() && m_soundGaps.last().second < 0)
        m_soundGaps.last().second = m_recordedMs;
    // A source left out of the mix is read again with the next segment.
    for (auto &gaps : m_partGaps)
        if (!gaps.isEmpty() && gaps.last().second < 0)
            gaps.last().second = m_recordedMs;

    if (!QFileInfo(params.videoFile).size()) {
        m_lastScreenError = lastLine(m_videoErrors);
        qDebug() << "no screen part to merge:" << params.videoFile;
        m_feed.segmentDropped();
        return;
    }
    // A segment whose sound part is missing (the sound process failed) is kept
    // with its picture alone rather than lost.
    const bool soundPart = params.audioSource != AudioNone && QFileInfo(params.audioFile).size() > 0;
    if (params.audioSource != AudioNone && !soundPart)
        qDebug() << "no sound part:" << lastLine(m_audioErrors);
    // Sound that was still being recorded at the pause covers the picture to
    // its end and is fitted to the picture's frames as the screen capture
    // counted them at its end (one that did not end cleanly may have printed
    // no final count: the sound then ends with the picture, less exactly);
    // sound that ended early is kept as it is.
    const bool screenFinished = videoProcess->exitStatus() == QProcess::NormalExit
        && videoProcess->exitCode() == 0;
    const int frames = screenFinished ? framesWritten(m_videoErrors) : -1;
    m_closed.pending = true;
    m_closed.sound = soundPart;
    m_closed.offset = soundOffset();
    m_closed.trim = audioRunning;
    m_closed.frames = qMax(frames, 0);
    m_closed.fromMs = segmentFromMs;
    m_closed.toMs = m_recordedMs;
    // The rest of its sound is encoded, exactly as long as its picture.
    if (!m_feed.placed())
        m_feed.place(soundPart ? m_closed.offset : 0);
    m_feed.segmentEnded(frames, CaptureParams::kSegmentFrameRate);
    if (!last)
        queueClosedMerge();
}

void CapturePrivate::queueClosedMerge()
{
    if (!m_closed.pending)
        return;
    const Closed closed = m_closed;
    m_closed = Closed();
    Merge merge;
    params.nextSegment();
    merge.args = params.mergeArguments(closed.sound, closed.offset, closed.trim, closed.frames);
    merge.output = merge.args.last();
    merge.name = params.segments.last();
    merge.sound = closed.sound;
    merge.fromMs = closed.fromMs;
    merge.toMs = closed.toMs;
    merge.track = params.audioSource != AudioNone;
    merge.frames = closed.frames;
    merge.parts << params.videoFile;
    if (params.audioSource != AudioNone)
        merge.parts << params.audioFile;
    if (closed.sound) {
        // The same segment of the picture alone, should the sound not go
        // with it: under the same name, in the same place.
        merge.pictureOnly = params.mergeArguments(false, 0, false, closed.frames);
    }
    queueMerge(merge);
}

RawSegment CapturePrivate::closedAsRaw() const
{
    RawSegment raw;
    // Its sound is fitted to the picture's frames, and placed right after
    // the merged segments' sound, so every length must be known exactly.
    if (!m_closed.pending || m_closed.frames <= 0
        || params.segmentSeconds.size() != params.segments.size())
        return raw;
    for (double seconds : params.segmentSeconds) {
        if (seconds <= 0)
            return raw;
        raw.framesBefore += qRound(seconds * CaptureParams::kSegmentFrameRate);
    }
    raw.withSound = params.audioSource != AudioNone;
    raw.picture = QFileInfo(params.videoFile).fileName();
    raw.sound = m_closed.sound ? params.audioFile : QString();
    raw.soundOffset = m_closed.offset;
    raw.trimToPicture = m_closed.trim;
    raw.frames = m_closed.frames;
    return raw;
}

// Where the sound part's first sample lies on the picture's time line. Both
// inputs stamp what they read with the wall clock and ffmpeg reports each
// input's first stamp; the sound's stamps settle only later. The part holds
// the samples as they came, with no encoder's delay before them.
double CapturePrivate::soundOffset(bool report) const
{
    double offset = 0;
    const double picture = inputStart(m_videoHead), sound = inputStart(m_audioHead);
    if (!std::isnan(picture) && !std::isnan(sound) && std::abs(sound - picture) < 10)
        offset += sound - picture + m_soundClock.drift();
    if (report)
        qDebug() << "sound placed at" << offset << "s of the picture, settled clock"
             << m_soundClock.drift() << "s over" << m_soundClock.blocks() << "blocks";
    return offset;
}

// The sound reaches its part well after it was heard, by how long the
// slowest input holds it (a mix has to wait for all its inputs), and what
// has not reached the part when the process is asked to end is lost. So the
// sound is ended once its part reaches the picture's end, not after a fixed
// wait: too short, it left the end of each segment without sound; long
// enough for the slowest source, it would delay every quick resume queued
// behind this pause.
void CapturePrivate::awaitSoundTail(int pictureFrames)
{
    const double needed = pictureFrames > 0
        ? double(pictureFrames) / CaptureParams::kSegmentFrameRate - soundOffset(false) + kSoundTailMargin
        : -1;
    QElapsedTimer waited;
    waited.start();
    double reached = -1;
    WavHeader layout;
    while (waited.elapsed() < kSoundTailMaxMs) {
        if (!layout.valid())
            layout = WavHeader::read(params.audioFile);
        reached = layout.seconds(params.audioFile);
        if (needed >= 0 && reached >= needed)
            break;
        if ((needed < 0 || reached < 0) && waited.elapsed() >= kSoundTailMs)
            break;
        if (audioProcess->waitForFinished(5))
            break;
    }
    qDebug() << "sound ended" << waited.elapsed() << "ms after the picture, reaching" << reached
             << "s of" << needed;
}

void CapturePrivate::queueMerge(const Merge &merge)
{
    m_merges.enqueue(merge);
    startMerge();
}

void CapturePrivate::startMerge()
{
    if (m_merge)
        return;
    if (m_running.args.isEmpty()) {
        if (m_merges.isEmpty())
            return;
        m_running = m_merges.dequeue();
    }
    QStringList args = m_running.args;
    args.last() = WrittenFile::segment(m_running.output).path();
    QFile::remove(args.last());
    runMergeStep(args);
}

// The merge's run, or the run that checks what it wrote; each is waited for
// as m_merge.
void CapturePrivate::runMergeStep(const QStringList &args)
{
    qDebug().noquote() << params.ffmpegPath << args.join(' ');
    QProcess *merge = new BackgroundProcess(this);
    m_merge = merge;
    merge->setStandardInputFile(QProcess::nullDevice());
    connect(merge, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, merge] { mergeEnded(merge); });
    connect(merge, &QProcess::errorOccurred, this, [this, merge](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            mergeEnded(merge);
    });
    m_mergeWritten = 0;
    m_mergeClock.start();
    watchMerge(merge);
    merge->start(params.ffmpegPath, args);
}

// A long segment takes longer to merge than a process is given to end, and
// a merge given up loses its segment: one is ended, and fails, only once its
// file has stopped growing for that time.
bool CapturePrivate::mergeStalled()
{
    const qint64 size = QFileInfo(WrittenFile::segment(m_running.output).path()).size();
    if (size > m_mergeWritten) {
        m_mergeWritten = size;
        m_mergeClock.restart();
    }
    return m_mergeClock.elapsed() >= processWaitMs;
}

void CapturePrivate::watchMerge(QProcess *merge)
{
    QTimer::singleShot(qMax(50, processWaitMs / 4), merge, [this, merge] {
        if (merge != m_merge)
            return;
        if (mergeStalled())
            endWithin(*merge, 0);
        else
            watchMerge(merge);
    });
}

void CapturePrivate::mergeEnded(QProcess *process)
{
    if (process != m_merge || process->state() != QProcess::NotRunning)
        return;
    m_merge = nullptr;
    process->deleteLater();
    const WrittenFile written = WrittenFile::segment(m_running.output);
    const bool ran = process->error() != QProcess::FailedToStart;
    const QByteArray said = ran ? process->readAllStandardError() : QByteArray();
    if (!m_checking) {
        if (!ran || !succeeded(*process, written.path())) {
            mergeFailed(said);
            return;
        }
        // ffmpeg ends without an error when the disk fills as it closes the
        // file: the file itself is read before it becomes the segment.
        m_running.said = said;
        m_checking = true;
        runMergeStep(OutputCheck::arguments(written.path()));
        return;
    }
    m_checking = false;
    OutputCheck::Expected expected;
    expected.sound = m_running.track;
    // As long as the merge says it wrote, which is the picture part's own
    // count where that is known.
    const int frames = framesWritten(m_running.said) > 0 ? framesWritten(m_running.said) : m_running.frames;
    expected.seconds = frames > 0 ? double(frames) / CaptureParams::kSegmentFrameRate : -1;
    expected.tolerance = kLengthTolerance;
    QString why;
    if (!ran || !OutputCheck::fits(OutputCheck::read(said), expected, &why)) {
        qDebug() << "merged segment not fit to keep:" << why;
        mergeFailed(m_running.said + "\n" + why.toUtf8());
        return;
    }
    stampAsParts(written.path(), m_running.parts);
    if (!written.placeAs(m_running.output, true)) {
        mergeFailed(m_running.said + "\n" + QByteArray(std::strerror(errno)));
        return;
    }
    const int index = params.segments.indexOf(m_running.name);
    if (index >= 0 && index < params.segmentSeconds.size()) {
        m_anySound = m_anySound || m_running.sound;
        qDebug() << "merged segment of" << frames << "frames";
        params.segmentSeconds[index] = frames > 0 ? double(frames) / CaptureParams::kSegmentFrameRate : 0;
    }
    m_running = Merge();
    updateClosedMs();
    startMerge();
}

void CapturePrivate::mergeFailed(const QByteArray &errors)
{
    qDebug() << "merge failed:" << lastLine(errors);
    WrittenFile::segment(m_running.output).discard();
    if (!m_running.pictureOnly.isEmpty()) {
        // Its sound is silence in the file: the user is told so.
        m_running.args = m_running.pictureOnly;
        m_running.pictureOnly.clear();
        m_running.sound = false;
        soundMissingIn(m_running.fromMs, m_running.toMs);
        startMerge();
        return;
    }
    // Left out of the join, but its parts are the user's recording. They
    // are moved out of the folder at once: the next start would take
    // them, older than the segments merged after them, for parts merged
    // already, should the program be killed before the stop.
    QStringList parts;
    for (const QString &part : qAsConst(m_running.parts))
        if (QFileInfo(part).size() > 0)
            parts << part;
    if (m_lostFolder.isEmpty())
        m_lostFolder = asideName("Unsaved-");
    const QStringList moved = moveParts(parts, m_lostFolder);
    m_lostParts << (moved.isEmpty() ? parts : moved);
    partFailed(errors, &m_lostWhy);
    params.forgetSegment(m_running.name);
    m_running = Merge();
    updateClosedMs();
    startMerge();
}

void CapturePrivate::dropMerges()
{
    // Their parts stay in the folder, where the next start merges them.
    for (const Merge &merge : qAsConst(m_merges))
        params.forgetSegment(merge.name);
    m_merges.clear();
    m_running.pictureOnly.clear();
}

void CapturePrivate::finishMerges()
{
    while (m_merge) {
        QProcess *merge = m_merge;
        if (m_joinAborted.loadAcquire()) {
            dropMerges();
            endWithin(*merge, 0);
        } else if (!merge->waitForFinished(100) && merge == m_merge) {
            if (merge->state() == QProcess::NotRunning)
                mergeEnded(merge);
            else if (mergeStalled())
                endWithin(*merge, 0);
        }
    }
}

void CapturePrivate::updateClosedMs()
{
    // Once every segment's frames are counted, the time so far is exact.
    double seconds = 0;
    for (double s : qAsConst(params.segmentSeconds))
        seconds = s > 0 && seconds >= 0 ? seconds + s : -1;
    if (seconds >= 0)
        m_closedMs.storeRelease(qRound64(seconds * 1000));
}

void CapturePrivate::closeLiveSpan()
{
    const qint64 since = m_liveSinceMs.fetchAndStoreOrdered(0);
    if (since > 0)
        m_closedMs.fetchAndAddOrdered(qMax<qint64>(0, QDateTime::currentMSecsSinceEpoch() - since));
}

qint64 CapturePrivate::recordedMs() const
{
    const qint64 closed = m_closedMs.loadAcquire();
    const qint64 since = m_liveSinceMs.loadAcquire();
    return closed + (since > 0 ? qMax<qint64>(0, QDateTime::currentMSecsSinceEpoch() - since) : 0);
}

CapturePrivate::PieceLook CapturePrivate::lookAt(const QString &file, bool countFrames)
{
    // The picture is copied, not decoded: counted, the run takes no longer
    // than reading the file; otherwise it ends at the first frame.
    QStringList args{"-hide_banner", "-i", file, "-map", "0:v:0", "-c:v", "copy"};
    if (!countFrames)
        args << "-frames:v" << "1";
    args << "-nostdin" << "-f" << "null" << "-";
    qDebug().noquote() << params.ffmpegPath << args.join(' ');
    QProcess look;
    look.setStandardInputFile(QProcess::nullDevice());
    look.start(params.ffmpegPath, args);
    const bool ended = endWithin(look, processWaitMs);
    const QByteArray said = look.readAllStandardError();
    PieceLook found;
    // Its streams are told as it opens the file, its frames once it has
    // read them all.
    static const QRegularExpression sound("Stream #0:\\d+[^\\n]*: Audio:");
    found.sound = sound.match(QString::fromUtf8(said)).hasMatch();
    if (countFrames && ended && look.exitStatus() == QProcess::NormalExit && look.exitCode() == 0)
        found.frames = qMax(0, framesWritten(said));
    return found;
}

bool CapturePrivate::mergeParts(const QString &folder, const QString &picture,
                                const QString &sound, const QString &output, QByteArray *errors,
                                bool withSound, int frames)
{
    QStringList args;
    const QString picturePath = folder + "/" + picture;
    const QString soundPath = sound.isEmpty() ? QString() : folder + "/" + sound;
    OutputCheck::Expected expected;
    expected.tolerance = kLengthTolerance;
    if (output.endsWith(CaptureParams::segmentExtension())) {
        // Made as the recording makes its segments: the sound part ran until
        // the recorder was killed, as the picture part did, so the sound is
        // fitted to the picture, and a missing one is silence as long as it
        // (the join takes its streams from the first piece). Where its first
        // sample lay was lost with the recorder: it is taken to start with
        // the picture.
        args = CaptureParams::segmentArguments(picturePath, soundPath, withSound, 0, true, frames);
        expected.sound = withSound || !soundPath.isEmpty();
        expected.seconds = frames > 0 ? double(frames) / CaptureParams::kSegmentFrameRate : -1;
    } else {
        // The files of an older version keep their compressed sound.
        args << "-i" << picturePath;
        if (!soundPath.isEmpty())
            args << CaptureParams::soundInput(soundPath);
        args << "-c" << "copy";
        expected.sound = !soundPath.isEmpty();
    }
    // Written under a name no start takes for a piece, and given the
    // segment's only once it has been read back: a merge cut off, or one
    // the disk had no room for, is never joined as if it were the piece.
    const WrittenFile written = WrittenFile::segment(output);
    args << "-nostdin" << "-y" << written.path();
    qDebug().noquote() << params.ffmpegPath << args.join(' ');
    QProcess merge;
    merge.setStandardInputFile(QProcess::nullDevice());
    merge.start(params.ffmpegPath, args);
    bool ok = endOnceIdle(merge, written.path(), processWaitMs) && succeeded(merge, written.path());
    QByteArray said = merge.readAllStandardError();
    QString why;
    if (ok && !OutputCheck(params.ffmpegPath, processWaitMs).check(written.path(), expected, &why)) {
        said += "\n" + why.toUtf8();
        ok = false;
    }
    if (ok) {
        // Ordered among the pieces as its parts were: the parts of the
        // pieces after it stay newer than it, so a start after this one was
        // cut off still merges them.
        stampAsParts(written.path(), {picturePath, soundPath});
        ok = written.placeAs(output, true);
    }
    if (!ok && CaptureFailure::causeOf(said, CaptureFailure::PartFailed) == CaptureFailure::PartFailed
        && CaptureFailure::outOfSpace(folder))
        said += "\nNo space left on device";
    if (errors)
        *errors = said;
    if (!ok)
        written.discard();
    return ok;
}

void CapturePrivate::removeTempFiles()
{
    // Out of the way of the next start at once: a removal cut off half-way
    // must not leave part of a saved recording to be saved again.
    const QFileInfo tmp(params.tmpPath);
    const QString gone = tmp.path() + "/" + kRemovingPrefix + tmp.fileName();
    QString removed = params.tmpPath;
    if (!params.tmpPath.isEmpty() && tmp.exists()) {
        QDir(gone).removeRecursively();
        if (QDir().rename(params.tmpPath, gone))
            removed = gone;
    }
    QProcess rm;
    rm.start("rm", {"-rf", removed});
    endWithin(rm, 30000);
    params.clearSegments();
}

QString CapturePrivate::asideName(const QString &prefix) const
{
    const QString kept = CaptureParams::dataLocation() + "/" + prefix
        + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
    QString target = kept;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = kept + "-" + QString::number(n);
    return target;
}

QString CapturePrivate::setAside(const QString &folder, const QString &prefix)
{
    const QString target = asideName(prefix);
    return QDir().rename(folder, target) ? target : folder;
}

QStringList CapturePrivate::moveParts(const QStringList &files, const QString &folder)
{
    const bool made = !QFileInfo::exists(folder);
    if (!QDir().mkpath(folder))
        return {};
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QStringList moved;
    for (const QString &file : files) {
        const QFileInfo from(file);
        if (from.absolutePath() == QFileInfo(folder).absoluteFilePath()) {
            moved << file;
            continue;
        }
        // A later segment may have taken the same number: the part takes
        // the next free one, its kind of name kept.
        QString to = folder + "/" + from.fileName();
        if (QFileInfo::exists(to)) {
            const QString name = from.fileName();
            const int digits = name.indexOf(QRegularExpression("\\d"));
            to = CaptureParams::firstFreeName(folder, name.left(qMax(0, digits)),
                                              "." + from.suffix());
        }
        if (!QFile::rename(file, to)) {
            for (int i = 0; i < moved.size(); ++i)
                if (moved.at(i) != files.at(i))
                    QFile::rename(moved.at(i), files.at(i));
            if (made)
                QDir(folder).removeRecursively();
            return {};
        }
        moved << to;
    }
    return moved;
}

QString CapturePrivate::keepParts(const QStringList &files, const QString &prefix)
{
    const QString target = asideName(prefix);
    return moveParts(files, target).isEmpty() ? QString() : target;
}

void CapturePrivate::partFailed(const QByteArray &errors, CaptureFailure *failure)
{
    failure->cause = CaptureFailure::causeOf(errors, CaptureFailure::PartFailed);
    failure->detail = CaptureFailure::causeLine(errors);
}

// Moves the segments of a recording that could not be joined out of the way
// of the next recording and forgets them; returns the folder they are now in.
QString CapturePrivate::keepSegments()
{
    params.clearSegments();
    return setAside(params.tmpPath, "Unsaved-");
}

void CapturePrivate::setAsideTemp()
{
    const QString tmp = CaptureParams::tempLocation();
    if (!QFileInfo::exists(tmp))
        return;
    if (SegmentFolder(tmp).isEmpty()) {
        // Nothing in it could become a recording: a list, empty parts, a
        // note of a file being saved from nothing.
        dropUnfinishedSave(tmp);
        QDir(tmp).removeRecursively();
        return;
    }
    const QString kept = setAside(tmp, "Unsaved-");
    qDebug() << "segments of an earlier recording put aside in" << kept;
}

void CapturePrivate::emitFailure(const CaptureFailure &failure)
{
    emit failedWith(failure);
    emit recordingFailed(failure.text());
}

bool CapturePrivate::join(const QString &folder, const QStringList &segments,
                          const QString &extension, QString *target, CaptureFailure *failure,
                          const RawSegment &raw, bool withSound, const QString &encodedSound)
{
    const QString saveFolder = CaptureParams::saveFolderFor(params.savePath);
    // A fresh account may have no desktop folder yet: the save folder is made.
    if (!QDir().mkpath(saveFolder)) {
        failure->cause = CaptureFailure::FolderMissing;
        failure->file = saveFolder;
        return false;
    }
    if (!QFileInfo(saveFolder).isWritable()) {
        failure->cause = CaptureFailure::NotWritable;
        failure->file = saveFolder;
        return false;
    }

    const QString list = folder + "/" + "textfile.txt";
    QString listError;
    if (!params.writeConcatList(list, segments, folder == params.tmpPath, &listError, raw)) {
        failure->cause = CaptureFailure::causeOf(listError.toUtf8(), CaptureFailure::JoinFailed);
        failure->detail = listError;
        return false;
    }
    if (folder == params.tmpPath)
        params.listFile = list;

    // Written under a hidden name of its own, and named as a recording only
    // once it has been read back whole: a join cut off leaves no shorter
    // file that passes for the recording, and the segments' folder notes
    // where it is, for the start after.
    const WrittenFile written = WrittenFile::recording(saveFolder, extension);
    SavingNote note(folder);
    note.writing(written.path());
    const OutputCheck::Expected expected = joinedLength(folder, segments, raw, withSound);
    qDebug().noquote() << "joining" << params.concatList(segments, folder == params.tmpPath, raw);
    const QStringList args = withSound && !encodedSound.isEmpty()
        ? CaptureParams::joinWithSoundArguments(list, encodedSound, written.path())
        : CaptureParams::joinArguments(list, written.path(), raw, withSound);
    qDebug().noquote() << params.ffmpegPath << args.join(' ');

    QByteArray errors;
    bool ok = false;
    {
        QProcess concat;
        concat.setWorkingDirectory(folder);
        concat.setStandardInputFile(QProcess::nullDevice());
        concat.start(params.ffmpegPath, args);
        if (concat.waitForStarted(10000)) {
            const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(concat.processId()), 0));
            QMutexLocker lock(&m_joinMutex);
            m_joinPidfd = pidfd;
        }
        if (m_joinAborted.loadAcquire())
            abortJoin();
        // Waited for until it ends: the segments are removed only once the
        // finished file is there. The sound is encoded afresh, which takes a
        // long recording minutes: a join is given concatWaitMs each time
        // without its file growing, not for the whole of it.
        ok = endOnceIdle(concat, written.path(), concatWaitMs, &m_joinAborted)
            && succeeded(concat, written.path());
        {
            QMutexLocker lock(&m_joinMutex);
            if (m_joinPidfd >= 0)
                ::close(m_joinPidfd);
            m_joinPidfd = -1;
        }
        errors = concat.readAllStandardError();
    }
    QString why;
    if (ok && !OutputCheck(params.ffmpegPath, processWaitMs).check(written.path(), expected, &why)) {
        qDebug() << "joined file not fit to keep:" << why;
        errors += "\n" + why.toUtf8();
        ok = false;
    }
    // Never over a file of the user's: one saved meanwhile moves it on to
    // the next free name.
    for (int tries = 0; ok && tries < 100; ++tries) {
        *target = written.target();
        note.placing(written.path(), *target);
        if (written.placeAs(*target))
            return true;
        if (errno != EEXIST) {
            errors += "\n" + QByteArray(std::strerror(errno));
            ok = false;
        }
    }

    // A partial file (a full disk) is no recording: the segments are.
    *target = written.target();
    const bool full = CaptureFailure::outOfSpace(saveFolder);
    written.discard();
    note.remove();
    failure->file = *target;
    if (m_joinAborted.loadAcquire()) {
        // For the log only: a join is given up only while the program ends,
        // when the panel shows no box, and the kept segments are joined and
        // told about at the next start.
        failure->cause = CaptureFailure::JoinFailed;
        failure->detail = QStringLiteral("the program was ended before the file was finished");
        return false;
    }
    failure->cause = CaptureFailure::causeOf(errors, full ? CaptureFailure::NoSpace : CaptureFailure::JoinFailed);
    QString detail = CaptureFailure::causeLine(errors);
    // ffmpeg names the file it could not write, by the name it was written
    // under; the message names the file already.
    detail.replace(written.path(), *target);
    if (detail.startsWith(*target + QLatin1String(": ")))
        detail = detail.mid(target->size() + 2);
    if (detail.isEmpty())
        detail = QStringLiteral("ffmpeg did not finish");
    failure->detail = detail;
    return false;
}

// How long the joined file is to be: the segments' lengths as the recording
// counted them, else as each file gives its own, where it is one of ours.
OutputCheck::Expected CapturePrivate::joinedLength(const QString &folder, const QStringList &segments,
                                                   const RawSegment &raw, bool withSound) const
{
    OutputCheck::Expected expected;
    expected.sound = withSound;
    const bool ours = folder == params.tmpPath;
    const OutputCheck check(params.ffmpegPath, processWaitMs);
    double seconds = 0;
    int read = 0;
    for (const QString &name : segments) {
        // An older version's segments keep compressed sound, whose length
        // is not the picture's to a frame.
        if (!name.endsWith(CaptureParams::segmentExtension()))
            return expected;
        const int k = ours ? params.segments.indexOf(name) : -1;
        double length = k >= 0 && k < params.segmentSeconds.size() ? params.segmentSeconds.at(k) : 0;
        if (length <= 0) {
            length = check.look(folder + "/" + name).seconds;
            ++read;
        }
        if (length <= 0)
            return expected;
        seconds += length;
    }
    if (raw.valid())
        seconds += double(raw.frames) / CaptureParams::kSegmentFrameRate;
    expected.seconds = seconds;
    // A length read from a file may be a frame short of what it plays.
    expected.tolerance = kLengthTolerance + double(read) / CaptureParams::kSegmentFrameRate;
    return expected;
}

QString CapturePrivate::encodedSound(const RawSegment &raw)
{
    if (!m_feed.usable())
        return QString();
    // One piece of sound per segment joined, each exactly its picture's
    // length: a segment left out (its merge failed) or a length that the
    // merge counted otherwise, and the track would not fit.
    QList<qint64> wanted;
    for (double seconds : qAsConst(params.segmentSeconds))
        wanted << qRound64(seconds * SoundFeed::kRate);
    if (raw.valid())
        wanted << qint64(raw.frames) * SoundFeed::kRate / CaptureParams::kSegmentFrameRate;
    if (params.segmentSeconds.size() != params.segments.size() || wanted != m_feed.segmentSamples()) {
        qDebug() << "the sound encoded as recorded does not fit the segments" << wanted
                 << m_feed.segmentSamples() << "; the join encodes it";
        return QString();
    }
    return m_feed.finish(processWaitMs) ? m_feed.file() : QString();
}

void CapturePrivate::stopCaptureAndRecordSlot()
{
    takeOptions();
    qDebug() << "CapturePrivate::stopCaptureAndRecord";
    if (state == Stopped) {
        // A stop during the countdown: the start will not come.
        discardHeld();
        return;
    }
    state = Stopped;
    discardHeld();
    stopSegment(true);
    finishMerges();
    // The next recording counts from zero, even while this one is joined.
    m_liveSinceMs.storeRelease(0);
    m_closedMs.storeRelease(0);

    // The last segment is joined from its two parts where it can be: its
    // merge would cost a run of ffmpeg and the time it takes. Where that
    // join fails for anything but the file it writes (which a merge would
    // not mend), the segment is merged and joined as the others are; its
    // parts stay in the folder meanwhile, so they are kept whatever happens.
    QString target;
    CaptureFailure failure;
    bool joined = false;
    bool failed = false;
    const RawSegment raw = closedAsRaw();
    QString encoded = encodedSound(raw);
    if (raw.valid()) {
        joined = join(params.tmpPath, params.segments, params.videoExtension(), &target, &failure, raw,
                      m_anySound || !raw.sound.isEmpty(), encoded);
        failed = !joined
            && (failure.cause != CaptureFailure::JoinFailed || m_joinAborted.loadAcquire());
        if (joined || failed)
            m_closed = Closed();
        else
            qDebug() << "the last segment's parts did not join, merged first:" << failure.detail;
    }
    if (!joined && !failed) {
        failure = CaptureFailure();
        queueClosedMerge();
        finishMerges();
    }

    // Told once every segment is merged: a sound part that would not merge
    // leaves silence in its segment too.
    if (!m_soundGaps.isEmpty())
        emit soundMissing(spansInSeconds(m_soundGaps, m_recordedMs));
    for (auto part = m_partGaps.cbegin(); part != m_partGaps.cend(); ++part) {
        const QVariantList spans = partSpansToTell(part.value(), m_soundGaps, m_recordedMs);
        if (!spans.isEmpty())
            emit soundPartMissing(part.key(), spans);
    }
    m_soundGaps.clear();
    m_partGaps.clear();

    // The parts of segments that failed to merge are in a folder of their
    // own (moved there as each failed; once more now, should that have
    // failed then); where that cannot be, the recording's folder is kept.
    CaptureFailure lostWhy = m_lostWhy;
    const bool lost = !m_lostParts.isEmpty();
    const bool lostApart = lost && !moveParts(m_lostParts, m_lostFolder).isEmpty();
    if (lostApart)
        lostWhy.keptFolder = m_lostFolder;
    m_lostParts.clear();
    m_lostFolder.clear();
    m_lostWhy = CaptureFailure();
    const auto keepOrRemoveTemp = [&] {
        // Parts that could not be merged are still the user's recording.
        if (!params.tmpPath.isEmpty() && !SegmentFolder(params.tmpPath).isEmpty())
            return keepSegments();
        removeTempFiles();
        return QString();
    };

    if (!joined && !failed && params.segments.isEmpty()) {
        CaptureFailure failure;
        if (lost) {
            failure = lostWhy;
        } else {
            failure.cause = CaptureFailure::NothingRecorded;
            failure.detail = m_lastScreenError;
        }
        const QString kept = keepOrRemoveTemp();
        if (!kept.isEmpty() && failure.keptFolder.isEmpty())
            failure.keptFolder = kept;
        else if (!kept.isEmpty())
            qDebug() << "what else was recorded is kept in" << kept;
        emitFailure(failure);
        return;
    }

    // A join that took the encoded sound and failed for anything but the
    // file it writes is tried again as it always was.
    if (raw.valid())
        encoded.clear();
    if (!joined && !failed) {
        joined = join(params.tmpPath, params.segments, params.videoExtension(), &target, &failure,
                      RawSegment(), m_anySound, encoded);
        if (!joined && !encoded.isEmpty() && failure.cause == CaptureFailure::JoinFailed
            && !m_joinAborted.loadAcquire()) {
            qDebug() << "the encoded sound did not join, encoded afresh:" << failure.detail;
            failure = CaptureFailure();
            joined = join(params.tmpPath, params.segments, params.videoExtension(), &target, &failure,
                          RawSegment(), m_anySound);
        }
    }
    m_feed.abandon();
    if (joined) {
        // The file is saved without them; where they are kept, the next
        // start tries them once more.
        if (lost && !lostApart)
            lostWhy.keptFolder = keepSegments();
        else
            removeTempFiles();
        if (lost) {
            qDebug() << "saved without a part:" << lostWhy.text();
            emit partKept(lostWhy);
        }
        emit recordingSaved(target);
        return;
    }
    failure.keptFolder = keepSegments();
    if (lostApart)
        emit partKept(lostWhy);
    emitFailure(failure);
}

void CapturePrivate::recoverLeftoversSlot()
{
    takeOptions();
    // Once per run of the program, before it records anything itself.
    if (m_recovered || state != Stopped || !params.segments.isEmpty())
        return;
    m_recovered = true;
    const QDir data(CaptureParams::dataLocation());
    // Folders whose removal was cut off: their recording was saved.
    for (const QString &name : data.entryList({QString(kRemovingPrefix) + "*"},
                                              QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        QDir(data.filePath(name)).removeRecursively();
    removeStraySaves(CaptureParams::saveFolderFor(params.savePath));
    setAsideTemp();
    // Kept parts are tried at every start until they are saved; those set
    // aside as unplayable only until they are found so by this version, for
    // an earlier one set aside parts that failed for want of space alone.
    QStringList folders = data.entryList({"Unsaved-*"}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : data.entryList({"Unplayable-*"}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (!QFileInfo::exists(data.filePath(name) + "/" + kUnreadableNote))
            folders << name;
    for (const QString &name : qAsConst(folders))
        recoverFolder(data.filePath(name));
}

// Files being saved by runs of the program that are gone: hidden, and
// never a recording; they were cut off before they could be checked.
void CapturePrivate::removeStraySaves(const QString &saveFolder)
{
    const QStringList files = QDir(saveFolder).entryList({".Saving-*"}, QDir::Files | QDir::Hidden);
    for (const QString &name : files) {
        const qint64 writer = WrittenFile::writerOf(name);
        if (writer <= 0 || writer == QCoreApplication::applicationPid())
            continue;
        if (::kill(pid_t(writer), 0) != 0 && errno == ESRCH) {
            qDebug() << "removing a file whose save was cut off:" << saveFolder + "/" + name;
            QFile::remove(saveFolder + "/" + name);
        }
    }
}

// What a save cut off left of itself; true when the recording had been
// saved by then, as *saved.
bool CapturePrivate::dropUnfinishedSave(const QString &folder, QString *saved)
{
    SavingNote note(folder);
    const QString temporary = note.temporary();
    const bool partial = !temporary.isEmpty() && QFileInfo::exists(temporary)
        && WrittenFile::isRecordingBeingWritten(QFileInfo(temporary).fileName());
    const bool done = !partial && !note.target().isEmpty() && QFileInfo::exists(note.target());
    if (partial) {
        qDebug() << "removing a file whose save was cut off:" << temporary;
        QFile::remove(temporary);
    }
    if (done && saved)
        *saved = note.target();
    note.remove();
    // Merges cut off, never a segment.
    for (const QString &name : QDir(folder).entryList({"Merging-*"}, QDir::Files))
        QFile::remove(folder + "/" + name);
    return done;
}

// Parts that do not play, apart from the rest, with a note that says so:
// told about once, not at every start.
QString CapturePrivate::setAsideUnreadable(const QString &folder, const CaptureFailure &why)
{
    QString kept = folder;
    if (!QFileInfo(folder).fileName().startsWith("Unplayable-"))
        kept = setAside(folder, "Unplayable-");
    QFile note(kept + "/" + kUnreadableNote);
    if (note.open(QIODevice::WriteOnly))
        note.write(why.text().toUtf8() + "\n");
    return kept;
}

void CapturePrivate::recoverFolder(const QString &folder)
{
    // Saved as it was cut off: nothing but the folder is left to remove.
    QString saved;
    if (dropUnfinishedSave(folder, &saved)) {
        removeFolder(folder);
        qDebug() << "recording of an earlier run had been saved as" << saved;
        emit leftoverSaved(saved);
        return;
    }
    const SegmentFolder content(folder);
    if (content.isEmpty()) {
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
        if (left.isEmpty() || left == QStringList{kUnreadableNote}) {
            QDir(folder).removeRecursively();
            return;
        }
    }
    QStringList segments;
    // Parts that do not play, and why the last of them did not; moved to
    // lostFolder as they are found where they can be, left in lost where not.
    QStringList lost;
    QString lostFolder;
    CaptureFailure lostWhy;
    const QList<SegmentFolder::Piece> pieces = content.pieces();
    QVector<PieceLook> looks;
    // A recording with sound, in a merged segment or a sound part: a piece
    // without its sound takes silence, so the join keeps the others' sound
    // whichever piece comes first, and each piece's in its place.
    bool withSound = false;
    for (const SegmentFolder::Piece &piece : pieces) {
        // A merged segment is counted only if it is to be merged again.
        looks << lookAt(folder + "/" + piece.picture, !piece.merged);
        withSound = withSound || (piece.merged ? looks.last().sound : !piece.sound.isEmpty());
    }
    for (int i = 0; i < pieces.size(); ++i) {
        const SegmentFolder::Piece &piece = pieces.at(i);
        if (piece.merged) {
            // An earlier version merged a segment without sound with its
            // picture alone: given silence in its place, where that fails it
            // is joined as it is.
            const QString path = folder + "/" + piece.picture;
            if (withSound && !looks.at(i).sound && path.endsWith(CaptureParams::segmentExtension()))
                mergeParts(folder, piece.picture, QString(), path, nullptr, true, lookAt(path, true).frames);
            segments << piece.picture;
            continue;
        }
        // A segment cut off before its two parts were merged: merged now,
        // without its sound if the two do not go together.
        QString bare;
        const QString out = CaptureParams::firstFreeName(folder, "Rec", content.extension(), &bare);
        QByteArray errors;
        const int frames = looks.at(i).frames;
        bool merged = mergeParts(folder, piece.picture, piece.sound, out, &errors, withSound, frames);
        CaptureFailure why;
        partFailed(errors, &why);
        if (!merged && !piece.sound.isEmpty() && !CaptureFailure::isPassing(why.cause)) {
            merged = mergeParts(folder, piece.picture, QString(), out, &errors, withSound, frames);
            partFailed(errors, &why);
        }
        if (merged) {
            segments << bare;
            continue;
        }
        if (CaptureFailure::isPassing(why.cause)) {
            // The disk, not the parts: kept whole, as they are, and tried
            // again at the next start. Merging the later pieces now would
            // make these look merged already.
            qDebug() << "parts not merged for now:" << why.text();
            why.keptFolder = folder;
            emit leftoverKept(why);
            return;
        }
        // Out of the folder at once: left among the pieces, older than the
        // segments merged after them, a start after this one was cut off
        // would take them for parts merged already.
        qDebug() << "part not playable:" << folder + "/" + piece.picture;
        QStringList parts{folder + "/" + piece.picture};
        if (!piece.sound.isEmpty())
            parts << folder + "/" + piece.sound;
        if (lostFolder.isEmpty())
            lostFolder = asideName("Unplayable-");
        if (moveParts(parts, lostFolder).isEmpty())
            lost << parts;
        lostWhy = why;
    }
    const bool lostApart = !lostFolder.isEmpty() && QFileInfo::exists(lostFolder);
    if (lostApart) {
        lostWhy.keptFolder = lostFolder;
        setAsideUnreadable(lostFolder, lostWhy);
    }

    CaptureFailure failure;
    if (segments.isEmpty()) {
        // Nothing in it plays; it is kept under another name so it is told
        // about once, not at every start.
        if (lostApart || !lost.isEmpty())
            failure = lostWhy;
        else
            failure.cause = CaptureFailure::NothingRecorded;
        if (lostApart && lost.isEmpty())
            QDir(folder).removeRecursively();
        else
            failure.keptFolder = setAsideUnreadable(folder, failure);
        emit leftoverKept(failure);
        return;
    }
    QString target;
    if (join(folder, segments, params.joinedExtension(content.extension()), &target, &failure,
             RawSegment(), withSound)) {
        bool done = true;
        if (!lost.isEmpty()) {
            // Those that could not be moved before: kept under another name
            // now, or the folder is.
            const QString kept = lostApart ? (moveParts(lost, lostFolder).isEmpty() ? QString() : lostFolder)
                                           : keepParts(lost, "Unplayable-");
            if (kept.isEmpty()) {
                lostWhy.keptFolder = setAsideUnreadable(folder, lostWhy);
                done = false;
            } else {
                lostWhy.keptFolder = setAsideUnreadable(kept, lostWhy);
            }
        }
        if (lostApart || !lost.isEmpty())
            emit partKept(lostWhy);
        if (done)
            removeFolder(folder);
        qDebug() << "recording of an earlier run saved as" << target;
        emit leftoverSaved(target);
        return;
    }
    if (lostApart)
        qDebug() << "parts that do not play kept in" << lostFolder;
    failure.keptFolder = folder;
    emit leftoverKept(failure);
}

#include "CapturePrivate.h"
#include "MRRecordManager.h"
#include "FfmpegRun.h"
#include "LeftoverRecovery.h"
#include "PartsAside.h"
#include "SegmentFolder.h"

#include "ScreenGeometry.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QProcess>
#include <QScreen>
#include <QSemaphore>
#include <QSharedPointer>
#include <QThread>

CapturePrivate::CapturePrivate()
    : QObject(nullptr)
    , m_joiner(params, processWaitMs, concatWaitMs)
{
    // Children, so they move to the worker thread with the engine.
    m_runs = new SegmentRuns(params, state, processWaitMs, m_gaps, m_feed, m_length, this);
    m_merges = new MergeQueue(params, processWaitMs, m_gaps, this);
    m_recovery = new LeftoverRecovery(params, processWaitMs, m_joiner, this);
    connect(m_runs, &SegmentRuns::screenLost, this, &CapturePrivate::screenLost, Qt::DirectConnection);
    connect(m_merges, &MergeQueue::lengthsChanged, this, &CapturePrivate::updateClosedMs,
            Qt::DirectConnection);
    connect(m_recovery, &LeftoverRecovery::leftoverSaved, this, &CapturePrivate::leftoverSaved,
            Qt::DirectConnection);
    connect(m_recovery, &LeftoverRecovery::leftoverKept, this, &CapturePrivate::leftoverKept,
            Qt::DirectConnection);
    connect(m_recovery, &LeftoverRecovery::partKept, this, &CapturePrivate::partKept,
            Qt::DirectConnection);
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
    m_runs->beginEnding();
    // A merge is given the time a recording process is given to end; the
    // segments not merged by then stay as parts, for the next start.
    m_merges->drop();
    m_merges->endRunning(qMin(processWaitMs, 3000));
    m_runs->end(qMin(processWaitMs, 3000));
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
    m_joiner.abort();
}

qint64 CapturePrivate::screenProcessId() const
{
    return m_runs->screenProcessId();
}

qint64 CapturePrivate::recordedMs() const
{
    return m_length.ms();
}

QVariantList CapturePrivate::partSpansToTell(const Spans &part, const Spans &all, qint64 recordedMs)
{
    return SoundGaps::partSpansToTell(part, all, recordedMs);
}

void CapturePrivate::threadStarted()
{
    m_runs->setUp();
    videoProcess = m_runs->videoProcess();
    audioProcess = m_runs->audioProcess();
    qDebug() << "threadStarted";
    params.prepareFfmpeg();
    params.clearSegments();
}

// Devices, screen scale and the two runs of the first segment are made
// ready while the countdown runs; the start then only releases the runs.
void CapturePrivate::prepareCaptureAndRecordSlot()
{
    takeOptions();
    if (state != Stopped || m_runs->holding() || params.holdLibrary.isEmpty())
        return;
    m_runs->queryDevices();
    params.probeScreenScale();
    if (params.videoInput.isEmpty())
        return;
    beginNewRecording();
    params.prepareTempDir();
    m_runs->hold();
    qDebug() << "first segment held for the start";
}

void CapturePrivate::cancelPreparedStartSlot()
{
    // Stopped, the only runs held are those of the start.
    if (state != Stopped || !m_runs->holding())
        return;
    m_runs->discardHeld();
    qDebug() << "start called off, held runs ended";
}

// A new recording (also one begun with a pause) starts from an empty folder;
// whatever an earlier run left there is put aside, never deleted, and
// offered back at the next start of the program.
void CapturePrivate::beginNewRecording()
{
    LeftoverRecovery::setAsideTemp();
    params.clearSegments();
    m_runs->newRecording();
    m_length.setClosed(0);
    m_gaps.clear();
    m_merges->newRecording();
    m_feed.abandon();
}

void CapturePrivate::startCaptureAndRecordSlot()
{
    takeOptions();
    qDebug() << "CapturePrivate::startCaptureAndRecord";
    // Runs held while stopped are a first segment made ready as the
    // countdown began, the recording's folder ready for it already: a stop
    // or a pause ends the held runs of a pause.
    const bool prepared = m_runs->holding() && state == Stopped;
    // A resume records at once with the devices and screen scale of the
    // recording's start (a prepared start with those of its countdown):
    // listing and probing again would delay its first frame by a few hundred
    // milliseconds, every time.
    if (!prepared && (state != Paused || params.segments.isEmpty() || params.videoInput.isEmpty())) {
        m_runs->queryDevices();
        params.probeScreenScale();
    }
    if (state == Recording)
        return;

    // A recording whose only segments so far failed to merge goes on: their
    // parts are still its own.
    const bool newRecording = params.segments.isEmpty() && !m_runs->isOpen() && !m_merges->hasLost();
    // Nothing of an earlier segment may still be running.
    m_runs->settle(newRecording && !prepared);
    if (newRecording && !prepared)
        beginNewRecording();
    state = Recording;
    params.prepareTempDir();

    m_runs->open(prepared);
    tellRoutingChange();
    tellComputerSoundLeft();
    // The recording's sound is encoded from its first segment on.
    if (params.audioSource != AudioNone && params.segments.isEmpty() && !m_merges->hasLost()
        && !m_feed.begun())
        m_feed.begin(params.ffmpegPath, params.soundEncoderArguments(params.encodedSoundFile()),
                     params.encodedSoundFile(), params.soundEncoderPriming());
    m_feed.segmentStarted(params.audioSource != AudioNone ? params.audioFile : QString());
}

// A source the routing could not find again before this segment is missing
// from its start.
void CapturePrivate::tellRoutingChange()
{
    const bool microphone = params.routingChange & MRRecordManager::MicrophoneGone;
    const bool computer = params.routingChange & MRRecordManager::ComputerSoundGone;
    if (!microphone && !computer)
        return;
    qDebug() << "the routing lacks" << (microphone ? "the microphone" : "") << (computer ? "the computer sound" : "");
    const qint64 at = m_runs->clockedMs();
    if (params.audioSource == AllAudio) {
        if (microphone)
            m_gaps.partLostAt(QStringLiteral("microphone"), at);
        if (computer)
            m_gaps.partLostAt(QStringLiteral("computer"), at);
    } else if ((params.audioSource == AudioMic && microphone) || (params.audioSource == SysAudio && computer)) {
        m_gaps.lostAt(at);
    }
}

void CapturePrivate::computerSoundLeft(qint64 monotonicMs)
{
    m_computerLeftAt.storeRelease(qMax<qint64>(1, monotonicMs));
    QMetaObject::invokeMethod(this, [this] { tellComputerSoundLeft(); }, Qt::QueuedConnection);
}

// The programs play past the recorder's devices: the computer sound is
// missing from then until the routing is rebuilt over the new output at the
// next segment.
void CapturePrivate::tellComputerSoundLeft()
{
    if (!m_runs->isOpen() || !m_computerLeftAt.loadAcquire())
        return;
    const qint64 at = m_runs->clockedAt(m_computerLeftAt.fetchAndStoreOrdered(0));
    if (at < 0 || (params.audioSource != AllAudio && params.audioSource != SysAudio))
        return;
    qDebug() << "the computer sound no longer reaches the recording from" << at << "ms";
    if (params.audioSource == AllAudio)
        m_gaps.partLostAt(QStringLiteral("computer"), at);
    else
        m_gaps.lostAt(at);
}

void CapturePrivate::screenLost(const QString &why)
{
    // What was recorded up to here, picture and sound, becomes a segment.
    stopSegment();
    state = Paused;
    CaptureFailure failure;
    failure.cause = params.segments.isEmpty() ? CaptureFailure::NothingRecorded
                                              : CaptureFailure::ScreenEnded;
    failure.detail = why;
    emit screenStopped(failure);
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
        m_runs->holdNext();
}

void CapturePrivate::stopSegment(bool last)
{
    tellComputerSoundLeft();
    if (m_runs->close(last) && !last)
        queueClosedMerge();
}

void CapturePrivate::queueClosedMerge()
{
    if (!m_runs->closed().pending)
        return;
    const SegmentRuns::Closed closed = m_runs->closed();
    m_runs->forgetClosed();
    MergeQueue::Merge merge;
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
    m_merges->queue(merge);
}

RawSegment CapturePrivate::closedAsRaw() const
{
    RawSegment raw;
    const SegmentRuns::Closed &closed = m_runs->closed();
    // Its sound is fitted to the picture's frames, and placed right after
    // the merged segments' sound, so every length must be known exactly.
    if (!closed.pending || closed.frames <= 0
        || params.segmentSeconds.size() != params.segments.size())
        return raw;
    for (double seconds : params.segmentSeconds) {
        if (seconds <= 0)
            return raw;
        raw.framesBefore += qRound(seconds * CaptureParams::kSegmentFrameRate);
    }
    raw.withSound = params.audioSource != AudioNone;
    raw.picture = QFileInfo(params.videoFile).fileName();
    raw.sound = closed.sound ? params.audioFile : QString();
    raw.soundOffset = closed.offset;
    raw.trimToPicture = closed.trim;
    raw.frames = closed.frames;
    return raw;
}

void CapturePrivate::updateClosedMs()
{
    // Once every segment's frames are counted, the time so far is exact.
    double seconds = 0;
    for (double s : qAsConst(params.segmentSeconds))
        seconds = s > 0 && seconds >= 0 ? seconds + s : -1;
    if (seconds >= 0)
        m_length.setClosed(qRound64(seconds * 1000));
}

void CapturePrivate::removeTempFiles()
{
    PartsAside::removeMarked(setTempAside());
}

QString CapturePrivate::setTempAside()
{
    // Out of the way of the next start at once: a removal cut off half-way
    // must not leave part of a saved recording to be saved again.
    QString removed = params.tmpPath;
    if (!removed.isEmpty() && QFileInfo::exists(removed))
        removed = PartsAside::markForRemoval(removed);
    params.clearSegments();
    return removed;
}

// Moves the segments of a recording that could not be joined out of the way
// of the next recording and forgets them; returns the folder they are now in.
QString CapturePrivate::keepSegments()
{
    params.clearSegments();
    return PartsAside::setAside(params.tmpPath, "Unsaved-");
}

void CapturePrivate::emitFailure(const CaptureFailure &failure)
{
    emit failedWith(failure);
    emit recordingFailed(failure.text());
}

QString CapturePrivate::finishEncodedSound(const RawSegment &raw)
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
        m_runs->discardHeld();
        return;
    }
    state = Stopped;
    m_runs->discardHeld();
    // The join is loaded while the last segment's runs end; whatever the
    // stop comes to, no held join outlives it.
    m_joiner.hold(params.videoExtension(), params.audioSource != AudioNone,
                  m_feed.usable() ? m_feed.file() : QString());
    struct DropHeld
    {
        Joiner &joiner;
        ~DropHeld() { joiner.dropHeld(); }
    } dropHeld{m_joiner};
    stopSegment(true);
    m_merges->finish(m_joiner.abortFlag());
    // The next recording counts from zero, even while this one is joined.
    m_length.reset();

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
    QString encoded = finishEncodedSound(raw);
    if (raw.valid()) {
        joined = m_joiner.join(params.tmpPath, params.segments, params.videoExtension(), &target,
                               &failure, raw, m_merges->anySound() || !raw.sound.isEmpty(), encoded);
        failed = !joined
            && (failure.cause != CaptureFailure::JoinFailed || m_joiner.aborted());
        if (joined || failed)
            m_runs->forgetClosed();
        else
            qDebug() << "the last segment's parts did not join, merged first:" << failure.detail;
    }
    // The last sound run is done with once its sound is in the file, or
    // before its part is merged.
    m_runs->settle(false);
    if (!joined && !failed) {
        failure = CaptureFailure();
        queueClosedMerge();
        m_merges->finish(m_joiner.abortFlag());
    }

    // Told once every segment is merged: a sound part that would not merge
    // leaves silence in its segment too.
    const qint64 recorded = m_runs->clockedMs();
    if (!m_gaps.isEmpty())
        emit soundMissing(SoundGaps::spansInSeconds(m_gaps.all(), recorded));
    for (auto part = m_gaps.parts().cbegin(); part != m_gaps.parts().cend(); ++part) {
        const QVariantList spans = SoundGaps::partSpansToTell(part.value(), m_gaps.all(), recorded);
        if (!spans.isEmpty())
            emit soundPartMissing(part.key(), spans);
    }
    m_gaps.clear();

    // The parts of segments that failed to merge are in a folder of their
    // own (moved there as each failed; once more now, should that have
    // failed then); where that cannot be, the recording's folder is kept.
    const MergeQueue::Lost taken = m_merges->takeLost();
    CaptureFailure lostWhy = taken.why;
    const bool lost = taken.any;
    const bool lostApart = taken.apart;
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
            failure.detail = m_runs->lastScreenError();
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
        joined = m_joiner.join(params.tmpPath, params.segments, params.videoExtension(), &target,
                               &failure, RawSegment(), m_merges->anySound(), encoded);
        if (!joined && !encoded.isEmpty() && failure.cause == CaptureFailure::JoinFailed
            && !m_joiner.aborted()) {
            qDebug() << "the encoded sound did not join, encoded afresh:" << failure.detail;
            failure = CaptureFailure();
            joined = m_joiner.join(params.tmpPath, params.segments, params.videoExtension(), &target,
                                   &failure, RawSegment(), m_merges->anySound());
        }
    }
    m_feed.abandon();
    if (joined) {
        // The file is saved without them; where they are kept, the next
        // start tries them once more.
        // Its parts are set aside at once and removed once the user has
        // been told: removing a long recording's takes a while.
        QString removing;
        if (lost && !lostApart)
            lostWhy.keptFolder = keepSegments();
        else
            removing = setTempAside();
        if (lost) {
            qDebug() << "saved without a part:" << lostWhy.text();
            emit partKept(lostWhy);
        }
        emit recordingSaved(target);
        PartsAside::removeMarked(removing);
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
    m_recovery->recoverAll();
}

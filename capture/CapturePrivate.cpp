#include "CapturePrivate.h"

#include "ScreenGeometry.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSharedPointer>
#include <QThread>

#include <cmath>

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

// The sample rate of a sound recording's input, 0 when not reported.
int inputRate(const QByteArray &head)
{
    static const QRegularExpression rate("Audio: [^\\n]*?, ([0-9]+) Hz");
    const QRegularExpressionMatch m = rate.match(QString::fromUtf8(head));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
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

// The last meaningful line ffmpeg wrote, for a failure's reason.
QString lastLine(const QByteArray &errors)
{
    const QStringList lines =
        QString::fromUtf8(errors).split(QRegularExpression("[\r\n]"), Qt::SkipEmptyParts);
    for (int i = lines.size() - 1; i >= 0; --i) {
        const QString l = lines.at(i).trimmed();
        if (!l.isEmpty() && !l.startsWith("frame=") && !l.startsWith("size="))
            return l;
    }
    return QString();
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

// Whether a finished run of ffmpeg made its output file.
bool succeeded(const QProcess &process, const QString &output)
{
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        && QFileInfo(output).size() > 0;
}

} // namespace

CapturePrivate::CapturePrivate()
    : QObject(nullptr)
{
    connect(this, &CapturePrivate::startCaptureAndRecord, this,
            &CapturePrivate::startCaptureAndRecordSlot, Qt::QueuedConnection);
    connect(this, &CapturePrivate::stopCaptureAndRecord, this,
            &CapturePrivate::stopCaptureAndRecordSlot, Qt::QueuedConnection);
    connect(this, &CapturePrivate::pauseCaptureAndRecord, this,
            &CapturePrivate::pauseCaptureAndRecordSlot, Qt::QueuedConnection);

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
    for (QProcess *process : {videoProcess, audioProcess}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->write("q");
            endWithin(*process, qMin(processWaitMs, 3000));
        }
    }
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

void CapturePrivate::watchErrors(QProcess *process, QByteArray *tail, QByteArray *head)
{
    // The output is drained as it comes so a long recording never fills a pipe,
    // and the end of it is kept to say why a run failed.
    connect(process, &QProcess::readyReadStandardError, this, [this, process, tail, head] {
        const QByteArray chunk = process->readAllStandardError();
        if (process == audioProcess)
            m_soundClock.feed(chunk);
        if (head->size() < kOutputHead)
            head->append(chunk.left(kOutputHead - head->size()));
        tail->append(chunk);
        if (tail->size() > kErrorTail)
            *tail = tail->right(kErrorTail);
    });
    connect(process, &QProcess::readyReadStandardOutput, this,
            [process] { process->readAllStandardOutput(); });
}

void CapturePrivate::threadStarted()
{
    videoProcess = new QProcess;
    audioProcess = new QProcess;
    watchErrors(videoProcess, &m_videoErrors, &m_videoHead);
    watchErrors(audioProcess, &m_audioErrors, &m_audioHead);
    qDebug() << "threadStarted";
    params.prepareFfmpeg();
    params.clearSegments();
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

void CapturePrivate::startCaptureAndRecordSlot()
{
    takeOptions();
    qDebug() << "CapturePrivate::startCaptureAndRecord";
    // A resume records at once with the devices and screen scale of the
    // recording's start: listing and probing again would delay its first
    // frame by a few hundred milliseconds, every time.
    if (state != Paused || params.segments.isEmpty() || params.videoInput.isEmpty()) {
        queryDevices();
        params.probeScreenScale();
    }
    if (state == Recording)
        return;

    // Nothing of an earlier segment may still be running.
    finishProcess(videoProcess);
    finishProcess(audioProcess);
    if (params.segments.isEmpty()) {
        // A new recording (also one begun with a pause) starts from an empty
        // folder, so nothing left over from an earlier run can slip into its
        // segments.
        QDir(CaptureParams::tempLocation()).removeRecursively();
        params.clearSegments();
        m_lastScreenError.clear();
    }
    state = Recording;
    params.prepareTempDir();

    // The sound starts first: sound from before the first frame is cut off
    // at the merge, while a picture without sound at its start would leave a
    // gap at the join.
    if (params.audioSource != AudioNone) {
        m_audioErrors.clear();
        m_audioHead.clear();
        m_soundClock.reset();
        const QStringList audio = params.audioArguments();
        audioProcess->start(params.ffmpegPath, audio, QIODevice::ReadWrite);
        qDebug().noquote() << params.ffmpegPath << audio.join(' ');
    }

    m_videoErrors.clear();
    m_videoHead.clear();
    const QStringList video = params.videoArguments();
    videoProcess->setProcessEnvironment(params.screenEnvironment());
    videoProcess->start(params.ffmpegPath, video, QIODevice::ReadWrite);
    qDebug().noquote() << params.ffmpegPath << video.join(' ');
}

void CapturePrivate::pauseCaptureAndRecordSlot()
{
    takeOptions();
    qDebug() << "CapturePrivate::pauseCaptureAndRecord";
    if (state == Paused)
        return;
    stopSegment();
    state = Paused;
}

// Each process is ended on its own: "q" has been sent; if it does not end in
// time it is terminated, then killed, so none outlives its segment.
void CapturePrivate::finishProcess(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    const qint64 pid = process->processId();
    if (!endWithin(*process, processWaitMs))
        qDebug() << "ffmpeg did not end on q, terminated" << pid;
}

void CapturePrivate::stopSegment()
{
    const bool videoRunning = videoProcess && videoProcess->state() != QProcess::NotRunning;
    const bool audioRunning = audioProcess && audioProcess->state() != QProcess::NotRunning;
    if (videoRunning)
        videoProcess->write("q");
    if (audioRunning)
        audioProcess->write("q");
    finishProcess(videoProcess);
    finishProcess(audioProcess);
    if (!videoRunning) {
        if (videoProcess)
            m_lastScreenError = lastLine(m_videoErrors);
        return;
    }
    if (!QFileInfo(params.videoFile).size()) {
        m_lastScreenError = lastLine(m_videoErrors);
        qDebug() << "no screen part to merge:" << params.videoFile;
        return;
    }
    // A segment whose sound part is missing (the sound process failed) is kept
    // with its picture alone rather than lost.
    const bool soundPart = params.audioSource != AudioNone && QFileInfo(params.audioFile).size() > 0;
    // Sound that was still being recorded at the pause covers the picture to
    // its end and is cut there; sound that ended early is kept as it is.
    if (!runMerge(soundPart, soundOffset(), audioRunning) && soundPart)
        runMerge(false);
}

// Where the sound part's first sample lies on the picture's time line. Both
// inputs stamp what they read with the wall clock and ffmpeg reports each
// input's first stamp; the sound's stamps settle only later, and its
// encoder's delay comes off on top.
double CapturePrivate::soundOffset() const
{
    const int rate = inputRate(m_audioHead);
    double offset = -params.soundEncoderDelay() / double(rate > 0 ? rate : 48000);
    const double picture = inputStart(m_videoHead), sound = inputStart(m_audioHead);
    if (!std::isnan(picture) && !std::isnan(sound) && std::abs(sound - picture) < 10)
        offset += sound - picture + m_soundClock.drift();
    qDebug() << "sound placed at" << offset << "s of the picture, settled clock"
             << m_soundClock.drift() << "s over" << m_soundClock.blocks() << "blocks";
    return offset;
}

bool CapturePrivate::runMerge(bool withAudio, double soundOffset, bool trimToPicture)
{
    const QStringList args = params.mergeArguments(withAudio, soundOffset, trimToPicture);
    const QString output = args.last();
    qDebug().noquote() << params.ffmpegPath << args.join(' ');
    QProcess merge;
    merge.start(params.ffmpegPath, args);
    const bool ok = endWithin(merge, processWaitMs) && succeeded(merge, output);
    const QByteArray errors = merge.readAllStandardError();
    if (!ok) {
        qDebug() << "merge failed:" << lastLine(errors);
        QFile::remove(output);
        if (!params.segments.isEmpty())
            params.segments.removeLast();
        if (!params.segmentSeconds.isEmpty())
            params.segmentSeconds.removeLast();
    } else if (!params.segmentSeconds.isEmpty()) {
        const int frames = framesWritten(errors);
        params.segmentSeconds.last() = frames > 0 ? frames / 30.0 : 0;
    }
    return ok;
}

void CapturePrivate::removeTempFiles()
{
    QProcess rm;
    rm.start("rm", {"-rf", params.tmpPath});
    endWithin(rm, 30000);
    params.clearSegments();
}

// Moves the segments of a recording that could not be joined out of the way
// of the next recording and forgets them; returns the folder they are now in.
QString CapturePrivate::keepSegments()
{
    const QString kept = CaptureParams::dataLocation() + "/Unsaved-"
        + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
    QString target = kept;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = kept + "-" + QString::number(n);
    params.clearSegments();
    return QDir().rename(params.tmpPath, target) ? target : params.tmpPath;
}

void CapturePrivate::stopCaptureAndRecordSlot()
{
    takeOptions();
    qDebug() << "CapturePrivate::stopCaptureAndRecord";
    if (state == Stopped)
        return;
    state = Stopped;
    stopSegment();

    if (params.segments.isEmpty()) {
        QString reason = QStringLiteral("Nothing was recorded: the screen capture did not run");
        if (!m_lastScreenError.isEmpty())
            reason += " (" + m_lastScreenError + ")";
        reason += ".";
        removeTempFiles();
        emit recordingFailed(reason);
        return;
    }

    if (!params.writeConcatList()) {
        const QString kept = keepSegments();
        emit recordingFailed(QString("The recording could not be joined (the list of its "
                                     "segments could not be written). Its segments are kept "
                                     "in %1.").arg(kept));
        return;
    }
    const QStringList args = params.concatArguments();
    const QString target = args.last();
    qDebug().noquote() << params.ffmpegPath << args.join(' ');

    QByteArray errors;
    bool ok = false;
    {
        QProcess concat;
        concat.setWorkingDirectory(params.tmpPath);
        concat.start(params.ffmpegPath, args);
        // Waited for until it ends: the segments are removed only once the
        // finished file is there.
        ok = endWithin(concat, concatWaitMs) && succeeded(concat, target);
        errors = concat.readAllStandardError();
    }
    if (ok) {
        removeTempFiles();
        emit recordingSaved(target);
        return;
    }

    // A partial file (a full disk) is no recording: the segments are.
    if (QFileInfo::exists(target))
        QFile::remove(target);
    const QString kept = keepSegments();
    QString why = lastLine(errors);
    // ffmpeg names the file it could not write; the message names it already.
    if (why.startsWith(target + QLatin1String(": ")))
        why = why.mid(target.size() + 2);
    if (why.isEmpty())
        why = QStringLiteral("ffmpeg did not finish");
    emit recordingFailed(QString("The recording could not be saved as %1 (%2). Its segments "
                                 "are kept in %3.").arg(target, why, kept));
}

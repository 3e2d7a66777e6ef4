#include "MergeQueue.h"
#include "BackgroundProcess.h"
#include "CaptureParams.h"
#include "FfmpegRun.h"
#include "OutputCheck.h"
#include "PartsAside.h"
#include "SoundGaps.h"
#include "WrittenFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <cstring>

MergeQueue::MergeQueue(CaptureParams &params, const int &waitMs, SoundGaps &gaps, QObject *parent)
    : QObject(parent), m_params(params), m_waitMs(waitMs), m_gaps(gaps)
{
}

void MergeQueue::queue(const Merge &merge)
{
    m_merges.enqueue(merge);
    startMerge();
}

void MergeQueue::endRunning(int waitMs)
{
    if (m_merge)
        FfmpegRun::endWithin(*m_merge, waitMs);
}

MergeQueue::Lost MergeQueue::takeLost()
{
    Lost lost;
    lost.why = m_lostWhy;
    lost.any = !m_lostParts.isEmpty();
    lost.apart = lost.any && !PartsAside::move(m_lostParts, m_lostFolder).isEmpty();
    if (lost.apart)
        lost.why.keptFolder = m_lostFolder;
    m_lostParts.clear();
    m_lostFolder.clear();
    m_lostWhy = CaptureFailure();
    return lost;
}

void MergeQueue::startMerge()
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
void MergeQueue::runMergeStep(const QStringList &args)
{
    qDebug().noquote() << m_params.ffmpegPath << args.join(' ');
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
    merge->start(m_params.ffmpegPath, args);
}

// A long segment takes longer to merge than a process is given to end, and
// a merge given up loses its segment: one is ended, and fails, only once its
// file has stopped growing for that time.
bool MergeQueue::mergeStalled()
{
    const qint64 size = QFileInfo(WrittenFile::segment(m_running.output).path()).size();
    if (size > m_mergeWritten) {
        m_mergeWritten = size;
        m_mergeClock.restart();
    }
    return m_mergeClock.elapsed() >= m_waitMs;
}

void MergeQueue::watchMerge(QProcess *merge)
{
    QTimer::singleShot(qMax(50, m_waitMs / 4), merge, [this, merge] {
        if (merge != m_merge)
            return;
        if (mergeStalled())
            FfmpegRun::endWithin(*merge, 0);
        else
            watchMerge(merge);
    });
}

void MergeQueue::mergeEnded(QProcess *process)
{
    if (process != m_merge || process->state() != QProcess::NotRunning)
        return;
    m_merge = nullptr;
    process->deleteLater();
    const WrittenFile written = WrittenFile::segment(m_running.output);
    const bool ran = process->error() != QProcess::FailedToStart;
    const QByteArray said = ran ? process->readAllStandardError() : QByteArray();
    if (!m_checking) {
        if (!ran || !FfmpegRun::succeeded(*process, written.path())) {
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
    const int counted = FfmpegRun::framesWritten(m_running.said);
    const int frames = counted > 0 ? counted : m_running.frames;
    expected.seconds = frames > 0 ? double(frames) / CaptureParams::kSegmentFrameRate : -1;
    expected.tolerance = FfmpegRun::kLengthTolerance;
    QString why;
    if (!ran || !OutputCheck::fits(OutputCheck::read(said), expected, &why)) {
        qDebug() << "merged segment not fit to keep:" << why;
        mergeFailed(m_running.said + "\n" + why.toUtf8());
        return;
    }
    FfmpegRun::stampAsParts(written.path(), m_running.parts);
    if (!written.placeAs(m_running.output, true)) {
        mergeFailed(m_running.said + "\n" + QByteArray(std::strerror(errno)));
        return;
    }
    const int index = m_params.segments.indexOf(m_running.name);
    if (index >= 0 && index < m_params.segmentSeconds.size()) {
        m_anySound = m_anySound || m_running.sound;
        qDebug() << "merged segment of" << frames << "frames";
        m_params.segmentSeconds[index] = frames > 0 ? double(frames) / CaptureParams::kSegmentFrameRate : 0;
    }
    m_running = Merge();
    emit lengthsChanged();
    startMerge();
}

void MergeQueue::mergeFailed(const QByteArray &errors)
{
    qDebug() << "merge failed:" << CaptureFailure::lastLine(errors);
    WrittenFile::segment(m_running.output).discard();
    if (!m_running.pictureOnly.isEmpty()) {
        // Its sound is silence in the file: the user is told so.
        m_running.args = m_running.pictureOnly;
        m_running.pictureOnly.clear();
        m_running.sound = false;
        m_gaps.missingIn(m_running.fromMs, m_running.toMs);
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
        m_lostFolder = PartsAside::name("Unsaved-");
    const QStringList moved = PartsAside::move(parts, m_lostFolder);
    m_lostParts << (moved.isEmpty() ? parts : moved);
    FfmpegRun::partFailed(errors, &m_lostWhy);
    m_params.forgetSegment(m_running.name);
    m_running = Merge();
    emit lengthsChanged();
    startMerge();
}

void MergeQueue::drop()
{
    // Their parts stay in the folder, where the next start merges them.
    for (const Merge &merge : qAsConst(m_merges))
        m_params.forgetSegment(merge.name);
    m_merges.clear();
    m_running.pictureOnly.clear();
}

void MergeQueue::finish(const QAtomicInteger<int> &abort)
{
    while (m_merge) {
        QProcess *merge = m_merge;
        if (abort.loadAcquire()) {
            drop();
            FfmpegRun::endWithin(*merge, 0);
        } else if (!merge->waitForFinished(100) && merge == m_merge) {
            if (merge->state() == QProcess::NotRunning)
                mergeEnded(merge);
            else if (mergeStalled())
                FfmpegRun::endWithin(*merge, 0);
        }
    }
}

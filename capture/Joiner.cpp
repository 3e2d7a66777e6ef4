#include "Joiner.h"
#include "FfmpegRun.h"
#include "HeldRun.h"
#include "HeldRuns.h"
#include "JoinCommand.h"
#include "SavingNote.h"
#include "WrittenFile.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

Joiner::Joiner(CaptureParams &params, const int &waitMs, const int &concatWaitMs)
    : m_params(params), m_waitMs(waitMs), m_concatWaitMs(concatWaitMs)
{
}

Joiner::~Joiner()
{
    dropHeld();
}

QStringList Joiner::commandFor(const QString &list, const QString &written, const RawSegment &raw,
                               bool withSound, const QString &encodedSound)
{
    return withSound && !encodedSound.isEmpty() ? JoinCommand::withEncodedSound(list, encodedSound, written)
                                                : JoinCommand::arguments(list, written, raw, withSound);
}

void Joiner::hold(const QString &extension, bool withSound, const QString &encodedSound)
{
    dropHeld();
    if (m_params.holdLibrary.isEmpty() || m_params.tmpPath.isEmpty() || (withSound && encodedSound.isEmpty()))
        return;
    // Nothing is opened before the release, so the file's name only has to
    // be the one the join will choose; where it is not, the held run is
    // ended and a fresh one started.
    const QString saveFolder = CaptureParams::saveFolderFor(m_params.savePath);
    const QString written = WrittenFile::recording(saveFolder, extension).path();
    m_heldArgs = commandFor(listIn(m_params.tmpPath), written, RawSegment(), withSound, encodedSound);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(HeldRun::kRequest, m_params.holdLibrary);
    m_held.reset(new QProcess);
    m_held->setProcessEnvironment(environment);
    m_held->setWorkingDirectory(m_params.tmpPath);
    m_held->start(m_params.ffmpegPath, m_heldArgs, QIODevice::ReadWrite);
}

void Joiner::dropHeld()
{
    if (!m_held)
        return;
    HeldRuns::end(nullptr, m_held.get());
    m_held.reset();
    m_heldArgs.clear();
}

std::unique_ptr<QProcess> Joiner::start(const QString &folder, const QStringList &args)
{
    if (m_held && args == m_heldArgs && m_held->workingDirectory() == folder) {
        // Only a run that said it is held is waiting at its start; one that
        // has not by now (an ffmpeg that takes no preloading) may be doing
        // anything, and is ended. It is not waited for longer than a fresh
        // start would take.
        const int kProofMs = 250;
        HeldRuns::waitUntilSaid(m_held.get(), kProofMs);
        if (m_held->state() == QProcess::Running && HeldRuns::said(m_held.get())) {
            const char release = HeldRun::kRelease;
            m_held->write(&release, 1);
            m_held->waitForBytesWritten(1000);
            m_held->closeWriteChannel();
            m_heldArgs.clear();
            qDebug() << "the held join released";
            return std::move(m_held);
        }
        qDebug() << "the held join did not say it was held: ended, started afresh";
    }
    dropHeld();
    std::unique_ptr<QProcess> run(new QProcess);
    run->setWorkingDirectory(folder);
    run->setStandardInputFile(QProcess::nullDevice());
    run->start(m_params.ffmpegPath, args);
    return run;
}

void Joiner::abort()
{
    m_aborted.storeRelease(1);
    // One request to finish: the front end passes it on to ffmpeg once. A
    // join that has ended meanwhile is not there to be asked.
    QMutexLocker lock(&m_mutex);
    if (m_pidfd >= 0)
        ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGTERM, nullptr, 0);
}

bool Joiner::join(const QString &folder, const QStringList &segments,
                          const QString &extension, QString *target, CaptureFailure *failure,
                          const RawSegment &raw, bool withSound, const QString &encodedSound)
{
    const QString saveFolder = CaptureParams::saveFolderFor(m_params.savePath);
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

    const QString list = listIn(folder);
    QString listError;
    if (!m_params.writeConcatList(list, segments, folder == m_params.tmpPath, &listError, raw)) {
        failure->cause = CaptureFailure::causeOf(listError.toUtf8(), CaptureFailure::JoinFailed);
        failure->detail = listError;
        return false;
    }
    if (folder == m_params.tmpPath)
        m_params.listFile = list;

    // Written under a hidden name of its own, and named as a recording only
    // once it has been read back whole: a join cut off leaves no shorter
    // file that passes for the recording, and the segments' folder notes
    // where it is, for the start after.
    const WrittenFile written = WrittenFile::recording(saveFolder, extension);
    SavingNote note(folder);
    note.writing(written.path());
    const OutputCheck::Expected expected = joinedLength(folder, segments, raw, withSound);
    qDebug().noquote() << "joining" << m_params.concatList(segments, folder == m_params.tmpPath, raw);
    const QStringList args = commandFor(list, written.path(), raw, withSound, encodedSound);
    qDebug().noquote() << m_params.ffmpegPath << args.join(' ');

    QByteArray errors;
    bool ok = false;
    QElapsedTimer took;
    took.start();
    {
        const std::unique_ptr<QProcess> run = start(folder, args);
        QProcess &concat = *run;
        if (concat.waitForStarted(10000)) {
            const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(concat.processId()), 0));
            QMutexLocker lock(&m_mutex);
            m_pidfd = pidfd;
        }
        if (m_aborted.loadAcquire())
            abort();
        // Waited for until it ends: the segments are removed only once the
        // finished file is there. The sound is encoded afresh, which takes a
        // long recording minutes: a join is given m_concatWaitMs each time
        // without its file growing, not for the whole of it.
        ok = FfmpegRun::endOnceIdle(concat, written.path(), m_concatWaitMs, &m_aborted)
            && FfmpegRun::succeeded(concat, written.path());
        {
            QMutexLocker lock(&m_mutex);
            if (m_pidfd >= 0)
                ::close(m_pidfd);
            m_pidfd = -1;
        }
        errors = concat.readAllStandardError();
    }
    qDebug() << "join ended in" << took.elapsed() << "ms";
    QString why;
    if (ok && !OutputCheck(m_params.ffmpegPath, m_waitMs).check(written.path(), expected, &why)) {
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
    if (m_aborted.loadAcquire()) {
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
OutputCheck::Expected Joiner::joinedLength(const QString &folder, const QStringList &segments,
                                                   const RawSegment &raw, bool withSound) const
{
    OutputCheck::Expected expected;
    expected.sound = withSound;
    const bool ours = folder == m_params.tmpPath;
    const OutputCheck check(m_params.ffmpegPath, m_waitMs);
    double seconds = 0;
    int read = 0;
    for (const QString &name : segments) {
        // An older version's segments keep compressed sound, whose length
        // is not the picture's to a frame.
        if (!CaptureParams::isSegmentStream(name))
            return expected;
        const int k = ours ? m_params.segments.indexOf(name) : -1;
        double length = k >= 0 && k < m_params.segmentSeconds.size() ? m_params.segmentSeconds.at(k) : 0;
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
    expected.tolerance = FfmpegRun::kLengthTolerance + double(read) / CaptureParams::kSegmentFrameRate;
    return expected;
}

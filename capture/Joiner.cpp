#include "Joiner.h"
#include "FfmpegRun.h"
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

Joiner::~Joiner() = default;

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

    const QString list = folder + "/" + "textfile.txt";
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
    const QStringList args = withSound && !encodedSound.isEmpty()
        ? JoinCommand::withEncodedSound(list, encodedSound, written.path())
        : JoinCommand::arguments(list, written.path(), raw, withSound);
    qDebug().noquote() << m_params.ffmpegPath << args.join(' ');

    QByteArray errors;
    bool ok = false;
    QElapsedTimer took;
    took.start();
    {
        QProcess concat;
        concat.setWorkingDirectory(folder);
        concat.setStandardInputFile(QProcess::nullDevice());
        concat.start(m_params.ffmpegPath, args);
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

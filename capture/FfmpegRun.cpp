/*
 * Waits for ffmpeg runs to end, by deadline or by watching their output file grow, and escalates
 * from terminate to kill when they do not. It also reads a run's error output: the input's start
 * time from its head, and the last reported frame count. It sets a merged segment's modification
 * time to its newest part's.
 */
#include "FfmpegRun.h"
#include "CaptureFailure.h"
#include "CaptureParams.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

// Two frames' time; at 25 frames a second that would be 0.08 s.
const double FfmpegRun::kLengthTolerance = 2.0 / CaptureParams::kSegmentFrameRate;

bool FfmpegRun::endWithin(QProcess &process, int waitMs)
{
    if (process.waitForFinished(waitMs))
        return true;
    process.terminate();
    // Each escalation step gets 5 s, so a run that ignores both signals holds the caller for at
    // most waitMs plus 10 s.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return false;
}

bool FfmpegRun::endOnceIdle(QProcess &process, const QString &file, int idleMs,
                            const QAtomicInteger<int> *abort)
{
    bool ended = process.waitForFinished(idleMs);
    // size starts at 0, so a file still empty after the first wait ends the loop; each pass
    // continues only if the file grew during the last idle wait.
    for (qint64 size = 0; !ended;) {
        const qint64 now = QFileInfo(file).size();
        if (now <= size || (abort && abort->loadAcquire()))
            break;
        size = now;
        ended = process.waitForFinished(idleMs);
    }
    // A run still going is ended at once, without further grace, and counts as not ended by
    // itself.
    return ended || endWithin(process, 0);
}

bool FfmpegRun::succeeded(const QProcess &process, const QString &output)
{
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        && QFileInfo(output).size() > 0;
}

void FfmpegRun::keepHead(QByteArray *head, const QByteArray &chunk)
{
    const int kept = 16384;
    if (head->size() < kept)
        head->append(chunk.left(kept - head->size()));
}

double FfmpegRun::inputStart(const QByteArray &head)
{
    // The start is taken from the Duration line that follows the first input's header.
    static const QRegularExpression start("Input #0,.*\\n\\s*Duration:[^,]*, start: (-?[0-9]+\\.[0-9]+)");
    const QRegularExpressionMatch m = start.match(QString::fromUtf8(head));
    return m.hasMatch() ? m.captured(1).toDouble() : std::nan("");
}

int FfmpegRun::framesWritten(const QByteArray &errors)
{
    static const QRegularExpression frame("frame=\\s*([0-9]+)");
    int frames = -1;
    auto it = frame.globalMatch(QString::fromUtf8(errors));
    // Progress lines repeat with rising counts, so the last match is kept.
    while (it.hasNext())
        frames = it.next().captured(1).toInt();
    return frames;
}

void FfmpegRun::partFailed(const QByteArray &errors, CaptureFailure *failure)
{
    failure->cause = CaptureFailure::causeOf(errors, CaptureFailure::PartFailed);
    failure->detail = CaptureFailure::causeLine(errors);
}

// The recovery of a killed recording takes parts changed after the newest
// merged segment for parts still to be merged; a merge that finishes while
// the next segment is already recorded must not hide that segment's parts.
void FfmpegRun::stampAsParts(const QString &file, const QStringList &parts)
{
    struct timespec latest {0, 0};
    for (const QString &part : parts) {
        struct stat st;
        // Missing or empty parts give no time.
        if (::stat(QFile::encodeName(part).constData(), &st) != 0 || st.st_size <= 0)
            continue;
        if (st.st_mtim.tv_sec > latest.tv_sec
            || (st.st_mtim.tv_sec == latest.tv_sec && st.st_mtim.tv_nsec > latest.tv_nsec))
            latest = st.st_mtim;
    }
    // With no usable part, the file keeps its own time.
    if (latest.tv_sec == 0 && latest.tv_nsec == 0)
        return;
    // UTIME_OMIT leaves the access time as it is; only the modification time is set.
    const struct timespec times[2] = {{0, UTIME_OMIT}, latest};
    ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0);
}

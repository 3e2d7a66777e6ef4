/*
 * Turns ffmpeg's error output into parts of a CaptureFailure. causeOf looks for the system's error
 * phrases from a fixed table, causeLine returns the line holding the first phrase found, and
 * lastLine returns the last line that is not a progress report. outOfSpace checks the disk itself
 * for runs that failed without naming a cause, and text builds the English sentence from cause,
 * detail, file and kept folder.
 */
#include "CaptureFailure.h"

#include <QRegularExpression>
#include <QStorageInfo>
#include <QStringList>

QString CaptureFailure::lastLine(const QByteArray &errors)
{
    // Splitting on either character alone handles progress lines ended by a bare carriage return
    // as well as CRLF; empty pieces are dropped.
    const QStringList lines =
        QString::fromUtf8(errors).split(QRegularExpression("[\r\n]"), Qt::SkipEmptyParts);
    for (int i = lines.size() - 1; i >= 0; --i) {
        const QString l = lines.at(i).trimmed();
        if (!l.isEmpty() && !l.startsWith("frame=") && !l.startsWith("size=")
            && !l.startsWith("Last message repeated"))
            return l;
    }
    return QString();
}

namespace {

// The system's own wording of the error, as ffmpeg and the front end pass it
// on; the last line alone is often just "Conversion failed!".
const struct {
    const char *text;
    CaptureFailure::Cause cause;
} kKnownCauses[] = {
    {"No space left on device", CaptureFailure::NoSpace},
    {"Disk quota exceeded", CaptureFailure::NoSpace},
    {"File too large", CaptureFailure::FileTooLarge},
    {"File size limit exceeded", CaptureFailure::FileTooLarge},
    {"Permission denied", CaptureFailure::NotWritable},
    {"Read-only file system", CaptureFailure::NotWritable},
    {"Operation not permitted", CaptureFailure::NotWritable},
};

} // namespace

QString CaptureFailure::causeLine(const QByteArray &errors)
{
    const QStringList lines =
        QString::fromUtf8(errors).split(QRegularExpression("[\r\n]"), Qt::SkipEmptyParts);
    // Table order decides, not line order: output with "Permission denied" on its first line and
    // "No space left on device" on its fifth returns the fifth line.
    for (const auto &k : kKnownCauses)
        for (const QString &line : lines)
            if (line.contains(QLatin1String(k.text)))
                return line.trimmed();
    return lastLine(errors);
}

CaptureFailure::Cause CaptureFailure::causeOf(const QByteArray &errors, Cause fallback)
{
    for (const auto &k : kKnownCauses)
        if (errors.contains(k.text))
            return k.cause;
    return fallback;
}

bool CaptureFailure::outOfSpace(const QString &folder)
{
    const QStorageInfo disk(folder);
    // A negative bytesAvailable counts as not full; under 1 MiB free counts as full, so 512 KiB
    // free gives true.
    return disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < 1024 * 1024;
}

QString CaptureFailure::text() const
{
    QString why;
    switch (cause) {
    case None:
        return QString();
    case NothingRecorded:
        why = QStringLiteral("Nothing was recorded: the screen capture did not run");
        break;
    case ScreenEnded:
        why = QStringLiteral("The screen capture ended by itself");
        break;
    case NoSpace:
        why = QStringLiteral("No space left on the device");
        break;
    case NotWritable:
        why = QStringLiteral("The folder may not be written");
        break;
    case FolderMissing:
        why = QStringLiteral("The save folder is missing and could not be made");
        break;
    case FileTooLarge:
        why = QStringLiteral("The file grew past the size the system allows");
        break;
    case JoinFailed:
        why = QStringLiteral("The segments could not be joined");
        break;
    case PartFailed:
        why = QStringLiteral("A recorded part could not be made into a segment");
        break;
    }
    // The detail goes in parentheses before the period, then the file and the kept folder each add
    // their own sentence; None returns empty even when a detail is set.
    if (!detail.isEmpty())
        why += " (" + detail + ")";
    why += '.';
    if (!file.isEmpty())
        why += " The file was " + file + '.';
    if (!keptFolder.isEmpty())
        why += " Its segments are kept in " + keptFolder + '.';
    return why;
}

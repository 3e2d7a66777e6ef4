/*
 * Names files being written and moves them to their final names. A segment goes under a "Merging-"
 * name beside its target, and a recording under a hidden ".Saving-" name holding the process id
 * and a free number. placeAs renames either one, refusing by default to replace an existing file.
 * writerOf reads the process id back from such a name.
 */
#include "WrittenFile.h"

#include "CaptureParams.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char kSavingPrefix[] = ".Saving-";

// A rename that fails rather than replace a file: renameat2 where the file
// system has it, else a hard link, else a look before renaming.
bool renameNoReplace(const QByteArray &from, const QByteArray &to)
{
#ifdef RENAME_NOREPLACE
    // With RENAME_NOREPLACE, an existing target makes the call fail. Only EINVAL or ENOSYS,
    // meaning the file system or kernel lacks the flag, fall through to the other ways.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // link fails with EEXIST rather than replace the target. Once linked, removing the old name
    // leaves the file under the new name only.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    // Where linking is not possible, the target is looked for before a plain rename, since that
    // rename would replace it.
    if (errno == EEXIST || QFileInfo::exists(QFile::decodeName(to)))
        return false;
    return std::rename(from.constData(), to.constData()) == 0;
}

} // namespace

WrittenFile WrittenFile::segment(const QString &target)
{
    WrittenFile file;
    const QFileInfo f(target);
    file.m_path = f.path() + "/Merging-" + f.fileName();
    file.m_target = target;
    return file;
}

WrittenFile WrittenFile::recording(const QString &folder, const QString &extension)
{
    WrittenFile file;
    file.m_folder = folder;
    file.m_extension = extension;
    // The extension last: ffmpeg takes the file's format from it.
    const QString prefix = kSavingPrefix + QString::number(QCoreApplication::applicationPid()) + "-";
    file.m_path = CaptureParams::firstFreeName(folder, prefix, extension);
    return file;
}

QString WrittenFile::target() const
{
    if (!m_target.isEmpty())
        return m_target;
    // Looked up anew on each call, so a recording gets whichever number is free at the moment it
    // is asked.
    return CaptureParams::firstFreeName(m_folder, "Rec", m_extension);
}

void WrittenFile::discard() const
{
    QFile::remove(m_path);
}

bool WrittenFile::placeAs(const QString &target, bool replace) const
{
    const QByteArray from = QFile::encodeName(m_path), to = QFile::encodeName(target);
    if (replace)
        return std::rename(from.constData(), to.constData()) == 0;
    return renameNoReplace(from, to);
}

bool WrittenFile::isRecordingBeingWritten(const QString &fileName)
{
    return writerOf(fileName) > 0;
}

qint64 WrittenFile::writerOf(const QString &fileName)
{
    // Matches ".Saving-", a process id, "-", a number of at least four digits, and an extension.
    // Only the leading dot needs escaping, and the first group is the writer's id.
    static const QRegularExpression name(QString("^\\%1(\\d+)-\\d{4,}\\.\\w+$").arg(kSavingPrefix));
    const QRegularExpressionMatch m = name.match(fileName);
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

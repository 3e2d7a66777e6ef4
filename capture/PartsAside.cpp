/*
 * Names, renames, fills and removes folders in the data location. name builds a free, time-stamped
 * folder name that setAside and keep use; move carries files into a folder and undoes its own
 * renames when one fails; removeFolder renames a folder with kRemovingPrefix before emptying it,
 * and markForRemoval with removeMarked split those two steps.
 */
#include "PartsAside.h"
#include "CaptureParams.h"
#include "FfmpegRun.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

const char PartsAside::kRemovingPrefix[] = ".Removing-";

QString PartsAside::name(const QString &prefix)
{
    const QString kept = CaptureParams::dataLocation() + "/" + prefix
        + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
    QString target = kept;
    // When prefix plus the time is taken, "-2", then "-3" and so on are appended until the name is
    // free.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = kept + "-" + QString::number(n);
    return target;
}

QString PartsAside::setAside(const QString &folder, const QString &prefix)
{
    const QString target = name(prefix);
    return QDir().rename(folder, target) ? target : folder;
}

QStringList PartsAside::move(const QStringList &files, const QString &folder)
{
    // Read before mkpath, so a failed move removes the folder only when this call made it.
    const bool made = !QFileInfo::exists(folder);
    if (!QDir().mkpath(folder))
        return {};
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QStringList moved;
    for (const QString &file : files) {
        const QFileInfo from(file);
        // A file already in the folder stays where it is and counts as moved.
        if (from.absolutePath() == QFileInfo(folder).absoluteFilePath()) {
            moved << file;
            continue;
        }
        // A later segment may have taken the same number: the part takes
        // the next free one, its kind of name kept.
        QString to = folder + "/" + from.fileName();
        if (QFileInfo::exists(to)) {
            const QString name = from.fileName();
            // The prefix is the part of the name before its first digit: "part12.mp4" gives "part"
            // and ".mp4"; a name with no digit gives an empty prefix.
            const int digits = name.indexOf(QRegularExpression("\\d"));
            to = CaptureParams::firstFreeName(folder, name.left(qMax(0, digits)),
                                              "." + from.suffix());
        }
        if (!QFile::rename(file, to)) {
            // Each earlier file added exactly one entry to moved, so index i pairs its new path
            // with its old one; only those whose path changed are renamed back.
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

QString PartsAside::keep(const QStringList &files, const QString &prefix)
{
    const QString target = name(prefix);
    return move(files, target).isEmpty() ? QString() : target;
}

void PartsAside::removeFolder(const QString &folder)
{
    QDir(markForRemoval(folder)).removeRecursively();
}

QString PartsAside::markForRemoval(const QString &folder)
{
    const QFileInfo f(folder);
    const QString gone = f.path() + "/" + kRemovingPrefix + f.fileName();
    // A leftover marked folder of the same name, from a removal that was cut off, is cleared first
    // so the rename can take its place.
    QDir(gone).removeRecursively();
    return QDir().rename(folder, gone) ? gone : folder;
}

void PartsAside::removeMarked(const QString &folder)
{
    if (folder.isEmpty())
        return;
    QProcess rm;
    // The removal runs in its own process, allowed 30 s through FfmpegRun::endWithin.
    rm.start("rm", {"-rf", folder});
    FfmpegRun::endWithin(rm, 30000);
}

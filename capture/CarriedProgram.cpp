#include "CarriedProgram.h"

#include <QDebug>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

bool CarriedProgram::place(const QString &resource, const QString &path,
                           QFile::Permissions permissions)
{
    QFile carried(resource);
    if (!carried.open(QIODevice::ReadOnly)) {
        qDebug() << "carried" << resource << "missing";
        return false;
    }
    const QByteArray content = carried.readAll();

    // A copy that differs from what we carry (older, or changed by someone
    // else) is never run: it is replaced.
    const QFileInfo existing(path);
    if (existing.exists() && !existing.isSymLink() && existing.size() == content.size()) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll() == content) {
            QFile::setPermissions(path, permissions);
            return true;
        }
    }
    if (existing.exists() || existing.isSymLink())
        qDebug() << "File differs, replace file:" << path;
    else
        qDebug() << "File not exists, copy file:" << path;

    // Written beside the target and renamed over it, so a half-written or
    // foreign file is never what runs.
    QTemporaryFile tmp(path + ".XXXXXX");
    tmp.setAutoRemove(false);
    if (!tmp.open()) {
        qDebug() << "cannot write" << path;
        return false;
    }
    const QString tmpName = tmp.fileName();
    const bool written = tmp.write(content) == content.size() && tmp.flush();
    tmp.close();
    if (!written || !QFile::setPermissions(tmpName, permissions)
        || std::rename(QFile::encodeName(tmpName).constData(),
                       QFile::encodeName(path).constData()) != 0) {
        qDebug() << "cannot write" << path;
        QFile::remove(tmpName);
        return false;
    }
    return true;
}

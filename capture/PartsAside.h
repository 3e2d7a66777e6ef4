#pragma once

#include <QString>
#include <QStringList>

// Where the parts of a recording that could not be saved are put: folders
// of their own in the data location, out of the way of the next recording
// and offered back at a later start.
class PartsAside
{
public:
    // A folder of a saved recording on its way out, whose removal may have
    // been cut off: never a recording to save again.
    static const char kRemovingPrefix[];

    // A free folder name in the data location, made of prefix and the time.
    static QString name(const QString &prefix);
    // Renames folder to a free name with prefix; the new name, or folder
    // itself when it could not be renamed.
    static QString setAside(const QString &folder, const QString &prefix);
    // Moves files into folder, made if missing; their paths there, or none
    // when not all could be moved (those are then where they were).
    static QStringList move(const QStringList &files, const QString &folder);
    // Moves files into a new folder named with prefix; it, or nothing.
    static QString keep(const QStringList &files, const QString &prefix);
    // Removes a folder of a recording so that a removal cut off half-way
    // leaves no part of it where a start would take it for a whole
    // recording: renamed first, at once, then emptied.
    static void removeFolder(const QString &folder);
    // The same in two steps: the folder renamed as one on its way out (its
    // new path, or its own where it could not be), and later removed.
    static QString markForRemoval(const QString &folder);
    static void removeMarked(const QString &folder);
};

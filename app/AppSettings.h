#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;

// Per-user settings folder and the two INI files kept in it. Every helper opens
// the file anew, so a write is on disk when it returns and a read sees the disk.

// The application-data location with its last path component replaced by name.
QString appDataSiblingDir(const QString &name);
// The folder holding the settings files and the language folder (created if missing).
QString settingsDir();

// "ScreenRecord.ini"; keys are "Group/Name". Values come back as their text form.
QVariant readSetting(const QString &key, const QVariant &defaultValue = QVariant());
void writeSetting(const QString &key, const QVariant &value);

// "ScreenPromission.ini".
QVariant readPermissionSetting(const QString &key, const QVariant &defaultValue = QVariant());
void writePermissionSetting(const QString &key, const QVariant &value);

// Sets the text codec the settings files are read and written with; call it
// on a QSettings of "ScreenRecord.ini" before its first read or write.
void useSettingsCodec(QSettings &settings);

// Full paths of the two files.
QString settingsFilePath();
QString permissionSettingsFilePath();

// Gives a folder the system made for itself owner-only write access (rwxr-xr-x)
// and a file it made rw-r--r--, so no other user can change it.
bool makeOwnerWritableDir(const QString &path);
bool makeOwnerWritableFile(const QString &path);

// File and folder helpers of the same family.
bool removeFile(const QString &path);
bool copyFile(const QString &source, QString target, bool overwrite);
bool removeDirRecursive(const QString &path);
bool ensureDir(const QString &path);
QString tempWorkDir();
QString documentsWorkDir();
QString desktopDir();
// Where recordings go unless the user chose a folder: the desktop folder as
// the user's XDG user-dirs file names it (whatever its localised name), else
// "Desktop" in the home folder when that exists, else the home folder itself.
// The folder need not exist yet; it is made when the first file is saved.
QString defaultSaveFolder();
// The folder recordings go to, from "Other/SavePath". Absent, it is the
// default folder. A stored value that cannot name a folder (empty, relative,
// or something that exists but is not a folder) gives the default folder as
// well, and the default is written in its place, so that the user is told of
// the change once: *replaced (when given) is then true and *badValue holds
// what was stored. A missing absolute folder is kept: it is made when the
// first recording is saved.
QString readSaveFolder(bool *replaced = nullptr, QString *badValue = nullptr);
QStringList listFiles(const QString &folder, const QStringList &nameFilters);
double repeatedSquareRoot(int count, double value);

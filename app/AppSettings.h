#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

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
QStringList listFiles(const QString &folder, const QStringList &nameFilters);
double repeatedSquareRoot(int count, double value);

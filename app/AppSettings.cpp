/*
 * Keeps the program's settings in two INI files in one per-user folder, and supplies the file and
 * folder helpers around them. Every read and write goes through readFrom or writeTo. These open
 * the file afresh each time, choose its text codec with useSettingsCodec and narrow the
 * permissions of a new file. settingsDir creates and restricts the folder on first use.
 * readSaveFolder checks the stored recording folder and writes a default over one it cannot use.
 */
#include "AppSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCodec>
#include <cmath>

namespace {

const char *kSettingsFile = "ScreenRecord.ini";
const char *kPermissionFile = "ScreenPromission.ini";

QVariant readFrom(const QString &path, const QString &key, const QVariant &defaultValue)
{
    QSettings settings(path, QSettings::IniFormat);
    useSettingsCodec(settings);
    QVariant value = settings.value(key, defaultValue);
    // Callers convert with toInt/toBool/toString; hand everything back as the
    // text the file would hold, whether it came from disk or from the default.
    if (value.type() == QVariant::StringList)
        return value;
    return QVariant(value.toString());
}

void writeTo(const QString &path, const QString &key, const QVariant &value)
{
    const bool existed = QFileInfo::exists(path);
    {
        // The settings object is destroyed at the end of this block, after sync, so the file is on
        // disk before its permissions are set.
        QSettings settings(path, QSettings::IniFormat);
        useSettingsCodec(settings);
        settings.setValue(key, value);
        settings.sync();
    }
    // Only a file this call created is narrowed; an existing file keeps its permissions.
    if (!existed)
        makeOwnerWritableFile(path);
}

} // namespace

QString appDataSiblingDir(const QString &name)
{
    QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    location.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = location.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    QString result;
    // Drops the last path element and puts name in its place: /home/u/.local/share/App becomes
    // /home/u/.local/share/name, and an empty location gives the bare name.
    for (int i = 0; i < parts.size() - 1; ++i)
        result += parts.at(i) + QLatin1Char('/');
    result += name;
    return result;
}

QString settingsDir()
{
    const QString company = appDataSiblingDir(QStringLiteral("VelTo"));
    const QString candidate = company + QStringLiteral("/Mossa");
    if (!candidate.isEmpty()) {
        QDir dir(candidate);
        // An existing folder is used as it is, and its permissions are left alone.
        if (dir.exists())
            return candidate;
        // Both levels are ours; whoever could write to the outer one could
        // swap the inner one for a folder of their own.
        const bool companyExisted = QFileInfo::exists(company);
        if (QDir().mkpath(candidate)) {
            if (!companyExisted)
                makeOwnerWritableDir(company);
            makeOwnerWritableDir(candidate);
            return candidate;
        }
    }
    // If the folder cannot be made, the application's own data folder is used instead.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void useSettingsCodec(QSettings &settings)
{
    // Without a codec the file is read as Latin-1, so a folder name typed in
    // by hand in UTF-8 came back garbled; and any later write stored the
    // garbled text for good. What this program wrote itself is plain ASCII
    // (non-ASCII as escapes), which reads the same either way. A file that
    // is not valid UTF-8 was saved by hand in Latin-1 and is read as before.
    QFile file(settings.fileName());
    // A file that cannot be opened, such as one not yet written, gets UTF-8.
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        QTextCodec::ConverterState state;
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
        // remainingChars counts a multibyte sequence cut off at the end, which also marks the file
        // as not UTF-8.
        if (state.invalidChars > 0 || state.remainingChars > 0)
            return;
    }
    settings.setIniCodec("UTF-8");
}

QString settingsFilePath()
{
    return QStringLiteral("%1/%2").arg(settingsDir(), QLatin1String(kSettingsFile));
}

QString permissionSettingsFilePath()
{
    return QStringLiteral("%1/%2").arg(settingsDir(), QLatin1String(kPermissionFile));
}

QVariant readSetting(const QString &key, const QVariant &defaultValue)
{
    return readFrom(settingsFilePath(), key, defaultValue);
}

void writeSetting(const QString &key, const QVariant &value)
{
    writeTo(settingsFilePath(), key, value);
}

QVariant readPermissionSetting(const QString &key, const QVariant &defaultValue)
{
    return readFrom(permissionSettingsFilePath(), key, defaultValue);
}

void writePermissionSetting(const QString &key, const QVariant &value)
{
    writeTo(permissionSettingsFilePath(), key, value);
}

bool makeOwnerWritableDir(const QString &path)
{
    // Read, write and enter for the owner; read and enter for group and others.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                           | QFileDevice::ExeOwner | QFileDevice::ReadUser
                                           | QFileDevice::WriteUser | QFileDevice::ExeUser
                                           | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                           | QFileDevice::ReadOther | QFileDevice::ExeOther);
}

bool makeOwnerWritableFile(const QString &path)
{
    // Read and write for the owner; read only for group and others.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                           | QFileDevice::ReadUser | QFileDevice::WriteUser
                                           | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

bool removeFile(const QString &path)
{
    return QFile::remove(path);
}

bool copyFile(const QString &source, QString target, bool overwrite)
{
    // Only the target has its backslashes turned into slashes; the source is compared as given.
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (source == target)
        return true;
    if (!QFile::exists(source))
        return false;
    // QFile::copy refuses an existing target, so with overwrite set the target is removed first.
    // Without it, an existing target makes the copy fail.
    if (overwrite && QFile::exists(target))
        QFile::remove(target);
    return QFile::copy(source, target);
}

bool removeDirRecursive(const QString &path)
{
    QDir dir(path);
    if (!dir.exists())
        return true;
    // Failures do not stop the walk; ok ends false if any entry, or the folder itself, could not
    // be removed.
    bool ok = true;
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : entries) {
        // A link to a folder is removed as a link and never followed.
        if (info.isDir() && !info.isSymLink()) {
            ok = removeDirRecursive(info.absoluteFilePath()) && ok;
        } else {
            QFile::setPermissions(info.absoluteFilePath(),
                                  QFile::permissions(info.absoluteFilePath()) | QFileDevice::WriteOwner);
            ok = QFile::remove(info.absoluteFilePath()) && ok;
        }
    }
    return dir.rmdir(dir.absolutePath()) && ok;
}

bool ensureDir(const QString &path)
{
    // An empty path is refused rather than taken as the current folder.
    if (path.isEmpty())
        return false;
    if (QDir(path).exists())
        return true;
    return QDir().mkpath(path);
}

QString tempWorkDir()
{
    // Falls back to the bare system folder when the subfolder cannot be made; documentsWorkDir
    // below does the same with Documents.
    const QString dir = QDir::tempPath() + QStringLiteral("/PN") + QStringLiteral("/Mossa");
    if (ensureDir(dir))
        return dir;
    return QDir::tempPath();
}

QString documentsWorkDir()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString dir = docs + QStringLiteral("/PN") + QStringLiteral("/Mossa");
    if (ensureDir(dir))
        return dir;
    return docs;
}

QString desktopDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString defaultSaveFolder()
{
    const QString home = QDir::homePath();
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = home + QStringLiteral("/.config");
    QFile file(config + QStringLiteral("/user-dirs.dirs"));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Lines of the form XDG_DESKTOP_DIR="$HOME/Schreibtisch"; the value is
        // either absolute or relative to the home folder.
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("XDG_DESKTOP_DIR=")))
                continue;
            QString value = line.mid(int(qstrlen("XDG_DESKTOP_DIR=")));
            // "$HOME/Schreibtisch" loses its quotes and becomes <home>/Schreibtisch; a bare
            // Schreibtisch is also taken relative to the home folder.
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            value.replace(QLatin1String("\\\""), QLatin1String("\""));
            if (value.startsWith(QLatin1String("$HOME")))
                value = home + value.mid(5);
            else if (!value.startsWith('/'))
                value = home + '/' + value;
            value = QDir::cleanPath(value);
            // A desktop that is a file cannot take recordings.
            if (!value.isEmpty() && (!QFileInfo::exists(value) || QFileInfo(value).isDir()))
                return value;
        }
    }
    // With no usable desktop line, home/Desktop is used if it is a folder; otherwise the home
    // folder is used.
    const QString desktop = home + QStringLiteral("/Desktop");
    return QFileInfo(desktop).isDir() ? desktop : home;
}

QString readSaveFolder(bool *replaced, QString *badValue)
{
    if (replaced)
        *replaced = false;
    const QString path = settingsFilePath();
    QString stored;
    {
        QSettings settings(path, QSettings::IniFormat);
        useSettingsCodec(settings);
        const QVariant value = settings.value(QStringLiteral("Other/SavePath"));
        // A missing key gives the default without writing it, so the folder is looked up again on
        // each call.
        if (!value.isValid())
            return defaultSaveFolder();
        stored = value.toString();
    }
    // A relative folder would be taken from wherever the process happens to
    // stand; the engine then wrote into its own temporary folder.
    const QFileInfo info(stored);
    // A folder that does not yet exist is accepted; only an empty or relative value, or one naming
    // a file, is replaced.
    if (!stored.isEmpty() && QDir::isAbsolutePath(stored) && (!info.exists() || info.isDir()))
        return stored;
    const QString folder = defaultSaveFolder();
    // The replacement is stored, and replaced and badValue tell the caller what was there; an
    // empty value comes back as an empty badValue.
    writeSetting(QStringLiteral("Other/SavePath"), folder);
    if (replaced)
        *replaced = true;
    if (badValue)
        *badValue = stored;
    return folder;
}

QStringList listFiles(const QString &folder, const QStringList &nameFilters)
{
    QDir dir(folder);
    QStringList result;
    // Folders matching the filters are listed too, and names come in reverse order.
    const QFileInfoList entries = dir.entryInfoList(nameFilters, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                                                    QDir::Name | QDir::Reversed);
    for (const QFileInfo &info : entries)
        result << info.absoluteFilePath();
    return result;
}

double repeatedSquareRoot(int count, double value)
{
    // Takes the square root count times: count 2 turns 16 into 4, then 2. A count of 0 or less
    // returns value unchanged.
    for (int i = 0; i < count; ++i)
        value = std::sqrt(value);
    return value;
}

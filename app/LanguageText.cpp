/*
 * Keeps the current language as a file name and an index in file-level state, and reads texts from
 * that file in the per-user language folder. langText copies the three bundled resource files into
 * that folder whenever the current file is missing. It then opens the file anew with QSettings on
 * each call, so edits show at once. setLanguage and setLanguageByCode both go through
 * loadLanguage, which only changes that state.
 */
#include "LanguageText.h"

#include "AppSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cstring>

namespace {

struct LanguageEntry
{
    const char *fileName;
    const char *code;
};

// The position in this table is the language index; setLanguageByCode matches the codes with
// strcmp.
const LanguageEntry kLanguages[] = {
    {"/ScreenRecord_Chinese(Simplified).ini", "zh-CN"},
    {"/ScreenRecord_Chinese(Traditional).ini", "zh-TW"},
    {"/ScreenRecord_English.ini", "en"},
};

// Simplified Chinese (index 0) until a language is selected.
QString languageFileName = QStringLiteral("/ScreenRecord_Chinese(Simplified).ini");
int languageIndex = 0;

// Order in which the bundled files are copied out.
const char *const kCopyOrder[] = {
    "/ScreenRecord_Chinese(Simplified).ini",
    "/ScreenRecord_English.ini",
    "/ScreenRecord_Chinese(Traditional).ini",
};

void copyBundledLanguages(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists()) {
        // mkdir creates only the last folder level, so it relies on settingsDir() having made the
        // parent.
        QDir().mkdir(folder);
        makeOwnerWritableDir(folder);
    }
    for (const char *name : kCopyOrder) {
        const QString source = QStringLiteral(":/Lang") + QLatin1String(name);
        const QString target = folder + QLatin1String(name);
        // QFile::copy never replaces an existing file, so edits survive.
        QFile::copy(source, target);
        // The copy carries the resource's read-only mode; the user must be
        // able to edit it, and nobody else to change it.
        makeOwnerWritableFile(target);
    }
}

} // namespace

void loadLanguage(int index)
{
    // The range 0..2 matches the three table entries; for example 3 or -1 leaves the language
    // unchanged.
    if (index < 0 || index > 2)
        return;
    languageFileName = QLatin1String(kLanguages[index].fileName);
    languageIndex = index;
}

void setLanguage(int index)
{
    loadLanguage(index);
}

bool setLanguageByCode(const char *code)
{
    if (code) {
        for (int i = 0; i < 3; ++i) {
            if (std::strcmp(code, kLanguages[i].code) == 0) {
                loadLanguage(i);
                return false;
            }
        }
    }
    return true;
}

int currentLanguage()
{
    return languageIndex;
}

QString languageDir()
{
    return settingsDir() + QStringLiteral("/Lang");
}

QString currentLanguageFile()
{
    return languageDir() + languageFileName;
}

QString langText(const QString &section, const QString &key)
{
    const QString folder = languageDir();
    const QString file = folder + languageFileName;
    if (!QFileInfo::exists(file))
        copyBundledLanguages(folder);

    QSettings settings(file, QSettings::IniFormat);
    // UTF-8 is set explicitly, so the Chinese texts decode the same under any locale.
    settings.setIniCodec("UTF-8");
    return settings.value(section + QLatin1Char('/') + key).toString();
}

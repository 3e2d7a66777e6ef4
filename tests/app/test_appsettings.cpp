/*
 * Checks the settings helpers: where the settings folder goes and its permissions, reading values
 * back as text, writes reaching disk, the separate permission file, the file helpers, the default
 * save folder taken from user-dirs.dirs, the reading of hand-edited files, and the replacement of
 * an unusable save folder. SR_TEST_MAIN points HOME and the XDG folders at a temporary folder
 * first, so every path used here lies inside it. init deletes the whole settings folder before
 * each slot, so each slot starts without settings files. The _data slots supply table rows that
 * their partner slot reads with QFETCH.
 */
#include <QApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "AppSettings.h"
#include "TestHome.h"

class TestAppSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void settingsDirIsSiblingFolderAndOwnerWritable();
    void readReturnsTextForm_data();
    void readReturnsTextForm();
    void writeReachesDiskAndReadSeesDisk();
    void permissionFileIsSeparate();
    void createdFilesAreNotWorldWritable();
    void familyHelpers();
    void defaultSaveFolder_data();
    void defaultSaveFolder();
    void handEditedTextReadsAsItStands_data();
    void handEditedTextReadsAsItStands();
    void unusableSaveFolderIsReplacedOnce_data();
    void unusableSaveFolderIsReplacedOnce();
};

void TestAppSettings::init()
{
    // settingsDir() makes the folder when it is missing (the permission check below depends on
    // that); here it only supplies the path, which is then deleted.
    QDir(settingsDir()).removeRecursively();
}

void TestAppSettings::settingsDirIsSiblingFolderAndOwnerWritable()
{
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString parent = QFileInfo(appData).absolutePath();
    // The named folder sits beside the AppData location, inside that location's parent folder.
    QCOMPARE(appDataSiblingDir(QStringLiteral("VelTo")), parent + QStringLiteral("/VelTo"));

    // Made from nothing under a permissive file-creation mask, both levels
    // still end up writable by their owner only.
    QDir(parent + QStringLiteral("/VelTo")).removeRecursively();
    // A zero mask keeps every mode bit that is asked for, so owner-only write access must come
    // from settingsDir itself. The old mask is put back right away so later files in the process
    // are made as usual.
    const mode_t oldMask = umask(0);
    const QString dir = settingsDir();
    umask(oldMask);
    QCOMPARE(dir, parent + QStringLiteral("/VelTo/Mossa"));
    QVERIFY(QFileInfo(dir).isDir());
    // Both levels are checked: the settings folder and the parent folder made along with it.
    for (const QString &folder : {dir, parent + QStringLiteral("/VelTo")}) {
        const QFile::Permissions perms = QFile::permissions(folder);
        QVERIFY(perms & QFileDevice::WriteOwner);
        QVERIFY2(!(perms & (QFileDevice::WriteGroup | QFileDevice::WriteOther)), qPrintable(folder));
    }
}

void TestAppSettings::readReturnsTextForm_data()
{
    QTest::addColumn<QString>("stored");   // empty: key absent
    QTest::addColumn<QVariant>("fallback");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("asInt");
    QTest::addColumn<bool>("asBool");

    // With no key the fallback is returned, and it converts the way QVariant does: int 0 gives
    // "0", false gives "false", and no fallback gives empty text.
    QTest::newRow("absent int default") << QString() << QVariant(0) << "0" << 0 << false;
    QTest::newRow("absent bool default") << QString() << QVariant(false) << "false" << 0 << false;
    QTest::newRow("absent no default") << QString() << QVariant() << "" << 0 << false;
    // A stored key always comes back as a string, whatever the fallback. QVariant makes empty
    // text, "0" and "false" in any case false and all other text true, so "yes" and the hotkey
    // read as true, and as int 0.
    QTest::newRow("stored 1") << "1" << QVariant(0) << "1" << 1 << true;
    QTest::newRow("stored 0") << "0" << QVariant(1) << "0" << 0 << false;
    QTest::newRow("stored true") << "true" << QVariant(false) << "true" << 0 << true;
    QTest::newRow("stored FALSE") << "FALSE" << QVariant(true) << "FALSE" << 0 << false;
    QTest::newRow("stored other text") << "yes" << QVariant(false) << "yes" << 0 << true;
    QTest::newRow("stored hotkey") << "Option+F1" << QVariant() << "Option+F1" << 0 << true;
}

void TestAppSettings::readReturnsTextForm()
{
    QFETCH(QString, stored);
    QFETCH(QVariant, fallback);
    QFETCH(QString, text);
    QFETCH(int, asInt);
    QFETCH(bool, asBool);

    if (!stored.isNull()) {
        // This separate QSettings on the same file writes the key when it is destroyed at the end
        // of the block, before readSetting runs.
        QSettings raw(settingsFilePath(), QSettings::IniFormat);
        raw.setValue(QStringLiteral("Mouse/Record"), stored);
    }
    const QVariant value = readSetting(QStringLiteral("Mouse/Record"), fallback);
    QCOMPARE(value.toString(), text);
    QCOMPARE(value.toInt(), asInt);
    QCOMPARE(value.toBool(), asBool);
}

void TestAppSettings::writeReachesDiskAndReadSeesDisk()
{
    writeSetting(QStringLiteral("Other/AUDIO_FROM"), 2);
    writeSetting(QStringLiteral("Mouse/Record"), true);
    // A value with a space and a comma checks that the INI quoting round-trips.
    writeSetting(QStringLiteral("Other/SavePath"), QStringLiteral("/home/some one/Videos, mine"));

    QFile file(settingsFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // These checks read the raw file text: the section header, the key=value line, and the bool
    // written as "true".
    QVERIFY(text.contains("[Other]"));
    QVERIFY(text.contains("AUDIO_FROM=2"));
    QVERIFY(text.contains("Record=true"));
    file.close();

    QCOMPARE(readSetting(QStringLiteral("Other/AUDIO_FROM"), 0).toInt(), 2);
    QCOMPARE(readSetting(QStringLiteral("Other/SavePath")).toString(), QStringLiteral("/home/some one/Videos, mine"));

    // A change made by someone else between two calls is seen at once.
    {
        // Kept in its own scope so it writes on destruction; readSetting must then see 3, so it
        // has to read the file on every call rather than keep an earlier copy.
        QSettings raw(settingsFilePath(), QSettings::IniFormat);
        raw.setValue(QStringLiteral("Other/AUDIO_FROM"), 3);
    }
    QCOMPARE(readSetting(QStringLiteral("Other/AUDIO_FROM"), 0).toInt(), 3);
}

void TestAppSettings::permissionFileIsSeparate()
{
    // init removed the settings folder, so the permission file starts missing and a read returns
    // the fallback.
    QVERIFY(!QFile::exists(permissionSettingsFilePath()));
    QCOMPARE(readPermissionSetting(QStringLiteral("Other/Mic_Screen"), QString()).toString(), QString());
    writePermissionSetting(QStringLiteral("Other/Mic_Screen"), QStringLiteral("1"));
    QVERIFY(QFile::exists(permissionSettingsFilePath()));
    QCOMPARE(QFileInfo(permissionSettingsFilePath()).fileName(), QStringLiteral("ScreenPromission.ini"));
    QCOMPARE(readPermissionSetting(QStringLiteral("Other/Mic_Screen"), QString()).toString(), QStringLiteral("1"));
    // The key written to the permission file is not in the main settings file, so readSetting
    // returns its fallback.
    QCOMPARE(readSetting(QStringLiteral("Other/Mic_Screen"), QStringLiteral("none")).toString(), QStringLiteral("none"));
}

void TestAppSettings::createdFilesAreNotWorldWritable()
{
    writeSetting(QStringLiteral("Record/hide"), 1);
    writePermissionSetting(QStringLiteral("Other/Mic_Screen"), QStringLiteral("1"));
    for (const QString &path : {settingsFilePath(), permissionSettingsFilePath()}) {
        const QFile::Permissions perms = QFile::permissions(path);
        QVERIFY2(perms & QFileDevice::WriteOwner, qPrintable(path));
        QVERIFY2(!(perms & (QFileDevice::WriteGroup | QFileDevice::WriteOther)), qPrintable(path));
    }
}

void TestAppSettings::familyHelpers()
{
    QTemporaryDir tmp;
    const QString root = tmp.path();

    // An empty path fails. ensureDir on a folder that already exists still succeeds.
    QVERIFY(!ensureDir(QString()));
    QVERIFY(ensureDir(root + QStringLiteral("/a/b")));
    QVERIFY(ensureDir(root + QStringLiteral("/a/b")));

    QFile f(root + QStringLiteral("/a/one.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("1");
    f.close();

    // copyFile: same path, missing source, no silent replacement, overwrite.
    QVERIFY(copyFile(f.fileName(), f.fileName(), false));
    // copyFile onto its own path succeeds even without overwrite; a missing source fails even with
    // overwrite.
    QVERIFY(!copyFile(root + QStringLiteral("/missing"), root + QStringLiteral("/x"), true));
    // Backslashes in the target are taken as folder separators.
    QVERIFY(copyFile(f.fileName(), root + QStringLiteral("\\a\\two.txt"), false));
    QVERIFY(QFile::exists(root + QStringLiteral("/a/two.txt")));
    QVERIFY(!copyFile(f.fileName(), root + QStringLiteral("/a/two.txt"), false));
    QVERIFY(copyFile(f.fileName(), root + QStringLiteral("/a/two.txt"), true));

    const QStringList listed = listFiles(root + QStringLiteral("/a"), {QStringLiteral("*")});
    // QCOMPARE on the whole list makes the order of the result part of the check.
    QCOMPARE(listed, QStringList({root + QStringLiteral("/a/two.txt"), root + QStringLiteral("/a/one.txt"),
                                  root + QStringLiteral("/a/b")}));

    // A read-only file inside does not stop the recursive removal.
    QFile::setPermissions(root + QStringLiteral("/a/one.txt"), QFileDevice::ReadOwner);
    QVERIFY(removeDirRecursive(root + QStringLiteral("/a")));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/a")));
    // Removing a folder that is already gone still reports success.
    QVERIFY(removeDirRecursive(root + QStringLiteral("/a")));

    // The square root is taken n times: with n = 2, the root of 16 is 4 and the root of 4 is 2.
    // Zero or negative counts return the value unchanged.
    QCOMPARE(repeatedSquareRoot(0, 16.0), 16.0);
    QCOMPARE(repeatedSquareRoot(-1, 16.0), 16.0);
    QCOMPARE(repeatedSquareRoot(2, 16.0), 2.0);
}

void TestAppSettings::defaultSaveFolder_data()
{
    QTest::addColumn<QByteArray>("userDirs"); // empty: no user-dirs file
    QTest::addColumn<bool>("desktopExists");
    QTest::addColumn<QString>("expected");    // relative to the home folder
    // Rows show that $HOME in the file is replaced by the home folder, that the folder named there
    // is chosen even when it does not exist, and that without the file Desktop under home is used
    // if present, otherwise home itself.
    QTest::newRow("localised name") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n")
                                    << true << "/Schreibtisch";
    QTest::newRow("localised, not made yet") << QByteArray("# written by xdg-user-dirs-update\n"
                                                           "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                                           "XDG_DESKTOP_DIR=\"$HOME/\u684c\u9762\"\n")
                                             << false << QString::fromUtf8("/\u684c\u9762");
    // "$HOME/" resolves to the home folder; cleanPath removes the trailing slash, so the expected
    // suffix is empty.
    QTest::newRow("desktop is home") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/\"\n") << true << "";
    QTest::newRow("absolute") << QByteArray("XDG_DESKTOP_DIR=\"/srv/desk\"\n") << true << "@/srv/desk";
    QTest::newRow("no file, Desktop there") << QByteArray() << true << "/Desktop";
    QTest::newRow("no file, no Desktop") << QByteArray() << false << "";
}

void TestAppSettings::defaultSaveFolder()
{
    QFETCH(QByteArray, userDirs);
    QFETCH(bool, desktopExists);
    QFETCH(QString, expected);
    const QString home = QDir::homePath();
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(!config.isEmpty());
    QDir().mkpath(config);
    // XDG_CONFIG_HOME points into the temporary folder set up before main, so this file never
    // replaces a real one.
    QFile dirs(config + "/user-dirs.dirs");
    if (userDirs.isEmpty()) {
        dirs.remove();
    } else {
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write(userDirs);
        dirs.close();
    }
    // The Desktop folder made before main is removed first, so each row alone decides whether it
    // exists.
    QDir(home + "/Desktop").removeRecursively();
    if (desktopExists)
        QVERIFY(QDir().mkpath(home + "/Desktop"));
    // For example, "/Schreibtisch" becomes cleanPath(home + "/Schreibtisch"), "" becomes home, and
    // "@/srv/desk" becomes "/srv/desk" as it stands.
    const QString want = expected.startsWith('@') ? expected.mid(1) : QDir::cleanPath(home + expected);
    QCOMPARE(::defaultSaveFolder(), want);
    // init clears only the settings folder, so the user-dirs file and Desktop are removed here for
    // the next slot.
    dirs.remove();
    QDir(home + "/Desktop").removeRecursively();
}

void TestAppSettings::handEditedTextReadsAsItStands_data()
{
    // The path holds a space and non-ASCII letters, which a text encoding could alter.
    const QString folder = QStringLiteral("/tmp/some where/\u5f55\u5c4f Caf\u00e9");
    QTest::addColumn<QByteArray>("file");  // empty: written as an earlier version wrote it
    QTest::addColumn<QString>("expected");
    QTest::newRow("UTF-8 typed in") << QByteArray("[Other]\nSavePath=" + folder.toUtf8() + "\n") << folder;
    // The same text behind a UTF-8 byte-order mark and with CRLF line ends must give the same
    // folder.
    QTest::newRow("UTF-8 with a byte-order mark")
        << QByteArray("\xef\xbb\xbf[Other]\r\nSavePath=" + folder.toUtf8() + "\r\n") << folder;
    QTest::newRow("earlier version's escapes") << QByteArray() << folder;
    // Not UTF-8 at all: read as it always was.
    QTest::newRow("Latin-1 typed in") << QByteArray("[Other]\nSavePath=/tmp/Caf\xe9\n")
                                      << QString::fromUtf8("/tmp/Caf\u00e9");
}

void TestAppSettings::handEditedTextReadsAsItStands()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    const QString path = settingsFilePath();
    if (file.isEmpty()) {
        // Plain QSettings escapes non-ASCII text in its own way; it writes to the file on
        // destruction at the end of the branch, as the QFile below is closed on its own
        // destruction.
        QSettings old(path, QSettings::IniFormat);
        old.setValue(QStringLiteral("Other/SavePath"), expected);
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    QCOMPARE(readSetting(QStringLiteral("Other/SavePath")).toString(), expected);
    // An absolute folder is kept even when it does not exist, so readSaveFolder returns the text
    // unchanged.
    QCOMPARE(readSaveFolder(), expected);

    // Writing another key rewrites the whole file: the folder must survive
    // that, and what this program writes must read back the same.
    writeSetting(QStringLiteral("HotKey/start"), QStringLiteral("Option+F5"));
    QCOMPARE(readSetting(QStringLiteral("Other/SavePath")).toString(), expected);
    writeSetting(QStringLiteral("Other/SavePath"), expected);
    QCOMPARE(readSetting(QStringLiteral("Other/SavePath")).toString(), expected);
    QCOMPARE(readSetting(QStringLiteral("HotKey/start")).toString(), QStringLiteral("Option+F5"));
}

void TestAppSettings::unusableSaveFolderIsReplacedOnce_data()
{
    QTest::addColumn<QString>("stored"); // "<absent>": no key; "@x": x inside a temporary folder
    QTest::addColumn<bool>("replaced");
    QTest::newRow("absent") << "<absent>" << false;
    // ".", empty text, a relative path and a path to a file are replaced. An absent key, an
    // existing folder and a missing absolute folder are not.
    QTest::newRow("dot") << "." << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("relative") << "Videos/mine" << true;
    QTest::newRow("a file") << "@file" << true;
    QTest::newRow("existing folder") << "@" << false;
    // A fresh account may not have it yet: made when a recording is saved.
    QTest::newRow("missing absolute folder") << "@not/yet" << false;
}

void TestAppSettings::unusableSaveFolderIsReplacedOnce()
{
    QFETCH(QString, stored);
    QFETCH(bool, replaced);
    QTemporaryDir dir;
    // The regular file "file" makes the "@file" row point at a file rather than a folder; "@"
    // alone becomes the temporary folder itself after cleanPath.
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    if (stored.startsWith('@'))
        stored = QDir::cleanPath(dir.path() + '/' + stored.mid(1));
    if (stored != QLatin1String("<absent>"))
        writeSetting(QStringLiteral("Other/SavePath"), stored);

    // The flag starts at the opposite of the expected value and bad at a marker, so the checks
    // prove that readSaveFolder set the flag itself and left bad alone when it replaced nothing.
    bool wasReplaced = !replaced;
    QString bad = QStringLiteral("untouched");
    const QString folder = readSaveFolder(&wasReplaced, &bad);
    QCOMPARE(wasReplaced, replaced);
    if (stored == QLatin1String("<absent>")) {
        QCOMPARE(folder, ::defaultSaveFolder());
        // Nothing was wrong: the key stays absent until the user picks a folder.
        QVERIFY(readSetting(QStringLiteral("Other/SavePath")).isNull());
    } else if (replaced) {
        // A replaced folder returns the default, hands back the bad text, and stores the default
        // in its place.
        QCOMPARE(folder, ::defaultSaveFolder());
        QCOMPARE(bad, stored);
        QCOMPARE(readSetting(QStringLiteral("Other/SavePath")).toString(), folder);
    } else {
        QCOMPARE(folder, stored);
        QCOMPARE(bad, QStringLiteral("untouched"));
    }
    // The next start reads the same folder and has nothing to tell.
    QCOMPARE(readSaveFolder(&wasReplaced), folder);
    QVERIFY(!wasReplaced);
}

SR_TEST_MAIN(TestAppSettings)
#include "test_appsettings.moc"

/*
 * Tests the language-text layer: the first lookup copies the three bundled INI files from the
 * ":/Lang/" resources into the user's language folder, and later lookups read those copies, so
 * edits persist and a missing current file is copied back. init wipes the folder and selects
 * language 0 before every test, so each test begins with a first lookup. Language indices run 0
 * Simplified, 1 Traditional, 2 English, as tellingTexts pairs setLanguage(i) with the i-th text.
 * The remaining tests cover selection by index and by code, the key set shared by the bundled
 * files, and lookups that find nothing.
 */
#include <QApplication>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include "AppSettings.h"
#include "LanguageText.h"
#include "TestHome.h"

namespace {
// Order matters: index i here is the file for language i, and kFiles.at(0) is the reference that
// the other two files are compared against.
const QStringList kFiles = {QStringLiteral("ScreenRecord_Chinese(Simplified).ini"),
                            QStringLiteral("ScreenRecord_Chinese(Traditional).ini"),
                            QStringLiteral("ScreenRecord_English.ini")};

// Sections and keys as the bundled file holds them, in file order.
QStringList keysOf(const QString &path)
{
    // Keys come back as "Section/key", the form the listed keys below use.
    QSettings s(path, QSettings::IniFormat);
    // UTF-8 must be set before any read so that the Chinese values decode correctly.
    s.setIniCodec("UTF-8");
    return s.allKeys();
}
} // namespace

class TestLanguageText : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstLookupCopiesAllThreeFiles();
    void englishFirstLookup();
    void tellingTexts_data();
    void tellingTexts();
    void bundledFilesShareKeysAndCarryEveryListedKey();
    void editsSurviveAndMissingFilesReturn();
    void languageSelection();
    void missingKeysAreEmpty();
};

// Deleting the folder makes the next langText call a first lookup, and resetting the language
// undoes switches made by earlier tests.
void TestLanguageText::init()
{
    QDir(languageDir()).removeRecursively();
    setLanguage(0);
}

void TestLanguageText::firstLookupCopiesAllThreeFiles()
{
    // init removed the folder, so this proves the copy happens on lookup and not earlier.
    QVERIFY(!QFileInfo::exists(languageDir()));
    // One lookup in language 0 both triggers the copy and reads the Simplified text from it.
    QCOMPARE(langText(QStringLiteral("MessageBox"), QStringLiteral("closeAppTitle")), QStringLiteral("温馨提示"));
    QVERIFY(QFileInfo(languageDir()).isDir());
    for (const QString &name : kFiles) {
        const QString path = languageDir() + QLatin1Char('/') + name;
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        // Compared byte for byte with the resource, so the copy must be verbatim and not written
        // back out through QSettings.
        QFile a(path), b(QStringLiteral(":/Lang/") + name);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), b.readAll());
        // The user may edit the copy; nobody else may change it.
        const QFile::Permissions perms = QFile::permissions(path);
        QVERIFY(perms & QFileDevice::WriteOwner);
        QVERIFY(!(perms & (QFileDevice::WriteGroup | QFileDevice::WriteOther)));
    }
    // The folder is checked too, since group or other write rights on it would let another user
    // replace the files.
    const QFile::Permissions dirPerms = QFile::permissions(languageDir());
    QVERIFY(!(dirPerms & (QFileDevice::WriteGroup | QFileDevice::WriteOther)));
}

void TestLanguageText::englishFirstLookup()
{
    // Choosing English as the very first action must still copy all three files, not only the
    // English one.
    QCOMPARE(setLanguageByCode("en"), false);
    QCOMPARE(currentLanguage(), 2);
    QCOMPARE(langText(QStringLiteral("MessageBox"), QStringLiteral("closeApp okbtn")), QStringLiteral("Confirm"));
    for (const QString &name : kFiles)
        QVERIFY(QFileInfo::exists(languageDir() + QLatin1Char('/') + name));
}

void TestLanguageText::tellingTexts_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("texts"); // Simplified, Traditional, English

    // Texts are listed in index order (zh for 0, tw for 1, en for 2), matching the setLanguage(i)
    // loop in tellingTexts.
    auto row = [](const char *name, const char *section, const char *key, const char *zh, const char *tw, const char *en) {
        QTest::newRow(name) << QString::fromUtf8(section) << QString::fromUtf8(key)
                            << QStringList{QString::fromUtf8(zh), QString::fromUtf8(tw), QString::fromUtf8(en)};
    };
    row("English", "AllLanguage", "English", "英语", "English", "English");
    // Only the English name is translated per file; both Chinese names read in Simplified in every
    // file, including the Traditional one.
    row("Simplified", "AllLanguage", "Chinese(Simplified)", "简体中文", "简体中文", "简体中文");
    row("Traditional", "AllLanguage", "Chinese(Traditional)", "繁体中文", "繁体中文", "繁体中文");
    row("warn title", "Sundry", "title", "警告", "警告", "Warn");
    row("qss warning", "Sundry", "qsswarning", "程序必要的资源文件加载失败", "程序必要的資源文件加載失敗", "Recource file fail to load");
    row("close title", "MessageBox", "closeAppTitle", "温馨提示", "溫馨提示", "Tips");
    row("close body", "MessageBox", "closeAppBody", "软件关闭后将结束当前工作进程，确定要退出吗？",
        "軟件關閉後將結束當前工作進程，確定要退出嗎？", "Current work will be stopped. Are you sure to exit？");
    row("ok", "MessageBox", "closeApp okbtn", "确定", "確定", "Confirm");
    row("back", "MessageBox", "closeApp backbtn", "取消", "取消", "Cancel");
    row("lang", "HomeViewMenu", "popShowMore_VelTo_Lang", "语言", "語言", "Language");
    row("start", "ScreenRecord", "btnStartRecord", "开始录制", "開始錄制", "Start");
    row("pause", "ScreenRecord", "btnPauseRecord", "暂停录制", "暫停錄制", "Pause");
    row("next", "ScreenRecord", "btnNextRecord", "继续录制", "繼續錄制", "Continue");
    row("stop", "ScreenRecord", "btnStopRecord", "停止录制", "停止錄制", "Stop");
    row("duration", "ScreenRecord", "labelRecordTime", "录制时长", "錄制時長", "Recording duration");
    row("saved", "HaveSave", "Title", "文件已保存", "文件已保存", "Saved");
    // Language/Name reads the same in all three files, so a wrong file being loaded would not show
    // up in this row.
    row("name", "Language", "Name", "简体中文", "简体中文", "简体中文");
}

void TestLanguageText::tellingTexts()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QStringList, texts);
    // Each pass switches and then looks up straight away, so the test requires a switch to take
    // effect on the very next lookup.
    for (int i = 0; i < 3; ++i) {
        setLanguage(i);
        QCOMPARE(langText(section, key), texts.at(i));
    }
    setLanguage(0);
    // A key outside the table, read after switching back to 0, confirms that the return to
    // Simplified took effect.
    QCOMPARE(langText(QStringLiteral("HomeView"), QStringLiteral("labelMainTitle")), QStringLiteral("塔沃屏幕录像工具"));
}

void TestLanguageText::bundledFilesShareKeysAndCarryEveryListedKey()
{
    // The Simplified key list is the reference, and QCOMPARE on QStringList checks order too, so
    // the other files must hold the same keys in the same order.
    const QStringList simplified = keysOf(QStringLiteral(":/Lang/") + kFiles.at(0));
    QCOMPARE(keysOf(QStringLiteral(":/Lang/") + kFiles.at(1)), simplified);
    QCOMPARE(keysOf(QStringLiteral(":/Lang/") + kFiles.at(2)), simplified);

    // Every key here must be in the reference file; a missing one fails with its name as the
    // message.
    const QStringList listed = {
        "Language/Name", "AllLanguage/English", "AllLanguage/Chinese(Simplified)", "AllLanguage/Chinese(Traditional)",
        "HomeView/title", "HomeView/btnMainHome tooltip", "HomeView/btnMainMenu tooltip", "HomeView/btnMainMin tooltip",
        "HomeView/btnMainClose tooltip", "HomeView/labelMainTitle",
        "HomeViewMenu/popShowMore_VelTo_Contact", "HomeViewMenu/popShowMore_VelTo_ReportBug",
        "HomeViewMenu/popShowMore_VelTo_Homepage", "HomeViewMenu/popShowMore_VelTo_Lang",
        "HomeViewMenu/popShowMore_About", "HomeViewMenu/popShowMore_QQGroup", "HomeViewMenu/popShowMore_Survey",
        "ScreenRecord/labelVideoOption", "ScreenRecord/rbFullScreenRecord", "ScreenRecord/rbAreaRecord",
        "ScreenRecord/labelAudioOption", "ScreenRecord/rbAllAudio", "ScreenRecord/rbSysAudio", "ScreenRecord/rbAudioMic",
        "ScreenRecord/rbAudioNone", "ScreenRecord/labelImageQuality", "ScreenRecord/rbQualityStandard",
        "ScreenRecord/rbQualityHigh", "ScreenRecord/rbQualityOrigin", "ScreenRecord/labelRecordFormat",
        "ScreenRecord/rbFormatMp4", "ScreenRecord/rbFormatFlv", "ScreenRecord/rbFormatAvi",
        "ScreenRecord/btnRecordSetting", "ScreenRecord/cbStartPaintTool", "ScreenRecord/cbSuspendFrame",
        "ScreenRecord/labelRecordTime", "ScreenRecord/btnStartRecord", "ScreenRecord/btnNextRecord",
        "ScreenRecord/btnPauseRecord", "ScreenRecord/btnStopRecord", "ScreenRecord/labelpathlabel",
        "ScreenRecord/btnChange", "ScreenRecord/btnOpen",
        "Suspended/Title", "Suspended/btnStart tooltip", "Suspended/btnStartPause tooltip", "Suspended/btnStop tooltip",
        "Suspended/btnPen tooltip", "ColorSelect/Title", "HaveSave/Title",
        "MessageBox/closeAppTitle", "MessageBox/closeAppBody", "MessageBox/closeApp okbtn", "MessageBox/closeApp backbtn",
        "RecordSetting/Title", "RecordSetting/labelCommon", "RecordSetting/checkBoxHideToTaskbar",
        "RecordSetting/checkBoxRecordMouseCursor", "RecordSetting/checkBoxClickSound",
        "RecordSetting/checkBoxMouseMoveTrack", "RecordSetting/checkBoxMoseHighLight",
        "RecordSetting/checkBoxClickEffect", "RecordSetting/labelHotKeySetting", "RecordSetting/labelStartPauseHotKey",
        "RecordSetting/labelStopHotKey", "RecordSetting/labelPaletteStartStopHotKey", "RecordSetting/btnDefaultHotKey",
        "Sundry/title", "Sundry/qsswarning", "Sundry/text", "Sundry/close", "Sundry/home",
        "Product/CustomerServiceURL", "Product/ProductFeedBack", "Product/ProductHomePage", "Product/ProductAboutUs",
        "Product/URLQQGroup", "Product/ProductSurvey", "Product/Company Name", "Product/Company LLC",
        "Product/CompanyHomePage", "Product/Product Version", "Product/Product short Name English",
        "Product/Product short Name", "Product/Product short Name Overseas", "Product/Product long Name",
        "Product/Product long Name Overseas", "Product/ProductHelpPage", "Product/Support Email",
        "Product/ProductScreenRecordURL", "Product/StudyCenter"};
    for (const QString &key : listed)
        QVERIFY2(simplified.contains(key), qPrintable(key));
    // The frmAbout section must have exactly seven keys; adding or removing one fails here.
    QCOMPARE(simplified.filter(QRegularExpression(QStringLiteral("^frmAbout/"))).size(), 7);

    // Every value reads back as one text: a comma or semicolon left unquoted
    // would turn it into a list or cut it short.
    for (const QString &name : kFiles) {
        QSettings s(QStringLiteral(":/Lang/") + name, QSettings::IniFormat);
        s.setIniCodec("UTF-8");
        for (const QString &key : s.allKeys()) {
            const QVariant v = s.value(key);
            QVERIFY2(v.type() == QVariant::String, qPrintable(name + QLatin1Char(' ') + key));
            // An empty value fails too, so a key present with no text is treated like a missing
            // one.
            QVERIFY2(!v.toString().isEmpty(), qPrintable(name + QLatin1Char(' ') + key));
        }
    }
}

void TestLanguageText::editsSurviveAndMissingFilesReturn()
{
    // The first lookup copies the files out, so the edit below changes the copy and not the
    // resource.
    langText(QStringLiteral("Sundry"), QStringLiteral("title"));
    const QString simplified = languageDir() + QStringLiteral("/ScreenRecord_Chinese(Simplified).ini");
    const QString english = languageDir() + QStringLiteral("/ScreenRecord_English.ini");
    {
        // QSettings writes on destruction, so the block is closed before the next lookup reads the
        // file.
        QSettings s(simplified, QSettings::IniFormat);
        s.setIniCodec("UTF-8");
        s.setValue(QStringLiteral("Sundry/title"), QStringLiteral("改过的"));
    }
    // English is not the current language, so its absence must go unnoticed until it becomes
    // current.
    QFile::remove(english);

    // The current file exists: nothing is copied, the edit is read.
    QCOMPARE(langText(QStringLiteral("Sundry"), QStringLiteral("title")), QStringLiteral("改过的"));
    QVERIFY(!QFileInfo::exists(english));

    // The English file comes back when it is current and missing; the edited
    // file is not replaced.
    setLanguage(2);
    QCOMPARE(langText(QStringLiteral("Sundry"), QStringLiteral("title")), QStringLiteral("Warn"));
    QVERIFY(QFileInfo::exists(english));
    setLanguage(0);
    // Back in language 0 the edit remains, so copying English back did not recopy the other files.
    QCOMPARE(langText(QStringLiteral("Sundry"), QStringLiteral("title")), QStringLiteral("改过的"));
}

void TestLanguageText::languageSelection()
{
    setLanguage(1);
    QCOMPARE(currentLanguage(), 1);
    // Indices 5 and -1 are out of range and leave the earlier choice, 1, in place.
    setLanguage(5);
    QCOMPARE(currentLanguage(), 1);
    setLanguage(-1);
    QCOMPARE(currentLanguage(), 1);
    // "EN", "zh-cn" and "fr" each return true and leave the index at 1, so codes match
    // case-sensitively; the recognised codes below return false and switch.
    QCOMPARE(setLanguageByCode("EN"), true);
    QCOMPARE(setLanguageByCode("zh-cn"), true);
    QCOMPARE(setLanguageByCode("fr"), true);
    QCOMPARE(currentLanguage(), 1);
    QCOMPARE(setLanguageByCode("zh-CN"), false);
    QCOMPARE(currentLanguage(), 0);
    QCOMPARE(setLanguageByCode("zh-TW"), false);
    QCOMPARE(currentLanguage(), 1);
    // The current file path ends in a "Lang" folder with the Traditional file name, following the
    // last switch.
    QVERIFY(currentLanguageFile().endsWith(QStringLiteral("/Lang/ScreenRecord_Chinese(Traditional).ini")));
}

void TestLanguageText::missingKeysAreEmpty()
{
    // An unknown key and an unknown section both give an empty QString rather than an error.
    QCOMPARE(langText(QStringLiteral("Sundry"), QStringLiteral("nothing here")), QString());
    QCOMPARE(langText(QStringLiteral("NoSection"), QStringLiteral("title")), QString());
    // A file that cannot be read gives empty texts, not a failure.
    QFile::remove(currentLanguageFile());
    QFile::setPermissions(languageDir(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const bool canStillWrite = QFileInfo(languageDir()).isWritable(); // root ignores modes
    const QString text = langText(QStringLiteral("Sundry"), QStringLiteral("title"));
    // Write rights are restored before the comparison, so a failed check cannot leave a folder
    // that the next init is unable to remove.
    QFile::setPermissions(languageDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The empty result is only required when the folder really refused writes.
    if (!canStillWrite)
        QCOMPARE(text, QString());
}

SR_TEST_MAIN(TestLanguageText)
#include "test_languagetext.moc"

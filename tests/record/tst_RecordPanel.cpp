// The recording panel's options, settings, hotkeys and area choice, without
// recording anything.
#include <QtTest>

#include <QCheckBox>
#include <QRadioButton>

#include "AppSettings.h"
#include "HotKeyHelper.h"
#include "OCinterface.h"
#include "Capture.h"
#include "CapturePrivate.h"
#include "ScreenRecordWidget.h"
#include "SnipChoose.h"

// Each slot builds a fresh ScreenRecordWidget with no parent, so the panel reads the settings file
// and fills the hotkey registry from scratch; init runs before every slot and empties both.
class tst_RecordPanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstStartDefaults();
    void storedFormat_data();
    void storedFormat();
    void optionClickWritesAtOnce();
    void defaultHotkeysAfterSwappedBindings();
    void rebindingAndBadStoredText();
    void drawPadExitUnticksAndRegistersTheDrawingKey();
    void storedHotKeyText_data();
    void storedHotKeyText();
    void areaChooserCancelLeavesPanelIdle();

private:
    // Looks a radio button up by object name and reports whether it is checked; the name must be a
    // child of the given panel.
    static bool radio(ScreenRecordWidget &p, const char *name)
    {
        return p.findChild<QRadioButton *>(name)->isChecked();
    }
    // Turns the registry's list of key codes into a set, so comparisons ignore order.
    static QSet<int> registered()
    {
        const QList<int> codes = HotKeyHelper::instance()->registeredKeyCodes();
        return QSet<int>(codes.begin(), codes.end());
    }
    // Maps a Qt key to the code the registry reports, so expected sets and registeredKeyCodes are
    // compared in the same terms.
    static int code(Qt::Key key) { return OCinterface::instance()->macKeyCode(key); }
};

void tst_RecordPanel::init()
{
    // With no settings file the panel behaves as on a first start, and readSetting gives a null
    // value for every key not yet written.
    QFile::remove(settingsFilePath());
    // Panels register into the process-wide registry and leave their keys
    // there: each test starts from an empty one.
    HotKeyHelper::release();
    // Runs any deleteLater still pending at once, so nothing queued for deletion survives into the
    // next slot.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_RecordPanel::firstStartDefaults()
{
    ScreenRecordWidget panel(nullptr);
    QVERIFY(radio(panel, "rbFullScreenRecord"));
    QVERIFY(radio(panel, "rbAllAudio"));
    QVERIFY(radio(panel, "rbQualityHigh"));
    QVERIFY(radio(panel, "rbFormatMp4"));
    // The option keys stay absent: the panel shows its defaults without storing them, while the
    // three hotkey texts are written at construction.
    for (const char *key : {"Other/AUDIO_FROM", "Other/IMAGE_QUALITY", "Other/RECORD_FORMAT", "Other/SavePath"})
        QVERIFY2(readSetting(key).isNull(), key);
    QCOMPARE(readSetting("HotKey/start").toString(), QString("Option+F1"));
    QCOMPARE(readSetting("HotKey/stop").toString(), QString("Option+F2"));
    QCOMPARE(readSetting("HotKey/painttool").toString(), QString("Option+F3"));
    // Indices 1, 2 and 3 are start, stop and paint tool, matching HotKey/start, HotKey/stop and
    // HotKey/painttool.
    QCOMPARE(panel.hotKey(1).key, Qt::Key_F1);
    QCOMPARE(panel.hotKey(2).key, Qt::Key_F2);
    QCOMPARE(panel.hotKey(3).key, Qt::Key_F3);
    // The "Option" prefix in the stored text is read as Qt::AltModifier.
    QCOMPARE(panel.hotKey(1).modifier, Qt::AltModifier);
    // No user-dirs file here: the desktop folder in the home folder, or the
    // home folder itself when there is none.
    const QString desktop = QDir::homePath() + "/Desktop";
    QCOMPARE(panel.currentSavePath(), QFileInfo(desktop).isDir() ? desktop : QDir::homePath());
    QVERIFY(!panel.findChild<QWidget *>("cobInputDevice")->isVisibleTo(&panel));
    QVERIFY(!panel.findChild<QWidget *>("labelOutputAudio")->isVisibleTo(&panel));
}

// Each row holds a settings key, the text stored before the panel is built, the radio group for
// that key, and the button expected to be checked.
void tst_RecordPanel::storedFormat_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("column");
    QTest::addColumn<QString>("checked");
    const QStringList formats{"rbFormatMp4", "rbFormatFlv", "rbFormatAvi"};
    const QStringList sounds{"rbAllAudio", "rbSysAudio", "rbAudioMic", "rbAudioNone"};
    const QStringList qualities{"rbQualityStandard", "rbQualityHigh", "rbQualityOrigin"};
    QTest::newRow("flv") << "Other/RECORD_FORMAT" << "2" << formats << "rbFormatFlv";
    // Values out of range fall back to the default, which the panel shows.
    QTest::newRow("format not a number") << "Other/RECORD_FORMAT" << "abc" << formats << "rbFormatMp4";
    QTest::newRow("format 7") << "Other/RECORD_FORMAT" << "7" << formats << "rbFormatMp4";
    QTest::newRow("sound -7") << "Other/AUDIO_FROM" << "-7" << sounds << "rbAllAudio";
    // The quality group has three buttons, so the value 3 lies outside it and the default
    // rbQualityHigh is shown.
    QTest::newRow("quality 3") << "Other/IMAGE_QUALITY" << "3" << qualities << "rbQualityHigh";
}

void tst_RecordPanel::storedFormat()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QStringList, column);
    QFETCH(QString, checked);
    writeSetting(key, stored);
    ScreenRecordWidget panel(nullptr);
    // Exactly one button of the group is checked, and it is the expected one.
    for (const QString &name : column)
        QCOMPARE(radio(panel, qPrintable(name)), checked == name);
    // The stored text is never rewritten, even when unreadable: "abc" stays "abc".
    QCOMPARE(readSetting(key).toString(), stored);
    // What is recorded is what is shown.
    const CaptureOptions o = Capture::instance()->engine()->requestedOptions();
    // The key's suffix picks the engine field: FORMAT gives format, FROM gives audioSource,
    // anything else quality.
    const int recorded = key.endsWith("FORMAT") ? o.format : key.endsWith("FROM") ? o.audioSource : o.quality;
    const QList<int> formatCodes{FormatMp4, FormatFlv, FormatAvi};
    const int shown = column.indexOf(checked);
    // Formats are compared with the format constants by button position; audio source and quality
    // must equal the button's position, e.g. "sound -7" shows rbAllAudio at position 0, so
    // audioSource must be 0.
    QCOMPARE(recorded, key.endsWith("FORMAT") ? formatCodes.at(shown) : shown);
}

void tst_RecordPanel::optionClickWritesAtOnce()
{
    {
        // The inner scope destroys the first panel before the second one reads the file back.
        ScreenRecordWidget panel(nullptr);
        panel.findChild<QRadioButton *>("rbAudioNone")->click();
        // rbAudioNone is the fourth sound button, stored as 3.
        QCOMPARE(readSetting("Other/AUDIO_FROM").toInt(), 3);
        panel.findChild<QRadioButton *>("rbQualityHigh")->click(); // already checked: written again
        // Clicking an already checked button still triggers a write, so the key, absent before,
        // now holds 1.
        QCOMPARE(readSetting("Other/IMAGE_QUALITY").toInt(), 1);
    }
    ScreenRecordWidget again(nullptr);
    QVERIFY(radio(again, "rbAudioNone"));
}

void tst_RecordPanel::defaultHotkeysAfterSwappedBindings()
{
    ScreenRecordWidget panel(nullptr);
    // Calls the private slot by name through the meta-object; QVERIFY fails when no slot with
    // these argument types exists.
    auto set = [&](Qt::Key key, int type) {
        QVERIFY(QMetaObject::invokeMethod(&panel, "onSetFunHotkey", Q_ARG(Qt::Key, key),
                                          Q_ARG(Qt::KeyboardModifier, Qt::AltModifier), Q_ARG(int, type)));
    };
    set(Qt::Key_F5, 1); // start F1 -> F5
    set(Qt::Key_F1, 2); // stop F2 -> F1
    // After the swap start is F5, stop is F1, the paint tool keeps F3, and F2 is no longer
    // registered.
    QCOMPARE(registered(), (QSet<int>{code(Qt::Key_F5), code(Qt::Key_F1), code(Qt::Key_F3)}));
    set(Qt::Key_0, 0);  // the default button
    // Type 0 restores all three defaults whatever key comes with it; Qt::Key_0 is not registered.
    QCOMPARE(registered(), (QSet<int>{code(Qt::Key_F1), code(Qt::Key_F2), code(Qt::Key_F3)}));
    QCOMPARE(panel.hotKey(1).key, Qt::Key_F1);
    QCOMPARE(panel.hotKey(2).key, Qt::Key_F2);
    // The defaults are written back as text as well.
    QCOMPARE(readSetting("HotKey/start").toString(), QString("Option+F1"));
    QCOMPARE(readSetting("HotKey/stop").toString(), QString("Option+F2"));
}

void tst_RecordPanel::rebindingAndBadStoredText()
{
    writeSetting("HotKey/stop", "F2"); // no "+": left unbound, text kept
    ScreenRecordWidget panel(nullptr);
    // Stored text without a "+" leaves the stop action unbound.
    QCOMPARE(panel.hotKey(2).key, Qt::Key_unknown);
    QCOMPARE(readSetting("HotKey/stop").toString(), QString("F2"));
    // Type 3 is the paint tool, moved here from F3 to F6.
    QVERIFY(QMetaObject::invokeMethod(&panel, "onSetFunHotkey", Q_ARG(Qt::Key, Qt::Key_F6),
                                      Q_ARG(Qt::KeyboardModifier, Qt::AltModifier), Q_ARG(int, 3)));
    QCOMPARE(panel.hotKey(3).key, Qt::Key_F6);
    QVERIFY(registered().contains(code(Qt::Key_F6)));
    // The old paint key is released from the registry.
    QVERIFY(!registered().contains(code(Qt::Key_F3)));
    QCOMPARE(readSetting("HotKey/painttool").toString(), QString("Option+F6"));
}

void tst_RecordPanel::drawPadExitUnticksAndRegistersTheDrawingKey()
{
    // A stored F7 sets the drawing key apart from the default F3.
    writeSetting("HotKey/painttool", "Option+F7");
    ScreenRecordWidget panel(nullptr);
    QCheckBox *box = panel.findChild<QCheckBox *>("cbStartPaintTool");
    box->setChecked(true);
    // Taking F7 out of the registry by hand means only onDrawPadExit can bring it back.
    HotKeyHelper::instance()->unregisterHotKey(Qt::Key_F7, Qt::AltModifier);
    QVERIFY(!registered().contains(code(Qt::Key_F7)));
    // Leaving the draw pad unticks the box and registers the stored drawing key again.
    QVERIFY(QMetaObject::invokeMethod(&panel, "onDrawPadExit"));
    QVERIFY(!box->isChecked());
    QVERIFY(registered().contains(code(Qt::Key_F7)));
    QCOMPARE(panel.hotKey(3).key, Qt::Key_F7);
    QCOMPARE(panel.hotKey(3).modifier, Qt::AltModifier);
}

// Each row holds the stored start text and the modifier and key expected from hotKey(1).
void tst_RecordPanel::storedHotKeyText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("modifier");
    QTest::addColumn<int>("key"); // Qt::Key_unknown: nothing bound or registered
    QTest::newRow("Option+F1") << "Option+F1" << int(Qt::AltModifier) << int(Qt::Key_F1);
    // Modifier and key names are read without regard to case.
    QTest::newRow("any case") << "option+f12" << int(Qt::AltModifier) << int(Qt::Key_F12);
    QTest::newRow("letter") << "Option+Z" << int(Qt::AltModifier) << int(Qt::Key_Z);
    // More than one "+" rejects the text as a whole, leaving no modifier and no key.
    QTest::newRow("three parts") << "Option+F1+X" << int(Qt::NoModifier) << int(Qt::Key_unknown);
    QTest::newRow("no modifier") << "F1" << int(Qt::NoModifier) << int(Qt::Key_unknown);
    // An empty modifier part gives NoModifier but still binds and registers F1.
    QTest::newRow("empty modifier") << "+F1" << int(Qt::NoModifier) << int(Qt::Key_F1);
    // F4 comes out as key 0, which is not Qt::Key_unknown, so the expected set also holds the code
    // for key 0.
    QTest::newRow("key without a name") << "Option+F4" << int(Qt::AltModifier) << 0;
}

void tst_RecordPanel::storedHotKeyText()
{
    QFETCH(QString, text);
    QFETCH(int, modifier);
    QFETCH(int, key);
    writeSetting("HotKey/start", text);
    ScreenRecordWidget panel(nullptr);
    QCOMPARE(int(panel.hotKey(1).key), key);
    QCOMPARE(int(panel.hotKey(1).modifier), modifier);
    // Stop and paint tool keep F2 and F3 in every row.
    QSet<int> expected{code(Qt::Key_F2), code(Qt::Key_F3)};
    // Rows expecting Qt::Key_unknown expect only those two codes registered.
    if (key != Qt::Key_unknown)
        expected << code(Qt::Key(key));
    QCOMPARE(registered(), expected);
    // What the panel could not read stays stored as it was.
    QCOMPARE(readSetting("HotKey/start").toString(), text);
}

void tst_RecordPanel::areaChooserCancelLeavesPanelIdle()
{
    ScreenRecordWidget panel(nullptr);
    // Area mode makes Start open the area chooser instead of starting at once.
    panel.findChild<QRadioButton *>("rbAreaRecord")->click();
    QMetaObject::invokeMethod(&panel, "on_btnStartRecord_clicked");
    // The panel counts as starting while the chooser is pending.
    QVERIFY(panel.isStarting());
    // The overlay appears asynchronously; the check is retried for up to two seconds.
    QTRY_VERIFY_WITH_TIMEOUT(panel.areaChooser()->overlay() != nullptr, 2000);
    // A second Start while the chooser is open is ignored.
    QMetaObject::invokeMethod(&panel, "on_btnStartRecord_clicked");
    // Escape on the overlay cancels the choice.
    QTest::keyClick(panel.areaChooser()->overlay(), Qt::Key_Escape);
    QVERIFY(!panel.isStarting());
    // Status 0 is the idle state.
    QCOMPARE(panel.currentStatus(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(panel.areaChooser()->overlay() == nullptr, 2000);
    // The next Start opens the chooser again.
    QMetaObject::invokeMethod(&panel, "on_btnStartRecord_clicked");
    QTRY_VERIFY_WITH_TIMEOUT(panel.areaChooser()->overlay() != nullptr, 2000);
    // Emitting the cancel signal directly, with no key, must reset the panel the same way.
    emit panel.areaChooser()->chooseCancel();
    QVERIFY(!panel.isStarting());
    // The signal alone leaves the overlay open, so the test closes it before the panel goes out of
    // scope.
    panel.areaChooser()->overlay()->close();
}

// Creates the application object and runs the private slots in order, calling init before each.
QTEST_MAIN(tst_RecordPanel)
#include "tst_RecordPanel.moc"

// The recording settings dialog and the hotkeys it switches, on a private X
// display driven by key presses from another client.
#include "AppSettings.h"
#include "Capture.h"
#include "ColorSelectWidget.h"
#include "HotKeyHelper.h"
#include "HotKeySettingWidget.h"
#include "LanguageText.h"
#include "RecordSettingDialog.h"
#include "../app/TestHome.h"
#include "RealInput.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

// Lets Qt::KeyboardModifier travel in a QVariant, which value<Qt::KeyboardModifier>() on the spy's
// arguments needs; main also registers it at run time.
Q_DECLARE_METATYPE(Qt::KeyboardModifier)

// Stands in for the recording panel: keeps one binding per action and moves
// it when the dialog reports a new hotkey.
class Panel : public QObject
{
    Q_OBJECT
public:
    // Incremented by the hotkey slots; the test compares them after each press.
    int starts = 0, stops = 0, paints = 0;
    // Position 0, 1 and 2 hold the key for type 1, 2 and 3 (start, stop, paint), each bound with
    // Alt.
    Qt::Key keys[3] = {Qt::Key_F1, Qt::Key_F2, Qt::Key_F3};
    // Registers all three current keys with Alt and the matching slot; called after each change,
    // so unchanged keys are registered again too.
    void registerAll()
    {
        // SLOT() gives the member strings passed to the registry, in the same order as keys.
        const char *members[] = {SLOT(onStart()), SLOT(onStop()), SLOT(onPaint())};
        for (int i = 0; i < 3; ++i)
            HotKeyHelper::instance()->registerHotKey(keys[i], Qt::AltModifier, this, members[i]);
    }
public slots:
    // The modifier argument is ignored, since every binding uses Alt; type 0 from the default
    // button and any other value outside 1 to 3 return without change.
    void onSetFunHotkey(Qt::Key key, Qt::KeyboardModifier, int type)
    {
        if (type < 1 || type > 3)
            return;
        // The old key is released before the binding moves, so after F1 becomes F5, alt+F1 no
        // longer counts a start.
        HotKeyHelper::instance()->unregisterHotKey(keys[type - 1], Qt::AltModifier);
        keys[type - 1] = key;
        registerAll();
    }
    void onStart() { ++starts; }
    void onStop() { ++stops; }
    void onPaint() { ++paints; }
};

// init removes the settings file before every slot; main runs the slots on the private display.
class RecordSettingDialogTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void freshSettings();
    void modifierShownAsAlt();
    void readsEverySetting();
    void writesEverySetting();
    void hotKeyEditors();
    void hotKeysFromTheKeyboard();

private:
    // Finds a named child of type T; qFatal ends the whole run with the missing name instead of
    // letting a null pointer crash a later line.
    template <typename T> T *child(QWidget *w, const char *name)
    {
        T *c = w->findChild<T *>(name);
        if (!c)
            qFatal("no child %s", name);
        return c;
    }
    // Key names are separated by spaces and "+" joins modifiers, as in "alt+F1" or "Down Return";
    // a failure is reported through QVERIFY.
    void press(const char *keys) { QVERIFY(RealInput::keys(keys)); }
};

void RecordSettingDialogTest::init()
{
    // With no file the dialog sees only what a slot writes before building it.
    QFile::remove(settingsFilePath());
}

void RecordSettingDialogTest::freshSettings()
{
    // Only the hide option is stored; every other setting is absent.
    writeSetting("Record/hide", 1);
    RecordSettingDialog dlg(Capture::instance(), nullptr);
    QVERIFY(child<QCheckBox>(&dlg, "checkBoxHideToTaskbar")->isChecked());
    // labelHotKeySetting is looked up as a check box like the others; all start unticked when
    // nothing is stored.
    for (const char *box : {"checkBoxRecordMouseCursor", "checkBoxClickSound", "checkBoxMouseMoveTrack",
                            "checkBoxMoseHighLight", "checkBoxClickEffect", "labelHotKeySetting"})
        QVERIFY2(!child<QCheckBox>(&dlg, box)->isChecked(), box);
    // Each swatch shows black when no colour is stored.
    for (const char *sw : {"widgetMouseTrackColor", "widgetMouseHighLightColor", "widgetMouseLColor",
                           "widgetMouseRColor"})
        QCOMPARE(child<QLabel>(child<QWidget>(&dlg, sw), "labelColorShow")->styleSheet(),
                 QString("background-color:rgb(0,0,0);"));
    // The extend-key labels are read only after the dialog is shown.
    dlg.show();
    // Each label shows the key alone; the modifier has its own label, labelNormal.
    QCOMPARE(child<QLabel>(child<QWidget>(&dlg, "widgetStartPauseHotKey"), "labelExtendKey")->text(), QString("F1"));
    QCOMPARE(child<QLabel>(child<QWidget>(&dlg, "widgetStopHotKey"), "labelExtendKey")->text(), QString("F2"));
    QCOMPARE(child<QLabel>(child<QWidget>(&dlg, "widgetPaletteStartStopHotKey"), "labelExtendKey")->text(),
             QString("F3"));
    // Building the dialog writes the default hotkey texts.
    QCOMPARE(readSetting("HotKey/start").toString(), QString("Option+F1"));
    QCOMPARE(readSetting("HotKey/stop").toString(), QString("Option+F2"));
    QCOMPARE(readSetting("HotKey/painttool").toString(), QString("Option+F3"));
    // The pointer options are hidden while recording of the pointer is off.
    QVERIFY(child<QWidget>(&dlg, "widgetMouseCursorSetting")->isHidden());
}

void RecordSettingDialogTest::modifierShownAsAlt()
{
    // The keys are stored under their old name, but shown as the keyboard
    // labels the key, in every language.
    writeSetting("HotKey/start", "Option+F5");
    // Each of the three language settings must show the modifier as "Alt".
    for (int language : {0, 1, 2}) {
        setLanguage(language);
        RecordSettingDialog dlg(Capture::instance(), nullptr);
        dlg.show();
        // isVisible on a child label is only meaningful once the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        for (const char *editor : {"widgetStartPauseHotKey", "widgetStopHotKey", "widgetPaletteStartStopHotKey"}) {
            QLabel *modifier = child<QLabel>(child<QWidget>(&dlg, editor), "labelNormal");
            QVERIFY2(modifier->isVisible(), editor);
            QCOMPARE(modifier->text(), QString("Alt"));
        }
        QCOMPARE(child<QLabel>(child<QWidget>(&dlg, "widgetStartPauseHotKey"), "labelExtendKey")->text(),
                 QString("F5"));
    }
    // Language 0 is restored so later slots start from it.
    setLanguage(0);
    // Only the display changes; the stored text keeps its "Option" prefix.
    QCOMPARE(readSetting("HotKey/start").toString(), QString("Option+F5"));
}

void RecordSettingDialogTest::readsEverySetting()
{
    // Every setting gets a value here, including a colour that cannot be read and a hotkey text
    // with three parts.
    writeSetting("Record/hide", 0);
    writeSetting("Mouse/Record", true);
    writeSetting("Mouse/ClickSound", true);
    writeSetting("Mouse/Move", true);
    writeSetting("Mouse/MoveColor", "#102030");
    writeSetting("Mouse/HighLight", true);
    writeSetting("Mouse/HighLightColor", "#405060");
    writeSetting("Mouse/ClickEffect", true);
    writeSetting("Mouse/Hot_Key", true);
    writeSetting("Mouse/LeftClickColor", "#708090");
    writeSetting("Mouse/RightClickColor", "not a colour");
    writeSetting("HotKey/start", "Option+Z");
    writeSetting("HotKey/stop", "option+f12");
    writeSetting("HotKey/painttool", "Option+F1+X");
    // Hotkeys are switched off first, so the check after construction proves the dialog enables
    // them from Mouse/Hot_Key.
    HotKeyHelper::instance()->setEnabled(false);

    RecordSettingDialog dlg(Capture::instance(), nullptr);
    QVERIFY(!child<QCheckBox>(&dlg, "checkBoxHideToTaskbar")->isChecked());
    for (const char *box : {"checkBoxRecordMouseCursor", "checkBoxClickSound", "checkBoxMouseMoveTrack",
                            "checkBoxMoseHighLight", "checkBoxClickEffect", "labelHotKeySetting"})
        QVERIFY2(child<QCheckBox>(&dlg, box)->isChecked(), box);
    QVERIFY(HotKeyHelper::instance()->isEnabled());
    QCOMPARE(child<ColorSelectWidget>(&dlg, "widgetMouseTrackColor")->color(), QColor("#102030"));
    QCOMPARE(child<ColorSelectWidget>(&dlg, "widgetMouseHighLightColor")->color(), QColor("#405060"));
    QCOMPARE(child<ColorSelectWidget>(&dlg, "widgetMouseLColor")->color(), QColor("#708090"));
    // An unreadable colour gives an invalid QColor, not black.
    QVERIFY(!child<ColorSelectWidget>(&dlg, "widgetMouseRColor")->color().isValid());
    QCOMPARE(child<HotKeySettingWidget>(&dlg, "widgetStartPauseHotKey")->key(), int(Qt::Key_Z));
    QCOMPARE(child<HotKeySettingWidget>(&dlg, "widgetStopHotKey")->key(), int(Qt::Key_F12));
    // The three-part text leaves the paint editor with key 0.
    QCOMPARE(child<HotKeySettingWidget>(&dlg, "widgetPaletteStartStopHotKey")->key(), 0);
    // Present texts are not overwritten.
    QCOMPARE(readSetting("HotKey/painttool").toString(), QString("Option+F1+X"));
    // The registry's enabled state is not reset by init, so it is switched off again for the slots
    // that follow.
    HotKeyHelper::instance()->setEnabled(false);
}

void RecordSettingDialogTest::writesEverySetting()
{
    RecordSettingDialog dlg(Capture::instance(), nullptr);
    // Each click toggles the box and writes the setting at once.
    child<QCheckBox>(&dlg, "checkBoxHideToTaskbar")->click();
    QCOMPARE(readSetting("Record/hide").toString(), QString("1"));
    QSettings raw(settingsFilePath(), QSettings::IniFormat);
    // Reading the file through a plain QSettings, without readSetting, shows the stored form
    // itself.
    QCOMPARE(raw.value("Record/hide").toString(), QString("1"));   // an int, not "true"
    child<QCheckBox>(&dlg, "checkBoxHideToTaskbar")->click();
    QCOMPARE(readSetting("Record/hide").toString(), QString("0"));

    const struct {
        const char *box;
        const char *key;
    } boxes[] = {
        // The pointer options are enabled only while the pointer is recorded.
        {"checkBoxClickSound", "Mouse/ClickSound"},
        {"checkBoxMouseMoveTrack", "Mouse/Move"},      {"checkBoxMoseHighLight", "Mouse/HighLight"},
        {"checkBoxClickEffect", "Mouse/ClickEffect"},  {"labelHotKeySetting", "Mouse/Hot_Key"},
        {"checkBoxRecordMouseCursor", "Mouse/Record"},
    };
    // Toggling the pointer box on, off and on shows the option group is enabled only while it is
    // ticked; it ends ticked so the other boxes can be clicked.
    child<QCheckBox>(&dlg, "checkBoxRecordMouseCursor")->click();
    QVERIFY(child<QWidget>(&dlg, "widgetMouseCursorSetting")->isEnabled());
    child<QCheckBox>(&dlg, "checkBoxRecordMouseCursor")->click();
    QVERIFY(!child<QWidget>(&dlg, "widgetMouseCursorSetting")->isEnabled());
    child<QCheckBox>(&dlg, "checkBoxRecordMouseCursor")->click();
    // Each box is clicked twice and the setting follows both clicks, ending where it began; the
    // pointer box comes last so toggling it cannot disable the boxes still to be checked.
    for (const auto &b : boxes) {
        const bool was = child<QCheckBox>(&dlg, b.box)->isChecked();
        child<QCheckBox>(&dlg, b.box)->click();
        QCOMPARE(readSetting(b.key).toBool(), !was);
        child<QCheckBox>(&dlg, b.box)->click();
        QCOMPARE(readSetting(b.key).toBool(), was);
    }
    // The hotkey box began unticked on a fresh file and was put back, so the registry ends
    // disabled.
    QVERIFY(!HotKeyHelper::instance()->isEnabled());

    // The picker is replaced by one that always returns rgb(18,52,86) with alpha 100, i.e. 0x12,
    // 0x34, 0x56, so each swatch must store "#123456" with the alpha left out.
    ColorSelectWidget::setColorPicker([](const QColor &, const QString &) { return QColor(18, 52, 86, 100); });
    const struct {
        const char *swatch;
        const char *key;
    } swatches[] = {
        {"widgetMouseTrackColor", "Mouse/MoveColor"},   {"widgetMouseHighLightColor", "Mouse/HighLightColor"},
        {"widgetMouseLColor", "Mouse/LeftClickColor"}, {"widgetMouseRColor", "Mouse/RightClickColor"},
    };
    for (const auto &s : swatches) {
        child<QPushButton>(child<QWidget>(&dlg, s.swatch), "btnSelectColor")->click();
        QCOMPARE(readSetting(s.key).toString(), QString("#123456"));
    }
    // Passing nullptr restores the normal picker for later slots.
    ColorSelectWidget::setColorPicker(nullptr);

    // Without the engine only the hide box is applied and stored.
    QFile::remove(settingsFilePath());
    // A dialog built with no engine.
    RecordSettingDialog bare(nullptr, nullptr);
    child<QCheckBox>(&bare, "checkBoxRecordMouseCursor")->click();
    // The pointer setting stays absent or false after the click.
    QVERIFY(!readSetting("Mouse/Record").isValid() || !readSetting("Mouse/Record").toBool());
    child<QCheckBox>(&bare, "checkBoxHideToTaskbar")->click();
    QCOMPARE(readSetting("Record/hide").toString(), QString("1"));
}

void RecordSettingDialogTest::hotKeyEditors()
{
    RecordSettingDialog dlg(Capture::instance(), nullptr);
    dlg.show();
    dlg.activateWindow();
    // Real mouse clicks need the dialog to be the active window.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    auto *start = child<HotKeySettingWidget>(&dlg, "widgetStartPauseHotKey");
    auto *stop = child<HotKeySettingWidget>(&dlg, "widgetStopHotKey");
    auto *paint = child<HotKeySettingWidget>(&dlg, "widgetPaletteStartStopHotKey");
    auto *startList = child<QComboBox>(start, "cbSelectKey");
    auto *stopList = child<QComboBox>(stop, "cbSelectKey");
    auto *paintList = child<QComboBox>(paint, "cbSelectKey");
    // F2 and F3 are missing from the start list because the other editors hold them, so F5 follows
    // F1; the list has 42 entries.
    QCOMPARE(startList->itemText(0), QString("F1"));
    QCOMPARE(startList->itemText(1), QString("F5"));
    QCOMPARE(startList->count(), 42);
    // The spy records key, modifier and type of each report.
    QSignalSpy spy(&dlg, &RecordSettingDialog::setRecordHotKey);

    // With the mouse: open the stop editor, open its list, pick F5. The
    // focus moving into the list keeps the editor open.
    QVERIFY(RealInput::click(child<QLabel>(stop, "labelExtendKey")));
    // A click on the key label opens the editor and shows its list box.
    QVERIFY(stopList->isVisible());
    QVERIFY(RealInput::click(stopList));
    // The popup opens asynchronously.
    QTRY_VERIFY(stopList->view()->isVisible());
    QVERIFY(stopList->isVisible());
    QVERIFY(RealInput::clickListItem(stopList, "F5"));
    QTRY_COMPARE(spy.size(), 1);
    // The reported arguments come in the order key, modifier, type; type 2 is the stop editor.
    QCOMPARE(spy[0][0].value<Qt::Key>(), Qt::Key_F5);
    QCOMPARE(spy[0][1].value<Qt::KeyboardModifier>(), Qt::AltModifier);
    QCOMPARE(spy[0][2].toInt(), 2);
    QVERIFY(!stopList->isVisible());
    QCOMPARE(child<QLabel>(stop, "labelExtendKey")->text(), QString("F5"));
    // The key stop now holds leaves the other two lists, and the F2 it gave up is offered to start
    // again.
    QCOMPARE(startList->findText("F5"), -1);
    QCOMPARE(paintList->findText("F5"), -1);
    QVERIFY(startList->findText("F2") >= 0);

    // With the keyboard: in the open start editor Down moves to the next free
    // key and Return takes it; the Return does not reach the dialog's buttons.
    QVERIFY(RealInput::click(child<QLabel>(start, "labelExtendKey")));
    QVERIFY(startList->isVisible());
    // The start list again holds F2 right after F1, so one Down selects it.
    QVERIFY(RealInput::keys("Down Return"));
    QTRY_COMPARE(spy.size(), 2);
    QCOMPARE(spy[1][0].value<Qt::Key>(), Qt::Key_F2);
    QCOMPARE(spy[1][2].toInt(), 1);
    QCOMPARE(child<QLabel>(start, "labelExtendKey")->text(), QString("F2"));
    QCOMPARE(stopList->findText("F2"), -1);
    // The dialog is still open, so the Return did not accept it.
    QVERIFY(dlg.isVisible());

    // A closed editor with the focus opens from the keyboard too: Tab moves
    // on from the start editor to the stop editor.
    QVERIFY(start->hasFocus());
    QVERIFY(RealInput::keys("Tab"));
    QVERIFY(stop->hasFocus());
    // Return does not open a closed editor; space does.
    QVERIFY(RealInput::keys("Return"));
    QVERIFY(!stopList->isVisible());
    QVERIFY(RealInput::keys("space"));
    QTRY_VERIFY(stopList->view()->isVisible());
    // Two Downs from the stop editor's current entry reach F7.
    QVERIFY(RealInput::keys("Down Down Return"));
    QTRY_COMPARE(spy.size(), 3);
    QCOMPARE(spy[2][0].value<Qt::Key>(), Qt::Key_F7);
    QCOMPARE(spy[2][2].toInt(), 2);

    // Opening one editor closes the list of another; leaving a list with
    // Escape chooses nothing.
    QVERIFY(RealInput::click(child<QLabel>(stop, "labelExtendKey")));
    QVERIFY(stopList->isVisible());
    QVERIFY(RealInput::click(child<QLabel>(paint, "labelExtendKey")));
    QVERIFY(paintList->isVisible());
    QVERIFY(!stopList->isVisible());
    QVERIFY(RealInput::click(paintList));
    QTRY_VERIFY(paintList->view()->isVisible());
    // Escape closes the popup without a report; the paint key stays F3 and the editor stays open.
    QVERIFY(RealInput::keys("Down Escape"));
    QVERIFY(!paintList->view()->isVisible());
    QVERIFY(dlg.isVisible());
    QCOMPARE(spy.size(), 3);
    QCOMPARE(paint->key(), int(Qt::Key_F3));
    // Leaving the editor for another widget ends the edit.
    QVERIFY(paintList->isVisible());
    // Tab moves the focus away and closes the editor.
    QVERIFY(RealInput::keys("Tab"));
    QVERIFY(!paintList->isVisible());
    QCOMPARE(child<QLabel>(paint, "labelExtendKey")->text(), QString("F3"));

    // The default button reports type 0, also when nothing changes.
    QVERIFY(RealInput::click(child<QPushButton>(&dlg, "btnDefaultHotKey")));
    QVERIFY(RealInput::click(child<QPushButton>(&dlg, "btnDefaultHotKey")));
    // Both clicks report, even the second, which changes nothing: three reports earlier plus two.
    QCOMPARE(spy.size(), 5);
    QCOMPARE(spy[4][2].toInt(), 0);
    // The default button reports Qt::Key_0 with type 0 and resets the editors to F1, F2 and F3,
    // undoing stop's F7.
    QCOMPARE(spy[4][0].value<Qt::Key>(), Qt::Key_0);
    QCOMPARE(stop->key(), int(Qt::Key_F2));
    QCOMPARE(child<QLabel>(stop, "labelExtendKey")->text(), QString("F2"));
    QCOMPARE(child<QLabel>(start, "labelExtendKey")->text(), QString("F1"));
}

void RecordSettingDialogTest::hotKeysFromTheKeyboard()
{
    Panel panel;
    panel.registerAll();
    // A line edit holds the focus, to show that hotkeys fire while ordinary keys still reach the
    // focused widget.
    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&edit));

    // Hotkeys off: nothing fires.
    HotKeyHelper::instance()->setEnabled(false);
    // A disabled registry fires nothing, even for a registered key.
    press("alt+F1");
    QCOMPARE(panel.starts, 0);

    RecordSettingDialog dlg(Capture::instance(), nullptr);
    connect(&dlg, &RecordSettingDialog::setRecordHotKey, &panel, &Panel::onSetFunHotkey);
    // Ticking the hotkey box switches the registry on.
    child<QCheckBox>(&dlg, "labelHotKeySetting")->click();
    QVERIFY(HotKeyHelper::instance()->isEnabled());
    // The focus goes back to the line edit so typed letters land there.
    edit.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&edit));

    press("alt+F1");
    QCOMPARE(panel.starts, 1);
    // An extra Shift still fires the start hotkey.
    press("alt+shift+F1");
    QCOMPARE(panel.starts, 2);
    // F1 without Alt fires nothing.
    press("F1");
    QCOMPARE(panel.starts, 2);
    press("alt+F2");
    QCOMPARE(panel.stops, 1);

    // The focused widget still gets the keys.
    press("a");
    QCOMPARE(edit.text(), QString("a"));
    press("alt+F3");
    QCOMPARE(panel.paints, 1);
    // alt+F3 fires the paint slot without typing into the line edit.
    QCOMPARE(edit.text(), QString("a"));

    // Choosing another key in the dialog moves the hotkey.
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    auto *start = child<HotKeySettingWidget>(&dlg, "widgetStartPauseHotKey");
    auto *list = child<QComboBox>(start, "cbSelectKey");
    QVERIFY(RealInput::click(start));
    QVERIFY(RealInput::click(list));
    QVERIFY(RealInput::clickListItem(list, "F5"));
    QCOMPARE(start->key(), int(Qt::Key_F5));
    dlg.hide();
    edit.activateWindow();
    press("alt+F5");
    // The new key fires and the old one no longer does.
    QCOMPARE(panel.starts, 3);
    press("alt+F1");
    QCOMPARE(panel.starts, 3);

    // Switched off in the dialog: nothing fires.
    child<QCheckBox>(&dlg, "labelHotKeySetting")->click();
    press("alt+F5");
    press("alt+F2");
    QCOMPARE(panel.starts, 3);
    QCOMPARE(panel.stops, 1);
}

int main(int argc, char **argv)
{
    // The private display is started before QApplication is created; if it cannot start, the run
    // ends with exit code 1 before any test.
    PrivateDisplay display;
    if (!display.start()) {
        fprintf(stderr, "cannot start a private X display\n");
        return 1;
    }
    isolateUserFolders();
    QApplication app(argc, argv);
    // Run-time registration lets the signal spy store and convert the Qt::Key and
    // Qt::KeyboardModifier arguments.
    qRegisterMetaType<Qt::KeyboardModifier>();
    qRegisterMetaType<Qt::Key>();
    RecordSettingDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_RecordSettingDialog.moc"

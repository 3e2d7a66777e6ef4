// Key codes, hotkey names, the hotkey registry, the hotkey editor and the
// colour swatch, without a display.
#include "ColorSelectWidget.h"
#include "HotKeyHelper.h"
#include "HotKeyObject.h"
#include "HotKeySettingWidget.h"
#include "KeyNameTable.h"
#include "OCinterface.h"
#include "../app/TestHome.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// Checks, without a display, how Qt key values map to numeric key codes, how key and modifier
// names convert both ways, and how the hotkey registry, the hotkey editor and the colour swatch
// behave. The registry tests reuse codes from the key-code table, for example F5 as 96 and F1 as
// 122, and rely on queued dispatch and deferred deletion, so they pump events before checking.
// Declaring Qt::KeyboardModifier as a metatype lets QSignalSpy arguments be read back with
// value<>().
Q_DECLARE_METATYPE(Qt::KeyboardModifier)

class Receiver : public QObject
{
    Q_OBJECT
public:
    // Counts deliveries of hit, so a test can tell whether a queued dispatch has arrived yet.
    int calls = 0;
public slots:
    void hit() { ++calls; }
};

class HotKeysTest : public QObject
{
    Q_OBJECT
private slots:
    void macKeyCode_data();
    void macKeyCode();
    void nameTables();
    void nameConversions_data();
    void nameConversions();
    void registryDispatch();
    void registryReplaceAndUnregister();
    void registryMonitorsOnce();
    void editorList();
    void editorChoice();
    void swatch();
};

// Rows pair Qt key values with expected codes: digits, capital letters and F1 to F12 from the
// arrays, then values with no code, which expect 9999.
void HotKeysTest::macKeyCode_data()
{
    QTest::addColumn<uint>("qtKey");
    QTest::addColumn<int>("code");
    // Indexed by digit, so Qt::Key_0 + 5 expects 23.
    const int digits[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    for (int i = 0; i < 10; ++i)
        QTest::addRow("digit %d", i) << uint(Qt::Key_0 + i) << digits[i];
    const int letters[] = {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46,
                           45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6};
    for (int i = 0; i < 26; ++i)
        QTest::addRow("%c", 'A' + i) << uint(Qt::Key_A + i) << letters[i];
    // F1 expects 122 and F5 expects 96, the codes used again by the registry tests.
    const int fkeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
    for (int i = 0; i < 12; ++i)
        QTest::addRow("F%d", i + 1) << uint(Qt::Key_F1 + i) << fkeys[i];
    // Qt::Key_A is 0x41, so lower-case 0x61 falls outside the letter range and gets 9999 like
    // punctuation, space, F13 and Key_unknown.
    QTest::newRow("lower-case a") << 0x61u << 9999;
    QTest::newRow("lower-case z") << 0x7Au << 9999;
    QTest::newRow("colon") << 0x3Au << 9999;
    QTest::newRow("slash") << 0x2Fu << 9999;
    QTest::newRow("bracket") << 0x5Bu << 9999;
    QTest::newRow("space") << uint(Qt::Key_Space) << 9999;
    QTest::newRow("F13") << uint(Qt::Key_F13) << 9999;
    QTest::newRow("unknown") << uint(Qt::Key_unknown) << 9999;
}

void HotKeysTest::macKeyCode()
{
    QFETCH(uint, qtKey);
    QFETCH(int, code);
    QCOMPARE(OCinterface::instance()->macKeyCode(qtKey), code);
}

void HotKeysTest::nameTables()
{
    // 44 names: F1 to F12 without F4 give 11, the letters without U, V and W give 23, plus 10
    // digits.
    QCOMPARE(keyNameTable.size(), 44);
    QStringList names;
    for (const KeyNameEntry &e : keyNameTable)
        names << e.name;
    QCOMPARE(names.mid(0, 5), QStringList({"F1", "F2", "F3", "F5", "F6"}));
    // The letters start at index 11, so S, the 19th letter, lands at 11 + 18 = 29 and Z at 33.
    QCOMPARE(names.mid(29, 5), QStringList({"S", "T", "X", "Y", "Z"}));
    // The digits run 1 to 9 and end with 0.
    QCOMPARE(names.last(), QString("0"));
    QCOMPARE(names.at(names.size() - 2), QString("9"));
    for (const char *absent : {"F4", "U", "V", "W"})
        QVERIFY(!names.contains(absent));
    // Keys and modifiers missing from the tables give an empty name.
    QCOMPARE(keyName(Qt::Key_F4), QString());
    QCOMPARE(modifierName(Qt::MetaModifier), QString());
    QCOMPARE(modifierNameTable.size(), 3);
    QCOMPARE(modifierNameTable.at(2).name, QString("Option"));
    QCOMPARE(modifierNameTable.at(2).value, int(Qt::AltModifier));
    // Shown by the labels of this keyboard; stored names stay as they are.
    QCOMPARE(modifierKeyLabel(Qt::AltModifier), QString("Alt"));
    QCOMPARE(modifierKeyLabel(Qt::ControlModifier), QString("Ctrl"));
    QCOMPARE(modifierKeyLabel(Qt::ShiftModifier), QString("Shift"));
    QCOMPARE(modifierKeyLabel(Qt::MetaModifier), QString());
}

// Lookups ignore case ("f12", "OPTION"); names outside the tables, including "ALT" and the empty
// string, give 0.
void HotKeysTest::nameConversions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifier");
    QTest::newRow("F1") << "F1" << int(Qt::Key_F1) << 0;
    QTest::newRow("f12") << "f12" << int(Qt::Key_F12) << 0;
    QTest::newRow("z") << "z" << int(Qt::Key_Z) << 0;
    QTest::newRow("0") << "0" << int(Qt::Key_0) << 0;
    QTest::newRow("F4") << "F4" << 0 << 0;
    QTest::newRow("U") << "U" << 0 << 0;
    QTest::newRow("Space") << "Space" << 0 << 0;
    QTest::newRow("option") << "option" << 0 << int(Qt::AltModifier);
    QTest::newRow("OPTION") << "OPTION" << 0 << int(Qt::AltModifier);
    QTest::newRow("shift") << "shift" << 0 << int(Qt::ShiftModifier);
    QTest::newRow("Control") << "Control" << 0 << int(Qt::ControlModifier);
    QTest::newRow("ALT") << "ALT" << 0 << 0;
    QTest::newRow("empty") << "" << 0 << 0;
}

void HotKeysTest::nameConversions()
{
    QFETCH(QString, name);
    QFETCH(int, key);
    QFETCH(int, modifier);
    QCOMPARE(keyFromName(name), key);
    QCOMPARE(modifierFromName(name), modifier);
    // keyName returns the table's upper-case name, so "f12" comes back as "F12" and "z" as "Z".
    if (key)
        QCOMPARE(keyName(key), name.toUpper());
    if (modifier)
        QCOMPARE(modifierFromName(modifierName(modifier)), modifier);
}

void HotKeysTest::registryDispatch()
{
    // A local helper, not the shared instance, so its state ends with the test.
    HotKeyHelper helper;
    Receiver r;
    // Whatever the modifier given, the key is registered with Option.
    helper.registerHotKey(Qt::Key_F5, Qt::ShiftModifier, &r, SLOT(hit()));
    // The registry is keyed by code, so F5 appears as 96.
    QCOMPARE(helper.registeredKeyCodes(), QList<int>({96}));

    helper.activate(96);
    QCoreApplication::processEvents();
    // activate does nothing while the helper is disabled.
    QCOMPARE(r.calls, 0);   // disabled

    helper.setEnabled(true);
    helper.activate(96);
    // Dispatch is queued, so the slot runs only once events are processed.
    QCOMPARE(r.calls, 0);   // queued: not yet
    QCoreApplication::processEvents();
    QCOMPARE(r.calls, 1);
    helper.activate(122);   // no entry
    QCoreApplication::processEvents();
    QCOMPARE(r.calls, 1);

    helper.setEnabled(false);
    helper.activate(96);
    QCoreApplication::processEvents();
    QCOMPARE(r.calls, 1);
    // Disabling stops dispatch but leaves the monitors installed.
    QVERIFY(helper.areMonitorsInstalled());
}

void HotKeysTest::registryReplaceAndUnregister()
{
    HotKeyHelper helper;
    helper.setEnabled(true);
    Receiver first, second;
    helper.registerHotKey(Qt::Key_F1, Qt::AltModifier, &first, SLOT(hit()));
    // Re-registering F1 replaces its entry and deletes the old object later; the posted
    // DeferredDelete events must be sent before the QPointer reads null.
    QPointer<HotKeyObject> old = helper.objectForKeyCode(122);
    helper.registerHotKey(Qt::Key_F1, Qt::AltModifier, &second, SLOT(hit()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(old.isNull());
    helper.activate(122);
    QCoreApplication::processEvents();
    QCOMPARE(first.calls, 0);
    QCOMPARE(second.calls, 1);

    // Keys without a macOS code share 9999: the second replaces the first.
    helper.registerHotKey(Qt::Key_Space, Qt::AltModifier, &first, SLOT(hit()));
    helper.registerHotKey(Qt::Key_F13, Qt::AltModifier, &second, SLOT(hit()));
    // Space and F13 both map to 9999, so only the F13 entry remains, listed after 122.
    QCOMPARE(helper.registeredKeyCodes(), QList<int>({122, 9999}));

    // Any modifier removes the key's entry.
    QPointer<HotKeyObject> f1 = helper.objectForKeyCode(122);
    helper.unregisterHotKey(Qt::Key_F1, Qt::ControlModifier);
    // Unregistering F7, which was never registered, leaves the registry unchanged.
    helper.unregisterHotKey(Qt::Key_F7, Qt::AltModifier);   // nothing to remove
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(f1.isNull());
    QCOMPARE(helper.registeredKeyCodes(), QList<int>({9999}));
    helper.activate(122);
    QCoreApplication::processEvents();
    // The count stays at 1 from the earlier dispatch, so code 122 no longer reaches anything.
    QCOMPARE(second.calls, 1);
}

void HotKeysTest::registryMonitorsOnce()
{
    QVERIFY(HotKeyHelper::instance() == HotKeyHelper::instance());
    QPointer<HotKeyHelper> first = HotKeyHelper::instance();
    // release deletes the instance later; after the deferred delete, instance() builds a new one
    // that is disabled and empty.
    HotKeyHelper::release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());
    HotKeyHelper *fresh = HotKeyHelper::instance();
    QVERIFY(!fresh->isEnabled());
    QVERIFY(fresh->registeredKeyCodes().isEmpty());
}

void HotKeysTest::editorList()
{
    HotKeySettingWidget editor;
    auto *list = editor.findChild<QComboBox *>("cbSelectKey");
    auto *label = editor.findChild<QLabel *>("labelExtendKey");
    // A new editor has no key; refreshKeyList shows the first name, F1, in the label without
    // setting the key.
    QCOMPARE(editor.key(), int(Qt::Key_unknown));
    editor.refreshKeyList();
    QCOMPARE(label->text(), QString("F1"));
    QCOMPARE(editor.key(), int(Qt::Key_unknown));
    QCOMPARE(list->currentIndex(), 0);

    editor.setKey(Qt::Key_F1);
    editor.addExcludedKey(Qt::Key_F2);
    editor.addExcludedKey(Qt::Key_F3);
    editor.addExcludedKey(Qt::Key_F3);
    editor.refreshKeyList();
    // Two distinct excluded keys leave 44 - 2 = 42 items; adding F3 twice removes it only once.
    QCOMPARE(list->count(), 42);
    QCOMPARE(list->itemText(0), QString("F1"));
    QCOMPARE(list->itemText(1), QString("F5"));
    QCOMPARE(list->currentIndex(), 0);
    QCOMPARE(label->text(), QString("F1"));

    editor.setKey(Qt::Key_Z);
    editor.refreshKeyList();
    // The selection follows the editor's key, not the first item.
    QCOMPARE(list->itemText(list->currentIndex()), QString("Z"));
    QCOMPARE(label->text(), QString("Z"));
}

void HotKeysTest::editorChoice()
{
    HotKeySettingWidget editor;
    // The type is passed back unchanged as the third argument of selectHotKey.
    editor.setType(2);
    editor.setKey(Qt::Key_F2);
    editor.show();
    auto *list = editor.findChild<QComboBox *>("cbSelectKey");
    QSignalSpy chosen(&editor, &HotKeySettingWidget::selectHotKey);
    QSignalSpy began(&editor, &HotKeySettingWidget::beginEdit);
    QVERIFY(!list->isVisible());

    // A hidden list reports nothing.
    list->setCurrentIndex(5);
    QCOMPARE(chosen.size(), 0);
    editor.refreshKeyList();

    // A release on the editor opens its list and emits beginEdit.
    QTest::mouseRelease(&editor, Qt::LeftButton);
    QVERIFY(list->isVisible());
    QCOMPARE(began.size(), 1);
    // Picking the current item again changes nothing and keeps the list open.
    list->setCurrentIndex(list->currentIndex());
    QCOMPARE(chosen.size(), 0);
    QVERIFY(list->isVisible());

    // A new choice emits the key with AltModifier whatever was set, stores the key, closes the
    // list and shows the name in the label.
    list->setCurrentIndex(list->findText("F5"));
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen[0][0].value<Qt::Key>(), Qt::Key_F5);
    QCOMPARE(chosen[0][1].value<Qt::KeyboardModifier>(), Qt::AltModifier);
    QCOMPARE(chosen[0][2].toInt(), 2);
    QCOMPARE(editor.key(), int(Qt::Key_F5));
    QVERIFY(!list->isVisible());
    QCOMPARE(editor.findChild<QLabel *>("labelExtendKey")->text(), QString("F5"));

    QTest::mouseRelease(&editor, Qt::LeftButton);
    QVERIFY(list->isVisible());
    // editFinish closes the list without a choice and shows the label again.
    editor.editFinish();
    QVERIFY(!list->isVisible());
    QVERIFY(editor.findChild<QLabel *>("labelExtendKey")->isVisible());
}

void HotKeysTest::swatch()
{
    ColorSelectWidget w;
    auto *show = w.findChild<QLabel *>("labelColorShow");
    QCOMPARE(w.type(), -1);
    QColor invalid;
    invalid.setNamedColor("");
    w.setColor(invalid);
    // An invalid colour is drawn as black, and alpha is dropped: only rgb reaches the style sheet.
    QCOMPARE(show->styleSheet(), QString("background-color:rgb(0,0,0);"));
    w.setColor(QColor(255, 0, 0, 128));
    QCOMPARE(show->styleSheet(), QString("background-color:rgb(255,0,0);"));

    QColor answer;
    QString title;
    int opened = 0;
    // The lambda replaces the picker dialog; returning the default, invalid QColor acts as a
    // cancel.
    ColorSelectWidget::setColorPicker([&](const QColor &, const QString &t) {
        ++opened;
        title = t;
        return answer;
    });
    QSignalSpy spy(&w, &ColorSelectWidget::selectColor);
    // Cancelled: nothing changes.
    w.findChild<QPushButton *>("btnSelectColor")->click();
    QCOMPARE(opened, 1);
    QCOMPARE(spy.size(), 0);
    QCOMPARE(show->styleSheet(), QString("background-color:rgb(255,0,0);"));
    // The same colour again still reports, with the type (-1 when never set).
    answer = QColor(255, 0, 0, 128);
    w.findChild<QPushButton *>("btnSelectColor")->click();
    QCOMPARE(spy.size(), 1);
    // The second argument is the type, -1 until setType is called.
    QCOMPARE(spy[0][1].toInt(), -1);
    // A release on the colour area opens one picker.
    w.setType(3);
    answer = QColor(0, 0, 255);
    w.show();
    QTest::mouseClick(show, Qt::LeftButton);
    // One click raises the count from 2 to 3, so press and release open one picker between them.
    QCOMPARE(opened, 3);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy[1][0].value<QColor>(), QColor(0, 0, 255));
    QCOMPARE(spy[1][1].toInt(), 3);
    QCOMPARE(show->styleSheet(), QString("background-color:rgb(0,0,255);"));
    // Clears the replacement picker so later code is not left using this lambda.
    ColorSelectWidget::setColorPicker(nullptr);
}

int main(int argc, char **argv)
{
    // Set before QApplication is built, because the platform plugin is chosen when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    isolateUserFolders();
    QApplication app(argc, argv);
    // Registered so QSignalSpy can record the Qt::Key and Qt::KeyboardModifier arguments of
    // selectHotKey.
    qRegisterMetaType<Qt::KeyboardModifier>();
    qRegisterMetaType<Qt::Key>();
    HotKeysTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_HotKeys.moc"

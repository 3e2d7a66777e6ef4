// The hotkeys as a user changes them: the settings button of the recording
// panel, the dialog driven with clicks and key presses on a private display,
// then the new key combinations start and stop a real recording while the old
// ones do nothing.
#include "AppSettings.h"
#include "HotKeyHelper.h"
#include "HotKeySettingWidget.h"
#include "PanelSetup.h"
#include "RecordSettingDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class tst_HotKeySettingsByHand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hotKeysChosenInTheDialogDriveARecording();
    void cleanupTestCase();

private:
    // Runs in the settings dialog's own event loop, which the click on the
    // settings button enters, once the dialog is up; returns the first step
    // that failed.
    QString chooseKeysInTheDialog();

    QTemporaryDir m_dir;
    ScreenRecordWidget *m_panel = nullptr;
};

void tst_HotKeySettingsByHand::initTestCase()
{
    PanelSetup::prepare(m_dir.path());
}

void tst_HotKeySettingsByHand::cleanupTestCase()
{
    delete m_panel;
    HotKeyHelper::instance()->setEnabled(false);
}

QString tst_HotKeySettingsByHand::chooseKeysInTheDialog()
{
#define STEP(condition)                                                                             \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            QApplication::activeModalWidget()->close();                                             \
            return QStringLiteral(#condition);                                                      \
        }                                                                                           \
    } while (0)
    auto *dlg = qobject_cast<RecordSettingDialog *>(QApplication::activeModalWidget());
    STEP(dlg);
    dlg->activateWindow();
    STEP(QTest::qWaitForWindowActive(dlg));
    auto editor = [dlg](const char *name) { return dlg->findChild<HotKeySettingWidget *>(name); };
    HotKeySettingWidget *start = editor("widgetStartPauseHotKey");
    HotKeySettingWidget *stop = editor("widgetStopHotKey");
    HotKeySettingWidget *paint = editor("widgetPaletteStartStopHotKey");
    auto list = [](HotKeySettingWidget *e) { return e->findChild<QComboBox *>("cbSelectKey"); };
    auto label = [](HotKeySettingWidget *e) { return e->findChild<QLabel *>("labelExtendKey"); };

    QCheckBox *hotKeysOn = dlg->findChild<QCheckBox *>("labelHotKeySetting");
    STEP(RealInput::click(hotKeysOn, QPoint(10, hotKeysOn->height() / 2)));
    STEP(hotKeysOn->isChecked());

    // Start/pause with the mouse: open the editor, open its list, click F5.
    STEP(RealInput::click(label(start)));
    STEP(RealInput::click(list(start)));
    STEP(RealInput::clickListItem(list(start), "F5"));
    STEP(label(start)->text() == "F5");

    // Stop with the keyboard: the free key after F2 (F5 is taken) is F6.
    STEP(RealInput::click(label(stop)));
    STEP(list(stop)->isVisible());
    STEP(RealInput::keys("Down Return"));
    STEP(label(stop)->text() == "F6");

    // The drawing tool's editor opened and left without a choice.
    STEP(RealInput::click(label(paint)));
    STEP(list(paint)->isVisible());
    STEP(list(start)->findText("F6") < 0 && list(paint)->findText("F5") < 0);

    STEP(RealInput::click(dlg->findChild<QPushButton *>("btnClose")));
    return QString();
#undef STEP
}

void tst_HotKeySettingsByHand::hotKeysChosenInTheDialogDriveARecording()
{
    m_panel = new ScreenRecordWidget(nullptr);
    PanelSetup::show(m_panel);
    m_panel->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_panel));
    QVERIFY(!HotKeyHelper::instance()->isEnabled());

    QString dialogStep = "the dialog did not open";
    QTimer waitForDialog;
    connect(&waitForDialog, &QTimer::timeout, this, [&] {
        if (!QApplication::activeModalWidget())
            return;
        waitForDialog.stop();
        dialogStep = chooseKeysInTheDialog();
    });
    waitForDialog.start(50);
    QVERIFY(RealInput::click(m_panel->findChild<QPushButton *>("btnRecordSetting")));
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY2(dialogStep.isEmpty(), qPrintable(dialogStep));

    QSettings file(settingsFilePath(), QSettings::IniFormat);
    QCOMPARE(file.value("HotKey/start").toString(), QString("Option+F5"));
    QCOMPARE(file.value("HotKey/stop").toString(), QString("Option+F6"));
    QCOMPARE(file.value("HotKey/painttool").toString(), QString("Option+F3"));
    QCOMPARE(file.value("Mouse/Hot_Key").toBool(), true);
    QVERIFY(HotKeyHelper::instance()->isEnabled());

    // The old start key does nothing, not even a countdown; the new one
    // starts a recording.
    QVERIFY(RealInput::keys("alt+F1"));
    QVERIFY(!m_panel->isCountingDown());
    QCOMPARE(m_panel->currentStatus(), 0);
    QVERIFY(RealInput::keys("alt+F5"));
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->currentStatus(), 1, 8000);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() >= 1, 8000);

    // The old stop key does nothing; the new one stops and the file lands.
    QVERIFY(RealInput::keys("alt+F2"));
    QCOMPARE(m_panel->currentStatus(), 1);
    QString saved;
    PanelSetup::stopAndExpectSaved(m_panel, [] { return RealInput::keys("alt+F6"); }, &saved);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_panel->currentStatus(), 0);
    const QFileInfo recording(saved);
    QCOMPARE(recording.absolutePath(), QFileInfo(m_dir.path()).absoluteFilePath());
    QVERIFY(recording.size() > 0);
}

PRIVATE_DISPLAY_TEST_MAIN(tst_HotKeySettingsByHand)

#include "tst_HotKeySettingsByHand.moc"

// The drawing overlay as the recording panel opens and closes it: from the
// check box, from the drawing hotkey, and from the overlay's own close
// button, without leaving earlier overlays behind.

#include "AppSettings.h"
#include "Capture.h"
#include "DrawWidget.h"
#include "HotKeyHelper.h"
#include "LanguageText.h"
#include "OCinterface.h"
#include "ScreenRecordWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestDrawFromPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void checkBoxOpensAndCloseButtonUnticks();
    void hotkeyTogglesAndReleases();
    void untickingClosesAndReopeningReplaces();

private:
    QCheckBox *box() const { return m_panel->findChild<QCheckBox *>("cbStartPaintTool"); }
    void pressDrawingHotkey();

    QTemporaryDir m_dir;
    ScreenRecordWidget *m_panel = nullptr;
};

void TestDrawFromPanel::initTestCase()
{
    setLanguage(2);
    Capture::instance();
}

void TestDrawFromPanel::init()
{
    QFile::remove(settingsFilePath());
    writeSetting("Other/SavePath", m_dir.path());
    m_panel = new ScreenRecordWidget(nullptr);
    m_panel->resize(940, 560);
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel));
    QVERIFY(box());
}

void TestDrawFromPanel::cleanup()
{
    delete m_panel;
    m_panel = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The registry turns an Option key press into a queued call of the slot
// registered for it; the key monitors that report the press are tested with
// the window layer. Hotkeys are only on for the press itself, so key presses
// of other tests on the same display cannot reach this panel.
void TestDrawFromPanel::pressDrawingHotkey()
{
    const HotKeyBinding binding = m_panel->hotKey(3);
    QCOMPARE(binding.key, Qt::Key_F3);
    HotKeyHelper::instance()->setEnabled(true);
    HotKeyHelper::instance()->activate(OCinterface::instance()->macKeyCode(binding.key));
    HotKeyHelper::instance()->setEnabled(false);
}

void TestDrawFromPanel::checkBoxOpensAndCloseButtonUnticks()
{
    QTest::mouseClick(box(), Qt::LeftButton);
    QVERIFY(box()->isChecked());
    QTRY_VERIFY(m_panel->drawingOverlay() && m_panel->drawingOverlay()->isVisible());
    QPointer<DrawWidget> overlay = m_panel->drawingOverlay();
    QVERIFY(QTest::qWaitForWindowExposed(overlay.data()));
    QCOMPARE(overlay->size(), QGuiApplication::primaryScreen()->size());

    QSignalSpy closed(overlay.data(), &DrawWidget::closeSignal);
    QTest::mouseClick(overlay->findChild<QPushButton *>("btnClose"), Qt::LeftButton);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!box()->isChecked());
    QTRY_VERIFY(overlay.isNull());
    QVERIFY(!m_panel->drawingOverlay());
}

void TestDrawFromPanel::hotkeyTogglesAndReleases()
{
    pressDrawingHotkey();
    QTRY_VERIFY(box()->isChecked());
    QTRY_VERIFY(m_panel->drawingOverlay() && m_panel->drawingOverlay()->isVisible());
    QPointer<DrawWidget> overlay = m_panel->drawingOverlay();

    pressDrawingHotkey();
    QTRY_VERIFY(!box()->isChecked());
    QTRY_VERIFY(overlay.isNull());
}

void TestDrawFromPanel::untickingClosesAndReopeningReplaces()
{
    QTest::mouseClick(box(), Qt::LeftButton);
    QTRY_VERIFY(m_panel->drawingOverlay() && m_panel->drawingOverlay()->isVisible());
    QPointer<DrawWidget> first = m_panel->drawingOverlay();

    // The overlay covers the screen, so the box is clicked by program, as a
    // click from a second screen would.
    box()->click();
    QVERIFY(!box()->isChecked());
    QTRY_VERIFY(first.isNull());

    box()->click();
    QTRY_VERIFY(m_panel->drawingOverlay());
    QPointer<DrawWidget> second = m_panel->drawingOverlay();
    pressDrawingHotkey(); // off
    pressDrawingHotkey(); // on again: a new overlay, the old one gone
    QTRY_VERIFY(m_panel->drawingOverlay() && m_panel->drawingOverlay() != second.data());
    QTRY_VERIFY(second.isNull());
    QVERIFY(box()->isChecked());
}

QTEST_MAIN(TestDrawFromPanel)
#include "tst_DrawFromPanel.moc"

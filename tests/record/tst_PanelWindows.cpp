// The small windows of the recording panel: floating control box, saved
// notice and countdown dialog.
#include <QtTest>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QX11Info>

#include "CountdownDialog.h"
#include "HaveSaveWidget.h"
#include "LanguageText.h"
#include "SuspendedWindow.h"
#include "WindowShapeMask.h"

// Tests the recording panel's small windows one at a time, without the panel: the floating control
// box's signals and looks, the saved notice's placing and self-hiding timer, and the countdown
// dialog's frames and window shape. Each test builds its own widget, drives it through public
// slots, button clicks or sent key events, and reads the outcome back through signal spies,
// children found by object name and timer ids. TimerCounter is an event filter that counts timer
// events reaching a widget, so a test can see whether a timer still ticks after the widget hid
// itself. The last test runs only on an X display without a compositor.
class TimerCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++count;
        // Returning false lets every event, timer ones included, go on to the watched object, so
        // counting never changes its behaviour.
        return false;
    }
};

class tst_PanelWindows : public QObject
{
    Q_OBJECT

private slots:
    void floatingBoxButtons_data();
    void floatingBoxButtons();
    void floatingBoxLooks();
    void floatingBoxSwallowsDialogKeys();
    void savedNoticePlacesAndHidesItself();
    void savedNoticeShownAgainLeavesNoTimer();
    void countdownFrames();
    void seeThroughWithoutCompositor();
};

void tst_PanelWindows::floatingBoxButtons_data()
{
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("startEmits");  // -1: nothing
    QTest::addColumn<int>("stopEmits");
    // Each row gives the status passed to onFunClicked and the value clicked carries for start and
    // stop, or -1 when nothing is emitted; for example, status 1 gives 2 from start and 4 from
    // stop, while status 4 behaves like status 0.
    QTest::newRow("idle") << 0 << 1 << -1;
    QTest::newRow("recording") << 1 << 2 << 4;
    QTest::newRow("paused") << 2 << 1 << 4;
    QTest::newRow("three") << 3 << -1 << 4;
    QTest::newRow("stopped reads as idle") << 4 << 1 << -1;
    QTest::newRow("unknown") << 7 << -1 << -1;
}

void tst_PanelWindows::floatingBoxButtons()
{
    QFETCH(int, reported);
    QFETCH(int, startEmits);
    QFETCH(int, stopEmits);
    SuspendedWindow box;
    box.onFunClicked(reported);
    // The spy is made after the status is set, so any emission that setting the status causes is
    // not counted as a press.
    QSignalSpy spy(&box, &SuspendedWindow::clicked);
    auto press = [&](const char *name) {
        spy.clear();
        box.findChild<QPushButton *>(name)->click();
        // Clearing first makes the result this press's first emission alone.
        return spy.isEmpty() ? -1 : spy.takeFirst().at(0).toInt();
    };
    QCOMPARE(press("btnStart"), startEmits);
    QCOMPARE(press("btnStop"), stopEmits);
    QCOMPARE(press("btnPen"), 5);
    // The box waits for the panel: a second press emits the same again.
    QCOMPARE(press("btnStart"), startEmits);
}

void tst_PanelWindows::floatingBoxLooks()
{
    SuspendedWindow box;
    QPushButton *start = box.findChild<QPushButton *>("btnStart");
    const QString play = langText("Suspended", "btnStart tooltip");
    const QString pause = langText("Suspended", "btnStartPause tooltip");
    QVERIFY(!play.isEmpty() && !pause.isEmpty() && play != pause);
    QCOMPARE(start->toolTip(), play);
    box.onFunClicked(1);
    QCOMPARE(start->toolTip(), pause);
    QCOMPARE(box.status(), 1);
    box.onFunClicked(0); // outside 1..4: look unchanged
    QCOMPARE(start->toolTip(), pause);
    QCOMPARE(box.status(), 0);
    // Status 4 turns the tooltip back to play while status() reads 0, matching the row where
    // stopped reads as idle.
    box.onFunClicked(4);
    QCOMPARE(start->toolTip(), play);
    QCOMPARE(box.status(), 0);
    box.onReceiveDuration("00:01:02");
    QCOMPARE(box.findChild<QLabel *>("labelTimeKeep")->text(), QString("00:01:02"));
    QVERIFY(box.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(box.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(box.size(), QSize(173, 70));
}

void tst_PanelWindows::floatingBoxSwallowsDialogKeys()
{
    SuspendedWindow box;
    box.onFunClicked(1);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QSignalSpy spy(&box, &SuspendedWindow::clicked);
    // The keys go straight to the box; none may close it or trigger clicked.
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&box, &press);
    }
    QVERIFY(box.isVisible());
    QCOMPARE(spy.count(), 0);
}

void tst_PanelWindows::savedNoticePlacesAndHidesItself()
{
    QWidget parent;
    parent.resize(940, 560);
    HaveSaveWidget notice(&parent);
    notice.initText();
    QCOMPARE(notice.findChild<QLabel *>("labelNote")->text(), langText("HaveSave", "Title"));
    notice.hide();
    parent.show();
    notice.show();
    // Centred in the parent: (940 - 145) / 2 = 397 and (560 - 86) / 2 = 237, which fits a notice
    // 145 by 86.
    QCOMPARE(notice.pos(), QPoint(397, 237));
    QVERIFY(notice.timerId() != -1);
    // Still visible after 1.3 s but hidden within the next 2 s; once hidden, its timer id is reset
    // to -1.
    QTest::qWait(1300);
    QVERIFY(notice.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!notice.isVisible(), 2000);
    QCOMPARE(notice.timerId(), -1);

    // An odd width difference truncates toward zero.
    parent.resize(940 + 1, 560);
    notice.show();
    QCOMPARE(notice.pos().x(), (941 - 145) / 2);
}

void tst_PanelWindows::savedNoticeShownAgainLeavesNoTimer()
{
    QWidget parent;
    parent.resize(600, 400);
    HaveSaveWidget notice(&parent);
    parent.show();
    notice.show();
    const int first = notice.timerId();
    QTest::qWait(500);
    // Hidden by someone else and shown again before its two ticks ran out.
    notice.hide();
    // Showing it again must restart the countdown rather than leave the old timer running next to
    // a new one.
    notice.show();
    QVERIFY(notice.timerId() != -1);
    Q_UNUSED(first);
    QTRY_VERIFY_WITH_TIMEOUT(!notice.isVisible(), 3000);
    TimerCounter counter;
    notice.installEventFilter(&counter);
    // Any timer event reaching the notice in these 2.3 s after it hid would mean a timer was left
    // behind.
    QTest::qWait(2300);
    QCOMPARE(counter.count, 0); // no countdown left ticking behind it
    notice.removeEventFilter(&counter);
}

void tst_PanelWindows::countdownFrames()
{
    CountdownDialog dialog;
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    // Masking with WindowType_Mask compares only the window type, leaving aside hint flags such as
    // frameless.
    QCOMPARE(dialog.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(dialog.windowTitle(), langText("HomeView", "labelMainTitle"));
    QCOMPARE(dialog.minimumSize(), QSize(300, 300));
    dialog.show();
    QLabel *label = dialog.findChild<QLabel *>("label");
    QCOMPARE(dialog.showImage(":/Images/countdown/daojishi_00000.png"), 0);
    QVERIFY(label->pixmap() && !label->pixmap()->isNull());
    const qint64 before = label->pixmap()->cacheKey();
    // A frame that fails to load returns -1, logs this line and keeps the previous pixmap, as the
    // unchanged cacheKey shows.
    QTest::ignoreMessage(QtDebugMsg, "countdowndialog open image error");
    QCOMPARE(dialog.showImage(":/Images/countdown/no_such_frame.png"), -1);
    QCOMPARE(label->pixmap()->cacheKey(), before);
    QCOMPARE(dialog.showImage(":/Images/countdown/daojishi_00074.png"), 0);
}

void tst_PanelWindows::seeThroughWithoutCompositor()
{
    if (!QX11Info::isPlatformX11() || QX11Info::isCompositingManagerRunning())
        QSKIP("needs an X display without a compositor");
    // The box's rounded corners and the space round the countdown's circle
    // must not cover the screen with black.
    SuspendedWindow box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    WindowShapeMask *boxShape = box.findChild<WindowShapeMask *>();
    QVERIFY(boxShape);
    // Waited for because the mask may be applied only after the window is exposed; (86, 35) lies
    // near the middle of the 173 by 70 box, and (0, 0) is in a rounded corner that is cut away.
    QTRY_VERIFY(boxShape->appliedRegion().contains(QPoint(86, 35)));
    QVERIFY(!boxShape->appliedRegion().contains(QPoint(0, 0)));

    CountdownDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.showImage(":/Images/countdown/daojishi_00000.png"), 0);
    WindowShapeMask *countdownShape = dialog.findChild<WindowShapeMask *>();
    QVERIFY(countdownShape);
    const QRegion region = countdownShape->appliedRegion();
    // The middle lies inside the circle, while (2, 2) lies in the corner space outside it.
    QVERIFY(region.contains(QPoint(dialog.width() / 2, dialog.height() / 2)));
    QVERIFY(!region.contains(QPoint(2, 2)));
}

QTEST_MAIN(tst_PanelWindows)
#include "tst_PanelWindows.moc"

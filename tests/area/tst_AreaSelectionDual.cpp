// The area chooser on two monitors side by side, the primary one on the
// right so that it does not sit at the X root's origin; driven with real
// pointer events.

#include "../platform/appkit/DualDisplay.h"
#include "../platform/appkit/PrivateDisplay.h"
#include "../platform/appkit/XServerSync.h"

#include "SnipChoose.h"
#include "SnipManager.h"
#include "SnipView.h"
#include "SnipWindowController.h"

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Sends the input and returns once the program has handled it.
void pointer(const QString &args)
{
    QCOMPARE(xdotool(args.toStdString()), 0);
    QVERIFY(XServerSync::sync());
}

// The controller of the overlay on the screen whose Cocoa frame starts at x.
SnipWindowController *controllerAt(CGFloat x)
{
    for (const auto &c : SnipManager::sharedInstance()->windowControllerArray)
        if (c && c->screen().frame().origin.x == x)
            return c.data();
    return nullptr;
}
} // namespace

class tst_AreaSelectionDual : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(1920, 0, 1920, 1080));
    }

    // Every screen gets an overlay at its place; the pointer's screen
    // highlights, and an area dragged out on the second screen comes back
    // left of the primary screen's origin.
    void dragOutOnTheSecondScreen()
    {
        SnipChoose chooser;
        QSignalSpy confirmed(&chooser, &SnipChoose::chooseConfirm);
        pointer("mousemove 2500 500");
        chooser.startChoose();
        QVERIFY(QTest::qWaitForWindowExposed(chooser.overlay()));
        QPointer<SnipWindowController> primary = controllerAt(0);
        QPointer<SnipWindowController> second = controllerAt(-1920);
        QVERIFY(primary && second);
        QCOMPARE(primary->window()->hostWidget()->geometry(), QRect(1920, 0, 1920, 1080));
        QCOMPARE(second->window()->hostWidget()->geometry(), QRect(0, 0, 1920, 1080));
        QTRY_VERIFY(primary->snipView->image().isValid());

        // Onto the second screen's top row: it takes the highlight over.
        pointer("mousemove 700 0");
        QTRY_VERIFY(second->snipView->image().isValid());
        QTRY_VERIFY(!primary->snipView->image().isValid());
        QVERIFY(NSEqualRects(second->captureWindowRect, NSMakeRect(-1920, 0, 1920, 1080)));

        pointer("mousemove 301 201 mousedown 1");
        pointer("mousemove 500 400");
        pointer("mousemove 700 500");
        pointer("mouseup 1");
        QCOMPARE(SnipManager::sharedInstance()->captureState, int64_t(4));
        pointer("mousemove 500 400");
        pointer("click --repeat 2 --delay 60 1");
        QTRY_COMPARE(confirmed.size(), 1);
        QCOMPARE(confirmed.first().first().toRect(), QRect(301 - 1920, 201, 400, 300));
    }

    // The primary screen's top row, at its place on the root.
    void primaryTopRow()
    {
        SnipChoose chooser;
        QSignalSpy confirmed(&chooser, &SnipChoose::chooseConfirm);
        pointer("mousemove 2500 500");
        chooser.startChoose();
        QVERIFY(QTest::qWaitForWindowExposed(chooser.overlay()));
        QPointer<SnipWindowController> primary = controllerAt(0);
        QVERIFY(primary);
        pointer("mousemove 2100 0");
        QTRY_VERIFY(primary->snipView->image().isValid());
        pointer("click --repeat 2 --delay 60 1");
        QTRY_COMPARE(confirmed.size(), 1);
        QCOMPARE(confirmed.first().first().toRect(), QRect(0, 0, 1920, 1080));
    }
};

int main(int argc, char **argv)
{
    DualDisplay display;
    if (!display.start(true)) {
        fprintf(stderr, "cannot start a private X server with two monitors\n");
        return 1;
    }
    QApplication app(argc, argv);
    tst_AreaSelectionDual test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_AreaSelectionDual.moc"

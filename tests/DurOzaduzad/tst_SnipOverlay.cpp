// The selection overlay's geometry and its controller's state machine, on the
// offscreen platform with an in-memory window list.

#include "AutoHeightTextView.h"
#include "CGWindow.h"
#include "DrawPathInfo.h"
#include "DrawPathView.h"
#include "CaptureAreaTopDialog.h"
#include "ImageButton.h"
#include "NSColorHelper.h"
#include "SnipManager.h"
#include "SnipUtil.h"
#include "SnipView.h"
#include "SnipWindow.h"
#include "SnipWindowController.h"
#include "ToolContainer.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QtTest>

// Registers NSRect and NSPoint with the meta-type system so the data-driven tests below can use
// them as QTest columns and read them back with QFETCH.
Q_DECLARE_METATYPE(NSRect)
Q_DECLARE_METATYPE(NSPoint)

namespace {
// Compares each component with qFuzzyCompare after adding 1 to both sides, so a component at or
// near zero still compares by a tolerance instead of needing an exact match.
bool sameRect(NSRect a, NSRect b)
{
    return qFuzzyCompare(a.origin.x + 1, b.origin.x + 1) && qFuzzyCompare(a.origin.y + 1, b.origin.y + 1)
        && qFuzzyCompare(a.size.width + 1, b.size.width + 1) && qFuzzyCompare(a.size.height + 1, b.size.height + 1);
}
// Formats a rectangle through SnipUtil::stringFromRect, for the failure message of COMPARE_RECT.
QByteArray text(NSRect r) { return SnipUtil::stringFromRect(r).toUtf8(); }
// Fails the test with both rectangles printed. Each argument is expanded twice, so it must have no
// side effects.
#define COMPARE_RECT(a, b) QVERIFY2(sameRect((a), (b)), text(a) + " != " + text(b))

// Every Cocoa-to-Qt flip below depends on this height, which initTestCase checks to be 600.
CGFloat screenHeight() { return QGuiApplication::primaryScreen()->geometry().height(); }

// Puts the pointer on the pixel whose Cocoa point is p.
void moveMouse(NSPoint p)
{
    // Cocoa points count y upward from the bottom, while QCursor counts rows down from the top, so
    // the row is height - y - 1. For example, (100, 500) on the 600-high screen becomes Qt (100,
    // 99). Fractions are dropped by the int casts.
    QCursor::setPos(int(p.x), int(screenHeight() - p.y - 1));
}

// The event takes the pointer's current location, so moveMouse must come first. clicks is 2 where
// a double click is wanted.
NSEvent mouseEvent(NSEventType type, int clicks = 1)
{
    NSEvent e(type, 0, 0, NSEvent::mouseLocation());
    e.setClickCount(clicks);
    return e;
}

// Builds one window-list entry. bounds are in window-list coordinates, with the origin at the top
// left.
CGWindowRecord window(uint32_t number, int layer, QRect bounds)
{
    CGWindowRecord r;
    r.number = number;
    r.layer = layer;
    r.bounds = bounds;
    return r;
}
}

// Drives the SnipManager singleton and its first window controller directly with synthesized
// events, then checks selection rectangles, capture states, views and callbacks.
class tst_SnipOverlay : public QObject
{
    Q_OBJECT

private:
    // Installed once in initTestCase. Its windowList is replaced before every test in init.
    std::shared_ptr<MemoryWindowServerBackend> m_backend;
    // Counts calls of the manager's confirm callback. m_cancels counts cancel calls, and
    // m_confirmed keeps the x, y, w, h of the last confirm.
    int m_confirms = 0;
    int m_cancels = 0;
    QList<int> m_confirmed;

    // Returns the pointer in the manager's first window controller entry, or null when no capture
    // is open.
    SnipWindowController *controller() const
    {
        auto list = SnipManager::sharedInstance()->windowControllerArray;
        return list.isEmpty() ? nullptr : list.first().data();
    }
    // Runs pending events after startCapture before reading the controller, so the overlay is set
    // up when the test first touches it.
    SnipWindowController *open()
    {
        SnipManager::sharedInstance()->startCapture();
        QCoreApplication::processEvents();
        return controller();
    }
    // A controller in state 4 with the given selection.
    SnipWindowController *adjusting(NSRect selection)
    {
        // A single click at (400, 300) lies outside window 1, so it takes a large highlighted
        // window and moves the state to 4. The selection is then overwritten with the wanted one.
        SnipWindowController *c = open();
        moveMouse(NSMakePoint(400, 300));
        c->mouseDown(mouseEvent(NSEventTypeLeftMouseDown));
        c->mouseUp(mouseEvent(NSEventTypeLeftMouseUp));
        c->captureWindowRect = selection;
        // Redraws from the original image so the view's drawing rectangle and toolbar follow the
        // overwritten selection.
        c->redrawView(c->originImage);
        QCoreApplication::processEvents();
        return c;
    }
    // Only one dragged event is sent, at the end point, so no path between the two points is
    // simulated.
    void drag(SnipWindowController *c, NSPoint from, NSPoint to)
    {
        moveMouse(from);
        c->mouseDown(mouseEvent(NSEventTypeLeftMouseDown));
        moveMouse(to);
        c->mouseDragged(mouseEvent(NSEventTypeLeftMouseDragged));
        c->mouseUp(mouseEvent(NSEventTypeLeftMouseUp));
        QCoreApplication::processEvents();
    }

private slots:
    // Installs an 800x600 gray in-memory screen and checks that the primary screen matches it,
    // because every expected Cocoa rectangle assumes that size.
    void initTestCase()
    {
        m_backend = std::make_shared<MemoryWindowServerBackend>();
        m_backend->screen = QImage(800, 600, QImage::Format_RGB32);
        m_backend->screen.fill(Qt::gray);
        CGWindowServerSetBackend(m_backend);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 800, 600));
        SnipManager *m = SnipManager::sharedInstance();
        // Receives the confirmed selection as ints. openingTwiceOpensOnce shows fractions cut
        // toward zero.
        m->managerCallBack = [this](int x, int y, int w, int h) {
            ++m_confirms;
            m_confirmed = {x, y, w, h};
        };
        m->cancelCallBack = [this] { ++m_cancels; };
    }
    void init()
    {
        // In window-list coordinates (top left origin): an ordinary window,
        // a panel of a higher layer as large as the screen, the desktop.
        m_backend->windowList = {window(1, 0, QRect(50, 50, 200, 100)), window(2, 20, QRect(0, 0, 800, 600)),
                                 window(3, 25, QRect(0, 0, 800, 24)), window(4, -2147483624, QRect(0, 0, 800, 600))};
        // The callbacks outlive each test, so their counters are reset here.
        m_confirms = m_cancels = 0;
        m_confirmed.clear();
    }
    // Closes any overlay still open and flushes deleteLater requests, so the next test starts with
    // no controllers or views left over.
    void cleanup()
    {
        SnipManager::sharedInstance()->endCapture();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Checks the geometry helpers with hand-computed values.
    void utilities()
    {
        // A negative width moves the origin back. For example, x 100 with width -40 gives x 60,
        // width 40.
        COMPARE_RECT(SnipUtil::uniformRect(NSMakeRect(100, 100, -40, 30)), NSMakeRect(60, 100, 40, 30));
        COMPARE_RECT(SnipUtil::uniformRect(NSMakeRect(100, 100, 40, -30)), NSMakeRect(100, 70, 40, 30));
        // pointDistance returns the squared distance: 3 and 4 give 25, not 5.
        QCOMPARE(SnipUtil::pointDistance(NSMakePoint(0, 0), NSMakePoint(3, 4)), 25.0);
        COMPARE_RECT(SnipUtil::rectToZero(NSMakeRect(7, 8, 9, 10)), NSMakeRect(0, 0, 9, 10));
        // Window list (top left origin) to Cocoa on a 600 high primary screen.
        COMPARE_RECT(SnipUtil::cgWindowRectToScreenRect(NSMakeRect(50, 50, 200, 100)), NSMakeRect(50, 450, 200, 100));
        // The minimum edge is inside and the maximum edge outside, so x 10 misses a 10-wide rect.
        // A rect with zero width contains nothing.
        QVERIFY(SnipUtil::isPointInRect(NSMakePoint(0, 0), NSMakeRect(0, 0, 10, 10)));
        QVERIFY(!SnipUtil::isPointInRect(NSMakePoint(10, 5), NSMakeRect(0, 0, 10, 10)));
        QVERIFY(!SnipUtil::isPointInRect(NSMakePoint(0, 0), NSMakeRect(0, 0, 0, 10)));
        // Each handle square is 10x10 and centred on its point. Index 4 is centred on (100, 25),
        // the middle of the right edge; index 0 on (0, 50), the top-left corner; index 9 on (0,
        // 0).
        COMPARE_RECT(SnipView::pointRect(4, NSMakeRect(0, 0, 100, 50)), NSMakeRect(95, 20, 10, 10));
        COMPARE_RECT(SnipView::pointRect(0, NSMakeRect(0, 0, 100, 50)), NSMakeRect(-5, 45, 10, 10));
        COMPARE_RECT(SnipView::pointRect(9, NSMakeRect(0, 0, 100, 50)), NSMakeRect(-5, -5, 10, 10));

        // 0x1191FE splits into bytes 17, 145 and 254 over 255. The expected values are float
        // divisions widened to double, so they match a component computed in float. Alpha is 1.
        const NSColor c = NSColorHelper::colorFromInt(0x1191FE);
        QCOMPARE(c.redComponent(), double(17.0f / 255.0f));
        QCOMPARE(c.greenComponent(), double(145.0f / 255.0f));
        QCOMPARE(c.blueComponent(), double(254.0f / 255.0f));
        QCOMPARE(c.alphaComponent(), 1.0);
        // The top byte 0x7F is ignored, so the colour equals the one without it.
        const NSColor high = NSColorHelper::colorFromInt(int(0x7F1191FE));
        QCOMPARE(high.toQColor(), c.toQColor());
    }

    // Points are in Cocoa coordinates. (100, 500) is window-list (100, 99), inside window 1, whose
    // Cocoa rect is (50, 600 - 50 - 100 = 450, 200, 100). (600, 590) is window-list row 9, inside
    // both window 3 and the full-screen window 2, and gives window 3's bar (0, 576, 800, 24).
    void highlight_data()
    {
        QTest::addColumn<NSPoint>("mouse");
        QTest::addColumn<NSRect>("selection");
        QTest::newRow("ordinary window") << NSMakePoint(100, 500) << NSMakeRect(50, 450, 200, 100);
        QTest::newRow("desktop: whole screen") << NSMakePoint(600, 200) << NSMakeRect(0, 0, 800, 600);
        QTest::newRow("menu bar") << NSMakePoint(600, 590) << NSMakeRect(0, 576, 800, 24);
    }
    // The pointer starts at (700, 100), away from every row's point, so the checked highlight
    // comes from the mouseMoved event.
    void highlight()
    {
        QFETCH(NSPoint, mouse);
        QFETCH(NSRect, selection);
        moveMouse(NSMakePoint(700, 100));
        SnipWindowController *c = open();
        QVERIFY(c);
        // The state is 1 right after opening, before any press.
        QCOMPARE(SnipManager::sharedInstance()->captureState, int64_t(1));
        moveMouse(mouse);
        c->mouseMoved(mouseEvent(NSEventTypeMouseMoved));
        COMPARE_RECT(c->captureWindowRect, selection);
        // The view's image and drawing rect are checked only after pending events have run.
        QCoreApplication::processEvents();
        QVERIFY(c->snipView->image().isValid());
        COMPARE_RECT(c->snipView->drawingRect(), selection);
    }

    void clickTakesHighlightedWindowAndDoubleClickConfirms()
    {
        moveMouse(NSMakePoint(100, 500));
        SnipWindowController *c = open();
        c->mouseDown(mouseEvent(NSEventTypeLeftMouseDown));
        // A press moves the state to 2, and its release without a drag takes the highlighted
        // window and moves the state to 4.
        QCOMPARE(SnipManager::sharedInstance()->captureState, int64_t(2));
        c->mouseUp(mouseEvent(NSEventTypeLeftMouseUp));
        QCoreApplication::processEvents();
        QCOMPARE(SnipManager::sharedInstance()->captureState, int64_t(4));
        COMPARE_RECT(c->captureWindowRect, NSMakeRect(50, 450, 200, 100));
        // The toolbar hangs under the bottom-right corner, OK alone on it.
        ToolContainer *tools = c->snipView->toolContainer();
        QVERIFY(tools && !tools->isHidden());
        // The toolbar is right-aligned with the selection's right edge at 250 (202 + 48), and its
        // top is 448, 2 points under the selection's bottom at 450.
        COMPARE_RECT(tools->frame(), NSMakeRect(202, 422, 48, 26));
        QCOMPARE(tools->tools.size(), 1);
        // OK sits 10 points in from each side of the 48-wide container.
        COMPARE_RECT(tools->okButton->frame(), NSMakeRect(10, 0, 28, 26));
        QVERIFY(tools->cancelButton->isHidden() && tools->rectButton->isHidden());

        // A press with click count 2 confirms the Cocoa rect and ends the capture, emptying the
        // controller list.
        c->mouseDown(mouseEvent(NSEventTypeLeftMouseDown, 2));
        QCOMPARE(m_confirms, 1);
        QCOMPARE(m_confirmed, (QList<int>{50, 450, 200, 100}));
        QVERIFY(!SnipManager::sharedInstance()->isWorking);
        QVERIFY(SnipManager::sharedInstance()->windowControllerArray.isEmpty());
    }

    // The OK button confirms on its press, with no release needed, and drawType is back to 0
    // afterwards.
    void okButtonConfirmsOnPress()
    {
        SnipWindowController *c = adjusting(NSMakeRect(100, 100, 200, 100));
        c->snipView->toolContainer()->okButton->mouseDown(mouseEvent(NSEventTypeLeftMouseDown));
        QCOMPARE(m_confirms, 1);
        QCOMPARE(m_confirmed, (QList<int>{100, 100, 200, 100}));
        QCOMPARE(SnipManager::sharedInstance()->drawType, 0);
    }

    // Both end pixels count. Going from 100 to 300 gives width 201, and from 100 to 250 gives
    // height 151, in either direction. Past the screen the end is held at the last pixel, 799 and
    // 599, giving 100 by 100.
    void dragOut_data()
    {
        QTest::addColumn<NSPoint>("from");
        QTest::addColumn<NSPoint>("to");
        QTest::addColumn<NSRect>("selection");
        QTest::newRow("up right") << NSMakePoint(100, 100) << NSMakePoint(300, 250) << NSMakeRect(100, 100, 201, 151);
        QTest::newRow("down left") << NSMakePoint(300, 250) << NSMakePoint(100, 100) << NSMakeRect(100, 100, 201, 151);
        QTest::newRow("past the edge") << NSMakePoint(700, 500) << NSMakePoint(900, 700) << NSMakeRect(700, 500, 100, 100);
    }
    void dragOut()
    {
        QFETCH(NSPoint, from);
        QFETCH(NSPoint, to);
        QFETCH(NSRect, selection);
        SnipWindowController *c = open();
        drag(c, from, to);
        // After the release the state is 4, whichever way the drag went.
        QCOMPARE(SnipManager::sharedInstance()->captureState, int64_t(4));
        COMPARE_RECT(c->captureWindowRect, selection);
        // No size tip while dragging out.
        QVERIFY(c->snipView->tipView()->isHidden());
    }

    // dragDirection values as these rows show them: 1 is the top-middle handle, 4 right-middle, 5
    // bottom-left, 8 a move from inside, and -1 no drag. For r, the right edge is 300, the top 200
    // and the bottom 100.
    void hitTest_data()
    {
        QTest::addColumn<NSRect>("selection");
        QTest::addColumn<NSPoint>("press");
        QTest::addColumn<int>("direction");
        const NSRect r = NSMakeRect(100, 100, 200, 100);
        QTest::newRow("right middle handle") << r << NSMakePoint(305, 150) << 4;
        // This point is 7 off the corner (300, 200) on each axis, beyond the handle's reach, and
        // it is outside the rect.
        QTest::newRow("near the top-right corner, outside the radius") << r << NSMakePoint(307, 207) << -1;
        QTest::newRow("inside moves") << r << NSMakePoint(150, 130) << 8;
        QTest::newRow("far outside") << r << NSMakePoint(20, 20) << -1;
        QTest::newRow("bottom left handle") << r << NSMakePoint(98, 97) << 5;
        // This point is 4 above the bottom edge, between handles, where no resize band exists. The
        // row expects -1, not a move.
        QTest::newRow("edge band between handles") << r << NSMakePoint(150, 104) << -1;
        const NSRect thin = NSMakeRect(100, 100, 200, 12);
        // In a 12-high selection, (100, 111) is 1 from the top-left corner at (100, 112), yet
        // inside still means move.
        QTest::newRow("thin: inside moves") << thin << NSMakePoint(100, 111) << 8;
        // This point is 3 above the top edge's middle (200, 112), outside the rect, so the top
        // handle takes it.
        QTest::newRow("thin: outside resizes") << thin << NSMakePoint(200, 115) << 1;
    }
    void hitTest()
    {
        QFETCH(NSRect, selection);
        QFETCH(NSPoint, press);
        QFETCH(int, direction);
        SnipWindowController *c = adjusting(selection);
        moveMouse(press);
        c->mouseDown(mouseEvent(NSEventTypeLeftMouseDown));
        QCOMPARE(c->dragDirection, direction);
        // The press hides the toolbar whatever direction it picked, -1 included.
        QVERIFY(c->snipView->toolContainer()->isHidden());
    }

    void adjust_data()
    {
        QTest::addColumn<NSPoint>("press");
        QTest::addColumn<NSPoint>("release");
        QTest::addColumn<NSRect>("selection");
        // All from the selection (100, 100, 200, 100).
        QTest::newRow("left handle past the right edge") << NSMakePoint(100, 150) << NSMakePoint(350, 150)
                                                         << NSMakeRect(300, 100, 50, 100);
        // The left handle dragged to 350 crosses the right edge at 300, and the rect flips to
        // (300, 100, 50, 100).
        QTest::newRow("top handle up") << NSMakePoint(200, 200) << NSMakePoint(200, 260) << NSMakeRect(100, 100, 200, 160);
        // The bottom-right handle moves the right edge to 340 and the bottom to 80, giving width
        // 240 and height 120.
        QTest::newRow("bottom right handle") << NSMakePoint(300, 100) << NSMakePoint(340, 80) << NSMakeRect(100, 80, 240, 120);
        // A move by +20, -10 shifts the origin and keeps the size.
        QTest::newRow("move") << NSMakePoint(150, 150) << NSMakePoint(170, 140) << NSMakeRect(120, 90, 200, 100);
        // A move by -100, -100 stops with the origin at the screen corner (0, 0).
        QTest::newRow("move stops at the edge") << NSMakePoint(150, 150) << NSMakePoint(50, 50) << NSMakeRect(0, 0, 200, 100);
        QTest::newRow("press outside does nothing") << NSMakePoint(20, 20) << NSMakePoint(60, 60)
                                                    << NSMakeRect(100, 100, 200, 100);
    }
    // Each drag starts from the same 200x100 selection.
    void adjust()
    {
        QFETCH(NSPoint, press);
        QFETCH(NSPoint, release);
        QFETCH(NSRect, selection);
        SnipWindowController *c = adjusting(NSMakeRect(100, 100, 200, 100));
        drag(c, press, release);
        COMPARE_RECT(c->captureWindowRect, selection);
        // After the release the state stays 4, the size tip is hidden again and the toolbar is
        // back.
        QCOMPARE(SnipManager::sharedInstance()->captureState, int64_t(4));
        QVERIFY(c->snipView->tipView()->isHidden());
        QVERIFY(!c->snipView->toolContainer()->isHidden());
    }

    // A press on the right-middle handle starts a resize. The rect and anchor are then set to
    // fractions a real pointer can't give, so the drag to x 100 moves 0.6 left of the anchor from
    // a 0.6-wide rect, and the width comes out as kMinimumSide, not zero or less.
    void resizeStopsAtTheSmallestRecordableSize()
    {
        SnipWindowController *c = adjusting(NSMakeRect(100, 100, 200, 100));
        moveMouse(NSMakePoint(300, 150));
        c->mouseDown(mouseEvent(NSEventTypeLeftMouseDown));
        c->dragWindowRect = NSMakeRect(100, 100, 0.6, 100);
        c->startPoint = NSMakePoint(100.6, 150);
        moveMouse(NSMakePoint(100, 150));
        c->mouseDragged(mouseEvent(NSEventTypeLeftMouseDragged));
        QCOMPARE(c->captureWindowRect.size.width, SnipWindowController::kMinimumSide);
    }

    // A selection too small to record shows no OK button, and neither a
    // double click nor OK confirms it.
    void smallestSelection_data()
    {
        // From (300, 300) with both ends counted: (300, 300) is 1x1, (301, 300) is 2x1, (300, 299)
        // is 1x2, and (301, 301) is 2x2. Only the last is confirmable.
        QTest::addColumn<NSPoint>("to");
        QTest::addColumn<bool>("confirmable");
        QTest::newRow("1 x 1") << NSMakePoint(300, 300) << false;
        QTest::newRow("2 x 1") << NSMakePoint(301, 300) << false;
        QTest::newRow("1 x 2") << NSMakePoint(300, 299) << false;
        QTest::newRow("2 x 2") << NSMakePoint(301, 301) << true;
    }
    void smallestSelection()
    {
        QFETCH(NSPoint, to);
        QFETCH(bool, confirmable);
        SnipWindowController *c = open();
        moveMouse(NSMakePoint(300, 300));
        c->mouseDown(mouseEvent(NSEventTypeLeftMouseDown));
        moveMouse(to);
        c->mouseDragged(mouseEvent(NSEventTypeLeftMouseDragged));
        c->mouseUp(mouseEvent(NSEventTypeLeftMouseUp));
        QCoreApplication::processEvents();
        // The release always reaches state 4, while the toolbar shows only for a confirmable size.
        QCOMPARE(SnipManager::sharedInstance()->captureState, int64_t(4));
        QCOMPARE(!c->snipView->toolContainer()->isHidden(), confirmable);
        // Both onOK and a double click are tried. When confirmable, the first ends the capture and
        // the second finds nothing open, so exactly one confirm is counted. Otherwise neither
        // confirms and the capture keeps working.
        c->onOK();
        c->mouseDown(mouseEvent(NSEventTypeLeftMouseDown, 2));
        QCOMPARE(m_confirms, confirmable ? 1 : 0);
        QCOMPARE(SnipManager::sharedInstance()->isWorking, !confirmable);
    }

    void moveBackOnlyPastTheStopPoint()
    {
        SnipWindowController *c = adjusting(NSMakeRect(100, 100, 200, 100));
        moveMouse(NSMakePoint(150, 150));
        c->mouseDown(mouseEvent(NSEventTypeLeftMouseDown));
        // 150 points left: the selection stops after 100; the anchor after 100.
        moveMouse(NSMakePoint(0, 150));
        c->mouseDragged(mouseEvent(NSEventTypeLeftMouseDragged));
        QCOMPARE(c->captureWindowRect.origin.x, 0.0);
        QCOMPARE(c->startPoint.x, 50.0);
        // The size tip follows while moving.
        QVERIFY(!c->snipView->tipView()->isHidden());
        // The tip shows width X height.
        QCOMPARE(c->snipView->tipView()->text(), QString("200X100"));
        moveMouse(NSMakePoint(40, 150));
        // At 40 the pointer is still left of the anchor at 50, so the origin stays 0. At 60 it is
        // 10 past the anchor, so the origin becomes 10.
        c->mouseDragged(mouseEvent(NSEventTypeLeftMouseDragged));
        QCOMPARE(c->captureWindowRect.origin.x, 0.0);
        moveMouse(NSMakePoint(60, 150));
        c->mouseDragged(mouseEvent(NSEventTypeLeftMouseDragged));
        QCOMPARE(c->captureWindowRect.origin.x, 10.0);
    }

    void toolbarAndTipPlacement()
    {
        SnipWindowController *c = adjusting(NSMakeRect(100, 100, 200, 100));
        SnipView *v = c->snipView;
        // A selection 10 above the screen bottom has no room for the toolbar under it (10 - 2 - 26
        // < 0), so the toolbar ends at y 0, still right-aligned at 300 - 48 = 252.
        v->setDrawingRect(NSMakeRect(100, 10, 200, 100));
        v->showToolkit();
        COMPARE_RECT(v->toolContainer()->frame(), NSMakeRect(252, 0, 48, 26));
        // A 30-wide selection at the left edge would put the toolbar at 30 - 48 = -18, so it ends
        // at x 0. Its y is 200 - 2 - 26 = 172.
        v->setDrawingRect(NSMakeRect(0, 200, 30, 100));
        v->showToolkit();
        COMPARE_RECT(v->toolContainer()->frame(), NSMakeRect(0, 172, 48, 26));

        // The tip cuts fractions from the size, so 640.5 x 480.9 shows as 640X480.
        v->setDrawingRect(NSMakeRect(10, 10, 640.5, 480.9));
        moveMouse(NSMakePoint(750, 590));
        v->showTip();
        // At (300, 300) the tip's origin is the pointer. At (750, 590) the 100x25 tip would pass
        // the 800x600 screen, so it ends at (650, 564), left of and below the pointer.
        COMPARE_RECT(v->tipView()->frame(), NSMakeRect(650, 564, 100, 25));
        QCOMPARE(v->tipView()->text(), QString("640X480"));
        moveMouse(NSMakePoint(300, 300));
        v->showTip();
        COMPARE_RECT(v->tipView()->frame(), NSMakeRect(300, 300, 100, 25));
    }

    // The text tool, reached directly since its button is never shown: a
    // press opens an entry box at the press point, the next press ends the
    // edit and the text becomes a shape drawn by the annotation layer.
    void textAnnotation()
    {
        SnipWindowController *c = adjusting(NSMakeRect(100, 100, 300, 200));
        // Tool 6 puts the capture in state 5 with drawType 4.
        c->snipView->toolContainer()->toolClick(6);
        QCOMPARE(SnipManager::sharedInstance()->captureState, int64_t(5));
        QCOMPARE(SnipManager::sharedInstance()->drawType, 4);
        DrawPathView *layer = c->snipView->pathView();
        QVERIFY(layer);

        // Outside the selection nothing starts.
        moveMouse(NSMakePoint(50, 50));
        c->mouseDown(mouseEvent(NSEventTypeLeftMouseDown));
        // The press at (50, 50) falls outside the (100, 100, 300, 200) selection.
        QVERIFY(!c->editTextView);

        moveMouse(NSMakePoint(150, 200));
        c->mouseDown(mouseEvent(NSEventTypeLeftMouseDown));
        QPointer<AutoHeightTextView> box = c->editTextView;
        QVERIFY(box);
        QCOMPARE(box->parentWidget(), c->snipView->widget());
        // The box starts at the press x and is centred on the press y: 200 - 12 = 188, with height
        // 24.
        COMPARE_RECT(NSView::viewForWidget(box)->frame(), NSMakeRect(150, 188, 120, 24));
        QCOMPARE(box->font().pixelSize(), 14);
        QCOMPARE(box->palette().color(QPalette::Text), QColor(Qt::red));
        // The toolbar stays visible during the edit.
        QVERIFY(!c->snipView->toolContainer()->isHidden());
        QTest::keyClicks(box, "Hi there");
        QCOMPARE(box->toPlainText(), QString("Hi there"));
        // The release does not end the edit.
        c->mouseUp(mouseEvent(NSEventTypeLeftMouseUp));
        const int shapes = layer->rectArray().size();

        // A second press ends the edit.
        moveMouse(NSMakePoint(300, 150));
        c->mouseDown(mouseEvent(NSEventTypeLeftMouseDown));
        // The box is deleted later, so the QPointer is polled until it becomes null.
        QTRY_VERIFY(!box);
        QCOMPARE(layer->rectArray().size(), shapes + 1);
        const DrawPathInfo *shape = layer->rectArray().last();
        QCOMPARE(shape->drawType, 4);
        QCOMPARE(shape->editText, QString("Hi there"));
        // The shape runs from the box's top left (150, 188 + 24 = 212) to its bottom right (150 +
        // 120 = 270, 188).
        QCOMPARE(shape->startPoint.x, 150.0);
        QCOMPARE(shape->startPoint.y, 212.0);
        QCOMPARE(shape->endPoint.x, 270.0);
        QCOMPARE(shape->endPoint.y, 188.0);

        // Drawn in red inside its box, a little in from the box's corner.
        QImage img(layer->widget()->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        layer->widget()->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        // The layer's origin is the selection's corner (100, 100), so the box becomes (50, 88,
        // 120, 24) in layer coordinates.
        const NSRect box0 = NSMakeRect(150 - 100, 188 - 100, 120, 24); // in the layer
        // This flips the box to image rows, with the top at height - y - h, and widens it by 2
        // pixels on each side for edge pixels of the glyphs.
        const QRect textArea = QRect(int(box0.origin.x), int(img.height() - box0.origin.y - box0.size.height),
                                     int(box0.size.width), int(box0.size.height))
                                   .adjusted(-2, -2, 2, 2);
        int red = 0, elsewhere = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                // An opaque, strongly red pixel counts as text. More than 20 must fall in the box
                // and none outside it.
                if (qAlpha(p) > 128 && qRed(p) > 128 && qGreen(p) < 100)
                    textArea.contains(x, y) ? ++red : ++elsewhere;
            }
        QVERIFY2(red > 20 && elsewhere == 0, qPrintable(QString("%1 %2").arg(red).arg(elsewhere)));
    }

    void escapeCancels()
    {
        int ended = 0;
        // The observer counts end-of-capture notifications and expects each to carry no userInfo.
        const auto id = NSNotificationCenter::defaultCenter()->addObserver(
            kNotifyCaptureEnd, nullptr, [&](const NSNotification &n) {
                ++ended;
                QVERIFY(n.userInfo.isEmpty());
            });
        SnipWindowController *c = open();
        QVERIFY(c->window()->isVisible());
        // This key-down, sent straight to the window, leaves the capture running.
        c->snipWindow()->keyDown(NSEvent(NSEventTypeKeyDown, 0, 12));
        QVERIFY(SnipManager::sharedInstance()->isWorking);
        // Escape on the host widget cancels. It calls the cancel callback once, posts one end
        // notification and never confirms.
        QTest::keyClick(c->snipWindow()->hostWidget(), Qt::Key_Escape);
        QCOMPARE(m_cancels, 1);
        QCOMPARE(m_confirms, 0);
        QCOMPARE(ended, 1);
        QVERIFY(!SnipManager::sharedInstance()->isWorking);
        // Closing again, or confirming, does nothing now.
        SnipManager::sharedInstance()->endCapture();
        SnipManager::sharedInstance()->endCaptureRect(NSMakeRect(1, 2, 3, 4));
        // With no capture open, a screen-parameter change cancels nothing more.
        NSNotificationCenter::defaultCenter()->postNotificationName(NSApplicationDidChangeScreenParametersNotification);
        QCOMPARE(m_cancels, 1);
        QCOMPARE(m_confirms, 0);
        QCOMPARE(ended, 1);
        NSNotificationCenter::defaultCenter()->removeObserver(id);
    }

    void screenChangeCancels()
    {
        open();
        // With a capture open, a screen-parameter change cancels it.
        NSNotificationCenter::defaultCenter()->postNotificationName(NSApplicationDidChangeScreenParametersNotification);
        QCOMPARE(m_cancels, 1);
        QVERIFY(!SnipManager::sharedInstance()->isWorking);
    }

    void openingTwiceOpensOnce()
    {
        SnipWindowController *c = open();
        // A second startCapture while one is open keeps the same controllers, one per screen.
        SnipManager::sharedInstance()->startCapture();
        QCOMPARE(SnipManager::sharedInstance()->windowControllerArray.size(), QGuiApplication::screens().size());
        QCOMPARE(controller(), c);
        // Only the first endCaptureRect confirms. Fractions are cut toward zero: 10.7 becomes 10,
        // -20.9 becomes -20, 300.99 becomes 300 and 200.5 becomes 200.
        SnipManager::sharedInstance()->endCaptureRect(NSMakeRect(10.7, -20.9, 300.99, 200.5));
        SnipManager::sharedInstance()->endCaptureRect(NSMakeRect(10.7, -20.9, 300.99, 200.5));
        QCOMPARE(m_confirms, 1);
        QCOMPARE(m_confirmed, (QList<int>{10, -20, 300, 200}));
    }

    void areaFrameView()
    {
        CaptureAreaTopDialog view(NSMakeRect(0, 0, 100, 100));
        // The frame is the shown area grown by the line width on each side: 100 - 2 = 98 and 100 +
        // 4 = 104.
        COMPARE_RECT(view.showFrame(), NSMakeRect(100, 100, 100, 100));
        COMPARE_RECT(view.frame(), NSMakeRect(98, 98, 104, 104));
        QCOMPARE(view.lineWidth(), 2.0);
        view.setShowFrame(NSMakeRect(100, 200, 300, 400));
        COMPARE_RECT(view.frame(), NSMakeRect(98, 198, 304, 404));
        // A new line width alone leaves the frame unchanged. The next setShowFrame applies it,
        // growing by 4 to 96 and 308.
        view.setLineWidth(4);
        COMPARE_RECT(view.frame(), NSMakeRect(98, 198, 304, 404));
        view.setShowFrame(NSMakeRect(100, 200, 300, 400));
        COMPARE_RECT(view.frame(), NSMakeRect(96, 196, 308, 408));

        // The band just outside the area is drawn; the area itself is not.
        view.setLineWidth(2);
        view.setShowFrame(NSMakeRect(100, 200, 300, 400));
        // A translucent background leaves unpainted pixels transparent in the render, so the
        // area's inside can be checked by alpha.
        view.widget()->setAttribute(Qt::WA_TranslucentBackground);
        QImage img(view.widget()->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        view.widget()->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        QCOMPARE(img.size(), QSize(304, 404));
        QCOMPARE(QColor(img.pixel(0, 0)).rgb() & 0xFFFFFF, QColor(0, 161, 255).rgb() & 0xFFFFFF); // corner mark
        // The band is 2 wide, so the 300x400 area covers pixels 2 to 301 across and 2 to 401 down.
        QCOMPARE(qAlpha(img.pixel(2, 2)), 0);        // first pixel of the area
        QCOMPARE(qAlpha(img.pixel(150, 200)), 0);    // middle
        QCOMPARE(qAlpha(img.pixel(301, 401)), 0);    // last pixel of the area
        QVERIFY(qAlpha(img.pixel(303, 403)) > 0);    // band at the far corner
        // Along the left edge, past the corner mark: dashes and gaps alternate.
        int drawn = 0, gaps = 0;
        // Rows 40 to 359 of column 0 hold 320 pixels, and each kind, dash and gap, must exceed 100
        // of them.
        for (int y = 40; y < 360; ++y)
            qAlpha(img.pixel(0, y)) > 0 ? ++drawn : ++gaps;
        QVERIFY2(drawn > 100 && gaps > 100, qPrintable(QString("%1 %2").arg(drawn).arg(gaps)));
    }
};

int main(int argc, char **argv)
{
    // The platform is chosen when QApplication is built, so the offscreen variable must be set
    // before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_SnipOverlay test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SnipOverlay.moc"

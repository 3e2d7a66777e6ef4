// Cocoa rectangle rules, the Qt/Cocoa flip and view frames on Qt geometry.
#include "AppKitGeometry.h"
#include "NSView.h"
#include "OCinterface.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>

// These declarations let the data functions store NSRect and NSPoint in QTest columns and let
// QFETCH read them back.
Q_DECLARE_METATYPE(NSRect)
Q_DECLARE_METATYPE(NSPoint)

static NSRect R(double x, double y, double w, double h) { return NSMakeRect(x, y, w, h); }

class AppKitGeometryTest : public QObject
{
    Q_OBJECT
private slots:
    void pointInRect_data();
    void pointInRect();
    void intersection_data();
    void intersection();
    void unionRect_data();
    void unionRect();
    void flip();
    void viewFrame_data();
    void viewFrame();
};

void AppKitGeometryTest::pointInRect_data()
{
    QTest::addColumn<NSPoint>("p");
    QTest::addColumn<NSRect>("r");
    QTest::addColumn<bool>("inside");
    // The rectangle spans x 10..110 and y 20..70 and is treated as half-open: the bottom-left
    // corner is inside, while x = 110 and y = 70 fall outside.
    const NSRect r = R(10, 20, 100, 50);
    QTest::newRow("bottom-left corner") << NSMakePoint(10, 20) << r << true;
    QTest::newRow("right edge") << NSMakePoint(110, 30) << r << false;
    QTest::newRow("top edge") << NSMakePoint(50, 70) << r << false;
    QTest::newRow("just inside top-right") << NSMakePoint(109.99, 69.99) << r << true;
    QTest::newRow("left of") << NSMakePoint(9.99, 30) << r << false;
    // A zero width or a negative size holds no point at all, not even the origin.
    QTest::newRow("empty rect") << NSMakePoint(0, 0) << R(0, 0, 0, 10) << false;
    QTest::newRow("negative size") << NSMakePoint(-1, -1) << R(0, 0, -5, -5) << false;
}

void AppKitGeometryTest::pointInRect()
{
    QFETCH(NSPoint, p);
    QFETCH(NSRect, r);
    QFETCH(bool, inside);
    QCOMPARE(NSPointInRect(p, r), inside);
}

void AppKitGeometryTest::intersection_data()
{
    QTest::addColumn<NSRect>("a");
    QTest::addColumn<NSRect>("b");
    QTest::addColumn<NSRect>("expected");
    // The overlap of 0..10 and 5..15 on each axis is 5..10, so the result is (5, 5, 5, 5).
    QTest::newRow("overlap") << R(0, 0, 10, 10) << R(5, 5, 10, 10) << R(5, 5, 5, 5);
    QTest::newRow("inside") << R(0, 0, 10, 10) << R(2, 3, 4, 5) << R(2, 3, 4, 5);
    // The rectangles share only the line x = 10, which has no area, so the result is the zero
    // rectangle.
    QTest::newRow("touching edges") << R(0, 0, 10, 10) << R(10, 0, 10, 10) << NSZeroRect;
    QTest::newRow("apart") << R(0, 0, 10, 10) << R(50, 50, 1, 1) << NSZeroRect;
    QTest::newRow("empty operand") << R(0, 0, 10, 10) << R(5, 5, 0, 3) << NSZeroRect;
    // On each axis, -20..10 and -5..45 overlap on -5..10, which is 15 wide.
    QTest::newRow("negative origin") << R(-20, -20, 30, 30) << R(-5, -5, 50, 50) << R(-5, -5, 15, 15);
}

void AppKitGeometryTest::intersection()
{
    QFETCH(NSRect, a);
    QFETCH(NSRect, b);
    QFETCH(NSRect, expected);
    QVERIFY(NSEqualRects(NSIntersectionRect(a, b), expected));
    // Intersection must not depend on operand order. The line after it checks that
    // NSIntersectsRect agrees with whether the expected result is empty.
    QVERIFY(NSEqualRects(NSIntersectionRect(b, a), expected));
    QCOMPARE(NSIntersectsRect(a, b), !NSIsEmptyRect(expected));
}

void AppKitGeometryTest::unionRect_data()
{
    QTest::addColumn<NSRect>("a");
    QTest::addColumn<NSRect>("b");
    QTest::addColumn<NSRect>("expected");
    // The union spans x 0..30 and y 0..15.
    QTest::newRow("two") << R(0, 0, 10, 10) << R(20, 5, 10, 10) << R(0, 0, 30, 15);
    // An empty operand adds nothing to the union, however far away its origin lies.
    QTest::newRow("empty ignored") << R(100, 100, 0, 0) << R(1, 2, 3, 4) << R(1, 2, 3, 4);
    QTest::newRow("empty with width ignored") << R(-50, -50, 10, 0) << R(1, 2, 3, 4) << R(1, 2, 3, 4);
    // When both operands are empty, the union is the zero rectangle, not either input.
    QTest::newRow("both empty") << R(5, 5, 0, 0) << R(7, 7, 0, 1) << NSZeroRect;
}

void AppKitGeometryTest::unionRect()
{
    QFETCH(NSRect, a);
    QFETCH(NSRect, b);
    QFETCH(NSRect, expected);
    QVERIFY(NSEqualRects(NSUnionRect(a, b), expected));
    // Union is checked in both operand orders, like intersection.
    QVERIFY(NSEqualRects(NSUnionRect(b, a), expected));
}

void AppKitGeometryTest::flip()
{
    // A 100x50 rectangle 10 from the top of a 1080-high screen sits 1020 above its bottom.
    const NSRect c = cocoaRectFromQt(QRectF(30, 10, 100, 50), 1080);
    QVERIFY(NSEqualRects(c, R(30, 1020, 100, 50)));
    QCOMPARE(qtRectFromCocoa(c, 1080), QRectF(30, 10, 100, 50));
    const NSPoint p = cocoaPointFromQt(QPointF(5, 0), 1080);
    // Qt's top edge, y 0, is Cocoa's y 1080 on a screen 1080 high, and converting back must
    // restore the original point.
    QVERIFY(NSEqualPoints(p, NSMakePoint(5, 1080)));
    QCOMPARE(qtPointFromCocoa(p, 1080), QPointF(5, 0));
}

void AppKitGeometryTest::viewFrame_data()
{
    QTest::addColumn<bool>("child");
    QTest::addColumn<QRect>("cocoa");
    QTest::addColumn<QRect>("qt");
    // H is the primary screen's height, used because top-level frames flip against the screen
    // rather than a superview.
    const int H = QGuiApplication::primaryScreen()->geometry().height();
    // A subview's frame is in its superview (400 high), bottom-left origin.
    QTest::newRow("subview") << true << QRect(10, 20, 100, 50) << QRect(10, 400 - 20 - 50, 100, 50);
    QTest::newRow("subview at origin") << true << QRect(0, 0, 400, 400) << QRect(0, 0, 400, 400);
    // A top-level view's frame is in screen coordinates.
    QTest::newRow("top-level") << false << QRect(100, 200, 300, 150) << QRect(100, H - 200 - 150, 300, 150);
}

void AppKitGeometryTest::viewFrame()
{
    QFETCH(bool, child);
    QFETCH(QRect, cocoa);
    QFETCH(QRect, qt);
    // The 600x400 parent is the 400-high superview the subview rows flip against.
    QWidget parent;
    parent.resize(600, 400);
    QWidget *w = child ? new QWidget(&parent) : new QWidget;
    // The frame is given in Cocoa coordinates through the native id. The widget's geometry must
    // come out flipped, while the view's frame must read back unchanged.
    OCinterface::instance()->setViewFrame(w->winId(), cocoa.x(), cocoa.y(), cocoa.width(), cocoa.height());
    QCOMPARE(w->geometry(), qt);
    const NSRect f = NSView::viewForWidget(w)->frame();
    QVERIFY(NSEqualRects(f, R(cocoa.x(), cocoa.y(), cocoa.width(), cocoa.height())));
    // A child is freed along with the stack-held parent, but a top-level widget is freed only
    // here.
    if (!child)
        delete w;
}

int main(int argc, char **argv)
{
    // The offscreen platform is set before QApplication is built, so this test needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppKitGeometryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_AppKitGeometry.moc"

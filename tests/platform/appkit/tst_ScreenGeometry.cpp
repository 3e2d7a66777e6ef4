// The one conversion between Qt, points, Cocoa and X pixels, on the hardest
// layout the recorder meets: two monitors, the primary one on the right (not
// at the root's origin), shown at Qt scale factor 2.

#include "DualDisplay.h"
#include "PrivateDisplay.h"

#include "CGWindow.h"
#include "NSEvent.h"
#include "NSScreen.h"
#include "ScreenGeometry.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <QtTest>

Q_DECLARE_METATYPE(NSPoint)

class tst_ScreenGeometry : public QObject
{
    Q_OBJECT

private slots:
    void layout()
    {
        const QList<ScreenGeometry::Display> d = ScreenGeometry::displays();
        QCOMPARE(d.size(), 2);
        QCOMPARE(d[0].points, QRectF(0, 0, 960, 540));
        QCOMPARE(d[0].pixels, QRect(1920, 0, 1920, 1080));
        QCOMPARE(d[1].points, QRectF(-1920, 0, 960, 540));
        QCOMPARE(d[1].pixels, QRect(0, 0, 1920, 1080));
        QCOMPARE(ScreenGeometry::frontEndLayout(),
                 QString("0 0 960 540 1920 0 1920 1080;-1920 0 960 540 0 0 1920 1080"));
        // Cocoa frames start at the primary screen's bottom left.
        const QList<NSScreen> screens = NSScreen::screens();
        QVERIFY(NSEqualRects(screens[0].frame(), NSMakeRect(0, 0, 960, 540)));
        QVERIFY(NSEqualRects(screens[1].frame(), NSMakeRect(-1920, 0, 960, 540)));
    }

    void pixelsAndPoints_data()
    {
        QTest::addColumn<QRectF>("points");
        QTest::addColumn<QRect>("pixels");
        QTest::newRow("primary") << QRectF(100.5, 50, 200, 100) << QRect(2121, 100, 400, 200);
        QTest::newRow("second") << QRectF(-1910, 5, 100, 50) << QRect(20, 10, 200, 100);
        QTest::newRow("second's bottom right") << QRectF(-970, 520, 10, 20) << QRect(1900, 1040, 20, 40);
    }
    void pixelsAndPoints()
    {
        QFETCH(QRectF, points);
        QFETCH(QRect, pixels);
        QCOMPARE(ScreenGeometry::pixelsFromPoints(points), pixels);
        QCOMPARE(ScreenGeometry::pointsFromPixels(pixels), points);
    }

    // The pointer names the pixel under it: in Cocoa, the bottom left corner
    // of that pixel, inside the rectangles that hold the pixel.
    void pointer_data()
    {
        QTest::addColumn<QPoint>("root"); // where xdotool puts it, in X pixels
        QTest::addColumn<NSPoint>("cocoa");
        QTest::newRow("primary's top left") << QPoint(1920, 0) << NSMakePoint(0, 539);
        QTest::newRow("primary's bottom right") << QPoint(3839, 1079) << NSMakePoint(959, 0);
        QTest::newRow("second's top row") << QPoint(10, 1) << NSMakePoint(-1915, 539);
    }
    void pointer()
    {
        QFETCH(QPoint, root);
        QFETCH(NSPoint, cocoa);
        xdotool("mousemove " + std::to_string(root.x()) + " " + std::to_string(root.y()));
        QTRY_VERIFY(NSEqualPoints(NSEvent::mouseLocation(), cocoa));
        bool onOne = false;
        for (const NSScreen &s : NSScreen::screens())
            onOne = onOne || NSPointInRect(cocoa, s.frame());
        QVERIFY(onOne);
    }

    // The window list reports points from the primary screen's top left.
    void windowListInPoints()
    {
        QWidget w;
        w.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        w.setGeometry(QRect(QPoint(1920 + 100, 50), QSize(200, 100)));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QRectF bounds;
        for (const QVariantMap &info : CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID))
            if (info.value(kCGWindowNumber).toUInt() == w.winId())
                CGRectMakeWithDictionaryRepresentation(info.value(kCGWindowBounds).toMap(), &bounds);
        QCOMPARE(bounds, QRectF(100, 50, 200, 100));
        // A snapshot of it has the screen's own pixels.
        QCOMPARE(CGWindowListCreateImage(bounds, kCGWindowListOptionOnScreenOnly, kCGNullWindowID,
                                         kCGWindowImageDefault).size(),
                 QSize(400, 200));
    }

    // A window whose inside lies on odd pixels begins or ends inside a
    // point: its bounds keep the half points, so that a pick of it reads
    // exactly the window's pixels, neither one outside nor one short.
    void windowAtOddPixels_data()
    {
        QTest::addColumn<QRect>("window"); // X pixels, on the primary screen
        QTest::addColumn<QRectF>("bounds");
        QTest::newRow("odd place, odd size") << QRect(1920 + 603, 503, 501, 301)
                                             << QRectF(301.5, 251.5, 250.5, 150.5);
        QTest::newRow("even place, odd size") << QRect(1920 + 604, 504, 501, 301)
                                              << QRectF(302, 252, 250.5, 150.5);
        QTest::newRow("odd place, even size") << QRect(1920 + 603, 503, 500, 300)
                                              << QRectF(301.5, 251.5, 250, 150);
        QTest::newRow("on the second screen") << QRect(11, 21, 101, 51) << QRectF(-1914.5, 10.5, 50.5, 25.5);
    }
    void windowAtOddPixels()
    {
        QFETCH(QRect, window);
        QFETCH(QRectF, bounds);
        QWidget w;
        w.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        w.setGeometry(QRect(QPoint(1920 + 900, 50), QSize(20, 20)));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Qt places its windows on whole points: the window server is told
        // the odd pixels directly.
        const std::string id = std::to_string(w.winId());
        xdotool("windowmove " + id + " " + std::to_string(window.x()) + " " + std::to_string(window.y()));
        xdotool("windowsize " + id + " " + std::to_string(window.width()) + " " + std::to_string(window.height()));
        QRectF found;
        QTRY_VERIFY([&] {
            for (const QVariantMap &info : CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID))
                if (info.value(kCGWindowNumber).toUInt() == w.winId())
                    CGRectMakeWithDictionaryRepresentation(info.value(kCGWindowBounds).toMap(), &found);
            return found == bounds;
        }());
        QCOMPARE(ScreenGeometry::pixelsFromPoints(found), window);
    }
};


int main(int argc, char **argv)
{
    DualDisplay display;
    if (!display.start(true)) {
        fprintf(stderr, "cannot start a private X server with two monitors\n");
        return 1;
    }
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    tst_ScreenGeometry test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ScreenGeometry.moc"

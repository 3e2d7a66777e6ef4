// The area chooser and the area frame on a display of their own, driven with
// real pointer and key events.

#include "../platform/appkit/PrivateDisplay.h"
#include "../platform/appkit/XServerSync.h"

#include "AreaDialog.h"
#include "CaptureAreaTopDialog.h"
#include "NSWindow.h"
#include "SnipChoose.h"
#include "SnipManager.h"
#include "SnipView.h"
#include "SnipWindowController.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

namespace {
// Sends the input and returns once the program has handled it.
void pointer(const QString &args)
{
    QCOMPARE(xdotool(args.toStdString()), 0);
    QVERIFY(XServerSync::sync());
}

QImage screenImage()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// With SR_AREA_SHOTS set to a folder, the screen as a person would see it.
void screenshot(const QString &name)
{
    const QString dir = qEnvironmentVariable("SR_AREA_SHOTS");
    if (dir.isEmpty())
        return;
    const QSize size = QGuiApplication::primaryScreen()->size();
    QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                                 QString("%1x%2").arg(size.width()).arg(size.height()), "-i",
                                 qEnvironmentVariable("DISPLAY"), "-frames:v", "1", dir + "/" + name + ".png"});
}

SnipWindowController *controller()
{
    const auto list = SnipManager::sharedInstance()->windowControllerArray;
    return list.isEmpty() ? nullptr : list.first().data();
}
}

class tst_AreaSelection : public QObject
{
    Q_OBJECT

    QWidget *m_window = nullptr;

private slots:
    void initTestCase()
    {
        // An ordinary window for the chooser to highlight and to show through.
        m_window = new QWidget;
        m_window->setStyleSheet("background: #3c8c3c;");
        m_window->setGeometry(200, 150, 400, 300);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QTest::qWait(200);
    }
    void cleanupTestCase() { delete m_window; }

    void dragOutAndConfirm()
    {
        SnipChoose chooser;
        QSignalSpy confirmed(&chooser, &SnipChoose::chooseConfirm);
        QSignalSpy cancelled(&chooser, &SnipChoose::chooseCancel);
        pointer("mousemove 900 600");
        chooser.startChoose();
        QVERIFY(chooser.overlay());
        QVERIFY(QTest::qWaitForWindowExposed(chooser.overlay()));
        QCOMPARE(chooser.overlay()->geometry(), QGuiApplication::primaryScreen()->geometry());

        // Hovering highlights the window under the pointer, in Cocoa terms.
        pointer("mousemove 300 250");
        QPointer<SnipWindowController> c = controller();
        QVERIFY(c);
        QTRY_COMPARE(c->captureWindowRect.origin.x, 200.0);
        QCOMPARE(c->captureWindowRect.origin.y, 800.0 - 150 - 300);
        QCOMPARE(c->captureWindowRect.size.width, 400.0);
        QCOMPARE(c->captureWindowRect.size.height, 300.0);

        pointer("mousemove 100 100 mousedown 1");
        pointer("mousemove 200 180");
        pointer("mousemove 300 250");
        QCOMPARE(SnipManager::sharedInstance()->captureState, int64_t(3));
        QTest::qWait(200);
        screenshot("overlay-dragging");
        // Undimmed inside the selection, dimmed outside it.
        const QImage shot = screenImage();
        const QRgb inside = shot.pixel(250, 200);
        const QRgb outside = shot.pixel(450, 350);
        QCOMPARE(QColor(inside), QColor("#3c8c3c"));
        QVERIFY(qGreen(outside) < 0x8c - 20);
        pointer("mouseup 1");
        QCOMPARE(SnipManager::sharedInstance()->captureState, int64_t(4));
        QTest::qWait(200);
        screenshot("overlay-adjusting");
        QVERIFY(!c->snipView->toolContainer()->isHidden());
        QVERIFY(confirmed.isEmpty());

        // The toolbar hangs under the bottom-right corner: a press on its
        // background changes nothing, a press on OK confirms at once.
        pointer("mousemove 256 265 click 1");
        QCOMPARE(SnipManager::sharedInstance()->captureState, int64_t(4));
        QVERIFY(!c->snipView->toolContainer()->isHidden());
        QVERIFY(confirmed.isEmpty());
        pointer("mousemove 277 265 mousedown 1");
        QCOMPARE(confirmed.size(), 1);
        pointer("mouseup 1");
        QVERIFY(cancelled.isEmpty());
        // From the pixel pressed to the pixel released, both included.
        QCOMPARE(confirmed.first().first().toRect(), QRect(100, 100, 201, 151));
        QVERIFY(!chooser.overlay());
        QTRY_VERIFY(!c);
    }

    // The pixel under the pointer decides what is highlighted, at the
    // screen's edges and at a window's edges alike; a double click there
    // confirms exactly the highlighted rectangle.
    void hoverAndConfirm_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QRect>("selection"); // in Qt coordinates
        const QRect screen(0, 0, 1280, 800), window(200, 150, 400, 300);
        QTest::newRow("screen's top row") << QPoint(900, 0) << screen;
        QTest::newRow("screen's bottom row") << QPoint(900, 799) << screen;
        QTest::newRow("screen's left column") << QPoint(0, 500) << screen;
        QTest::newRow("row above the window") << QPoint(300, 149) << screen;
        QTest::newRow("window's top row") << QPoint(300, 150) << window;
        QTest::newRow("window's bottom row") << QPoint(300, 449) << window;
        QTest::newRow("row below the window") << QPoint(300, 450) << screen;
        QTest::newRow("window's right column") << QPoint(599, 300) << window;
        QTest::newRow("column right of the window") << QPoint(600, 300) << screen;
    }
    void hoverAndConfirm()
    {
        QFETCH(QPoint, at);
        QFETCH(QRect, selection);
        SnipChoose chooser;
        QSignalSpy confirmed(&chooser, &SnipChoose::chooseConfirm);
        pointer("mousemove 700 600");
        chooser.startChoose();
        QVERIFY(QTest::qWaitForWindowExposed(chooser.overlay()));
        QPointer<SnipWindowController> c = controller();
        QVERIFY(c);
        pointer(QString("mousemove %1 %2").arg(at.x()).arg(at.y()));
        const NSRect cocoa = NSMakeRect(selection.x(), 800 - selection.y() - selection.height(),
                                        selection.width(), selection.height());
        QTRY_VERIFY(NSEqualRects(c->captureWindowRect, cocoa));
        // Drawn on the screen: the pointer is on it.
        QTRY_VERIFY(c->snipView->image().isValid());
        pointer("click --repeat 2 --delay 60 1");
        QTRY_COMPARE(confirmed.size(), 1);
        QCOMPARE(confirmed.first().first().toRect(), selection);
    }

    void doubleClickConfirmsHighlightedWindow()
    {
        SnipChoose chooser;
        QSignalSpy confirmed(&chooser, &SnipChoose::chooseConfirm);
        pointer("mousemove 900 600");
        chooser.startChoose();
        QVERIFY(QTest::qWaitForWindowExposed(chooser.overlay()));
        pointer("mousemove 500 400");
        pointer("click --repeat 2 --delay 60 1");
        QTRY_COMPARE(confirmed.size(), 1);
        QCOMPARE(confirmed.first().first().toRect(), QRect(200, 150, 400, 300));
        QVERIFY(!chooser.overlay());
    }

    void escapeCancels()
    {
        SnipChoose chooser;
        QSignalSpy confirmed(&chooser, &SnipChoose::chooseConfirm);
        QSignalSpy cancelled(&chooser, &SnipChoose::chooseCancel);
        chooser.startChoose();
        QVERIFY(QTest::qWaitForWindowExposed(chooser.overlay()));
        QWidget *overlay = chooser.overlay();
        // A second start while open replaces the callbacks only.
        chooser.startChoose();
        QCOMPARE(chooser.overlay(), overlay);
        pointer("key Escape");
        QTRY_COMPARE(cancelled.size(), 1);
        QVERIFY(confirmed.isEmpty());
        QVERIFY(!chooser.overlay());
    }

    // Switching to another virtual desktop ends the choice, as a change of
    // the screens does; other changes of the root's properties do not.
    void desktopChangeCancels()
    {
        SnipChoose chooser;
        QSignalSpy confirmed(&chooser, &SnipChoose::chooseConfirm);
        QSignalSpy cancelled(&chooser, &SnipChoose::chooseCancel);
        chooser.startChoose();
        QVERIFY(QTest::qWaitForWindowExposed(chooser.overlay()));
        QCOMPARE(QProcess::execute("xprop", {"-root", "-f", "_NET_NUMBER_OF_DESKTOPS", "32c", "-set",
                                              "_NET_NUMBER_OF_DESKTOPS", "2"}),
                 0);
        QTest::qWait(300);
        QVERIFY(cancelled.isEmpty());
        QCOMPARE(QProcess::execute("xprop", {"-root", "-f", "_NET_CURRENT_DESKTOP", "32c", "-set",
                                              "_NET_CURRENT_DESKTOP", "1"}),
                 0);
        QTRY_COMPARE(cancelled.size(), 1);
        QVERIFY(confirmed.isEmpty());
        QVERIFY(!chooser.overlay());
    }

    void chooserGoneBeforeTheChoice()
    {
        auto *chooser = new SnipChoose;
        chooser->startChoose();
        QVERIFY(QTest::qWaitForWindowExposed(chooser->overlay()));
        delete chooser;
        // The overlay outlives its chooser; confirming reaches nobody.
        pointer("mousemove 500 400");
        pointer("click --repeat 2 --delay 60 1");
        QTRY_VERIFY(!SnipManager::sharedInstance()->isWorking);
    }

    void frameAroundTheArea()
    {
        AreaDialog area;
        QSignalSpy changed(&area, &AreaDialog::areaChanged);
        area.hide();
        const QRect r(100, 99, 201, 151);
        area.setShowFrame(r.x(), r.y(), r.width(), r.height());
        area.show();
        QTRY_VERIFY(area.isFrameVisible());
        QTest::qWait(300);
        screenshot("area-frame");
        const QImage shot = screenImage();
        const QColor corner(0x00, 0xA1, 0xFF);
        const QColor border(0x13, 0x6F, 0xF0);
        // The corner marks sit on the two pixels just outside the area.
        QCOMPARE(QColor(shot.pixel(r.left() - 2, r.top() - 2)), corner);
        QCOMPARE(QColor(shot.pixel(r.right() + 2, r.bottom() + 2)), corner);
        QCOMPARE(QColor(shot.pixel(r.left() - 1, r.top() + 5)), corner);
        // Past the corner marks the left band is dashed.
        int blue = 0, other = 0;
        for (int y = r.top() + 25; y < r.bottom() - 25; ++y)
            QColor(shot.pixel(r.left() - 1, y)) == border ? ++blue : ++other;
        QVERIFY2(blue > 20 && other > 20, qPrintable(QString("%1 %2").arg(blue).arg(other)));
        // Nothing of the frame inside the area.
        for (int x = r.left(); x <= r.right(); x += 10) {
            QVERIFY(QColor(shot.pixel(x, r.top())) != corner && QColor(shot.pixel(x, r.top())) != border);
            QVERIFY(QColor(shot.pixel(x, r.bottom())) != corner && QColor(shot.pixel(x, r.bottom())) != border);
        }
        // Only the frame is part of the panel's shape: clicks reach the
        // windows below, and the frame itself reports nothing.
        QVERIFY(NSWindow::windowForWidget(area.frameWindow())->isShapedToContent());
        pointer(QString("mousemove %1 %2 click 1").arg(r.left() - 1).arg(r.top() + 40));
        QVERIFY(changed.isEmpty());

        area.hide();
        QTRY_VERIFY(!area.isFrameVisible());
        QTest::qWait(300);
        QVERIFY(QColor(screenImage().pixel(r.left() - 2, r.top() - 2)) != corner);
        // Hiding keeps the rectangle.
        QCOMPARE(area.frameView()->showFrame().origin.y, 800.0 - 99 - 151);
    }
};

PRIVATE_DISPLAY_TEST_MAIN(tst_AreaSelection)

#include "tst_AreaSelection.moc"

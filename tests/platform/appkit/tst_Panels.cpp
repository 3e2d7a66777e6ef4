// Floating and mask panels and the screen grab on a private X display.
#include "NSView.h"
#include "NSWindow.h"
#include "OCinterface.h"
#include "PrivateDisplay.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>
#include <QtTest>

namespace {

// A window filled with a single colour that counts mouse presses. It serves as the target under
// panels and as the known colour in screen grabs.
class SolidWindow : public QWidget
{
public:
    explicit SolidWindow(QColor c) : m_color(c) {}
    int presses = 0;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_color); }
    void mousePressEvent(QMouseEvent *) override { ++presses; }

private:
    QColor m_color;
};

// Like the area frame: transparent, with a 6-pixel red border only.
class FrameView : public QWidget
{
public:
    // A translucent background leaves every pixel outside the painted border see-through.
    FrameView() { setAttribute(Qt::WA_TranslucentBackground); }
    int presses = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The top, bottom, left and right strips, each 6 pixels thick, make up the whole painting.
        p.fillRect(QRect(0, 0, width(), 6), Qt::red);
        p.fillRect(QRect(0, height() - 6, width(), 6), Qt::red);
        p.fillRect(QRect(0, 0, 6, height()), Qt::red);
        p.fillRect(QRect(width() - 6, 0, 6, height()), Qt::red);
    }
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

QImage screenImage()
{
    // Window id 0 grabs the whole primary screen. Converting to RGB32 lets pixels from two grabs
    // be compared as plain values.
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

void settle(int ms = 300)
{
    // This pumps events in 20 ms slices for the given time, so that painting and server round
    // trips can finish before a grab or a check.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

class PanelsTest : public QObject
{
    Q_OBJECT
private slots:
    void maskPanelIsSeeThroughAndClickThrough();
    void maskPanelStaysWhileItCarriesAView();
    void chromelessMainWindow();
    void floatingPanelCoversScreenWithoutFocus();
    void grabMainScreen();
};

void PanelsTest::maskPanelIsSeeThroughAndClickThrough()
{
    SolidWindow below(QColor(20, 60, 200));
    below.setGeometry(100, 100, 500, 400);
    below.show();
    QVERIFY(QTest::qWaitForWindowExposed(&below));
    settle();
    // This reference grab is taken while only the window below is on screen.
    const QImage before = screenImage();

    auto *frame = new FrameView;
    frame->resize(200, 100);
    // Showing the mask panel gives frame a host window. The checks that follow expect that window
    // to cover the whole primary screen and to be shaped to its content.
    OCinterface::instance()->showMaskPanel(frame->winId());
    const int H = QGuiApplication::primaryScreen()->geometry().height();
    // Qt rectangle (300, 200, 200, 100) in Cocoa coordinates.
    OCinterface::instance()->setViewFrame(frame->winId(), 300, H - 200 - 100, 200, 100);
    NSWindow *panel = NSWindow::windowForWidget(frame->window());
    QVERIFY(panel);
    QVERIFY(panel->isShapedToContent());
    QCOMPARE(frame->window()->geometry(), QGuiApplication::primaryScreen()->geometry());
    QCOMPARE(frame->geometry(), QRect(300, 200, 200, 100));
    settle(600);

    const QImage after = screenImage();
    QCOMPARE(after.size(), before.size());
    const QRect border(300, 200, 200, 100);
    // The inner rectangle is (306, 206, 188, 88). Pixels between it and the border are the red
    // frame. Every other pixel, including the empty inside, must match the earlier grab exactly.
    const QRect inner = border.adjusted(6, 6, -6, -6);
    int changedOutside = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            const bool onBorder = border.contains(x, y) && !inner.contains(x, y);
            if (onBorder)
                continue;
            if (after.pixel(x, y) != before.pixel(x, y))
                ++changedOutside;
        }
    }
    QCOMPARE(changedOutside, 0);
    // (302, 202) lies in the top-left corner of the border, and (350, 297) lies in the bottom
    // strip, which covers y 294..299.
    QCOMPARE(QColor(after.pixel(302, 202)), QColor(Qt::red));
    QCOMPARE(QColor(after.pixel(350, 297)), QColor(Qt::red));

    // A click inside the frame, where the panel draws nothing, reaches the window below.
    QCOMPARE(xdotool("mousemove 400 250 click 1"), 0);
    // The wait lets the press travel through the X server before the count is read. The frame's
    // own count must stay zero.
    QTRY_COMPARE_WITH_TIMEOUT(below.presses, 1, 2000);
    QCOMPARE(frame->presses, 0);
    // A click elsewhere on the screen too.
    QCOMPARE(xdotool("mousemove 150 450 click 1"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(below.presses, 2, 2000);
    // A click on the border reaches the view.
    QCOMPARE(xdotool("mousemove 302 250 click 1"), 0);
    // x 302 is within the 6-pixel left strip, where the panel's shape includes the view.
    QTRY_COMPARE_WITH_TIMEOUT(frame->presses, 1, 2000);
    QCOMPARE(below.presses, 2);

    // The panel goes with its last view.
    QPointer<NSWindow> guard(panel);
    QPointer<QWidget> host(frame->window());
    delete frame;
    QTRY_VERIFY(guard.isNull());
    QVERIFY(host.isNull());
}

void PanelsTest::maskPanelStaysWhileItCarriesAView()
{
    auto *first = new FrameView;
    auto *second = new FrameView;
    OCinterface::instance()->showMaskPanel(first->winId());
    QPointer<NSWindow> panel(NSWindow::windowForWidget(first->window()));
    QVERIFY(panel);
    // A second view in the same content view keeps the panel alive after the first view is
    // deleted.
    panel->contentView()->addSubview(NSView::viewForWidget(second));
    delete first;
    // A short settle gives any deferred deletion time to run, so that its absence is meaningful.
    settle(100);
    QVERIFY(!panel.isNull());
    QVERIFY(panel->isVisible());
    delete second;
    QTRY_VERIFY(panel.isNull());
}

void PanelsTest::chromelessMainWindow()
{
    QMainWindow main;
    main.setGeometry(200, 150, 400, 300);
    OCinterface::instance()->setupWindowStyle(main.winId());
    NSWindow *window = NSWindow::windowForWidget(&main);
    QVERIFY(window);
    // The style mask is compared as an exact value, as are the autoresizing mask and the panel
    // values checked further down.
    QCOMPARE(window->styleMask(), NSWindowStyleMask(6));
    QVERIFY(!window->isOpaque());
    QVERIFY(!window->isMovableByWindowBackground());
    QVERIFY(window->hasShadow());
    QVERIFY(window->isStandardWindowButtonHidden(NSWindowZoomButton));
    QVERIFY(window->isStandardWindowButtonHidden(NSWindowMiniaturizeButton));
    QVERIFY(window->isStandardWindowButtonHidden(NSWindowCloseButton));
    NSView *view = NSView::viewForWidget(&main);
    QVERIFY(view->autoresizesSubviews());
    QCOMPARE(view->autoresizingMask(), 2ul);
    // The chromeless style also sets the Qt frameless flag on the widget.
    QVERIFY(main.windowFlags() & Qt::FramelessWindowHint);
    // Still an ordinary window of its own size and place, not shaped.
    QVERIFY(!window->isShapedToContent());
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QCOMPARE(main.geometry(), QRect(200, 150, 400, 300));
    // A second call finds the same window.
    OCinterface::instance()->setupWindowStyle(main.winId());
    QCOMPARE(NSWindow::windowForWidget(&main), window);
    QVERIFY(main.isVisible());
}

void PanelsTest::floatingPanelCoversScreenWithoutFocus()
{
    QLineEdit edit;
    edit.show();
    // The line edit is made active first, so the panel can later be shown not to take activation
    // from it.
    edit.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&edit));

    auto *overlay = new SolidWindow(QColor(0, 200, 0));
    overlay->resize(100, 100);
    OCinterface::instance()->showFloatingPanel(overlay->winId());
    QVERIFY(QTest::qWaitForWindowExposed(overlay));
    settle();
    // The view is the panel: it covers the main screen and floats on top.
    QVERIFY(overlay->isWindow());
    // The overlay's 100x100 size is replaced by the full geometry of the primary screen.
    QCOMPARE(overlay->geometry(), QGuiApplication::primaryScreen()->geometry());
    NSWindow *panel = NSWindow::windowForWidget(overlay);
    QVERIFY(panel);
    QCOMPARE(panel->level(), NSWindowLevel(2147483631));
    QCOMPARE(panel->collectionBehavior(), NSWindowCollectionBehavior(257));
    QCOMPARE(panel->styleMask(), NSWindowStyleMask(128));
    QVERIFY(overlay->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!panel->isShapedToContent());
    // Activation still stays with the line edit.
    QCOMPARE(QApplication::activeWindow(), &edit);
    const QImage shot = screenImage();
    // The point (640, 400) is the centre of the private display's default 1280x800 screen, and it
    // must show the panel's green.
    QCOMPARE(QColor(shot.pixel(640, 400)), QColor(0, 200, 0));

    // The panel goes with its view.
    QPointer<NSWindow> guard(panel);
    delete overlay;
    QTRY_VERIFY(guard.isNull());
}

void PanelsTest::grabMainScreen()
{
    SolidWindow w(QColor(250, 128, 0));
    w.setGeometry(40, 50, 120, 80);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    settle();
    const QPixmap pix = OCinterface::instance()->grabMainScreen();
    // The grab covers the whole primary screen at its geometry size.
    QCOMPARE(pix.size(), QGuiApplication::primaryScreen()->geometry().size());
    const QImage img = pix.toImage();
    // (100, 90) lies inside the window, which spans x 40..160 and y 50..130, while (30, 30) lies
    // outside it.
    QCOMPARE(QColor(img.pixel(100, 90)), QColor(250, 128, 0));
    QVERIFY(QColor(img.pixel(30, 30)) != QColor(250, 128, 0));
}

// The tests run on a private Xvfb display, so the clicks and grabs reach only this process.
PRIVATE_DISPLAY_TEST_MAIN(PanelsTest)

#include "tst_Panels.moc"

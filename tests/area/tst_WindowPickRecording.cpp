// A window picked in the area chooser and recorded, as a user does it on a
// desktop with a window manager: Start on the panel, the pointer on the
// window, a double click, the countdown, Stop. The file must hold exactly
// the window's inside: its first column and row first, and where the encoder
// needs an even size, all but its last column or row.
//
// The window is a plain X window placed on exact pixels, which a window at a
// scale factor can have and the toolkit's own windows cannot: the window
// manager frames it, the window list gives its inside. Each run has an X
// server of its own, with the scale given as the first argument:
//   single  one 3840x2160 screen;
//   scaled  the same screen shown at Qt scale factor 2 (1920x1080 points).

#include "GrayFrames.h"

#include "../TestWindowManager.h"
#include "../record/PanelSetup.h"

#include "AppSettings.h"
#include "ScreenGeometry.h"
#include "ScreenRecordWidget.h"
#include "SnipManager.h"
#include "SnipUtil.h"
#include "SnipWindow.h"
#include "SnipWindowController.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

#include <memory>

namespace {

using namespace GrayFrames;

QString g_layout;

// What the window shows, pixel by pixel: noise of 3x3 cells, with its first
// and last columns and rows white and the ones next to them black, so that a
// recording one pixel off, or short of a pixel at either end, shows plainly.
QImage windowPicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator rng(uint(size.width() * 7 + size.height()));
    for (int y = 0; y < size.height(); y += 3)
        for (int x = 0; x < size.width(); x += 3) {
            const int v = 40 + int(rng.bounded(176));
            for (int yy = y; yy < qMin(y + 3, size.height()); ++yy)
                for (int xx = x; xx < qMin(x + 3, size.width()); ++xx)
                    image.setPixel(xx, yy, qRgb(v, v, v));
        }
    const int w = size.width(), h = size.height();
    for (int i = 0; i < 2; ++i) {
        const QRgb c = i == 0 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        for (int x = 0; x < w; ++x) {
            image.setPixel(x, i, c);
            image.setPixel(x, h - 1 - i, c);
        }
        for (int y = 0; y < h; ++y) {
            image.setPixel(i, y, c);
            image.setPixel(w - 1 - i, y, c);
        }
    }
    return image;
}

Gray grayOf(const QImage &image)
{
    Gray g;
    g.width = image.width();
    g.height = image.height();
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            g.bytes.append(char(qGray(image.pixel(x, y))));
    return g;
}

// A top-level X window whose inside is at exact root pixels, showing a
// picture that the server paints by itself.
class PlacedWindow
{
public:
    PlacedWindow(const QRect &pixels, const QImage &picture)
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c))
            return;
        xcb_screen_t *s = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_root = s->root;

        m_pixmap = xcb_generate_id(m_c);
        xcb_create_pixmap(m_c, s->root_depth, m_pixmap, s->root, uint16_t(pixels.width()),
                          uint16_t(pixels.height()));
        const xcb_gcontext_t gc = xcb_generate_id(m_c);
        xcb_create_gc(m_c, gc, m_pixmap, 0, nullptr);
        // In strips, each well inside the smallest request a server takes.
        const int rows = qMax(1, 60000 / (picture.width() * 4));
        for (int y = 0; y < picture.height(); y += rows) {
            const int n = qMin(rows, picture.height() - y);
            xcb_put_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_pixmap, gc, uint16_t(picture.width()),
                          uint16_t(n), 0, int16_t(y), 0, s->root_depth,
                          uint32_t(picture.bytesPerLine() * n), picture.constScanLine(y));
        }
        xcb_free_gc(m_c, gc);

        m_window = xcb_generate_id(m_c);
        const uint32_t values[] = {m_pixmap};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, s->root, int16_t(pixels.x()),
                          int16_t(pixels.y()), uint16_t(pixels.width()), uint16_t(pixels.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXMAP, values);
        const QByteArray name("Picked window");
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(name.size()), name.constData());
        // The place and size are the user's, fixed, and name the inside
        // itself (static gravity): the frame goes around it.
        enum { USPosition = 1, USSize = 2, PMinSize = 16, PMaxSize = 32, PWinGravity = 512 };
        uint32_t hints[18] = {};
        hints[0] = USPosition | USSize | PMinSize | PMaxSize | PWinGravity;
        hints[1] = uint32_t(pixels.x());
        hints[2] = uint32_t(pixels.y());
        hints[3] = hints[5] = hints[7] = uint32_t(pixels.width());
        hints[4] = hints[6] = hints[8] = uint32_t(pixels.height());
        hints[17] = XCB_GRAVITY_STATIC;
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        xcb_map_window(m_c, m_window);
        xcb_flush(m_c);
    }
    ~PlacedWindow()
    {
        if (m_window)
            xcb_destroy_window(m_c, m_window);
        if (m_pixmap)
            xcb_free_pixmap(m_c, m_pixmap);
        xcb_disconnect(m_c);
    }

    // Where the inside is on the root, once the window is shown there.
    QRect inside() const
    {
        QRect r;
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, m_window), nullptr);
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, m_window), nullptr);
        xcb_translate_coordinates_reply_t *t = xcb_translate_coordinates_reply(
            m_c, xcb_translate_coordinates(m_c, m_window, m_root, 0, 0), nullptr);
        if (a && g && t && a->map_state == XCB_MAP_STATE_VIEWABLE)
            r = QRect(t->dst_x, t->dst_y, g->width, g->height);
        free(a);
        free(g);
        free(t);
        return r;
    }

    // Asks the window manager to put the inside there.
    void moveTo(QPoint at)
    {
        const uint32_t values[] = {uint32_t(at.x()), uint32_t(at.y())};
        xcb_configure_window(m_c, m_window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        xcb_flush(m_c);
    }

private:
    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0, m_window = 0;
    xcb_pixmap_t m_pixmap = 0;
};

// The X pixel in the middle of the point the Qt global position names.
QPoint pixelOf(QPoint global)
{
    const QRect px = ScreenGeometry::pixelsFromPoints(QRectF(ScreenGeometry::pointsFromQt(QPointF(global)), QSizeF(1, 1)));
    return px.center();
}

bool movePointer(QPoint pixel)
{
    return xdotool("mousemove " + std::to_string(pixel.x()) + " " + std::to_string(pixel.y())) == 0;
}

// A click on the widget's middle, through the server at whatever scale.
bool clickWidget(QWidget *w)
{
    RealInput::Arrivals &arrived = RealInput::Arrivals::instance();
    const int before = arrived.buttons;
    if (!movePointer(pixelOf(w->mapToGlobal(w->rect().center()))) || xdotool("click 1") != 0)
        return false;
    const bool ok = RealInput::waitFor([&] { return arrived.buttons > before; });
    RealInput::runPosted();
    return ok;
}

// The mean grey of a column (or a row) of the frame.
double columnMean(const Gray &g, int x)
{
    double sum = 0;
    for (int y = 0; y < g.height; ++y)
        sum += g.at(x, y);
    return sum / g.height;
}
double rowMean(const Gray &g, int y)
{
    double sum = 0;
    for (int x = 0; x < g.width; ++x)
        sum += g.at(x, y);
    return sum / g.width;
}

} // namespace

class tst_WindowPickRecording : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    ScreenRecordWidget *m_panel = nullptr;

private slots:
    void initTestCase()
    {
        writeSetting("Other/IMAGE_QUALITY", 2);
        PanelSetup::prepare(m_dir.path());
        m_panel = new ScreenRecordWidget(nullptr);
        PanelSetup::show(m_panel);
        QVERIFY(QTest::qWaitForWindowExposed(m_panel));
        // Up and to the right, clear of the windows picked.
        m_panel->move(960, 0);
        QTRY_COMPARE(m_panel->pos(), QPoint(960, 0));
        QVERIFY(clickWidget(m_panel->findChild<QRadioButton *>("rbAreaRecord")));
        QVERIFY(m_panel->findChild<QRadioButton *>("rbAreaRecord")->isChecked());
    }
    void cleanupTestCase() { delete m_panel; }
    // A case that failed half way leaves the next one the panel at rest.
    void cleanup()
    {
        SnipManager::sharedInstance()->endCapture();
        if (m_panel->currentStatus() != 0 || m_panel->isCountingDown()) {
            RealInput::closeFailureBoxes(m_panel);
            QVERIFY(clickWidget(m_panel->findChild<QPushButton *>("btnStopRecord")));
            QTRY_VERIFY_WITH_TIMEOUT(m_panel->waitForStopOutcome(1000), 60000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->currentStatus() == 0 && !m_panel->isStarting(), 10000);
    }

    void pickedWindowIsRecorded_data()
    {
        QTest::addColumn<QRect>("window"); // its inside, in X pixels
        QTest::newRow("odd place, odd size") << QRect(603, 1003, 501, 301);
        QTest::newRow("even place, odd size") << QRect(604, 1004, 501, 301);
        QTest::newRow("odd place, even size") << QRect(603, 1003, 500, 300);
    }
    void pickedWindowIsRecorded()
    {
        QFETCH(QRect, window);
        const QImage picture = windowPicture(window.size());
        PlacedWindow placed(window, picture);
        if (!RealInput::waitFor([&] { return placed.inside().isValid(); }, 10000))
            QFAIL("the window did not come up");
        if (placed.inside() != window) {
            placed.moveTo(window.topLeft());
            RealInput::waitFor([&] { return placed.inside() == window; }, 5000);
        }
        QCOMPARE(placed.inside(), window);
        QTest::qWait(300);

        // Start, then the chooser: hovering the window highlights it.
        QVERIFY(clickWidget(m_panel->findChild<QPushButton *>("btnStartRecord")));
        SnipManager *chooser = SnipManager::sharedInstance();
        QTRY_VERIFY(chooser->isWorking && !chooser->windowControllerArray.isEmpty());
        QPointer<SnipWindowController> c = chooser->windowControllerArray.first();
        QVERIFY(c && c->snipWindow());
        QVERIFY(QTest::qWaitForWindowExposed(c->snipWindow()->hostWidget()));
        QVERIFY(movePointer(window.center()));
        // Within a point of the window: what exactly is picked shows in the file.
        const QRectF points = ScreenGeometry::pointsFromPixels(window);
        const double H = QGuiApplication::primaryScreen()->size().height();
        const auto near = [](NSRect a, NSRect b) {
            return std::abs(a.origin.x - b.origin.x) < 1 && std::abs(a.origin.y - b.origin.y) < 1
                && std::abs(a.size.width - b.size.width) < 1 && std::abs(a.size.height - b.size.height) < 1;
        };
        const NSRect cocoa = NSMakeRect(points.x(), H - points.bottom(), points.width(), points.height());
        QTRY_VERIFY2(near(c->captureWindowRect, cocoa), qPrintable(SnipUtil::stringFromRect(c->captureWindowRect)));
        QVERIFY(xdotool("click --repeat 2 --delay 60 1") == 0);
        QTRY_VERIFY(!chooser->isWorking);
        // Out of the way while recording.
        QVERIFY(movePointer(pixelOf(m_panel->mapToGlobal(QPoint(20, 20)))));

        QTRY_COMPARE_WITH_TIMEOUT(m_panel->currentStatus(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() >= 1, 8000);
        QString file;
        PanelSetup::stopAndExpectSaved(m_panel, [this] {
            return clickWidget(m_panel->findChild<QPushButton *>("btnStopRecord"));
        }, &file);
        QVERIFY(!file.isEmpty());

        // The window's first pixel first; an odd side loses its last pixel.
        const QSize expected(window.width() - window.width() % 2, window.height() - window.height() % 2);
        QCOMPARE(videoSize(file), expected);
        const Gray frame = grayFrame({"-ss", "0.5", "-i", file}, expected);
        QCOMPARE(frame.bytes.size(), expected.width() * expected.height());
        const Gray inside = grayOf(picture);

        const double here = difference(frame, inside, QPoint(0, 0), 0, 0);
        QString report = QString("at the window's inside: %1").arg(here, 0, 'f', 1);
        double nearest = 1e9;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0)
                    continue;
                const double off = difference(frame, inside, QPoint(0, 0), dx, dy);
                nearest = qMin(nearest, off);
                report += QString(", %1 %2: %3").arg(dx).arg(dy).arg(off, 0, 'f', 1);
            }
        qInfo("%s: %s", QTest::currentDataTag(), qPrintable(report));
        QVERIFY2(here < 12, qPrintable(report));
        QVERIFY2(here * 2 < nearest, qPrintable(report));
        // The edges, line by line: the file's first and last columns and rows
        // are the window's own ones at those places.
        const int w = expected.width(), h = expected.height();
        const struct
        {
            const char *what;
            double got, wanted;
        } edges[] = {
            {"first column", columnMean(frame, 0), columnMean(inside, 0)},
            {"first row", rowMean(frame, 0), rowMean(inside, 0)},
            {"last column", columnMean(frame, w - 1), columnMean(inside, w - 1)},
            {"last row", rowMean(frame, h - 1), rowMean(inside, h - 1)},
        };
        for (const auto &e : edges)
            QVERIFY2(std::abs(e.got - e.wanted) < 40,
                     qPrintable(QString("%1: %2, the window's %3").arg(e.what).arg(e.got).arg(e.wanted)));
    }
};

int main(int argc, char **argv)
{
    g_layout = argc > 1 ? QString::fromLatin1(argv[1]) : QString("single");
    // The layout is this program's own argument, not the test runner's.
    if (argc > 1) {
        for (int i = 1; i + 1 < argc; ++i)
            argv[i] = argv[i + 1];
        --argc;
    }
    PrivateDisplay display;
    if (!display.start("3840x2160x24")) {
        fprintf(stderr, "cannot start a private X display\n");
        return 1;
    }
    TestWindowManager windowManager;
    if (!windowManager.start()) {
        fprintf(stderr, "cannot start a window manager on the private display\n");
        return 1;
    }
    if (g_layout == "scaled")
        qputenv("QT_SCALE_FACTOR", "2");
    else
        qunsetenv("QT_SCALE_FACTOR");
    int result = 0;
    {
        QApplication app(argc, argv);
        tst_WindowPickRecording test;
        result = QTest::qExec(&test, argc, argv);
    }
    windowManager.stop();
    return result;
}

#include "tst_WindowPickRecording.moc"

// Drawing overlay under a real X display: shapes drawn with synthetic mouse
// input must change exactly the pixels under them, clear must bring back the
// screen picture, the tool bar must stay on the screen, and the overlay must
// go away for good once closed.

#include "DrawWidget.h"

#include <QApplication>
#include <QBackingStore>
#include <QPaintEngine>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineF>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QVector>
#include <QWindow>
#include <QtMath>
#include <QtTest>

#include <cmath>

namespace {

using Path = QVector<QPoint>;

// A full-screen patterned window, so the picture the overlay takes of the
// screen is not a uniform colour.
class Backdrop : public QWidget
{
public:
    Backdrop()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

    static QColor colourAt(int x, int y)
    {
        const int cx = x / 40, cy = y / 40;
        return QColor(cx % 2 ? 40 : 90, cy % 2 ? 120 : 170, (cx + cy) % 3 ? 30 : 200);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        for (int y = 0; y < height(); y += 40)
            for (int x = 0; x < width(); x += 40)
                p.fillRect(x, y, 40, 40, colourAt(x, y));
    }
};

double distanceToSegment(const QPointF &p, const QPointF &a, const QPointF &b)
{
    const QPointF ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    double t = len2 > 0 ? QPointF::dotProduct(p - a, ab) / len2 : 0;
    t = qBound(0.0, t, 1.0);
    const QPointF q = a + t * ab;
    return std::hypot(p.x() - q.x(), p.y() - q.y());
}

double distanceToShape(const QPointF &p, const QVector<QLineF> &segments, double trim = 0)
{
    double best = 1e9;
    for (const QLineF &s : segments) {
        const double len = s.length();
        if (len <= 2 * trim)
            continue;
        const QPointF along = (s.p2() - s.p1()) / len * trim;
        best = qMin(best, distanceToSegment(p, s.p1() + along, s.p2() - along));
    }
    return best;
}

// Collects the areas of a window that are repainted on screen. Paints into
// another device (grab(), or the window layer measuring the window's shape)
// are not repaints: they are told apart by the device a painter opened on
// the window actually draws on.
class PaintLog : public QObject
{
public:
    QRegion painted;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() != QEvent::Paint)
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        QPainter probe(widget);
        const bool onScreen = widget->backingStore()
                              && probe.paintEngine()->paintDevice() == widget->backingStore()->paintDevice();
        probe.end();
        if (onScreen)
            painted += static_cast<QPaintEvent *>(e)->region();
        return false;
    }
};

QImage render(QWidget *w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestDrawWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void freshOverlay();
    void drawsExactPixels_data();
    void drawsExactPixels();
    void clearRestoresScreenAndPenReturns();
    void mouseToolDrawsNothing();
    void toolBarStaysOnScreen_data();
    void toolBarStaysOnScreen();
    void hitTestUsesOverlayCoordinates();
    void closeButtonEmitsOnceAndReleases();
    void hiddenOverlayIsReleased();

private:
    DrawWidget *open();
    void press(const QPoint &p);
    void moveTo(const QPoint &p);
    void release(const QPoint &p);
    void stroke(const Path &path);
    void clickChild(const char *name);

    Backdrop *m_backdrop = nullptr;
    QPointer<DrawWidget> m_overlay;
};

void TestDrawWidget::initTestCase()
{
    m_backdrop = new Backdrop;
    m_backdrop->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_backdrop));
    QTest::qWait(100);
}

void TestDrawWidget::cleanupTestCase()
{
    delete m_backdrop;
}

void TestDrawWidget::init()
{
    QTestPrivate::qtestMouseButtons = Qt::NoButton;
}

void TestDrawWidget::cleanup()
{
    delete m_overlay.data();
}

DrawWidget *TestDrawWidget::open()
{
    // The overlay takes its picture from the screen: let the X server show
    // the backdrop again where the previous overlay was.
    m_backdrop->update();
    QTest::qWait(20);
    QScreen *screen = QGuiApplication::primaryScreen();
    const auto settled = [&] {
        const QImage shot = screen->grabWindow(0, 250, 350, 700, 600).toImage();
        for (int y = 0; y < shot.height(); y += 5)
            for (int x = 0; x < shot.width(); x += 5)
                if (shot.pixelColor(x, y) != Backdrop::colourAt(250 + x, 350 + y))
                    return false;
        return true;
    };
    for (int i = 0; i < 50 && !settled(); ++i)
        QTest::qWait(20);

    m_overlay = new DrawWidget(nullptr);
    m_overlay->show();
    if (!QTest::qWaitForWindowExposed(m_overlay.data()))
        return nullptr;
    return m_overlay.data();
}

void TestDrawWidget::press(const QPoint &p)
{
    QTest::mousePress(m_overlay->windowHandle(), Qt::LeftButton, Qt::NoModifier, p);
}

void TestDrawWidget::moveTo(const QPoint &p)
{
    QTest::mouseMove(m_overlay->windowHandle(), p);
}

void TestDrawWidget::release(const QPoint &p)
{
    QTest::mouseRelease(m_overlay->windowHandle(), Qt::LeftButton, Qt::NoModifier, p);
}

void TestDrawWidget::stroke(const Path &path)
{
    press(path.first());
    for (int i = 1; i < path.size(); ++i)
        moveTo(path.at(i));
    release(path.last());
}

void TestDrawWidget::clickChild(const char *name)
{
    auto *button = m_overlay->findChild<QPushButton *>(QLatin1String(name));
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton);
}

void TestDrawWidget::freshOverlay()
{
    DrawWidget *w = open();
    QVERIFY(w);
    QCOMPARE(w->size(), QGuiApplication::primaryScreen()->size());

    auto *pen = w->findChild<QPushButton *>("btnPen");
    QVERIFY(pen && pen->isChecked());
    QVERIFY(w->findChild<QPushButton *>("btnText")->isHidden());
    QVERIFY(w->findChild<QPushButton *>("btnEraser")->isHidden());
    QVERIFY(!w->findChild<QPushButton *>("btnLine")->isHidden());
    QCOMPARE(w->findChild<QComboBox *>("comboBox")->currentText(), QString("1"));

    // The tool bar's texts fit their fixed places whatever the display's DPI.
    auto *title = w->findChild<QLabel *>("label_6");
    QVERIFY(title);
    QVERIFY(title->fontMetrics().horizontalAdvance(QString::fromUtf8("画图工具")) <= title->width());
    auto *combo = w->findChild<QComboBox *>("comboBox");
    QVERIFY(combo->fontMetrics().height() <= combo->height());

    // The picture is the screen as it was when the overlay opened: away from
    // the tool bar it shows the backdrop. Other windows may come and go on
    // the shared display, so a clear majority is enough.
    const QImage shown = render(w);
    int same = 0, total = 0;
    for (int y = 620; y < 1000; y += 7) {
        for (int x = 300; x < 1800; x += 13) {
            ++total;
            if (shown.pixelColor(x, y) == Backdrop::colourAt(x, y))
                ++same;
        }
    }
    QVERIFY2(same * 10 > total * 8, qPrintable(QString("%1 of %2").arg(same).arg(total)));
}

void TestDrawWidget::drawsExactPixels_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("thickness");
    QTest::addColumn<Path>("path");             // press, moves, release
    QTest::addColumn<QVector<QLineF>>("shape"); // what must end up drawn

    const Path line{{400, 500}, {600, 650}, {650, 560}, {700, 500}};
    const QVector<QLineF> lineShape{QLineF(400, 500, 700, 500)};

    const Path rect{{400, 400}, {900, 800}, {500, 520}, {650, 600}};
    const QVector<QLineF> rectShape{QLineF(400, 400, 650, 400), QLineF(650, 400, 650, 600),
                                    QLineF(650, 600, 400, 600), QLineF(400, 600, 400, 400)};

    const Path pen{{300, 700}, {400, 700}, {400, 800}, {500, 900}, {600, 900}};
    const QVector<QLineF> penShape{QLineF(300, 700, 400, 700), QLineF(400, 700, 400, 800),
                                   QLineF(400, 800, 500, 900), QLineF(500, 900, 600, 900)};

    for (int t : {1, 4, 5}) {
        QTest::addRow("line/%d", t) << "btnLine" << t << line << lineShape;
        QTest::addRow("rect/%d", t) << "btnRect" << t << rect << rectShape;
        QTest::addRow("pen/%d", t) << "btnPen" << t << pen << penShape;
    }
}

void TestDrawWidget::drawsExactPixels()
{
    QFETCH(QString, tool);
    QFETCH(int, thickness);
    QFETCH(Path, path);
    QFETCH(QVector<QLineF>, shape);

    DrawWidget *w = open();
    QVERIFY(w);
    clickChild(tool.toLatin1().constData());
    w->findChild<QComboBox *>("comboBox")->setCurrentIndex(thickness - 1);

    const QImage before = render(w);

    // Half-way through a line or rectangle only the preview changes; the
    // committed picture must not show the intermediate positions later.
    // Each move repaints only around the shape it replaces and the one it
    // shows (for the pen, whose view trails one segment behind, the last two
    // segments), and at least the part that has just come into view.
    PaintLog log;
    w->installEventFilter(&log);
    const bool freehand = tool == "btnPen";
    const int margin = thickness / 2 + 3;
    press(path.first());
    for (int i = 1; i < path.size(); ++i) {
        log.painted = QRegion();
        moveTo(path.at(i));
        QTRY_VERIFY_WITH_TIMEOUT(!log.painted.isEmpty(), 1000);
        QTest::qWait(10);
        const QPoint anchor = freehand ? path.at(qMax(0, i - 2)) : path.first();
        const QRect allowed = (QRect(anchor, path.at(i - 1)).normalized()
                               | QRect(anchor, path.at(i)).normalized()
                               | QRect(path.at(i - 1), path.at(i)).normalized())
                                  .adjusted(-margin, -margin, margin, margin);
        const QRect shown = freehand ? QRect(anchor, path.at(i - 1)).normalized()
                                     : QRect(path.first(), path.at(i)).normalized();
        const QRect bounds = log.painted.boundingRect();
        QVERIFY2(allowed.contains(bounds),
                 qPrintable(QString("move %1 repainted %2,%3 %4x%5").arg(i).arg(bounds.x())
                                .arg(bounds.y()).arg(bounds.width()).arg(bounds.height())));
        QVERIFY2(log.painted.contains(shown), qPrintable(QString("move %1").arg(i)));
    }
    w->removeEventFilter(&log);

    // On screen, earlier previews are gone, and the freehand stroke shows at
    // least up to the point before the last.
    QVector<QLineF> gone, kept;
    for (int i = 1; i < path.size() - 1; ++i) {
        const QPointF a = path.first(), b = path.at(i);
        if (freehand)
            kept << QLineF(path.at(i - 1), b);
        else if (tool == "btnLine")
            gone << QLineF(a, b);
        else
            gone << QLineF(a.x(), a.y(), b.x(), a.y()) << QLineF(b.x(), a.y(), b.x(), b.y())
                 << QLineF(b.x(), b.y(), a.x(), b.y()) << QLineF(a.x(), b.y(), a.x(), a.y());
    }
    const auto screenMatches = [&] {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        for (const QLineF &s : gone) {
            for (qreal t = 0; t <= 1; t += 0.05) {
                const QPointF p = s.pointAt(t);
                if (distanceToShape(p, shape) > thickness + 4
                    && screen.pixel(p.toPoint()) == qRgb(255, 0, 0))
                    return false;
            }
        }
        for (const QLineF &s : kept) {
            if (screen.pixel(s.center().toPoint()) != qRgb(255, 0, 0))
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(screenMatches(), 1000);
    release(path.last());

    const QImage after = render(w);
    QCOMPARE(after.size(), before.size());

    // Aliased strokes: pixels well inside the pen must be pure red, pixels
    // clear of it (allowing for square caps and pixel rounding) untouched,
    // and anything in between either untouched or red.
    const QRgb red = qRgb(255, 0, 0);
    const double must = (thickness - 1) / 2;
    const double may = thickness / 2.0 + 1.5;
    int wrongOutside = 0, missingInside = 0, notRed = 0, changed = 0;
    for (int y = 0; y < after.height(); ++y) {
        const QRgb *a = reinterpret_cast<const QRgb *>(after.constScanLine(y));
        const QRgb *b = reinterpret_cast<const QRgb *>(before.constScanLine(y));
        for (int x = 0; x < after.width(); ++x) {
            const bool differs = a[x] != b[x];
            changed += differs;
            if (!differs && a[x] != red && x >= 250 && x <= 950 && y >= 350 && y <= 950) {
                // Joins and caps are left to the tolerance band.
                const double d = distanceToShape(QPointF(x, y), shape, thickness);
                if (d <= must)
                    ++missingInside;
                continue;
            }
            if (!differs)
                continue;
            const double d = distanceToShape(QPointF(x, y), shape);
            if (d > may)
                ++wrongOutside;
            else if (a[x] != red)
                ++notRed;
        }
    }
    QCOMPARE(wrongOutside, 0);
    QCOMPARE(notRed, 0);
    QCOMPARE(missingInside, 0);

    // The amount of ink follows the thickness: about length x thickness.
    double length = 0;
    for (const QLineF &s : shape)
        length += s.length();
    const double expected = length * thickness;
    QVERIFY2(changed > expected * 0.85 && changed < expected * 1.15 + 40,
             qPrintable(QString("changed %1, expected about %2").arg(changed).arg(expected)));
}

void TestDrawWidget::clearRestoresScreenAndPenReturns()
{
    DrawWidget *w = open();
    QVERIFY(w);
    w->findChild<QComboBox *>("comboBox")->setCurrentIndex(2);
    const QImage before = render(w);

    stroke({{300, 700}, {400, 700}, {400, 800}});
    clickChild("btnLine");
    stroke({{500, 500}, {900, 900}});
    clickChild("btnRect");
    stroke({{1000, 300}, {1200, 500}});
    QVERIFY(render(w) != before);

    clickChild("btnClear");
    QCOMPARE(render(w), before);

    // After clear no tool draws; the release returns to the tool held before
    // the last tool-bar drag, which for a fresh overlay is the pen.
    stroke({{600, 300}, {800, 300}});
    QCOMPARE(render(w), before);
    stroke({{600, 300}, {800, 300}});
    const QImage drawn = render(w);
    QCOMPARE(drawn.pixel(700, 300), qRgb(255, 0, 0));
    QCOMPARE(drawn.pixel(700, 320), before.pixel(700, 320));
}

void TestDrawWidget::mouseToolDrawsNothing()
{
    DrawWidget *w = open();
    QVERIFY(w);
    clickChild("btnLine");
    clickChild("btnMouse");
    const QImage before = render(w);
    stroke({{500, 500}, {600, 600}, {700, 650}});
    QCOMPARE(render(w), before);
    // The mouse tool falls back to tool 0 on its first move, and the release
    // restores the saved tool, which for a fresh overlay is the pen.
    stroke({{500, 800}, {700, 800}});
    QCOMPARE(render(w).pixel(600, 800), qRgb(255, 0, 0));
}

void TestDrawWidget::toolBarStaysOnScreen_data()
{
    QTest::addColumn<QPoint>("target");  // where the grab point is dragged to
    QTest::addColumn<QString>("expect"); // which edges the tool bar ends on

    QTest::newRow("bottom right") << QPoint(1919, 1079) << "right bottom";
    QTest::newRow("top left") << QPoint(1, 1) << "left top";
    QTest::newRow("far right, middle") << QPoint(1915, 500) << "right";
    QTest::newRow("inside") << QPoint(800, 400) << "";
}

void TestDrawWidget::toolBarStaysOnScreen()
{
    QFETCH(QPoint, target);
    QFETCH(QString, expect);

    DrawWidget *w = open();
    QVERIFY(w);
    auto *frame = w->findChild<QFrame *>("frame");
    QVERIFY(frame);
    const QImage before = render(w);
    const QRect start = frame->geometry();
    const QPoint grip = start.topLeft() + QPoint(4, 4); // title strip, clear of its label
    const QPoint offset = grip - start.topLeft();

    press(grip);
    QPoint p = grip;
    for (int i = 1; i <= 10; ++i) {
        p = grip + (target - grip) * i / 10;
        moveTo(p);
    }
    release(p);

    const QRect end = frame->geometry();
    QVERIFY2(w->rect().contains(end), qPrintable(QString("%1,%2").arg(end.x()).arg(end.y())));
    QCOMPARE(end.size(), start.size());
    if (expect.contains("right"))
        QCOMPARE(end.right(), w->rect().right());
    if (expect.contains("bottom"))
        QCOMPARE(end.bottom(), w->rect().bottom());
    if (expect.contains("left"))
        QCOMPARE(end.left(), 0);
    if (expect.contains("top"))
        QCOMPARE(end.top(), 0);
    if (expect.isEmpty())
        QCOMPARE(end.topLeft(), target - offset);

    // The drag draws nothing, and the pen is back afterwards.
    frame->hide();
    QImage afterDrag = render(w);
    frame->show();
    QImage beforeNoBar = before;
    {
        // compare away from both tool-bar positions
        QPainter pa(&afterDrag), pb(&beforeNoBar);
        for (QPainter *pp : {&pa, &pb}) {
            pp->fillRect(start, Qt::black);
            pp->fillRect(end, Qt::black);
        }
    }
    QCOMPARE(afterDrag, beforeNoBar);
    stroke({{500, 900}, {700, 900}});
    QCOMPARE(render(w).pixel(600, 900), qRgb(255, 0, 0));
}

void TestDrawWidget::hitTestUsesOverlayCoordinates()
{
    // A primary screen that does not start at the desktop's origin: the
    // overlay sits away from (0, 0), and a press on the tool bar's lower
    // right corner must still grab the tool bar.
    DrawWidget *w = open();
    QVERIFY(w);
    w->move(60, 45);
    QTRY_COMPARE(w->windowHandle()->geometry().topLeft(), QPoint(60, 45));
    auto *frame = w->findChild<QFrame *>("frame");
    const QRect start = frame->geometry();
    const QImage before = render(w);

    const QPoint grip = start.bottomRight() - QPoint(4, 4); // margin under the thickness box
    press(grip);
    moveTo(grip + QPoint(-20, -20));
    moveTo(grip + QPoint(-40, -30));
    release(grip + QPoint(-40, -30));

    QCOMPARE(frame->geometry().topLeft(), start.topLeft() + QPoint(-40, -30));
    frame->hide();
    QImage after = render(w);
    QImage expected = before;
    {
        QPainter pa(&after), pb(&expected);
        for (QPainter *pp : {&pa, &pb}) {
            pp->fillRect(start, Qt::black);
            pp->fillRect(frame->geometry(), Qt::black);
        }
    }
    QCOMPARE(after, expected);
}

void TestDrawWidget::closeButtonEmitsOnceAndReleases()
{
    DrawWidget *w = open();
    QVERIFY(w);
    QSignalSpy spy(w, &DrawWidget::closeSignal);
    clickChild("btnClose");
    QCOMPARE(spy.count(), 1);
    QVERIFY(m_overlay.isNull() || !m_overlay->isVisible());
    QTRY_VERIFY(m_overlay.isNull());
    QCOMPARE(spy.count(), 1);
}

void TestDrawWidget::hiddenOverlayIsReleased()
{
    // The recording panel hides the overlay when the drawing tool is switched
    // off and makes a new one on the next opening; the hidden one must not
    // stay behind with its screen images.
    DrawWidget *w = open();
    QVERIFY(w);
    QSignalSpy spy(w, &DrawWidget::closeSignal);
    w->hide();
    QTRY_VERIFY(m_overlay.isNull());
    QCOMPARE(spy.count(), 0);

    QPointer<DrawWidget> second = open();
    QVERIFY(second);
    second->close();
    QTRY_VERIFY(second.isNull());
}

QTEST_MAIN(TestDrawWidget)
#include "tst_DrawWidget.moc"

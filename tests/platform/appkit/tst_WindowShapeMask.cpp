// How a window's shape is measured: opaque windows without rendering,
// translucent ones at most once per interval and always after the last change.
#include "WindowShapeMask.h"

#include <QApplication>
#include <QBackingStore>
#include <QPaintEngine>
#include <QPainter>
#include <QtTest>

namespace {

// Draws a square at a settable place; counts the paints that measure it
// (renders into an image) apart from its own.
class Square : public QWidget
{
public:
    explicit Square(bool translucent)
    {
        setAttribute(Qt::WA_TranslucentBackground, translucent);
        setGeometry(0, 0, 400, 300);
    }
    QRect square{10, 10, 20, 20};
    int renders = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (backingStore() && p.paintEngine()->paintDevice() != backingStore()->paintDevice())
            ++renders;
        p.fillRect(square, Qt::red);
    }
};

} // namespace

class WindowShapeMaskTest : public QObject
{
    Q_OBJECT
private slots:
    void opaqueWindowIsItsRectangle();
    void translucentWindowFollowsWhatItDraws();
    void repaintsAreMeasuredAtMostOncePerInterval();
};

void WindowShapeMaskTest::opaqueWindowIsItsRectangle()
{
    Square w(false);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *mask = new WindowShapeMask(&w);
    QTRY_COMPARE(mask->appliedRegion(), QRegion(w.rect()));
    for (int i = 0; i < 5; ++i) {
        w.repaint();
        QTest::qWait(10);
    }
    w.resize(500, 200);
    QTRY_COMPARE(mask->appliedRegion(), QRegion(0, 0, 500, 200));
    QCOMPARE(w.renders, 0);
}

void WindowShapeMaskTest::translucentWindowFollowsWhatItDraws()
{
    Square w(true);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *mask = new WindowShapeMask(&w);
    QTRY_COMPARE(mask->appliedRegion(), QRegion(w.square));
    w.square = QRect(100, 50, 30, 40);
    w.update();
    QTRY_COMPARE(mask->appliedRegion(), QRegion(w.square));
}

void WindowShapeMaskTest::repaintsAreMeasuredAtMostOncePerInterval()
{
    Square w(true);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *mask = new WindowShapeMask(&w);
    QTRY_COMPARE(mask->appliedRegion(), QRegion(w.square));
    // A stroke drawn on every mouse move, a few milliseconds apart.
    QElapsedTimer t;
    t.start();
    const int before = w.renders;
    const int moves = 60;
    for (int i = 0; i < moves; ++i) {
        w.square = QRect(10 + 5 * i, 10, 20, 20);
        w.repaint();
        QTest::qWait(5);
    }
    const qint64 spent = t.elapsed();
    // The last stroke is measured once the interval has passed.
    QTRY_COMPARE(mask->appliedRegion(), QRegion(w.square));
    const int measured = w.renders - before;
    QVERIFY2(measured <= spent / WindowShapeMask::kMinInterval + 2,
             qPrintable(QString("%1 measurements in %2 ms").arg(measured).arg(spent)));
    QVERIFY(measured < moves / 2);
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    WindowShapeMaskTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WindowShapeMask.moc"

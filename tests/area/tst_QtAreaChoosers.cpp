// The all-Qt area chooser and the resizable red frame, offscreen.

#include "Rect.h"
#include "ScreenShotPart.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

// Drives the Qt area chooser and the resizable frame on the offscreen platform, with synthetic
// mouse and key events sent straight to the widgets. Each test builds its own widget, so no state
// carries over between tests. The helpers send a press, a single move with the left button held,
// and a release, so each drag reaches the widget as one jump. The tests then read the widget's
// selection, active handle and button geometry, and spy on the signals it emits.
class tst_QtAreaChoosers : public QObject
{
    Q_OBJECT

    static void drag(QWidget *w, QPoint from, QPoint to)
    {
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
        // The move carries the left button as held, so the widget treats it as a drag; the event's
        // global position is mapped from the widget point.
        QMouseEvent move(QEvent::MouseMove, to, w->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
    }
    static void hover(QWidget *w, QPoint at)
    {
        QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }

private slots:
    void escapeBeforeAnyDragGivesNullRect()
    {
        auto *chooser = new ScreenShotPart;
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        QSignalSpy confirm(chooser, &ScreenShotPart::chooseConfirm);
        QCOMPARE(chooser->size(), QGuiApplication::primaryScreen()->size());
        QTest::keyClick(chooser, Qt::Key_Escape);
        QCOMPARE(confirm.size(), 1);
        QVERIFY(confirm.first().first().toRect().isNull());
    }

    void clickWithoutDragChoosesNothing()
    {
        ScreenShotPart chooser;
        QTest::mouseClick(&chooser, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QCOMPARE(chooser.state(), 0);
        QVERIFY(chooser.getSelectArea().isEmpty());
        QVERIFY(chooser.okButton()->isHidden());
    }

    void dragMoveResizeConfirm()
    {
        ScreenShotPart chooser;
        QSignalSpy confirm(&chooser, &ScreenShotPart::chooseConfirm);
        // The release point is exclusive: a drag from 100 to 400 gives a width of 300.
        drag(&chooser, QPoint(100, 100), QPoint(400, 300));
        QCOMPARE(chooser.getSelectArea(), QRect(100, 100, 300, 200));
        QCOMPARE(chooser.state(), 0);
        QVERIFY(!chooser.okButton()->isHidden());
        // OK is right-aligned near the selection's right column (399) and sits 5 pixels under its
        // bottom row (299).
        QCOMPARE(chooser.okButton()->geometry(), QRect(399 - 75, 299 + 5, 72, 32));
        // Outside the selection everything is dimmed; its border is blue.
        const QImage picture = chooser.paintedPicture().toImage();
        QCOMPARE(QColor(picture.pixel(100, 150)), QColor(83, 191, 254));

        // Moving stops at the chooser's edge.
        hover(&chooser, QPoint(200, 200));
        QCOMPARE(chooser.handle(), -1);
        // Moving by (-300, -50) would put x at -200; it is clamped to 0 while the size is kept.
        drag(&chooser, QPoint(200, 200), QPoint(-100, 150));
        QCOMPARE(chooser.getSelectArea(), QRect(0, 50, 300, 200));

        // The bottom-right corner square resizes.
        hover(&chooser, QPoint(298, 248));
        QCOMPARE(chooser.handle(), 7);
        // Dragging by (+50, +20) grows the rectangle to 350x220 and leaves its origin where it
        // was.
        drag(&chooser, QPoint(298, 248), QPoint(348, 268));
        QCOMPARE(chooser.getSelectArea(), QRect(0, 50, 350, 220));
        hover(&chooser, QPoint(150, 50));
        QCOMPARE(chooser.handle(), 0);

        chooser.okButton()->click();
        QCOMPARE(confirm.size(), 1);
        QCOMPARE(confirm.first().first().toRect(), QRect(0, 50, 350, 220));
    }

    void rectKeepsItsLimits()
    {
        Rect frame;
        frame.setArea(100, 100, 200, 100);
        // The widget spans the area plus a 10-pixel margin on each side.
        QTRY_COMPARE(frame.geometry(), QRect(90, 90, 220, 120));
        QSignalSpy changed(&frame, &Rect::areaChanged);
        // The left edge to the right: never narrower than 30.
        const QPoint left(frame.x() + 5, frame.y() + 60);
        QTest::mousePress(&frame, Qt::LeftButton, Qt::NoModifier, frame.mapFromGlobal(left));
        QMouseEvent far(QEvent::MouseMove, frame.mapFromGlobal(left + QPoint(300, 0)), left + QPoint(300, 0),
                        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&frame, &far);
        // A move that would shrink the frame below the limit is refused outright, so the width
        // stays 220.
        QCOMPARE(frame.width(), 220);
        QMouseEvent near(QEvent::MouseMove, frame.mapFromGlobal(left + QPoint(50, 0)), left + QPoint(50, 0),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&frame, &near);
        QCOMPARE(frame.geometry(), QRect(140, 90, 170, 120));
        QTest::mouseRelease(&frame, Qt::LeftButton, Qt::NoModifier, frame.mapFromGlobal(left + QPoint(50, 0)));
        QCOMPARE(changed.size(), 1);
        // The area is the geometry inset by the margin: (140, 90, 170, 120) gives 150, 100, 150,
        // 100.
        QCOMPARE(changed.first(), (QList<QVariant>{150, 100, 150, 100}));
        // The right edge never passes the screen's right edge.
        const int screenWidth = QGuiApplication::primaryScreen()->size().width();
        const QPoint right(frame.x() + frame.width() - 3, frame.y() + 60);
        QTest::mousePress(&frame, Qt::LeftButton, Qt::NoModifier, frame.mapFromGlobal(right));
        QMouseEvent out(QEvent::MouseMove, frame.mapFromGlobal(right + QPoint(screenWidth, 0)),
                        right + QPoint(screenWidth, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&frame, &out);
        QCOMPARE(frame.width(), 170);
    }
};

int main(int argc, char **argv)
{
    // The platform has to be set before QApplication is built, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_QtAreaChoosers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_QtAreaChoosers.moc"

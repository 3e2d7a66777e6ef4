// End to end: what is drawn on the overlay while a recording runs is in the
// recorded video, because the overlay is an ordinary window on the screen.

#include "Capture.h"
#include "CapturePrivate.h"
#include "DrawWidget.h"

#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

class TestDrawRecording : public QObject
{
    Q_OBJECT

private slots:
    void drawingIsRecorded();
};

void TestDrawRecording::drawingIsRecorded()
{
    // Without ffmpeg no frame can be taken out of the video, so the test is skipped.
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty())
        QSKIP("ffmpeg is not installed");

    QTemporaryDir out;
    QVERIFY(out.isValid());

    // The QPointer turns null once the overlay deletes itself, and the final check relies on that.
    QPointer<DrawWidget> overlay = new DrawWidget(nullptr);
    overlay->show();
    QVERIFY(QTest::qWaitForWindowExposed(overlay.data()));
    QTest::mouseClick(overlay->findChild<QPushButton *>("btnRect"), Qt::LeftButton);
    // This picks the fifth thickness entry, which the checks below treat as a 5 px outline.
    overlay->findChild<QComboBox *>("comboBox")->setCurrentIndex(4);
    QWindow *win = overlay->windowHandle();
    const QRect box(700, 300, 600, 400);
    // The drag is in overlay coordinates, from (700, 300) to (1300, 700).
    QTest::mousePress(win, Qt::LeftButton, Qt::NoModifier, box.topLeft());
    QTest::mouseMove(win, box.topLeft() + QPoint(box.width(), box.height()));
    QTest::mouseRelease(win, Qt::LeftButton, Qt::NoModifier, box.topLeft() + QPoint(box.width(), box.height()));
    QTest::qWait(200);

    Capture *capture = Capture::instance();
    capture->setRecordMode(0);
    capture->setAudioSource(3);
    capture->setImageQuality(2);
    capture->setRecordFormat(1);
    capture->setRecordMouse(false);
    capture->setSavePath(out.path());
    // Both spies are connected before start, so neither outcome can be missed.
    QSignalSpy saved(capture->engine(), &CapturePrivate::recordingSaved);
    QSignalSpy failed(capture->engine(), &CapturePrivate::recordingFailed);

    capture->start();
    // Recording 2.5 s leaves at least a second for ffmpeg to seek back from the end.
    QTest::qWait(2500);
    capture->stop();
    QTRY_VERIFY_WITH_TIMEOUT(saved.count() + failed.count() > 0, 60000);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.isEmpty() ? QString() : failed.first().first().toString()));
    const QString file = saved.first().first().toString();
    QVERIFY2(QFileInfo(file).size() > 0, qPrintable(file));

    const QString frame = out.filePath("frame.png");
    QProcess extract;
    // -sseof -1 starts 1 s before the end, -frames:v 1 writes a single frame, and -y overwrites
    // any earlier file.
    extract.start(ffmpeg, {"-v", "error", "-y", "-sseof", "-1", "-i", file, "-frames:v", "1", frame});
    QVERIFY(extract.waitForFinished(30000));
    QCOMPARE(extract.exitCode(), 0);
    QImage image(frame);
    QVERIFY(!image.isNull());

    // The video may be scaled from the screen; map the rectangle into it.
    const QSize screen = overlay->size();
    // For example, a 1920 px wide screen recorded at 1280 px gives sx = 2/3, so x = 700 is read at
    // pixel 466.
    const double sx = double(image.width()) / screen.width();
    const double sy = double(image.height()) / screen.height();
    const auto isRed = [&](int x, int y) {
        const QColor c = image.pixelColor(int(x * sx), int(y * sy));
        // Loose thresholds allow for colour drift from video compression.
        return c.red() > 170 && c.green() < 90 && c.blue() < 90;
    };

    // Along the middle of each edge of the 5 px outline the video is red;
    // well inside the rectangle it is not.
    int onEdge = 0, edgeSamples = 0, inside = 0, insideSamples = 0;
    for (int x = box.left() + 20; x < box.right() - 20; x += 10) {
        edgeSamples += 2;
        // box.bottom() is 300 + 400 - 1 = 699, so bottom() + 1 is the row where the drag ended.
        // Sampling skips 20 px at each end to stay clear of the corners.
        onEdge += isRed(x, box.top()) + isRed(x, box.bottom() + 1);
    }
    for (int y = box.top() + 20; y < box.bottom() - 20; y += 10) {
        edgeSamples += 2;
        onEdge += isRed(box.left(), y) + isRed(box.right() + 1, y);
    }
    for (int y = box.top() + 40; y < box.bottom() - 40; y += 23) {
        for (int x = box.left() + 40; x < box.right() - 40; x += 23) {
            ++insideSamples;
            inside += isRed(x, y);
        }
    }
    // That gives 56 x positions and 36 y positions, or 184 samples; at least 166 of them must be
    // red.
    QVERIFY2(onEdge * 10 >= edgeSamples * 9, qPrintable(QString("%1 of %2").arg(onEdge).arg(edgeSamples)));
    QCOMPARE(inside, 0);

    overlay->close();
    QTRY_VERIFY(overlay.isNull());
}

QTEST_MAIN(TestDrawRecording)
#include "tst_DrawRecording.moc"

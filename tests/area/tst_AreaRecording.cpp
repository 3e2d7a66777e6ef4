// Recordings of an area through the engine, the carried front end and ffmpeg,
// compared pixel by pixel with the screen they were taken from. Each run has
// an X server of its own with one screen layout, given as the first argument:
//   single  one 1920x1080 screen;
//   dual    two 1920x1080 monitors side by side, the primary on the right;
//   scaled  one 1920x1080 screen shown at Qt scale factor 2 (960x540 points).
// The screens show fixed noise of 3x3 pixel cells, so an area read one pixel
// off matches the screen clearly worse than the area itself.

#include "../platform/appkit/DualDisplay.h"
#include "../platform/appkit/PrivateDisplay.h"

#include "GrayFrames.h"

#include "AreaDialog.h"
#include "Capture.h"
#include "CapturePrivate.h"
#include "ScreenGeometry.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

namespace {

using namespace GrayFrames;

QString g_layout;

// A screen-filling window of noise, painted in the screen's own pixels.
class Noise : public QWidget
{
public:
    explicit Noise(QScreen *screen)
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_ShowWithoutActivating);
        const qreal dpr = screen->devicePixelRatio();
        m_image = QImage(screen->geometry().size() * dpr, QImage::Format_RGB32);
        QRandomGenerator rng(uint(screen->geometry().x() + 7));
        for (int y = 0; y < m_image.height(); y += 3)
            for (int x = 0; x < m_image.width(); x += 3) {
                const int v = int(rng.bounded(256));
                for (int yy = y; yy < qMin(y + 3, m_image.height()); ++yy)
                    for (int xx = x; xx < qMin(x + 3, m_image.width()); ++xx)
                        m_image.setPixel(xx, yy, qRgb(v, v, v));
            }
        m_image.setDevicePixelRatio(dpr);
        setGeometry(screen->geometry());
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, m_image); }

private:
    QImage m_image;
};

} // namespace

class tst_AreaRecording : public QObject
{
    Q_OBJECT

    QList<QWidget *> m_noise;
    AreaDialog *m_frame = nullptr;
    Gray m_screen;
    QSize m_root;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qInfo() << "layout" << ScreenGeometry::frontEndLayout();
        for (QScreen *s : QGuiApplication::screens()) {
            auto *w = new Noise(s);
            w->show();
            m_noise << w;
            m_root = m_root.expandedTo(QSize(s->geometry().x() + int(s->geometry().width() * s->devicePixelRatio()),
                                             s->geometry().y() + int(s->geometry().height() * s->devicePixelRatio())));
        }
        for (QWidget *w : m_noise)
            QVERIFY(QTest::qWaitForWindowExposed(w));
        m_frame = new AreaDialog;
        m_frame->hide();
        QTest::qWait(300);
    }
    void cleanupTestCase()
    {
        delete m_frame;
        qDeleteAll(m_noise);
    }

    void area_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QRect>("area");   // in the recorder's Qt coordinates
        QTest::addColumn<QRect>("pixels"); // what the file must hold, on the X root

        if (g_layout == "single") {
            QTest::newRow("odd offset, odd size: last column and row dropped")
                << 1 << QRect(101, 61, 641, 361) << QRect(101, 61, 640, 360);
            QTest::newRow("even offset, even size") << 1 << QRect(100, 60, 640, 360) << QRect(100, 60, 640, 360);
            QTest::newRow("top left corner") << 1 << QRect(0, 0, 301, 200) << QRect(0, 0, 300, 200);
            QTest::newRow("bottom right corner") << 1 << QRect(1619, 879, 301, 201) << QRect(1619, 879, 300, 200);
            QTest::newRow("the smallest area") << 1 << QRect(1001, 501, 2, 2) << QRect(1001, 501, 2, 2);
        } else if (g_layout == "dual") {
            QTest::newRow("full screen is the primary screen") << 0 << QRect() << QRect(1920, 0, 1920, 1080);
            QTest::newRow("odd area on the primary screen") << 1 << QRect(101, 61, 641, 361)
                                                            << QRect(2021, 61, 640, 360);
            QTest::newRow("area on the second screen") << 1 << QRect(-1501, 301, 400, 300)
                                                       << QRect(419, 301, 400, 300);
            QTest::newRow("second screen's bottom left corner")
                << 1 << QRect(-1920, 879, 301, 201) << QRect(0, 879, 300, 200);
        } else {
            QTest::newRow("scale 2: odd area") << 1 << QRect(101, 61, 301, 201) << QRect(202, 122, 602, 402);
            QTest::newRow("scale 2: bottom right corner")
                << 1 << QRect(809, 439, 151, 101) << QRect(1618, 878, 302, 202);
            QTest::newRow("scale 2: full screen") << 0 << QRect() << QRect(0, 0, 1920, 1080);
        }
    }

    void area()
    {
        QFETCH(int, mode);
        QFETCH(QRect, area);
        QFETCH(QRect, pixels);

        // The frame goes around the area as during a real recording, on the
        // area's own screen; it must stay out of the file.
        const bool framed = mode == 1 && area.width() > 20;
        if (framed) {
            m_frame->setShowFrame(area.x(), area.y(), area.width(), area.height());
            m_frame->show();
        }
        QTest::qWait(300);
        if (framed && pixels.x() >= 2 && pixels.y() >= 2) {
            QProcess p;
            p.start("ffmpeg", {"-v", "error", "-f", "x11grab", "-video_size", "1x1", "-i",
                               QString("%1+%2,%3").arg(qEnvironmentVariable("DISPLAY")).arg(pixels.x() - 2).arg(pixels.y() - 2),
                               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
            p.waitForFinished(10000);
            const QByteArray rgb = p.readAllStandardOutput();
            QCOMPARE(rgb.size(), 3);
            QCOMPARE(QColor(uchar(rgb[0]), uchar(rgb[1]), uchar(rgb[2])), QColor(0x00, 0xA1, 0xFF));
        }
        const Gray screen = grayFrame({"-f", "x11grab", "-video_size",
                                       QString("%1x%2").arg(m_root.width()).arg(m_root.height()),
                                       "-i", qEnvironmentVariable("DISPLAY")},
                                      m_root);
        QCOMPARE(screen.bytes.size(), m_root.width() * m_root.height());

        QTemporaryDir save;
        Capture capture;
        capture.setSavePath(save.path());
        capture.setAudioSource(AudioNone);
        capture.setImageQuality(QualityOrigin);
        capture.setRecordMode(mode);
        capture.setArea(CaptureArea{double(area.x()), double(area.y()), double(area.width()), double(area.height())});
        QSignalSpy saved(capture.engine(), &CapturePrivate::recordingSaved);
        QSignalSpy failed(capture.engine(), &CapturePrivate::recordingFailed);
        capture.start();
        QTRY_VERIFY_WITH_TIMEOUT(QDir(CaptureParams::dataLocation() + "/tmp")
                                     .entryList({"TmpRec*"}, QDir::Files).size() == 1, 20000);
        QTest::qWait(1000);
        capture.stop();
        QVERIFY(capture.engine()->waitUntilHandled(60000));
        m_frame->hide();
        QTRY_COMPARE(saved.size() + failed.size(), 1);
        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
        const QString file = saved.at(0).at(0).toString();

        QCOMPARE(videoSize(file), pixels.size());
        const Gray frame = grayFrame({"-ss", "0.4", "-i", file}, pixels.size());
        QCOMPARE(frame.bytes.size(), pixels.width() * pixels.height());

        const double here = difference(frame, screen, pixels.topLeft(), 0, 0);
        QString report = QString("at the area: %1").arg(here, 0, 'f', 1);
        double nearest = 1e9;
        for (const QPoint d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)}) {
            const double off = difference(frame, screen, pixels.topLeft(), d.x(), d.y());
            nearest = qMin(nearest, off);
            report += QString(", %1 %2: %3").arg(d.x()).arg(d.y()).arg(off, 0, 'f', 1);
        }
        qInfo("%s %dx%d+%d+%d, mean grey difference %s", QTest::currentDataTag(), pixels.width(),
              pixels.height(), pixels.x(), pixels.y(), qPrintable(report));
        QVERIFY2(here < 12, qPrintable(report));
        // Tiny areas are mostly blur; a pixel's shift only shows on larger ones.
        if (pixels.width() > 20)
            QVERIFY2(here * 2 < nearest, qPrintable(report));
        // The edge columns and rows are the area's own, not the frame's.
        for (const QPoint corner : {QPoint(0, 0), QPoint(frame.width - 1, frame.height - 1)}) {
            const QPoint s = pixels.topLeft() + corner;
            QVERIFY2(std::abs(frame.at(corner.x(), corner.y()) - screen.at(s.x(), s.y())) < 48,
                     qPrintable(QString("corner %1,%2").arg(corner.x()).arg(corner.y())));
        }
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
    PrivateDisplay single;
    DualDisplay dual;
    const bool started = g_layout == "dual" ? dual.start(true) : single.start("1920x1080x24");
    if (!started) {
        fprintf(stderr, "cannot start a private X server for the %s layout\n", qPrintable(g_layout));
        return 1;
    }
    if (g_layout == "scaled")
        qputenv("QT_SCALE_FACTOR", "2");
    else
        qunsetenv("QT_SCALE_FACTOR");
    QApplication app(argc, argv);
    tst_AreaRecording test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_AreaRecording.moc"

// The plots drawn in a real window: the waveform's pixels are where the
// samples put them. Pictures go to $AUDIOPLOT_SHOTS when it is set.
#include "MRAudioPlot.h"
#include "MRAudioPlotGL.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QtTest>

#include <cmath>
#include <functional>
#include <vector>

namespace {

const int W = 400;
const int H = 200;

// A sine of one period over the buffer.
std::vector<float> sine(int n, float amplitude)
{
    std::vector<float> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        s[size_t(i)] = amplitude * float(std::sin(2 * M_PI * i / n));
    return s;
}

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 60 && std::abs(a.green() - b.green()) < 60
        && std::abs(a.blue() - b.blue()) < 60;
}

int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Whether the line touches the pixel: a thin antialiased line may cover it
// only in part, so it counts once it has moved a third of the way from the
// background towards the line's colour.
bool inked(QColor pixel, QColor line, QColor background)
{
    return distance(pixel, background) * 3 >= distance(line, background)
        && distance(pixel, line) < distance(pixel, background) + distance(line, background) / 3;
}

// Whether the line touches the column within rows [y0, y1].
bool columnHas(const QImage &img, int x, int y0, int y1, QColor line, QColor background)
{
    for (int y = std::max(0, y0); y <= std::min(img.height() - 1, y1); ++y) {
        if (inked(img.pixelColor(x, y), line, background))
            return true;
    }
    return false;
}

void saveShot(const QImage &img, const QString &name)
{
    const QString dir = qEnvironmentVariable("AUDIOPLOT_SHOTS");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        img.save(QDir(dir).filePath(name + ".png"));
    }
}

// The buffer plot gets one sine across its width; the rolling plot quiet
// buffers, then loud ones, so that the right part of the window rises.
template <class Plot>
void feed(Plot &plot, int plotType)
{
    if (plotType == 0) {
        const auto s = sine(W, 0.8f);
        plot.updateBuffer(s.data(), UInt32(s.size()));
        return;
    }
    plot.setRollingHistoryLength(100);
    for (int i = 0; i < 200; ++i) {
        const auto s = sine(64, i < 150 ? 0.1f : 0.9f);
        plot.updateBuffer(s.data(), 64);
    }
}

} // namespace

class TestAudioPlotRender : public QObject
{
    Q_OBJECT
private slots:
    void layerPlot_data();
    void layerPlot();
    void glPlotStartsWithFlatCentreLine();
    void glPlot_data();
    void glPlot();
};

void TestAudioPlotRender::layerPlot_data()
{
    QTest::addColumn<int>("plotType");
    QTest::newRow("buffer") << 0;
    QTest::newRow("rolling") << 1;
}

void TestAudioPlotRender::layerPlot()
{
    QFETCH(int, plotType);
    MRAudioPlot plot(NSMakeRect(100, 100, W, H));
    QWidget *w = plot.widget();
    plot.setBackgroundColor(NSColor::colorWithRed(0, 0, 0, 1));
    plot.setPlotType(plotType);
    plot.setShouldOptimizeForRealtimePlot(plotType == 1); // both redraw paths
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));

    const QColor red(255, 0, 0);
    feed(plot, plotType);
    QImage img;
    // Cocoa's y grows upwards: a value v lands at row H/2 - v·H/2.
    const QString shot = plotType == 0 ? "layer-buffer" : "layer-rolling";
    auto drawn = [&]() {
        img = w->grab().toImage();
        saveShot(img, shot);
        if (plotType == 0)
            return columnHas(img, W / 4, 15, 25, red, Qt::black) && columnHas(img, 3 * W / 4, 175, 185, red, Qt::black);
        // The loud buffers' RMS (0.9/√2) lies 0.64 of the half height up.
        return columnHas(img, W * 9 / 10, 30, 42, red, Qt::black);
    };
    QTRY_VERIFY_WITH_TIMEOUT(drawn(), 3000);
    if (plotType == 0) {
        // Away from the wave the background shows.
        QVERIFY(near(img.pixelColor(W / 4, H - 10), Qt::black));
        QVERIFY(!columnHas(img, W / 4, 40, H - 1, red, Qt::black));
    } else {
        // The quiet part stays close to the centre line.
        QVERIFY(columnHas(img, W / 4, 88, 98, red, Qt::black));
        QVERIFY(!columnHas(img, W / 4, 0, 80, red, Qt::black));
    }
}

// Before any samples: a white line across the whole width at the centre.
void TestAudioPlotRender::glPlotStartsWithFlatCentreLine()
{
    MRAudioPlotGL plot(NSMakeRect(100, 100, W, H));
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    const QColor white(255, 255, 255);
    const QColor background(145, 209, 122);
    QImage img;
    auto drawn = [&]() {
        img = plot.grabFramebuffer();
        saveShot(img, "gl-new");
        for (int x : {2, W / 2, W - 3})
            if (!columnHas(img, x, H / 2 - 2, H / 2 + 1, white, background))
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(drawn(), 3000);
    QVERIFY(!columnHas(img, W / 2, 0, H / 2 - 4, white, background));
    QVERIFY(!columnHas(img, W / 2, H / 2 + 3, H - 1, white, background));
}

void TestAudioPlotRender::glPlot_data()
{
    QTest::addColumn<int>("plotType");
    QTest::addColumn<bool>("fill");
    QTest::addColumn<bool>("mirror");
    QTest::newRow("buffer") << 0 << false << false;
    QTest::newRow("rolling filled mirrored") << 1 << true << true;
}

void TestAudioPlotRender::glPlot()
{
    QFETCH(int, plotType);
    QFETCH(bool, fill);
    QFETCH(bool, mirror);
    MRAudioPlotGL plot(NSMakeRect(100, 100, W, H));
    plot.setPlotType(plotType);
    plot.setShouldFill(fill);
    plot.setShouldMirror(mirror);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));

    const QColor white(255, 255, 255);
    const QColor background(145, 209, 122);
    feed(plot, plotType);
    QImage img;
    // Normalised y v lands at row H/2 - v·H/2.
    auto drawn = [&]() {
        img = plot.grabFramebuffer();
        saveShot(img, plotType == 0 ? "gl-buffer" : "gl-rolling-filled-mirrored");
        if (plotType == 0)
            return columnHas(img, W / 4, 15, 25, white, background) && columnHas(img, 3 * W / 4, 175, 185, white, background);
        // Filled and mirrored: the loud end covers most of the height.
        return columnHas(img, W * 9 / 10, 30, 42, white, background) && columnHas(img, W * 9 / 10, 158, 170, white, background)
            && near(img.pixelColor(W * 9 / 10, H / 2), white);
    };
    QTRY_VERIFY_WITH_TIMEOUT(drawn(), 3000);
    QVERIFY(near(img.pixelColor(W / 4, H - 10), background));
    if (plotType == 1) // the quiet part is a thin band around the axis
        QVERIFY(near(img.pixelColor(W / 4, 30), background));

    // Paused: the frame stays while new data still arrives.
    plot.pauseDrawing();
    const auto quiet = sine(W, 0.0f);
    plot.setPlotType(0);
    plot.updateBuffer(quiet.data(), UInt32(quiet.size()));
    QTest::qWait(100);
    QVERIFY(plot.info()->pointCount > 0);
    plot.resumeDrawing();
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestAudioPlotRender test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audioplot_render.moc"

// The plots' drawing maths, without a display.
#include "CATransaction.h"
#include "MRAudioPlot.h"
#include "MRAudioPlotGL.h"

#include <QApplication>
#include <QtTest>

#include <atomic>

namespace {

// Counts the link's calls; the counter is atomic because the test thread reads it while the link
// may be delivering.
struct CountingDelegate : MRAudioDisplayLinkDelegate {
    std::atomic<int> calls{0};
    void displayLinkNeedsDisplay(MRAudioDisplayLink *) override { ++calls; }
};

// Reads element i of the path as a plain point, whatever the element's type.
QPointF element(const QPainterPath &p, int i)
{
    return QPointF(p.elementAt(i).x, p.elementAt(i).y);
}

} // namespace

class TestAudioPlotMath : public QObject
{
    Q_OBJECT
private slots:
    void newPlotDefaults();
    void sampleDataScalesAndPinsEnds();
    void rollingHistoryLength_data();
    void rollingHistoryLength();
    void realtimeModeKeepsOneLink();
    void rollingPlotTakesHistory();
    void clearOnEmptyPlotDoesNothing();
    void pathGeometry_data();
    void pathGeometry();
    void pathChangesAnimateOnlyOutsideDisabledTransactions();
    void displayLinkReachesDelegateOnlyWhenStarted();
    void glVertices_data();
    void glVertices();
    void glClearLeavesOneZeroVertex();
    void glTransparentBackgroundMarksSuperview();
};

void TestAudioPlotMath::newPlotDefaults()
{
    // A 200 × 100 rectangle, so the centre line used below is at y 50.
    MRAudioPlot plot(NSMakeRect(0, 0, 200, 100));
    QCOMPARE(plot.pointCount(), 100u);
    for (UInt32 i = 0; i < plot.pointCount(); ++i)
        QCOMPARE(plot.points()[i].y, 0.0);
    QVERIFY(plot.shouldCenterYAxis());
    QVERIFY(plot.shouldOptimizeForRealtimePlot());
    QVERIFY(plot.displayLink() && !plot.displayLink()->stopped());
    QCOMPARE(plot.gain(), 1.0f);
    QCOMPARE(plot.plotType(), 0);
    QVERIFY(plot.wantsLayer());
    QCOMPARE(plot.layerContentsRedrawPolicy(), 1);
    QVERIFY(!plot.layer()->backgroundColor().isValid());
    // The waveform layer is the first sublayer of the plot's own layer.
    QCOMPARE(plot.layer()->sublayers().front(), static_cast<CALayer *>(plot.waveformLayer()));
    QCOMPARE(plot.waveformLayer()->strokeColor(), QColor(255, 0, 0));
    QVERIFY(!plot.waveformLayer()->fillColor().isValid());
    QCOMPARE(plot.rollingHistoryLength(), 512);
    // The cleared points all sit at the origin: the first path is a single
    // point on the centre line.
    const QPainterPath path = plot.waveformLayer()->path();
    // With every point at y 0 and the axis centred, the first point lands at half the height, 50,
    // and the path has no height.
    QCOMPARE(element(path, 0), QPointF(0, 50));
    QCOMPARE(path.boundingRect().height(), 0.0);

    // While fill is on, the fill colour follows the stroke colour, even after setColor changes it;
    // turned off, it becomes invalid again.
    plot.setShouldFill(true);
    QCOMPARE(plot.waveformLayer()->fillColor(), QColor(255, 0, 0));
    plot.setColor(NSColor::colorWithRed(0, 0, 1, 1));
    QCOMPARE(plot.waveformLayer()->fillColor(), QColor(0, 0, 255));
    plot.setShouldFill(false);
    QVERIFY(!plot.waveformLayer()->fillColor().isValid());
}

void TestAudioPlotMath::sampleDataScalesAndPinsEnds()
{
    MRAudioPlot plot(NSMakeRect(0, 0, 200, 100));
    // Gain 2 on samples of 0.5 gives y 1 in the middle; x is the sample's index.
    plot.setGain(2.0f);
    const float values[] = {0.5f, 0.5f, 0.5f};
    plot.setSampleData(values, 3);
    QCOMPARE(plot.pointCount(), 3u);
    const CGPoint *p = plot.points();
    QCOMPARE(p[0].x, 0.0);
    // The first and last points are pinned to 0 whatever their samples.
    QCOMPARE(p[0].y, 0.0);
    QCOMPARE(p[1].x, 1.0);
    QCOMPARE(p[1].y, 1.0);
    QCOMPARE(p[2].x, 2.0);
    QCOMPARE(p[2].y, 0.0);

    // Data longer than the point array is cut, not written past it.
    std::vector<float> big(10000, 0.25f);
    plot.setSampleData(big.data(), int(big.size()));
    // 10000 samples are cut to the 8192-point maximum.
    QCOMPARE(plot.pointCount(), 8192u);
}

void TestAudioPlotMath::rollingHistoryLength_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("stored");
    QTest::newRow("within") << 300 << 300;
    QTest::newRow("maximum") << 8192 << 8192;
    QTest::newRow("above") << 10000 << 8192;
    // Both a request above the maximum and a negative one store 8192; the setter returns the
    // length it actually stored.
    QTest::newRow("negative") << -1 << 8192;
}

void TestAudioPlotMath::rollingHistoryLength()
{
    QFETCH(int, asked);
    QFETCH(int, stored);
    MRAudioPlot plot;
    QCOMPARE(plot.setRollingHistoryLength(asked), stored);
    QCOMPARE(plot.rollingHistoryLength(), stored);
    // The GL plot clamps the same way.
    MRAudioPlotGL gl;
    QCOMPARE(gl.setRollingHistoryLength(asked), stored);
    QCOMPARE(gl.rollingHistoryLength(), stored);
}

void TestAudioPlotMath::realtimeModeKeepsOneLink()
{
    MRAudioPlot plot(NSMakeRect(0, 0, 100, 100));
    MRAudioDisplayLink *first = plot.displayLink();
    // Turning realtime on again keeps the same link object; turning it off removes the link
    // altogether.
    plot.setShouldOptimizeForRealtimePlot(true);
    QCOMPARE(plot.displayLink(), first);
    plot.setShouldOptimizeForRealtimePlot(false);
    QVERIFY(!plot.displayLink());

    // Without the link an update redraws at once.
    const float samples[] = {0.f, 0.5f, -0.5f, 0.f};
    // Four samples over width 100 put the points 25 apart. Sample 0.5 at index 1 lands at 50 + 0.5
    // × 50 = 75, and −0.5 at index 2 lands at 25.
    plot.updateBuffer(samples, 4);
    const QPainterPath path = plot.waveformLayer()->path();
    QCOMPARE(path.elementCount(), 4);
    QCOMPARE(element(path, 1), QPointF(25, 50 + 0.5 * 50));
    QCOMPARE(element(path, 2), QPointF(50, 50 - 0.5 * 50));
}

void TestAudioPlotMath::rollingPlotTakesHistory()
{
    MRAudioPlot plot(NSMakeRect(0, 0, 100, 100));
    plot.setShouldOptimizeForRealtimePlot(false);
    // Plot type 1 is the rolling plot; a history of 4 keeps the last four buffer values.
    plot.setPlotType(1);
    plot.setRollingHistoryLength(4);
    const float loud[] = {1.f, -1.f, 1.f, -1.f};
    // Each buffer of ±1 has an RMS of 1, and eight buffers overfill the window of four, so it ends
    // up holding only 1s.
    for (int i = 0; i < 8; ++i)
        plot.updateBuffer(loud, 4);
    // The window holds the buffers' RMS values, its ends pinned to the axis.
    QCOMPARE(plot.pointCount(), 4u);
    QCOMPARE(plot.points()[0].y, 0.0);
    QCOMPARE(plot.points()[1].y, 1.0);
    QCOMPARE(plot.points()[2].y, 1.0);
    QCOMPARE(plot.points()[3].y, 0.0);
}

void TestAudioPlotMath::clearOnEmptyPlotDoesNothing()
{
    MRAudioPlot plot(NSMakeRect(0, 0, 100, 100));
    plot.setShouldOptimizeForRealtimePlot(false);
    const float v[] = {0.f, 1.f, 0.f};
    plot.setSampleData(v, 3);
    plot.redraw();
    // With no points, clear does nothing: the history pointer stays the same and the 3-element
    // path drawn earlier is kept.
    plot.setPointCount(0);
    HistoryInfo *history = plot.historyInfo();
    plot.clear();
    QCOMPARE(plot.historyInfo(), history);
    QCOMPARE(plot.waveformLayer()->path().elementCount(), 3);

    // With points back, clear zeroes them and redraws, so the middle point returns to the centre
    // line at 50.
    plot.setPointCount(3);
    plot.clear();
    QVERIFY(plot.historyInfo() != nullptr);
    QCOMPARE(plot.points()[1].y, 0.0);
    QCOMPARE(element(plot.waveformLayer()->path(), 1).y(), 50.0);
}

void TestAudioPlotMath::pathGeometry_data()
{
    QTest::addColumn<bool>("centred");
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<bool>("fill");
    QTest::addColumn<qreal>("zeroY");
    QTest::addColumn<qreal>("oneY");
    QTest::addColumn<int>("elements");
    // rect origin y 10, height 51: half height 25.
    QTest::newRow("centred") << true << false << false << 35.0 << 60.0 << 2;
    // Without centring, the zero line sits at 0, not at the rectangle's origin.
    QTest::newRow("bottom") << false << false << false << 0.0 << 50.0 << 2;
    // Mirroring adds a second subpath, reflected about the zero line: 2 × 35 − 60 = 10.
    QTest::newRow("mirrored") << true << true << false << 35.0 << 60.0 << 4;
    // Fill adds one closing element, so 5 elements.
    QTest::newRow("mirrored filled") << true << true << true << 35.0 << 60.0 << 5;
}

void TestAudioPlotMath::pathGeometry()
{
    QFETCH(bool, centred);
    QFETCH(bool, mirror);
    QFETCH(bool, fill);
    QFETCH(qreal, zeroY);
    QFETCH(qreal, oneY);
    QFETCH(int, elements);
    MRAudioPlot plot;
    plot.setShouldCenterYAxis(centred);
    plot.setShouldMirror(mirror);
    plot.setShouldFill(fill);
    const CGPoint points[] = {NSMakePoint(0, 0), NSMakePoint(1, 1)};
    // Two points across width 100 put x at 0 and 50, so the x step is the width over the point
    // count.
    CGMutablePathRef path = plot.createPathWithPoints(points, 2, NSMakeRect(0, 10, 100, 51));
    QVERIFY(path);
    const QPainterPath &p = path->path;
    QCOMPARE(p.elementCount(), elements);
    QCOMPARE(element(p, 0), QPointF(0, zeroY));
    QCOMPARE(element(p, 1), QPointF(50, oneY));
    if (mirror) {
        QVERIFY(p.elementAt(2).isMoveTo());
        QCOMPARE(element(p, 2), QPointF(0, zeroY));
        QCOMPARE(element(p, 3), QPointF(50, 2 * zeroY - oneY));
    }
    if (fill) // closed back to the start of the last line
        QCOMPARE(element(p, elements - 1), element(p, 2));
    // The caller releases the path; with zero points nothing is created and null comes back.
    CGPathRelease(path);
    QVERIFY(!plot.createPathWithPoints(points, 0, NSMakeRect(0, 0, 10, 10)));
}

void TestAudioPlotMath::pathChangesAnimateOnlyOutsideDisabledTransactions()
{
    MRAudioPlotWaveformLayer layer;
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathMoveToPoint(path, nullptr, 0, 0);
    CGPathAddLineToPoint(path, nullptr, 10, 10);

    // Setting a path outside any transaction attaches a basic "path" animation of 0.25 s with the
    // default timing function.
    layer.setPath(path);
    auto animation = std::dynamic_pointer_cast<CABasicAnimation>(layer.animationForKey("path"));
    QVERIFY(animation);
    QCOMPARE(animation->duration, 0.25);
    QVERIFY(animation->timingFunction);
    QCOMPARE(animation->timingFunction->name(), QString(kCAMediaTimingFunctionDefault));

    // The earlier animation is removed first, so the check below sees only what the disabled
    // transaction adds, which is nothing, while the path itself is still set.
    layer.removeAllAnimations();
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    layer.setPath(path);
    CATransaction::commit();
    QVERIFY(!layer.animationForKey("path"));
    QCOMPARE(layer.path().elementCount(), 2);

    // Other keys keep the base layer's behaviour.
    QVERIFY(layer.actionForKey("bounds"));
    CGPathRelease(path);
}

void TestAudioPlotMath::displayLinkReachesDelegateOnlyWhenStarted()
{
    CountingDelegate delegate;
    auto link = MRAudioDisplayLink::displayLinkWithDelegate(&delegate);
    // A new link reports stopped even though its CVDisplayLink is already running, so stopped only
    // governs whether the delegate is called.
    QVERIFY(link->stopped());
    QVERIFY(CVDisplayLinkIsRunning(link->displayLink()));
    // 60 ms without a call shows the running link stays silent until start.
    QTest::qWait(60);
    QCOMPARE(delegate.calls.load(), 0);
    link->start();
    QTRY_VERIFY_WITH_TIMEOUT(delegate.calls.load() >= 3, 2000);
    link->stop();
    // The count is taken after stop and must not grow during the next 60 ms.
    const int calls = delegate.calls.load();
    QTest::qWait(60);
    QCOMPARE(delegate.calls.load(), calls);
}

void TestAudioPlotMath::glVertices_data()
{
    QTest::addColumn<bool>("fill");
    QTest::addColumn<QVector<QPointF>>("vertices");
    // For a line, the ends are pinned to 0, the middle keeps 0.5, and x is the index.
    QTest::newRow("line") << false << QVector<QPointF>{{0, 0}, {1, 0.5}, {2, 0}};
    // Filled, each sample becomes two vertices, first its value and then the axis, so three
    // samples give six vertices.
    QTest::newRow("filled") << true
                            << QVector<QPointF>{{0, 0}, {0, 0}, {1, 0.5}, {1, 0}, {2, 0.25}, {2, 0}};
}

void TestAudioPlotMath::glVertices()
{
    QFETCH(bool, fill);
    QFETCH(QVector<QPointF>, vertices);
    MRAudioPlotGL plot;
    // The GL plot starts with 8192 points, gain 1, a red channel of 1 in its colour and 0.82 as
    // the clear colour's green.
    QCOMPARE(plot.info()->pointCount, 8192u);
    QCOMPARE(plot.gain(), 1.0f);
    QCOMPARE(plot.baseEffect()->constantColor.r, 1.0f);
    QCOMPARE(plot.clearColor().g, 0.82f);
    plot.setShouldFill(fill);
    const float values[] = {0.25f, 0.5f, 0.25f};
    plot.setSampleData(values, 3);
    // The interpolated flag follows the fill setting.
    QCOMPARE(plot.info()->interpolated, fill);
    QCOMPARE(int(plot.info()->pointCount), vertices.size());
    for (int i = 0; i < vertices.size(); ++i) {
        QCOMPARE(qreal(plot.info()->points[i].x), vertices[i].x());
        QCOMPARE(qreal(plot.info()->points[i].y), vertices[i].y());
    }
}

void TestAudioPlotMath::glClearLeavesOneZeroVertex()
{
    MRAudioPlotGL plot;
    // A rolling plot fed two loud buffers, then cleared with fill on, is left with one vertex pair
    // at zero, and its whole history is zeroed as well.
    plot.setPlotType(1);
    const float loud[] = {1.f, 1.f};
    plot.updateBuffer(loud, 2);
    plot.updateBuffer(loud, 2);
    plot.setShouldFill(true);
    plot.clear();
    QCOMPARE(plot.info()->pointCount, 2u);
    QCOMPARE(plot.info()->points[0].y, 0.0f);
    QCOMPARE(plot.info()->points[1].y, 0.0f);
    for (int i = 0; i < plot.rollingHistoryLength(); ++i)
        QCOMPARE(plot.info()->historyInfo->buffer[i], 0.0f);
}

void TestAudioPlotMath::glTransparentBackgroundMarksSuperview()
{
    QWidget parent;
    auto *plot = new MRAudioPlotGL(NSMakeRect(0, 0, 50, 50), nullptr, &parent);
    // A background with alpha 0 sets the parent widget's "wantsLayer" property; the clear colour
    // still keeps its blue of 0.4.
    QVERIFY(!parent.property("wantsLayer").toBool());
    plot->setBackgroundColor(NSColor::colorWithRed(0.2, 0.3, 0.4, 0.0));
    QVERIFY(parent.property("wantsLayer").toBool());
    QCOMPARE(plot->clearColor().b, 0.4f);
    // A null background gives a clear red of 0, and a null colour gives the effect an alpha of 0.
    plot->setBackgroundColor(std::nullopt);
    QCOMPARE(plot->clearColor().r, 0.0f);
    plot->setColor(std::nullopt);
    QCOMPARE(plot->baseEffect()->constantColor.a, 0.0f);
}

int main(int argc, char **argv)
{
    // The platform plugin is chosen when QApplication is built, so the variable has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestAudioPlotMath test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audioplot_math.moc"

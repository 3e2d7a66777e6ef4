/*
 * Draws a waveform of incoming samples as a path on a shape layer. updateBuffer adds the buffer's
 * RMS to a rolling history and then, depending on plot type, copies either that history (type 1)
 * or the raw buffer (type 0) into a fixed array of points with gain applied. redraw turns the
 * points into a path scaled to the layer frame. With realtime optimisation on, a display link
 * drives redraw; with it off, each update redraws at once.
 */
#include "MRAudioPlot.h"

#include "CATransaction.h"

#include <QColor>
#include <QEvent>
#include <QWidget>

#include <cmath>
#include <cstdlib>

MRAudioPlot::MRAudioPlot(NSRect frame) : MRPlot(frame)
{
    initPlot();
}

MRAudioPlot::~MRAudioPlot()
{
    // The link's thread calls back into this object: end it first.
    if (m_displayLink)
        m_displayLink->stop();
    m_displayLink.reset();
    if (m_historyInfo)
        MRAudioUtilities::freeHistoryInfo(m_historyInfo);
    std::free(m_points);
}

void MRAudioPlot::initPlot()
{
    m_shouldCenterYAxis = true;
    setShouldOptimizeForRealtimePlot(true);
    m_gain = 1.0f;
    m_plotType = 0;
    m_shouldMirror = false;
    setShouldFill(false);

    resetHistoryBuffers();

    m_waveformLayer = new MRAudioPlotWaveformLayer;
    m_waveformLayer->setFrame(bounds());
    m_waveformLayer->setLineWidth(1.0);
    m_waveformLayer->setFillColor(QColor());
    m_waveformLayer->setBackgroundColor(QColor());
    m_waveformLayer->setOpaque(true);

    // Set after the layer exists, so the stroke colour reaches it.
    setColor(NSColor::fromQColor(QColor::fromHsvF(0.0, 1.0, 1.0, 1.0)));

    setWantsLayer(true);
    setLayerContentsRedrawPolicy(1);
    setBackgroundColor(std::nullopt);
    layer()->insertSublayer(m_waveformLayer, 0);

    if (widget())
        widget()->installEventFilter(this);

    setupPlot();
    // Allocated once for kMaxPoints and never resized; setSampleData clamps to it.
    m_points = static_cast<CGPoint *>(std::calloc(kMaxPoints, sizeof(CGPoint)));
    m_pointCount = initialPointCount();
    redraw();
}

void MRAudioPlot::resetHistoryBuffers()
{
    if (m_historyInfo)
        MRAudioUtilities::freeHistoryInfo(m_historyInfo);
    m_historyInfo = MRAudioUtilities::historyInfoWithDefaultLength(defaultRollingHistoryLength(),
                                                                   maximumRollingHistoryLength());
}

void MRAudioPlot::updateBuffer(const float *buffer, UInt32 bufferSize)
{
    MRAudioUtilities::appendBufferRMS(buffer, bufferSize, m_historyInfo);
    if (m_plotType == 1)
        setSampleData(m_historyInfo->buffer, m_historyInfo->bufferSize);
    else if (m_plotType == 0)
        setSampleData(buffer, int(bufferSize));
    if (!m_shouldOptimizeForRealtimePlot)
        redraw();
}

void MRAudioPlot::setSampleData(const float *data, int length)
{
    // The point array is fixed; longer data would run past it.
    if (length > kMaxPoints)
        length = kMaxPoints;
    if (length < 0)
        length = 0;
    // x is the index and y is the gain times the sample; with gain 2, data {0.5, 0.2, -0.3} gives
    // y {1, 0.4, -0.6}, and the next step zeroes both ends to {0, 0.4, 0}.
    for (int i = 0; i < length; ++i) {
        m_points[i].x = i;
        m_points[i].y = double(m_gain) * data[i];
    }
    // Pinning the first and last points to 0 makes the path start and end on the axis, so a
    // closed, filled shape closes along it.
    if (length >= 1) {
        m_points[0].y = 0;
        m_points[length - 1].y = 0;
    }
    m_pointCount = UInt32(length);
}

void MRAudioPlot::clear()
{
    // With nothing plotted there is nothing to clear; otherwise the history restarts and the same
    // number of points is set to zero.
    if (m_pointCount == 0)
        return;
    resetHistoryBuffers();
    std::vector<float> zeros(m_pointCount, 0.0f);
    setSampleData(zeros.data(), int(m_pointCount));
    redraw();
}

int MRAudioPlot::rollingHistoryLength() const
{
    return m_historyInfo->bufferSize;
}

int MRAudioPlot::setRollingHistoryLength(int historyLength)
{
    // Taken as unsigned: a negative length is as long as the maximum.
    const unsigned wanted = unsigned(historyLength);
    const unsigned maximum = unsigned(maximumRollingHistoryLength());
    // Example: -1 becomes the largest unsigned value and is clamped to
    // maximumRollingHistoryLength().
    m_historyInfo->bufferSize = int(wanted < maximum ? wanted : maximum);
    return m_historyInfo->bufferSize;
}

void MRAudioPlot::redraw()
{
    CGMutablePathRef path = createPathWithPoints(m_points, m_pointCount, m_waveformLayer->frame());
    // Realtime redraws turn off implicit animations, so each path replaces the last one at once.
    if (m_shouldOptimizeForRealtimePlot) {
        CATransaction::begin();
        CATransaction::setDisableActions(true);
        m_waveformLayer->setPath(path);
        CATransaction::commit();
    } else {
        m_waveformLayer->setPath(path);
    }
    CGPathRelease(path);
}

CGMutablePathRef MRAudioPlot::createPathWithPoints(const CGPoint *points, UInt32 pointCount, CGRect rect) const
{
    if (pointCount == 0)
        return nullptr;
    CGMutablePathRef path = CGPathCreateMutable();
    // Example: a 200 by 101 frame with 100 points gives halfHeight 50 and xScale 2; when centred,
    // a point (10, 0.5) lands at x 20 and y origin.y + 50 + 25, or origin.y + 50 - 25 when the
    // device origin is flipped.
    const double halfHeight = std::floor(rect.size.height * 0.5);
    const double xScale = rect.size.width / double(pointCount);
    double yScale = m_shouldCenterYAxis ? halfHeight : 2 * halfHeight;
    if (isDeviceOriginFlipped())
        yScale = -yScale;
    CGAffineTransform t = CGAffineTransformIdentity;
    t = CGAffineTransformTranslate(t, 0, m_shouldCenterYAxis ? rect.origin.y + halfHeight : 0);
    t = CGAffineTransformScale(t, xScale, yScale);
    CGPathAddLines(path, &t, points, pointCount);
    if (m_shouldMirror) {
        // The mirror flips y before the existing scale, drawing a second copy reflected about the
        // same axis.
        t = CGAffineTransformScale(t, 1, -1);
        CGPathAddLines(path, &t, points, pointCount);
    }
    if (m_shouldFill)
        CGPathCloseSubpath(path);
    return path;
}

void MRAudioPlot::layout()
{
    // Resizes the layer and rebuilds the path in one transaction with actions off, so the waveform
    // does not animate to the new size.
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    m_waveformLayer->setFrame(bounds());
    redraw();
    CATransaction::commit();
}

bool MRAudioPlot::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget() && event->type() == QEvent::Resize)
        layout();
    // Resize is only observed; every event still goes on to the base class filter.
    return MRPlot::eventFilter(watched, event);
}

void MRAudioPlot::displayLinkNeedsDisplay(MRAudioDisplayLink *)
{
    redraw();
}

void MRAudioPlot::setBackgroundColor(std::optional<NSColor> color)
{
    MRPlot::setBackgroundColor(color);
    if (layer())
        layer()->setBackgroundColor(color ? color->toQColor() : QColor());
}

void MRAudioPlot::setColor(std::optional<NSColor> color)
{
    MRPlot::setColor(color);
    if (!m_waveformLayer)
        return;
    const QColor c = color ? color->toQColor() : QColor();
    m_waveformLayer->setStrokeColor(c);
    // The fill follows the stroke colour only while filling is on.
    if (m_shouldFill)
        m_waveformLayer->setFillColor(c);
}

void MRAudioPlot::setShouldFill(bool shouldFill)
{
    MRPlot::setShouldFill(shouldFill);
    if (!m_waveformLayer)
        return;
    m_waveformLayer->setFillColor(shouldFill && m_color ? m_color->toQColor() : QColor());
}

void MRAudioPlot::setShouldOptimizeForRealtimePlot(bool on)
{
    m_shouldOptimizeForRealtimePlot = on;
    // Turning this on creates and starts a link that calls redraw, turning it off stops and drops
    // the link, and repeating the current setting does nothing.
    if (on && !m_displayLink) {
        m_displayLink = MRAudioDisplayLink::displayLinkWithDelegate(this);
        m_displayLink->start();
    } else if (!on && m_displayLink) {
        m_displayLink->stop();
        m_displayLink.reset();
    }
}

#pragma once

#include "MRAudioDisplayLink.h"
#include "MRAudioPlotWaveformLayer.h"
#include "MRAudioUtilities.h"
#include "MRPlot.h"

#include "CGPath.h"

#include <memory>

// Draws the latest buffer (plot type 0) or the rolling history of buffer
// RMS values (plot type 1) as a path in a shape layer. In real-time mode a
// display link redraws on every screen refresh; otherwise every update
// redraws at once.
class MRAudioPlot : public MRPlot, public MRAudioDisplayLinkDelegate
{
    Q_OBJECT
public:
    explicit MRAudioPlot(NSRect frame = NSZeroRect);
    ~MRAudioPlot() override;

    // Class constants, overridable.
    virtual int defaultRollingHistoryLength() const { return 512; }
    virtual int maximumRollingHistoryLength() const { return 8192; }
    virtual UInt32 initialPointCount() const { return 100; }
    virtual bool isDeviceOriginFlipped() const { return false; }
    static constexpr int kMaxPoints = 8192;

    // Data.
    void updateBuffer(const float *buffer, UInt32 bufferSize) override;
    void setSampleData(const float *data, int length);
    void clear() override;
    void resetHistoryBuffers();
    int rollingHistoryLength() const;
    int setRollingHistoryLength(int historyLength);

    // Drawing. The caller releases the path; null for no points.
    void redraw();
    CGMutablePathRef createPathWithPoints(const CGPoint *points, UInt32 pointCount, CGRect rect) const;
    void layout();
    void displayLinkNeedsDisplay(MRAudioDisplayLink *link) override;

    // Settings with side effects.
    void setBackgroundColor(std::optional<NSColor> color) override;
    void setColor(std::optional<NSColor> color) override;
    void setShouldFill(bool shouldFill) override;
    bool shouldOptimizeForRealtimePlot() const { return m_shouldOptimizeForRealtimePlot; }
    void setShouldOptimizeForRealtimePlot(bool on);

    bool shouldCenterYAxis() const { return m_shouldCenterYAxis; }
    void setShouldCenterYAxis(bool on) { m_shouldCenterYAxis = on; }
    MRAudioPlotWaveformLayer *waveformLayer() const { return m_waveformLayer; }
    MRAudioDisplayLink *displayLink() const { return m_displayLink.get(); }
    HistoryInfo *historyInfo() const { return m_historyInfo; }
    CGPoint *points() const { return m_points; }
    UInt32 pointCount() const { return m_pointCount; }
    void setPointCount(UInt32 count) { m_pointCount = count; }

protected:
    // Hook for subclasses, called at the end of set-up.
    virtual void setupPlot() {}
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void initPlot();

    bool m_shouldOptimizeForRealtimePlot = false;
    bool m_shouldCenterYAxis = false;
    UInt32 m_pointCount = 0;
    MRAudioPlotWaveformLayer *m_waveformLayer = nullptr; // owned by the view's layer
    std::unique_ptr<MRAudioDisplayLink> m_displayLink;
    HistoryInfo *m_historyInfo = nullptr;
    CGPoint *m_points = nullptr;
};

#pragma once

#include "CALayer.h"
#include "NSColor.h"
#include "NSView.h"

#include "CoreAudioTypes.h"

#include <optional>

// The plain plot view: the plot settings and two empty hooks. A plot may be
// layer-backed; its layer tree is then drawn by the view's widget, repainted
// whenever a layer changes (from any thread).
class MRPlot : public NSView
{
    Q_OBJECT
public:
    explicit MRPlot(NSRect frame = NSZeroRect);
    ~MRPlot() override;

    virtual void clear() {}
    virtual void updateBuffer(const float *buffer, UInt32 bufferSize) {}

    bool shouldFill() const { return m_shouldFill; }
    virtual void setShouldFill(bool shouldFill) { m_shouldFill = shouldFill; }
    bool shouldMirror() const { return m_shouldMirror; }
    void setShouldMirror(bool shouldMirror) { m_shouldMirror = shouldMirror; }
    float gain() const { return m_gain; }
    void setGain(float gain) { m_gain = gain; }
    std::optional<NSColor> backgroundColor() const { return m_backgroundColor; }
    virtual void setBackgroundColor(std::optional<NSColor> color) { m_backgroundColor = color; }
    std::optional<NSColor> color() const { return m_color; }
    virtual void setColor(std::optional<NSColor> color) { m_color = color; }
    qint64 plotType() const { return m_plotType; }
    void setPlotType(qint64 plotType) { m_plotType = plotType; }

    // Layer backing.
    bool wantsLayer() const { return m_layer != nullptr; }
    void setWantsLayer(bool wants);
    CALayer *layer() const { return m_layer; }
    int layerContentsRedrawPolicy() const { return m_redrawPolicy; }
    void setLayerContentsRedrawPolicy(int policy) { m_redrawPolicy = policy; }

protected:
    void drawRect(NSRect dirtyRect) override;

    bool m_shouldFill = false;
    bool m_shouldMirror = false;
    float m_gain = 0.0f;
    std::optional<NSColor> m_backgroundColor;
    std::optional<NSColor> m_color;
    qint64 m_plotType = 0;

private:
    CALayer *m_layer = nullptr;
    int m_redrawPolicy = 0;
};

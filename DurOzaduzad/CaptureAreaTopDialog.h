#pragma once

#include "NSView.h"

#include <functional>

// Marks the recorded area: a dashed blue band just outside it, with solid
// corner marks. The view sizes itself around the area it is given and does
// nothing with the mouse.
class CaptureAreaTopDialog : public NSView
{
    Q_OBJECT
public:
    explicit CaptureAreaTopDialog(NSRect frame);

    unsigned long touchPosition() const { return m_touchPosition; }
    void setTouchPosition(unsigned long p) { m_touchPosition = p; }
    CGFloat lineWidth() const { return m_lineWidth; }
    // Takes effect on the frame at the next setShowFrame.
    void setLineWidth(CGFloat w) { m_lineWidth = w; }
    NSRect originRect() const { return m_originRect; }
    void setOriginRect(NSRect r) { m_originRect = r; }
    NSPoint startPoint() const { return m_startPoint; }
    void setStartPoint(NSPoint p) { m_startPoint = p; }
    // The area, in the superview's coordinates; the view moves around it.
    NSRect showFrame() const { return m_showFrame; }
    void setShowFrame(NSRect r);
    std::function<void()> mouseDraggedBlock() const { return m_mouseDraggedBlock; }
    void setMouseDraggedBlock(std::function<void()> b) { m_mouseDraggedBlock = std::move(b); }
    std::function<void(NSRect)> mouseUpBlock() const { return m_mouseUpBlock; }
    void setMouseUpBlock(std::function<void(NSRect)> b) { m_mouseUpBlock = std::move(b); }

protected:
    void drawRect(NSRect dirtyRect) override;
    void mouseDown(const NSEvent &event) override;
    void mouseDragged(const NSEvent &event) override;
    void mouseUp(const NSEvent &event) override;

private:
    unsigned long m_touchPosition = 0;
    CGFloat m_lineWidth = 2.0;
    NSRect m_originRect;
    NSPoint m_startPoint;
    NSRect m_showFrame;
    std::function<void()> m_mouseDraggedBlock;
    std::function<void(NSRect)> m_mouseUpBlock;
};

#pragma once

#include "NSImage.h"
#include "NSView.h"

#include "DrawPathView.h"
#include "SimpleLabelView.h"
#include "ToolContainer.h"

#include <QPointer>

// The content view of an overlay panel: shows the snapshot undimmed under
// the selection, with its border and, while it is adjusted, its handles;
// hosts the toolbar and the size tip.
class SnipView : public NSView
{
    Q_OBJECT
public:
    explicit SnipView(NSRect frame);

    // The snapshot to show under the selection; an invalid image shows no
    // selection on this screen.
    NSImage image() const { return m_image; }
    void setImage(const NSImage &image) { m_image = image; }
    // The selection in this view's coordinates.
    NSRect drawingRect() const { return m_drawingRect; }
    void setDrawingRect(NSRect r) { m_drawingRect = r; }

    ToolContainer *toolContainer() const { return m_toolContainer; }
    SimpleLabelView *tipView() const { return m_tipView; }
    DrawPathView *pathView() const { return m_pathView; }
    NSTrackingArea trackingArea() const { return m_trackingArea; }

    void setupTrackingArea(NSRect rect);
    void setupTool();
    void setupDrawPath();
    void showToolkit();
    void hideToolkit();
    void showTip();
    void hideTip();
    void resetCursorRects();
    bool acceptsFirstMouse() const { return true; }

    // The 10 x 10 square around handle i (0-7) of a rectangle.
    static NSRect pointRect(int index, NSRect rect);
    // Handle point i of a rectangle: 0 top left, 1 top middle, 2 top right,
    // 3 left middle, 4 right middle, 5 bottom left, 6 bottom middle,
    // 7 bottom right; (0, 0) for any other index.
    static NSPoint handlePoint(int index, NSRect rect);

protected:
    void drawRect(NSRect dirtyRect) override;
    // Not handled here: the events go on to the panel, as unhandled events do.
    void mouseDown(const NSEvent &event) override;
    void mouseUp(const NSEvent &event) override;
    void mouseDragged(const NSEvent &event) override;
    void mouseMoved(const NSEvent &event) override;

private:
    NSImage m_image;
    NSRect m_drawingRect;
    NSTrackingArea m_trackingArea;
    QPointer<ToolContainer> m_toolContainer;
    QPointer<SimpleLabelView> m_tipView;
    QPointer<DrawPathView> m_pathView;
};

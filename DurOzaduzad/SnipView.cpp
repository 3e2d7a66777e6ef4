/*
 * Paints one overlay panel and places its helper views. drawRect first lays the panel's dimmed
 * snapshot under the dirty area. When an image is set, it adds the undimmed image inside the
 * selection, a 2-point border and, in state 4, eight white handles, and it re-places a visible
 * toolbar so the toolbar follows the selection. setupTool makes the toolbar and the size tip, both
 * hidden until shown. setupDrawPath adds the annotation layer once. Mouse events go to the
 * SnipWindow holding the view, which decides what they do.
 */
#include "SnipView.h"

#include "DrawPathView.h"
#include "NSColorHelper.h"
#include "SimpleLabelView.h"
#include "SnipManager.h"
#include "SnipUtil.h"
#include "SnipWindow.h"
#include "ToolContainer.h"

#include <QDebug>
#include <QPainter>

namespace {
const int kBorderColor = 0x1191FE;

// A rectangle of a view (origin bottom left) in its widget's coordinates.
QRectF widgetRect(NSRect r, CGFloat viewHeight)
{
    // Flips y: in a 300-high view, y 50 with height 100 becomes widget y 150.
    return QRectF(r.origin.x, viewHeight - r.origin.y - r.size.height, r.size.width, r.size.height);
}

// Draws the part r of a screen-sized snapshot in place.
void drawSnapshotPart(QPainter *p, const NSImage &image, NSRect r, CGFloat viewHeight)
{
    if (!image.isValid() || NSIsEmptyRect(r))
        return;
    const QImage &px = image.pixels();
    // Pixels per point on each axis, 1 when the image reports no size; an image 100 points wide
    // with 200 pixels gives sx 2.
    const double sx = image.size().width > 0 ? px.width() / image.size().width : 1.0;
    const double sy = image.size().height > 0 ? px.height() / image.size().height : 1.0;
    const QRectF target = widgetRect(r, viewHeight);
    const QRectF source(target.x() * sx, target.y() * sy, target.width() * sx, target.height() * sy);
    p->save();
    // Target and source are already in widget coordinates, so the view's transform is dropped for
    // this draw.
    p->resetTransform();
    p->drawImage(target, px, source);
    p->restore();
}
}

SnipView::SnipView(NSRect frame) : NSView(frame) {}

void SnipView::setupTrackingArea(NSRect rect)
{
    addTrackingArea(rect, NSTrackingMouseMoved | NSTrackingActiveAlways);
    // The area just added is the last one in the list; it is kept so trackingArea() can return it.
    m_trackingArea = trackingAreas().last();
    qDebug() << "tracking area on view frame" << SnipUtil::stringFromRect(frame());
}

void SnipView::setupTool()
{
    m_toolContainer = new ToolContainer;
    addSubview(m_toolContainer);
    // Both helpers start hidden; showToolkit and showTip reveal them later.
    hideToolkit();
    m_tipView = new SimpleLabelView;
    addSubview(m_tipView);
    hideTip();
}

void SnipView::setupDrawPath()
{
    // A view gets one annotation layer; later calls keep the existing one.
    if (m_pathView)
        return;
    qDebug() << "setupDrawPath";
    m_pathView = new DrawPathView;
    addSubview(m_pathView);
    // The layer is limited to the part of the selection inside this view.
    m_pathView->setFrame(NSIntersectionRect(m_drawingRect, bounds()));
    m_pathView->setHidden(false);
}

void SnipView::showToolkit()
{
    if (!m_toolContainer)
        return;
    qDebug() << "show toolkit";
    const NSRect r = NSIntersectionRect(m_drawingRect, bounds());
    // The 48 x 26 toolbar sits 28 points below the selection, no lower than the view's bottom,
    // with its right edge on the selection's. At x 100, width 200 it lands at x 252; at x 0, width
    // 30 it clamps to 0.
    const CGFloat y = std::max<CGFloat>(0, r.origin.y - 28);
    const CGFloat x = std::max<CGFloat>(48, r.origin.x + r.size.width) - 48;
    const NSRect wanted = NSMakeRect(x, y, 48, 26);
    // Frame and visibility are touched only when they differ, because drawRect calls this on every
    // paint.
    if (!NSEqualRects(wanted, m_toolContainer->frame()))
        m_toolContainer->setFrame(wanted);
    if (m_toolContainer->isHidden())
        m_toolContainer->setHidden(false);
}

void SnipView::hideToolkit()
{
    if (m_toolContainer)
        m_toolContainer->setHidden(true);
}

void SnipView::showTip()
{
    if (!m_tipView)
        return;
    auto *win = qobject_cast<SnipWindow *>(window());
    if (!win)
        return;
    const NSPoint m = NSEvent::mouseLocation();
    const NSRect f = win->frame();
    // The 100 x 25 tip starts at the cursor and extends right and up. Within 100 or 26 points of
    // the window's far edges it moves left or down, and it never crosses the window's near edges.
    CGFloat x = m.x > f.origin.x + f.size.width - 100 ? m.x - 100 : m.x;
    CGFloat y = m.y > f.origin.y + f.size.height - 26 ? m.y - 26 : m.y;
    x = std::max(x, f.origin.x);
    y = std::max(y, f.origin.y);
    const NSRect r = NSIntersectionRect(m_drawingRect, bounds());
    // The size is truncated: a 199.6 x 50 selection reads "199X50".
    m_tipView->setText(QString::asprintf("%dX%d", int(r.size.width), int(r.size.height)));
    m_tipView->setFrame(win->convertRectFromScreen(NSMakeRect(x, y, 100, 25)));
    m_tipView->setHidden(false);
    // Raised so the tip lies above the other subviews, including the toolbar.
    m_tipView->widget()->raise();
}

void SnipView::hideTip()
{
    if (m_tipView)
        m_tipView->setHidden(true);
}

void SnipView::resetCursorRects()
{
    widget()->setCursor(Qt::CrossCursor);
}

NSPoint SnipView::handlePoint(int index, NSRect r)
{
    const CGFloat x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    switch (index) {
    case 0: return NSMakePoint(x, y + h);
    case 1: return NSMakePoint(x + w / 2, y + h);
    case 2: return NSMakePoint(x + w, y + h);
    case 3: return NSMakePoint(x, y + h / 2);
    case 4: return NSMakePoint(x + w, y + h / 2);
    case 5: return NSMakePoint(x, y);
    case 6: return NSMakePoint(x + w / 2, y);
    case 7: return NSMakePoint(x + w, y);
    default: return NSMakePoint(0, 0);
    }
}

NSRect SnipView::pointRect(int index, NSRect rect)
{
    const NSPoint p = handlePoint(index, rect);
    // Squares are centred on their handle: handle 7 of (0, 0, 100, 50) is (100, 0), giving (95,
    // -5, 10, 10).
    return NSMakeRect(p.x - 5, p.y - 5, 10, 10);
}

void SnipView::drawRect(NSRect dirtyRect)
{
    QPainter *p = currentPainter();
    if (!p)
        return;
    const CGFloat height = bounds().size.height;
    // The panel's background: the dimmed snapshot, where the view draws nothing.
    if (auto *win = qobject_cast<SnipWindow *>(window()))
        drawSnapshotPart(p, win->backgroundPattern(), NSIntersectionRect(dirtyRect, bounds()), height);
    if (m_image.isValid()) {
        const NSRect r = NSIntersectionRect(m_drawingRect, bounds());
        drawSnapshotPart(p, m_image, r, height);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(NSColorHelper::colorFromInt(kBorderColor).toQColor(), 2.0));
        p->setBrush(Qt::NoBrush);
        p->drawRect(QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height));
        // Handles appear only in state 4 (adjusting), which is read from the manager shared by all
        // screens.
        if (SnipManager::sharedInstance()->captureState == 4) {
            p->setPen(Qt::NoPen);
            p->setBrush(Qt::white);
            for (int i = 0; i < 8; ++i) {
                const NSRect h = pointRect(i, r);
                p->drawEllipse(QRectF(h.origin.x, h.origin.y, h.size.width, h.size.height));
            }
        }
        p->restore();
    }
    // A visible toolbar is re-placed on each paint so it follows a selection that moves.
    if (m_toolContainer && !m_toolContainer->isHidden())
        showToolkit();
}

static SnipWindow *snipWindowOf(const NSView *view)
{
    return qobject_cast<SnipWindow *>(view->window());
}

void SnipView::mouseDown(const NSEvent &event)
{
    // If the view is not in a SnipWindow, the event is dropped.
    if (SnipWindow *w = snipWindowOf(this))
        w->mouseDown(event);
}

void SnipView::mouseUp(const NSEvent &event)
{
    if (SnipWindow *w = snipWindowOf(this))
        w->mouseUp(event);
}

void SnipView::mouseDragged(const NSEvent &event)
{
    if (SnipWindow *w = snipWindowOf(this))
        w->mouseDragged(event);
}

void SnipView::mouseMoved(const NSEvent &event)
{
    if (SnipWindow *w = snipWindowOf(this))
        w->mouseMoved(event);
}

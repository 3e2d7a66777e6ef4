/*
 * Draws a frame just outside a given area. setShowFrame stores the area, logs it, moves and
 * resizes the view to sit one line width beyond the area on every side, and asks for a repaint.
 * drawRect then reads the stored area and the line width each time it paints. It draws a dashed
 * closed rectangle in one colour, then solid L-shaped corner marks of kArm length in another, with
 * both strokes centred in that margin. The three mouse handlers pass their events straight to
 * NSView.
 */
#include "CaptureAreaTopDialog.h"

#include "NSColorHelper.h"
#include "SnipUtil.h"

#include <QDebug>
#include <QPainter>
#include <QPainterPath>

namespace {
const int kBorderColor = 0x136FF0;
const int kCornerColor = 0x00A1FF;
const CGFloat kArm = 20;
}

CaptureAreaTopDialog::CaptureAreaTopDialog(NSRect frame) : NSView(frame)
{
    m_touchPosition = 0;
    m_lineWidth = 2.0;
    setShowFrame(NSMakeRect(100, 100, 100, 100));
}

void CaptureAreaTopDialog::setShowFrame(NSRect r)
{
    m_showFrame = r;
    qDebug().noquote() << SnipUtil::stringFromRect(r);
    const CGFloat lw = m_lineWidth;
    // Example: area (100,100,100,100) with lw 2 gives the frame (98,98,104,104). A later
    // setLineWidth only moves the frame when setShowFrame is called again.
    setFrame(NSMakeRect(r.origin.x - lw, r.origin.y - lw, r.size.width + 2 * lw, r.size.height + 2 * lw));
    setNeedsDisplay(true);
}

void CaptureAreaTopDialog::drawRect(NSRect dirtyRect)
{
    Q_UNUSED(dirtyRect);
    // When currentPainter gives no painter, nothing is drawn.
    QPainter *p = currentPainter();
    if (!p)
        return;
    const CGFloat lw = m_lineWidth;
    const CGFloat w = m_showFrame.size.width;
    const CGFloat h = m_showFrame.size.height;
    // Stroke centres sit lw/2 from the view's edges. With w = 100 and lw = 2, a = 1 and R = T =
    // 103 in a 104-wide view, so each band covers 0..2 and 102..104, which is exactly the margin
    // outside the area at 2..102.
    const CGFloat a = lw / 2;
    const CGFloat R = w + 1.5 * lw;
    const CGFloat T = h + 1.5 * lw;

    p->save();
    QPen dashed(NSColorHelper::colorFromInt(kBorderColor).toQColor(), lw, Qt::CustomDashLine, Qt::FlatCap,
                Qt::MiterJoin);
    // Qt's dash lengths are in units of the pen width.
    dashed.setDashPattern({5 / lw, 5 / lw});
    // A zero offset starts the dash pattern at the (a,a) corner, where the path begins.
    dashed.setDashOffset(0);
    p->setPen(dashed);
    p->setBrush(Qt::NoBrush);
    QPainterPath border;
    border.moveTo(a, a);
    border.lineTo(a, T);
    border.lineTo(R, T);
    border.lineTo(R, a);
    border.lineTo(a, a);
    // Closing the subpath makes the start corner a mitred join instead of two flat line ends.
    border.closeSubpath();
    p->drawPath(border);
    p->restore();

    p->save();
    p->setPen(QPen(NSColorHelper::colorFromInt(kCornerColor).toQColor(), lw, Qt::SolidLine, Qt::FlatCap,
                   Qt::MiterJoin));
    p->setBrush(Qt::NoBrush);
    QPainterPath corners;
    // Each mark is a separate subpath, so moveTo breaks the line between corners. An area shorter
    // or narrower than two arms makes the marks overlap.
    corners.moveTo(a, a);
    corners.lineTo(a, a + kArm);
    corners.moveTo(a, T - kArm);
    corners.lineTo(a, T);
    corners.lineTo(a + kArm, T);
    corners.moveTo(R - kArm, T);
    corners.lineTo(R, T);
    corners.lineTo(R, T - kArm);
    corners.moveTo(R, a + kArm);
    corners.lineTo(R, a);
    corners.lineTo(R - kArm, a);
    corners.moveTo(a + kArm, a);
    corners.lineTo(a, a);
    p->drawPath(corners);
    p->restore();
}

void CaptureAreaTopDialog::mouseDown(const NSEvent &event)
{
    // The press goes to NSView unchanged; this view adds no behaviour of its own.
    NSView::mouseDown(event);
}

void CaptureAreaTopDialog::mouseDragged(const NSEvent &event)
{
    NSView::mouseDragged(event);
}

void CaptureAreaTopDialog::mouseUp(const NSEvent &event)
{
    NSView::mouseUp(event);
}

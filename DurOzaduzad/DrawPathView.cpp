/*
 * Paints annotation shapes over the selection. Finished shapes live in a list the view owns, and
 * the shape being drawn is held apart as the current one. drawRect paints the list and then the
 * current shape, but only while the manager's capture state is 5. drawShape converts each shape's
 * global points into view coordinates: through the window and this view's frame for live painting,
 * or through the window alone when inBackground is set. All shapes share one red, 4-wide,
 * round-capped pen.
 */
#include "DrawPathView.h"

#include "DrawPathInfo.h"
#include "SnipManager.h"
#include "SnipUtil.h"
#include "SnipWindow.h"

#include <QDebug>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

DrawPathView::DrawPathView() : NSView(NSZeroRect)
{
    widget()->setAttribute(Qt::WA_TranslucentBackground);
    widget()->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DrawPathView::appendShape(DrawPathInfo *info)
{
    // Parenting to the view makes Qt delete the shape along with the view.
    info->setParent(this);
    m_rectArray << info;
}

void DrawPathView::setCurrentInfo(DrawPathInfo *info)
{
    // The old current shape is dropped only when it never reached the list. deleteLater defers its
    // deletion to the event loop.
    if (m_currentInfo && !m_rectArray.contains(m_currentInfo))
        m_currentInfo->deleteLater();
    // A shape that already has a parent keeps that owner.
    if (info && !info->parent())
        info->setParent(this);
    m_currentInfo = info;
}

NSRect DrawPathView::rectFromScreen(NSRect rect) const
{
    auto *win = qobject_cast<SnipWindow *>(window());
    NSRect r = win ? win->convertRectFromScreen(rect) : rect;
    const NSRect f = frame();
    // Example: a window rectangle at (50,40) in a view whose frame origin is (10,10) comes out at
    // (40,30).
    return NSOffsetRect(r, -f.origin.x, -f.origin.y);
}

void DrawPathView::drawRect(NSRect dirtyRect)
{
    Q_UNUSED(dirtyRect);
    // With any other capture state, the view paints nothing at all.
    if (SnipManager::sharedInstance()->captureState != 5)
        return;
    drawCommentInRect(bounds());
    if (m_currentInfo)
        drawShape(m_currentInfo, false);
}

void DrawPathView::drawCommentInRect(NSRect rect)
{
    QPainter *p = currentPainter();
    if (!p)
        return;
    p->setClipRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
    for (const DrawPathInfo *info : m_rectArray)
        drawShape(info, false);
}

void DrawPathView::drawFinishCommentInRect(NSRect rect)
{
    QPainter *p = currentPainter();
    if (!p)
        return;
    p->setClipRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
    for (const DrawPathInfo *info : m_rectArray)
        drawShape(info, true);
}

void DrawPathView::drawShape(const DrawPathInfo *s, bool inBackground)
{
    QPainter *p = currentPainter();
    if (!p || !s)
        return;
    auto *win = qobject_cast<SnipWindow *>(window());
    auto convert = [&](NSRect r) {
        if (inBackground)
            return win ? win->convertRectFromScreen(r) : r;
        return rectFromScreen(r);
    };
    // The size is end minus start and may be negative. The arrow case relies on that sign for its
    // direction.
    const NSRect R = convert(NSMakeRect(s->startPoint.x, s->startPoint.y, s->endPoint.x - s->startPoint.x,
                                        s->endPoint.y - s->startPoint.y));
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::red, 4.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    switch (s->drawType) {
    case 0:
    case 1: {
        const NSRect u = SnipUtil::uniformRect(R);
        // Only the width is tested: a shape narrower than 0.1 (width squared under 0.01) is
        // skipped whatever its height.
        if (u.size.width * u.size.width < 0.01)
            break;
        const QRectF q(u.origin.x, u.origin.y, u.size.width, u.size.height);
        if (s->drawType == 0)
            p->drawRect(q);
        else
            p->drawEllipse(q);
        break;
    }
    case 2: {
        // The arrow is skipped only when both sides are under 5. A long flat drag still draws.
        if (std::fabs(R.size.width) < 5 && std::fabs(R.size.height) < 5)
            break;
        // The arrow is built along the x axis, then placed at the start and rotated. Example: size
        // (30,40) gives L = 50 and an angle of about 53.13 degrees.
        const double L = std::sqrt(R.size.width * R.size.width + R.size.height * R.size.height);
        QPainterPath path;
        path.moveTo(0, 0);
        path.lineTo(L, 0);
        // The head's barbs reach 8 back and 5 to each side, with a notch at L-2 that shapes the
        // filled head.
        path.lineTo(L - 8, 5);
        path.lineTo(L - 2, 0);
        path.lineTo(L - 8, -5);
        path.lineTo(L, 0);
        path.closeSubpath();
        p->translate(R.origin.x, R.origin.y);
        p->rotate(std::atan2(R.size.height, R.size.width) * 180.0 / M_PI);
        p->setBrush(Qt::red);
        p->drawPath(path);
        break;
    }
    case 3: {
        QPainterPath path;
        bool first = true;
        for (const NSPoint &pt : s->points) {
            // Each pen point is converted as a 1-by-1 rectangle so the same converter serves it.
            // An empty list draws nothing.
            const NSRect q = convert(NSMakeRect(pt.x, pt.y, 1, 1));
            qDebug() << "pen point" << pt.x << pt.y << "->" << q.origin.x << q.origin.y;
            if (first)
                path.moveTo(q.origin.x, q.origin.y);
            else
                path.lineTo(q.origin.x, q.origin.y);
            first = false;
        }
        p->drawPath(path);
        break;
    }
    case 4: {
        if (s->editText.isEmpty())
            break;
        const NSRect u = SnipUtil::uniformRect(NSOffsetRect(R, 5, 1));
        const CGFloat h = bounds().size.height;
        // With the transform cleared, the y flip is done by hand. Example: h = 300, u.origin.y =
        // 100 and height 20 give a top of 180.
        p->resetTransform();
        QFont font = widget()->font();
        font.setPixelSize(14);
        p->setFont(font);
        p->drawText(QRectF(u.origin.x, h - u.origin.y - u.size.height, u.size.width, u.size.height), s->editText);
        break;
    }
    default:
        break;
    }
    // Restoring undoes the arrow's translate and rotate, as well as the pen and brush, before the
    // next shape.
    p->restore();
}

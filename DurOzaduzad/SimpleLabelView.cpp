/*
 * Draws a rounded black box, 80% opaque, with its text centred in bold 12-pixel white; nothing is
 * painted outside the rounded corners, and the view never takes mouse events.
 */
#include "SimpleLabelView.h"

#include "RoundedBackground.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

SimpleLabelView::SimpleLabelView() : NSView(NSZeroRect)
{
    // A translucent widget leaves the area outside the rounded clip see-through, and clicks pass
    // to the view underneath.
    widget()->setAttribute(Qt::WA_TranslucentBackground);
    widget()->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SimpleLabelView::setText(const QString &text)
{
    m_text = text;
    // Only marks the view dirty; drawRect reads m_text on the next paint.
    setNeedsDisplay(true);
}

void SimpleLabelView::drawRect(NSRect dirtyRect)
{
    Q_UNUSED(dirtyRect);
    QPainter *p = currentPainter();
    if (!p)
        return;
    const NSRect b = bounds();
    p->save();
    fillRoundedBackground(p, b, 6, QColor::fromRgbF(0, 0, 0, double(0.8f)));
    if (!m_text.isEmpty()) {
        QFont font = widget()->font();
        font.setPixelSize(12);
        font.setBold(true);
        const QFontMetricsF fm(font);
        const QSizeF size = fm.boundingRect(QRectF(0, 0, b.size.width, b.size.height), Qt::TextSingleLine, m_text).size();
        // Text reads top to bottom: back to the widget's orientation.
        p->resetTransform();
        p->setFont(font);
        p->setPen(Qt::white);
        // Centred in the bounds: in a 100 x 25 view, text measuring 60 x 15 starts at (20, 5).
        const QPointF at((b.size.width - size.width()) * 0.5, (b.size.height - size.height()) * 0.5);
        p->drawText(QRectF(at, size), Qt::TextSingleLine, m_text);
    }
    p->restore();
}

#include "ImageButton.h"

#include <QPainter>

ImageButton::ImageButton() : NSView(NSZeroRect)
{
    // A press on the button belongs to it alone, never to the view below.
    widget()->setAttribute(Qt::WA_NoMousePropagation);
}

void ImageButton::setImage(const NSImage &image)
{
    m_image = image;
    setNeedsDisplay(true);
}

void ImageButton::mouseDown(const NSEvent &event)
{
    Q_UNUSED(event);
    if (m_action)
        m_action(this);
}

void ImageButton::drawRect(NSRect dirtyRect)
{
    Q_UNUSED(dirtyRect);
    QPainter *p = currentPainter();
    if (!p || !m_image.isValid())
        return;
    // Images are stored top row first: draw them in the widget's own
    // orientation, scaled down to fit and centred as an image view does.
    p->save();
    p->resetTransform();
    const QSizeF box = widget()->size();
    QSizeF size(m_image.size().width, m_image.size().height);
    if (size.width() > box.width() || size.height() > box.height())
        size.scale(box, Qt::KeepAspectRatio);
    const QRectF target((box.width() - size.width()) / 2, (box.height() - size.height()) / 2, size.width(),
                        size.height());
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    p->drawImage(target, m_image.pixels());
    p->restore();
}

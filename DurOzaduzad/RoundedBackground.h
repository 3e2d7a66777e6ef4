#pragma once

#include "AppKitGeometry.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>

// The backdrop of the overlay's small views: the bounds with rounded corners,
// filled. The clip stays set so that what is drawn next keeps to the corners;
// the caller saves and restores the painter around it.
inline void fillRoundedBackground(QPainter *p, const NSRect &bounds, qreal radius, const QColor &color)
{
    const QRectF r(0, 0, bounds.size.width, bounds.size.height);
    p->setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(r, radius, radius);
    p->setClipPath(clip);
    p->fillRect(r, color);
}

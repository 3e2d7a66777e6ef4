/*
 * Static helpers for the selection overlay. They convert between Cocoa's global coordinates
 * (origin at the bottom left of the primary screen, y upward) and the window list's (origin at the
 * top left, y downward), normalise dragged rectangles, and capture each screen through the window
 * list.
 */
#include "SnipUtil.h"

#include "CGWindow.h"
#include "ImageButton.h"

#include <QDebug>

QImage SnipUtil::screenShot(const NSScreen &screen)
{
    const NSRect p = primaryScreenFrame();
    // The capture takes window-list coordinates, so the screen's frame is flipped against the
    // primary screen's height.
    const NSRect area = flipRect(screen.frame(), p.size.height);
    qDebug() << "screen shot of" << stringFromRect(area);
    return CGWindowListCreateImage(QRectF(area.origin.x, area.origin.y, area.size.width, area.size.height),
                                   kCGWindowListOptionOnScreenOnly, kCGNullWindowID, kCGWindowImageDefault);
}

bool SnipUtil::isPointInRect(NSPoint point, NSRect rect)
{
    return NSPointInRect(point, rect);
}

double SnipUtil::pointDistance(NSPoint a, NSPoint b)
{
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    // No square root is taken: (0, 0) and (3, 4) give 25.
    return dx * dx + dy * dy;
}

NSRect SnipUtil::uniformRect(NSRect r)
{
    if (r.size.width < 0) {
        // A leftward drag with origin 100 and width -30 becomes origin 70, width 30.
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

NSRect SnipUtil::rectToZero(NSRect r)
{
    return NSMakeRect(0, 0, r.size.width, r.size.height);
}

NSRect SnipUtil::flipRect(NSRect r, CGFloat primaryHeight)
{
    // With a primary height of 1080, y 100 and height 200 become y 780; applying the same formula
    // again maps the rectangle back.
    return NSMakeRect(r.origin.x, primaryHeight - (r.origin.y + r.size.height), r.size.width, r.size.height);
}

NSRect SnipUtil::cgWindowRectToScreenRect(NSRect r)
{
    return flipRect(r, primaryScreenFrame().size.height);
}

ImageButton *SnipUtil::createButton(const NSImage &image, const NSImage &alternate)
{
    Q_UNUSED(alternate);
    auto *button = new ImageButton;
    button->setImage(image);
    return button;
}

NSRect SnipUtil::primaryScreenFrame()
{
    NSRect frame = NSScreen::mainScreen().frame();
    for (const NSScreen &s : NSScreen::screens()) {
        const NSRect f = s.frame();
        // Truncation makes a frame at (0.4, -0.2) count as being at the origin.
        if (int(f.origin.x) == 0 && int(f.origin.y) == 0)
            frame = f;
    }
    return frame;
}

QString SnipUtil::stringFromRect(NSRect r)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(r.origin.x, 0, 'g', 17)
        .arg(r.origin.y, 0, 'g', 17)
        .arg(r.size.width, 0, 'g', 17)
        .arg(r.size.height, 0, 'g', 17);
}

#pragma once

#include "AppKitGeometry.h"
#include "NSImage.h"
#include "NSScreen.h"

#include <QImage>
#include <QString>

class ImageButton;

// Geometry and screenshot helpers of the selection overlay. Rectangles are
// global Cocoa rectangles unless a name says otherwise.
class SnipUtil
{
public:
    // Every on-screen window inside the screen's frame at this moment, an
    // image the size of the frame in points.
    static QImage screenShot(const NSScreen &screen);
    // Half-open containment: the minimum edges are inside, the maximum ones
    // outside; an empty rectangle holds no point.
    static bool isPointInRect(NSPoint point, NSRect rect);
    // The squared distance; callers compare it against squared radii.
    static double pointDistance(NSPoint a, NSPoint b);
    // Negative widths and heights turned into positive ones, each axis alone.
    static NSRect uniformRect(NSRect rect);
    static NSRect rectToZero(NSRect rect);
    // A rectangle of the window list (origin top left of the primary screen,
    // y downward) in global Cocoa coordinates.
    static NSRect cgWindowRectToScreenRect(NSRect rect);
    // The alternate image is not used: the buttons have one look.
    static ImageButton *createButton(const NSImage &image, const NSImage &alternate = NSImage());

    // The frame of the screen at the origin: the main screen's frame unless a
    // screen's origin truncates to (0, 0), the last such screen winning.
    static NSRect primaryScreenFrame();
    // The window-list rectangle of a Cocoa rectangle, given the primary height.
    static NSRect flipRect(NSRect rect, CGFloat primaryHeight);
    // The standard text form of a rectangle, "{{x, y}, {w, h}}".
    static QString stringFromRect(NSRect rect);
};

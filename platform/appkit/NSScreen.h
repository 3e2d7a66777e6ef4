#pragma once

#include "AppKitGeometry.h"

#include <QList>

class QScreen;

// One display, its frame in Cocoa coordinates (points, origin at the bottom
// left of the primary screen).
class NSScreen
{
public:
    explicit NSScreen(QScreen *screen) : m_screen(screen) {}

    // Every screen, the primary one first (as AppKit lists them).
    static QList<NSScreen> screens();
    // The screen holding the active window, else the one under the pointer,
    // else the primary screen. Invalid (null screen) without any screen.
    static NSScreen mainScreen();
    // The screen whose frame origin truncated to integers is (0, 0), else
    // the main screen.
    static NSScreen primaryScreen();
    // Height in points of the screen at the origin, the reference of every flip.
    static CGFloat primaryHeight();

    // Cocoa's rectangle of one in Qt's global coordinates and back: the
    // origin moves to the primary screen's bottom left, wherever that screen
    // sits on the X root, and y is flipped with its height.
    static NSRect cocoaRectFromGlobal(const QRectF &global);
    static QRectF globalRectFromCocoa(const NSRect &cocoa);
    // The Cocoa point of the pixel under a Qt global point: the bottom left
    // corner of that pixel, so the pixel's own rectangle contains it.
    static NSPoint cocoaPointOfPixel(const QPointF &global);
    // The pointer's Cocoa point: that of the pixel under it, read from the X
    // server in its own pixels (Qt's rounded position can name the point
    // beside it at a scale factor); Qt's position where there is no X.
    static NSPoint pointerLocation();
    // Where the pointer must go (Qt global) to be on the pixel whose bottom
    // left corner is the Cocoa point p.
    static QPointF globalPointOfCocoaPixel(const NSPoint &p);

    bool isValid() const { return m_screen != nullptr; }
    QScreen *qscreen() const { return m_screen; }
    NSRect frame() const;
    NSRect visibleFrame() const;
    CGFloat backingScaleFactor() const;

private:
    QScreen *m_screen = nullptr;
};

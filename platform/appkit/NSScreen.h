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

    bool isValid() const { return m_screen != nullptr; }
    QScreen *qscreen() const { return m_screen; }
    NSRect frame() const;
    NSRect visibleFrame() const;
    CGFloat backingScaleFactor() const;

private:
    QScreen *m_screen = nullptr;
};

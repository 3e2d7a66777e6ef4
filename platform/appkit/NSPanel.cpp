#include "NSPanel.h"

NSPanel::NSPanel(NSRect contentRect, NSWindowStyleMask style, NSBackingStoreType backing, bool defer, NSScreen screen)
    : NSWindow(contentRect, style, backing, defer, screen)
{
    setHidesOnDeactivate(true);
    applyFlags();
}

void NSPanel::setFloatingPanel(bool f)
{
    m_floating = f;
    // A floating panel sits at the floating level unless placed higher.
    if (f && level() < NSFloatingWindowLevel)
        setLevel(NSFloatingWindowLevel);
    else if (!f && level() == NSFloatingWindowLevel)
        setLevel(NSNormalWindowLevel);
}

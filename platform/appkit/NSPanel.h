#pragma once

#include "NSWindow.h"

// A panel: a tool window that floats when asked and hides on deactivation by
// default, as panels do.
class NSPanel : public NSWindow
{
    Q_OBJECT
public:
    NSPanel(NSRect contentRect, NSWindowStyleMask style, NSBackingStoreType backing, bool defer,
            NSScreen screen = NSScreen(nullptr));

    bool isFloatingPanel() const { return m_floating; }
    void setFloatingPanel(bool f);
    bool becomesKeyOnlyIfNeeded() const { return m_keyOnlyIfNeeded; }
    void setBecomesKeyOnlyIfNeeded(bool b) { m_keyOnlyIfNeeded = b; }
    bool isPanel() const override { return true; }

private:
    bool m_floating = false;
    bool m_keyOnlyIfNeeded = false;
};

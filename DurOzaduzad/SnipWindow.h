#pragma once

#include "NSEvent.h"
#include "NSImage.h"
#include "NSPanel.h"

#include <QPointer>

// What the overlay panel hands on: every mouse event, to its controller.
class MouseEventProtocol
{
public:
    virtual ~MouseEventProtocol() = default;
    virtual void mouseDown(const NSEvent &event) = 0;
    virtual void mouseUp(const NSEvent &event) = 0;
    virtual void mouseDragged(const NSEvent &event) = 0;
    virtual void mouseMoved(const NSEvent &event) = 0;
};

// The borderless panel of the selection overlay on one screen. It floats
// above everything, joins every space, cannot be moved, and passes its mouse
// events to its delegate; Escape cancels the whole overlay.
class SnipWindow : public NSPanel
{
    Q_OBJECT
public:
    // The backing is always buffered and the panel never deferred.
    SnipWindow(NSRect contentRect, NSWindowStyleMask style, NSBackingStoreType backing, bool defer,
               NSScreen screen);

    bool canBecomeKeyWindow() const { return true; }
    bool canBecomeMainWindow() const { return true; }

    // Weak: the delegate is the controller, which owns the panel.
    MouseEventProtocol *mouseDelegate() const { return m_delegateGuard ? m_delegate : nullptr; }
    void setMouseDelegate(MouseEventProtocol *delegate, QObject *guard);

    // The content view's widget becomes the panel's window on X11, so the
    // panel watches it for keys and double clicks from then on.
    void setContentView(NSView *view);
    // Brings the panel to the front as the key window, with the keyboard.
    void makeKeyAndOrderFront();

    // Drawn under the content view where the view draws nothing.
    NSImage backgroundPattern() const { return m_pattern; }
    void setBackgroundPattern(const NSImage &image);

    // A global rectangle in the panel's own coordinates.
    NSRect convertRectFromScreen(NSRect rect) const;

    void mouseDown(const NSEvent &event);
    void mouseUp(const NSEvent &event);
    void mouseDragged(const NSEvent &event);
    void mouseMoved(const NSEvent &event);
    void keyDown(const NSEvent &event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MouseEventProtocol *m_delegate = nullptr;
    QPointer<QObject> m_delegateGuard;
    NSImage m_pattern;
};

/*
 * Makes the overlay panel a borderless, always-on-top window whose input goes to one controller.
 * The constructor sets the panel's behaviour once. setContentView hooks an event filter onto the
 * content view's host widget, and makeKeyAndOrderFront gives that widget focus and the keyboard.
 * Mouse methods pass straight to the delegate while its guard object lives. Key presses and double
 * clicks arrive through the filter, are rebuilt as NSEvents and go through keyDown and mouseDown,
 * and hiding the host releases the keyboard.
 */
#include "SnipWindow.h"

#include "NSView.h"
#include "SnipManager.h"

#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace {
const unsigned short kEscapeKeyCode = 53;
const NSWindowLevel kOverlayLevel = 2147483631;
}

SnipWindow::SnipWindow(NSRect contentRect, NSWindowStyleMask style, NSBackingStoreType backing, bool defer,
                       NSScreen screen)
    : NSPanel(contentRect, style, NSBackingStoreBuffered, false, screen)
{
    Q_UNUSED(backing);
    Q_UNUSED(defer);
    setAcceptsMouseMovedEvents(true);
    setFloatingPanel(true);
    setCollectionBehavior(NSWindowCollectionBehaviorCanJoinAllSpaces | NSWindowCollectionBehaviorFullScreenAuxiliary);
    setMovableByWindowBackground(false);
    setExcludedFromWindowsMenu(true);
    setAlphaValue(1.0);
    setOpaque(false);
    setHasShadow(false);
    setHidesOnDeactivate(false);
    setLevel(kOverlayLevel);
    setRestorable(false);
    disableSnapshotRestoration();
    setMovable(false);
}

// The guard decides whether the delegate is live: once the guard is destroyed, mouseDelegate
// returns null and every mouse method does nothing, even though m_delegate still holds the old
// pointer.
void SnipWindow::setMouseDelegate(MouseEventProtocol *delegate, QObject *guard)
{
    m_delegate = delegate;
    m_delegateGuard = guard;
}

void SnipWindow::setContentView(NSView *view)
{
    NSWindow::setContentView(view);
    if (QWidget *host = hostWidget()) {
        host->setFocusPolicy(Qt::StrongFocus);
        host->installEventFilter(this);
    }
}

void SnipWindow::makeKeyAndOrderFront()
{
    NSWindow::makeKeyAndOrderFront();
    // The panel floats above the window manager's reach, which would never
    // give it the focus: it takes the keyboard while it is the key window.
    if (QWidget *host = hostWidget()) {
        host->setFocus();
        host->grabKeyboard();
    }
}

void SnipWindow::setBackgroundPattern(const NSImage &image)
{
    m_pattern = image;
    if (contentView())
        contentView()->setNeedsDisplay(true);
}

NSRect SnipWindow::convertRectFromScreen(NSRect rect) const
{
    // Subtracts the panel's origin and keeps the size: with the frame at (1920, 0), a rectangle at
    // (2000, 100) comes back at (80, 100).
    const NSRect f = frame();
    return NSOffsetRect(rect, -f.origin.x, -f.origin.y);
}

void SnipWindow::mouseDown(const NSEvent &event)
{
    if (MouseEventProtocol *d = mouseDelegate())
        d->mouseDown(event);
}

void SnipWindow::mouseUp(const NSEvent &event)
{
    if (MouseEventProtocol *d = mouseDelegate())
        d->mouseUp(event);
}

void SnipWindow::mouseDragged(const NSEvent &event)
{
    if (MouseEventProtocol *d = mouseDelegate())
        d->mouseDragged(event);
}

void SnipWindow::mouseMoved(const NSEvent &event)
{
    if (MouseEventProtocol *d = mouseDelegate())
        d->mouseMoved(event);
}

void SnipWindow::keyDown(const NSEvent &event)
{
    // Only Escape does anything here: it hides this panel and ends the capture through the
    // manager. Every other key is dropped.
    if (event.keyCode() == kEscapeKeyCode) {
        qDebug() << "Escape has been pressed";
        orderOut();
        SnipManager::sharedInstance()->endCapture();
    }
}

bool SnipWindow::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *host = hostWidget();
    if (watched != host)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *ke = static_cast<QKeyEvent *>(event);
        // Synthetic key events carry no X key code; Escape is known by name.
        unsigned short code = ke->nativeScanCode() ? macKeyCodeFromXKeyCode(ke->nativeScanCode())
                                                   : kUnmappedMacKeyCode;
        if (ke->key() == Qt::Key_Escape)
            code = kEscapeKeyCode;
        keyDown(NSEvent(NSEventTypeKeyDown, 0, code, NSEvent::mouseLocation(), ke->isAutoRepeat()));
        // Every key press is consumed, so the host widget never handles one itself.
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton)
            return false;
        // Qt counts y down from the top, and the NSEvent counts it up from the bottom: with a host
        // 1080 high, y 100 becomes 980.
        NSEvent ev(NSEventTypeLeftMouseDown, 0, 0, NSMakePoint(me->pos().x(), host->height() - me->pos().y()));
        ev.setClickCount(2);
        mouseDown(ev);
        return true;
    }
    case QEvent::Hide:
        // Gives back the keyboard that makeKeyAndOrderFront grabbed.
        host->releaseKeyboard();
        break;
    default:
        break;
    }
    return false;
}

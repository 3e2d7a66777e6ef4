#include "NSWindowController.h"

#include "NSWindow.h"

NSWindowController::NSWindowController(NSWindow *window) : m_window(window) {}

void NSWindowController::setWindow(NSWindow *window) { m_window = window; }

void NSWindowController::showWindow()
{
    if (!m_window)
        return;
    if (m_window->styleMask() & NSWindowStyleMaskNonactivatingPanel)
        m_window->orderFrontRegardless();
    else
        m_window->makeKeyAndOrderFront();
}

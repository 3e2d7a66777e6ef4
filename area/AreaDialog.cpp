/*
 * Wraps a native transparent floating panel and the frame view it holds. It converts between Qt's
 * top-left screen coordinates and the native bottom-left ones using the primary screen's height.
 * The constructor builds a 100 by 100 view, a non-activating panel covering the main screen, and a
 * window controller that shows it. show and hide only toggle the view, while setShowFrame moves
 * the panel to the screen holding the area and places the view in it.
 */
#include "AreaDialog.h"

#include "CaptureAreaTopDialog.h"
#include "NSPanel.h"
#include "NSScreen.h"
#include "NSWindowController.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
int primaryHeight()
{
    QScreen *primary = QGuiApplication::primaryScreen();
    // Returns 0 when there is no primary screen.
    return primary ? primary->size().height() : 0;
}
}

AreaDialog::AreaDialog() : QObject(nullptr)
{
    m_view = new CaptureAreaTopDialog(NSMakeRect(0, 0, 100, 100));
    m_view->setMouseUpBlock([this](NSRect r) {
        // Flips y from native to Qt: on a 1080-high primary screen, a rectangle at native y 100
        // and 200 high becomes Qt y 1080 - 100 - 200 = 780.
        const double H = primaryHeight();
        emit areaChanged(int(r.origin.x), int(H - r.origin.y - r.size.height), int(r.size.width),
                         int(r.size.height));
    });

    const NSScreen main = NSScreen::mainScreen();
    const NSRect frame = main.isValid() ? main.frame() : NSZeroRect;
    m_panel = new NSPanel(frame, NSWindowStyleMaskNonactivatingPanel, NSBackingStoreBuffered, false, main);
    m_panel->setAcceptsMouseMovedEvents(true);
    m_panel->setFloatingPanel(true);
    m_panel->setCollectionBehavior(NSWindowCollectionBehaviorCanJoinAllSpaces
                                   | NSWindowCollectionBehaviorFullScreenAuxiliary);
    m_panel->setMovableByWindowBackground(false);
    m_panel->setExcludedFromWindowsMenu(true);
    m_panel->setAlphaValue(1.0);
    m_panel->setOpaque(false);
    m_panel->setHasShadow(false);
    m_panel->setHidesOnDeactivate(false);
    m_panel->setLevel(2147483631);
    m_panel->setRestorable(false);
    m_panel->disableSnapshotRestoration();
    m_panel->setBackgroundColor(NSColor::colorWithRed(0.5, 0.5, 0.5, 0));

    auto *controller = new NSWindowController;
    controller->setWindow(m_panel);
    m_panel->setFrame(m_panel->frame(), true, false);
    m_panel->contentView()->addSubview(m_view);
    controller->showWindow();
}

AreaDialog::~AreaDialog() = default;

void AreaDialog::show()
{
    m_view->setHidden(false);
}

void AreaDialog::hide()
{
    m_view->setHidden(true);
}

void AreaDialog::setShowFrame(int x, int y, int width, int height)
{
    const int H = primaryHeight();
    // The same flip in the other direction: Qt y 780 with height 200 on a 1080-high screen gives
    // native y 100.
    const NSRect area = NSMakeRect(double(x), double(H - (y + height)), double(width), double(height));
    // The panel covers the screen the area lies on, so an area on any
    // screen gets its frame; the view's rectangle is in the panel's terms.
    const NSPoint centre = NSMakePoint(NSMidX(area), NSMidY(area));
    for (const NSScreen &s : NSScreen::screens()) {
        if (NSPointInRect(centre, s.frame())) {
            // The frame is set only when it differs from the screen's. If no screen holds the
            // area's centre, the panel stays where it is.
            if (!NSEqualRects(m_panel->frame(), s.frame()))
                m_panel->setFrame(s.frame(), true, false);
            break;
        }
    }
    const NSRect panel = m_panel->frame();
    // For example, a panel at native x 1920 and an area at x 2000 put the view at x 80 inside the
    // panel.
    m_view->setShowFrame(NSOffsetRect(area, -panel.origin.x, -panel.origin.y));
}

bool AreaDialog::isFrameVisible() const
{
    // Both must hold, because the panel can be on screen while the view is hidden.
    return m_panel->isVisible() && !m_view->isHidden();
}

QWidget *AreaDialog::frameWindow() const
{
    return m_panel->hostWidget();
}

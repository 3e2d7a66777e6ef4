#pragma once

#include "AppKitGeometry.h"
#include "NSColor.h"
#include "NSScreen.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class NSView;
class WindowShapeMask;

typedef unsigned long NSWindowStyleMask;
constexpr NSWindowStyleMask NSWindowStyleMaskBorderless = 0;
constexpr NSWindowStyleMask NSWindowStyleMaskTitled = 1 << 0;
constexpr NSWindowStyleMask NSWindowStyleMaskClosable = 1 << 1;
constexpr NSWindowStyleMask NSWindowStyleMaskMiniaturizable = 1 << 2;
constexpr NSWindowStyleMask NSWindowStyleMaskResizable = 1 << 3;
constexpr NSWindowStyleMask NSWindowStyleMaskNonactivatingPanel = 1 << 7;   // 128
constexpr NSWindowStyleMask NSWindowStyleMaskFullSizeContentView = 1 << 15;

enum NSBackingStoreType { NSBackingStoreRetained = 0, NSBackingStoreNonretained = 1, NSBackingStoreBuffered = 2 };

typedef unsigned long NSWindowCollectionBehavior;
constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorCanJoinAllSpaces = 1 << 0;
constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorMoveToActiveSpace = 1 << 1;
constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorStationary = 1 << 4;
constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorFullScreenAuxiliary = 1 << 8;

typedef long NSWindowLevel;
constexpr NSWindowLevel NSNormalWindowLevel = 0;
constexpr NSWindowLevel NSFloatingWindowLevel = 3;
constexpr NSWindowLevel NSModalPanelWindowLevel = 8;
constexpr NSWindowLevel NSMainMenuWindowLevel = 24;
constexpr NSWindowLevel NSStatusWindowLevel = 25;
constexpr NSWindowLevel NSPopUpMenuWindowLevel = 101;
constexpr NSWindowLevel NSScreenSaverWindowLevel = 1000;

enum NSWindowButton { NSWindowCloseButton = 0, NSWindowMiniaturizeButton = 1, NSWindowZoomButton = 2 };

// A window: a top-level Qt widget (the host). A window made here gets a host
// of its own; a window whose content view is a top-level widget adopts that
// widget as its host, since a view that fills a window is the window on X11;
// the window's frame is then given to the widget, unless it is empty.
// Style mask, level and collection behaviour are kept as given and mapped to
// window flags: borderless without a title, a tool window for panels, stays on
// top above the normal level, outside the window manager's control from the
// screen-saver level up, shown without activation for non-activating panels.
// A window that is not opaque gets a translucent host; as an X server without
// a compositor shows such a window opaque, its X shape is cut to what it draws.
class NSWindow : public QObject
{
    Q_OBJECT
public:
    NSWindow(NSRect contentRect, NSWindowStyleMask style, NSBackingStoreType backing, bool defer,
             NSScreen screen = NSScreen(nullptr));
    ~NSWindow() override;

    // The window whose host is this top-level widget, or null.
    static NSWindow *windowForWidget(QWidget *widget);

    QWidget *hostWidget() const { return m_host; }
    NSView *contentView() const;
    void setContentView(NSView *view);

    NSRect frame() const;
    void setFrame(NSRect frame, bool display, bool animate = false);

    NSWindowStyleMask styleMask() const { return m_style; }
    void setStyleMask(NSWindowStyleMask m);
    NSBackingStoreType backingType() const { return m_backing; }
    NSWindowLevel level() const { return m_level; }
    void setLevel(NSWindowLevel l);
    NSWindowCollectionBehavior collectionBehavior() const { return m_collection; }
    void setCollectionBehavior(NSWindowCollectionBehavior b) { m_collection = b; }
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool o);
    bool hasShadow() const { return m_shadow; }
    void setHasShadow(bool s);
    double alphaValue() const { return m_alpha; }
    void setAlphaValue(double a);
    NSColor backgroundColor() const { return m_background; }
    void setBackgroundColor(const NSColor &c);
    bool isMovableByWindowBackground() const { return m_movableByBackground; }
    void setMovableByWindowBackground(bool m) { m_movableByBackground = m; }
    bool isMovable() const { return m_movable; }
    void setMovable(bool m) { m_movable = m; }
    bool isExcludedFromWindowsMenu() const { return m_excludedFromMenu; }
    void setExcludedFromWindowsMenu(bool e) { m_excludedFromMenu = e; }
    bool hidesOnDeactivate() const { return m_hidesOnDeactivate; }
    void setHidesOnDeactivate(bool h) { m_hidesOnDeactivate = h; }
    bool isRestorable() const { return m_restorable; }
    void setRestorable(bool r) { m_restorable = r; }
    bool isSnapshotRestorationEnabled() const { return m_snapshotRestoration; }
    void disableSnapshotRestoration() { m_snapshotRestoration = false; }
    bool acceptsMouseMovedEvents() const { return m_acceptsMouseMoved; }
    void setAcceptsMouseMovedEvents(bool a) { m_acceptsMouseMoved = a; }
    bool ignoresMouseEvents() const { return m_ignoresMouse; }
    void setIgnoresMouseEvents(bool i);
    bool isReleasedWhenClosed() const { return m_releasedWhenClosed; }
    void setReleasedWhenClosed(bool r) { m_releasedWhenClosed = r; }
    bool isStandardWindowButtonHidden(NSWindowButton b) const;
    void setStandardWindowButtonHidden(NSWindowButton b, bool hidden);

    // The window made key last, while it is on screen; null otherwise.
    static NSWindow *keyWindow();

    void makeKeyAndOrderFront();
    void orderFront();
    void orderFrontRegardless();
    void orderOut();
    void close();
    bool isVisible() const;

    // The host's current X shape source, for tests: true while the window's
    // shape follows what it draws.
    bool isShapedToContent() const;

    virtual bool isPanel() const { return false; }

protected:
    void applyFlags();

private:
    void adoptHost(QWidget *widget);
    void updateShaping();

    QPointer<QWidget> m_host;
    bool m_ownsHost = true;
    NSView *m_contentView = nullptr;
    WindowShapeMask *m_shape = nullptr;
    NSRect m_frame;
    NSWindowStyleMask m_style;
    NSBackingStoreType m_backing;
    NSWindowLevel m_level = NSNormalWindowLevel;
    NSWindowCollectionBehavior m_collection = 0;
    bool m_opaque = true;
    bool m_shadow = true;
    double m_alpha = 1.0;
    NSColor m_background = NSColor::windowBackgroundColor();
    bool m_movableByBackground = false;
    bool m_movable = true;
    bool m_excludedFromMenu = false;
    bool m_hidesOnDeactivate = false;
    bool m_restorable = true;
    bool m_snapshotRestoration = true;
    bool m_acceptsMouseMoved = false;
    bool m_ignoresMouse = false;
    bool m_releasedWhenClosed = true;
    unsigned m_hiddenButtons = 0;
    Qt::WindowFlags m_appliedFlags;
    bool m_flagsApplied = false;
};

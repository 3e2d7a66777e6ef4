/*
 * Maps a Cocoa window onto a top-level QWidget host, either owned or adopted, and finds it again
 * through a widget property. Each style, level, opacity, shadow, background and mouse setter
 * stores its value and calls applyFlags. applyFlags turns the stored state into Qt window flags
 * and attributes, then adds or drops the shape mask. Frames are kept in Cocoa coordinates and
 * converted through NSScreen. One process-wide key window is held weakly and reported only while
 * it is visible.
 */
#include "NSWindow.h"

#include "NSView.h"
#include "WindowShapeMask.h"

#include <QPalette>
#include <QVariant>

static const char *kWindowProperty = "_appkit_window";

static QPointer<NSWindow> s_keyWindow;

NSWindow *NSWindow::keyWindow()
{
    // QPointer clears itself when the window is destroyed, so a deleted key window reads as null.
    return s_keyWindow && s_keyWindow->isVisible() ? s_keyWindow.data() : nullptr;
}

NSWindow::NSWindow(NSRect contentRect, NSWindowStyleMask style, NSBackingStoreType backing, bool defer,
                   NSScreen screen)
    : m_frame(contentRect), m_style(style), m_backing(backing)
{
    Q_UNUSED(defer);
    Q_UNUSED(screen);
    auto *host = new QWidget;
    // Closing the host hides it without deleting it, so the window keeps its widget after close.
    host->setAttribute(Qt::WA_DeleteOnClose, false);
    m_host = host;
    m_host->setProperty(kWindowProperty, QVariant::fromValue<QObject *>(this));
    applyFlags();
    setFrame(contentRect, false);
}

NSWindow::~NSWindow()
{
    if (m_host) {
        m_host->setProperty(kWindowProperty, QVariant());
        // An adopted widget belongs elsewhere; it is only unmarked, not deleted.
        if (m_ownsHost)
            delete m_host.data();
    }
}

NSWindow *NSWindow::windowForWidget(QWidget *widget)
{
    if (!widget)
        return nullptr;
    return qobject_cast<NSWindow *>(widget->property(kWindowProperty).value<QObject *>());
}

NSView *NSWindow::contentView() const
{
    // Without a content view that was set, the host itself is wrapped and returned.
    return m_contentView ? m_contentView : NSView::viewForWidget(m_host);
}

void NSWindow::setContentView(NSView *view)
{
    if (!view || !view->widget())
        return;
    QWidget *w = view->widget();
    // A top-level widget becomes the host itself. A child widget is placed inside the host and
    // sized to fill it.
    if (w->isWindow() && w != m_host) {
        adoptHost(w);
    } else if (w != m_host) {
        w->setParent(m_host);
        w->setGeometry(QRect(QPoint(0, 0), m_host->size()));
        w->show();
    }
    m_contentView = view;
}

void NSWindow::adoptHost(QWidget *widget)
{
    QWidget *old = m_host;
    const bool oldOwned = m_ownsHost;
    const bool wasVisible = old && old->isVisible();
    // The mask was made for the old host, so it goes before the switch; applyFlags makes a new one
    // when it is wanted.
    delete m_shape;
    m_shape = nullptr;
    if (old) {
        old->setProperty(kWindowProperty, QVariant());
        // Cuts the old host's destroyed connection, so deleting the old host below doesn't delete
        // this window.
        disconnect(old, nullptr, this, nullptr);
    }
    m_host = widget;
    m_ownsHost = false;
    // The new widget carries its own flags, so the next applyFlags must set them even if they
    // equal the last ones asked for.
    m_flagsApplied = false;
    m_host->setProperty(kWindowProperty, QVariant::fromValue<QObject *>(this));
    if (old && oldOwned)
        delete old;
    // The window goes when the widget it adopted goes.
    connect(widget, &QObject::destroyed, this, [this] {
        m_host = nullptr;
        // The mask pointer is only forgotten here, not deleted.
        m_shape = nullptr;
        deleteLater();
    });
    applyFlags();
    // A window made without a frame takes the adopted widget's as it is.
    if (!NSIsEmptyRect(m_frame))
        setFrame(m_frame, false);
    if (wasVisible)
        m_host->show();
}

NSRect NSWindow::frame() const
{
    // Before the native window exists, the stored frame is what counts. After that the widget's
    // geometry is read, so moves made by the window manager show up.
    if (m_host && m_host->testAttribute(Qt::WA_WState_Created))
        return NSScreen::cocoaRectFromGlobal(m_host->geometry());
    return m_frame;
}

void NSWindow::setFrame(NSRect frame, bool display, bool animate)
{
    Q_UNUSED(animate);
    m_frame = frame;
    if (!m_host)
        return;
    const QRectF q = NSScreen::globalRectFromCocoa(frame);
    // Rounded to whole pixels, so frame can read back slightly different from what was set.
    m_host->setGeometry(QRect(qRound(q.x()), qRound(q.y()), qRound(q.width()), qRound(q.height())));
    if (display && m_host->isVisible())
        m_host->update();
}

void NSWindow::setStyleMask(NSWindowStyleMask m)
{
    m_style = m;
    applyFlags();
}

void NSWindow::setLevel(NSWindowLevel l)
{
    m_level = l;
    applyFlags();
}

void NSWindow::setOpaque(bool o)
{
    m_opaque = o;
    applyFlags();
}

void NSWindow::setHasShadow(bool s)
{
    m_shadow = s;
    applyFlags();
}

void NSWindow::setAlphaValue(double a)
{
    m_alpha = a;
    if (m_host)
        m_host->setWindowOpacity(a);
}

void NSWindow::setBackgroundColor(const NSColor &c)
{
    m_background = c;
    applyFlags();
}

void NSWindow::setIgnoresMouseEvents(bool i)
{
    m_ignoresMouse = i;
    applyFlags();
}

bool NSWindow::isStandardWindowButtonHidden(NSWindowButton b) const
{
    // Example: button 2 is bit value 4.
    return m_hiddenButtons & (1u << b);
}

void NSWindow::setStandardWindowButtonHidden(NSWindowButton b, bool hidden)
{
    if (hidden)
        m_hiddenButtons |= 1u << b;
    else
        m_hiddenButtons &= ~(1u << b);
}

void NSWindow::applyFlags()
{
    if (!m_host)
        return;
    // A panel becomes a Qt tool window.
    Qt::WindowFlags flags = isPanel() ? Qt::Tool : Qt::Window;
    if (!(m_style & NSWindowStyleMaskTitled))
        flags |= Qt::FramelessWindowHint;
    if (m_level > NSNormalWindowLevel)
        flags |= Qt::WindowStaysOnTopHint;
    // At screensaver level and above, the window bypasses the window manager entirely.
    if (m_level >= NSScreenSaverWindowLevel)
        flags |= Qt::X11BypassWindowManagerHint;
    if (!m_shadow)
        flags |= Qt::NoDropShadowWindowHint;
    if (m_ignoresMouse)
        flags |= Qt::WindowTransparentForInput;
    // Qt adds its default hints to the flags it is given, so the widget's
    // flags never equal these: compare with what was asked for last, or every
    // setter would recreate the X window.
    if (!m_flagsApplied || m_appliedFlags != flags) {
        const bool visible = m_host->isVisible();
        m_host->setWindowFlags(flags);
        m_appliedFlags = flags;
        m_flagsApplied = true;
        // setWindowFlags hides the widget, so one that was visible is shown again.
        if (visible)
            m_host->show();
    }
    m_host->setAttribute(Qt::WA_ShowWithoutActivating, bool(m_style & NSWindowStyleMaskNonactivatingPanel));
    if (m_ownsHost) {
        // Only a host of our own takes the window's background; an adopted
        // widget paints itself.
        const bool clear = !m_opaque && m_background.alphaComponent() < 1.0;
        // Translucency takes effect only if set before the native window is created. After that,
        // only the palette and the background fill change.
        if (!m_host->testAttribute(Qt::WA_WState_Created))
            m_host->setAttribute(Qt::WA_TranslucentBackground, clear);
        QPalette pal = m_host->palette();
        pal.setColor(QPalette::Window, m_background.toQColor());
        m_host->setPalette(pal);
        m_host->setAutoFillBackground(!clear);
    }
    updateShaping();
}

void NSWindow::updateShaping()
{
    // The mask follows the translucent attribute, so a host created before it turned clear never
    // gets one.
    const bool wanted = m_host && m_host->testAttribute(Qt::WA_TranslucentBackground) && !m_opaque;
    if (wanted && !m_shape)
        m_shape = new WindowShapeMask(m_host);
    else if (!wanted && m_shape) {
        delete m_shape;
        m_shape = nullptr;
    }
    if (m_shape)
        m_shape->setIgnoresInput(m_ignoresMouse);
}

bool NSWindow::isShapedToContent() const { return m_shape != nullptr; }

void NSWindow::makeKeyAndOrderFront()
{
    if (!m_host)
        return;
    // Set before showing, so keyWindow reports this window as soon as it is visible.
    s_keyWindow = this;
    m_host->show();
    m_host->raise();
    m_host->activateWindow();
}

void NSWindow::orderFront()
{
    if (!m_host)
        return;
    m_host->show();
    m_host->raise();
}

void NSWindow::orderFrontRegardless() { orderFront(); }

void NSWindow::orderOut()
{
    if (m_host)
        m_host->hide();
}

void NSWindow::close()
{
    if (m_host)
        m_host->close();
    // deleteLater lets close return before the window is destroyed.
    if (m_releasedWhenClosed)
        deleteLater();
}

bool NSWindow::isVisible() const { return m_host && m_host->isVisible(); }

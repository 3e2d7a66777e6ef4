/*
 * Bridges Cocoa-style views onto QWidgets. Each NSView is a QObject child of its widget and is
 * found again through a widget property. A view made with a frame owns an NSViewWidget, which
 * forwards paint and mouse events to paintFromWidget and mouseFromWidget; these convert to
 * bottom-left coordinates and call the virtual drawRect and mouse callbacks. Frames are flipped
 * against the parent's height, or converted globally for top-level widgets. Tracking areas keep
 * their own inside state from one move to the next.
 */
#include "NSView.h"

#include "NSScreen.h"
#include "NSWindow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariant>
#include <QPaintEvent>

// Set only while drawRect runs, and restored afterwards, so a paint nested inside another unwinds
// to the outer painter.
static QPainter *s_currentPainter = nullptr;
static const char *kViewProperty = "_appkit_view";

// The widget of a view that draws and handles the mouse itself.
class NSViewWidget : public QWidget
{
public:
    explicit NSViewWidget(NSView *view) : m_view(view)
    {
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover, true);
    }
    // Called by an owning view's destructor, so events that reach the widget after the view is
    // gone are ignored.
    void detach() { m_view = nullptr; }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        if (!m_view)
            return;
        QPainter p(this);
        m_view->paintFromWidget(p, e->rect());
    }
    bool event(QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Leave:
            if (m_view)
                m_view->mouseFromWidget(e);
            break;
        default:
            break;
        }
        return QWidget::event(e);
    }

private:
    NSView *m_view;
};

NSView::NSView(NSRect frame) : m_ownsWidget(true)
{
    auto *w = new NSViewWidget(this);
    m_widget = w;
    // Parenting the view to its widget ties the view's lifetime to the widget's.
    setParent(w);
    // The property lets viewForWidget find this view instead of wrapping the widget a second time.
    w->setProperty(kViewProperty, QVariant::fromValue<QObject *>(this));
    setFrame(frame);
}

NSView::NSView(QWidget *existing) : m_widget(existing)
{
    setParent(existing);
    existing->setProperty(kViewProperty, QVariant::fromValue<QObject *>(this));
}

NSView::~NSView()
{
    if (m_ownsWidget && m_widget) {
        static_cast<NSViewWidget *>(m_widget.data())->detach();
        m_widget->setProperty(kViewProperty, QVariant());
    }
}

NSView *NSView::viewForWidget(QWidget *widget)
{
    if (!widget)
        return nullptr;
    // qobject_cast also yields null when the property holds some other kind of object, so a new
    // view is made then.
    if (auto *v = qobject_cast<NSView *>(widget->property(kViewProperty).value<QObject *>()))
        return v;
    // A widget without a view gets a wrapping view, parented to it, the first time one is asked
    // for.
    return new NSView(widget);
}

NSView *NSView::viewForWId(WId id)
{
    return viewForWidget(QWidget::find(id));
}

static CGFloat referenceHeight(const QWidget *w)
{
    // A child widget flips against its parent's height. Any other widget flips against the primary
    // screen's height.
    if (w && !w->isWindow() && w->parentWidget())
        return w->parentWidget()->height();
    return NSScreen::primaryHeight();
}

NSRect NSView::frame() const
{
    if (!m_widget)
        return NSZeroRect;
    const QRect g = m_widget->geometry();
    if (m_widget->isWindow() || !m_widget->parentWidget())
        return NSScreen::cocoaRectFromGlobal(g);
    return cocoaRectFromQt(g, referenceHeight(m_widget));
}

void NSView::setFrame(NSRect frame)
{
    if (!m_widget)
        return;
    // Qt geometry is in whole pixels; Cocoa frames may carry fractions.
    const QRectF q = m_widget->isWindow() || !m_widget->parentWidget()
        ? NSScreen::globalRectFromCocoa(frame)
        : qtRectFromCocoa(frame, referenceHeight(m_widget));
    // Example: a Qt x of 10.5 rounds to 11, so a frame read back after setFrame can differ by up
    // to half a pixel per edge.
    m_widget->setGeometry(QRect(qRound(q.x()), qRound(q.y()), qRound(q.width()), qRound(q.height())));
}

NSRect NSView::bounds() const
{
    return m_widget ? NSMakeRect(0, 0, m_widget->width(), m_widget->height()) : NSZeroRect;
}

void NSView::setFrameOrigin(NSPoint p)
{
    // The current frame is read back, so the part not being changed keeps its already rounded
    // value.
    NSRect f = frame();
    f.origin = p;
    setFrame(f);
}

void NSView::setFrameSize(NSSize s)
{
    NSRect f = frame();
    f.size = s;
    setFrame(f);
}

NSView *NSView::superview() const
{
    if (!m_widget || m_widget->isWindow())
        return nullptr;
    // A parent widget without a view gets one made for it here.
    return viewForWidget(m_widget->parentWidget());
}

QList<NSView *> NSView::subviews() const
{
    QList<NSView *> list;
    if (!m_widget)
        return list;
    for (QWidget *child : m_widget->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // Child windows parented to this widget, such as dialogs, are not subviews.
        if (!child->isWindow())
            list << viewForWidget(child);
    }
    return list;
}

void NSView::addSubview(NSView *view)
{
    // Null or widgetless views, a view without a widget of its own, and adding a view to itself
    // are ignored.
    if (!view || !view->m_widget || !m_widget || view == this)
        return;
    QWidget *w = view->m_widget;
    // A top-level widget keeps its size and lands at the origin until its
    // frame is set.
    const QSize size = w->size();
    // Only an explicit hide keeps the view hidden. setParent hides the widget, so one that simply
    // hasn't been shown yet is shown after the move.
    const bool wasHidden = w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide);
    w->setParent(m_widget);
    w->resize(size);
    if (!wasHidden)
        w->show();
}

void NSView::removeFromSuperview()
{
    // A window-level widget has no superview, so nothing happens for it.
    if (m_widget && !m_widget->isWindow()) {
        m_widget->hide();
        m_widget->setParent(nullptr);
    }
}

NSWindow *NSView::window() const
{
    return m_widget ? NSWindow::windowForWidget(m_widget->window()) : nullptr;
}

bool NSView::isHidden() const { return !m_widget || m_widget->isHidden(); }

void NSView::setHidden(bool hidden)
{
    if (m_widget)
        m_widget->setVisible(!hidden);
}

void NSView::setNeedsDisplay(bool needs)
{
    // update schedules a later paint, while display repaints at once.
    if (needs && m_widget)
        m_widget->update();
}

void NSView::display()
{
    if (m_widget)
        m_widget->repaint();
}

void NSView::addTrackingArea(NSRect rect, unsigned long options)
{
    NSTrackingArea a;
    a.rect = rect;
    a.options = options;
    // Each area starts outside, so the first move over it fires mouseEntered.
    m_trackingAreas << a;
}

void NSView::removeAllTrackingAreas() { m_trackingAreas.clear(); }

NSPoint NSView::convertPointFromWindow(NSPoint p) const
{
    if (!m_widget)
        return p;
    QWidget *top = m_widget->window();
    // Window points have y growing upward, Qt's downward. In a 300-high window, p.y 50 becomes Qt
    // y 250; that point is then mapped into this widget and flipped against its height unless the
    // view is flipped.
    const QPoint inTop(qRound(p.x), qRound(top->height() - p.y));
    const QPoint local = m_widget->mapFrom(top, inTop);
    if (isFlipped())
        return NSMakePoint(local.x(), local.y());
    return NSMakePoint(local.x(), m_widget->height() - local.y());
}

QPainter *NSView::currentPainter() { return s_currentPainter; }

void NSView::paintFromWidget(QPainter &painter, const QRect &dirty)
{
    if (!isFlipped()) {
        // The painter is turned so y grows upward from the widget's bottom, the way unflipped
        // drawing code expects.
        painter.translate(0, m_widget->height());
        painter.scale(1, -1);
    }
    QPainter *previous = s_currentPainter;
    s_currentPainter = &painter;
    // The dirty rectangle is flipped the same way, so it matches the painter's coordinates.
    const NSRect d = isFlipped() ? NSMakeRect(dirty.x(), dirty.y(), dirty.width(), dirty.height())
                                 : cocoaRectFromQt(dirty, m_widget->height());
    drawRect(d);
    s_currentPainter = previous;
}

void NSView::mouseFromWidget(QEvent *e)
{
    QWidget *top = m_widget->window();
    // Locations are given in window coordinates with y upward, the form convertPointFromWindow
    // takes.
    auto locate = [&](const QPoint &local) {
        const QPoint inTop = m_widget->mapTo(top, local);
        return NSMakePoint(inTop.x(), top->height() - inTop.y());
    };
    auto flagsOf = [](Qt::KeyboardModifiers m) {
        NSEventModifierFlags f = 0;
        if (m & Qt::ShiftModifier) f |= NSEventModifierFlagShift;
        if (m & Qt::ControlModifier) f |= NSEventModifierFlagControl;
        if (m & Qt::AltModifier) f |= NSEventModifierFlagOption;
        if (m & Qt::MetaModifier) f |= NSEventModifierFlagCommand;
        return f;
    };

    // On leaving, every area the pointer was inside is exited. This exit event carries no flags or
    // location.
    if (e->type() == QEvent::Leave) {
        for (NSTrackingArea &a : m_trackingAreas) {
            if (a.inside) {
                a.inside = false;
                if (a.options & NSTrackingMouseEnteredAndExited)
                    mouseExited(NSEvent(NSEventTypeMouseExited, 0, 0, NSPoint()));
            }
        }
        return;
    }

    auto *me = static_cast<QMouseEvent *>(e);
    const NSPoint loc = locate(me->pos());
    const NSEventModifierFlags flags = flagsOf(me->modifiers());
    // Only the right button is told apart; any other button reports as a left-button event.
    const bool right = me->button() == Qt::RightButton;

    if (e->type() == QEvent::MouseButtonPress) {
        NSEvent ev(right ? NSEventTypeRightMouseDown : NSEventTypeLeftMouseDown, flags, 0, loc);
        // The click count is always 1; double clicks are not counted here.
        ev.setClickCount(1);
        right ? rightMouseDown(ev) : mouseDown(ev);
    } else if (e->type() == QEvent::MouseButtonRelease) {
        NSEvent ev(right ? NSEventTypeRightMouseUp : NSEventTypeLeftMouseUp, flags, 0, loc);
        ev.setClickCount(1);
        right ? rightMouseUp(ev) : mouseUp(ev);
    } else if (e->type() == QEvent::MouseMove) {
        // A move with the left button down is a drag. A move with only other buttons down counts
        // as a plain move.
        if (me->buttons() & Qt::LeftButton) {
            mouseDragged(NSEvent(NSEventTypeLeftMouseDragged, flags, 0, loc));
        } else {
            NSWindow *win = window();
            // A view outside any NSWindow always gets moves.
            if (!win || win->acceptsMouseMovedEvents())
                mouseMoved(NSEvent(NSEventTypeMouseMoved, flags, 0, loc));
            // The key window sees every move of the pointer, also over other
            // windows; X reports a move only to the window under the pointer.
            NSWindow *key = NSWindow::keyWindow();
            // Only a key window other than this one, and one that accepts moves, gets the
            // forwarded move, located in its own top-level window.
            NSView *keyView = key && key != win && key->acceptsMouseMovedEvents() ? key->contentView() : nullptr;
            if (keyView && keyView->m_widget) {
                QWidget *keyTop = keyView->m_widget->window();
                const QPoint inKey = keyTop->mapFromGlobal(me->globalPos());
                keyView->mouseMoved(
                    NSEvent(NSEventTypeMouseMoved, flags, 0, NSMakePoint(inKey.x(), keyTop->height() - inKey.y())));
            }
        }
        const NSPoint inView = convertPointFromWindow(loc);
        for (NSTrackingArea &a : m_trackingAreas) {
            // NSTrackingInVisibleRect tracks the current bounds instead of the stored rect.
            const NSRect r = (a.options & NSTrackingInVisibleRect) ? bounds() : a.rect;
            const bool inside = NSMouseInRect(inView, r, isFlipped());
            if (inside != a.inside) {
                a.inside = inside;
                if (a.options & NSTrackingMouseEnteredAndExited) {
                    if (inside)
                        mouseEntered(NSEvent(NSEventTypeMouseEntered, flags, 0, loc));
                    else
                        mouseExited(NSEvent(NSEventTypeMouseExited, flags, 0, loc));
                }
            }
            // The two window tests are opposites, so mouseMoved here fires only when the window's
            // setting kept it from firing above, once per such area.
            if (inside && (a.options & NSTrackingMouseMoved) && !(me->buttons() & Qt::LeftButton)) {
                NSWindow *win = window();
                if (win && !win->acceptsMouseMovedEvents())
                    mouseMoved(NSEvent(NSEventTypeMouseMoved, flags, 0, loc));
            }
        }
    }
}

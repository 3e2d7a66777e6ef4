#pragma once

#include "AppKitGeometry.h"
#include "NSEvent.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class NSWindow;
class QPainter;

enum NSAutoresizingMaskOptions : unsigned long {
    NSViewNotSizable = 0,
    NSViewMinXMargin = 1,
    NSViewWidthSizable = 2,
    NSViewMaxXMargin = 4,
    NSViewMinYMargin = 8,
    NSViewHeightSizable = 16,
    NSViewMaxYMargin = 32,
};

enum NSTrackingAreaOptions : unsigned long {
    NSTrackingMouseEnteredAndExited = 0x01,
    NSTrackingMouseMoved = 0x02,
    NSTrackingCursorUpdate = 0x04,
    NSTrackingActiveWhenFirstResponder = 0x10,
    NSTrackingActiveInKeyWindow = 0x20,
    NSTrackingActiveInActiveApp = 0x40,
    NSTrackingActiveAlways = 0x80,
    NSTrackingInVisibleRect = 0x200,
};

struct NSTrackingArea {
    NSRect rect;
    unsigned long options = 0;
    bool inside = false;
};

// A view: a Qt widget seen through Cocoa's eyes. Its frame is in its
// superview's coordinates with the origin at the bottom left; a view without
// a superview (a top-level widget) has its frame in global Cocoa coordinates.
// A view either wraps an existing widget (viewForWidget) or owns a widget of
// its own whose paint, mouse and hover events reach the virtual callbacks.
// The view object lives as long as its widget.
class NSView : public QObject
{
    Q_OBJECT
public:
    explicit NSView(NSRect frame);
    ~NSView() override;

    // The view of a widget, made on first use.
    static NSView *viewForWidget(QWidget *widget);
    // The view of a native window identifier (a widget's winId()); null when
    // no widget of this process has it.
    static NSView *viewForWId(WId id);

    QWidget *widget() const { return m_widget; }

    NSRect frame() const;
    void setFrame(NSRect frame);
    NSRect bounds() const;
    void setFrameOrigin(NSPoint p);
    void setFrameSize(NSSize s);

    NSView *superview() const;
    QList<NSView *> subviews() const;
    void addSubview(NSView *view);
    void removeFromSuperview();
    NSWindow *window() const;

    bool isHidden() const;
    void setHidden(bool hidden);
    void setNeedsDisplay(bool needs);
    void display();

    bool autoresizesSubviews() const { return m_autoresizesSubviews; }
    void setAutoresizesSubviews(bool on) { m_autoresizesSubviews = on; }
    unsigned long autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(unsigned long mask) { m_autoresizingMask = mask; }

    void addTrackingArea(NSRect rect, unsigned long options);
    void removeAllTrackingAreas();
    QList<NSTrackingArea> trackingAreas() const { return m_trackingAreas; }

    // A point in the window's coordinates (bottom left origin) in this view's.
    NSPoint convertPointFromWindow(NSPoint p) const;

    virtual bool isFlipped() const { return false; }

    // The painter of the drawRect in progress, set to the view's coordinates
    // (flipped to a bottom left origin unless the view is flipped); null
    // outside drawRect.
    static QPainter *currentPainter();

protected:
    virtual void drawRect(NSRect dirtyRect) {}
    virtual void mouseDown(const NSEvent &event) {}
    virtual void mouseUp(const NSEvent &event) {}
    virtual void mouseDragged(const NSEvent &event) {}
    virtual void mouseMoved(const NSEvent &event) {}
    virtual void rightMouseDown(const NSEvent &event) {}
    virtual void rightMouseUp(const NSEvent &event) {}
    virtual void mouseEntered(const NSEvent &event) {}
    virtual void mouseExited(const NSEvent &event) {}

private:
    friend class NSViewWidget;
    explicit NSView(QWidget *existing);
    void paintFromWidget(QPainter &painter, const QRect &dirty);
    void mouseFromWidget(QEvent *event);

    QPointer<QWidget> m_widget;
    bool m_ownsWidget = false;
    bool m_autoresizesSubviews = true;
    unsigned long m_autoresizingMask = NSViewNotSizable;
    QList<NSTrackingArea> m_trackingAreas;
};

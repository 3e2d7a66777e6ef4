#pragma once

#include "NSImage.h"
#include "NSNotificationCenter.h"
#include "NSScreen.h"
#include "NSWindowController.h"
#include "SnipWindow.h"

#include <QList>
#include <QPointer>

class AutoHeightTextView;
class SnipView;

// Runs one screen's part of the selection overlay: highlights the window
// under the mouse, lets the user drag out, move and resize the selection,
// and confirms it. All points are global Cocoa coordinates.
class SnipWindowController : public NSWindowController, public MouseEventProtocol
{
    Q_OBJECT
public:
    SnipWindowController();
    ~SnipWindowController() override;

    QPointer<SnipView> snipView;
    NSImage originImage;
    NSImage darkImage;
    // Always normalised.
    NSRect captureWindowRect;
    // The rectangle being moved or resized; may be turned over.
    NSRect dragWindowRect;
    NSRect lastRect;
    NSPoint startPoint;
    NSPoint endPoint;
    // -1 nothing, 0-7 a handle, 8 the whole rectangle.
    int dragDirection = -1;
    // Annotation.
    NSPoint rectBeginPoint;
    NSPoint rectEndPoint;
    bool rectDrawing = false;
    QList<NSPoint> linePoints;
    // The text box being edited; it has a superview while the edit lasts.
    QPointer<AutoHeightTextView> editTextView;

    SnipWindow *snipWindow() const;
    NSScreen screen() const { return m_screen; }

    void startCaptureWithScreen(const NSScreen &screen);
    void doSnapshot(const NSScreen &screen);
    void captureAppScreen();
    // An invalid image clears the selection from this screen.
    void redrawView(const NSImage &image);
    void onNotifyMouseChange(const NSNotification &notification);
    NSPoint dragPointCenter(int index) const;
    int dragDirectionFromPoint(NSPoint point) const;
    void setupToolClick();
    // The smallest width and height, in points, that can be recorded: the
    // encoder takes pictures down to 2 x 2 pixels, and an odd side loses
    // its last pixel, so one point or a 2 x 1 area would leave nothing.
    static constexpr CGFloat kMinimumSide = 2.0;
    // Whether the selection is large enough to be recorded.
    bool canConfirm() const;
    // Confirms the selection; a selection too small to record is kept open.
    void onOK();
    void endEditText();
    // The panel to the front as the key window.
    void showWindow();

    void mouseDown(const NSEvent &event) override;
    void mouseUp(const NSEvent &event) override;
    void mouseDragged(const NSEvent &event) override;
    void mouseMoved(const NSEvent &event) override;

    // Where the overlay's screens begin and end, for the hand-over test.
    NSRect screenFrame() const;

private:
    void annotationDown(NSPoint m);
    void annotationDragged(NSPoint m);
    void annotationUp(NSPoint m);

    NSScreen m_screen{nullptr};
    NSNotificationCenter::ObserverId m_observer = -1;
};

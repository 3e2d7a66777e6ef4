#pragma once

#include "AppKitGeometry.h"
#include "NSImage.h"
#include "NSNotificationCenter.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <cstdint>
#include <functional>

class SnipWindowController;

extern const QString kNotifyCaptureEnd;
extern const QString kNotifyMouseLocationChange;

// The full-screen selection overlay of the whole process: opens one panel per
// screen, closes them all, and reports the choice through two callbacks.
class SnipManager : public QObject
{
    Q_OBJECT
public:
    static SnipManager *sharedInstance();

    bool isWorking = false;
    // 1 hovering, 2 pressed, 3 dragging out, 4 adjusting, 5 annotating; 0
    // before the first overlay. Shared by the panels of every screen.
    int64_t captureState = 0;
    int32_t drawType = 0;
    QList<QPointer<SnipWindowController>> windowControllerArray;
    // The window list when the overlay opened, front to back.
    QList<QVariantMap> arrayRect;
    // The chosen rectangle unrounded: a picked window at a scale factor may
    // begin or end inside a point.
    std::function<void(double x, double y, double width, double height)> managerCallBack;
    std::function<void()> cancelCallBack;

    void startCapture();
    // Confirms a rectangle (global Cocoa coordinates) and closes the overlay.
    void endCaptureRect(NSRect rect);
    // Closes the overlay without a choice.
    void endCapture(const NSImage *image = nullptr);
    void screenChanged(const NSNotification &notification);
    void clearController();

private:
    SnipManager();
    void orderOutAll();
};

/*
 * Drives the selection overlay for the whole process. startCapture records the on-screen window
 * list, then opens one SnipWindow per screen with a SnipView as content, each owned by a
 * SnipWindowController kept in windowControllerArray. A session ends through endCaptureRect, which
 * hands the rectangle to managerCallBack, or endCapture, which calls cancelCallBack and posts
 * kNotifyCaptureEnd; both hide every panel and schedule the controllers for deletion. isWorking
 * makes a second start, or a second end, within one session do nothing. A change of space or of
 * screen parameters cancels a running session.
 */
#include "SnipManager.h"

#include "CGWindow.h"
#include "NSScreen.h"
#include "NSWorkspace.h"
#include "SnipView.h"
#include "SnipWindow.h"
#include "SnipWindowController.h"

#include <QDebug>

const QString kNotifyCaptureEnd = QStringLiteral("kNotifyCaptureEnd");
const QString kNotifyMouseLocationChange = QStringLiteral("kNotifyMouseLocationChange");

SnipManager *SnipManager::sharedInstance()
{
    // Thread-safe once-only creation; the instance lives until the process ends.
    static SnipManager *instance = new SnipManager;
    return instance;
}

SnipManager::SnipManager()
{
    NSWorkspace *workspace = NSWorkspace::sharedWorkspace();
    workspace->notificationCenter()->addObserver(NSWorkspaceActiveSpaceDidChangeNotification, workspace,
                                                 [this](const NSNotification &n) { screenChanged(n); });
    NSNotificationCenter::defaultCenter()->addObserver(
        NSApplicationDidChangeScreenParametersNotification, nullptr,
        [this](const NSNotification &n) { screenChanged(n); });
}

void SnipManager::startCapture()
{
    if (isWorking)
        return;
    isWorking = true;
    // Taken before any panel is created, so the list holds only the windows already on screen.
    arrayRect = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    for (const NSScreen &screen : NSScreen::screens()) {
        auto *controller = new SnipWindowController;
        const NSRect frame = screen.frame();
        auto *window = new SnipWindow(frame, NSWindowStyleMaskNonactivatingPanel, NSBackingStoreBuffered, false, screen);
        controller->setWindow(window);
        auto *view = new SnipView(NSMakeRect(0, 0, frame.size.width, frame.size.height));
        window->setContentView(view);
        windowControllerArray << controller;
        // Every screen sets the same shared value, 1 (hovering), before its controller starts.
        captureState = 1;
        controller->startCaptureWithScreen(screen);
    }
}

void SnipManager::orderOutAll()
{
    for (const QPointer<SnipWindowController> &c : windowControllerArray) {
        if (c && c->window())
            c->window()->orderOut();
    }
}

void SnipManager::endCaptureRect(NSRect rect)
{
    if (!isWorking)
        return;
    isWorking = false;
    // The callback runs before the panels are hidden, and it gets the rectangle unrounded.
    if (managerCallBack)
        managerCallBack(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    orderOutAll();
    clearController();
    qDebug() << "capture ended with a rectangle";
}

void SnipManager::endCapture(const NSImage *image)
{
    if (!isWorking)
        return;
    isWorking = false;
    if (cancelCallBack)
        cancelCallBack();
    orderOutAll();
    clearController();
    qDebug() << "capture ended without a choice";
    QVariantMap info;
    // The image's pixels travel in the notification under "image"; without an image the info map
    // stays empty.
    if (image)
        info.insert(QStringLiteral("image"), QVariant::fromValue(image->pixels()));
    NSNotificationCenter::defaultCenter()->postNotificationName(kNotifyCaptureEnd, nullptr, info);
}

void SnipManager::screenChanged(const NSNotification &notification)
{
    qDebug() << "screen changed" << notification.userInfo;
    // A change while no overlay is open is only logged.
    if (isWorking)
        endCapture();
}

void SnipManager::clearController()
{
    qDebug() << "clear controllers";
    // The loop works on a copy and the list is cleared first, so windowControllerArray is already
    // empty when the controllers are scheduled for deletion.
    const auto controllers = windowControllerArray;
    windowControllerArray.clear();
    // Dropped from the list, a controller goes with its panel; not at once,
    // since the event being handled may be one of theirs.
    for (const QPointer<SnipWindowController> &c : controllers) {
        if (c)
            c->deleteLater();
    }
}

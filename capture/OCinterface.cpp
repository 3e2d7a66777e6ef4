#include "OCinterface.h"

#include "ScreenGeometry.h"
#include "CGWindow.h"
#include "NSRunningApplication.h"
#include "Privacy.h"
#include <QFileInfo>
#include "AudioHardware.h"
#include "MRAudioDevice.h"
#include "MRRecordManager.h"

#include <QCoreApplication>

#include <QWidget>

#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QTimer>

#include "HotKeyHelper.h"
#include "NSEvent.h"
#include "NSImage.h"
#include "NSPanel.h"
#include "NSScreen.h"
#include "NSView.h"
#include "NSWindow.h"
#include "NSWindowController.h"

// Each group below is filled in by the subsystem that owns the service behind it.

OCinterface *OCinterface::instance()
{
    // Never destroyed: the routing object it owns lives until the process ends.
    static OCinterface *s_instance = new OCinterface;
    return s_instance;
}

OCinterface::OCinterface()
    : m_recordManager(new MRRecordManager)
{
    // The routing's deferred look-ups are timers of the main thread, wherever
    // the bridge happens to be first asked for.
    if (QCoreApplication *app = QCoreApplication::instance())
        if (m_recordManager->thread() != app->thread())
            m_recordManager->moveToThread(app->thread());
}

// ---- privacy ----
static bool osAtLeast(long major, long minor)
{
    NSOperatingSystemVersion v;
    v.majorVersion = major;
    v.minorVersion = minor;
    return NSProcessInfoIsOperatingSystemAtLeastVersion(v);
}

static const char *const kSecurityPane =
    "x-apple.systempreferences:com.apple.preference.security";

int OCinterface::micPermissionStatus()
{
    if (!osAtLeast(10, 14))
        return 0;
    switch (AVCaptureDeviceAuthorizationStatusForMediaType(AVMediaTypeAudio)) {
    case AVAuthorizationStatusAuthorized:
        return 0;
    case AVAuthorizationStatusRestricted:
    case AVAuthorizationStatusDenied:
        return 1;
    case AVAuthorizationStatusNotDetermined:
        return 2;
    default:
        return 3;
    }
}

int OCinterface::cameraPermissionStatus()
{
    if (!osAtLeast(10, 14))
        return 0;
    return int(AVCaptureDeviceAuthorizationStatusForMediaType(AVMediaTypeVideo));
}

void OCinterface::requestMicPermission()
{
    if (!osAtLeast(10, 14))
        return;
    // The answer is not awaited: the status is read again on the next attempt.
    AVCaptureDeviceRequestAccessForMediaType(AVMediaTypeAudio, [](bool) {});
}

bool OCinterface::isScreenCaptureAllowed()
{
    if (!osAtLeast(10, 15) || !CGScreenCaptureIsGated())
        return true;
    // Without the permission the window server hides the names of other
    // applications' windows, so one named window of another application
    // (the Dock does not count) shows the permission is there.
    const qint64 self = QCoreApplication::applicationPid();
    const QList<QVariantMap> windows =
        CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    for (const QVariantMap &w : windows) {
        const qint64 owner = w.value(kCGWindowOwnerPID).toLongLong();
        if (owner == self)
            continue;
        const std::shared_ptr<NSRunningApplication> app =
            NSRunningApplication::runningApplicationWithProcessIdentifier(owner);
        if (!app)
            continue;
        if (!w.contains(kCGWindowName))
            continue;
        const QString windowName = w.value(kCGWindowName).toString();
        const QString executable = QFileInfo(app->executableURL()).fileName();
        qDebug().noquote() << QString("Windows executable name:%1 -- %2").arg(executable, windowName);
        if (executable == "Dock")
            continue;
        return true;
    }
    return false;
}

void OCinterface::triggerScreenCapturePrompt()
{
    if (!osAtLeast(10, 15))
        return;
    // Trying to capture is what makes the system ask; the image is not used.
    CGWindowListCreateImage(QRectF(0, 0, 1, 1), kCGWindowListOptionOnScreenOnly, kCGNullWindowID,
                            kCGWindowImageDefault);
}

bool OCinterface::checkAccessibility()
{
    return AXIsProcessTrustedWithOptions(true);
}

void OCinterface::openMicPrivacySettings()
{
    SystemPreferencesOpenURL(QString(kSecurityPane) + "?Privacy_Microphone");
}

void OCinterface::openScreenCapturePrivacySettings()
{
    SystemPreferencesOpenURL(QString(kSecurityPane) + "?Privacy_ScreenCapture");
}

void OCinterface::openAccessibilityPrivacySettings()
{
    SystemPreferencesOpenURL(QString(kSecurityPane) + "?Privacy_Assistive");
}

void OCinterface::openSecurityPreferences()
{
    SystemPreferencesOpenURL(QString(kSecurityPane));
}

// ---- windows and panels ----
void OCinterface::setupWindowStyle(WId view)
{
    // The native title bar goes; the window draws its own. The Qt window
    // becomes the host of a native window that keeps its position and size.
    NSView *v = NSView::viewForWId(view);
    if (!v)
        return;
    QWidget *top = v->widget()->window();
    NSWindow *window = NSWindow::windowForWidget(top);
    if (!window) {
        window = new NSWindow(NSZeroRect, NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable,
                              NSBackingStoreBuffered, false);
        window->setContentView(NSView::viewForWidget(top));
    }
    v->setAutoresizesSubviews(true);
    v->setAutoresizingMask(NSViewWidthSizable);
    window->setStyleMask(NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable);
    window->setOpaque(false);
    window->setMovableByWindowBackground(false);
    window->setHasShadow(true);
    window->setStandardWindowButtonHidden(NSWindowZoomButton, true);
    window->setStandardWindowButtonHidden(NSWindowMiniaturizeButton, true);
    window->setStandardWindowButtonHidden(NSWindowCloseButton, true);
}
void OCinterface::setViewFrame(WId view, int x, int y, int width, int height)
{
    // Cocoa coordinates, taken as they come: the caller has flipped them.
    if (NSView *v = NSView::viewForWId(view))
        v->setFrame(NSMakeRect(CGFloat(x), CGFloat(y), CGFloat(width), CGFloat(height)));
}

namespace {

// A mask panel is only there to carry its views: once the last one is gone it
// would stay on screen for nothing, so it is closed (and released) with it.
class LastViewWatcher : public QObject
{
public:
    explicit LastViewWatcher(NSWindow *panel) : QObject(panel), m_panel(panel)
    {
        panel->contentView()->widget()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildRemoved) {
            // A view being deleted is still a child here: look once it is gone.
            auto *content = static_cast<QWidget *>(watched);
            QTimer::singleShot(0, this, [this, content] {
                if (content->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).isEmpty())
                    m_panel->close();
            });
        }
        return false;
    }

private:
    NSWindow *m_panel;
};

} // namespace

// A non-activating panel over the main screen that floats above everything,
// on every space and beside full-screen windows, without taking the focus.
static NSPanel *makeFloatingPanel(bool mask)
{
    const NSScreen screen = NSScreen::mainScreen();
    const NSRect frame = screen.isValid() ? screen.frame() : NSZeroRect;
    auto *panel = new NSPanel(frame, NSWindowStyleMaskNonactivatingPanel, NSBackingStoreBuffered, false, screen);
    panel->setAcceptsMouseMovedEvents(true);
    panel->setFloatingPanel(true);
    panel->setCollectionBehavior(NSWindowCollectionBehaviorCanJoinAllSpaces
                                 | NSWindowCollectionBehaviorFullScreenAuxiliary);
    panel->setMovableByWindowBackground(false);
    panel->setExcludedFromWindowsMenu(true);
    panel->setAlphaValue(1.0);
    panel->setOpaque(false);
    panel->setHasShadow(false);
    panel->setHidesOnDeactivate(false);
    panel->setLevel(2147483631);
    panel->setRestorable(false);
    panel->disableSnapshotRestoration();
    if (mask)
        panel->setBackgroundColor(NSColor::colorWithRed(0.5, 0.5, 0.5, 0));
    return panel;
}

// The controller goes with its panel.
static NSWindowController *attachController(NSPanel *panel)
{
    auto *controller = new NSWindowController(panel);
    controller->setParent(panel);
    panel->setFrame(panel->frame(), true, false);
    return controller;
}

void OCinterface::showFloatingPanel(WId view)
{
    NSView *v = NSView::viewForWId(view);
    if (!v)
        return;
    NSPanel *panel = makeFloatingPanel(false);
    NSWindowController *controller = attachController(panel);
    panel->setContentView(v);
    controller->showWindow();
}

void OCinterface::showMaskPanel(WId view)
{
    NSView *v = NSView::viewForWId(view);
    if (!v)
        return;
    NSPanel *panel = makeFloatingPanel(true);
    NSWindowController *controller = attachController(panel);
    panel->contentView()->addSubview(v);
    new LastViewWatcher(panel);
    controller->showWindow();
}

// ---- keys and screen ----
void OCinterface::setHotKeyCallBack()
{
    qDebug() << "OCinterface set hot key call back";
    auto report = [](const NSEvent &event) {
        if ((event.modifierFlags() & NSEventModifierFlagOption) && event.type() == NSEventTypeKeyDown)
            HotKeyHelper::instance()->activate(int(quint16(event.keyCode())));
    };
    NSEvent::addGlobalMonitorForEventsMatchingMask(NSEventMaskKeyDown, report);
    NSEvent::addLocalMonitorForEventsMatchingMask(NSEventMaskKeyDown, [report](NSEvent *event) {
        report(*event);
        return event;
    });
}

int OCinterface::macKeyCode(unsigned int qtKey)
{
    static const QHash<unsigned int, int> codes = {
        {Qt::Key_0, 29}, {Qt::Key_1, 18}, {Qt::Key_2, 19}, {Qt::Key_3, 20}, {Qt::Key_4, 21},
        {Qt::Key_5, 23}, {Qt::Key_6, 22}, {Qt::Key_7, 26}, {Qt::Key_8, 28}, {Qt::Key_9, 25},
        {Qt::Key_A, 0}, {Qt::Key_B, 11}, {Qt::Key_C, 8}, {Qt::Key_D, 2}, {Qt::Key_E, 14},
        {Qt::Key_F, 3}, {Qt::Key_G, 5}, {Qt::Key_H, 4}, {Qt::Key_I, 34}, {Qt::Key_J, 38},
        {Qt::Key_K, 40}, {Qt::Key_L, 37}, {Qt::Key_M, 46}, {Qt::Key_N, 45}, {Qt::Key_O, 31},
        {Qt::Key_P, 35}, {Qt::Key_Q, 12}, {Qt::Key_R, 15}, {Qt::Key_S, 1}, {Qt::Key_T, 17},
        {Qt::Key_U, 32}, {Qt::Key_V, 9}, {Qt::Key_W, 13}, {Qt::Key_X, 7}, {Qt::Key_Y, 16},
        {Qt::Key_Z, 6},
        {Qt::Key_F1, 122}, {Qt::Key_F2, 120}, {Qt::Key_F3, 99}, {Qt::Key_F4, 118},
        {Qt::Key_F5, 96}, {Qt::Key_F6, 97}, {Qt::Key_F7, 98}, {Qt::Key_F8, 100},
        {Qt::Key_F9, 101}, {Qt::Key_F10, 109}, {Qt::Key_F11, 103}, {Qt::Key_F12, 111},
    };
    return codes.value(qtKey, 9999);
}

QPixmap OCinterface::grabMainScreen()
{
    const NSScreen mainScreen = NSScreen::mainScreen();
    NSRect r = mainScreen.isValid() ? mainScreen.frame() : NSZeroRect;
    NSRect p = r;
    for (const NSScreen &s : NSScreen::screens()) {
        const NSRect f = s.frame();
        if (int(f.origin.x) == 0 && int(f.origin.y) == 0)
            p = f;
    }
    // Top-left coordinates for the X server.
    r.origin.y = p.size.height - (r.origin.y + r.size.height);
    QScreen *screen = mainScreen.qscreen() ? mainScreen.qscreen() : QGuiApplication::primaryScreen();
    if (!screen || NSIsEmptyRect(r))
        return QPixmap();
    // The root window's image inside R, in pixels; R is in points from the
    // primary screen's top left, wherever that screen sits on the X root.
    const QRect global = ScreenGeometry::qtFromPoints(
        QRectF(int(r.origin.x), int(r.origin.y), int(r.size.width), int(r.size.height))).toRect();
    const QRect local = global.translated(-screen->geometry().topLeft());
    const QPixmap shot = screen->grabWindow(0, local.x(), local.y(), local.width(), local.height());
    const NSImage image(shot.toImage(), r.size);
    QPixmap pix;
    pix.loadFromData(image.PNGRepresentation(), "PNG");
    return pix.scaled(int(image.size().width), int(image.size().height), Qt::IgnoreAspectRatio,
                      Qt::SmoothTransformation);
}

// ---- audio devices and routing ----
namespace {

const char *const kDeviceLine = "MRAudioDevice output device name =%1,isBuiltIn=%2";

// An external device by its name prefix, else a built-in device (the current
// default when it is one of them, else the last), else the current default;
// the prefix, not the full name, names an external one. The current default
// is never one of the recorder's own devices (the audio hardware answers the
// user's device while one of those is the default).
QString defaultDeviceName(const QList<MRAudioDevicePtr> &devices, const char *externalZh,
                          const char *externalEn, const MRAudioDevicePtr &current)
{
    QString builtIn;
    bool defaultWon = false;
    for (const MRAudioDevicePtr &d : devices) {
        qDebug().noquote() << QString(kDeviceLine).arg(d->name(), d->isBuiltIn() ? "true" : "false");
        if (d->name().startsWith(QString::fromUtf8(externalZh)))
            return QString::fromUtf8(externalZh);
        if (d->name().startsWith(QString::fromUtf8(externalEn)))
            return QString::fromUtf8(externalEn);
        if (d->isBuiltIn() && !defaultWon) {
            builtIn = d->name();
            defaultWon = current && current->UID() == d->UID();
        }
    }
    if (!builtIn.isEmpty())
        return builtIn;
    return current ? current->name() : QString();
}

// The devices a user may pick: the loopback devices and the recorder's own
// aggregates are left out.
QMap<QString, QString> pickableDevices(const QList<MRAudioDevicePtr> &devices)
{
    static const char *const hidden[] = {"BlackHole 2ch", "MR-InputDevice", "Soundflower (64ch)",
                                         "MR-OutputDevice"};
    QMap<QString, QString> map;
    for (const MRAudioDevicePtr &d : devices) {
        qDebug().noquote() << QString(kDeviceLine).arg(d->name(), d->isBuiltIn() ? "true" : "false");
        bool skip = false;
        for (const char *prefix : hidden)
            skip = skip || d->name().startsWith(QLatin1String(prefix));
        if (skip)
            continue;
        map.insert(d->UID(), d->name());
        qDebug() << "uuid:" << d->UID() << "name:" << d->name();
    }
    return map;
}

} // namespace

QString OCinterface::defaultInputDeviceName()
{
    const QList<MRAudioDevicePtr> devices = MRAudioDevice::inputDevices();
    return defaultDeviceName(devices, "外置麦克风", "External Microphone",
                             MRAudioDevice::currentInputDevice());
}

QString OCinterface::defaultOutputDeviceName()
{
    const QList<MRAudioDevicePtr> devices = MRAudioDevice::outputDevices();
    return defaultDeviceName(devices, "外置耳机", "External Headphones",
                             MRAudioDevice::currentOutputDevice());
}

QMap<QString, QString> OCinterface::inputDevices()
{
    return pickableDevices(MRAudioDevice::inputDevices());
}

QMap<QString, QString> OCinterface::outputDevices()
{
    return pickableDevices(MRAudioDevice::outputDevices());
}

bool OCinterface::isBlackHoleInstalled()
{
    for (const MRAudioDevicePtr &d : MRAudioDevice::inputDevices())
        if (d->name().startsWith(QLatin1String("BlackHole 2ch")))
            return true;
    return false;
}

// There is no kernel extension to load here. Reports whether the loopback
// device is present.
bool OCinterface::loadSoundflowerKext()
{
    return isBlackHoleInstalled();
}

bool OCinterface::provideLoopbackDevice()
{
    bool made = false;
    const OSStatus status = AudioHardwareProvideLoopbackDevice(&made);
    if (made)
        qDebug() << "loopback device made: BlackHole 2ch";
    else if (status != 0)
        qDebug() << "loopback device not made, status" << status;
    return status == 0;
}

bool OCinterface::hasSoundInput()
{
    return !MRAudioDevice::inputDevices().isEmpty();
}

void OCinterface::restoreAudioDevices()
{
    m_recordManager->restoreDevice();
    AudioHardwareRemoveProvidedLoopbackDevice();
}

void OCinterface::prepareDevice(const QString &micName, const QString &outName)
{
    if (m_recordManager->prepareDevice(micName, outName) == 0)
        qDebug() << "设备初始化成功!";
    else
        qDebug() << "设备初始化失败!检查mic soundflower";
}

void OCinterface::switchRecordType(int audioSource)
{
    static const quint64 routing[] = {2, 1, 0, 0};
    if (audioSource >= 0 && audioSource <= 3)
        m_recordManager->switchRecordType(routing[audioSource]);
}

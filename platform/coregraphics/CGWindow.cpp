/*
 * Answers window-list and window-image requests through one process-wide backend, made lazily as
 * the X11 one and replaceable by tests. CGWindowListCopyWindowInfo takes the backend's
 * front-to-back records, filters them by the option bits around an optional reference window, and
 * turns each kept record into a dictionary with the keys below. CGWindowListCreateImage only hands
 * the rectangle to the backend's grab.
 */
#include "CGWindow.h"

#include <QMutex>

const char *const kCGWindowNumber = "kCGWindowNumber";
const char *const kCGWindowLayer = "kCGWindowLayer";
const char *const kCGWindowBounds = "kCGWindowBounds";
const char *const kCGWindowName = "kCGWindowName";
const char *const kCGWindowOwnerPID = "kCGWindowOwnerPID";
const char *const kCGWindowOwnerName = "kCGWindowOwnerName";
const char *const kCGWindowIsOnscreen = "kCGWindowIsOnscreen";
const char *const kCGWindowAlpha = "kCGWindowAlpha";

namespace {
// Guards g_backend; each caller gets its own shared_ptr, so a backend that is replaced during a
// call stays alive until that call ends.
QMutex g_backendMutex;
std::shared_ptr<CGWindowServerBackend> g_backend;

QVariantMap describe(const CGWindowRecord &w)
{
    QVariantMap d;
    d.insert(kCGWindowNumber, w.number);
    d.insert(kCGWindowLayer, w.layer);
    d.insert(kCGWindowBounds, QVariantMap{{"X", w.bounds.x()},
                                          {"Y", w.bounds.y()},
                                          {"Width", w.bounds.width()},
                                          {"Height", w.bounds.height()}});
    if (w.hasName)
        d.insert(kCGWindowName, w.name);
    d.insert(kCGWindowOwnerPID, w.ownerPID);
    d.insert(kCGWindowOwnerName, w.ownerName);
    // The on-screen key is only set when true: an off-screen window lacks it instead of holding
    // false.
    if (w.onScreen)
        d.insert(kCGWindowIsOnscreen, true);
    d.insert(kCGWindowAlpha, w.alpha);
    return d;
}
} // namespace

void CGWindowServerSetBackend(std::shared_ptr<CGWindowServerBackend> backend)
{
    QMutexLocker lock(&g_backendMutex);
    g_backend = std::move(backend);
}

std::shared_ptr<CGWindowServerBackend> CGWindowServerCurrentBackend()
{
    QMutexLocker lock(&g_backendMutex);
    // Null, at start or after setting null, means the X11 default, made on first use.
    if (!g_backend)
        g_backend = std::make_shared<X11WindowServerBackend>();
    return g_backend;
}

QList<QVariantMap> CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow)
{
    const QList<CGWindowRecord> all = CGWindowServerCurrentBackend()->windows();
    // When the number occurs more than once the last match wins; -1 when absent, which turns off
    // the above and below filters.
    int relative = -1;
    for (int i = 0; i < all.size(); ++i)
        if (all.at(i).number == relativeToWindow)
            relative = i;

    QList<QVariantMap> out;
    for (int i = 0; i < all.size(); ++i) {
        const CGWindowRecord &w = all.at(i);
        const bool isRelative = i == relative;
        // Including-window alone with a real id returns just that window, or nothing when it is
        // absent, and skips the on-screen and desktop filters. Example: windows 5, 7, 9 with
        // option 8 and id 7 give only 7.
        if ((option & kCGWindowListOptionIncludingWindow) && relativeToWindow != kCGNullWindowID
            && !(option & (kCGWindowListOptionOnScreenAboveWindow
                           | kCGWindowListOptionOnScreenBelowWindow))) {
            if (isRelative)
                out << describe(w);
            continue;
        }
        // With above or below, the reference itself is dropped unless including-window is set too.
        // Example: 5, 7, 9 around 7 (index 1): above keeps 5, below keeps 9, above plus including
        // keeps 5 and 7.
        if (relative >= 0 && !(isRelative && (option & kCGWindowListOptionIncludingWindow))) {
            if ((option & kCGWindowListOptionOnScreenAboveWindow) && i >= relative)
                continue;
            if ((option & kCGWindowListOptionOnScreenBelowWindow) && i <= relative)
                continue;
        }
        // Asking for windows above or below also means on-screen only.
        const bool onScreenOnly = option
            & (kCGWindowListOptionOnScreenOnly | kCGWindowListOptionOnScreenAboveWindow
               | kCGWindowListOptionOnScreenBelowWindow);
        if (onScreenOnly && !w.onScreen)
            continue;
        // Desktop elements are told apart by a negative layer, which the X11 backend gives to
        // desktop-type windows.
        if ((option & kCGWindowListExcludeDesktopElements) && w.layer < 0)
            continue;
        out << describe(w);
    }
    return out;
}

bool CGRectMakeWithDictionaryRepresentation(const QVariantMap &dict, QRectF *rect)
{
    if (!rect || !dict.contains("X") || !dict.contains("Y") || !dict.contains("Width")
        || !dict.contains("Height"))
        return false;
    *rect = QRectF(dict.value("X").toDouble(), dict.value("Y").toDouble(),
                   dict.value("Width").toDouble(), dict.value("Height").toDouble());
    return true;
}

QImage CGWindowListCreateImage(const QRectF &screenBounds, CGWindowListOption, CGWindowID,
                               CGWindowImageOption)
{
    // The option, window and image-option arguments are ignored; toAlignedRect widens fractional
    // bounds to the smallest whole-point rectangle holding them.
    return CGWindowServerCurrentBackend()->grab(screenBounds.toAlignedRect());
}

QImage MemoryWindowServerBackend::grab(const QRect &area)
{
    // Every requested area is recorded, even when no screen image is set and a null image comes
    // back.
    grabs << area;
    return screen.isNull() ? QImage() : screen.copy(area);
}

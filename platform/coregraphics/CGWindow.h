#pragma once

// The window list and window images of the window server, as the recorder
// asks for them on macOS. A window description is a dictionary with the keys
// below; the list runs front to back.
//
// The default backend reads the X server through xcb: the window manager's
// stacking list (else the root window's children), bounds in global top-left
// coordinates, the name, the owner's process id (X-Resource extension, else
// _NET_WM_PID) and a synthesised layer (desktop negative, normal 0, above 3,
// dock 20, override-redirect 101). Tests install a MemoryWindowServerBackend.

#include "CGWindowBackend.h"

#include <QImage>
#include <QList>
#include <QRectF>
#include <QVariantMap>
#include <cstdint>
#include <memory>

using CGWindowID = uint32_t;
using CGWindowListOption = uint32_t;
using CGWindowImageOption = uint32_t;

constexpr CGWindowID kCGNullWindowID = 0;
enum : uint32_t {
    kCGWindowListOptionAll = 0,
    kCGWindowListOptionOnScreenOnly = 1 << 0,
    kCGWindowListOptionOnScreenAboveWindow = 1 << 1,
    kCGWindowListOptionOnScreenBelowWindow = 1 << 2,
    kCGWindowListOptionIncludingWindow = 1 << 3,
    kCGWindowListExcludeDesktopElements = 1 << 4,
};
enum : uint32_t { kCGWindowImageDefault = 0 };

extern const char *const kCGWindowNumber;    // int
extern const char *const kCGWindowLayer;     // int
extern const char *const kCGWindowBounds;    // dictionary X, Y, Width, Height
extern const char *const kCGWindowName;      // text; absent when the window has none
extern const char *const kCGWindowOwnerPID;  // int
extern const char *const kCGWindowOwnerName; // text
extern const char *const kCGWindowIsOnscreen; // bool
extern const char *const kCGWindowAlpha;     // double

QList<QVariantMap> CGWindowListCopyWindowInfo(CGWindowListOption option,
                                              CGWindowID relativeToWindow);
bool CGRectMakeWithDictionaryRepresentation(const QVariantMap &dict, QRectF *rect);
// An image of the screen area (global top-left coordinates, points).
QImage CGWindowListCreateImage(const QRectF &screenBounds, CGWindowListOption option,
                               CGWindowID windowID, CGWindowImageOption imageOption);

// The backend every call goes to. Passing null restores the default one.
void CGWindowServerSetBackend(std::shared_ptr<CGWindowServerBackend> backend);
std::shared_ptr<CGWindowServerBackend> CGWindowServerCurrentBackend();

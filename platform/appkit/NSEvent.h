#pragma once

#include "AppKitGeometry.h"

#include <QString>

#include <cstdint>
#include <functional>

class QObject;

enum NSEventType : unsigned long {
    NSEventTypeLeftMouseDown = 1,
    NSEventTypeLeftMouseUp = 2,
    NSEventTypeRightMouseDown = 3,
    NSEventTypeRightMouseUp = 4,
    NSEventTypeMouseMoved = 5,
    NSEventTypeLeftMouseDragged = 6,
    NSEventTypeRightMouseDragged = 7,
    NSEventTypeMouseEntered = 8,
    NSEventTypeMouseExited = 9,
    NSEventTypeKeyDown = 10,
    NSEventTypeKeyUp = 11,
    NSEventTypeFlagsChanged = 12,
    NSEventTypeScrollWheel = 22,
    NSEventTypeOtherMouseDown = 25,
    NSEventTypeOtherMouseUp = 26,
    NSEventTypeOtherMouseDragged = 27,
};

typedef unsigned long long NSEventMask;
inline constexpr NSEventMask NSEventMaskFromType(NSEventType t) { return 1ull << t; }
constexpr NSEventMask NSEventMaskKeyDown = 1ull << NSEventTypeKeyDown;   // 1024
constexpr NSEventMask NSEventMaskKeyUp = 1ull << NSEventTypeKeyUp;

typedef unsigned long NSEventModifierFlags;
constexpr NSEventModifierFlags NSEventModifierFlagCapsLock = 1ul << 16;
constexpr NSEventModifierFlags NSEventModifierFlagShift = 1ul << 17;
constexpr NSEventModifierFlags NSEventModifierFlagControl = 1ul << 18;
constexpr NSEventModifierFlags NSEventModifierFlagOption = 1ul << 19;   // 0x80000
constexpr NSEventModifierFlags NSEventModifierFlagCommand = 1ul << 20;

// Key code given for an X key that has no place on the ANSI layout. It is
// deliberately not 9999, the code under which keys without a macOS code are
// registered, so no physical key can fire such a registration.
constexpr unsigned short kUnmappedMacKeyCode = 0xFFFF;

// The macOS virtual key code (ANSI layout) of an X key code of the evdev
// keymap the X servers here use; kUnmappedMacKeyCode for any other key.
unsigned short macKeyCodeFromXKeyCode(unsigned int xKeyCode);
// The modifier flags of an X modifier state (Shift, Lock, Control, Mod1 = Alt
// as Option, Mod4 = Super as Command).
NSEventModifierFlags modifierFlagsFromXState(unsigned int xState);

class NSEvent
{
public:
    NSEvent() = default;
    NSEvent(NSEventType type, NSEventModifierFlags flags, unsigned short keyCode,
            NSPoint locationInWindow = NSPoint(), bool repeat = false);

    NSEventType type() const { return m_type; }
    NSEventModifierFlags modifierFlags() const { return m_flags; }
    unsigned short keyCode() const { return m_keyCode; }
    NSPoint locationInWindow() const { return m_location; }
    bool isARepeat() const { return m_repeat; }
    int clickCount() const { return m_clickCount; }
    void setClickCount(int n) { m_clickCount = n; }

    // The pointer in global Cocoa coordinates.
    static NSPoint mouseLocation();

    typedef int MonitorId;
    // Observes matching events sent to any application; the events cannot be
    // changed or stopped. Key down and key up are supported, observed through
    // raw key events of the X server, so presses in our own windows are seen too.
    static MonitorId addGlobalMonitorForEventsMatchingMask(NSEventMask mask,
                                                           std::function<void(const NSEvent &)> handler);
    // Observes matching events sent to this application; returning null from
    // the handler would stop the event, which the stand-in never does. While a
    // global key monitor is observing the display, key events of our own
    // windows reach the global monitors only, so none is reported twice.
    static MonitorId addLocalMonitorForEventsMatchingMask(NSEventMask mask,
                                                          std::function<NSEvent *(NSEvent *)> handler);
    static void removeMonitor(MonitorId id);

    // True while the X server's raw key events are being observed.
    static bool globalKeyObservationActive();

    // Delivery entry points of the platform layer (the X observer and the
    // application event filter); tests may call them to inject events.
    static void dispatchGlobal(const NSEvent &event);
    static void dispatchLocal(NSEvent &event);

private:
    NSEventType m_type = NSEventTypeKeyDown;
    NSEventModifierFlags m_flags = 0;
    unsigned short m_keyCode = 0;
    NSPoint m_location;
    bool m_repeat = false;
    int m_clickCount = 0;
};

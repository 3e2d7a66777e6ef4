#include "NSWorkspace.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

const QString NSWorkspaceActiveSpaceDidChangeNotification =
    QStringLiteral("NSWorkspaceActiveSpaceDidChangeNotification");

NSWorkspace *NSWorkspace::sharedWorkspace()
{
    static NSWorkspace *instance = new NSWorkspace;
    return instance;
}

NSWorkspace::NSWorkspace()
{
    if (!QX11Info::isPlatformX11())
        return;
    xcb_connection_t *c = QX11Info::connection();
    const char *name = "_NET_CURRENT_DESKTOP";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    if (atom)
        m_currentDesktopAtom = atom->atom;
    free(atom);
    // Property changes of the root reach this client only when it asks for
    // them; what Qt asked for stays.
    const xcb_window_t root = xcb_window_t(QX11Info::appRootWindow());
    xcb_get_window_attributes_reply_t *attr =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr);
    const uint32_t mask = (attr ? attr->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
    free(attr);
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

bool NSWorkspace::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    if (eventType != "xcb_generic_event_t" || !m_currentDesktopAtom)
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    auto *property = reinterpret_cast<xcb_property_notify_event_t *>(event);
    if (property->atom == m_currentDesktopAtom && property->window == QX11Info::appRootWindow())
        m_center.postNotificationName(NSWorkspaceActiveSpaceDidChangeNotification, this);
    return false;
}

#include "XRawKeyObserver.h"

#include <QByteArray>
#include <QDebug>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>
// The keyboard extension header uses a C++ keyword as a field name.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

XRawKeyObserver *XRawKeyObserver::instance()
{
    static XRawKeyObserver *observer = new XRawKeyObserver;
    return observer;
}

XRawKeyObserver::XRawKeyObserver()
{
    m_active = start();
    if (!m_active && m_conn) {
        xcb_disconnect(m_conn);
        m_conn = nullptr;
    }
}

XRawKeyObserver::~XRawKeyObserver()
{
    delete m_notifier;
    if (m_conn)
        xcb_disconnect(m_conn);
}

bool XRawKeyObserver::start()
{
    // Only an X display has a root window to observe.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;

    int screenNo = 0;
    m_conn = xcb_connect(nullptr, &screenNo);
    if (!m_conn || xcb_connection_has_error(m_conn)) {
        qWarning() << "key observer: cannot open the X display";
        if (m_conn)
            xcb_disconnect(m_conn);
        m_conn = nullptr;
        return false;
    }

    const xcb_query_extension_reply_t *xi = xcb_get_extension_data(m_conn, &xcb_input_id);
    if (!xi || !xi->present) {
        qWarning() << "key observer: the X server has no XInput extension";
        return false;
    }
    m_xiOpcode = xi->major_opcode;
    // 2.1 or later delivers raw events to the root window even during grabs.
    xcb_input_xi_query_version_reply_t *ver =
        xcb_input_xi_query_version_reply(m_conn, xcb_input_xi_query_version(m_conn, 2, 2), nullptr);
    const bool xiOk = ver && (ver->major_version > 2 || (ver->major_version == 2 && ver->minor_version >= 1));
    free(ver);
    if (!xiOk) {
        qWarning() << "key observer: XInput 2.1 or later is needed";
        return false;
    }

    const xcb_setup_t *setup = xcb_get_setup(m_conn);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNo && it.rem; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;

    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } sel;
    sel.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    sel.head.mask_len = 1;
    sel.mask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
    xcb_void_cookie_t selCookie = xcb_input_xi_select_events_checked(m_conn, root, 1, &sel.head);
    if (xcb_generic_error_t *err = xcb_request_check(m_conn, selCookie)) {
        qWarning() << "key observer: cannot select raw key events, error" << err->error_code;
        free(err);
        return false;
    }

    // Modifier state: the keyboard extension's state notifications.
    const xcb_query_extension_reply_t *xkb = xcb_get_extension_data(m_conn, &xcb_xkb_id);
    if (xkb && xkb->present) {
        xcb_xkb_use_extension_reply_t *use = xcb_xkb_use_extension_reply(
            m_conn, xcb_xkb_use_extension(m_conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
        if (use && use->supported) {
            m_xkbEventBase = xkb->first_event;
            const uint16_t stateParts = XCB_XKB_STATE_PART_MODIFIER_STATE | XCB_XKB_STATE_PART_MODIFIER_BASE
                | XCB_XKB_STATE_PART_MODIFIER_LATCH | XCB_XKB_STATE_PART_MODIFIER_LOCK;
            xcb_xkb_select_events_details_t details = {};
            details.affectState = stateParts;
            details.stateDetails = stateParts;
            xcb_xkb_select_events_aux(m_conn, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0,
                                      XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, &details);
            xcb_xkb_get_state_reply_t *st =
                xcb_xkb_get_state_reply(m_conn, xcb_xkb_get_state(m_conn, XCB_XKB_ID_USE_CORE_KBD), nullptr);
            if (st)
                m_mods = st->mods;
            free(st);
        }
        free(use);
    }
    xcb_flush(m_conn);

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_conn), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &XRawKeyObserver::drain);
    // Events read while waiting for the replies above are already queued.
    QMetaObject::invokeMethod(this, &XRawKeyObserver::drain, Qt::QueuedConnection);
    return true;
}

void XRawKeyObserver::drain()
{
    if (!m_conn)
        return;
    if (xcb_connection_has_error(m_conn)) {
        // The display went away: stop watching a dead socket.
        m_notifier->setEnabled(false);
        m_active = false;
        return;
    }
    while (xcb_generic_event_t *ev = xcb_poll_for_event(m_conn)) {
        const uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_GE_GENERIC) {
            auto *ge = reinterpret_cast<xcb_ge_generic_event_t *>(ev);
            if (ge->extension == m_xiOpcode
                && (ge->event_type == XCB_INPUT_RAW_KEY_PRESS || ge->event_type == XCB_INPUT_RAW_KEY_RELEASE)) {
                auto *raw = reinterpret_cast<xcb_input_raw_key_press_event_t *>(ev);
                if (ge->event_type == XCB_INPUT_RAW_KEY_PRESS)
                    emit keyPressed(raw->detail, m_mods, raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT);
                else
                    emit keyReleased(raw->detail, m_mods);
            }
        } else if (m_xkbEventBase && type == m_xkbEventBase) {
            // Every keyboard-extension event shares one type; the kind is the second byte.
            if (ev->pad0 == XCB_XKB_STATE_NOTIFY) {
                auto *sn = reinterpret_cast<xcb_xkb_state_notify_event_t *>(ev);
                m_mods = sn->mods;
            }
        }
        free(ev);
    }
}

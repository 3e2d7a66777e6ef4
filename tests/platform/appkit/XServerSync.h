#pragma once

// Waits until this program has handled every event the X server has sent it
// so far: input another client (xdotool) made, whichever window it reached,
// ours or not. The server sends a client its events in the order it makes
// them, so once the notice of a property changed here comes back through the
// toolkit, everything before it has been handled too.

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QX11Info>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstring>

class XServerSync : public QAbstractNativeEventFilter
{
public:
    // True once the events sent before the call have been handled, and what
    // they set off in the program has run; false after timeoutMs.
    static bool sync(int timeoutMs = 5000)
    {
        static XServerSync *instance = new XServerSync;
        return instance->run(timeoutMs);
    }

    bool nativeEventFilter(const QByteArray &type, void *message, long *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            if (notify->window == m_window && notify->atom == m_atom)
                ++m_seen;
        }
        return false;
    }

private:
    XServerSync()
    {
        xcb_connection_t *c = QX11Info::connection();
        if (!c)
            return;
        // A window of its own, never shown, that only reports its properties.
        m_window = xcb_generate_id(c);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, QX11Info::appRootWindow(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_SR_TEST_SYNC";
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        if (atom) {
            m_atom = atom->atom;
            free(atom);
        }
        QAbstractEventDispatcher::instance()->installNativeEventFilter(this);
    }

    bool run(int timeoutMs)
    {
        xcb_connection_t *c = QX11Info::connection();
        if (!c || !m_atom)
            return false;
        const uint32_t round = ++m_sent;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, m_atom, XCB_ATOM_CARDINAL, 32, 1, &round);
        xcb_flush(c);
        if (!QTest::qWaitFor([this] { return m_seen >= m_sent; }, timeoutMs))
            return false;
        // The toolkit hands input on to the widgets at its next turn.
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        return true;
    }

    xcb_window_t m_window = 0;
    xcb_atom_t m_atom = 0;
    uint32_t m_sent = 0;
    uint32_t m_seen = 0;
};

#pragma once

#include <QObject>

class QSocketNotifier;
struct xcb_connection_t;

// Observes every key press and release on the X display through XInput2 raw
// events selected on the root window, on a connection of its own. Raw events
// reach every client that asks for them whatever window has the focus and
// whatever grabs are active, and nothing is taken from anyone. The modifier
// state comes from the keyboard extension's state notifications, which the
// server sends on the same connection in order with the raw events.
class XRawKeyObserver : public QObject
{
    Q_OBJECT
public:
    // The process-wide observer, started on first use (main thread only).
    static XRawKeyObserver *instance();

    bool isActive() const { return m_active; }
    unsigned int modifierState() const { return m_mods; }

signals:
    // xKeyCode is the X key code, xState the X modifier mask at the press.
    void keyPressed(unsigned int xKeyCode, unsigned int xState, bool repeat);
    void keyReleased(unsigned int xKeyCode, unsigned int xState);

private:
    XRawKeyObserver();
    ~XRawKeyObserver() override;
    bool start();
    void drain();

    xcb_connection_t *m_conn = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    uint8_t m_xiOpcode = 0;
    uint8_t m_xkbEventBase = 0;
    unsigned int m_mods = 0;
    bool m_active = false;
};

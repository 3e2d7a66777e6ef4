#pragma once

#include "NSNotificationCenter.h"

#include <QAbstractNativeEventFilter>

// Posted on the workspace's notification centre (object: the workspace) when
// the active space changes. X11's nearest equivalent of a space is the
// virtual desktop: the window manager's _NET_CURRENT_DESKTOP on the root.
extern const QString NSWorkspaceActiveSpaceDidChangeNotification;

// The shared workspace: its own notification centre, fed from the X root.
class NSWorkspace : public QAbstractNativeEventFilter
{
public:
    static NSWorkspace *sharedWorkspace();
    NSNotificationCenter *notificationCenter() { return &m_center; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

private:
    NSWorkspace();
    NSNotificationCenter m_center{false};
    unsigned int m_currentDesktopAtom = 0;
};

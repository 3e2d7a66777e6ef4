#pragma once

#include <QString>
#include <QUrl>

// Hands a folder or a web address to the desktop's program for it. Where the
// desktop has none, the user is told so in a message box that shows the path
// or the address, selectable, so that it can be opened by hand.
class DesktopOpener
{
public:
    // Both return whether the desktop took it; false once the box is closed.
    static bool openFolder(const QString &folder);
    static bool openAddress(const QUrl &address);

private:
    static void tellFailure(const QString &bodyKey, const QString &fallback, const QString &what);
};

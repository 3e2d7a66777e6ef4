#include "NSScreen.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QList<NSScreen> NSScreen::screens()
{
    QList<NSScreen> list;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        list << NSScreen(primary);
    for (QScreen *s : QGuiApplication::screens()) {
        if (s != primary)
            list << NSScreen(s);
    }
    return list;
}

NSScreen NSScreen::mainScreen()
{
    if (QWidget *active = QApplication::activeWindow()) {
        if (active->screen())
            return NSScreen(active->screen());
    }
    if (QScreen *s = QGuiApplication::screenAt(QCursor::pos()))
        return NSScreen(s);
    return NSScreen(QGuiApplication::primaryScreen());
}

NSScreen NSScreen::primaryScreen()
{
    NSScreen found(nullptr);
    for (const NSScreen &s : screens()) {
        const NSRect f = s.frame();
        if (int(f.origin.x) == 0 && int(f.origin.y) == 0)
            found = s;
    }
    return found.isValid() ? found : mainScreen();
}

CGFloat NSScreen::primaryHeight()
{
    QScreen *p = QGuiApplication::primaryScreen();
    return p ? p->geometry().height() : 0;
}

NSRect NSScreen::frame() const
{
    if (!m_screen)
        return NSZeroRect;
    return cocoaRectFromQt(m_screen->geometry(), primaryHeight());
}

NSRect NSScreen::visibleFrame() const
{
    if (!m_screen)
        return NSZeroRect;
    return cocoaRectFromQt(m_screen->availableGeometry(), primaryHeight());
}

CGFloat NSScreen::backingScaleFactor() const
{
    return m_screen ? m_screen->devicePixelRatio() : 1.0;
}

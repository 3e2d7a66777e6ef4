#pragma once

#include <QObject>
#include <QPointer>

class NSWindow;

class NSWindowController : public QObject
{
    Q_OBJECT
public:
    explicit NSWindowController(NSWindow *window = nullptr);
    NSWindow *window() const { return m_window; }
    void setWindow(NSWindow *window);
    // Brings the window to the front: key and front for a window, front only
    // for a panel that does not activate.
    void showWindow();

private:
    QPointer<NSWindow> m_window;
};

#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QWidget>

// Cuts the X shape of a translucent top-level widget to the pixels it and its
// children actually draw. Without a compositor the X server shows an ARGB
// window as opaque, so a transparent full-screen panel would hide the screen
// and catch every click; with its bounding and input shapes set to what it
// draws, the screen and the windows below stay visible and clickable where it
// draws nothing. The shape follows every repaint and change of geometry of
// the widget or its children. Rendering a full-screen window to find its
// pixels costs milliseconds, so a translucent window is measured at most once
// per interval (the last change is always measured); a window without a
// translucent background draws every pixel and is shaped to its rectangle
// without rendering.
class WindowShapeMask : public QObject
{
    Q_OBJECT
public:
    explicit WindowShapeMask(QWidget *window);
    ~WindowShapeMask() override;

    // Input passes through the whole window while set.
    void setIgnoresInput(bool ignore);
    // The region last applied, in the window's coordinates (its X pixels).
    QRegion appliedRegion() const { return m_region; }
    // Recomputes and applies the shape now.
    void update();

    // Shortest time between two measurements of a translucent window.
    static constexpr int kMinInterval = 40;

    // The region where an image has any coverage (alpha above zero).
    static QRegion regionFromAlpha(const QImage &image);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QObject *object);
    void schedule();
    void apply();
    bool isTranslucent() const;

    QPointer<QWidget> m_window;
    QRegion m_region;
    bool m_rendering = false;
    bool m_scheduled = false;
    bool m_ignoresInput = false;
    // What the server last got, to skip sending an unchanged shape.
    QRegion m_sentRegion;
    bool m_appliedIgnoresInput = false;
    unsigned long m_appliedWindow = 0;
    QElapsedTimer m_sinceUpdate;
};

#pragma once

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
// draws nothing. The shape is recomputed after every repaint or change of
// geometry of the widget or its children.
class WindowShapeMask : public QObject
{
    Q_OBJECT
public:
    explicit WindowShapeMask(QWidget *window);
    ~WindowShapeMask() override;

    // Input passes through the whole window while set.
    void setIgnoresInput(bool ignore);
    // The region last applied, in the window's coordinates.
    QRegion appliedRegion() const { return m_region; }
    // Recomputes and applies the shape now.
    void update();

    // The region where an image has any coverage (alpha above zero).
    static QRegion regionFromAlpha(const QImage &image);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QObject *object);
    void schedule();
    void apply();

    QPointer<QWidget> m_window;
    QRegion m_region;
    bool m_rendering = false;
    bool m_scheduled = false;
    bool m_ignoresInput = false;
    bool m_applied = false;
};

#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

// A full-screen still of the primary screen on which the user drags out the
// area to record. Release confirms, Escape or the right button cancels.
class SnipOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit SnipOverlay(QWidget *parent = nullptr);

    void open();
    QRect selection() const;

signals:
    void selected(QRect rect);
    void cancelled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPixmap m_background;
    QPoint m_origin;      // top left of the covered screen, global
    QPoint m_start, m_end; // local
    bool m_dragging = false;
    bool m_done = false;
};

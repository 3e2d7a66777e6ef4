#pragma once

#include <QPoint>
#include <QWidget>

namespace Ui {
class Rect;
}

// A red frame in a transparent full-screen panel whose edges can be dragged
// to resize it; reports the area inside its 10-point border.
class Rect : public QWidget
{
    Q_OBJECT

public:
    explicit Rect(QWidget *parent = nullptr);
    ~Rect() override;

    // Places the frame around a rectangle in Qt coordinates, its border just
    // outside it.
    void setArea(int x, int y, int width, int height);

signals:
    void areaChanged(int x, int y, int width, int height);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Ui::Rect *ui;
    QPoint m_last;
    bool m_left = false;
    bool m_right = false;
    bool m_top = false;
    bool m_bottom = false;
    int m_cocoaY = 0;
};

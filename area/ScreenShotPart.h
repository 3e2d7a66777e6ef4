#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

class QPushButton;

// An all-Qt area chooser over a still picture of the primary screen: drag out
// a rectangle, move it, resize it by its edges and corners, confirm it.
class ScreenShotPart : public QWidget
{
    Q_OBJECT

public:
    explicit ScreenShotPart(QWidget *parent = nullptr);
    ~ScreenShotPart() override;

    // A cursor from a PNG file with its hot spot at (15, 23); an empty path
    // gives the built-in 29 x 45 image.
    static QCursor cursorFromImage(const QString &path);

    int state() const { return m_state; }
    int handle() const { return m_handle; }
    QPushButton *okButton() const { return m_ok; }
    const QPixmap &paintedPicture() const { return m_painted; }

signals:
    void chooseConfirm(QRect rect);

public slots:
    void comfirm(bool checked);
    QRect getSelectArea();
    void paintWindow();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void hoverAt(const QPoint &pos);

    // -1 nothing chosen, 0 hovering a selection, 1 dragging out, 2 moving,
    // 3 resizing.
    int m_state = -1;
    // 0 top, 1 bottom, 2 left, 3 right, 4 top-left, 5 top-right,
    // 6 bottom-left, 7 bottom-right, -1 none.
    int m_handle = -1;
    QPushButton *m_ok = nullptr;
    int m_border = 2;
    QPixmap m_screenshot;
    QPixmap m_painted;
    QPoint m_start;
    QPoint m_end;
    QPoint m_last;
    QRect m_selection;
};

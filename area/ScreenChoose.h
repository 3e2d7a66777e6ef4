#pragma once

#include <QPixmap>
#include <QWidget>

// A full-screen still picture of the primary screen; a right click closes it.
class ScreenChoose : public QWidget
{
    Q_OBJECT

public:
    explicit ScreenChoose(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPixmap m_screenshot;
};

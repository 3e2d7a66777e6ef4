#pragma once

#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

namespace Ui {
class DrawWidget;
}

// Full-screen drawing overlay: shows a still picture of the primary screen
// taken when it is created and lets the user draw on it in red, with a small
// tool bar that can be dragged anywhere on the screen.
//
// Each opening creates a new overlay. Once hidden or closed it is never shown
// again, so it releases itself (and its two full-screen images) as soon as it
// is hidden; holders should keep it in a QPointer.
class DrawWidget : public QWidget
{
    Q_OBJECT

public:
    // Tool codes.
    enum Tool {
        ToolNone = 0,   // also the state while the tool bar is dragged
        ToolLine = 1,
        ToolRect = 2,
        ToolEraser = 3,
        ToolPen = 4,
        ToolText = 5,
        ToolMouse = 6,
    };

    explicit DrawWidget(QWidget *parent = nullptr);
    ~DrawWidget() override;

signals:
    void closeSignal();

private slots:
    void radioButton_clicked();
    void radioButton_2_clicked();
    void shape_clicked();
    void radioButton_3_clicked();
    void radioButton_4_clicked();
    void pushButton_3_clicked();
    void radioButton_5_clicked();
    void radioButton_6_clicked();
    void pushButton_4_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void drawShape(QImage &image);
    void updateDrawRect();
    void updateToolRect();
    void chooseTool(int tool);

    QColor m_penColor;
    Ui::DrawWidget *ui = nullptr;
    QImage m_drawImage;
    QImage m_previewImage;
    bool m_stroking = false;
    int m_tool = ToolPen;
    int m_savedTool = ToolPen;
    QPoint m_endPoint;
    QPoint m_startPoint;
    QPoint m_lastPoint;
    int m_shapeWidth = 0;
    int m_shapeHeight = 0;
    QLineEdit m_textEdit;
    bool m_dragging = false;
    QPoint m_dragPressPoint;
    QPoint m_toolBarOrigin;
    QPoint m_dragOffset;
    QRect m_drawRect;
    QRect m_toolRect;
    QPixmap m_screenshot;
    bool m_textArmed = false;
    QPoint m_textPos;
    QRect m_shownShape; // screen area of the shape the last drawing step showed
};

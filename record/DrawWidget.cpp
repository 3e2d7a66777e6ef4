#include "DrawWidget.h"
#include "ui_DrawWidget.h"

#include "OCinterface.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHideEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QScreen>
#include <QTimer>

DrawWidget::DrawWidget(QWidget *parent)
    : QWidget(parent)
    , m_penColor(QStringLiteral("red"))
    , ui(new Ui::DrawWidget)
{
    // The form sizes its fonts in pixels: the tool bar's fixed-size labels
    // are laid out for 12-pixel text, and a point size would grow with the
    // display's logical DPI until the title and the thickness were clipped.
    ui->setupUi(this);

    const QList<QScreen *> screens = QGuiApplication::screens();
    qDebug() << "screen count:" << screens.size();

    QScreen *primary = QGuiApplication::primaryScreen();
    if (screens.size() == 1 && primary)
        m_screenshot = primary->grabWindow(0, 0, 0, -1, -1);
    else if (screens.size() > 1)
        m_screenshot = OCinterface::instance()->grabMainScreen();

    const QSize screenSize = primary ? primary->size() : QSize(1, 1);
    setFixedSize(screenSize);

    // Without a picture of the screen there would be nothing to draw on and
    // every stroke would be lost; a transparent picture keeps the tools
    // working over the live screen instead.
    if (m_screenshot.isNull()) {
        m_screenshot = QPixmap(screenSize);
        m_screenshot.fill(Qt::transparent);
    }

    m_drawImage = m_screenshot.toImage();
    m_previewImage = m_drawImage;

    m_stroking = false;
    m_tool = ToolPen;

    m_textEdit.setParent(this);
    m_textEdit.resize(70, 20);
    m_textEdit.setText(QStringLiteral(" "));
    m_textEdit.hide();
    m_textArmed = false;

    ui->comboBox->setView(new QListView(ui->comboBox));

    updateDrawRect();
    updateToolRect();

    setAttribute(Qt::WA_TranslucentBackground);

    // The overlay covers the primary screen, which need not sit at the
    // origin of the desktop; the floating panel may place it anew.
    if (primary)
        move(primary->geometry().topLeft());
    OCinterface::instance()->showFloatingPanel(winId());

    connect(ui->btnLine, &QPushButton::clicked, this, &DrawWidget::radioButton_clicked);
    connect(ui->btnRect, &QPushButton::clicked, this, &DrawWidget::radioButton_2_clicked);
    connect(ui->btnEraser, &QPushButton::clicked, this, &DrawWidget::radioButton_3_clicked);
    connect(ui->btnPen, &QPushButton::clicked, this, &DrawWidget::radioButton_4_clicked);
    connect(ui->btnText, &QPushButton::clicked, this, &DrawWidget::radioButton_5_clicked);
    connect(ui->btnMouse, &QPushButton::clicked, this, &DrawWidget::radioButton_6_clicked);
    connect(ui->btnClear, &QPushButton::clicked, this, &DrawWidget::pushButton_3_clicked);
    connect(ui->btnClear, &QPushButton::clicked, this, &DrawWidget::shape_clicked);
    connect(ui->btnClose, &QPushButton::clicked, this, &DrawWidget::pushButton_4_clicked);

    ui->btnText->hide();
    ui->btnEraser->hide();
}

DrawWidget::~DrawWidget()
{
    delete ui;
}

void DrawWidget::updateDrawRect()
{
    // Mouse positions arrive in the overlay's own coordinates, so the area
    // is kept in them too, wherever the overlay sits on the desktop.
    m_drawRect = rect();
}

void DrawWidget::updateToolRect()
{
    m_toolRect = ui->frame->geometry();
}

void DrawWidget::chooseTool(int tool)
{
    m_tool = tool;
    m_textEdit.hide();
    m_textArmed = false;
}

void DrawWidget::radioButton_clicked()
{
    chooseTool(ToolLine);
}

void DrawWidget::radioButton_2_clicked()
{
    chooseTool(ToolRect);
}

void DrawWidget::shape_clicked()
{
    chooseTool(ToolNone);
}

void DrawWidget::radioButton_3_clicked()
{
    chooseTool(ToolEraser);
}

void DrawWidget::radioButton_4_clicked()
{
    chooseTool(ToolPen);
}

void DrawWidget::pushButton_3_clicked()
{
    m_drawImage = m_screenshot.toImage();
    m_previewImage = m_drawImage;
    update();
}

void DrawWidget::radioButton_5_clicked()
{
    if (m_textArmed)
        return;
    m_tool = ToolText;
    m_textArmed = true;
}

void DrawWidget::radioButton_6_clicked()
{
    chooseTool(ToolMouse);
}

void DrawWidget::pushButton_4_clicked()
{
    close();
    emit closeSignal();
}

void DrawWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;

    const QPoint pos = event->pos();
    if (m_toolRect.contains(pos)) {
        m_savedTool = m_tool;
        m_tool = ToolNone;
        m_dragging = true;
        m_dragPressPoint = pos;
        m_toolBarOrigin = ui->frame->geometry().topLeft();
        m_dragOffset = m_dragPressPoint - m_toolBarOrigin;
        return;
    }

    if (m_tool == ToolText)
        m_textPos = m_textEdit.pos();
    m_stroking = true;
    m_startPoint = pos;
    m_endPoint = pos;
    m_lastPoint = pos;
    m_shapeWidth = 0;
    m_shapeHeight = 0;
    m_shownShape = QRect();
}

void DrawWidget::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->pos();

    if (m_tool != ToolNone) {
        if (!m_stroking)
            return;
        m_endPoint = pos;
        m_shapeWidth = m_endPoint.x() - m_startPoint.x();
        m_shapeHeight = m_endPoint.y() - m_startPoint.y();
        m_previewImage = m_drawImage;
        if (m_tool == ToolEraser || m_tool == ToolPen)
            drawShape(m_drawImage);
        else
            drawShape(m_previewImage);
        return;
    }

    if (!m_dragging || !m_drawRect.contains(pos))
        return;

    QPoint target = pos - m_dragOffset;
    int x = qMax(0, target.x());
    int y = qMax(0, target.y());
    x = qMin(x, m_drawRect.width() - m_toolRect.width());
    y = qMin(y, m_drawRect.height() - m_toolRect.height());
    ui->frame->move(x, y);
}

void DrawWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;

    if (m_tool == ToolNone) {
        m_dragging = false;
        updateToolRect();
        m_tool = m_savedTool;
        return;
    }

    if (!m_stroking)
        return;
    m_endPoint = event->pos();
    m_shapeWidth = m_endPoint.x() - m_startPoint.x();
    m_shapeHeight = m_endPoint.y() - m_startPoint.y();
    m_stroking = false;
    drawShape(m_drawImage);
}

void DrawWidget::drawShape(QImage &image)
{
    QPainter painter(&image);
    QPen pen(QBrush(m_penColor), ui->comboBox->currentText().toInt(nullptr, 10), Qt::SolidLine,
             Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);

    // What this step changes on screen. A move redraws the whole preview,
    // and the pen's preview lags one segment behind its picture, so the
    // shape shown by the previous step is repainted as well.
    QRect changed;

    switch (m_tool) {
    case ToolNone:
        break;
    case ToolLine:
        painter.drawLine(m_startPoint, m_endPoint);
        changed = QRect(m_startPoint, m_endPoint).normalized();
        break;
    case ToolRect:
        painter.drawRect(m_startPoint.x(), m_startPoint.y(), m_shapeWidth, m_shapeHeight);
        changed = QRect(m_startPoint, m_endPoint).normalized();
        break;
    case ToolEraser: {
        QPen eraser(QBrush(QColor(0, 0, 0, 127)), pen.width() + 5, Qt::SolidLine, Qt::RoundCap,
                    Qt::RoundJoin);
        painter.setPen(eraser);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.drawLine(m_lastPoint, m_endPoint);
        changed = QRect(m_lastPoint, m_endPoint).normalized();
        m_lastPoint = m_endPoint;
        break;
    }
    case ToolPen:
        painter.drawLine(m_lastPoint, m_endPoint);
        changed = QRect(m_lastPoint, m_endPoint).normalized();
        m_lastPoint = m_endPoint;
        break;
    case ToolText:
        m_textEdit.move(m_endPoint);
        m_textEdit.show();
        painter.drawText(m_textPos, m_textEdit.text());
        if (!m_textEdit.text().isEmpty())
            m_textEdit.hide();
        m_textEdit.clear();
        // The text's extent depends on the font; repaint everything.
        changed = rect();
        break;
    default:
        m_tool = ToolNone;
        break;
    }

    if (changed.isValid()) {
        // Room for the pen's half width, its square or round caps and the
        // rounding of aliased strokes.
        const int margin = painter.pen().width() / 2 + 2;
        changed.adjust(-margin, -margin, margin, margin);
    }
    painter.end();
    update(changed.united(m_shownShape));
    m_shownShape = changed;
}

void DrawWidget::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QImage &image = m_stroking ? m_previewImage : m_drawImage;
    const QRect area = event->rect();
    const qreal ratio = image.devicePixelRatio();
    painter.drawImage(QRectF(area), image,
                      QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio));
}

void DrawWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hidden overlay is never shown again (each opening makes a new one),
    // so let it go rather than keep two screen-sized images per opening.
    // Changing window flags hides and shows a window in one go, so only an
    // overlay still hidden once control returns to the event loop goes.
    if (event->spontaneous())
        return;
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            deleteLater();
    });
}

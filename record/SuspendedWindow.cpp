/*
 * Runs the floating box as a small display driven by the panel. onFunClicked stores the status the
 * panel reports and switches the start button between its play and pause look. The button slots
 * turn that stored status back into the codes of the clicked signal. A click never changes the
 * status itself, so the box waits for the panel to call onFunClicked before the same button means
 * something else. Status 4 is stored as 0, and with status 3 the start button emits nothing while
 * Stop still works.
 */
#include "SuspendedWindow.h"
#include "ui_SuspendedWindow.h"

#include "LanguageText.h"
#include "WindowShapeMask.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QGuiApplication>
#include <QScreen>
#include <QX11Info>

namespace {
// Gap in pixels between the box and the top and right edges of the screen's available area.
const int kCornerMargin = 40;
}

SuspendedWindow::SuspendedWindow(QWidget *parent)
    : BaseDialog(parent, false)
    , ui(new Ui::SuspendedWindow)
{
    m_status = 0;
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);

    setWindowTitle(langText("Suspended", "Title"));
    ui->labelTimeKeep->setStyleSheet("font-size:12px");
    ui->btnStart->setToolTip(langText("Suspended", "btnStart tooltip"));
    ui->btnStart->setIcon(QIcon(":/label/label/icon_bf.png"));
    ui->btnStop->setToolTip(langText("Suspended", "btnStop tooltip"));
    ui->btnStop->setIcon(QIcon(":/label/label/icon_tz.png"));
    ui->btnPen->setToolTip(langText("Suspended", "btnPen tooltip"));
    ui->btnPen->setIcon(QIcon(":/label/label/icon_bj.png"));
    for (QPushButton *b : {ui->btnStart, ui->btnStop, ui->btnPen})
        b->setIconSize(QSize(18, 18));

    setStyleSheet("QLabel{ color:#FFFFFF; font-size:12px;}QPushButton{ border:none; }"
                  "QSlider{background-color:transparent;}QToolTip{color:#1F1F1F;}");

    // The centre of the screen is where the countdown, the messages and the
    // main window's notices appear: the box opens in the top right corner,
    // out of their way, until the user moves it.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect free = screen->availableGeometry();
        // QRect::right() is left + width - 1, hence the + 1. With an available area starting at x
        // 0 and 1920 wide, and a box 200 wide, x = 1919 + 1 - 200 - 40 = 1680.
        move(free.right() + 1 - width() - kCornerMargin, free.top() + kCornerMargin);
    }

    // Without a compositor the X server shows the rounded corners black:
    // cut the box to what its background image draws instead.
    if (QX11Info::isPlatformX11() && !QX11Info::isCompositingManagerRunning())
        new WindowShapeMask(this);
}

SuspendedWindow::~SuspendedWindow()
{
    delete ui;
}

void SuspendedWindow::onFunClicked(int type)
{
    m_status = type;
    switch (type) {
    case 1:
    case 3:
        ui->btnStart->setToolTip(langText("Suspended", "btnStartPause tooltip"));
        ui->btnStart->setIcon(QIcon(":/label/label/icon_zt.png"));
        break;
    case 2:
        ui->btnStart->setToolTip(langText("Suspended", "btnStart tooltip"));
        ui->btnStart->setIcon(QIcon(":/label/label/icon_bf.png"));
        break;
    case 4:
        // Stored as idle rather than 4, so the next start click emits 1 and Stop is ignored until
        // the panel reports again.
        m_status = 0;
        ui->btnStart->setToolTip(langText("Suspended", "btnStart tooltip"));
        ui->btnStart->setIcon(QIcon(":/label/label/icon_bf.png"));
        break;
    default:
        break;
    }
}

void SuspendedWindow::onReceiveDuration(QString time)
{
    ui->labelTimeKeep->setText(time);
}

void SuspendedWindow::on_btnStart_clicked()
{
    // Idle (0), paused (2) and stopped (4) ask to start or resume; recording (1) asks to pause.
    switch (m_status) {
    case 0:
    case 2:
    case 4:
        emit clicked(1);
        break;
    case 1:
        emit clicked(2);
        break;
    default:
        break;
    }
}

void SuspendedWindow::on_btnStop_clicked()
{
    if (m_status >= 1 && m_status <= 3)
        emit clicked(4);
}

void SuspendedWindow::on_btnPen_clicked()
{
    emit clicked(5);
}

void SuspendedWindow::keyPressEvent(QKeyEvent *event)
{
    // QDialog rejects on Escape and presses a default button on Return or Enter. These keys, and
    // Space, are swallowed so the keyboard cannot close the box.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void SuspendedWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform
                           | QPainter::HighQualityAntialiasing);
    // The pixmap is drawn at its own size from the top-left corner, not scaled to the widget. With
    // the translucent background, whatever it leaves transparent stays see-through.
    painter.drawPixmap(0, 0, QPixmap(":/label/label/bg_zmck.png"));
}

QWidget *SuspendedWindow::dragWidget()
{
    return this;
}

#include "CountdownDialog.h"
#include "ui_CountdownDialog.h"

#include "LanguageText.h"
#include "WindowShapeMask.h"

#include <QCoreApplication>
#include <QDebug>
#include <QImage>
#include <QPixmap>
#include <QX11Info>

CountdownDialog::CountdownDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::CountdownDialog)
{
    ui->setupUi(this);
    // Shown after the floating control box, in the same always-on-top layer:
    // the digits are drawn above it.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(langText("HomeView", "labelMainTitle"));
    // Without a compositor the X server shows the see-through parts black:
    // cut the window to what the frame draws instead.
    if (QX11Info::isPlatformX11() && !QX11Info::isCompositingManagerRunning())
        shape = new WindowShapeMask(this);
}

CountdownDialog::~CountdownDialog()
{
    delete ui;
}

int CountdownDialog::showImage(const QString &path)
{
    QImage image;
    if (!image.load(path)) {
        qDebug() << "countdowndialog open image error";
        return -1;
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    ui->label->setPixmap(pixmap.scaled(ui->label->width(), ui->label->height(),
                                       Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Each frame draws a different figure: fit the shape before it is painted.
    if (shape)
        shape->update();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return 0;
}

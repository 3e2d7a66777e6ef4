#include "CountdownDialog.h"
#include "ui_CountdownDialog.h"

#include "LanguageText.h"

#include <QCoreApplication>
#include <QDebug>
#include <QImage>
#include <QPixmap>

CountdownDialog::CountdownDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::CountdownDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(langText("HomeView", "labelMainTitle"));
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
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return 0;
}

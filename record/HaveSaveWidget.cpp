#include "HaveSaveWidget.h"
#include "ui_HaveSaveWidget.h"

#include "LanguageText.h"

#include <QEvent>
#include <QTimerEvent>

HaveSaveWidget::HaveSaveWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::HaveSaveWidget)
{
    ui->setupUi(this);
    // The main window styles every widget below it dark; a widget's own
    // style sheet is the only one that always wins over an ancestor's.
    ui->widgetShow->setStyleSheet(QStringLiteral("#widgetShow{background-color:#FF007CFF}"));
    ui->labelNote->setStyleSheet(
        QStringLiteral("#labelNote{font-size:16px;color:white;background-color:transparent;}"));
}

HaveSaveWidget::~HaveSaveWidget()
{
    delete ui;
}

void HaveSaveWidget::initText()
{
    ui->labelNote->setText(langText("HaveSave", "Title"));
}

void HaveSaveWidget::stopTimer()
{
    if (m_timerId != -1) {
        killTimer(m_timerId);
        m_timerId = -1;
    }
}

bool HaveSaveWidget::event(QEvent *event)
{
    if (event->type() == QEvent::Show) {
        if (QWidget *p = parentWidget())
            move((p->width() - width()) / 2, (p->height() - height()) / 2 - 30);
        m_tickCount = 0;
        // A countdown still running from an earlier show must not be left
        // behind ticking forever once its id is forgotten.
        stopTimer();
        m_timerId = startTimer(1000, Qt::CoarseTimer);
    } else if (event->type() == QEvent::Hide) {
        stopTimer();
    }
    return QWidget::event(event);
}

void HaveSaveWidget::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId) {
        ++m_tickCount;
        if (m_tickCount >= m_tickLimit) {
            stopTimer();
            hide();
        }
    }
    QWidget::timerEvent(event);
}

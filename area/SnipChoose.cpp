#include "SnipChoose.h"
#include "SnipOverlay.h"

#include <QDebug>

SnipChoose::SnipChoose()
    : QObject(nullptr)
{
}

SnipChoose::~SnipChoose()
{
    if (m_overlay)
        m_overlay->deleteLater();
}

void SnipChoose::startChoose()
{
    if (m_overlay)
        return;
    m_overlay = new SnipOverlay;
    connect(m_overlay, &SnipOverlay::selected, this, [this](QRect rect) {
        qDebug() << "NS message:" << rect.x() << rect.y() << rect.width() << rect.height();
        emit chooseConfirm(rect);
    });
    connect(m_overlay, &SnipOverlay::cancelled, this, [this]() {
        emit chooseCancel();
    });
    m_overlay->open();
}

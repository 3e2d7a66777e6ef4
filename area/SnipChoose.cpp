#include "SnipChoose.h"

#include "NSWindow.h"
#include "SnipManager.h"
#include "SnipWindowController.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>

SnipChoose::SnipChoose() : QObject(nullptr) {}

void SnipChoose::startChoose()
{
    SnipManager *manager = SnipManager::sharedInstance();
    manager->managerCallBack = [this](int x, int y, int width, int height) {
        confirmCocoaRect(x, y, width, height);
    };
    manager->cancelCallBack = [this] { emit chooseCancel(); };
    manager->startCapture();
}

void SnipChoose::confirmCocoaRect(int x, int y, int width, int height)
{
    qDebug() << "NS message:" << x << y << width << height;
    QScreen *primary = QGuiApplication::primaryScreen();
    const int H = primary ? primary->size().height() : 0;
    qDebug() << "NS message:" << x << H - y - height << width << height;
    emit chooseConfirm(QRect(x, H - y - height, width, height));
}

QWidget *SnipChoose::overlay() const
{
    SnipManager *manager = SnipManager::sharedInstance();
    if (!manager->isWorking)
        return nullptr;
    for (const auto &c : manager->windowControllerArray) {
        if (c && c->window())
            return c->window()->hostWidget();
    }
    return nullptr;
}

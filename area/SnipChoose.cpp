/*
 * Bridges the shared native capture manager to Qt signals: startChoose installs callbacks that
 * hold a guarded pointer to this chooser, then starts the capture. A confirm arrives in Cocoa
 * coordinates, with y counted from the bottom, and is flipped against the primary screen's height
 * before chooseConfirm. overlay reads the manager's window controllers to find a panel.
 */
#include "SnipChoose.h"

#include "NSWindow.h"
#include "SnipManager.h"
#include "SnipWindowController.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

SnipChoose::SnipChoose() : QObject(nullptr) {}

void SnipChoose::startChoose()
{
    SnipManager *manager = SnipManager::sharedInstance();
    // The manager keeps the callbacks until the next start: a chooser gone by
    // then is simply not told.
    QPointer<SnipChoose> self(this);
    manager->managerCallBack = [self](double x, double y, double width, double height) {
        if (self)
            self->confirmCocoaRect(x, y, width, height);
    };
    manager->cancelCallBack = [self] {
        if (self)
            emit self->chooseCancel();
    };
    manager->startCapture();
}

void SnipChoose::confirmCocoaRect(double x, double y, double width, double height)
{
    qDebug() << "NS message:" << x << y << width << height;
    QScreen *primary = QGuiApplication::primaryScreen();
    const double H = primary ? primary->size().height() : 0;
    qDebug() << "NS message:" << x << H - y - height << width << height;
    // With a screen 900 high, a rectangle at y 100 and 200 high has its top at 900 - 100 - 200 =
    // 600 in Qt's top-down coordinates.
    emit chooseConfirm(QRectF(x, H - y - height, width, height));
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

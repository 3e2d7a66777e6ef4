#pragma once

#include <QObject>

// One registered hotkey: carries the single queued connection to the slot it
// stands for.
class HotKeyObject : public QObject
{
    Q_OBJECT
public:
    explicit HotKeyObject(QObject *parent = nullptr) : QObject(parent) {}

signals:
    void keyClicked();
};

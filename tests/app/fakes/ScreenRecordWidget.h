#pragma once

#include <QWidget>

// Test double of the recording panel: the three signals the main window
// listens to and the two calls it makes, counted.
class ScreenRecordWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ScreenRecordWidget(QWidget *parent = nullptr) : QWidget(parent) {}

    void delayedInit() { ++delayedInitCalls; }
    int delayedInitCalls = 0;
    int initTextCalls = 0;

signals:
    void SetMainWindowMin();
    void SetMainWindowMax();
    void start();

public slots:
    void initText() { ++initTextCalls; }
};

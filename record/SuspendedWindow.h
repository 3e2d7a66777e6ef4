#pragma once

#include "BaseDialog.h"

namespace Ui { class SuspendedWindow; }

// The small always-on-top box that shows the elapsed time and offers
// start/pause, stop and the drawing pen while recording. It keeps no
// recording logic: it reports clicks and the panel reports the status back.
class SuspendedWindow : public BaseDialog
{
    Q_OBJECT

public:
    explicit SuspendedWindow(QWidget *parent = nullptr);
    ~SuspendedWindow() override;

    int status() const { return m_status; }

signals:
    // 1 start or resume, 2 pause, 4 stop, 5 drawing pen
    void clicked(int type);

public slots:
    void onFunClicked(int type);
    void onReceiveDuration(QString time);

private slots:
    void on_btnStart_clicked();
    void on_btnStop_clicked();
    void on_btnPen_clicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    QWidget *dragWidget() override;

private:
    Ui::SuspendedWindow *ui;
    int m_status = 0;
};

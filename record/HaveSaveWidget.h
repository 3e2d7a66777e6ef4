#pragma once

#include <QWidget>

namespace Ui { class HaveSaveWidget; }

// The "saved" strip that the recording panel shows once a recording has been
// written; it places itself over its parent and hides itself after two ticks.
class HaveSaveWidget : public QWidget
{
    Q_OBJECT

public:
    explicit HaveSaveWidget(QWidget *parent = nullptr);
    ~HaveSaveWidget() override;

    void initText();

    int timerId() const { return m_timerId; }

protected:
    bool event(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void stopTimer();

    Ui::HaveSaveWidget *ui;
    int m_timerId = -1;
    int m_tickLimit = 2;
    int m_tickCount = 0;
};

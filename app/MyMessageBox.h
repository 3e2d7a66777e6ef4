#pragma once

#include "TopEdgeDrag.h"
#include <QDialog>

namespace Ui {
class MyMessageBox;
}

// The application's modal, frameless message box. The kind chooses every text
// and the look of the two buttons: 0 confirm closing, 2 screen-recording
// permission, 3 microphone permission, 4 accessibility permission, 5 install
// the loopback sound device, 6 its installation failed.
// exec() returns 1 for the right-hand button, 0 for the left-hand one, the
// close button and Escape.
class MyMessageBox : public QDialog
{
    Q_OBJECT

public:
    explicit MyMessageBox(int type, QWidget *parent = nullptr);
    ~MyMessageBox() override;

    int type() const { return m_type; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private slots:
    void on_btnMsgClose_clicked();
    void on_btnOK_clicked();
    void on_btnBack_clicked();

private:
    void applyKind();

    TopEdgeDrag m_drag{this};
    Ui::MyMessageBox *ui;
    int m_type;
};

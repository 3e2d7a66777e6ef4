#pragma once

#include "TopEdgeDrag.h"
#include <QMainWindow>

namespace Ui {
class MainWindow;
}

class QAction;
class ScreenRecordWidget;

// The application's only main window: a fixed 940 x 600 chromeless window
// with its own title bar (logo, title, menu, minimise, close) around the
// recording panel.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Runs the panel's delayed initialisation one second from now.
    void startDelayedInit();

    bool isRecording() const { return m_recording; }
    ScreenRecordWidget *recordWidget() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private slots:
    void showview();
    void InitText();
    void stat();
    void on_btnMainClose_clicked();
    void on_btnMainMin_clicked();
    void on_btnMainHome_clicked();
    void btnMainMenu_clicked(QAction *action);

private:
    // Opens the address behind a [Product] key of the language file; anything
    // but an http or https address is ignored.
    void openProductUrl(const QString &key);

    TopEdgeDrag m_drag{this};
    Ui::MainWindow *ui;
    bool m_recording = false;
};

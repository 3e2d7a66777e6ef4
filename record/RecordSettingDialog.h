#pragma once

#include "BaseDialog.h"

#include <QColor>

class Capture;

namespace Ui {
class RecordSettingDialog;
}

// Recording settings: hide the main window at start, record the pointer, the
// hotkey switch and the three hotkeys. Every choice is stored at once and
// handed on; building the dialog applies the stored settings.
class RecordSettingDialog : public BaseDialog
{
    Q_OBJECT
public:
    explicit RecordSettingDialog(Capture *capture, QWidget *parent = nullptr);
    ~RecordSettingDialog() override;

signals:
    // type 1 start/pause, 2 stop, 3 drawing tool; 0 restores all three
    // defaults (the key is then not meaningful).
    void setRecordHotKey(Qt::Key key, Qt::KeyboardModifier modifier, int type);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    QWidget *dragWidget() override;

private slots:
    void onSelectedColor(QColor color, int type);
    void onSelectedHotkey(Qt::Key key, Qt::KeyboardModifier modifier, int type);
    void on_btnDefaultHotKey_clicked();
    void on_checkBoxHideToTaskbar_clicked(bool checked);
    void on_checkBoxRecordMouseCursor_clicked(bool checked);
    void on_checkBoxMouseMoveTrack_clicked(bool checked);
    void on_checkBoxClickSound_clicked(bool checked);
    void on_checkBoxMoseHighLight_clicked(bool checked);
    void on_checkBoxClickEffect_clicked(bool checked);
    void on_btnClose_clicked();
    void on_checkBoxRecordMouseCursor_toggled(bool checked);
    void on_labelHotKeySetting_clicked(bool checked);

private:
    void initText();
    void loadHotKeys();
    void loadSettings();
    void updateExcludedKeys();

    Ui::RecordSettingDialog *ui;
    Capture *capture;
};

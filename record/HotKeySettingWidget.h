#pragma once

#include <QList>
#include <QWidget>

namespace Ui {
class HotKeySettingWidget;
}

// Edits one hotkey: shows "Alt + <key>"; a click opens a list of the keys
// that are free (the other editors' keys left out).
class HotKeySettingWidget : public QWidget
{
    Q_OBJECT
public:
    explicit HotKeySettingWidget(QWidget *parent = nullptr);
    ~HotKeySettingWidget() override;

    void setKey(int key);
    int key() const { return m_key; }
    Qt::KeyboardModifier modifier() const { return Qt::AltModifier; }
    void setType(int type) { m_type = type; }
    int type() const { return m_type; }
    void addExcludedKey(int key);
    void clearExcludedKeys() { m_excludedKeys.clear(); }
    void refreshKeyList();
    void hideKeyList();
    bool isKeyListOpen() const;

signals:
    void selectHotKey(Qt::Key key, Qt::KeyboardModifier modifier, int type);
    void beginEdit();

public slots:
    void editFinish();

protected:
    bool event(QEvent *event) override;

private slots:
    void on_cbSelectKey_currentIndexChanged(int index);

private:
    void openKeyList();
    // Opens the editor and its pop-up list with the item `step` rows from
    // the current one highlighted.
    void popUpKeyList(int step);

    Ui::HotKeySettingWidget *ui;
    QList<Qt::Key> m_excludedKeys;
    int m_type = -1;
    int m_key = Qt::Key_unknown;
};

#pragma once

#include <QDialog>
#include <QPoint>

// Base of the frameless dialogs: carries the application title, centres itself
// on its parent the first time it is shown, and is dragged by the widget the
// subclass names in dragWidget().
class BaseDialog : public QDialog
{
    Q_OBJECT

public:
    explicit BaseDialog(QWidget *parent = nullptr, bool translucent = false);

    // false releases the shadow object, if one is held; true keeps whatever
    // is there.
    void setShadowEnabled(bool enabled);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

    // The widget by which the dialog is dragged (the dialog itself, a child, or
    // null for none). Asked once, at the first show.
    virtual QWidget *dragWidget() = 0;

private:
    QWidget *m_dragWidget = nullptr;
    bool m_dragging = false;
    QPoint m_dragOffset;
    bool m_firstShow = true;
    // A shadow object a dialog may hold; owned, released only by the
    // constructor of an opaque dialog and by setShadowEnabled(false).
    QObject *m_shadow = nullptr;
};

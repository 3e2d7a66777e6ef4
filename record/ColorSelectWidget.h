#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

namespace Ui {
class ColorSelectWidget;
}

// A colour swatch with a drop-down button; a click opens the colour picker.
class ColorSelectWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ColorSelectWidget(QWidget *parent = nullptr);
    ~ColorSelectWidget() override;

    void setColor(QColor c);
    QColor color() const { return m_color; }
    void setType(int type) { m_type = type; }
    int type() const { return m_type; }

    // The picker: initial colour and title in, the chosen colour out (invalid
    // when cancelled). Tests replace the modal dialog with their own.
    using ColorPicker = std::function<QColor(const QColor &initial, const QString &title)>;
    static void setColorPicker(ColorPicker picker);

signals:
    void selectColor(QColor color, int type);

protected:
    bool event(QEvent *event) override;

private slots:
    void on_btnSelectColor_clicked();

private:
    void pickColor();

    Ui::ColorSelectWidget *ui;
    QColor m_color;
    int m_type = -1;
};

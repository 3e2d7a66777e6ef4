/*
 * A swatch widget that shows a colour and lets the user pick a new one. The pick goes through a
 * shared, replaceable picker function or, when none is set, the modal QColorDialog. A successful
 * pick updates the swatch and emits selectColor with the widget's type.
 */
#include "ColorSelectWidget.h"
#include "ui_ColorSelectWidget.h"

#include "LanguageText.h"

#include <QColorDialog>
#include <QEvent>
#include <QIcon>

static ColorSelectWidget::ColorPicker &picker()
{
    // One picker for the whole process, shared by every instance.
    static ColorSelectWidget::ColorPicker p;
    return p;
}

void ColorSelectWidget::setColorPicker(ColorPicker p) { picker() = std::move(p); }

ColorSelectWidget::ColorSelectWidget(QWidget *parent) : QWidget(parent), ui(new Ui::ColorSelectWidget)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(":/icon/icon/ReRurazaRare.ico"));
    ui->horizontalLayout->setContentsMargins(5, 5, 5, 5);
    ui->gridLayout->setContentsMargins(0, 0, 0, 0);
    ui->labelColorShow->setStyleSheet("border-radius: 2px;border:0px;");
    ui->btnSelectColor->setStyleSheet("border:none;");
    ui->btnSelectColor->setIcon(QIcon(":/label/label/btnCombobox_Normal.png"));
    ui->btnSelectColor->setIconSize(QSize(30, 30));
}

ColorSelectWidget::~ColorSelectWidget() { delete ui; }

void ColorSelectWidget::setColor(QColor c)
{
    // An invalid colour reads as 0, 0, 0: black. The alpha is not shown.
    ui->labelColorShow->setStyleSheet(
        QString("background-color:rgb(%1,%2,%3);").arg(c.red()).arg(c.green()).arg(c.blue()));
    m_color = c;
}

bool ColorSelectWidget::event(QEvent *event)
{
    // A release of any mouse button on the widget opens the picker, not only a click on the
    // button.
    if (event->type() == QEvent::MouseButtonRelease)
        pickColor();
    return QWidget::event(event);
}

void ColorSelectWidget::on_btnSelectColor_clicked() { pickColor(); }

void ColorSelectWidget::pickColor()
{
    const QString title = langText("ColorSelect", "Title");
    const QColor c = picker() ? picker()(m_color, title) : QColorDialog::getColor(m_color, nullptr, title);
    // A cancelled pick returns an invalid colour, which leaves the swatch unchanged and emits
    // nothing.
    if (!c.isValid())
        return;
    setColor(c);
    emit selectColor(c, m_type);
}

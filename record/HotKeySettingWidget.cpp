#include "HotKeySettingWidget.h"
#include "ui_HotKeySettingWidget.h"

#include "KeyNameTable.h"

#include <QDebug>
#include <QMouseEvent>

HotKeySettingWidget::HotKeySettingWidget(QWidget *parent) : QWidget(parent), ui(new Ui::HotKeySettingWidget)
{
    ui->setupUi(this);
    ui->cbSelectKey->hide();
}

HotKeySettingWidget::~HotKeySettingWidget() { delete ui; }

void HotKeySettingWidget::setKey(int key) { m_key = key; }

void HotKeySettingWidget::addExcludedKey(int key)
{
    if (!m_excludedKeys.contains(Qt::Key(key)))
        m_excludedKeys.append(Qt::Key(key));
}

void HotKeySettingWidget::refreshKeyList()
{
    // Refilling the list is not a choice: the handler ignores changes while
    // the list is hidden, and while it is open they are blocked here.
    const bool blocked = ui->cbSelectKey->blockSignals(true);
    ui->cbSelectKey->clear();
    int i = 0;
    for (const KeyNameEntry &row : keyNameTable) {
        if (m_excludedKeys.contains(Qt::Key(row.value)))
            continue;
        ui->cbSelectKey->addItem(row.name, row.value);
        if (row.value == m_key) {
            ui->cbSelectKey->setCurrentIndex(i);
            ui->labelExtendKey->setText(ui->cbSelectKey->itemText(i));
        }
        ++i;
    }
    ui->cbSelectKey->blockSignals(blocked);
}

void HotKeySettingWidget::hideKeyList() { ui->cbSelectKey->hide(); }

bool HotKeySettingWidget::isKeyListOpen() const { return ui->cbSelectKey->isVisible(); }

void HotKeySettingWidget::editFinish()
{
    ui->cbSelectKey->hide();
    ui->labelExtendKey->show();
}

void HotKeySettingWidget::openKeyList()
{
    if (ui->cbSelectKey->isVisible())
        return;
    ui->labelExtendKey->hide();
    ui->cbSelectKey->show();
    setFocus(Qt::OtherFocusReason);
    // Opening one editor closes the others' lists.
    emit beginEdit();
}

bool HotKeySettingWidget::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        refreshKeyList();
        break;
    case QEvent::FocusIn:
        qDebug() << "event" << this;
        break;
    case QEvent::MouseButtonRelease:
        // Releases on the labels come up here too: labels ignore the mouse.
        openKeyList();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void HotKeySettingWidget::on_cbSelectKey_currentIndexChanged(int index)
{
    if (index < 0 || !ui->cbSelectKey->isVisible())
        return;
    ui->labelExtendKey->setText(ui->cbSelectKey->itemText(index));
    ui->cbSelectKey->hide();
    ui->labelExtendKey->show();
    m_key = ui->cbSelectKey->itemData(index).toInt();
    emit selectHotKey(Qt::Key(m_key), Qt::AltModifier, m_type);
}

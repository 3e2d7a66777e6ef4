#include "HotKeySettingWidget.h"
#include "ui_HotKeySettingWidget.h"

#include "KeyNameTable.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>

HotKeySettingWidget::HotKeySettingWidget(QWidget *parent) : QWidget(parent), ui(new Ui::HotKeySettingWidget)
{
    ui->setupUi(this);
    ui->labelNormal->setText(modifierKeyLabel(modifier()));
    // The editor keeps the keyboard focus while its list is open: a click on
    // the list opens the pop-up without moving the focus out of the editor,
    // and the editor hands the keys to the list itself (event()).
    ui->cbSelectKey->setFocusPolicy(Qt::NoFocus);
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

void HotKeySettingWidget::popUpKeyList(int step)
{
    openKeyList();
    QComboBox *list = ui->cbSelectKey;
    if (list->count() == 0)
        return;
    list->showPopup();
    // Down and Up land on the neighbour of the current key, as they would on
    // an open list; Return then takes it.
    if (step != 0) {
        QKeyEvent move(QEvent::KeyPress, step > 0 ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
        QCoreApplication::sendEvent(list->view(), &move);
    }
}

bool HotKeySettingWidget::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Down:
            popUpKeyList(1);
            break;
        case Qt::Key_Up:
            popUpKeyList(-1);
            break;
        case Qt::Key_Space:
        case Qt::Key_F4:
            popUpKeyList(0);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The list takes its item on the Return that closes it and hands
            // the key press itself on to the editor: it must not go further
            // and press the dialog's default button.
            break;
        default:
            return QWidget::event(event);
        }
        key->accept();
        return true;
    }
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

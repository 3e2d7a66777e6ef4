#include "BaseDialog.h"

#include "LanguageText.h"

#include <QMouseEvent>
#include <QShowEvent>

// Frameless dialog base. The constructor sets the window flags and title. On the first show,
// showEvent remembers the drag widget and centres the dialog over its parent. eventFilter then
// moves the dialog while the left button is held on that widget.
BaseDialog::BaseDialog(QWidget *parent, bool translucent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    if (translucent) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        delete m_shadow;
        m_shadow = nullptr;
    }
    setWindowTitle(langText(QStringLiteral("HomeView"), QStringLiteral("labelMainTitle")));
}

void BaseDialog::setShadowEnabled(bool enabled)
{
    if (!enabled) {
        delete m_shadow;
        m_shadow = nullptr;
    }
}

void BaseDialog::showEvent(QShowEvent *event)
{
    if (m_firstShow) {
        m_firstShow = false;
        m_dragWidget = dragWidget();
        if (m_dragWidget)
            m_dragWidget->installEventFilter(this);

        if (QWidget *parent = parentWidget()) {
            // The centre is computed in parent coordinates and then mapped to the screen. For a
            // 940x600 parent and a 400x200 dialog, it is (270, 200) inside the parent.
            const QPoint centre((parent->width() - width()) / 2, (parent->height() - height()) / 2);
            move(parent->mapToGlobal(centre));
        }
    }
    QDialog::showEvent(event);
}

bool BaseDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_dragWidget || watched != m_dragWidget)
        return QDialog::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        // The cursor's offset from the dialog's top-left corner, kept so the dialog does not jump
        // under the cursor on the first move.
        m_dragOffset = mouse->screenPos().toPoint() - pos();
        mouse->accept();
        m_dragging = true;
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_dragging || !(mouse->buttons() & Qt::LeftButton))
            break;
        move(mouse->screenPos().toPoint() - m_dragOffset);
        mouse->accept();
        return true;
    }
    // Any release ends a drag and is consumed, whichever button it was.
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        return true;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

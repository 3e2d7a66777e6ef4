#pragma once

// Mouse clicks and key presses sent to the X display by another client, so
// they come back through the whole input path: the server, the toolkit's
// event delivery, focus and pop-up handling. Used on a private display only.

#include "../platform/appkit/PrivateDisplay.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QtTest>

namespace RealInput {

inline void settle(int ms = 250)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Clicks the left button at a point of a widget (its centre by default).
inline bool click(QWidget *w, QPoint local = QPoint(-1, -1))
{
    if (local.x() < 0)
        local = w->rect().center();
    const QPoint global = w->mapToGlobal(local);
    const bool ok = xdotool("mousemove " + std::to_string(global.x()) + " " + std::to_string(global.y())
                            + " click 1") == 0;
    settle();
    return ok;
}

// Presses keys in xdotool's notation, e.g. "Down Return" or "alt+F5".
inline bool keys(const std::string &keys, int settleMs = 250)
{
    const bool ok = xdotool("key --delay 60 " + keys) == 0;
    settle(settleMs);
    return ok;
}

// Clicks the item of an open combo box list that shows the text.
inline bool clickListItem(QComboBox *box, const QString &text)
{
    QAbstractItemView *view = box->view();
    const int row = box->findText(text);
    if (!view->isVisible() || row < 0)
        return false;
    const QModelIndex index = box->model()->index(row, box->modelColumn(), box->rootModelIndex());
    view->scrollTo(index);
    settle(100);
    return click(view->viewport(), (view->visualRect(index) & view->viewport()->rect()).center());
}

// Closes the panel's modal box about a recording that could not be saved
// whenever one comes up, so a failed recording fails the test at once rather
// than waiting on a box nobody clicks.
inline void closeFailureBoxes(QObject *owner)
{
    auto *poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, poll, [] {
        QWidget *box = QApplication::activeModalWidget();
        if (box && box->objectName() == QLatin1String("saveFailedBox"))
            box->close();
    });
    poll->start(200);
}

} // namespace RealInput

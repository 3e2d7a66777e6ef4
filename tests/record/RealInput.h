#pragma once

// Mouse clicks and key presses sent to the X display by another client, so
// they come back through the whole input path: the server, the toolkit's
// event delivery, focus and pop-up handling. Used on a private display only.
//
// Each helper returns once the input has arrived: the release that ends it
// has reached one of this program's windows (keys also the server's report
// of every key, which the hotkeys act on), and what it set off in the
// program has run. Anything that comes later still, such as a window the
// server has to map, is waited for by the caller with waitFor.

#include "../platform/appkit/PrivateDisplay.h"
#include "XRawKeyObserver.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

namespace RealInput {

// How long input may take to come back before a helper gives up.
constexpr int kArrivalTimeoutMs = 5000;

// Counts the releases that reach this program's windows. The toolkit hands
// each event from the server to its window first, once, and only then to a
// widget, so counting at the windows counts every event exactly once.
class Arrivals : public QObject
{
public:
    int keys = 0;
    int buttons = 0;
    int rawKeys = 0;

    static Arrivals &instance()
    {
        static Arrivals *arrivals = new Arrivals;
        return *arrivals;
    }

    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (receiver->isWindowType() && event->spontaneous()) {
            if (event->type() == QEvent::KeyRelease)
                ++keys;
            else if (event->type() == QEvent::MouseButtonRelease)
                ++buttons;
        }
        return false;
    }

private:
    Arrivals()
    {
        qApp->installEventFilter(this);
        connect(XRawKeyObserver::instance(), &XRawKeyObserver::keyReleased, this,
                [this] { ++rawKeys; });
    }
};

// Lets events run until the condition holds, at most timeoutMs.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = kArrivalTimeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// What the arrived input has set off directly: queued calls and deferred
// work of the toolkit, none of which waits for anything.
inline void runPosted()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Clicks the left button at a point of a widget (its centre by default).
inline bool click(QWidget *w, QPoint local = QPoint(-1, -1))
{
    Arrivals &arrived = Arrivals::instance();
    if (local.x() < 0)
        local = w->rect().center();
    const QPoint global = w->mapToGlobal(local);
    const int before = arrived.buttons;
    if (xdotool("mousemove " + std::to_string(global.x()) + " " + std::to_string(global.y()) + " click 1") != 0)
        return false;
    const bool ok = waitFor([&] { return arrived.buttons > before; });
    runPosted();
    return ok;
}

// Presses keys in xdotool's notation, e.g. "Down Return" or "alt+F5": each
// word a combination, each key of it released once; delayMs apart.
inline bool keys(const std::string &keys, int delayMs = 60)
{
    Arrivals &arrived = Arrivals::instance();
    int count = 0;
    for (const QString &combination : QString::fromStdString(keys).split(' ', Qt::SkipEmptyParts))
        count += combination.split('+').size();
    // The hotkeys act on the server's report of every key, which comes on a
    // connection of its own: both it and, while one of our windows has the
    // focus, the window's own events must have come. A key may close the
    // window that had it (a Stop during the countdown), and the keys after
    // it then reach none of ours.
    const auto ours = [] { return QGuiApplication::focusWindow() != nullptr; };
    const bool reported = XRawKeyObserver::instance()->isActive();
    const int keysBefore = arrived.keys, rawBefore = arrived.rawKeys;
    if (xdotool("key --delay " + std::to_string(delayMs) + " " + keys) != 0)
        return false;
    const bool ok = waitFor([&] {
        return (!reported || arrived.rawKeys >= rawBefore + count) && (!ours() || arrived.keys >= keysBefore + count);
    });
    runPosted();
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
    runPosted();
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

#include "Dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

struct dispatch_queue_s {
};

dispatch_queue_t dispatch_get_main_queue()
{
    static dispatch_queue_s mainQueue;
    return &mainQueue;
}

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta)
{
    const int64_t t = int64_t(when) + delta;
    return t < 0 ? 0 : dispatch_time_t(t);
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block)
{
    Q_UNUSED(queue);
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !block)
        return;
    // Queued on the application object, so the block runs on the main thread
    // whichever thread posts it.
    QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !block)
        return;
    const int ms = int((when + NSEC_PER_MSEC - 1) / NSEC_PER_MSEC);
    // The timer must be started on the main thread to fire there.
    dispatch_async(queue, [ms, block = std::move(block)]() mutable {
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(block));
    });
}

void dispatch_once(dispatch_once_t *predicate, const dispatch_block_t &block)
{
    std::call_once(*predicate, block);
}

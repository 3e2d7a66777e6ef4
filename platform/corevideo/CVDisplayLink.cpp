/*
 * Emulates a display link with a worker thread that calls an output callback once per screen
 * refresh period. Create reads the period once from the primary screen; Start spawns a thread
 * running runLink, which sleeps on the condition variable until each deadline and calls the
 * callback with the mutex released. Stop clears running, wakes the worker and joins it, except
 * when called on the worker thread itself. Release stops the link and then deletes the record or,
 * on the worker thread, detaches it. Every field of the record is read and changed under its
 * mutex.
 */
#include "CVDisplayLink.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct CVDisplayLinkPrivate {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    std::thread::id threadId;
    CVDisplayLinkOutputCallback callback = nullptr;
    void *context = nullptr;
    bool running = false;
    // One 60 Hz frame in nanoseconds; creation overwrites it with the screen's period.
    std::chrono::nanoseconds period{16666667};
    int64_t frames = 0;
};

namespace {

// Falls back to 60 Hz off the application thread, without a GUI application or screen, or for a
// rate under 1 Hz; 144 Hz gives 1e9/144, truncated to 6944444 ns.
std::chrono::nanoseconds screenPeriod()
{
    double rate = 60.0;
    // QScreen may only be asked on the thread that owns the application.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (QThread::currentThread() == app->thread()) {
            if (QScreen *screen = QGuiApplication::primaryScreen()) {
                if (screen->refreshRate() >= 1.0)
                    rate = screen->refreshRate();
            }
        }
    }
    return std::chrono::nanoseconds(static_cast<int64_t>(1e9 / rate));
}

uint64_t nowNanos()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void runLink(CVDisplayLinkPrivate *link)
{
    // The first callback comes one period after Start, not at once.
    auto next = std::chrono::steady_clock::now() + link->period;
    std::unique_lock<std::mutex> lock(link->mutex);
    while (link->running) {
        // The predicate makes spurious wakeups wait again; a true result means Stop cleared
        // running during the wait, false that the deadline passed while still running.
        if (link->wake.wait_until(lock, next, [link] { return !link->running; }))
            break;
        // Copied under the lock, so a concurrent SetOutputCallback is seen as a whole pair, never
        // a new callback with an old context.
        CVDisplayLinkOutputCallback callback = link->callback;
        void *context = link->context;
        CVTimeStamp now;
        now.hostTime = nowNanos();
        now.videoRefreshPeriod = static_cast<uint64_t>(link->period.count());
        // The count lives in the record, so it continues across Stop and Start instead of
        // restarting at zero.
        now.frameCount = link->frames++;
        CVTimeStamp output = now;
        // The output stamp names the next refresh, one period after the current one.
        output.hostTime += now.videoRefreshPeriod;
        // The callback runs without the lock so that it may stop the link.
        lock.unlock();
        if (callback) {
            CVOptionFlags flagsOut = 0;
            callback(link, &now, &output, 0, &flagsOut, context);
        }
        lock.lock();
        next += link->period;
        // With a 16.67 ms period and a 40 ms callback, next falls behind current and is reset to
        // current plus one period.
        auto current = std::chrono::steady_clock::now();
        if (next < current) // a slow callback skips refreshes, it does not queue them
            next = current + link->period;
    }
}

} // namespace

CVReturn CVDisplayLinkCreateWithActiveCGDisplays(CVDisplayLinkRef *displayLinkOut)
{
    if (!displayLinkOut)
        return kCVReturnInvalidArgument;
    auto *link = new CVDisplayLinkPrivate;
    link->period = screenPeriod();
    *displayLinkOut = link;
    return kCVReturnSuccess;
}

CVReturn CVDisplayLinkSetOutputCallback(CVDisplayLinkRef link, CVDisplayLinkOutputCallback callback,
                                        void *userInfo)
{
    if (!link)
        return kCVReturnInvalidArgument;
    std::lock_guard<std::mutex> lock(link->mutex);
    link->callback = callback;
    link->context = userInfo;
    return kCVReturnSuccess;
}

CVReturn CVDisplayLinkStart(CVDisplayLinkRef link)
{
    if (!link)
        return kCVReturnInvalidArgument;
    std::unique_lock<std::mutex> lock(link->mutex);
    if (link->running)
        return kCVReturnSuccess;
    // A thread stopped from inside its own callback may still be finishing.
    while (link->thread.joinable()) {
        // Start from inside the callback after a Stop: setting running lets that same loop
        // continue when it relocks, and no second thread is made.
        if (link->thread.get_id() == std::this_thread::get_id()) {
            link->running = true;
            return kCVReturnSuccess;
        }
        // The handle is moved out so no other caller joins it too; the join runs unlocked because
        // the worker needs the mutex to leave its loop.
        std::thread old = std::move(link->thread);
        lock.unlock();
        old.join();
        lock.lock();
        // Another caller may have started the link while this one waited.
        if (link->running)
            return kCVReturnSuccess;
    }
    link->running = true;
    // The new worker blocks on the mutex until Start returns, and by then it sees running already
    // true.
    link->thread = std::thread(runLink, link);
    link->threadId = link->thread.get_id();
    return kCVReturnSuccess;
}

CVReturn CVDisplayLinkStop(CVDisplayLinkRef link)
{
    if (!link)
        return kCVReturnInvalidArgument;
    std::unique_lock<std::mutex> lock(link->mutex);
    link->running = false;
    link->wake.notify_all();
    // On the worker thread the handle stays in the record; a later Start or Release deals with it.
    if (link->thread.joinable() && link->thread.get_id() != std::this_thread::get_id()) {
        std::thread old = std::move(link->thread);
        lock.unlock();
        old.join();
    }
    return kCVReturnSuccess;
}

bool CVDisplayLinkIsRunning(CVDisplayLinkRef link)
{
    if (!link)
        return false;
    std::lock_guard<std::mutex> lock(link->mutex);
    return link->running;
}

double CVDisplayLinkGetActualOutputVideoRefreshPeriod(CVDisplayLinkRef link)
{
    if (!link)
        return 0.0;
    std::lock_guard<std::mutex> lock(link->mutex);
    return link->period.count() / 1e9;
}

void CVDisplayLinkRelease(CVDisplayLinkRef link)
{
    if (!link)
        return;
    CVDisplayLinkStop(link);
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        // Released from inside its own callback: the thread cannot join
        // itself, so it is left to finish on its own.
        if (link->thread.joinable()) {
            link->thread.detach();
            return; // leaks the small record rather than freeing it under the running thread
        }
    }
    // Reached only once no thread still uses the record.
    delete link;
}

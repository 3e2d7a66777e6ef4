/*
 * Keeps observers in a mutex-guarded map keyed by increasing ids, and calls the matching handlers
 * synchronously on the posting thread. defaultCenter lazily makes one shared centre that also
 * turns Qt's screen signals into the screen-parameters notification. A post first collects the
 * matching ids under the lock, then looks each one up again and calls its handler with the lock
 * released.
 */
#include "NSNotificationCenter.h"

#include <QGuiApplication>
#include <QScreen>

const QString NSApplicationDidChangeScreenParametersNotification =
    QStringLiteral("NSApplicationDidChangeScreenParametersNotification");

NSNotificationCenter *NSNotificationCenter::defaultCenter()
{
    // Made once, on the first call, and never deleted here, so observers may keep using it for the
    // whole run.
    static NSNotificationCenter *center = new NSNotificationCenter;
    return center;
}

NSNotificationCenter::NSNotificationCenter(bool screenChanges)
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (app && screenChanges) {
        auto post = [this] { postNotificationName(NSApplicationDidChangeScreenParametersNotification); };
        // Each screen, whether present now or added later, posts on a geometry change. The screen
        // is the connection's context, so the connection ends with the screen.
        auto watch = [post](QScreen *s) {
            QObject::connect(s, &QScreen::geometryChanged, s, [post] { post(); });
        };
        for (QScreen *s : QGuiApplication::screens())
            watch(s);
        QObject::connect(app, &QGuiApplication::screenAdded, app, [post, watch](QScreen *s) {
            watch(s);
            post();
        });
        // A removed screen only posts; its geometry connection already ends with it.
        QObject::connect(app, &QGuiApplication::screenRemoved, app, [post] { post(); });
    }
}

NSNotificationCenter::ObserverId NSNotificationCenter::addObserver(const QString &name, void *object,
                                                                   std::function<void(const NSNotification &)> handler)
{
    Entry e;
    e.name = name;
    e.object = object;
    e.handler = std::move(handler);
    QMutexLocker lock(&m_mutex);
    // Pre-increment makes the first id 1. Removed ids are never reused, because the counter only
    // grows.
    m_entries.insert(++m_nextId, e);
    return m_nextId;
}

void NSNotificationCenter::removeObserver(ObserverId id)
{
    QMutexLocker lock(&m_mutex);
    m_entries.remove(id);
}

void NSNotificationCenter::postNotificationName(const QString &name, void *object, const QVariantMap &userInfo)
{
    NSNotification n;
    n.name = name;
    n.object = object;
    n.userInfo = userInfo;
    // The handlers are called outside the lock, so an observer may add or
    // remove observers (itself included) while being called; one removed by
    // an earlier handler of the same post is not called.
    QList<int> ids;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
            if (it->name == name && (!it->object || it->object == object))
                ids << it.key();
    }
    for (int id : ids) {
        std::function<void(const NSNotification &)> handler;
        {
            QMutexLocker lock(&m_mutex);
            auto it = m_entries.constFind(id);
            if (it == m_entries.constEnd())
                continue;
            // The handler is copied under the lock, so it stays valid while it runs even if its
            // entry is removed meanwhile.
            handler = it->handler;
        }
        handler(n);
    }
}

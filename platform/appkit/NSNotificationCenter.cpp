#include "NSNotificationCenter.h"

#include <QGuiApplication>
#include <QScreen>

const QString NSApplicationDidChangeScreenParametersNotification =
    QStringLiteral("NSApplicationDidChangeScreenParametersNotification");

NSNotificationCenter *NSNotificationCenter::defaultCenter()
{
    static NSNotificationCenter *center = new NSNotificationCenter;
    return center;
}

NSNotificationCenter::NSNotificationCenter()
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        auto post = [this] { postNotificationName(NSApplicationDidChangeScreenParametersNotification); };
        auto watch = [post](QScreen *s) {
            QObject::connect(s, &QScreen::geometryChanged, s, [post] { post(); });
        };
        for (QScreen *s : QGuiApplication::screens())
            watch(s);
        QObject::connect(app, &QGuiApplication::screenAdded, app, [post, watch](QScreen *s) {
            watch(s);
            post();
        });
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
    m_entries.insert(++m_nextId, e);
    return m_nextId;
}

void NSNotificationCenter::removeObserver(ObserverId id) { m_entries.remove(id); }

void NSNotificationCenter::postNotificationName(const QString &name, void *object, const QVariantMap &userInfo)
{
    NSNotification n;
    n.name = name;
    n.object = object;
    n.userInfo = userInfo;
    // A copy: an observer may remove itself or others while being called.
    const QList<int> ids = m_entries.keys();
    for (int id : ids) {
        auto it = m_entries.constFind(id);
        if (it == m_entries.constEnd())
            continue;
        const Entry e = it.value();
        if (e.name == name && (!e.object || e.object == object))
            e.handler(n);
    }
}

#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

// Posted when a screen is added or removed or changes its geometry.
extern const QString NSApplicationDidChangeScreenParametersNotification;

struct NSNotification {
    QString name;
    void *object = nullptr;
    QVariantMap userInfo;
};

// Synchronous, main-thread notifications by name.
class NSNotificationCenter
{
public:
    static NSNotificationCenter *defaultCenter();

    typedef int ObserverId;
    // object null observes the name from any sender.
    ObserverId addObserver(const QString &name, void *object, std::function<void(const NSNotification &)> handler);
    void removeObserver(ObserverId id);
    void postNotificationName(const QString &name, void *object = nullptr, const QVariantMap &userInfo = {});

private:
    NSNotificationCenter();
    struct Entry {
        QString name;
        void *object = nullptr;
        std::function<void(const NSNotification &)> handler;
    };
    QMap<int, Entry> m_entries;
    int m_nextId = 0;
};

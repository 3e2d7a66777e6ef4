#pragma once

#include <QMap>
#include <QMutex>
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

// Synchronous notifications by name, delivered on the posting thread. Any
// thread may post (the audio player does, from its render thread).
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
    friend class NSWorkspace; // the workspace has a centre of its own
    // The default centre also posts the changes of the screens.
    explicit NSNotificationCenter(bool screenChanges = true);
    struct Entry {
        QString name;
        void *object = nullptr;
        std::function<void(const NSNotification &)> handler;
    };
    QMutex m_mutex;
    QMap<int, Entry> m_entries;
    int m_nextId = 0;
};

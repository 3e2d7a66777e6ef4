#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class PNSensorsEvent;

// Server names the tracker can be registered with. Nothing is ever sent: the
// tracker keeps every event in memory and appends it to a local file.
extern const QString SA_SERVER_URL_DEBUG;
extern const QString SA_SERVER_URL_RELEASE;
// Activity type of an install from the store.
extern const QString SA_APPLE_APPSTORE;

// One event as the tracker recorded it.
struct PNTrackedEvent
{
    QString kind;            // "activity", "launch", "click", "task", "share", "view", "ocpc"
    QVariantMap properties;  // the event's properties (null values for nil)
    QVariantMap context;     // the context properties passed with it
};

class PNSensorsTracker
{
public:
    static void initSensorWithServerURL(const QString &serverURL);
    static void enableLogger(bool enabled);
    static PNSensorsTracker *sharedInstance();

    void trackActivity(const QVariant &activityType, const QVariant &eventEntity, const QVariantMap &contextProperties);
    void trackLaunch(const QVariant &launch, const QVariantMap &contextProperties);
    void trackClick(const PNSensorsEvent &event, const QVariantMap &contextProperties);
    void trackTask(const PNSensorsEvent &event, const QVariantMap &contextProperties);
    void trackShare(const PNSensorsEvent &event, const QVariantMap &contextProperties);
    void trackView(const PNSensorsEvent &event, const QVariantMap &contextProperties);

    // Inspection, for the program's own diagnostics and tests.
    QString serverURL() const { return m_serverURL; }
    bool isLoggerEnabled() const { return m_logger; }
    bool isRegistered() const { return !m_serverURL.isEmpty(); }
    QList<PNTrackedEvent> events() const { return m_events; }
    void clearEvents() { m_events.clear(); }
    // The local file the events are appended to (one JSON object a line).
    QString logFilePath() const;

    // Records an event of any kind; the public track calls end here.
    void record(const QString &kind, const QVariantMap &properties, const QVariantMap &context);

private:
    PNSensorsTracker() = default;

    QString m_serverURL;
    bool m_logger = false;
    QList<PNTrackedEvent> m_events;
};

#include "PNSensorsTracker.h"

#include "PNSensorsEvent.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

const QString SA_SERVER_URL_DEBUG = QStringLiteral("local:sensors/debug");
const QString SA_SERVER_URL_RELEASE = QStringLiteral("local:sensors/release");
const QString SA_APPLE_APPSTORE = QStringLiteral("apple_appstore");

namespace {
const int kKeptEvents = 1000;
}

PNSensorsTracker *PNSensorsTracker::sharedInstance()
{
    static PNSensorsTracker tracker;
    return &tracker;
}

void PNSensorsTracker::initSensorWithServerURL(const QString &serverURL)
{
    sharedInstance()->m_serverURL = serverURL;
}

void PNSensorsTracker::enableLogger(bool enabled)
{
    sharedInstance()->m_logger = enabled;
}

QString PNSensorsTracker::logFilePath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/PnSensorsAnalytics/events.jsonl");
}

void PNSensorsTracker::record(const QString &kind, const QVariantMap &properties, const QVariantMap &context)
{
    // Only the latest are kept in memory, so a long session does not grow
    // without end; the file holds them all.
    m_events.append({kind, properties, context});
    if (m_events.size() > kKeptEvents)
        m_events.removeFirst();
    if (m_logger)
        qDebug().noquote() << "[analytics]" << kind << properties;

    // Events before registration have no server to belong to; keep them in
    // memory only, as the framework would drop them.
    if (m_serverURL.isEmpty())
        return;
    const QString path = logFilePath();
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        return;
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile file(path);
    const bool existed = file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    if (!existed)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QJsonObject line;
    line.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    line.insert(QStringLiteral("server"), m_serverURL);
    line.insert(QStringLiteral("kind"), kind);
    line.insert(QStringLiteral("properties"), QJsonObject::fromVariantMap(properties));
    line.insert(QStringLiteral("context"), QJsonObject::fromVariantMap(context));
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

void PNSensorsTracker::trackActivity(const QVariant &activityType, const QVariant &eventEntity,
                                     const QVariantMap &contextProperties)
{
    record(QStringLiteral("activity"),
           {{QStringLiteral("pn_activity_type"), activityType}, {QStringLiteral("pn_event_entity"), eventEntity}},
           contextProperties);
}

void PNSensorsTracker::trackLaunch(const QVariant &launch, const QVariantMap &contextProperties)
{
    record(QStringLiteral("launch"), {{QStringLiteral("pn_launch"), launch}}, contextProperties);
}

void PNSensorsTracker::trackClick(const PNSensorsEvent &event, const QVariantMap &contextProperties)
{
    record(QStringLiteral("click"), event.properties(), contextProperties);
}

void PNSensorsTracker::trackTask(const PNSensorsEvent &event, const QVariantMap &contextProperties)
{
    record(QStringLiteral("task"), event.properties(), contextProperties);
}

void PNSensorsTracker::trackShare(const PNSensorsEvent &event, const QVariantMap &contextProperties)
{
    record(QStringLiteral("share"), event.properties(), contextProperties);
}

void PNSensorsTracker::trackView(const PNSensorsEvent &event, const QVariantMap &contextProperties)
{
    record(QStringLiteral("view"), event.properties(), contextProperties);
}

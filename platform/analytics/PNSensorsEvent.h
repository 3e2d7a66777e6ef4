#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// Base of the analytics event objects: a named kind and the properties set on
// it. A property that was never set is absent; one set to nil is present and
// null.
class PNSensorsEvent
{
public:
    virtual ~PNSensorsEvent() = default;

    QString kind() const { return m_kind; }
    QVariantMap properties() const { return m_properties; }
    bool has(const QString &name) const { return m_properties.contains(name); }
    QVariant value(const QString &name) const { return m_properties.value(name); }

protected:
    explicit PNSensorsEvent(const QString &kind) : m_kind(kind) {}
    void set(const QString &name, const QVariant &value) { m_properties.insert(name, value); }

private:
    QString m_kind;
    QVariantMap m_properties;
};

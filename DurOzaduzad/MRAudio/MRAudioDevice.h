#pragma once

#include "CoreAudioTypes.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class MRAudioDevice;
using MRAudioDevicePtr = std::shared_ptr<MRAudioDevice>;

// One audio device as the hardware describes it, and the class methods that
// list the devices and the current defaults. Every listing reads the
// properties afresh; the lists hold new objects owned by the caller.
class MRAudioDevice : public QObject
{
    Q_OBJECT
public:
    MRAudioDevice() = default;

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    AudioDeviceID deviceID() const { return m_deviceID; }
    void setDeviceID(AudioDeviceID id) { m_deviceID = id; }
    QString manufacturer() const { return m_manufacturer; }
    void setManufacturer(const QString &manufacturer) { m_manufacturer = manufacturer; }
    qint64 inputChannelCount() const { return m_inputChannelCount; }
    void setInputChannelCount(qint64 count) { m_inputChannelCount = count; }
    qint64 outputChannelCount() const { return m_outputChannelCount; }
    void setOutputChannelCount(qint64 count) { m_outputChannelCount = count; }
    QString UID() const { return m_UID; }
    void setUID(const QString &uid) { m_UID = uid; }
    bool isBuiltIn() const { return m_isBuiltIn; }
    void setIsBuiltIn(bool builtIn) { m_isBuiltIn = builtIn; }

    QString description() const;
    // Devices are equal when their UIDs are; any other object only to itself.
    bool isEqual(const QObject *other) const;

    static void enumerateDevicesUsingBlock(const std::function<void(MRAudioDevicePtr device, bool *stop)> &block);
    static QList<MRAudioDevicePtr> devices();
    static QList<MRAudioDevicePtr> inputDevices();
    static QList<MRAudioDevicePtr> outputDevices();
    // The system's default devices; null when there is none.
    static MRAudioDevicePtr currentInputDevice();
    static MRAudioDevicePtr currentOutputDevice();
    static MRAudioDevicePtr deviceWithPropertySelector(AudioObjectPropertySelector selector);

    static AudioObjectPropertyAddress addressForPropertySelector(AudioObjectPropertySelector selector);
    static QString stringPropertyForSelector(AudioObjectPropertySelector selector, AudioDeviceID deviceID);
    static qint64 channelCountForScope(AudioObjectPropertyScope scope, AudioDeviceID deviceID);
    static bool isBuiltInDevice(AudioDeviceID deviceID);
    static QString manufacturerForDeviceID(AudioDeviceID deviceID);
    static QString namePropertyForDeviceID(AudioDeviceID deviceID);
    static QString UIDPropertyForDeviceID(AudioDeviceID deviceID);

private:
    QString m_name;
    AudioDeviceID m_deviceID = 0;
    QString m_manufacturer;
    qint64 m_inputChannelCount = 0;
    qint64 m_outputChannelCount = 0;
    QString m_UID;
    bool m_isBuiltIn = false;
};

#pragma once

// The audio hardware's property interface and its aggregate devices.
//
// Object kAudioObjectSystemObject answers 'dev#' (the device identifiers),
// 'dIn ' and 'dOut' (default input and output, also settable). A default is
// never one of the recorder's aggregates or the loopback device: while one of
// them is the system default, the user's own device is answered instead. A device
// answers 'lnam', 'lmak', 'uid ' (a CFStringRef the reader releases), 'tran'
// (transport type) and 'slay' in the input or output scope (an
// AudioBufferList with one buffer per stream, carrying its channel count).
//
// By default the devices are PulseAudio's: non-monitor sources are input
// devices, sinks output devices. Tests install an in-memory backend.

#include "AudioHardwareBackend.h"
#include "CoreAudioTypes.h"

#include <QString>
#include <QVariantMap>
#include <memory>

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objectID,
                                        const AudioObjectPropertyAddress *address,
                                        UInt32 qualifierDataSize, const void *qualifierData,
                                        UInt32 *outDataSize);
OSStatus AudioObjectGetPropertyData(AudioObjectID objectID,
                                    const AudioObjectPropertyAddress *address,
                                    UInt32 qualifierDataSize, const void *qualifierData,
                                    UInt32 *ioDataSize, void *outData);
OSStatus AudioObjectSetPropertyData(AudioObjectID objectID,
                                    const AudioObjectPropertyAddress *address,
                                    UInt32 qualifierDataSize, const void *qualifierData,
                                    UInt32 dataSize, const void *data);
// The older system-object calls, kept for callers written against them.
OSStatus AudioHardwareSetProperty(AudioObjectPropertySelector selector, UInt32 dataSize,
                                  const void *data);

// Aggregate description keys.
#define kAudioAggregateDeviceNameKey "name"
#define kAudioAggregateDeviceUIDKey "uid"
#define kAudioAggregateDeviceSubDeviceListKey "subdevices"
#define kAudioAggregateDeviceMasterSubDeviceKey "master"
#define kAudioAggregateDeviceIsStackedKey "stacked"
#define kAudioSubDeviceUIDKey "uid"

// description: {"name": text, "uid": text, "subdevices": [{"uid": text}, ...],
// "master": text, "stacked": number (optional)}. A stacked aggregate plays the
// same output on every sub-device; otherwise the sub-devices' inputs are mixed
// into one input device.
OSStatus AudioHardwareCreateAggregateDevice(const QVariantMap &description,
                                            AudioObjectID *outDeviceID);
OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID deviceID);

// The loopback device "BlackHole 2ch": made when the system has none (on
// Linux there is nothing for the user to install), and removed again only
// when this layer made it.
OSStatus AudioHardwareProvideLoopbackDevice(bool *made = nullptr);
OSStatus AudioHardwareRemoveProvidedLoopbackDevice();

// Strings handed out by property reads.
CFStringRef CFStringCreateWithQString(const QString &text);
QString QStringFromCFString(CFStringRef text);
void CFRelease(CFStringRef text);

// The backend every call goes to. Passing null restores the default one.
void AudioHardwareSetBackend(std::shared_ptr<AudioHardwareBackend> backend);
std::shared_ptr<AudioHardwareBackend> AudioHardwareCurrentBackend();

#include "MRRecordManager.h"

#include "AudioHardware.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <cstdio>

namespace {

const char *const kLoopbackName = "BlackHole 2ch";
const char *const kInputAggregateName = "MR-InputDevice";
const char *const kOutputAggregateName = "MR-OutputDevice";
const int kLookupDelayMs = 500;

QString yesNo(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// The device of that UID as the server lists it now: identifiers are server
// positions, which a restart of the server hands to other devices.
MRAudioDevicePtr currentByUid(const QString &uid)
{
    if (uid.isEmpty())
        return nullptr;
    for (const MRAudioDevicePtr &d : MRAudioDevice::devices())
        if (d->UID() == uid)
            return d;
    return nullptr;
}

// Makes the device (none when null) the system default of one direction,
// found by its UID; the log line names the operation and the device on
// success.
OSStatus setSystemDefault(AudioObjectPropertySelector which, const MRAudioDevicePtr &device, const char *operation)
{
    AudioDeviceID id = kAudioObjectUnknown;
    if (device) {
        const MRAudioDevicePtr now = device->UID().isEmpty() ? device : currentByUid(device->UID());
        if (!now) {
            qDebug().noquote() << QString("%1 %2: no such device now").arg(QLatin1String(operation), device->UID());
            return kAudioHardwareBadDeviceError;
        }
        id = now->deviceID();
    }
    OSStatus status = AudioHardwareSetProperty(which, sizeof id, &id);
    if (status == 0)
        qDebug().noquote() << QString("%1 %2").arg(QLatin1String(operation), device ? device->name() : QString());
    return status;
}

// The user's defaults as stored at the first switch: kept beside the sound
// server's own runtime files, since they mean nothing once it is gone.
struct SavedDefaults
{
    QString input, output;
    bool found = false;
};

void saveDefaults(const MRAudioDevicePtr &input, const MRAudioDevicePtr &output)
{
    QSaveFile file(MRRecordManager::savedDefaultsPath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write("input=" + (input ? input->UID().toUtf8() : QByteArray()) + "\n");
    file.write("output=" + (output ? output->UID().toUtf8() : QByteArray()) + "\n");
    file.commit();
}

SavedDefaults readSavedDefaults()
{
    SavedDefaults saved;
    QFile file(MRRecordManager::savedDefaultsPath());
    if (!file.open(QIODevice::ReadOnly))
        return saved;
    saved.found = true;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("input="))
            saved.input = QString::fromUtf8(line.mid(6));
        else if (line.startsWith("output="))
            saved.output = QString::fromUtf8(line.mid(7));
    }
    return saved;
}

// The default output as the server shows it now; unknown without an answer.
AudioObjectID defaultOutputNow()
{
    AudioObjectID id = kAudioObjectUnknown;
    if (AudioHardwareCurrentBackend()->defaultDevice(false, id) != 0)
        return kAudioObjectUnknown;
    return id;
}

bool isRecorderDevice(const AudioDeviceRecord &d)
{
    return d.transportType == kAudioDeviceTransportTypeAggregate;
}

bool isLoopback(const AudioDeviceRecord &d)
{
    return QString::fromStdString(d.name).startsWith(QLatin1String(kLoopbackName));
}

// Leaves a default that is one of the user's own devices as it is. Otherwise
// (one of the recorder's devices, the loopback device, a monitor, nothing)
// the stored device, else a built-in one, else any real one, and only when
// there is nothing else the loopback device becomes the default. Insisting,
// the stored device replaces a real default too. Gives the UID of the device
// it made the default, if any.
QString putBackUserDefault(AudioHardwareBackend &hw, bool input, const QString &stored, bool insist = false)
{
    std::vector<AudioDeviceRecord> list;
    if (hw.devices(list) != 0)
        return QString();
    auto usable = [input](const AudioDeviceRecord &d) {
        return (input ? d.inputChannels : d.outputChannels) > 0 && !isRecorderDevice(d);
    };
    AudioObjectID current = kAudioObjectUnknown;
    hw.defaultDevice(input, current);
    const AudioDeviceRecord *storedDevice = nullptr, *builtIn = nullptr, *real = nullptr, *loopback = nullptr;
    bool currentIsReal = false;
    for (const AudioDeviceRecord &d : list) {
        if (!usable(d))
            continue;
        if (isLoopback(d)) {
            if (!loopback)
                loopback = &d;
            continue;
        }
        // Only the device list holds no monitors: one that is the default
        // is not found here.
        if (d.id == current)
            currentIsReal = true;
        if (!stored.isEmpty() && QString::fromStdString(d.uid) == stored)
            storedDevice = &d;
        if (!builtIn && d.transportType == kAudioDeviceTransportTypeBuiltIn)
            builtIn = &d;
        if (!real)
            real = &d;
    }
    if (currentIsReal && !(insist && storedDevice))
        return QString();
    const AudioDeviceRecord *target = storedDevice ? storedDevice : builtIn ? builtIn : real ? real : loopback;
    if (!target)
        return QString();
    const QString uid = QString::fromStdString(target->uid);
    if (target->id == current)
        return uid;
    AudioDeviceID id = target->id;
    const OSStatus status = AudioHardwareSetProperty(
        input ? kAudioHardwarePropertyDefaultInputDevice : kAudioHardwarePropertyDefaultOutputDevice, sizeof id, &id);
    qDebug().noquote() << QString("left over default %1 back on %2, status %3")
                              .arg(input ? "input" : "output", QString::fromStdString(target->uid))
                              .arg(status);
    return uid;
}

} // namespace

QString MRRecordManager::savedDefaultsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
         + QStringLiteral("/screenrecord-user-defaults");
}

void MRRecordManager::removeLeftovers()
{
    const std::shared_ptr<AudioHardwareBackend> hw = AudioHardwareCurrentBackend();
    std::vector<AudioDeviceRecord> list;
    hw->devices(list);
    std::vector<AudioObjectID> aggregates;
    // The output goes first, as at a normal exit.
    for (const char *uid : {kOutputAggregateName, kInputAggregateName})
        for (const AudioDeviceRecord &d : list)
            if (isRecorderDevice(d) && d.uid == uid)
                aggregates.push_back(d.id);
    const SavedDefaults saved = readSavedDefaults();
    const bool crashed = !aggregates.empty() || saved.found;
    QString chosenInput, chosenOutput;
    if (crashed) {
        qDebug() << "removing what an earlier run left in the sound server";
        // Before the devices go, so that sound still playing moves to the
        // user's output rather than wherever the server sends it.
        chosenInput = putBackUserDefault(*hw, true, saved.input);
        chosenOutput = putBackUserDefault(*hw, false, saved.output);
    }
    for (AudioObjectID id : aggregates)
        AudioHardwareDestroyAggregateDevice(id);
    // Made by this program only, and removed at every exit: one there now
    // was left by a run that did not get to its exit.
    AudioHardwareRemoveProvidedLoopbackDevice();
    if (crashed) {
        // The server chooses anew when a default device goes, and a server
        // that shows a new default only some time after it was set may have
        // chosen while the removed one still seemed the default: the device
        // chosen above once more, else a real one.
        putBackUserDefault(*hw, true, chosenInput, !chosenInput.isEmpty());
        putBackUserDefault(*hw, false, chosenOutput, !chosenOutput.isEmpty());
        QFile::remove(savedDefaultsPath());
    }
}

bool MRRecordManager::nameMatches(const QString &deviceName, const QString &name)
{
    return !name.isEmpty() && deviceName.startsWith(name, Qt::CaseSensitive);
}

MRRecordManager::MRRecordManager() = default;

MRRecordManager::~MRRecordManager()
{
    qDebug() << "MRRecordManager dealloc";
    restoreDevice();
}

int MRRecordManager::prepareDevice(const QString &micName, const QString &outName)
{
    // The rebuild moves the default itself; the next switch watches again.
    watchOutput(false);
    int code = loadMRAudioInputDevice(micName);
    if (code != 0)
        return code;
    return loadMRAudioOutputDevice(outName);
}

int MRRecordManager::loadMRAudioInputDevice(const QString &micName)
{
    const QList<MRAudioDevicePtr> inputs = MRAudioDevice::inputDevices();
    qDebug().noquote() << QString("cnt = %1 ,input Device name %2").arg(inputs.size()).arg(micName);
    MRAudioDevicePtr oldAggregate;
    bool exact = false;
    for (const MRAudioDevicePtr &d : inputs) {
        qDebug().noquote() << QString("MRAudioDevice device name =%1,isBuiltIn=%2")
                                  .arg(d->name(), yesNo(d->isBuiltIn()));
        if (nameMatches(d->name(), micName) && !exact) {
            m_builtInputDevice = d;
            exact = d->name() == micName;
        }
        if (nameMatches(d->name(), kLoopbackName))
            m_soundflowerInputDevcie = d;
        if (nameMatches(d->name(), kInputAggregateName))
            oldAggregate = d;
    }
    if (!m_builtInputDevice) {
        qDebug() << "未找到内置话筒";
        return NoBuiltInInput;
    }
    if (!m_soundflowerInputDevcie) {
        qDebug() << "未找到soundflower输入";
        return NoLoopbackInput;
    }
    if (oldAggregate) {
        qDebug().noquote() << QString("destroyAggregateDevice name = %1,id=%2")
                                  .arg(oldAggregate->name(), oldAggregate->UID());
        destroyAggregateDevice(oldAggregate->deviceID());
    }
    if (createAggregateDevice(kInputAggregateName, m_builtInputDevice->UID(),
                              m_soundflowerInputDevcie->UID(), false) != 0) {
        qDebug().noquote() << QString("createAggregateDevice %1 fail").arg(kInputAggregateName);
        return InputAggregateFailed;
    }
    qDebug().noquote() << QString("createAggregateDevice %1 success").arg(kInputAggregateName);
    QTimer::singleShot(kLookupDelayMs, this, [this] { loadMRInputDevice(); });
    qDebug().noquote() << QString("create input AggregateDevice %1 success dispatch_after")
                              .arg(kInputAggregateName);
    return Success;
}

int MRRecordManager::loadMRAudioOutputDevice(const QString &outName)
{
    const QList<MRAudioDevicePtr> outputs = MRAudioDevice::outputDevices();
    qDebug().noquote() << QString("enum output devices count = %1").arg(outputs.size());
    MRAudioDevicePtr output;
    MRAudioDevicePtr loopback;
    MRAudioDevicePtr oldAggregate;
    bool exact = false;
    for (const MRAudioDevicePtr &d : outputs) {
        qDebug().noquote() << QString("MRAudioDevice output device name =%1,isBuiltIn=%2")
                                  .arg(d->name(), yesNo(d->isBuiltIn()));
        if (nameMatches(d->name(), outName) && !exact) {
            m_builtOutputDevice = d;
            output = d;
            exact = d->name() == outName;
        }
        if (nameMatches(d->name(), kLoopbackName))
            loopback = d;
        if (nameMatches(d->name(), kOutputAggregateName))
            oldAggregate = d;
    }
    if (outputs.isEmpty() || !output) {
        qDebug() << "未找到 内置输出";
        return NoBuiltInOutput;
    }
    if (oldAggregate) {
        qDebug().noquote() << QString("destroyOutputDevice name = %1,id=%2")
                                  .arg(oldAggregate->name(), oldAggregate->UID());
        destroyAggregateDevice(oldAggregate->deviceID());
    }
    // Without the loopback device among the outputs there is nothing to play
    // the computer's sound into, so no output aggregate can be described.
    if (!loopback
        || createAggregateDevice(kOutputAggregateName, output->UID(), loopback->UID(), true) != 0) {
        qDebug().noquote() << QString("create output AggregateDevice fail  name= %1").arg(kOutputAggregateName);
        return OutputAggregateFailed;
    }
    qDebug().noquote() << QString("createAggregateDevice name = %1").arg(kOutputAggregateName);
    QTimer::singleShot(kLookupDelayMs, this, [this] { loadMROutPutDevice(); });
    qDebug().noquote() << QString("create output AggregateDevice name = %1,dispatch_after")
                              .arg(kOutputAggregateName);
    return Success;
}

void MRRecordManager::loadMRInputDevice()
{
    for (const MRAudioDevicePtr &d : MRAudioDevice::inputDevices()) {
        qDebug().noquote() << QString("MRAudioDevice device name =%1").arg(d->name());
        if (d->name().startsWith(kInputAggregateName)) {
            m_aggregateInputDevcie = d;
            qDebug().noquote() << QString("aggregateInputDevcie = %1").arg(d->description());
            break;
        }
    }
}

void MRRecordManager::loadMROutPutDevice()
{
    qDebug() << "MRAudioDevice output loadMROutPutDevice start";
    qDebug() << "MRAudioDevice output enum";
    for (const MRAudioDevicePtr &d : MRAudioDevice::outputDevices()) {
        qDebug().noquote() << QString("MRAudioDevice output device name =%1").arg(d->name());
        if (d->name().startsWith(kOutputAggregateName)) {
            m_aggregateOutputDevice = d;
            qDebug().noquote() << QString("loaded aggregateOutputDevice = %1").arg(d->description());
            break;
        }
    }
    const bool ready = m_builtInputDevice && m_soundflowerInputDevcie && m_aggregateInputDevcie
                    && m_aggregateOutputDevice;
    QObject *delegate = m_delegate.data();
    if (delegate
        && delegate->metaObject()->indexOfMethod(
               "MRRecordManager_onDeviceReady(MRRecordManager*,bool)") >= 0) {
        QMetaObject::invokeMethod(delegate, "MRRecordManager_onDeviceReady", Qt::DirectConnection,
                                  Q_ARG(MRRecordManager *, this), Q_ARG(bool, ready));
    }
    qDebug() << "MRAudioDevice output loadMROutPutDevice end";
}

OSStatus MRRecordManager::createAggregateDevice(const QString &name, const QString &id1,
                                                const QString &id2, bool isOut)
{
    QVariantMap description;
    description.insert(kAudioAggregateDeviceNameKey, name);
    description.insert(kAudioAggregateDeviceUIDKey,
                       isOut ? QString(kOutputAggregateName) : QString(kInputAggregateName));
    description.insert(kAudioAggregateDeviceSubDeviceListKey,
                       QVariantList{QVariantMap{{kAudioSubDeviceUIDKey, id1}},
                                    QVariantMap{{kAudioSubDeviceUIDKey, id2}}});
    description.insert(kAudioAggregateDeviceMasterSubDeviceKey, id1);
    if (isOut)
        description.insert(kAudioAggregateDeviceIsStackedKey, 1);

    AudioObjectID created = kAudioObjectUnknown;
    OSStatus status = AudioHardwareCreateAggregateDevice(description, &created);
    if (status != 0) {
        std::printf("AudioHardwareCreateAggregateDevice Error: %d\n", int(status));
        std::fflush(stdout);
    } else {
        qDebug() << "AudioHardwareCreateAggregateDevice success";
    }
    return status;
}

OSStatus MRRecordManager::destroyAggregateDevice(UInt32 deviceID)
{
    OSStatus status = AudioHardwareDestroyAggregateDevice(deviceID);
    if (status != 0)
        std::printf("destroyAggregateDevice Error: %d\n", int(status));
    else
        std::printf("destroyAggregateDevice success");
    std::fflush(stdout);
    return status;
}

OSStatus MRRecordManager::setSystemDefaultInput(const MRAudioDevicePtr &device)
{
    return setSystemDefault(kAudioHardwarePropertyDefaultInputDevice, device, "setSystemDefaultInput");
}

OSStatus MRRecordManager::setSystemDefaultOutPut(const MRAudioDevicePtr &device)
{
    return setSystemDefault(kAudioHardwarePropertyDefaultOutputDevice, device, "setSystemDefaultOutPut");
}

int MRRecordManager::switchRecordType(quint64 type)
{
    qDebug().noquote() << QString::asprintf("switchRecordType name = %d,", int(type));
    m_recordType = type;
    MRAudioDevicePtr candidate = type == 0 ? m_builtInputDevice
                               : type == 1 ? m_soundflowerInputDevcie
                                           : m_aggregateInputDevcie;
    if (candidate)
        m_selectInputDevice = candidate;
    if (m_aggregateOutputDevice)
        m_selectOutputDevice = m_aggregateOutputDevice;
    // What the user had before the first switch is what the exit gives back.
    bool firstSwitch = false;
    if (!m_userInputDevice && m_selectInputDevice) {
        m_userInputDevice = MRAudioDevice::currentInputDevice();
        firstSwitch = true;
    }
    if (!m_userOutputDevice && m_selectOutputDevice) {
        m_userOutputDevice = MRAudioDevice::currentOutputDevice();
        firstSwitch = true;
    }
    // Kept outside the process too: a run that is killed never gets to its
    // exit, and the next start puts them back.
    if (firstSwitch)
        saveDefaults(m_userInputDevice, m_userOutputDevice);
    if (m_selectInputDevice)
        setSystemDefaultInput(m_selectInputDevice);
    const AudioObjectID shownBefore = defaultOutputNow();
    outputSetByRecorder(m_selectOutputDevice && setSystemDefaultOutPut(m_selectOutputDevice) == 0, {shownBefore});
    watchOutput(m_selectOutputDevice != nullptr);
    return 0;
}

// The default is on the recorder's device from the moment it put it there,
// not from a later look: a server that shows it late, or a poll held up on
// a busy machine, would otherwise take a move of the user's right after the
// start for the first default seen, and the computer sound would go missing
// from the recording untold.
void MRRecordManager::outputSetByRecorder(bool set, const QVector<AudioObjectID> &shownBefore)
{
    m_outputOnRecorder = set;
    m_outputSeenId = kAudioObjectUnknown;
    m_outputShownBefore = set ? shownBefore : QVector<AudioObjectID>();
    if (set) {
        QElapsedTimer now;
        now.start();
        m_outputSeenMs = now.msecsSinceReference();
    }
}

void MRRecordManager::watchOutput(bool on)
{
    if (!on) {
        if (m_outputWatch)
            m_outputWatch->stop();
        outputSetByRecorder(false, {});
        return;
    }
    if (!m_outputWatch) {
        m_outputWatch = new QTimer(this);
        m_outputWatch->setInterval(kOutputWatchMs);
        connect(m_outputWatch, &QTimer::timeout, this, &MRRecordManager::checkDefaultOutput);
    }
    checkDefaultOutput();
    m_outputWatch->start();
}

void MRRecordManager::checkDefaultOutput()
{
    const std::shared_ptr<AudioHardwareBackend> hw = AudioHardwareCurrentBackend();
    AudioObjectID id = kAudioObjectUnknown;
    // No answer, or no default (the server restarting): nothing is known.
    if (hw->defaultDevice(false, id) != 0 || id == kAudioObjectUnknown)
        return;
    QElapsedTimer now;
    now.start();
    bool onRecorder = id == m_outputSeenId;
    AudioDeviceRecord d;
    if (!onRecorder) {
        if (hw->device(id, d) != 0)
            return;
        // The loopback device made the default still carries the sound to
        // the recording.
        onRecorder = isRecorderDevice(d) || isLoopback(d);
    }
    if (onRecorder) {
        m_outputSeenId = id;
        m_outputOnRecorder = true;
        m_outputSeenMs = now.msecsSinceReference();
        m_outputShownBefore.clear();
        return;
    }
    // The server still shows what it had before the recorder's own default:
    // nobody has moved it yet.
    if (m_outputOnRecorder && m_outputShownBefore.contains(id)) {
        m_outputSeenMs = now.msecsSinceReference();
        return;
    }
    if (!m_outputOnRecorder || d.outputChannels == 0)
        return;
    m_outputOnRecorder = false;
    m_outputSeenId = kAudioObjectUnknown;
    // With the stacked output gone the server chose the default (it
    // restarted): the recording lost its sound with it, and that is told
    // by its run; only a move while it is there is the user's.
    if (!currentByUid(kOutputAggregateName))
        return;
    // Between the last look that saw it on the recorder's devices and this one.
    const qint64 at = (m_outputSeenMs + now.msecsSinceReference()) / 2;
    qDebug().noquote() << QString("the default output moved to %1: the computer sound no longer reaches the recording")
                              .arg(QString::fromStdString(d.uid));
    emit defaultOutputLeft(at);
}

// The held identifier is the device as the look-up found it, but an
// identifier is a server position: another process rebuilding the same
// aggregates (a second copy of the program) or a restart of the server gives
// the same UID a new one, and the old one may then name another device. The
// UID is what names the aggregate, so the device now carrying it goes.
OSStatus MRRecordManager::destroyHeldAggregate(const MRAudioDevicePtr &held, const QString &uid)
{
    const QString wanted = held->UID().isEmpty() ? uid : held->UID();
    const MRAudioDevicePtr now = currentByUid(wanted);
    if (!now)
        return kAudioHardwareBadObjectError;
    if (now->deviceID() != held->deviceID())
        qDebug().noquote() << QString("destroyAggregateDevice by UID %1, id=%2").arg(wanted).arg(now->deviceID());
    return destroyAggregateDevice(now->deviceID());
}

// Only a default that still points at one of the recorder's devices goes
// back, by UID, to the user's device from before the first switch (or one
// followed since): one the user chose meanwhile stays as the user set it.
// The defaults go back first, so that sound still playing moves to the
// user's own output before the aggregates go, instead of to whatever the
// system picks when a default device disappears; the server may still pick
// anew when they go, so the choice is made once more after.
void MRRecordManager::restoreDevice()
{
    watchOutput(false);
    const MRAudioDevicePtr input = m_userInputDevice ? m_userInputDevice : m_builtInputDevice;
    const MRAudioDevicePtr output = m_userOutputDevice ? m_userOutputDevice : m_builtOutputDevice;
    const std::shared_ptr<AudioHardwareBackend> hw = AudioHardwareCurrentBackend();
    const bool routed = m_aggregateOutputDevice || m_aggregateInputDevcie || m_userInputDevice || m_userOutputDevice;
    // A default that is still the device the recorder itself made it (the
    // built-in microphone it preferred to the user's headset) is the
    // recorder's choice too, and goes back.
    const auto stillOurs = [&hw](bool in, const MRAudioDevicePtr &selected) {
        AudioObjectID id = kAudioObjectUnknown;
        AudioDeviceRecord now;
        return selected && hw->defaultDevice(in, id) == 0 && id != kAudioObjectUnknown && hw->device(id, now) == 0
            && QString::fromStdString(now.uid) == selected->UID();
    };
    QString chosenInput, chosenOutput;
    if (routed) {
        chosenInput = putBackUserDefault(*hw, true, input ? input->UID() : QString(),
                                         stillOurs(true, m_selectInputDevice));
        chosenOutput = putBackUserDefault(*hw, false, output ? output->UID() : QString(),
                                          stillOurs(false, m_selectOutputDevice));
    }
    if (m_aggregateOutputDevice)
        destroyHeldAggregate(m_aggregateOutputDevice, kOutputAggregateName);
    if (m_aggregateInputDevcie)
        destroyHeldAggregate(m_aggregateInputDevcie, kInputAggregateName);
    if (routed) {
        putBackUserDefault(*hw, true, chosenInput, !chosenInput.isEmpty());
        putBackUserDefault(*hw, false, chosenOutput, !chosenOutput.isEmpty());
    }
    m_userInputDevice.reset();
    m_userOutputDevice.reset();
    QFile::remove(savedDefaultsPath());
}

int MRRecordManager::refreshRouting()
{
    if (!m_selectOutputDevice && !m_selectInputDevice)
        return RoutingUnchanged;
    int change = RoutingUnchanged;
    const std::shared_ptr<AudioHardwareBackend> hw = AudioHardwareCurrentBackend();
    const bool haveOutput = currentByUid(kOutputAggregateName) != nullptr;
    const bool wantInput = m_recordType >= 2;
    const bool haveInput = currentByUid(kInputAggregateName) != nullptr;

    // The output to play on: the one the routing was built over, by UID,
    // unless the user made another the default since, which programs now
    // play to.
    MRAudioDevicePtr output = m_builtOutputDevice ? currentByUid(m_builtOutputDevice->UID()) : nullptr;
    AudioObjectID current = kAudioObjectUnknown;
    AudioDeviceRecord now;
    if (hw->defaultDevice(false, current) == 0 && current != kAudioObjectUnknown && hw->device(current, now) == 0
        && !isRecorderDevice(now) && !isLoopback(now) && now.outputChannels > 0) {
        const MRAudioDevicePtr chosen = currentByUid(QString::fromStdString(now.uid));
        // Only while the stacked output is there is a default elsewhere the
        // user's doing; after a restart it is what the server picked. Nor is
        // the default the server still shows from before the recorder's own
        // switch (a busy PipeWire shows a new one seconds late): rebuilt over
        // it, the programs moved off the old stacked output stayed pinned
        // there, past the recording.
        if (chosen && haveOutput && !(m_outputOnRecorder && m_outputShownBefore.contains(current))) {
            output = chosen;
            change |= OutputFollowed;
        }
    }
    // The microphone the recording chose, by UID: one unplugged during the
    // pause is not recorded, not even through a combined input still there
    // (PipeWire keeps it, minus the microphone), nor replaced by whatever
    // the server made the default meanwhile; it is told missing.
    const bool wantMicrophone = m_recordType == 0 || wantInput;
    if (wantMicrophone && m_builtInputDevice && !currentByUid(m_builtInputDevice->UID()))
        change |= MicrophoneGone;
    if (haveOutput && !(change & OutputFollowed) && (!wantInput || haveInput)) {
        if (change)
            qDebug() << "routing refreshed for the next segment, changes" << change;
        return change;
    }

    // A restarted server has lost the loopback device with everything else.
    bool loopback = false;
    for (const MRAudioDevicePtr &d : MRAudioDevice::inputDevices())
        loopback = loopback || nameMatches(d->name(), kLoopbackName);
    if (!loopback)
        AudioHardwareProvideLoopbackDevice(nullptr);

    if (wantInput && !haveInput) {
        const MRAudioDevicePtr mic = m_builtInputDevice ? currentByUid(m_builtInputDevice->UID()) : nullptr;
        if (!mic || loadMRAudioInputDevice(mic->name()) != Success)
            change |= MicrophoneGone;
        else
            change |= RoutingRebuilt;
        loadMRInputDevice();
    }
    if (!output || loadMRAudioOutputDevice(output->name()) != Success) {
        change |= ComputerSoundGone;
    } else {
        if (!haveOutput)
            change |= RoutingRebuilt;
        loadMROutPutDevice();
        if (change & OutputFollowed) {
            // What the exit gives back: the output the user chose last.
            m_userOutputDevice = output;
            saveDefaults(m_userInputDevice, m_userOutputDevice);
        }
        if (m_aggregateOutputDevice) {
            m_selectOutputDevice = m_aggregateOutputDevice;
            // Until the server shows the new stacked output, it may show the
            // default as the rebuild found it, as it was just before, or the
            // output it chose when the old stacked output went.
            const AudioObjectID shownBefore = defaultOutputNow();
            outputSetByRecorder(setSystemDefaultOutPut(m_selectOutputDevice) == 0,
                                {current, shownBefore, output->deviceID()});
        }
    }
    // Only a default input the restart took away is set again: the
    // recording reads its own device whatever the default, and a microphone
    // the user chose meanwhile stays the default.
    AudioObjectID input = kAudioObjectUnknown;
    AudioDeviceRecord in;
    if ((change & RoutingRebuilt) && m_selectInputDevice
        && (hw->defaultDevice(true, input) != 0 || input == kAudioObjectUnknown || hw->device(input, in) != 0
            || isRecorderDevice(in) || isLoopback(in))) {
        if (m_recordType >= 2 && m_aggregateInputDevcie)
            m_selectInputDevice = m_aggregateInputDevcie;
        setSystemDefaultInput(m_selectInputDevice);
    }
    qDebug() << "routing refreshed for the next segment, changes" << change;
    return change;
}

// ---- Recording the selected input straight into a file ----

std::shared_ptr<MRMicrophone> MRRecordManager::microphone()
{
    if (!m_microphone)
        m_microphone = MRMicrophone::microphoneWithDelegate(this, false);
    return m_microphone;
}

QString MRRecordManager::recordFilePath() const
{
    const QString documents =
        QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).value(0);
    if (documents.isEmpty())
        return QString();
    return QString("%1/%2").arg(documents, QStringLiteral("macwav.caf"));
}

bool MRRecordManager::startRecord()
{
    const QString path = recordFilePath();
    // Without a file address the recorder could only fail to create its file.
    if (path.isEmpty())
        return false;
    // No input device (or no sound server): nothing to record from.
    if (!microphone())
        return false;
    const QUrl url = QUrl::fromLocalFile(path);
    if (m_recordTimer) {
        m_recordTimer->stop();
        delete m_recordTimer;
        m_recordTimer = nullptr;
    }
    // A second start: the input thread must be done with the old recorder
    // before it is replaced, and a device is only changed while stopped. The
    // old file is closed before the new one takes its path: closing later
    // would write its ending into the new file.
    if (m_recorder) {
        microphone()->stopFetchingAudio();
        m_recorder->closeAudioFile();
        m_recorder.reset();
    }
    microphone()->setDevice(m_selectInputDevice);
    m_recorder = MRRecorder::recorderWithURL(url, microphone()->audioStreamBasicDescription(),
                                             MRRecorder::M4A, this);
    microphone()->startFetchingAudio();
    m_recordTimer = new QTimer(this);
    m_recordTimer->setInterval(1000);
    connect(m_recordTimer, &QTimer::timeout, this, &MRRecordManager::onUpdateTimer);
    m_recordTimer->start();
    return false;
}

bool MRRecordManager::stopRecord()
{
    if (m_recordTimer) {
        m_recordTimer->stop();
        delete m_recordTimer;
        m_recordTimer = nullptr;
    }
    // Stopping waits for the input thread, so no append follows the close.
    if (m_microphone)
        m_microphone->stopFetchingAudio();
    if (m_recorder)
        m_recorder->closeAudioFile();
    return false;
}

void MRRecordManager::microphoneHasBufferList(MRMicrophone *, AudioBufferList *bufferList, UInt32 bufferSize,
                                              UInt32)
{
    if (m_recorder)
        m_recorder->appendDataFromBufferList(bufferList, bufferSize);
}

void MRRecordManager::recorderDidClose(MRRecorder *)
{
}

// Called after every write, on the input thread; the delegate is told on the
// manager's own thread.
void MRRecordManager::recorderUpdatedCurrentTime(MRRecorder *)
{
    if (QThread::currentThread() == thread())
        reportRecordTime();
    else
        QMetaObject::invokeMethod(this, [this] { reportRecordTime(); }, Qt::QueuedConnection);
}

void MRRecordManager::onUpdateTimer()
{
    reportRecordTime();
}

void MRRecordManager::reportRecordTime()
{
    QObject *delegate = m_delegate.data();
    if (!m_recorder || !delegate
        || delegate->metaObject()->indexOfMethod("MRRecordManager_onRecordTime(MRRecordManager*,float)") < 0)
        return;
    QMetaObject::invokeMethod(delegate, "MRRecordManager_onRecordTime", Qt::DirectConnection,
                              Q_ARG(MRRecordManager *, this), Q_ARG(float, float(m_recorder->duration())));
}

#pragma once

#include "MRAudioDevice.h"
#include "MRMicrophone.h"
#include "MRRecorder.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>
#include <memory>

// Delegate protocol of MRRecordManager. A delegate is any QObject; each of
// these methods is optional (declare it as a slot or Q_INVOKABLE) and is
// looked up before every call:
//   void MRRecordManager_onDeviceReady(MRRecordManager *manager, bool ready);
//   void MRRecordManager_onRecordTime(MRRecordManager *manager, float seconds);
//
// MRRecordManager builds the audio devices a recording needs and switches the
// system defaults: an input aggregate "MR-InputDevice" (microphone plus the
// loopback device "BlackHole 2ch") and a stacked output "MR-OutputDevice"
// (the chosen output plus the loopback device, so the user still hears what
// is recorded). Devices are found by name: a device of exactly that name
// wins, else the last device whose name begins with it. The user's own
// defaults, as they were before the first switch, come back on release.
// Main thread only.
class MRRecordManager : public QObject, public MRMicrophoneDelegate, public MRRecorderDelegate
{
    Q_OBJECT
public:
    // Result codes of the device preparation.
    enum Result {
        Success = 0,
        NoBuiltInInput = 80,
        NoLoopbackInput = 81,
        InputAggregateFailed = 82,
        NoBuiltInOutput = 90,
        OutputAggregateFailed = 91,
    };

    MRRecordManager();
    // restoreDevice().
    ~MRRecordManager() override;

    QObject *delegate() const { return m_delegate; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    quint64 recordType() const { return m_recordType; }
    void setRecordType(quint64 type) { m_recordType = type; }

    MRAudioDevicePtr builtInputDevice() const { return m_builtInputDevice; }
    void setBuiltInputDevice(const MRAudioDevicePtr &d) { m_builtInputDevice = d; }
    MRAudioDevicePtr builtOutputDevice() const { return m_builtOutputDevice; }
    void setBuiltOutputDevice(const MRAudioDevicePtr &d) { m_builtOutputDevice = d; }
    MRAudioDevicePtr aggregateOutputDevice() const { return m_aggregateOutputDevice; }
    void setAggregateOutputDevice(const MRAudioDevicePtr &d) { m_aggregateOutputDevice = d; }
    MRAudioDevicePtr soundflowerInputDevcie() const { return m_soundflowerInputDevcie; }
    void setSoundflowerInputDevcie(const MRAudioDevicePtr &d) { m_soundflowerInputDevcie = d; }
    MRAudioDevicePtr aggregateInputDevcie() const { return m_aggregateInputDevcie; }
    void setAggregateInputDevcie(const MRAudioDevicePtr &d) { m_aggregateInputDevcie = d; }
    MRAudioDevicePtr selectInputDevice() const { return m_selectInputDevice; }
    void setSelectInputDevice(const MRAudioDevicePtr &d) { m_selectInputDevice = d; }
    MRAudioDevicePtr selectOutputDevice() const { return m_selectOutputDevice; }
    void setSelectOutputDevice(const MRAudioDevicePtr &d) { m_selectOutputDevice = d; }

    // Rebuilds both aggregates; 0 or the first failing step's code.
    int prepareDevice(const QString &micName, const QString &outName);
    int loadMRAudioInputDevice(const QString &micName);
    int loadMRAudioOutputDevice(const QString &outName);
    // The look-ups that run 0.5 s after a creation.
    void loadMRInputDevice();
    void loadMROutPutDevice();
    OSStatus createAggregateDevice(const QString &name, const QString &id1, const QString &id2,
                                   bool isOut);
    OSStatus destroyAggregateDevice(UInt32 deviceID);
    OSStatus setSystemDefaultInput(const MRAudioDevicePtr &device);
    OSStatus setSystemDefaultOutPut(const MRAudioDevicePtr &device);
    // 0 the microphone, 1 the loopback device, anything else the aggregate;
    // the stacked output in every case. Always 0.
    int switchRecordType(quint64 type);
    // What refreshRouting() found and did, as flags.
    enum RoutingChange {
        RoutingUnchanged = 0,
        RoutingRebuilt = 1,    // the aggregates were gone (the server restarted) and are made again
        OutputFollowed = 2,    // the user chose another output: the stacked output now plays there
        MicrophoneGone = 4,    // the chosen microphone is not there: all sound cannot hold it
        ComputerSoundGone = 8, // the computer's sound could not be routed to the loopback device
    };
    // For a segment about to record, after the first: the devices the
    // routing holds are looked up again by UID. Aggregates that are gone are
    // made again over the same devices; an output the user made the default
    // meanwhile is followed (the stacked output rebuilt over it, and it
    // stays the user's at exit); the recording's microphone, gone, is not
    // replaced but told (MicrophoneGone). Does nothing before the first
    // switch.
    // Main thread; takes as long as rebuilding does, a fraction of a second.
    int refreshRouting();
    // From the switch of the defaults to the release, the default output is
    // watched: programs follow a default the user moves elsewhere, away from
    // the stacked output, and the computer sound then no longer reaches the
    // recording until refreshRouting() rebuilds it over the new output.
    // Polls this often.
    static constexpr int kOutputWatchMs = 200;
    bool watchingOutput() const { return m_outputWatch && m_outputWatch->isActive(); }
    // One look at the default output now (the watch's poll).
    void checkDefaultOutput();
    // Puts back, by UID, the defaults that still point at the recorder's
    // devices, to the user's from before the first switch (or the output
    // followed since); a default the user chose meanwhile stays. Then removes
    // the aggregates.
    void restoreDevice();
    // What a run that never got to restoreDevice() (killed, crashed) left in
    // the sound server: its aggregates, the loopback device it made, and
    // perhaps the defaults on them. The defaults go back to the user's, as
    // that run stored them at its first switch (by UID), else to a device of
    // the machine's own; then the devices are removed. For start-up, while
    // no other copy of the program runs.
    static void removeLeftovers();
    // Where the user's defaults are kept while the recorder's are switched in.
    static QString savedDefaultsPath();

    // Name test shared with the device names of the bridge: the device's name
    // begins with the given one; an empty name matches nothing.
    static bool nameMatches(const QString &deviceName, const QString &name);

    // A path that records the selected input device straight into an audio
    // file ("macwav.caf" in the Documents folder, written as M4A). Nothing in
    // the recorder starts it; both always answer false.
    bool startRecord();
    bool stopRecord();
    // Null when there is no Documents folder.
    QString recordFilePath() const;
    // Made on first use, not started.
    std::shared_ptr<MRMicrophone> microphone();
    std::shared_ptr<MRRecorder> recorder() const { return m_recorder; }
    QTimer *recordTimer() const { return m_recordTimer; }

    // MRMicrophoneDelegate (audio input thread) and MRRecorderDelegate.
    void microphoneHasBufferList(MRMicrophone *microphone, AudioBufferList *bufferList, UInt32 bufferSize,
                                 UInt32 numberOfChannels) override;
    bool respondsToAudioReceived() const override { return false; }
    void recorderDidClose(MRRecorder *recorder) override;
    void recorderUpdatedCurrentTime(MRRecorder *recorder) override;
    void onUpdateTimer();

signals:
    // The default output has left the recorder's devices for one of the
    // user's, about at monotonicMs (QElapsedTimer's reference clock): from
    // then on the programs play past the recording. Once per move away.
    void defaultOutputLeft(qint64 monotonicMs);

private:
    QPointer<QObject> m_delegate;
    quint64 m_recordType = 0;
    MRAudioDevicePtr m_builtInputDevice;
    MRAudioDevicePtr m_builtOutputDevice;
    MRAudioDevicePtr m_aggregateOutputDevice;
    MRAudioDevicePtr m_soundflowerInputDevcie;
    MRAudioDevicePtr m_aggregateInputDevcie;
    MRAudioDevicePtr m_selectInputDevice;
    MRAudioDevicePtr m_selectOutputDevice;
    MRAudioDevicePtr m_userInputDevice;
    MRAudioDevicePtr m_userOutputDevice;
    std::shared_ptr<MRRecorder> m_recorder;
    // Declared after the recorder so that it goes first: its input thread
    // ends before the recorder it appends to.
    std::shared_ptr<MRMicrophone> m_microphone;
    QTimer *m_recordTimer = nullptr;
    QTimer *m_outputWatch = nullptr;
    // The default output was on the recorder's devices at the last look,
    // taken at m_outputSeenMs, or since the recorder put it there itself;
    // the identifier it had there.
    bool m_outputOnRecorder = false;
    qint64 m_outputSeenMs = 0;
    AudioObjectID m_outputSeenId = kAudioObjectUnknown;
    // Until a look finds the default the recorder set: the defaults the
    // server may still show meanwhile (PipeWire shows a new default some
    // time after it was set), which are no move of the user's.
    QVector<AudioObjectID> m_outputShownBefore;

    void watchOutput(bool on);
    // The recorder has just made its stacked output the default (set, true)
    // or tried to: from now on a move elsewhere is the user's, but for the
    // defaults given, shown before the server shows the new one.
    void outputSetByRecorder(bool set, const QVector<AudioObjectID> &shownBefore);

    void reportRecordTime();
    // Removes a held aggregate; by its UID when its identifier is stale.
    OSStatus destroyHeldAggregate(const MRAudioDevicePtr &held, const QString &uid);
};

// The audio routing and the bridge's device operations over the in-memory
// audio hardware.
#include "AudioHardware.h"
#include "Capture.h"
#include "CapturePrivate.h"
#include "MRRecordManager.h"
#include "MemoryAudioBackend.h"
#include "OCinterface.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

namespace {

enum Table {
    Laptop,          // built-in microphone and speakers, "BlackHole 2ch"
    NoLoopback,      // the same without "BlackHole 2ch"
    LoopbackInOnly,  // "BlackHole 2ch" has no output side
    TwoExternals,    // two microphones whose names begin "External Microphone"
    OutputUidTaken,  // a device already holds the UID "MR-OutputDevice"
};

std::shared_ptr<MemoryAudioBackend> makeTable(int table)
{
    auto hw = std::make_shared<MemoryAudioBackend>();
    AudioObjectID mic = hw->addDevice("MacBook Pro Microphone", "mic", 1, 0);
    AudioObjectID spk = hw->addDevice("MacBook Pro Speakers", "spk", 0, 2);
    hw->setDefault(true, mic);
    hw->setDefault(false, spk);
    if (table == TwoExternals) {
        hw->addDevice("External Microphone (USB)", "ext1", 1, 0, kAudioDeviceTransportTypeUSB);
        hw->addDevice("External Microphone Pro", "ext2", 2, 0, kAudioDeviceTransportTypeUSB);
        hw->addDevice("external microphone lower", "ext3", 1, 0, kAudioDeviceTransportTypeUSB);
    }
    if (table == LoopbackInOnly)
        hw->addDevice("BlackHole 2ch", "bh", 2, 0, kAudioDeviceTransportTypeVirtual);
    else if (table != NoLoopback)
        hw->addDevice("BlackHole 2ch", "bh", 2, 2, kAudioDeviceTransportTypeVirtual);
    if (table == OutputUidTaken)
        hw->addDevice("Someone else's", "MR-OutputDevice", 0, 2, kAudioDeviceTransportTypeVirtual);
    return hw;
}

std::vector<std::string> subUids(const AggregateDeviceDescription &d)
{
    return d.subdeviceUIDs;
}

} // namespace

// A delegate that answers the ready callback.
class ReadyDelegate : public QObject
{
    Q_OBJECT
public:
    QList<bool> calls;
public slots:
    void MRRecordManager_onDeviceReady(MRRecordManager *, bool ready) { calls << ready; }
};

class TestRouting : public QObject
{
    Q_OBJECT
    std::shared_ptr<MemoryAudioBackend> hw;

    void install(int table)
    {
        hw = makeTable(table);
        AudioHardwareSetBackend(hw);
    }

private slots:
    void init() { install(Laptop); }
    void cleanupTestCase() { AudioHardwareSetBackend(nullptr); }

    void resultCodes_data()
    {
        QTest::addColumn<int>("table");
        QTest::addColumn<QString>("mic");
        QTest::addColumn<QString>("out");
        QTest::addColumn<OSStatus>("createStatus");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("made"); // aggregates existing afterwards
        QTest::newRow("success") << int(Laptop) << "MacBook Pro Microphone" << "MacBook Pro Speakers"
                                 << 0 << 0 << QStringList({"MR-InputDevice", "MR-OutputDevice"});
        QTest::newRow("prefix finds the device") << int(Laptop) << "MacBook" << "MacBook Pro"
                                 << 0 << 0 << QStringList({"MR-InputDevice", "MR-OutputDevice"});
        QTest::newRow("80 no microphone") << int(Laptop) << "External Microphone" << "MacBook Pro Speakers"
                                          << 0 << 80 << QStringList();
        QTest::newRow("80 empty name") << int(Laptop) << "" << "MacBook Pro Speakers" << 0 << 80
                                       << QStringList();
        QTest::newRow("80 case matters") << int(Laptop) << "macbook" << "MacBook Pro Speakers" << 0
                                         << 80 << QStringList();
        QTest::newRow("81 no loopback") << int(NoLoopback) << "MacBook Pro Microphone"
                                        << "MacBook Pro Speakers" << 0 << 81 << QStringList();
        QTest::newRow("82 creation fails") << int(Laptop) << "MacBook Pro Microphone"
                                           << "MacBook Pro Speakers" << OSStatus(kAudioHardwareIllegalOperationError)
                                           << 82 << QStringList();
        QTest::newRow("90 no output") << int(Laptop) << "MacBook Pro Microphone" << "External Headphones"
                                      << 0 << 90 << QStringList({"MR-InputDevice"});
        QTest::newRow("90 empty output name") << int(Laptop) << "MacBook Pro Microphone" << ""
                                              << 0 << 90 << QStringList({"MR-InputDevice"});
        QTest::newRow("91 output creation fails") << int(OutputUidTaken) << "MacBook Pro Microphone"
                                                  << "MacBook Pro Speakers" << 0 << 91
                                                  << QStringList({"MR-InputDevice"});
        QTest::newRow("91 loopback has no output") << int(LoopbackInOnly) << "MacBook Pro Microphone"
                                                   << "MacBook Pro Speakers" << 0 << 91
                                                   << QStringList({"MR-InputDevice"});
    }
    void resultCodes()
    {
        QFETCH(int, table);
        QFETCH(QString, mic);
        QFETCH(QString, out);
        QFETCH(OSStatus, createStatus);
        QFETCH(int, code);
        QFETCH(QStringList, made);
        install(table);
        hw->failCreate(createStatus);
        MRRecordManager m;
        QCOMPARE(m.prepareDevice(mic, out), code);
        QStringList existing;
        for (const char *uid : {"MR-InputDevice", "MR-OutputDevice"}) {
            AudioObjectID id = hw->idOf(uid);
            AudioDeviceRecord r;
            if (id && hw->device(id, r) == 0 && r.transportType == kAudioDeviceTransportTypeAggregate)
                existing << uid;
        }
        QCOMPARE(existing, made);
    }

    void descriptionsAndLastMatch()
    {
        install(TwoExternals);
        MRRecordManager m;
        QCOMPARE(m.prepareDevice("External Microphone", "MacBook Pro Speakers"), 0);
        QCOMPARE(m.builtInputDevice()->UID(), QString("ext2")); // the last of the two matches
        QCOMPARE(m.soundflowerInputDevcie()->UID(), QString("bh"));
        QCOMPARE(m.builtOutputDevice()->UID(), QString("spk"));
        QCOMPARE(int(hw->created.size()), 2);
        const AggregateDeviceDescription &in = hw->created[0];
        QCOMPARE(in.name, std::string("MR-InputDevice"));
        QCOMPARE(in.uid, std::string("MR-InputDevice"));
        QCOMPARE(subUids(in), (std::vector<std::string>{"ext2", "bh"}));
        QCOMPARE(in.masterUID, std::string("ext2"));
        QVERIFY(!in.stacked);
        const AggregateDeviceDescription &out = hw->created[1];
        QCOMPARE(out.uid, std::string("MR-OutputDevice"));
        QCOMPARE(subUids(out), (std::vector<std::string>{"spk", "bh"}));
        QCOMPARE(out.masterUID, std::string("spk"));
        QVERIFY(out.stacked);
    }

    // A device found by an earlier call stays when a later one finds none.
    void propertiesKeepEarlierDevices()
    {
        MRRecordManager m;
        QCOMPARE(m.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 0);
        const MRAudioDevicePtr mic = m.builtInputDevice();
        hw->removeDevice(hw->idOf("mic"));
        // Not 80: the old microphone is still known, but the hardware can no
        // longer build an aggregate over it.
        QCOMPARE(m.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 82);
        QCOMPARE(m.builtInputDevice(), mic);
        QCOMPARE(hw->created.back().subdeviceUIDs.front(), std::string("mic"));

        // No output match in this call is 90 even though one was found before.
        install(Laptop);
        MRRecordManager m2;
        QCOMPARE(m2.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 0);
        QCOMPARE(m2.prepareDevice("MacBook Pro Microphone", "Nothing"), 90);
        QVERIFY(m2.builtOutputDevice());
    }

    void oldAggregatesGoBeforeNewOnes()
    {
        {
            MRRecordManager first;
            QCOMPARE(first.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 0);
            // Left behind, as by an earlier run of the program.
            first.setAggregateInputDevcie(nullptr);
            first.setAggregateOutputDevice(nullptr);
        }
        const AudioObjectID oldIn = hw->idOf("MR-InputDevice");
        const AudioObjectID oldOut = hw->idOf("MR-OutputDevice");
        QVERIFY(oldIn && oldOut);
        hw->journal.clear();
        MRRecordManager m;
        QCOMPARE(m.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 0);
        QCOMPARE(hw->journal, (std::vector<std::string>{"destroy MR-InputDevice", "create MR-InputDevice",
                                                        "destroy MR-OutputDevice", "create MR-OutputDevice"}));
        QVERIFY(!hw->hasDevice(oldIn));
        QVERIFY(!hw->hasDevice(oldOut));
        QCOMPARE(hw->destroyed, (std::vector<AudioObjectID>{oldIn, oldOut}));
    }

    void deferredLookupsFindTheAggregates()
    {
        MRRecordManager m;
        ReadyDelegate delegate;
        m.setDelegate(&delegate);
        QCOMPARE(m.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 0);
        QVERIFY(!m.aggregateInputDevcie());
        QVERIFY(!m.aggregateOutputDevice());
        QTest::qWait(300);
        QVERIFY(!m.aggregateOutputDevice());
        QTRY_VERIFY_WITH_TIMEOUT(m.aggregateOutputDevice(), 2000);
        QVERIFY(m.aggregateInputDevcie());
        QCOMPARE(m.aggregateInputDevcie()->name(), QString("MR-InputDevice"));
        QCOMPARE(m.aggregateOutputDevice()->name(), QString("MR-OutputDevice"));
        QCOMPARE(delegate.calls, QList<bool>({true}));

        // A delegate without the method and a manager gone before its
        // look-ups are both harmless.
        QObject silent;
        m.setDelegate(&silent);
        m.loadMROutPutDevice();
        {
            MRRecordManager shortLived;
            shortLived.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers");
        }
        QTest::qWait(700);
    }

    void switchRecordType_data()
    {
        QTest::addColumn<quint64>("type");
        QTest::addColumn<QString>("input");
        QTest::newRow("0 microphone") << quint64(0) << "mic";
        QTest::newRow("1 loopback") << quint64(1) << "bh";
        QTest::newRow("2 aggregate") << quint64(2) << "MR-InputDevice";
        QTest::newRow("7 aggregate") << quint64(7) << "MR-InputDevice";
    }
    void switchRecordType()
    {
        QFETCH(quint64, type);
        QFETCH(QString, input);
        MRRecordManager m;
        QCOMPARE(m.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m.aggregateOutputDevice(), 2000);
        QCOMPARE(m.switchRecordType(type), 0);
        QCOMPARE(m.recordType(), type);
        QCOMPARE(hw->defaultID(true), hw->idOf(input.toStdString()));
        QCOMPARE(hw->defaultID(false), hw->idOf("MR-OutputDevice"));
    }

    void switchBeforeAnyPreparation()
    {
        MRRecordManager m;
        QCOMPARE(m.switchRecordType(1), 0);
        QVERIFY(hw->defaultsSet.empty());
        // An output aggregate found earlier is still made the default.
        AudioObjectID out = hw->addDevice("MR-OutputDevice", "MR-OutputDevice", 0, 2,
                                          kAudioDeviceTransportTypeAggregate);
        auto agg = std::make_shared<MRAudioDevice>();
        agg->setDeviceID(out);
        m.setAggregateOutputDevice(agg);
        m.switchRecordType(1);
        QCOMPARE(int(hw->defaultsSet.size()), 1);
        QCOMPARE(hw->defaultsSet[0], std::make_pair(false, out));
        // A nil candidate keeps the previous selection.
        m.setBuiltInputDevice(MRAudioDevice::inputDevices().first());
        m.switchRecordType(0);
        m.switchRecordType(2);
        QCOMPARE(m.selectInputDevice()->UID(), QString("mic"));
    }

    // While the recorder's devices are the defaults, a move of the default
    // output to one of the user's devices is reported once, about when it
    // happened; the loopback device made the default, or a default the
    // server chose because the recorder's devices went (a restart), is none.
    void defaultOutputMoveIsReported_data()
    {
        QTest::addColumn<QString>("to");   // the UID made the default
        QTest::addColumn<bool>("gone");    // the recorder's devices went first
        QTest::addColumn<bool>("lagging"); // no look saw the switch before the move
        QTest::addColumn<int>("reported");
        QTest::newRow("headset") << "headset" << false << false << 1;
        QTest::newRow("loopback device") << "bh" << false << false << 0;
        QTest::newRow("server restarted") << "spk" << true << false << 0;
        QTest::newRow("headset, switch not shown yet") << "headset" << false << true << 1;
        QTest::newRow("server restarted, switch not shown yet") << "spk" << true << true << 0;
    }
    void defaultOutputMoveIsReported()
    {
        QFETCH(QString, to);
        QFETCH(bool, gone);
        QFETCH(bool, lagging);
        QFETCH(int, reported);
        hw->addDevice("HyperX Cloud Stinger Core", "headset", 0, 2, kAudioDeviceTransportTypeUSB);
        MRRecordManager m;
        QSignalSpy left(&m, &MRRecordManager::defaultOutputLeft);
        QCOMPARE(m.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m.aggregateOutputDevice(), 2000);
        // A server that shows a new default late (PipeWire, a busy machine)
        // still shows the user's own at every look before the move.
        hw->showDefaultsLate(lagging);
        m.switchRecordType(2);
        QVERIFY(m.watchingOutput());
        m.checkDefaultOutput();
        m.checkDefaultOutput();
        QCOMPARE(left.size(), 0);
        QElapsedTimer clock;
        clock.start();
        if (gone) {
            hw->removeDevice(hw->idOf("MR-OutputDevice"));
            hw->removeDevice(hw->idOf("MR-InputDevice"));
        }
        hw->setDefault(false, hw->idOf(to.toStdString()));
        hw->showDefaultsLate(false);
        m.checkDefaultOutput();
        m.checkDefaultOutput();
        QCOMPARE(left.size(), reported);
        if (reported) {
            QVERIFY(std::abs(left.at(0).at(0).toLongLong() - clock.msecsSinceReference()) < 1000);
            // Moved back and away again: a second move.
            hw->setDefault(false, hw->idOf("MR-OutputDevice"));
            m.checkDefaultOutput();
            hw->setDefault(false, hw->idOf("spk"));
            m.checkDefaultOutput();
            QCOMPARE(left.size(), 2);
        }
        // Putting the user's default back is the recorder's own doing.
        const int before = left.size();
        hw->setDefault(false, hw->idOf("MR-OutputDevice"));
        m.checkDefaultOutput();
        m.restoreDevice();
        QVERIFY(!m.watchingOutput());
        m.checkDefaultOutput();
        QCOMPARE(left.size(), before);
    }

    // For the next segment the stacked output is rebuilt over an output
    // the user made the default; not over the default a server still shows
    // from before the recorder's own switch.
    void refreshFollowsOnlyTheUsersOutput_data()
    {
        QTest::addColumn<bool>("lagging"); // the server has not shown the switch yet
        QTest::addColumn<bool>("moved");   // the user made the headset the default
        QTest::newRow("user's move") << false << true;
        QTest::newRow("switch not shown yet") << true << false;
    }
    void refreshFollowsOnlyTheUsersOutput()
    {
        QFETCH(bool, lagging);
        QFETCH(bool, moved);
        hw->addDevice("HyperX Cloud Stinger Core", "headset", 0, 2, kAudioDeviceTransportTypeUSB);
        MRRecordManager m;
        QCOMPARE(m.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m.aggregateOutputDevice(), 2000);
        hw->showDefaultsLate(lagging);
        m.switchRecordType(2);
        if (moved)
            hw->setDefault(false, hw->idOf("headset"));
        const size_t made = hw->created.size();
        const int change = m.refreshRouting();
        QCOMPARE(bool(change & MRRecordManager::OutputFollowed), moved);
        QCOMPARE(hw->created.size(), made + (moved ? 1 : 0));
        if (moved)
            QCOMPARE(hw->created.back().subdeviceUIDs.front(), std::string("headset"));
        hw->showDefaultsLate(false);
        m.restoreDevice();
    }

    void releaseRestoresTheSystem()
    {
        {
            MRRecordManager m;
            QCOMPARE(m.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 0);
            QTRY_VERIFY_WITH_TIMEOUT(m.aggregateOutputDevice(), 2000);
            m.switchRecordType(2);
            QCOMPARE(hw->defaultID(true), hw->idOf("MR-InputDevice"));
        }
        QCOMPARE(hw->idOf("MR-InputDevice"), kAudioObjectUnknown);
        QCOMPARE(hw->idOf("MR-OutputDevice"), kAudioObjectUnknown);
        QCOMPARE(hw->defaultID(true), hw->idOf("mic"));
        QCOMPARE(hw->defaultID(false), hw->idOf("spk"));
    }

    // Another copy of the program rebuilt the aggregates after the look-ups,
    // so the held identifiers no longer resolve: the release still removes
    // what carries the aggregates' UIDs, and only aggregates.
    void releaseRemovesReplacedAggregates()
    {
        AudioObjectID newIn, newOut;
        {
            MRRecordManager m;
            QCOMPARE(m.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 0);
            QTRY_VERIFY_WITH_TIMEOUT(m.aggregateOutputDevice() && m.aggregateInputDevcie(), 2000);
            m.switchRecordType(2);
            const AudioObjectID oldIn = m.aggregateInputDevcie()->deviceID();
            const AudioObjectID oldOut = m.aggregateOutputDevice()->deviceID();
            QCOMPARE(hw->destroyAggregateDevice(oldIn), 0);
            QCOMPARE(hw->destroyAggregateDevice(oldOut), 0);
            newIn = hw->addDevice("MR-InputDevice", "MR-InputDevice", 2, 0, kAudioDeviceTransportTypeAggregate);
            newOut = hw->addDevice("MR-OutputDevice", "MR-OutputDevice", 0, 2, kAudioDeviceTransportTypeAggregate);
            hw->journal.clear();
            hw->destroyed.clear();
        }
        QCOMPARE(hw->journal, (std::vector<std::string>{"default input mic", "default output spk",
                                                        "destroy MR-OutputDevice", "destroy MR-InputDevice"}));
        QVERIFY(!hw->hasDevice(newIn));
        QVERIFY(!hw->hasDevice(newOut));

        // Nothing carries the UID any more, or only a device that is no
        // aggregate: nothing is removed, and defaults that never left the
        // user's devices are left alone.
        install(OutputUidTaken);
        {
            MRRecordManager m;
            QCOMPARE(m.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 91);
            auto stale = std::make_shared<MRAudioDevice>();
            stale->setDeviceID(4242);
            stale->setUID("MR-OutputDevice");
            m.setAggregateOutputDevice(stale);
            auto gone = std::make_shared<MRAudioDevice>();
            gone->setDeviceID(4243);
            m.setAggregateInputDevcie(gone);
            QCOMPARE(hw->destroyAggregateDevice(hw->idOf("MR-InputDevice")), 0);
            hw->journal.clear();
        }
        QCOMPARE(hw->journal, std::vector<std::string>());
        QVERIFY(hw->idOf("MR-OutputDevice") != kAudioObjectUnknown);
    }

    // The chosen device's exact name wins over longer names beginning with
    // it, wherever it is listed; a prefix alone still finds the last match.
    void exactNameBeatsPrefix_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("found");
        QTest::newRow("exact first") << QStringList{"USB Mic", "USB Mic 2"} << "USB Mic" << "USB Mic";
        QTest::newRow("exact between") << QStringList{"USB Mic 2", "USB Mic", "USB Mic 3"} << "USB Mic"
                                       << "USB Mic";
        QTest::newRow("prefix only") << QStringList{"USB Mic 2", "USB Mic 3"} << "USB Mic" << "USB Mic 3";
    }
    void exactNameBeatsPrefix()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, wanted);
        QFETCH(QString, found);
        for (const QString &n : names)
            hw->addDevice(n.toStdString(), n.toStdString(), 1, 2, kAudioDeviceTransportTypeUSB);
        MRRecordManager m;
        QCOMPARE(m.prepareDevice(wanted, wanted), 0);
        QCOMPARE(m.builtInputDevice()->name(), found);
        QCOMPARE(m.builtOutputDevice()->name(), found);
    }

    // A machine with only a USB headset: once a recording has made the
    // aggregates the defaults, every reader of the current default still
    // sees the headset, so the next start builds over it again.
    void recorderDevicesAreNeverTheDefault()
    {
        hw = std::make_shared<MemoryAudioBackend>();
        AudioHardwareSetBackend(hw);
        const AudioObjectID usb = hw->addDevice("USB Headset", "usb", 1, 2, kAudioDeviceTransportTypeUSB);
        hw->addDevice("BlackHole 2ch", "bh", 2, 2, kAudioDeviceTransportTypeVirtual);
        hw->setDefault(true, usb);
        hw->setDefault(false, usb);
        OCinterface *bridge = OCinterface::instance();
        MRRecordManager m;
        for (int start = 0; start < 2; ++start) {
            QCOMPARE(bridge->defaultInputDeviceName(), QString("USB Headset"));
            QCOMPARE(bridge->defaultOutputDeviceName(), QString("USB Headset"));
            QCOMPARE(m.prepareDevice(bridge->defaultInputDeviceName(), bridge->defaultOutputDeviceName()), 0);
            QTRY_VERIFY_WITH_TIMEOUT(m.aggregateOutputDevice() && hw->hasDevice(m.aggregateOutputDevice()->deviceID()),
                                     2000);
            m.switchRecordType(start == 0 ? 2 : 1);
            QVERIFY(hw->defaultID(false) == hw->idOf("MR-OutputDevice"));
            QCOMPARE(MRAudioDevice::currentInputDevice()->UID(), QString("usb"));
            QCOMPARE(MRAudioDevice::currentOutputDevice()->UID(), QString("usb"));
        }
        // A crashed run left the aggregates as defaults and nothing remembers
        // the user's choice: the machine's own device is answered instead.
        AudioHardwareSetBackend(hw);
        QCOMPARE(MRAudioDevice::currentOutputDevice()->UID(), QString("usb"));
        QCOMPARE(MRAudioDevice::currentInputDevice()->UID(), QString("usb"));
    }

    // The user's defaults were not the devices the recorder found by name:
    // those defaults come back, before the aggregates go.
    void releaseGivesBackTheUsersOwnDefaults()
    {
        const AudioObjectID usbOut = hw->addDevice("USB Speakers", "usbspk", 0, 2, kAudioDeviceTransportTypeUSB);
        hw->setDefault(false, usbOut);
        {
            MRRecordManager m;
            QCOMPARE(m.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 0);
            QTRY_VERIFY_WITH_TIMEOUT(m.aggregateOutputDevice() && m.aggregateInputDevcie(), 2000);
            m.switchRecordType(2);
            m.switchRecordType(0); // a second switch must not forget the first defaults
            hw->journal.clear();
        }
        // The default input is the microphone itself by now, one of the
        // user's devices: it stays.
        QCOMPARE(hw->journal, (std::vector<std::string>{"default output usbspk", "destroy MR-OutputDevice",
                                                        "destroy MR-InputDevice"}));
    }

    // The user's default input is a headset, and the recorder, preferring
    // the built-in microphone, made that the default: the exit gives the
    // headset back (it stayed on the built-in microphone for good). One the
    // user picks meanwhile stays.
    void releaseGivesBackADefaultTheRecorderChose_data()
    {
        QTest::addColumn<bool>("userPicks");
        QTest::newRow("left as the recorder set it") << false;
        QTest::newRow("picked by the user meanwhile") << true;
    }
    void releaseGivesBackADefaultTheRecorderChose()
    {
        QFETCH(bool, userPicks);
        const AudioObjectID headset = hw->addDevice("WH-1000XM4", "bluez_input.94_DB", 1, 0,
                                                    kAudioDeviceTransportTypeBluetooth);
        const AudioObjectID webcam = hw->addDevice("HD Pro Webcam C920", "webcam", 1, 0, kAudioDeviceTransportTypeUSB);
        hw->setDefault(true, headset);
        {
            MRRecordManager m;
            QCOMPARE(m.prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 0);
            QTRY_VERIFY_WITH_TIMEOUT(m.aggregateOutputDevice() && m.aggregateInputDevcie(), 2000);
            m.switchRecordType(0);
            QCOMPARE(hw->defaultID(true), hw->idOf("mic"));
            if (userPicks)
                hw->setDefault(true, webcam);
        }
        QCOMPARE(hw->defaultID(true), userPicks ? webcam : headset);
        QCOMPARE(hw->defaultID(false), hw->idOf("spk"));
    }

    // A run killed while it recorded: the next start puts the user's
    // defaults back and removes the aggregates. Without what was stored, or
    // with the stored device gone, a device of the machine's own; the
    // loopback device only when nothing else is left. Without a killed run,
    // nothing is changed, even a default the recorder would never pick.
    void leftoversOfAKilledRun_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::addColumn<QStringList>("goneAfterwards"); // devices unplugged after the kill
        QTest::addColumn<QString>("output");             // the default output in the end
        QTest::newRow("stored default") << true << QStringList() << "usbspk";
        QTest::newRow("stored device gone") << true << QStringList{"usbspk"} << "spk";
        QTest::newRow("only the loopback left") << true << QStringList{"usbspk", "spk"} << "bh";
        QTest::newRow("no killed run") << false << QStringList() << "bh";
    }
    void leftoversOfAKilledRun()
    {
        QFETCH(bool, killed);
        QFETCH(QStringList, goneAfterwards);
        QFETCH(QString, output);
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        hw->setDefault(false, hw->addDevice("USB Speakers", "usbspk", 0, 2, kAudioDeviceTransportTypeUSB));
        if (killed) {
            // Never destroyed, as the process it stands for never got to its exit.
            auto *m = new MRRecordManager;
            QCOMPARE(m->prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers"), 0);
            QTRY_VERIFY_WITH_TIMEOUT(m->aggregateOutputDevice() && m->aggregateInputDevcie(), 2000);
            m->switchRecordType(2);
            QCOMPARE(hw->defaultID(false), hw->idOf("MR-OutputDevice"));
        } else {
            hw->setDefault(false, hw->idOf("bh"));
        }
        for (const QString &uid : goneAfterwards)
            hw->removeDevice(hw->idOf(uid.toStdString()));
        AudioHardwareSetBackend(hw); // a new process: nothing remembered
        hw->journal.clear();

        MRRecordManager::removeLeftovers();
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        QCOMPARE(hw->idOf("MR-OutputDevice"), kAudioObjectUnknown);
        QCOMPARE(hw->idOf("MR-InputDevice"), kAudioObjectUnknown);
        QCOMPARE(hw->defaultID(false), hw->idOf(output.toStdString()));
        if (killed) {
            QCOMPARE(hw->defaultID(true), hw->idOf("mic"));
            // The defaults move before the devices go.
            QCOMPARE(hw->journal.at(2), std::string("destroy MR-OutputDevice"));
        } else {
            QVERIFY(hw->journal.empty());
        }
        QVERIFY(!QFile::exists(runtime.path() + "/screenrecord-user-defaults"));
    }

    // "All sound" and "computer sound" need the loopback device: made when
    // missing and removed at exit; one the user had stays.
    void loopbackIsProvidedForComputerSound_data()
    {
        QTest::addColumn<int>("table");
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("made");
        QTest::newRow("all sound, none installed") << int(NoLoopback) << int(AllAudio) << true;
        QTest::newRow("computer sound, none installed") << int(NoLoopback) << int(SysAudio) << true;
        QTest::newRow("microphone, none installed") << int(NoLoopback) << int(AudioMic) << false;
        QTest::newRow("all sound, user's own") << int(Laptop) << int(AllAudio) << false;
    }
    void loopbackIsProvidedForComputerSound()
    {
        QFETCH(int, table);
        QFETCH(int, source);
        QFETCH(bool, made);
        install(table);
        Capture *capture = Capture::instance();
        capture->setAudioSource(source);
        capture->prepareAudioDevice("MacBook Pro Microphone", "MacBook Pro Speakers");
        QCOMPARE(hw->idOf("BlackHole2ch_provided") != kAudioObjectUnknown, made);
        const bool loopback = made || table == Laptop;
        QCOMPARE(hw->idOf("MR-InputDevice") != kAudioObjectUnknown, loopback);
        QTest::qWait(600); // the look-ups of this start
        OCinterface::instance()->restoreAudioDevices();
        QCOMPARE(hw->idOf("BlackHole2ch_provided"), kAudioObjectUnknown);
        QCOMPARE(hw->idOf("bh") != kAudioObjectUnknown, table == Laptop);
        QCOMPARE(hw->idOf("MR-InputDevice"), kAudioObjectUnknown);
        QCOMPARE(hw->idOf("MR-OutputDevice"), kAudioObjectUnknown);
    }

    // ---- the bridge ----

    void defaultInputName_data()
    {
        QTest::addColumn<QStringList>("builtIns");
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<int>("defaultIndex"); // into others, -1 for none
        QTest::addColumn<QString>("name");
        QTest::newRow("external prefix") << QStringList{"MacBook Pro Microphone"}
                                         << QStringList{"External Microphone (USB Audio)"} << -1
                                         << "External Microphone";
        QTest::newRow("external in Chinese") << QStringList{"MacBook Pro Microphone"}
                                             << QStringList{"外置麦克风 2"} << -1 << "外置麦克风";
        QTest::newRow("last built-in") << QStringList{"MacBook Pro Microphone", "Built-in Line Input"}
                                       << QStringList{"USB Mic"} << 0 << "Built-in Line Input";
        QTest::newRow("current default") << QStringList() << QStringList{"USB Mic", "Other Mic"} << 1
                                         << "Other Mic";
        QTest::newRow("empty") << QStringList() << QStringList{"USB Mic"} << -1 << "";
    }
    void defaultInputName()
    {
        QFETCH(QStringList, builtIns);
        QFETCH(QStringList, others);
        QFETCH(int, defaultIndex);
        QFETCH(QString, name);
        hw = std::make_shared<MemoryAudioBackend>();
        AudioHardwareSetBackend(hw);
        for (const QString &n : builtIns)
            hw->addDevice(n.toStdString(), n.toStdString(), 1, 0);
        for (int i = 0; i < others.size(); ++i) {
            AudioObjectID id = hw->addDevice(others[i].toStdString(), others[i].toStdString(), 1, 0,
                                             kAudioDeviceTransportTypeUSB);
            if (i == defaultIndex)
                hw->setDefault(true, id);
        }
        QCOMPARE(OCinterface::instance()->defaultInputDeviceName(), name);
    }

    void defaultOutputName()
    {
        // Of several built-in outputs the current default wins.
        hw->addDevice("MacBook Pro Headphones", "hp-jack", 0, 2);
        QCOMPARE(OCinterface::instance()->defaultOutputDeviceName(), QString("MacBook Pro Speakers"));
        hw->setDefault(false, hw->idOf("hp-jack"));
        QCOMPARE(OCinterface::instance()->defaultOutputDeviceName(), QString("MacBook Pro Headphones"));

        hw->addDevice("External Headphones (Jack)", "hp", 0, 2, kAudioDeviceTransportTypeUnknown);
        QCOMPARE(OCinterface::instance()->defaultOutputDeviceName(), QString("External Headphones"));
        install(Laptop);
        QCOMPARE(OCinterface::instance()->defaultOutputDeviceName(), QString("MacBook Pro Speakers"));
    }

    void pickableListsLeaveOutLoopbackAndAggregates()
    {
        hw->addDevice("BlackHole 2ch (second)", "bh2", 2, 2, kAudioDeviceTransportTypeVirtual);
        hw->addDevice("Soundflower (64ch)", "sf", 64, 64, kAudioDeviceTransportTypeVirtual);
        hw->addDevice("MR-InputDevice", "MR-InputDevice", 2, 0, kAudioDeviceTransportTypeAggregate);
        hw->addDevice("MR-OutputDevice", "MR-OutputDevice", 0, 2, kAudioDeviceTransportTypeAggregate);
        hw->addDevice("USB Headset", "usb", 1, 2, kAudioDeviceTransportTypeUSB);
        const QMap<QString, QString> in = OCinterface::instance()->inputDevices();
        QCOMPARE(in.keys(), QStringList({"mic", "usb"}));
        QCOMPARE(in.value("usb"), QString("USB Headset"));
        const QMap<QString, QString> out = OCinterface::instance()->outputDevices();
        QCOMPARE(out.keys(), QStringList({"spk", "usb"}));
        QVERIFY(OCinterface::instance()->isBlackHoleInstalled());
        install(NoLoopback);
        QVERIFY(!OCinterface::instance()->isBlackHoleInstalled());
    }

    void bridgeSwitchMapsSoundSources_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("input"); // empty: nothing is switched
        QTest::newRow("all sound") << 0 << "MR-InputDevice";
        QTest::newRow("computer sound") << 1 << "bh";
        QTest::newRow("microphone") << 2 << "mic";
        QTest::newRow("none") << 3 << "mic";
        QTest::newRow("4 ignored") << 4 << "";
        QTest::newRow("-1 ignored") << -1 << "";
    }
    void bridgeSwitchMapsSoundSources()
    {
        QFETCH(int, source);
        QFETCH(QString, input);
        OCinterface *bridge = OCinterface::instance();
        bridge->prepareDevice("MacBook Pro Microphone", "MacBook Pro Speakers");
        QTRY_VERIFY_WITH_TIMEOUT(bridge->recordManager()->aggregateOutputDevice()
                                     && hw->hasDevice(bridge->recordManager()->aggregateOutputDevice()->deviceID()),
                                 2000);
        hw->defaultsSet.clear();
        bridge->switchRecordType(source);
        if (input.isEmpty()) {
            QVERIFY(hw->defaultsSet.empty());
        } else {
            QCOMPARE(hw->defaultID(true), hw->idOf(input.toStdString()));
            QCOMPARE(hw->defaultID(false), hw->idOf("MR-OutputDevice"));
        }
    }
};

QTEST_GUILESS_MAIN(TestRouting)
#include "tst_routing.moc"

// The audio hardware over the private PulseAudio server of the test harness:
// the fixture devices, the aggregates as other programs see them, and what
// the routing actually sends where.
#include "AudioHardware.h"
#include "CaptureInputDevices.h"
#include "MRAudioDevice.h"
#include "MRRecordManager.h"
#include "PulseAudioBackend.h"
#include "SoundProbe.h"

#include <QtTest>
#include <future>

namespace {

using SoundProbe::pactl;
using SoundProbe::shortNames;


// The input aggregate: its mixing sink, a loopback from each of its two
// sub-devices, the remap source; the output: the remap sink over the loopback
// device, a loopback from its monitor to the speakers.
constexpr int kBothAggregatesModules = 6;

int taggedModules()
{
    return pactl({"list", "short", "modules"}).split('\n').filter("screenrecord.aggregate=").size();
}

const char *const kMic = "MacBook Pro Microphone";
const char *const kSpeakers = "MacBook Pro Speakers";

} // namespace

class TestPulseAudio : public QObject
{
    Q_OBJECT

    void prepare(MRRecordManager &m)
    {
        QCOMPARE(m.prepareDevice(kMic, kSpeakers), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m.aggregateOutputDevice() && m.aggregateInputDevcie(), 3000);
    }

private slots:
    void initTestCase()
    {
        if (!SoundProbe::privateServer())
            QSKIP("needs the private sound server of scripts/harness.sh");
        AudioHardwareSetBackend(std::make_shared<PulseAudioBackend>());
        // Start from the fixture, whatever an earlier test left.
        for (const QString &line : pactl({"list", "short", "modules"}).split('\n'))
            if (line.contains("screenrecord.aggregate="))
                pactl({"unload-module", line.section('\t', 0, 0)});
        pactl({"set-default-source", "builtin_mic"});
        pactl({"set-default-sink", "builtin_output"});
    }

    void cleanup()
    {
        // Every test leaves the fixture as it found it.
        QCOMPARE(taggedModules(), 0);
        QCOMPARE(pactl({"get-default-source"}), QString("builtin_mic"));
        QCOMPARE(pactl({"get-default-sink"}), QString("builtin_output"));
    }

    void fixtureDevices()
    {
        const auto inputs = MRAudioDevice::inputDevices();
        const auto outputs = MRAudioDevice::outputDevices();
        QStringList in, out;
        for (const auto &d : inputs)
            in << d->name() + "|" + d->UID() + (d->isBuiltIn() ? "|built-in" : "");
        for (const auto &d : outputs)
            out << d->name() + "|" + d->UID() + (d->isBuiltIn() ? "|built-in" : "");
        QCOMPARE(in, QStringList({"MacBook Pro Microphone|builtin_mic|built-in",
                                  "BlackHole 2ch|BlackHole_2ch_in"}));
        QCOMPARE(out, QStringList({"MacBook Pro Speakers|builtin_output|built-in",
                                   "BlackHole 2ch|BlackHole_2ch"}));
        QCOMPARE(inputs[0]->inputChannelCount(), 1);
        QCOMPARE(outputs[1]->outputChannelCount(), 2);
        QCOMPARE(MRAudioDevice::currentInputDevice()->name(), QString(kMic));
        QCOMPARE(MRAudioDevice::currentOutputDevice()->name(), QString(kSpeakers));

        // The ffmpeg front end's list agrees with the routing's.
        const auto capture = listInputDevicesForCapture();
        QCOMPARE(int(capture.size()), inputs.size());
        for (int i = 0; i < inputs.size(); ++i) {
            QCOMPARE(QString::fromStdString(capture[size_t(i)].name), inputs[i]->name());
            QCOMPARE(QString::fromStdString(capture[size_t(i)].sourceName), inputs[i]->UID());
        }
    }

    void prepareMakesDevicesOthersSee()
    {
        MRRecordManager m;
        prepare(m);
        QCOMPARE(shortNames("sources").count("MR-InputDevice"), 1);
        QCOMPARE(shortNames("sinks").count("MR-OutputDevice"), 1);
        QVERIFY(pactl({"list", "sources"}).contains("Description: MR-InputDevice"));
        QCOMPARE(m.aggregateInputDevcie()->UID(), QString("MR-InputDevice"));
        QCOMPARE(m.aggregateOutputDevice()->UID(), QString("MR-OutputDevice"));
        // The mixing sink inside the input aggregate is not an output to offer.
        for (const auto &d : MRAudioDevice::outputDevices())
            QVERIFY2(!d->UID().contains("_mix"), qPrintable(d->UID()));
        // The front end now offers the aggregate too.
        bool listed = false;
        for (const auto &d : listInputDevicesForCapture())
            listed = listed || (d.name == "MR-InputDevice" && d.sourceName == "MR-InputDevice");
        QVERIFY(listed);
        const int modules = taggedModules();
        QCOMPARE(modules, kBothAggregatesModules);

        // A second preparation replaces both, leaving one of each.
        const AudioDeviceID oldIn = m.aggregateInputDevcie()->deviceID();
        const AudioDeviceID oldOut = m.aggregateOutputDevice()->deviceID();
        QCOMPARE(m.prepareDevice(kMic, kSpeakers), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m.aggregateInputDevcie()->deviceID() != oldIn, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(m.aggregateOutputDevice()->deviceID() != oldOut, 3000);
        QCOMPARE(shortNames("sources").count("MR-InputDevice"), 1);
        QCOMPARE(shortNames("sinks").count("MR-OutputDevice"), 1);
        QCOMPARE(shortNames("sinks").count("MR-InputDevice_mix"), 1);
        QCOMPARE(taggedModules(), modules);
    }

    // A name that could end its quoted module argument, or that holds the
    // tag's key, is refused before any module is loaded.
    void unsafeNamesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("stacked");
        QTest::newRow("tick") << "it's" << false;
        QTest::newRow("double quote") << "say \"x\"" << true;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("newline") << "a\nb" << true;
        QTest::newRow("tag key") << "x screenrecord.aggregate=MR-OutputDevice" << false;
        QTest::newRow("empty") << "" << true;
    }

    void unsafeNamesAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(bool, stacked);
        PulseAudioBackend backend;
        AggregateDeviceDescription desc;
        desc.name = name.toStdString();
        desc.uid = "MR-Refused";
        desc.subdeviceUIDs = {stacked ? "builtin_output" : "builtin_mic"};
        desc.stacked = stacked;
        AudioObjectID id = kAudioObjectUnknown;
        QCOMPARE(backend.createAggregateDevice(desc, &id), OSStatus(kAudioHardwareIllegalOperationError));
        QCOMPARE(id, AudioObjectID(kAudioObjectUnknown));
    }

    // An aggregate half left by an earlier process (its exposed device gone,
    // the modules feeding it still loaded) is cleared before a new one.
    void leftoverGroupIsRemoved()
    {
        {
            MRRecordManager m;
            prepare(m);
            const QString list = pactl({"list", "short", "modules"});
            for (const QString &line : list.split('\n'))
                if (line.contains("module-remap-source") && line.contains("MR-InputDevice"))
                    pactl({"unload-module", line.section('\t', 0, 0)});
            QVERIFY(!shortNames("sources").contains("MR-InputDevice"));
            QCOMPARE(m.prepareDevice(kMic, kSpeakers), 0);
            QCOMPARE(shortNames("sinks").count("MR-InputDevice_mix"), 1);
            QCOMPARE(taggedModules(), kBothAggregatesModules);
            QTRY_VERIFY_WITH_TIMEOUT(shortNames("sources").contains("MR-InputDevice"), 3000);
            QTest::qWait(600); // let the look-ups settle before the release
        }
    }

    void routedSound_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("defaultSource");
        QTest::addColumn<bool>("sine");
        QTest::addColumn<bool>("tone");
        QTest::newRow("aggregate") << 2 << "MR-InputDevice" << true << true;
        QTest::newRow("loopback") << 1 << "BlackHole_2ch_in" << false << true;
        QTest::newRow("microphone") << 0 << "builtin_mic" << true << false;
    }
    // After the switch a tone played to the default output is heard on the
    // built-in output and reaches the default input as the routing chose.
    void routedSound()
    {
        QFETCH(int, type);
        QFETCH(QString, defaultSource);
        QFETCH(bool, sine);
        QFETCH(bool, tone);
        MRRecordManager m;
        prepare(m);
        m.switchRecordType(quint64(type));
        QCOMPARE(pactl({"get-default-source"}), defaultSource);
        QCOMPARE(pactl({"get-default-sink"}), QString("MR-OutputDevice"));

        QProcess *player = SoundProbe::playTone(1000, this);
        QVERIFY(SoundProbe::waitUntilHeard(1000));
        std::vector<int16_t> recorded;
        std::vector<int16_t> heard;
        // Both at once: what the default input gives and what the speakers play.
        auto fromDefault = std::async(std::launch::async, [] { return SoundProbe::recordSource("@DEFAULT_SOURCE@", 1.5); });
        heard = SoundProbe::recordSource("builtin_output.monitor", 1.5);
        recorded = fromDefault.get();
        SoundProbe::stopTone(player);

        const double heardTone = SoundProbe::amplitude(heard, 1000);
        const double toneLevel = SoundProbe::amplitude(recorded, 1000);
        const double sineLevel = SoundProbe::amplitude(recorded, 440);
        qInfo("speakers 1000 Hz %.4f; default input 440 Hz %.4f, 1000 Hz %.4f", heardTone, sineLevel, toneLevel);
        QVERIFY(recorded.size() > SoundProbe::kRate);
        QVERIFY(heardTone > SoundProbe::kPresent);
        QVERIFY(SoundProbe::amplitude(heard, 440) < SoundProbe::kAbsent);
        QVERIFY(tone ? toneLevel > SoundProbe::kPresent : toneLevel < SoundProbe::kAbsent);
        QVERIFY(sine ? sineLevel > SoundProbe::kPresent : sineLevel < SoundProbe::kAbsent);
    }

    // Rebuilding the aggregates while sound plays into the stacked output and
    // a program records from the aggregate input (the streams are attached
    // to the very modules being unloaded) leaves the server running, the
    // groups whole, and the user still hearing the computer.
    void rebuildWhileStreamsAreAttached()
    {
        QProcess *player = nullptr;
        QProcess recorder;
        {
            MRRecordManager m;
            prepare(m);
            m.switchRecordType(2);
            player = SoundProbe::playTone(1000, this);
            QVERIFY(SoundProbe::waitUntilHeard(1000));
            recorder.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "pulse", "-i",
                                      "MR-InputDevice", "-t", "30", "-f", "null", "-"});
            QVERIFY(recorder.waitForStarted());
            for (int round = 0; round < 4; ++round) {
                QTest::qWait(150 * round);
                QCOMPARE(m.prepareDevice(kMic, kSpeakers), 0);
                QTest::qWait(600); // the look-ups of this round
                m.switchRecordType(quint64(round % 3));
                QVERIFY2(!pactl({"info"}).isEmpty(), "the sound server went away");
                QCOMPARE(taggedModules(), kBothAggregatesModules);
            }
            m.switchRecordType(2);
            QVERIFY(SoundProbe::waitUntilHeard(1000));
        } // the release removes both aggregates with the streams still attached
        QVERIFY2(!pactl({"info"}).isEmpty(), "the sound server went away");
        SoundProbe::stopTone(player);
        recorder.kill();
        recorder.waitForFinished(3000);
    }

    // Speakers that go away while the computer is recorded and come back (a
    // headset unplugged and plugged in again) play the computer again, as
    // they did before they went; the recording's own path never stopped.
    void returningSpeakersPlayAgain()
    {
        MRRecordManager m;
        prepare(m);
        m.switchRecordType(2);
        QProcess *player = SoundProbe::playTone(1000, this);
        const auto stop = qScopeGuard([player] { SoundProbe::stopTone(player); });
        QVERIFY(SoundProbe::waitUntilHeard(1000));
        QString module, arguments;
        for (const QString &line : pactl({"list", "short", "modules"}).split('\n')) {
            if (line.contains("sink_name=builtin_output ")) {
                module = line.section('\t', 0, 0);
                arguments = line.section('\t', 2, 2);
            }
        }
        QVERIFY2(!module.isEmpty(), "the speakers are not made by a module here");
        pactl({"unload-module", module});
        QTRY_VERIFY_WITH_TIMEOUT(!shortNames("sinks").contains("builtin_output"), 5000);
        QTest::qWait(1500);
        QVERIFY(SoundProbe::waitUntilHeard(1000, "BlackHole_2ch.monitor"));
        QVERIFY(!pactl({"load-module", "module-null-sink", arguments}).isEmpty());
        QVERIFY(SoundProbe::waitUntilHeard(1000));
        QVERIFY(SoundProbe::waitUntilHeard(1000, "BlackHole_2ch.monitor"));
        QCOMPARE(taggedModules(), kBothAggregatesModules); // fed once, not twice
    }

    void unreachableServerHasNoDevices()
    {
        const QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/screenrecord-harness/native");
        AudioHardwareSetBackend(std::make_shared<PulseAudioBackend>());
        const bool noInputs = MRAudioDevice::inputDevices().isEmpty();
        const bool noOutputs = MRAudioDevice::outputDevices().isEmpty();
        const bool noDefault = !MRAudioDevice::currentInputDevice();
        const bool noCapture = listInputDevicesForCapture().empty();
        int code;
        {
            MRRecordManager m;
            code = m.prepareDevice(kMic, kSpeakers);
        }
        qputenv("PULSE_SERVER", saved);
        AudioHardwareSetBackend(std::make_shared<PulseAudioBackend>());
        QVERIFY(noInputs);
        QVERIFY(noOutputs);
        QVERIFY(noDefault);
        QVERIFY(noCapture);
        QCOMPARE(code, 80);
    }
};

QTEST_GUILESS_MAIN(TestPulseAudio)
#include "tst_pulseaudio.moc"

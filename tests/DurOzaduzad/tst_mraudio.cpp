// The device list and the audio toolbox over the in-memory audio hardware.
#include "AudioHardware.h"
#include "ChildProcess.h"
#include "MRAudioDevice.h"
#include "MRAudioUtilities.h"
#include "MemoryAudioBackend.h"

#include <QtTest>

namespace {

// Collects the devices' names in list order, so a QCOMPARE against a name list checks both which
// devices are present and the order they came in.
QStringList names(const QList<MRAudioDevicePtr> &list)
{
    QStringList out;
    for (const auto &d : list)
        out << d->name();
    return out;
}

} // namespace

// Each test function gets a fresh in-memory backend from init, which Qt Test runs before every
// test. Devices added in one test therefore never show up in another. Tests that expect the
// process to end run that call through runInChild, so the test runner keeps going.
class TestMRAudio : public QObject
{
    Q_OBJECT
    std::shared_ptr<MemoryAudioBackend> hw;

private slots:
    void init()
    {
        // A new backend per test also restarts device IDs, which is why equalityAndDescription can
        // expect deviceID 100 for the first device it adds.
        hw = std::make_shared<MemoryAudioBackend>();
        AudioHardwareSetBackend(hw);
        // Turns exit-on-failure on before every test. The checkResult rows change this setting
        // only inside their child process, so the change does not carry over.
        MRAudioUtilities::setShouldExitOnCheckResultFail(true);
    }
    // Detaches the backend after the last test so nothing is left pointing at it.
    void cleanupTestCase() { AudioHardwareSetBackend(nullptr); }

    void listsSplitByChannelsInSystemOrder()
    {
        // The order of addDevice calls is the order the system reports. A device with 0 inputs
        // lands only in the output list, and the reverse also holds. A device with both, like the
        // virtual one here, lands in both lists. One with neither lands in no list.
        hw->addDevice("MacBook Pro Microphone", "mic", 1, 0);
        hw->addDevice("MacBook Pro Speakers", "spk", 0, 2);
        hw->addDevice("BlackHole 2ch", "bh", 2, 2, kAudioDeviceTransportTypeVirtual);
        hw->addDevice("Silent", "none", 0, 0);
        QCOMPARE(names(MRAudioDevice::inputDevices()),
                 QStringList({"MacBook Pro Microphone", "BlackHole 2ch"}));
        QCOMPARE(names(MRAudioDevice::outputDevices()),
                 QStringList({"MacBook Pro Speakers", "BlackHole 2ch"}));
        // devices() is not filtered by channels, so the channel-less "Silent" device is still
        // counted: 4 devices, not 3.
        QCOMPARE(MRAudioDevice::devices().size(), 4);

        const MRAudioDevicePtr mic = MRAudioDevice::inputDevices().first();
        QCOMPARE(mic->UID(), QString("mic"));
        // The manufacturer and isBuiltIn values come from what the in-memory backend reports for
        // this device. The virtual-transport device at the end of the input list reports as not
        // built in.
        QCOMPARE(mic->manufacturer(), QString("Apple Inc."));
        QCOMPARE(mic->inputChannelCount(), 1);
        QCOMPARE(mic->outputChannelCount(), 0);
        QVERIFY(mic->isBuiltIn());
        QVERIFY(!MRAudioDevice::inputDevices().last()->isBuiltIn());
    }

    // Unreadable properties: "?" texts, the 4/2 channel fall-back that puts a
    // device in both lists, and "not built in".
    void unreadablePropertiesFallBack()
    {
        // The device is created with 0 inputs and 1 output. Once its stream configuration fails,
        // both counts come from the fall-back (4 in, 2 out). That is why it appears in both lists.
        AudioObjectID id = hw->addDevice("Broken", "broken", 0, 1);
        hw->failProperty(id, kAudioObjectPropertyName, kAudioHardwareUnspecifiedError);
        hw->failProperty(id, kAudioObjectPropertyManufacturer, kAudioHardwareUnspecifiedError);
        hw->failProperty(id, kAudioDevicePropertyDeviceUID, kAudioHardwareUnspecifiedError);
        hw->failProperty(id, kAudioDevicePropertyStreamConfiguration, kAudioHardwareUnspecifiedError);
        hw->failProperty(id, kAudioDevicePropertyTransportType, kAudioHardwareUnspecifiedError);

        const auto inputs = MRAudioDevice::inputDevices();
        const auto outputs = MRAudioDevice::outputDevices();
        QCOMPARE(inputs.size(), 1);
        QCOMPARE(outputs.size(), 1);
        const MRAudioDevicePtr d = inputs.first();
        QCOMPARE(d->name(), QString("?"));
        QCOMPARE(d->manufacturer(), QString("?"));
        QCOMPARE(d->UID(), QString("?"));
        QCOMPARE(d->inputChannelCount(), 4);
        QCOMPARE(d->outputChannelCount(), 2);
        QVERIFY(!d->isBuiltIn());

        // Only the failing scope falls back.
        AudioObjectID half = hw->addDevice("Half", "half", 0, 2);
        // The failure is limited to the input scope. Input falls back to 4, while output is still
        // read from the device as its real 2.
        hw->failProperty(half, kAudioDevicePropertyStreamConfiguration,
                         kAudioHardwareUnspecifiedError, kAudioObjectPropertyScopeInput);
        QCOMPARE(MRAudioDevice::channelCountForScope(kAudioObjectPropertyScopeInput, half), 4);
        QCOMPARE(MRAudioDevice::channelCountForScope(kAudioObjectPropertyScopeOutput, half), 2);
    }

    void currentDevicesAreNeverBuiltInAndMayBeMissing()
    {
        // With no default input set, currentInputDevice returns null rather than some other
        // device.
        AudioObjectID mic = hw->addDevice("MacBook Pro Microphone", "mic", 1, 0);
        QVERIFY(!MRAudioDevice::currentInputDevice());
        hw->setDefault(true, mic);
        MRAudioDevicePtr current = MRAudioDevice::currentInputDevice();
        QVERIFY(current);
        QCOMPARE(current->name(), QString("MacBook Pro Microphone"));
        QCOMPARE(current->deviceID(), mic);
        QCOMPARE(current->inputChannelCount(), 1);
        // The list view reports this same microphone as built in, but the current-device object
        // does not.
        QVERIFY(!current->isBuiltIn());
        // Only the input default was set, so there is still no current output device.
        QVERIFY(!MRAudioDevice::currentOutputDevice());
    }

    void equalityAndDescription()
    {
        hw->addDevice("MacBook Pro Microphone", "mic", 1, 0);
        // Each devices() call builds new objects. The two pointers therefore differ, while isEqual
        // still matches them by content.
        MRAudioDevicePtr a = MRAudioDevice::devices().first();
        MRAudioDevicePtr b = MRAudioDevice::devices().first();
        QVERIFY(a != b);
        QVERIFY(a->isEqual(b.get()));
        QObject notADevice;
        QVERIFY(!a->isEqual(&notADevice));
        QVERIFY(!a->isEqual(nullptr));
        // Only the start and the end of the description are fixed by this test. Whatever sits
        // between the "<MRAudioDevice: " prefix and the field list is not checked.
        QVERIFY(a->description().endsWith(
            "{ deviceID: 100, manufacturer: Apple Inc., name: MacBook Pro Microphone, UID: mic, "
            "inputChannelCount: 1, outputChannelCount: 0 }"));
        QVERIFY(a->description().startsWith("<MRAudioDevice: "));
    }

    void enumerationStopsWhenAsked()
    {
        hw->addDevice("One", "1", 1, 0);
        hw->addDevice("Two", "2", 1, 0);
        int calls = 0;
        // Setting *stop on the first device ends the walk, so with two devices the block runs
        // once.
        MRAudioDevice::enumerateDevicesUsingBlock([&](MRAudioDevicePtr, bool *stop) {
            ++calls;
            *stop = true;
        });
        QCOMPARE(calls, 1);
        // A null block is accepted without crashing.
        MRAudioDevice::enumerateDevicesUsingBlock(nullptr);
    }

    // Each row gives the status to check, the exit flag, the child's expected exit status and its
    // expected output. A printable four-character code is shown quoted. Other codes are shown in
    // decimal: -50 stays negative, and 0x01020304 has unprintable bytes, so it prints as 16909060.
    // With the flag cleared, the message is still printed but the child returns normally with 0.
    void checkResult_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("exitFlag");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("success") << 0 << true << 0 << QByteArray();
        QTest::newRow("four-char code") << int(fourCC("fmt?")) << true << -1
                                        << QByteArray("Error: opening the file ('fmt?')\n");
        QTest::newRow("negative") << -50 << true << -1
                                  << QByteArray("Error: opening the file (-50)\n");
        QTest::newRow("unprintable") << 0x01020304 << true << -1
                                     << QByteArray("Error: opening the file (16909060)\n");
        QTest::newRow("flag cleared") << -50 << false << 0
                                      << QByteArray("Error: opening the file (-50)\n");
    }
    void checkResult()
    {
        QFETCH(int, status);
        QFETCH(bool, exitFlag);
        QFETCH(int, exitStatus);
        QFETCH(QByteArray, line);
        // checkResult may end the process, so it runs in a child whose exit status and printed
        // output are captured.
        ChildOutcome r = runInChild([&] {
            MRAudioUtilities::setShouldExitOnCheckResultFail(exitFlag);
            MRAudioUtilities::checkResult(status, "opening the file");
        });
        QCOMPARE(r.exitStatus, exitStatus);
        QCOMPARE(r.output, line);
    }

    // A device list that cannot be read ends the process.
    void unreadableDeviceListEndsTheProcess()
    {
        hw->addDevice("MacBook Pro Microphone", "mic", 1, 0);
        // The size query for the system object's device list fails. The printed error names that
        // step and shows the status as a quoted four-character code.
        hw->failProperty(kAudioObjectSystemObject, kAudioHardwarePropertyDevices,
                         kAudioHardwareUnknownPropertyError);
        ChildOutcome r = runInChild([] { MRAudioDevice::inputDevices(); });
        QCOMPARE(r.exitStatus, -1);
        QCOMPARE(r.output, QByteArray("Error: Failed to get data size ('who?')\n"));
    }

    void codeText()
    {
        // A printable four-character code is wrapped in quotes. Zero prints as plain "0".
        // UInt32(-50) is printed as the signed -50, not as a large unsigned number.
        QCOMPARE(MRAudioUtilities::stringFromUInt32Code(fourCC("lpcm")), QString("'lpcm'"));
        QCOMPARE(MRAudioUtilities::stringFromUInt32Code(0), QString("0"));
        QCOMPARE(MRAudioUtilities::stringFromUInt32Code(UInt32(-50)), QString("-50"));
    }

    void displayTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // 59.2 seconds rounds up to 60, which shows as 01:00. 3725 seconds is 1 h 2 min 5 s, and
        // the hour is dropped to give 02:05.
        QTest::newRow("rounds up") << 59.2 << "01:00";
        QTest::newRow("drops hours") << 3725.0 << "02:05";
        QTest::newRow("zero") << 0.0 << "00:00";
    }
    void displayTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(MRAudioUtilities::displayTimeStringFromSeconds(seconds), text);
    }

    void noteNames_data()
    {
        QTest::addColumn<float>("frequency");
        QTest::addColumn<QString>("name");
        // Frequencies are near, not exactly on, the equal-tempered pitches. B3 and C4 together
        // check that the octave number changes between B and C.
        QTest::newRow("A4") << 440.0f << "A4";
        QTest::newRow("A#4") << 466.2f << "A#4";
        QTest::newRow("C4") << 261.6f << "C4";
        QTest::newRow("B3") << 246.9f << "B3";
        QTest::newRow("B2") << 123.5f << "B2";
        QTest::newRow("E5") << 659.3f << "E5";
    }
    void noteNames()
    {
        QFETCH(float, frequency);
        QFETCH(QString, name);
        QCOMPARE(MRAudioUtilities::noteNameStringForFrequency(frequency, true), name);
        // With false the octave digit is left off, e.g. "A#4" becomes "A#", which chopped(1)
        // reproduces.
        QCOMPARE(MRAudioUtilities::noteNameStringForFrequency(frequency, false), name.chopped(1));
    }

    // Only a colour of four components is copied: a grey one (white and
    // alpha) leaves the outputs as they were.
    void colorComponents()
    {
        // The outputs are seeded with -1, so it is visible whether a call wrote to them. Only the
        // first, four-component colour does.
        double r = -1, g = -1, b = -1, a = -1;
        MRAudioUtilities::getColorComponentsFromCGColor(CGColor::genericRGB(0.1, 0.2, 0.3, 0.4), &r, &g, &b, &a);
        QCOMPARE(QList<double>({r, g, b, a}), QList<double>({0.1, 0.2, 0.3, 0.4}));
        MRAudioUtilities::getColorComponentsFromCGColor(CGColor::genericGray(0.5, 1.0), &r, &g, &b, &a);
        QCOMPARE(QList<double>({r, g, b, a}), QList<double>({0.1, 0.2, 0.3, 0.4}));
        // A default-constructed colour leaves the outputs unchanged too.
        MRAudioUtilities::getColorComponentsFromCGColor(CGColor(), &r, &g, &b, &a);
        QCOMPARE(QList<double>({r, g, b, a}), QList<double>({0.1, 0.2, 0.3, 0.4}));
    }

    void bufferLists()
    {
        // Interleaved means one buffer holding both channels: 512 frames × 2 channels × 4-byte
        // floats = 4096 bytes. Index 1023 is the last sample, and it reads as zero.
        AudioBufferList *inter = MRAudioUtilities::audioBufferListWithNumberOfFrames(512, 2, true);
        QCOMPARE(inter->mNumberBuffers, 1u);
        QCOMPARE(inter->mBuffers[0].mNumberChannels, 2u);
        QCOMPARE(inter->mBuffers[0].mDataByteSize, 4096u);
        QCOMPARE(static_cast<float *>(inter->mBuffers[0].mData)[1023], 0.0f);
        MRAudioUtilities::freeBufferList(inter);

        // Planar means one single-channel buffer per channel, each 512 × 4 = 2048 bytes.
        AudioBufferList *planar = MRAudioUtilities::audioBufferListWithNumberOfFrames(512, 2, false);
        QCOMPARE(planar->mNumberBuffers, 2u);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(planar->mBuffers[i].mNumberChannels, 1u);
            QCOMPARE(planar->mBuffers[i].mDataByteSize, 2048u);
        }
        MRAudioUtilities::freeBufferList(planar);
        // Freeing null is accepted.
        MRAudioUtilities::freeBufferList(nullptr);
        // No channels: no room for even one buffer entry, so no list.
        QVERIFY(!MRAudioUtilities::audioBufferListWithNumberOfFrames(512, 0, true));
        QVERIFY(!MRAudioUtilities::audioBufferListWithNumberOfFrames(512, 0, false));

        // Three buffers of 16 floats each. Writing f[2][15] touches the last sample of the last
        // buffer.
        float **f = MRAudioUtilities::floatBuffersWithNumberOfFrames(16, 3);
        f[2][15] = 1.0f;
        MRAudioUtilities::freeFloatBuffers(f, 3);
        MRAudioUtilities::freeFloatBuffers(nullptr, 3);
    }

    void formats()
    {
        // Stereo AIFF uses 8 bytes per frame, so 4 bytes per sample. Flags 0x0E are the
        // big-endian, signed-integer and packed bits, with no float bit.
        AudioStreamBasicDescription aiff = MRAudioUtilities::AIFFFormatWithNumberOfChannels(2, 44100);
        QCOMPARE(aiff.mFormatFlags, 0x0Eu);
        QCOMPARE(aiff.mBytesPerFrame, 8u);
        QVERIFY(!MRAudioUtilities::isFloatFormat(aiff));
        AudioStreamBasicDescription nonInter =
            MRAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(48000);
        QVERIFY(MRAudioUtilities::isFloatFormat(nonInter));
        QVERIFY(!MRAudioUtilities::isInterleaved(nonInter));
        // A non-interleaved frame counts one channel's sample per buffer, 4 bytes, even though
        // mChannelsPerFrame stays 2.
        QCOMPARE(nonInter.mBytesPerFrame, 4u);
        QCOMPARE(nonInter.mChannelsPerFrame, 2u);
        AudioStreamBasicDescription inter = MRAudioUtilities::stereoFloatInterleavedFormatWithSampleRate(48000);
        QCOMPARE(inter.mBytesPerFrame, 8u);
        QVERIFY(MRAudioUtilities::isInterleaved(inter));

        AudioStreamBasicDescription m4a = MRAudioUtilities::M4AFormatWithNumberOfChannels(2, 44100);
        QCOMPARE(m4a.mFormatID, UInt32(kAudioFormatMPEG4AAC));
        // AAC packs 1024 frames per packet and is not linear PCM.
        QCOMPARE(m4a.mFramesPerPacket, 1024u);
        QVERIFY(!MRAudioUtilities::isLinearPCM(m4a));

        AudioStreamBasicDescription c = MRAudioUtilities::monoFloatFormatWithSampleRate(22050);
        // Rewrites the mono format as canonical 2-channel non-interleaved. Flags 0x29 are the
        // float, packed and non-interleaved bits, and bytes per frame is one float. The 22050
        // sample rate is kept.
        MRAudioUtilities::setCanonicalAudioStreamBasicDescription(&c, 2, false);
        QCOMPARE(c.mFormatFlags, 0x29u);
        QCOMPARE(c.mBytesPerFrame, 4u);
        QCOMPARE(c.mSampleRate, 22050.0);

        const QString text = MRAudioUtilities::stringForAudioStreamBasicDescription(inter);
        // Labels are padded to line up, and the description ends with the interleaved and float
        // lines.
        QVERIFY(text.contains("Format ID:                 lpcm,"));
        QVERIFY(text.endsWith("IsInterleaved:       1,\nIsFloat:             1,"));
    }

    void numbers()
    {
        // MAP maps linearly: 5 is halfway through 0..10, so it gives halfway through 100..200,
        // which is 150.
        QCOMPARE(MRAudioUtilities::MAP(5, 0, 10, 100, 200), 150.0f);
        const float samples[] = {3, 4, -3, -4};
        // The squares sum to 9+16+9+16 = 50, and 50 / 4 = 12.5, whose square root is the RMS. With
        // a count of 0 the result is NaN.
        QCOMPARE(MRAudioUtilities::RMS(samples, 4), std::sqrt(12.5f));
        QVERIFY(std::isnan(MRAudioUtilities::RMS(samples, 0)));
        // SGN returns -1, 0 or 1 as floats.
        QCOMPARE(MRAudioUtilities::SGN(-0.5f), -1.0f);
        QCOMPARE(MRAudioUtilities::SGN(0.0f), 0.0f);
        QCOMPARE(MRAudioUtilities::SGN(2.0f), 1.0f);
    }
};

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(TestMRAudio)
#include "tst_mraudio.moc"

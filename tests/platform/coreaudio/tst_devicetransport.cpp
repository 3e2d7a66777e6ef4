// Which devices count as built in, from what the sound servers report for the
// hardware people have.
#include "DeviceTransport.h"

#include <QtTest>

// Lets UInt32 serve as a QTest data column type.
Q_DECLARE_METATYPE(UInt32)

class TestDeviceTransport : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives traits by position, and transportType maps them to fields. Nine entries
    // describe a device. A tenth entry, of any text, marks its port unavailable.
    void transportType_data()
    {
        // name | bus | form factor | class | api | profile | port | path | aggregate [| jack empty]
        QTest::addColumn<QStringList>("traits");
        QTest::addColumn<UInt32>("transport");
        // Adds one named row, the traits followed by the expected transport type.
        auto row = [](const char *tag, QStringList traits, UInt32 transport) {
            QTest::newRow(tag) << traits << transport;
        };
        row("laptop speakers", {"alsa_output.pci-0000_00_1f.3.analog-stereo", "pci", "internal", "sound",
                                "alsa", "analog-stereo", "analog-output-speaker", "front:0", ""},
            kAudioDeviceTransportTypeBuiltIn);
        // An analog card on the PCI bus is expected to be built in whether its form factor is
        // internal, empty or headphone.
        row("desktop line out, no form factor", {"alsa_output.pci-0000_00_1f.3.analog-stereo", "pci", "",
                                                 "sound", "alsa", "analog-stereo", "analog-output-lineout",
                                                 "front:0", ""},
            kAudioDeviceTransportTypeBuiltIn);
        row("headphone jack", {"alsa_output.pci-0000_00_1f.3.analog-stereo", "pci", "headphone", "sound",
                               "alsa", "analog-stereo", "analog-output-headphones", "front:0", ""},
            kAudioDeviceTransportTypeBuiltIn);
        row("line input", {"alsa_input.pci-0000_00_1f.3.analog-stereo", "pci", "", "sound", "alsa",
                           "analog-stereo", "analog-input-linein", "front:0", ""},
            kAudioDeviceTransportTypeBuiltIn);
        // An HDMI profile is expected to win over the PCI bus that would otherwise mean built in.
        row("graphics card HDMI by profile", {"alsa_output.pci-0000_01_00.1.hdmi-stereo", "pci", "", "sound",
                                              "alsa", "hdmi-stereo", "", "hdmi:1", ""},
            kAudioDeviceTransportTypeHDMI);
        // With a non-HDMI profile, the active port alone is expected to decide HDMI.
        row("HDMI known by its port only", {"alsa_output.pci-0000_00_1f.3.3", "pci", "", "sound", "alsa",
                                            "output:stereo", "hdmi-output-0", "", ""},
            kAudioDeviceTransportTypeHDMI);
        // Here only the name carries displayport.
        row("DisplayPort", {"alsa_output.pci-0000_01_00.1.displayport", "pci", "", "sound", "alsa", "", "", "",
                            ""},
            kAudioDeviceTransportTypeDisplayPort);
        row("USB headset", {"alsa_output.usb-Logitech_USB_Headset-00.analog-stereo", "usb", "headset", "sound",
                            "alsa", "analog-stereo", "analog-output", "front:2", ""},
            kAudioDeviceTransportTypeUSB);
        row("USB microphone", {"alsa_input.usb-Blue_Yeti-00.analog-stereo", "usb", "microphone", "sound", "alsa",
                               "analog-stereo", "analog-input-mic", "", ""},
            kAudioDeviceTransportTypeUSB);
        row("Bluetooth by bus", {"bluez_output.00_1B_66_AA_BB_CC.1", "bluetooth", "headphone", "sound", "bluez5",
                                 "a2dp-sink", "", "", ""},
            kAudioDeviceTransportTypeBluetooth);
        // The bluez5 API alone, with no bus or class, is expected to give Bluetooth.
        row("Bluetooth by API only", {"bluez_input.00_1B_66_AA_BB_CC.0", "", "headset", "", "bluez5", "", "", "",
                                      ""},
            kAudioDeviceTransportTypeBluetooth);
        // A null sink is expected to be virtual whether its class is abstract or empty.
        row("PulseAudio null sink", {"BlackHole_2ch", "", "", "abstract", "", "", "", "", ""},
            kAudioDeviceTransportTypeVirtual);
        row("PipeWire null sink", {"BlackHole_2ch", "", "", "", "", "", "", "", ""},
            kAudioDeviceTransportTypeVirtual);
        // A filter class is expected to win over the PCI bus and ALSA API.
        row("filter on a built-in card", {"effect_output.eq", "pci", "", "filter", "alsa", "", "", "", ""},
            kAudioDeviceTransportTypeVirtual);
        // The aggregate flag is expected to win over traits that would otherwise read as built in.
        row("our aggregate over built-in devices", {"MR-OutputDevice", "pci", "internal", "sound", "alsa", "",
                                                    "", "", "yes"},
            kAudioDeviceTransportTypeAggregate);
        // Nothing plugged in: no sound goes through it, so it is no built-in device.
        row("empty microphone jack", {"alsa_input.pci-0000_00_1f.3.analog-stereo", "pci", "", "sound", "alsa",
                                      "analog-stereo", "analog-input-mic", "front:0", "", "empty"},
            kAudioDeviceTransportTypeUnknown);
        // Even a headphone form factor is expected to give Unknown when the jack is empty.
        row("empty headphone jack", {"alsa_output.pci-0000_00_1f.3.analog-stereo", "pci", "headphone", "sound",
                                     "alsa", "analog-stereo", "analog-output-headphones", "front:0", "", "empty"},
            kAudioDeviceTransportTypeUnknown);
        // A tv form factor on PCI is expected to give PCI, not built in.
        row("PCI card with a TV form factor", {"alsa_output.pci-0000_05_00.0.analog-stereo", "pci", "tv",
                                               "sound", "alsa", "analog-stereo", "", "", ""},
            kAudioDeviceTransportTypePCI);
    }
    // Copies the traits into the struct by position. Any non-empty ninth entry sets aggregate. Any
    // tenth entry sets portUnavailable, whatever its text.
    void transportType()
    {
        QFETCH(QStringList, traits);
        QFETCH(UInt32, transport);
        DeviceTransport::Traits t;
        t.name = traits[0].toStdString();
        t.bus = traits[1].toStdString();
        t.formFactor = traits[2].toStdString();
        t.deviceClass = traits[3].toStdString();
        t.api = traits[4].toStdString();
        t.profile = traits[5].toStdString();
        t.activePort = traits[6].toStdString();
        t.path = traits[7].toStdString();
        t.aggregate = !traits[8].isEmpty();
        t.portUnavailable = traits.size() > 9;
        QCOMPARE(DeviceTransport::transportType(t), transport);
    }
};

// Runs the test with no application object.
QTEST_APPLESS_MAIN(TestDeviceTransport)
#include "tst_devicetransport.moc"

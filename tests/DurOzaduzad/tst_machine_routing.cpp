// Recordings on a machine that looks like a real one (scripts/fixtures/
// machines.sh, run by scripts/machine-test.sh on PulseAudio or PipeWire): each
// sound source is recorded through the capture engine as the panel drives it,
// and the saved file is measured for the microphone's 440 Hz sine and a
// 1000 Hz tone a program plays to the default output. Meanwhile the user's
// own speakers must keep playing the program, and when the recorder lets go,
// the user's defaults are back and nothing of the recorder's is left.
//
// Each measurement is printed as a "MACHINE" line, the rows of the table that
// scripts/machine-matrix.sh collects.
#include "RoutedRecording.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using SoundProbe::pactl;
using SoundProbe::shortNames;


// The sources read now by programs rather than by the server's own modules.
QStringList sourcesReadByPrograms()
{
    QMap<QString, QString> names; // index -> name
    for (const QString &line : pactl({"list", "short", "sources"}).split('\n')) {
        const QStringList f = line.split('\t');
        if (f.size() > 1)
            names[f.at(0)] = f.at(1);
    }
    QStringList read;
    for (const QString &block : pactl({"list", "source-outputs"}).split("Source Output #")) {
        QString source;
        bool program = false;
        for (const QString &line : block.split('\n')) {
            const QString t = line.trimmed();
            if (t.startsWith("Source: "))
                source = names.value(t.mid(8));
            program = program || (t.startsWith("Client: ") && t != "Client: n/a");
        }
        if (program && !source.isEmpty())
            read << source;
    }
    return read;
}

// Where a sound that played all along begins in the file, to 25 ms: the
// middle of the first 50 ms stretch holding at least half its level.
double onset(const std::vector<int16_t> &pcm, double frequency, double level)
{
    const size_t block = SoundProbe::kRate / 20;
    for (size_t at = 0; at + block <= pcm.size(); at += block / 2) {
        const std::vector<int16_t> piece(pcm.begin() + long(at), pcm.begin() + long(at + block));
        if (SoundProbe::amplitude(piece, frequency) > level / 2)
            return double(at + block / 2) / SoundProbe::kRate;
    }
    return double(pcm.size()) / SoundProbe::kRate;
}

// How far a time told may lie from the file's: whole seconds are up to half
// a second off by themselves, and the file is measured in tenths.
const double kToldWithin = 0.5 + 0.1;

// Whether a span told (whole seconds) is the file's silent stretch: a
// span, each end within half a second of the file's, or for a silence too
// short for that, the one second its middle falls in.
bool toldAsTheFileHas(const QVariantList &told, const QPair<double, double> &silent)
{
    const double from = told.at(0).toDouble(), to = told.at(1).toDouble();
    if (to <= from)
        return false;
    if (std::abs(from - silent.first) <= kToldWithin && std::abs(to - silent.second) <= kToldWithin)
        return true;
    const double middle = (silent.first + silent.second) / 2;
    return to - from == 1 && silent.second - silent.first < 1 + 0.2 && middle > from - 0.1 && middle < to + 0.1;
}

// The level of a frequency in each tenth of a second.
std::vector<double> perTenth(const std::vector<int16_t> &pcm, double frequency)
{
    const size_t block = SoundProbe::kRate / 10;
    std::vector<double> levels;
    for (size_t at = 0; at + block <= pcm.size(); at += block)
        levels.push_back(SoundProbe::amplitude({pcm.begin() + long(at), pcm.begin() + long(at + block)}, frequency));
    return levels;
}

// The same per second, as a row prints it: 1 present, 0 absent, ~ between.
QString perSecondText(const std::vector<int16_t> &pcm, double frequency)
{
    QString text;
    const size_t second = SoundProbe::kRate;
    for (size_t at = 0; at + second / 2 <= pcm.size(); at += second) {
        const double level = SoundProbe::amplitude(
            {pcm.begin() + long(at), pcm.begin() + long(qMin(at + second, pcm.size()))}, frequency);
        text += level > SoundProbe::kPresent ? '1' : level < SoundProbe::kAbsent ? '0' : '~';
    }
    return text;
}

// The one stretch (from, to, in seconds) of the file that lacks a sound
// heard before and after it; {-1, -1} when there is none.
QPair<double, double> silentStretch(const std::vector<int16_t> &pcm, double frequency)
{
    const std::vector<double> levels = perTenth(pcm, frequency);
    double from = -1, to = -1;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (from < 0 && levels[i] < SoundProbe::kAbsent * 5 && i > 0)
            from = i / 10.0;
        else if (from >= 0 && to < 0 && levels[i] > SoundProbe::kPresent / 2)
            to = i / 10.0;
    }
    return {from, to < 0 && from >= 0 ? levels.size() / 10.0 : to};
}

// An output device plugged in as the server shows a USB headset.
struct PluggedHeadset
{
    QString sink = "alsa_output.usb-Kingston_HyperX_Cloud_Stinger_Core-00.analog-stereo";
    QString module;
    PluggedHeadset()
    {
        module = pactl({"load-module", "module-null-sink", "sink_name=" + sink, "rate=48000", "channels=2",
                        "sink_properties='device.description=\"HyperX Cloud Stinger Core Analog Stereo\" "
                        "device.bus=usb device.class=sound device.api=alsa device.form_factor=headset "
                        "alsa.card_name=\"HyperX Cloud Stinger Core\" alsa.driver_name=snd_usb_audio "
                        "device.vendor.id=0x0951 device.product.id=0x16df device.profile.name=analog-stereo'"});
    }
    ~PluggedHeadset() { pactl({"unload-module", module}); }
};

// A microphone plugged in as the server shows a USB webcam's, hearing a
// sine of its own in real time.
struct PluggedMicrophone
{
    QString source = "alsa_input.usb-046d_HD_Pro_Webcam_C920-02.analog-stereo";
    QStringList modules;
    QProcess feed;
    explicit PluggedMicrophone(int hz)
    {
        modules << pactl({"load-module", "module-null-sink", "sink_name=webcam_feed", "rate=48000", "channels=1",
                          "sink_properties='device.description=\"Microphone feed\" device.class=abstract'"});
        modules << pactl({"load-module", "module-remap-source", "source_name=" + source,
                          "master=webcam_feed.monitor", "channels=1",
                          "source_properties='device.description=\"HD Pro Webcam C920 Analog Stereo\" "
                          "device.bus=usb device.class=sound device.api=alsa device.form_factor=webcam "
                          "alsa.card_name=\"HD Pro Webcam C920\" alsa.driver_name=snd_usb_audio "
                          "device.vendor.id=0x046d device.product.id=0x082d device.profile.name=analog-stereo'"});
        feed.start("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                              QString("sine=frequency=%1:sample_rate=48000").arg(hz), "-f", "pulse",
                              "-device", "webcam_feed", "webcam"});
        feed.waitForStarted();
    }
    ~PluggedMicrophone()
    {
        feed.kill();
        feed.waitForFinished(3000);
        for (auto m = modules.crbegin(); m != modules.crend(); ++m)
            pactl({"unload-module", *m});
    }
};

// A device of the machine unplugged, until this goes: the module that makes
// it is unloaded, and loaded again with the same arguments.
struct Unplugged
{
    QString module, arguments;
    Unplugged(const QString &kind, const QString &name)
    {
        for (const QString &line : pactl({"list", "short", "modules"}).split('\n')) {
            const QStringList f = line.split('\t');
            if (f.size() > 2 && f.at(1) == kind && (f.at(2) + ' ').contains(name + ' ')) {
                module = f.at(1);
                arguments = f.at(2);
                pactl({"unload-module", f.at(0)});
            }
        }
    }
    ~Unplugged()
    {
        if (!module.isEmpty())
            pactl({"load-module", module, arguments});
    }
};

// Whether a device description begins with the text, among sinks or sources.
bool described(const char *what, const QString &text)
{
    for (const QString &line : pactl({"list", what}).split('\n'))
        if (line.trimmed().startsWith("Description: " + text))
            return true;
    return false;
}

} // namespace

class TestMachineRouting : public QObject
{
    Q_OBJECT
    QString machine, server, userSink, userSource;
    bool hadLoopback = false;

    void row(const QString &what)
    {
        qInfo().noquote() << QString("MACHINE %1 %2 %3").arg(server, machine, what);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        machine = qEnvironmentVariable("SR_MACHINE");
        server = qEnvironmentVariable("SR_SOUND_SERVER");
        if (machine.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY") || !SoundProbe::privateServer())
            QSKIP("run by scripts/machine-test.sh on a private display and sound server");
        userSink = pactl({"get-default-sink"});
        userSource = pactl({"get-default-source"});
        hadLoopback = described("sinks", "BlackHole 2ch");
        QVERIFY(!userSink.isEmpty() && !userSource.isEmpty());
    }

    void recording_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("sine");
        QTest::addColumn<bool>("tone");
        QTest::newRow("all-sound") << int(AllAudio) << true << true;
        QTest::newRow("computer-sound") << int(SysAudio) << false << true;
        QTest::newRow("microphone") << int(AudioMic) << true << false;
    }
    void recording()
    {
        QFETCH(int, source);
        QFETCH(bool, sine);
        QFETCH(bool, tone);

        QTemporaryDir save;
        Capture *capture = Capture::instance();
        RoutedRecording::prepare(capture, save.path(), source);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(pactl({"get-default-sink"}), QString("MR-OutputDevice"));
        RoutedRecording::Take take;
        std::vector<int16_t> heard; // what the user hears while the recording runs
        QStringList read;           // the sources the recording reads
        RoutedRecording::recordWithTone(capture, userSink + ".monitor", [&] {
            // The sound process connects a moment after the picture's.
            const bool direct = server == "pulseaudio" && source == AllAudio;
            for (int i = 0; i < 50 && (read = sourcesReadByPrograms()).size() < (direct ? 2 : 1); ++i)
                QTest::qWait(100);
            heard = SoundProbe::recordSource(userSink + ".monitor", 2.0);
            QTest::qWait(500);
        }, this, &take);
        if (QTest::currentTestFailed())
            return;

        const std::vector<int16_t> pcm = SoundProbe::decode({"-i", take.file});
        // With two cards described alike, the default one's microphone
        // hears 660 Hz: the other's must not be in the file.
        if (machine == "twocards") {
            const double other = SoundProbe::amplitude(pcm, 440), own = SoundProbe::amplitude(pcm, 660);
            row(QString("%1 default-card mic660=%2 other-card mic440=%3").arg(QTest::currentDataTag())
                    .arg(own, 0, 'f', 4).arg(other, 0, 'f', 4));
            QVERIFY(other < SoundProbe::kAbsent);
            QVERIFY(sine ? own > SoundProbe::kPresent : own < SoundProbe::kAbsent);
            sine = false; // measured here; the 440 Hz rows below must find none
        }
        const double sineLevel = SoundProbe::amplitude(pcm, 440);
        const double toneLevel = SoundProbe::amplitude(pcm, 1000);
        const double heardTone = SoundProbe::amplitude(heard, 1000);
        const double sineFrom = onset(pcm, 440, sineLevel);
        const double toneFrom = onset(pcm, 1000, toneLevel);
        row(QString("%1 file=%2s mic440=%3 program1000=%4 speakers1000=%5 from440=%6s from1000=%7s")
                .arg(QTest::currentDataTag())
                .arg(pcm.size() / double(SoundProbe::kRate), 0, 'f', 1)
                .arg(sineLevel, 0, 'f', 4)
                .arg(toneLevel, 0, 'f', 4)
                .arg(heardTone, 0, 'f', 4)
                .arg(sineFrom, 0, 'f', 3)
                .arg(toneFrom, 0, 'f', 3));
        // A file without sound is never saved silently: the stop tells the user.
        QCOMPARE(take.soundMissingNotices == 0, pcm.size() > size_t(SoundProbe::kRate));
        QVERIFY(pcm.size() > size_t(SoundProbe::kRate));
        // The sources read tell a device chosen wrongly from one that was silent.
        QVERIFY2(sine ? sineLevel > SoundProbe::kPresent : sineLevel < SoundProbe::kAbsent,
                 qPrintable("read " + read.join(',')));
        QVERIFY2(tone ? toneLevel > SoundProbe::kPresent : toneLevel < SoundProbe::kAbsent,
                 qPrintable("read " + read.join(',')));
        QVERIFY(heardTone > SoundProbe::kPresent);
        // Both played from before the start, so each is in the file from its
        // first moment, but for the time its input takes to open; the two
        // inputs of all sound open together. Computer sound queued behind
        // what an idle loopback device had rendered ahead began up to a
        // second late.
        if (sine)
            QVERIFY2(sineFrom < 0.25, qPrintable(QString::number(sineFrom)));
        if (tone)
            QVERIFY2(toneFrom < 0.25, qPrintable(QString::number(toneFrom)));
        if (sine && tone)
            QVERIFY2(std::abs(toneFrom - sineFrom) <= 0.05, qPrintable(QString::number(toneFrom - sineFrom)));
        // On PulseAudio the loopbacks' delay jumps now and then: all sound is
        // read from the microphone and the loopback input themselves.
        if (server == "pulseaudio" && source == AllAudio) {
            QVERIFY2(!read.contains("MR-InputDevice") && read.size() >= 2, qPrintable(read.join(',')));
        }
    }

    // On PulseAudio all sound mixes the microphone and the loopback input as
    // it reads them; when the loopback input stops delivering (suspended) or
    // goes away in the middle, the mix goes on with the microphone, with no
    // hole in its sound, and the stop tells the user from when the computer
    // sound is missing.
    void sourceLostMidRecording_data()
    {
        QTest::addColumn<QStringList>("loss");
        QTest::addColumn<QStringList>("back");
        const QString input = "BlackHole_2ch_in";
        QTest::newRow("suspended") << QStringList{"suspend-source", input, "1"}
                                   << QStringList{"suspend-source", input, "0"};
        QTest::newRow("gone") << QStringList{"unload-module", "module-remap-source"}
                              << QStringList{"load-module", "module-remap-source", "source_name=" + input,
                                             "master=BlackHole_2ch.monitor",
                                             "source_properties=device.description='BlackHole 2ch'"};
    }
    void sourceLostMidRecording()
    {
        QFETCH(QStringList, loss);
        QFETCH(QStringList, back);
        if (server != "pulseaudio" || !hadLoopback)
            QSKIP("all sound is mixed by the recorder on PulseAudio, with the user's loopback device");
        if (loss.first() == "unload-module") {
            for (const QString &line : pactl({"list", "short", "modules"}).split('\n'))
                if (line.contains("source_name=BlackHole_2ch_in"))
                    loss.last() = line.section('\t', 0, 0);
        }
        QTemporaryDir save;
        Capture *capture = Capture::instance();
        RoutedRecording::prepare(capture, save.path(), AllAudio);
        if (QTest::currentTestFailed())
            return;
        QSignalSpy partMissing(capture->engine(), &CapturePrivate::soundPartMissing);
        const auto restore = qScopeGuard([&] { pactl(back); });
        RoutedRecording::Take take;
        QElapsedTimer stopping;
        RoutedRecording::recordWithTone(capture, userSink + ".monitor", [&] {
            for (int i = 0; i < 50 && sourcesReadByPrograms().size() < 2; ++i)
                QTest::qWait(100);
            QTest::qWait(1500);
            pactl(loss);
            QTest::qWait(2000);
            stopping.start();
        }, this, &take);
        if (QTest::currentTestFailed())
            return;
        // Ended at once, though the mix's one source got nothing.
        QVERIFY2(stopping.elapsed() < 10000, qPrintable(QString::number(stopping.elapsed())));

        const std::vector<int16_t> pcm = SoundProbe::decode({"-i", take.file});
        const size_t second = SoundProbe::kRate;
        QVERIFY(pcm.size() > 3 * second);
        const std::vector<int16_t> before(pcm.begin(), pcm.begin() + long(second));
        const std::vector<int16_t> after(pcm.end() - long(second), pcm.end());
        // The default card's microphone of two described alike hears 660 Hz.
        const double mic = machine == "twocards" ? 660 : 440;
        row(QString("lost-%1 file=%2s before: mic%7=%3 program1000=%4 after: mic%7=%5 program1000=%6")
                .arg(QTest::currentDataTag())
                .arg(pcm.size() / double(second), 0, 'f', 1)
                .arg(SoundProbe::amplitude(before, mic), 0, 'f', 4)
                .arg(SoundProbe::amplitude(before, 1000), 0, 'f', 4)
                .arg(SoundProbe::amplitude(after, mic), 0, 'f', 4)
                .arg(SoundProbe::amplitude(after, 1000), 0, 'f', 4)
                .arg(mic));
        QVERIFY(SoundProbe::amplitude(before, 1000) > SoundProbe::kPresent);
        QVERIFY(SoundProbe::amplitude(after, 1000) < SoundProbe::kAbsent);
        // The microphone all along: every tenth of a second holds it, and
        // holds it once. (Until the front end ended the loopback input's
        // reading, which the server had moved to the recorder's own input,
        // the microphone came in twice, a little apart: louder, or where the
        // two met out of phase, missing.)
        const double micLevel = SoundProbe::amplitude(before, mic);
        for (size_t at = 0; at + second / 10 <= pcm.size() - second / 10; at += second / 10) {
            const std::vector<int16_t> piece(pcm.begin() + long(at), pcm.begin() + long(at + second / 10));
            const double level = SoundProbe::amplitude(piece, mic);
            QVERIFY2(level > SoundProbe::kPresent, qPrintable(QString("no microphone at %1 s").arg(double(at) / second)));
            QVERIFY2(level < micLevel * 1.25, qPrintable(QString("the microphone twice at %1 s: %2 against %3")
                                                            .arg(double(at) / second).arg(level).arg(micLevel)));
        }
        QCOMPARE(take.soundMissingNotices, 0);
        QCOMPARE(partMissing.size(), 1);
        QCOMPARE(partMissing.at(0).at(0).toString(), QString("computer"));
        const QVariantList spans = partMissing.at(0).at(1).toList();
        QCOMPARE(spans.size(), 3);
        // From when the file lost it.
        const double lost = silentStretch(pcm, 1000).first;
        QVERIFY2(std::abs(spans.at(0).toDouble() - lost) <= kToldWithin,
                 qPrintable(QString("told from %1, lost at %2").arg(spans.at(0).toInt()).arg(lost)));
        QCOMPARE(spans.at(1), spans.at(2)); // to the end
    }

    // The user picks another microphone as the default while all sound is
    // recorded: the recording keeps reading its own devices (on PipeWire its
    // stream followed the default, and the rest of the file held only the
    // new microphone), and the exit leaves the user's new choice in place.
    void defaultInputChangedMidRecording()
    {
        if (machine != "laptop" && machine != "usb")
            QSKIP("one machine with a loopback device is enough");
        const QString webcam = "alsa_input.usb-046d_HD_Webcam_C615-02.analog-mono";
        // Unplugged again after: a later test plugs in a webcam fed the same way.
        const QStringList modules{
            pactl({"load-module", "module-null-sink", "sink_name=webcam_feed", "rate=48000", "channels=1"}),
            pactl({"load-module", "module-remap-source", "source_name=" + webcam, "master=webcam_feed.monitor",
                   "source_properties='device.description=\"HD Webcam C615 Analog Mono\" device.bus=usb device.api=alsa'"})};
        const auto unplug = qScopeGuard([&modules] {
            for (auto m = modules.crbegin(); m != modules.crend(); ++m)
                pactl({"unload-module", *m});
        });
        QCOMPARE(pactl({"set-default-source", webcam}).isEmpty(), true);
        pactl({"set-default-source", userSource});
        QTemporaryDir save;
        Capture *capture = Capture::instance();
        RoutedRecording::prepare(capture, save.path(), AllAudio);
        if (QTest::currentTestFailed())
            return;
        RoutedRecording::Take take;
        QStringList readAfter;
        RoutedRecording::recordWithTone(capture, userSink + ".monitor", [&] {
            QTest::qWait(1500);
            pactl({"set-default-source", webcam});
            QTest::qWait(2500);
            readAfter = sourcesReadByPrograms();
        }, this, &take);
        if (QTest::currentTestFailed())
            return;
        const std::vector<int16_t> pcm = SoundProbe::decode({"-i", take.file});
        const size_t second = SoundProbe::kRate;
        QVERIFY(pcm.size() > 3 * second);
        const std::vector<int16_t> last(pcm.end() - long(second), pcm.end());
        OCinterface::instance()->restoreAudioDevices();
        const QString source = pactl({"get-default-source"});
        row(QString("default-input-changed last-second: mic440=%1 program1000=%2 read-after=%3 exit-source=%4")
                .arg(SoundProbe::amplitude(last, 440), 0, 'f', 4)
                .arg(SoundProbe::amplitude(last, 1000), 0, 'f', 4)
                .arg(readAfter.join(','), source == webcam ? "kept-user-choice" : source));
        QVERIFY2(!readAfter.contains(webcam), qPrintable(readAfter.join(',')));
        QVERIFY(SoundProbe::amplitude(last, 440) > SoundProbe::kPresent);
        QVERIFY(SoundProbe::amplitude(last, 1000) > SoundProbe::kPresent);
        QCOMPARE(take.soundMissingNotices, 0);
        QCOMPARE(source, webcam);
        pactl({"set-default-source", userSource});
    }

    // The user picks another output as the default while all sound is
    // recorded: the programs move there, past the recorder's stacked
    // output, so the computer sound stops reaching the file. That stretch
    // is told; at the resume the stacked output is rebuilt over the new
    // output, and the file has the computer sound again while the user
    // hears it on the output chosen. The exit leaves that choice in place.
    void defaultOutputChangedMidRecording()
    {
        if (machine != "laptop" && machine != "usb")
            QSKIP("one machine with a loopback device is enough");
        PluggedHeadset headset;
        QVERIFY(!headset.module.isEmpty());
        QTemporaryDir save;
        Capture *capture = Capture::instance();
        RoutedRecording::prepare(capture, save.path(), AllAudio);
        if (QTest::currentTestFailed())
            return;
        QSignalSpy partMissing(capture->engine(), &CapturePrivate::soundPartMissing);
        RoutedRecording::Take take;
        std::vector<int16_t> movedHeard, resumedHeard, oldHeard;
        RoutedRecording::recordWithTone(capture, userSink + ".monitor", [&] {
            QTest::qWait(2000);
            pactl({"set-default-sink", headset.sink});
            QTest::qWait(1000);
            movedHeard = SoundProbe::recordSource(headset.sink + ".monitor", 0.8);
            QTest::qWait(500);
            capture->pause();
            QTest::qWait(500);
            capture->refreshRouting();
            capture->start();
            QTest::qWait(1000);
            resumedHeard = SoundProbe::recordSource(headset.sink + ".monitor", 0.8);
            oldHeard = SoundProbe::recordSource(userSink + ".monitor", 0.5);
            QTest::qWait(500);
        }, this, &take);
        if (QTest::currentTestFailed())
            return;
        const std::vector<int16_t> pcm = SoundProbe::decode({"-i", take.file});
        OCinterface::instance()->restoreAudioDevices();
        const QString sink = pactl({"get-default-sink"}), source = pactl({"get-default-source"});
        pactl({"set-default-sink", userSink});
        const QVariantList told = partMissing.isEmpty() ? QVariantList() : partMissing.at(0).at(1).toList();
        const QPair<double, double> silent = silentStretch(pcm, 1000);
        const QStringList toldText = QVariant(told).toStringList();
        row(QString("default-output-changed per-second program1000=%1 mic440=%2 silent=%3-%4s told-computer=%5 "
                    "headset-after-move=%6 headset-after-resume=%7 old-speakers-after-resume=%8 exit-sink=%9 exit-source=%10")
                .arg(perSecondText(pcm, 1000), perSecondText(pcm, 440))
                .arg(silent.first, 0, 'f', 1).arg(silent.second, 0, 'f', 1)
                .arg(toldText.join(','))
                .arg(SoundProbe::amplitude(movedHeard, 1000), 0, 'f', 4)
                .arg(SoundProbe::amplitude(resumedHeard, 1000), 0, 'f', 4)
                .arg(SoundProbe::amplitude(oldHeard, 1000), 0, 'f', 4)
                .arg(sink == headset.sink ? "kept-user-choice" : sink, source == userSource ? "restored" : source));
        // The user hears the programs where they chose, all along.
        QVERIFY(SoundProbe::amplitude(movedHeard, 1000) > SoundProbe::kPresent);
        QVERIFY(SoundProbe::amplitude(resumedHeard, 1000) > SoundProbe::kPresent);
        QVERIFY(SoundProbe::amplitude(oldHeard, 1000) < SoundProbe::kAbsent);
        // The microphone all along; the program's tone but for one stretch,
        // after the move, to the pause.
        const size_t second = SoundProbe::kRate;
        QVERIFY(pcm.size() > 5 * second);
        QVERIFY(SoundProbe::amplitude(pcm, 440) > SoundProbe::kPresent);
        QVERIFY(SoundProbe::amplitude({pcm.begin(), pcm.begin() + long(second)}, 1000) > SoundProbe::kPresent);
        QVERIFY(SoundProbe::amplitude({pcm.end() - long(second), pcm.end()}, 1000) > SoundProbe::kPresent);
        QVERIFY2(silent.first > 1.5 && silent.second < pcm.size() / double(second) - 1,
                 qPrintable(QString("%1-%2").arg(silent.first).arg(silent.second)));
        // Told as the file has it, within half a second.
        QCOMPARE(take.soundMissingNotices, 0);
        QCOMPARE(partMissing.size(), 1);
        QCOMPARE(partMissing.at(0).at(0).toString(), QString("computer"));
        QCOMPARE(told.size(), 3);
        QVERIFY2(toldAsTheFileHas(told, silent), qPrintable(toldText.join(',')));
        QCOMPARE(sink, headset.sink);
        QCOMPARE(source, userSource);
    }

    // The user's microphone is unplugged during a pause and a webcam's
    // plugged in and made the default: the resume records the devices the
    // recording chose, by identity, so the webcam is not in the file (it
    // was, alone, with the stop saying "Saved"), and the microphone's
    // absence is told from the resume on. The computer sound goes on.
    void microphoneSwappedDuringPause()
    {
        if (machine != "laptop" && machine != "usb")
            QSKIP("one machine with a loopback device is enough");
        QTemporaryDir save;
        Capture *capture = Capture::instance();
        RoutedRecording::prepare(capture, save.path(), AllAudio);
        if (QTest::currentTestFailed())
            return;
        QSignalSpy partMissing(capture->engine(), &CapturePrivate::soundPartMissing);
        RoutedRecording::Take take;
        std::unique_ptr<Unplugged> unplugged;
        std::unique_ptr<PluggedMicrophone> webcam;
        RoutedRecording::recordWithTone(capture, userSink + ".monitor", [&] {
            QTest::qWait(2000);
            capture->pause();
            unplugged.reset(new Unplugged("module-remap-source", "source_name=" + userSource));
            webcam.reset(new PluggedMicrophone(660));
            pactl({"set-default-source", webcam->source});
            QTest::qWait(1000);
            capture->refreshRouting();
            capture->start();
            QTest::qWait(2500);
        }, this, &take);
        if (QTest::currentTestFailed())
            return;
        const std::vector<int16_t> pcm = SoundProbe::decode({"-i", take.file});
        OCinterface::instance()->restoreAudioDevices();
        const QString sink = pactl({"get-default-sink"}), source = pactl({"get-default-source"});
        const bool webcamKept = webcam && source == webcam->source;
        webcam.reset();
        unplugged.reset();
        pactl({"set-default-source", userSource});
        const QVariantList told = partMissing.isEmpty() ? QVariantList() : partMissing.at(0).at(1).toList();
        const QPair<double, double> silent = silentStretch(pcm, 440);
        const QStringList toldText = QVariant(told).toStringList();
        row(QString("microphone-swapped-in-pause per-second mic440=%1 webcam660=%2 program1000=%3 mic-silent-from=%4s "
                    "told=%5:%6 exit-sink=%7 exit-source=%8")
                .arg(perSecondText(pcm, 440), perSecondText(pcm, 660), perSecondText(pcm, 1000))
                .arg(silent.first, 0, 'f', 1)
                .arg(partMissing.isEmpty() ? QString("nothing") : partMissing.at(0).at(0).toString(), toldText.join(','))
                .arg(sink == userSink ? "restored" : sink, webcamKept ? "kept-user-choice" : source));
        const size_t second = SoundProbe::kRate;
        QVERIFY(pcm.size() > 4 * second);
        QVERIFY(SoundProbe::amplitude({pcm.begin(), pcm.begin() + long(second)}, 440) > SoundProbe::kPresent);
        QVERIFY(SoundProbe::amplitude({pcm.end() - long(second), pcm.end()}, 440) < SoundProbe::kAbsent);
        QVERIFY(SoundProbe::amplitude(pcm, 660) < SoundProbe::kAbsent);
        for (size_t at = 0; at + second <= pcm.size(); at += second)
            QVERIFY2(SoundProbe::amplitude({pcm.begin() + long(at), pcm.begin() + long(at + second)}, 1000)
                         > SoundProbe::kPresent,
                     qPrintable(QString("no computer sound at %1 s").arg(at / second)));
        QCOMPARE(take.soundMissingNotices, 0);
        QCOMPARE(partMissing.size(), 1);
        QCOMPARE(partMissing.at(0).at(0).toString(), QString("microphone"));
        QCOMPARE(told.size(), 3);
        QCOMPARE(told.at(1), told.at(2)); // to the end
        QVERIFY2(std::abs(told.at(0).toDouble() - silent.first) <= kToldWithin, qPrintable(toldText.join(',')));
        QCOMPARE(sink, userSink);
        QVERIFY(webcamKept);
    }

    // The sound server restarts in the middle of an all-sound recording
    // (a crash, or the user restarting it): the sound of that segment ends
    // there, and is told from then on to the pause; at the resume the
    // recorder's devices, gone with the server, are made again before the
    // segment records, so the rest of the file has the microphone and the
    // computer sound (every later segment was silent). The exit gives the
    // user's defaults back.
    void serverRestartedMidRecording()
    {
        if (machine != "laptop" && machine != "usb")
            QSKIP("one machine with a loopback device is enough");
        QTemporaryDir save;
        Capture *capture = Capture::instance();
        RoutedRecording::prepare(capture, save.path(), AllAudio);
        if (QTest::currentTestFailed())
            return;
        QSignalSpy missing(capture->engine(), &CapturePrivate::soundMissing);
        QSignalSpy partMissing(capture->engine(), &CapturePrivate::soundPartMissing);
        RoutedRecording::Take take;
        std::vector<int16_t> resumedHeard;
        QProcess *playsAgain = nullptr;
        int restarted = -1;
        RoutedRecording::recordWithTone(capture, userSink + ".monitor", [&] {
            QTest::qWait(2000);
            restarted = QProcess::execute("bash", {"-c", "source \"$0\" && machine_server_restart \"$SR_MACHINE\"",
                                                   SR_SCRIPTS_DIR "/fixtures/machines.sh"});
            // The program that played starts again on the new server.
            playsAgain = SoundProbe::playTone(1000, this);
            QTest::qWait(700);
            capture->pause();
            QTest::qWait(500);
            capture->refreshRouting();
            capture->start();
            QTest::qWait(1000);
            resumedHeard = SoundProbe::recordSource(userSink + ".monitor", 0.8);
            QTest::qWait(1000);
        }, this, &take);
        if (playsAgain)
            SoundProbe::stopTone(playsAgain);
        QCOMPARE(restarted, 0);
        if (QTest::currentTestFailed())
            return;
        const std::vector<int16_t> pcm = SoundProbe::decode({"-i", take.file});
        OCinterface::instance()->restoreAudioDevices();
        const QString sink = pactl({"get-default-sink"}), source = pactl({"get-default-source"});
        const QStringList left = (shortNames("sinks") + shortNames("sources")).filter("MR-");
        const QVariantList told = missing.isEmpty() ? QVariantList() : missing.at(0).at(0).toList();
        const QPair<double, double> silent = silentStretch(pcm, 440);
        const QStringList toldText = QVariant(told).toStringList();
        row(QString("server-restarted per-second mic440=%1 program1000=%2 silent=%3-%4s told-no-sound=%5 "
                    "parts-told=%6 speakers-after-resume=%7 exit-defaults=%8 leftovers=%9")
                .arg(perSecondText(pcm, 440), perSecondText(pcm, 1000))
                .arg(silent.first, 0, 'f', 1).arg(silent.second, 0, 'f', 1)
                .arg(toldText.join(','))
                .arg(partMissing.isEmpty() ? QString("none")
                                           : partMissing.at(0).at(0).toString() + ":"
                                                 + partMissing.at(0).at(1).toStringList().join(','))
                .arg(SoundProbe::amplitude(resumedHeard, 1000), 0, 'f', 4)
                .arg(sink == userSink && source == userSource ? "restored" : sink + "," + source)
                .arg(left.isEmpty() ? "none" : left.join(',')));
        const size_t second = SoundProbe::kRate;
        QVERIFY(pcm.size() > 4 * second);
        for (double hz : {440.0, 1000.0}) {
            QVERIFY(SoundProbe::amplitude({pcm.begin(), pcm.begin() + long(second)}, hz) > SoundProbe::kPresent);
            QVERIFY(SoundProbe::amplitude({pcm.end() - long(second), pcm.end()}, hz) > SoundProbe::kPresent);
        }
        QVERIFY(SoundProbe::amplitude(resumedHeard, 1000) > SoundProbe::kPresent);
        QVERIFY2(silent.first > 1 && silent.second < pcm.size() / double(second) - 1,
                 qPrintable(QString("%1-%2").arg(silent.first).arg(silent.second)));
        QCOMPARE(told.size(), 3);
        QVERIFY2(toldAsTheFileHas(told, silent), qPrintable(toldText.join(',')));
        // No news of a source apart: the server chose the default output
        // as it came back, which is no move of the user's.
        QCOMPARE(partMissing.size(), 0);
        QCOMPARE(sink, userSink);
        QCOMPARE(source, userSource);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(',')));
    }

    // A Bluetooth headset's microphone, the default, that hands its sound on
    // a second at a time, as a source with a long latency does: at every
    // segment's end the recorder waits for what is still on its way (it
    // waited half a second at most, and the rest of each segment was lost
    // without a word), and whatever the file still lacks is told, as the
    // file has it.
    void longLatencyMicrophone()
    {
        // On a machine with a built-in microphone the recorder takes that one.
        if (machine != "usb")
            QSKIP("a machine without a built-in microphone");
        const QString headset = "bluez_input.94_DB_56_8A_3C_1F.0";
        const QString fifo = QDir::tempPath() + "/screenrecord-bluetooth-" + QString::number(QCoreApplication::applicationPid());
        const QString module = pactl({"load-module", "module-pipe-source", "source_name=" + headset, "file=" + fifo,
                                      "format=s16le", "rate=44100", "channels=1",
                                      "source_properties='device.description=\"WH-1000XM4\" device.bus=bluetooth "
                                      "device.api=bluez5 device.form_factor=headset device.class=sound "
                                      "bluez.alias=\"WH-1000XM4\" api.bluez5.profile=headset-head-unit "
                                      "api.bluez5.codec=msbc device.string=94:DB:56:8A:3C:1F'"});
        QVERIFY(!module.isEmpty());
        QProcess writer;
        writer.start("python3", {SR_SCRIPTS_DIR "/fixture-microphone.py", fifo, "660", "1"});
        QVERIFY(writer.waitForStarted());
        const auto cleanUp = qScopeGuard([&] {
            writer.kill();
            writer.waitForFinished(3000);
            pactl({"set-default-source", userSource});
            pactl({"unload-module", module});
            QFile::remove(fifo);
        });
        // PipeWire lists a new source a moment after it is made.
        for (int i = 0; i < 30 && pactl({"get-default-source"}) != headset; ++i) {
            pactl({"set-default-source", headset});
            QTest::qWait(100);
        }
        QCOMPARE(pactl({"get-default-source"}), headset);
        QTemporaryDir save;
        Capture *capture = Capture::instance();
        RoutedRecording::prepare(capture, save.path(), AudioMic);
        if (QTest::currentTestFailed())
            return;
        QSignalSpy missing(capture->engine(), &CapturePrivate::soundMissing);
        RoutedRecording::Take take;
        QElapsedTimer stopping;
        qint64 stopMs = 0;
        RoutedRecording::recordWithTone(capture, userSink + ".monitor", [&] {
            QTest::qWait(2500);
            capture->pause();
            QTest::qWait(500);
            capture->refreshRouting();
            capture->start();
            // The pause waits for the headset's last second first.
            QVERIFY(capture->engine()->waitUntilHandled(10000));
            QTest::qWait(2500);
            stopping.start();
        }, this, &take);
        stopMs = stopping.isValid() ? stopping.elapsed() : -1;
        if (QTest::currentTestFailed())
            return;
        const std::vector<int16_t> pcm = SoundProbe::decode({"-i", take.file});
        OCinterface::instance()->restoreAudioDevices();
        const QString sink = pactl({"get-default-sink"}), source = pactl({"get-default-source"});
        const QVariantList told = missing.isEmpty() ? QVariantList() : missing.at(0).at(0).toList();
        const QStringList toldText = QVariant(told).toStringList();
        // The file's stretches of a tenth or more without the microphone.
        const std::vector<double> levels = perTenth(pcm, 660);
        QVector<QPair<double, double>> silences;
        for (size_t i = 0; i < levels.size(); ++i) {
            if (levels[i] > SoundProbe::kPresent / 2)
                continue;
            if (!silences.isEmpty() && silences.last().second == i / 10.0)
                silences.last().second = (i + 1) / 10.0;
            else
                silences.append({i / 10.0, (i + 1) / 10.0});
        }
        QStringList silentText;
        for (const auto &s : silences)
            silentText << QString("%1-%2").arg(s.first, 0, 'f', 1).arg(s.second, 0, 'f', 1);
        row(QString("long-latency-microphone per-second mic660=%1 program1000=%2 (%7) silent=%3 told-no-sound=%4 "
                    "stop-took=%5ms exit-defaults=%6")
                .arg(perSecondText(pcm, 660), perSecondText(pcm, 1000))
                .arg(silentText.isEmpty() ? "none" : silentText.join(','), toldText.isEmpty() ? "nothing" : toldText.join(','))
                .arg(stopMs)
                .arg(sink == userSink && source == headset ? "restored" : sink + "," + source)
                .arg(SoundProbe::amplitude(pcm, 1000), 0, 'f', 4));
        QVERIFY(pcm.size() > 4 * size_t(SoundProbe::kRate));
        QVERIFY(SoundProbe::amplitude(pcm, 660) > SoundProbe::kPresent);
        // Not the program's sound, played at six times this: no more than
        // the clicks where the headset's seconds meet.
        QVERIFY(SoundProbe::amplitude(pcm, 1000) < SoundProbe::kPresent);
        // Every stretch the file lacks the microphone for half a second or
        // more is told, where the file has it; but for the first second,
        // before the headset hands on anything (where the sound of a source
        // that late is placed is the sound clock's business).
        for (const auto &s : silences) {
            if (s.second - s.first < 0.5 || s.second <= 1.1)
                continue;
            bool covered = false;
            for (int i = 0; i + 2 < told.size(); i += 2)
                covered = covered || (told.at(i).toDouble() <= s.first + kToldWithin
                                      && told.at(i + 1).toDouble() >= s.second - kToldWithin);
            QVERIFY2(covered, qPrintable(silentText.join(',') + " told " + toldText.join(',')));
        }
        // And nothing is told where the file has the microphone.
        for (int i = 0; i + 2 < told.size(); i += 2) {
            const double from = told.at(i).toDouble(), to = told.at(i + 1).toDouble();
            for (double at = from + kToldWithin; at < to - kToldWithin; at += 0.1)
                QVERIFY2(levels.at(size_t(at * 10)) < SoundProbe::kPresent,
                         qPrintable(QString("told silent at %1 s").arg(at)));
        }
        QCOMPARE(sink, userSink);
        QCOMPARE(source, headset);
    }

    // The exit path of the program: the user's defaults as before the first
    // switch, no aggregate, and a loopback device only if the user had one.
    void exitGivesTheMachineBack()
    {
        OCinterface::instance()->restoreAudioDevices();
        const QString sink = pactl({"get-default-sink"});
        const QString source = pactl({"get-default-source"});
        const QStringList left = (shortNames("sinks") + shortNames("sources")).filter("MR-");
        const bool loopback = described("sinks", "BlackHole 2ch") || described("sources", "BlackHole 2ch");
        row(QString("exit defaults=%1 leftovers=%2 loopback=%3")
                .arg(sink == userSink && source == userSource ? "restored" : sink + "," + source)
                .arg(left.isEmpty() ? "none" : left.join(','))
                .arg(loopback ? "present" : "absent"));
        QCOMPARE(sink, userSink);
        QCOMPARE(source, userSource);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(',')));
        QCOMPARE(loopback, hadLoopback);
    }
};

QTEST_MAIN(TestMachineRouting)
#include "tst_machine_routing.moc"

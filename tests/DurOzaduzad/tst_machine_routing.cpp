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

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using SoundProbe::pactl;
using SoundProbe::shortNames;


// Whether a device description begins with the text, among sinks or sources.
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
        const double sineLevel = SoundProbe::amplitude(pcm, 440);
        const double toneLevel = SoundProbe::amplitude(pcm, 1000);
        const double heardTone = SoundProbe::amplitude(heard, 1000);
        row(QString("%1 file=%2s mic440=%3 program1000=%4 speakers1000=%5")
                .arg(QTest::currentDataTag())
                .arg(pcm.size() / double(SoundProbe::kRate), 0, 'f', 1)
                .arg(sineLevel, 0, 'f', 4)
                .arg(toneLevel, 0, 'f', 4)
                .arg(heardTone, 0, 'f', 4));
        // A file without sound is never saved silently: the stop tells the user.
        QCOMPARE(take.soundMissingNotices == 0, pcm.size() > size_t(SoundProbe::kRate));
        QVERIFY(pcm.size() > size_t(SoundProbe::kRate));
        QVERIFY(sine ? sineLevel > SoundProbe::kPresent : sineLevel < SoundProbe::kAbsent);
        QVERIFY(tone ? toneLevel > SoundProbe::kPresent : toneLevel < SoundProbe::kAbsent);
        QVERIFY(heardTone > SoundProbe::kPresent);
        // On PulseAudio the loopbacks' delay jumps now and then: all sound is
        // read from the microphone and the loopback input themselves.
        if (server == "pulseaudio" && source == AllAudio) {
            QVERIFY2(!read.contains("MR-InputDevice") && read.size() >= 2, qPrintable(read.join(',')));
        }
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

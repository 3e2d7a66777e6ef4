// What the front end learns from the private sound server before it reads a
// source: a source read directly has no delay to take off, one the recorder
// makes out of others (a mix fed by loopbacks, read through a source over its
// monitor) has the loopbacks' delay, and the sources they read. Run alone it
// uses the harness's PulseAudio; scripts/machine-test.sh runs it on PipeWire.
#include "SoundServerProbe.h"

#include <QScopeGuard>
#include <QtTest>

namespace {

QString pactl(const QStringList &args)
{
    QProcess p;
    p.start("pactl", args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class tst_SoundServerProbe : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void delayOfOneLoopback_data();
    void delayOfOneLoopback();
    void delayOfTheRecordersOwnInput();
    void sourcesOfTheRecordersOwnInput();
    void lostReadingsAreEnded_data();
    void lostReadingsAreEnded();

private:
    QStringList m_modules;
    QString m_mic; // the machine's microphone: the default source
    bool m_pipeWire = false;
};

void tst_SoundServerProbe::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("needs the test script's private sound server");
    m_pipeWire = qEnvironmentVariable("SR_SOUND_SERVER") == "pipewire";
    m_mic = pactl({"get-default-source"});
    QVERIFY2(!m_mic.isEmpty() && !m_mic.endsWith(".monitor"), "the machine's microphone is missing");
    const QStringList loads[] = {
        {"load-module", "module-null-sink", "sink_name=probe_mix", "rate=48000", "channels=2"},
        {"load-module", "module-loopback", "source=" + m_mic, "sink=probe_mix",
         "source_dont_move=true", "sink_dont_move=true", "latency_msec=40"},
        {"load-module", "module-loopback", "source=BlackHole_2ch_in", "sink=probe_mix",
         "source_dont_move=true", "sink_dont_move=true", "latency_msec=40"},
        {"load-module", "module-remap-source", "source_name=probe_input", "master=probe_mix.monitor"},
    };
    for (const QStringList &l : loads) {
        const QString index = pactl(l);
        QVERIFY2(!index.isEmpty(), qPrintable(l.join(' ')));
        m_modules.prepend(index);
    }
}

void tst_SoundServerProbe::cleanupTestCase()
{
    for (const QString &m : m_modules)
        pactl({"unload-module", m});
}

// What one loopback holds back, from what the server reports of it: the
// buffers of its two streams on PulseAudio; on PipeWire, which reports none
// and keeps the latency the loopback was made with, that latency.
void tst_SoundServerProbe::delayOfOneLoopback_data()
{
    QTest::addColumn<bool>("pipeWire");
    QTest::addColumn<int>("sinkInputUs");
    QTest::addColumn<int>("sourceOutputUs");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<double>("delay");
    const QString ours = "source=mic sink=mix source_dont_move=true sink_dont_move=true latency_msec=40 "
                         "sink_input_properties='media.name=\"x\"'";
    QTest::newRow("PulseAudio: its buffers") << false << 30000 << 12000 << ours << 0.042;
    QTest::newRow("PulseAudio: nothing buffered yet") << false << 0 << 0 << ours << 0.0;
    QTest::newRow("PipeWire: the latency asked for") << true << 0 << 0 << ours << 0.040;
    QTest::newRow("PipeWire: asked first") << true << 0 << 0 << "latency_msec=25 source=a" << 0.025;
    QTest::newRow("PipeWire: not asked") << true << 0 << 0 << "source=a sink=b" << 0.2;
    QTest::newRow("PipeWire: another key's value") << true << 0 << 0
                                                   << "source=a sink_input_properties='x.latency_msec=9'" << 0.2;
    QTest::newRow("PipeWire: more buffered than asked") << true << 50000 << 10000 << ours << 0.060;
}

void tst_SoundServerProbe::delayOfOneLoopback()
{
    QFETCH(bool, pipeWire);
    QFETCH(int, sinkInputUs);
    QFETCH(int, sourceOutputUs);
    QFETCH(QString, argument);
    QFETCH(double, delay);
    QCOMPARE(SoundServerProbe::loopbackLegDelay(pipeWire, uint64_t(sinkInputUs), uint64_t(sourceOutputUs),
                                                argument.toStdString()),
             delay);
}

void tst_SoundServerProbe::delayOfTheRecordersOwnInput()
{
    // The loopback fills its buffer to what it aims at within a moment.
    double delay = 0;
    QTRY_VERIFY_WITH_TIMEOUT((delay = SoundServerProbe().loopbackDelay("probe_input")) > 0.01, 5000);
    QVERIFY2(delay < 0.5, qPrintable(QString::number(delay)));
    // PipeWire's loopbacks hold back what they were made with, to the sample.
    if (m_pipeWire)
        QCOMPARE(delay, 0.040);

    SoundServerProbe probe;
    QVERIFY(probe.connected());
    QCOMPARE(probe.pipeWire(), m_pipeWire);
    QCOMPARE(probe.loopbackDelay(m_mic.toStdString()), 0.0);     // read directly
    QVERIFY(probe.loopbackDelay("probe_mix.monitor") > 0.01); // the mix itself, read directly
    QCOMPARE(probe.loopbackDelay("no_such_source"), 0.0);
}

// The sources the loopbacks carry, in the order they were joined, so the
// front end can read them itself, and which of them hand on a sink's monitor.
void tst_SoundServerProbe::sourcesOfTheRecordersOwnInput()
{
    SoundServerProbe probe;
    const std::vector<std::string> both{m_mic.toStdString(), "BlackHole_2ch_in"};
    if (m_pipeWire)
        QEXPECT_FAIL("", "PipeWire names a remapping source's master only in its module's arguments, "
                         "which only the delay follows so far", Abort);
    QVERIFY(probe.mixedSources("probe_input") == both);
    QVERIFY(probe.mixedSources("probe_mix.monitor") == both);
    QVERIFY(probe.mixedSources(m_mic.toStdString()).empty());
    QVERIFY(probe.mixedSources("no_such_source").empty());

    // What a sink plays, read through its monitor or a remapping of one, is
    // told from what a capture device hears.
    QVERIFY(probe.readsMonitor("probe_input"));
    QVERIFY(probe.readsMonitor("probe_mix.monitor"));
    QVERIFY(probe.readsMonitor("BlackHole_2ch_in"));
    // (A fixture machine's microphone on PipeWire is itself a remapping of a
    // monitor, fed by a player.)
    if (!m_pipeWire)
        QVERIFY(!probe.readsMonitor(m_mic.toStdString()));
    QVERIFY(!probe.readsMonitor("no_such_source"));
}

// A source that goes away has its readers moved to the default source; the
// front end ends its own reading there rather than mix in what it did not ask
// for. One whose source is suspended gets nothing, and would hold up the
// mix: it is ended once it has got nothing at two looks in a row. A reading
// that goes on getting sound is left alone. The server tells of either at
// once, and a look then ends a moved reading without waiting for the next
// timed one, but counts no stall.
void tst_SoundServerProbe::lostReadingsAreEnded_data()
{
    QTest::addColumn<QStringList>("loss"); // pactl, with the module for %module
    QTest::addColumn<bool>("endedAtNews");
    QTest::newRow("source gone") << QStringList{"unload-module", "%module"} << true;
    QTest::newRow("source suspended") << QStringList{"suspend-sink", "probe_gone", "1"} << false;
    // Opened on the default source, a reading is moved along when the user
    // (or the recorder) makes another source the default.
    QTest::newRow("default source changed") << QStringList{"set-default-source", "%default"} << true;
}

void tst_SoundServerProbe::lostReadingsAreEnded()
{
    QFETCH(QStringList, loss);
    QFETCH(bool, endedAtNews);
    if (m_pipeWire)
        QSKIP("the front end reads the sources of a mix itself on PulseAudio only");
    const QString module = pactl({"load-module", "module-null-sink", "sink_name=probe_gone"});
    QVERIFY(!module.isEmpty());
    const QString userDefault = pactl({"get-default-source"});
    if (loss.contains("%default"))
        pactl({"set-default-source", "probe_gone.monitor"});
    QProcess reader;
    reader.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "pulse", "-fragment_size", "3840",
                            "-i", "probe_gone.monitor", "-f", "null", "-"});
    QVERIFY(reader.waitForStarted(5000));
    const auto cleanup = qScopeGuard([&] {
        reader.kill();
        reader.waitForFinished(5000);
        pactl({"unload-module", module});
        pactl({"set-default-source", userDefault});
    });
    const int pid = int(reader.processId());
    SoundServerProbe probe;
    std::map<uint32_t, SoundServerProbe::Reading> watched;
    QTRY_VERIFY_WITH_TIMEOUT((probe.endLostReadings(pid, watched, 2), watched.size() == 1), 5000);
    QCOMPARE(watched.begin()->second.source, std::string("probe_gone.monitor"));
    for (int look = 0; look < 3; ++look)
        QVERIFY(probe.endLostReadings(pid, watched, 2).empty());
    QVERIFY(!reader.waitForFinished(300));
    probe.awaitReadingNews(0); // what came before the loss does not count

    pactl(loss.replaceInStrings("%module", module).replaceInStrings("%default", userDefault));
    QVERIFY(probe.awaitReadingNews(5000));
    std::vector<std::string> ended = probe.endLostReadings(pid, watched, 0);
    QCOMPARE(ended.empty(), !endedAtNews);
    const auto look = [&] {
        for (const std::string &source : probe.endLostReadings(pid, watched, 2))
            ended.push_back(source);
        return !ended.empty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(look(), 5000);
    QVERIFY(ended == std::vector<std::string>{"probe_gone.monitor"});
    QVERIFY(watched.empty());
    QVERIFY(reader.waitForFinished(5000)); // its only input failed
}

QTEST_GUILESS_MAIN(tst_SoundServerProbe)
#include "tst_SoundServerProbe.moc"

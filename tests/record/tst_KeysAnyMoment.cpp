// The global hotkeys and the panel's buttons pressed at awkward moments, as
// an impatient user presses them: during the countdown, twice in a row,
// right after a pause or a resume, while the last recording is being saved.
// Whatever the order, what lands in the save folder must be whole files as
// long as the time recorded, and the panel must come back ready to record.
#include "CaptureParams.h"
#include "CapturePrivate.h"
#include "HotKeyHelper.h"
#include "PanelSetup.h"
#include "PartsAside.h"
#include "../FileProbe.h"
#include "../ProcessProbe.h"

#include <QApplication>
#include <QLabel>
#include <QRandomGenerator>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// A press of the start/pause hotkey or of the stop hotkey, by their
// default combinations.
const char *hotKey(const QString &name)
{
    return name == QLatin1String("start") ? "alt+F1" : "alt+F2";
}

// What the panel shows in place of the time while a stopped recording is
// being saved.
QString savingText()
{
    const QString text = langText("ScreenRecord", "saving");
    return text.isEmpty() ? QStringLiteral("Saving...") : text;
}

// Presses of the two hotkeys chosen by a seed, each 30 to 400 ms after the
// last: mostly start/pause, as a user fumbling with pause presses them, and
// now and then a stop, which may come during a countdown or a save. The
// same seed gives the same presses, so a failing row can be run again.
QString pressesFromSeed(quint32 seed)
{
    QRandomGenerator random(seed);
    QStringList steps{QStringLiteral("key:start"), QStringLiteral("rec")};
    for (int i = 0; i < 20; ++i) {
        steps << QStringLiteral("wait:%1").arg(random.bounded(30, 401))
              << (random.bounded(5) == 0 ? QStringLiteral("key:stop") : QStringLiteral("key:start"));
    }
    steps << QStringLiteral("wait:600") << QStringLiteral("key:stop");
    return steps.join(' ');
}

} // namespace

class tst_KeysAnyMoment : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void pressesLeaveWholeFiles_data();
    void pressesLeaveWholeFiles();

private:
    // Runs one step of a row; false with why when it could not be done.
    bool step(const QString &step, QString *why);
    // The recorder's processes still running under this one: not the
    // private display the test itself started.
    QStringList strayRuns() const;
    QStringList recordings() const;

    QTemporaryDir m_dir;
    QString m_save;
    ScreenRecordWidget *m_panel = nullptr;
};

void tst_KeysAnyMoment::initTestCase()
{
    m_save = m_dir.path() + "/videos";
    QVERIFY(QDir().mkpath(m_save));
    PanelSetup::prepare(m_save);
    // All sound, with the hotkeys on as the settings file turns them on: a
    // recording with the most parts to keep in step.
    writeSetting("Other/AUDIO_FROM", 0);
    writeSetting("Mouse/Hot_Key", true);
    m_panel = new ScreenRecordWidget(nullptr);
    PanelSetup::show(m_panel);
    QVERIFY(QTest::qWaitForWindowExposed(m_panel));
    QVERIFY(HotKeyHelper::instance()->isEnabled());
    RealInput::closeFailureBoxes(m_panel);
}

void tst_KeysAnyMoment::cleanup()
{
    // A row that failed half-way leaves the panel ready for the next one.
    if (m_panel->isCountingDown() || m_panel->currentStatus() != 0)
        RealInput::keys(hotKey("stop"));
    m_panel->waitForStopOutcome(60000);
}

void tst_KeysAnyMoment::cleanupTestCase()
{
    delete m_panel;
    HotKeyHelper::instance()->setEnabled(false);
}

QStringList tst_KeysAnyMoment::recordings() const
{
    return QDir(m_save).entryList({"Rec*"}, QDir::Files, QDir::Name);
}

QStringList tst_KeysAnyMoment::strayRuns() const
{
    QStringList runs;
    for (qint64 pid : ProcessProbe::runsUnder(::getpid())) {
        const QString name = QString::fromUtf8(ProcessProbe::nameOf(pid));
        if (!name.isEmpty() && name != QLatin1String("Xvfb"))
            runs << QStringLiteral("%1 (%2)").arg(name).arg(pid);
    }
    return runs;
}

bool tst_KeysAnyMoment::step(const QString &step, QString *why)
{
    const QString verb = step.section(':', 0, 0);
    const QString arg = step.section(':', 1);
    bool done = false;
    if (verb == QLatin1String("wait")) {
        QTest::qWait(arg.toInt());
        done = true;
    } else if (verb == QLatin1String("rec")) {
        // Until the engine records frames: the countdown is over and the
        // first segment's picture has begun.
        done = RealInput::waitFor([this] {
            return m_panel->currentStatus() == 1 && Capture::instance()->engine()->recordedMs() > 0;
        }, 15000);
    } else if (verb == QLatin1String("started")) {
        // The countdown is over and the panel records, with no frame yet.
        done = RealInput::waitFor([this] { return m_panel->currentStatus() == 1; }, 15000);
    } else if (verb == QLatin1String("saving")) {
        // The last stop's file is still being saved: the step after this
        // one comes while it is.
        done = m_panel->findChild<QLabel *>("labelRecordTimeKeep")->text() == savingText();
    } else if (verb == QLatin1String("key")) {
        done = RealInput::keys(hotKey(arg));
    } else if (verb.startsWith(QLatin1String("keys"))) {
        // Several presses in one go, the gap between them in the verb
        // ("keys40:start,stop"), shorter than the panel could answer each.
        std::string combos;
        for (const QString &key : arg.split(','))
            combos += std::string(hotKey(key)) + " ";
        done = RealInput::keys(combos, verb.mid(4).toInt());
    } else if (verb == QLatin1String("click")) {
        auto *button = m_panel->findChild<QPushButton *>(arg == QLatin1String("start") ? "btnStartRecord"
                                                                                        : "btnStopRecord");
        done = button && RealInput::click(button);
    }
    if (!done)
        *why = QStringLiteral("step %1 could not be done").arg(step);
    return done;
}

void tst_KeysAnyMoment::pressesLeaveWholeFiles_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("files");

    // The countdown runs 2.6 s after a start; start/pause pressed during it
    // pauses nothing that has not begun.
    QTest::newRow("pause during the countdown")
        << "key:start wait:800 key:start rec wait:1500 key:stop" << 1;
    // The stop calls the first start off: the one file is the second's.
    QTest::newRow("stop then start again within the countdown")
        << "key:start wait:800 keys80:stop,start rec wait:1500 click:stop" << 1;
    QTest::newRow("pause and resume quickly, again and again")
        << "key:start rec wait:800 keys60:start,start wait:300 keys40:start,start wait:300 "
           "keys60:start,start wait:300 keys40:start,start wait:800 key:stop"
        << 1;
    QTest::newRow("pause as the recording starts")
        << "key:start started keys40:start wait:600 key:start rec wait:1200 key:stop" << 1;
    QTest::newRow("stop as the recording starts") << "key:start started key:stop" << 1;
    QTest::newRow("stop right after a resume")
        << "key:start rec wait:1200 click:start wait:800 keys40:start,stop" << 1;
    QTest::newRow("stop right after a pause") << "key:start rec wait:1200 keys40:start,stop" << 1;
    QTest::newRow("stop while paused") << "key:start rec wait:1200 key:start wait:1200 key:stop" << 1;
    QTest::newRow("stop twice") << "key:start rec wait:1200 keys40:stop,stop" << 1;
    QTest::newRow("start again while saving")
        << "click:start rec wait:1200 key:stop saving key:start rec wait:1200 key:stop" << 2;
    // Harsher: twenty presses at random moments; one file for each
    // recording that began (-1). The seed is in the row's name; KEYS_SEED
    // picks another, to try more sequences or run a failed one again.
    bool seeded = false;
    const quint32 seed = qEnvironmentVariable("KEYS_SEED").toUInt(&seeded);
    const quint32 chosen = seeded ? seed : 20261u;
    QTest::newRow(qPrintable(QStringLiteral("twenty presses, seed %1").arg(chosen))) << pressesFromSeed(chosen) << -1;
}

// For each row: exactly the files expected land in the save folder, each
// opens with a picture as long as the time the panel was recording and not
// paused; the panel is idle with no ffmpeg of its own left and, where the
// recording was saved, its parts gone. The next row shows it records again.
void tst_KeysAnyMoment::pressesLeaveWholeFiles()
{
    QFETCH(QString, steps);
    QFETCH(int, files);

    const QStringList before = recordings();
    QSignalSpy saved(m_panel, &ScreenRecordWidget::recordingSaved);
    QSignalSpy failed(m_panel, &ScreenRecordWidget::recordingFailed);

    // The time each recording was running, as the panel went from one state
    // to the next on the presses: recording (1), paused (2) or stopped (0).
    QElapsedTimer clock;
    clock.start();
    // With it, the time the panel counted when it was stopped, as it shows
    // it (to the second, here unrounded).
    QList<qint64> recordedMs, shownMs;
    QList<int> segments;
    qint64 runningSince = -1;
    int last = 0;
    connect(m_panel, &ScreenRecordWidget::recordStatus, this, [&](int status) {
        if (runningSince >= 0)
            recordedMs.last() += clock.elapsed() - runningSince;
        runningSince = status == 1 ? clock.elapsed() : -1;
        if (status == 1 && last == 0) {
            recordedMs << 0;
            segments << 0;
        }
        if (status == 1)
            ++segments.last();
        if (status == 0)
            shownMs << Capture::instance()->engine()->recordedMs();
        last = status;
    });
    const auto stopWatching = qScopeGuard([this] { disconnect(m_panel, &ScreenRecordWidget::recordStatus, this, nullptr); });

    for (const QString &s : steps.split(' ', Qt::SkipEmptyParts)) {
        QString why;
        QVERIFY2(step(s, &why), qPrintable(why));
    }

    QVERIFY2(m_panel->waitForStopOutcome(60000), "no outcome of the stop");
    // A row of random presses may end on a countdown called off, which
    // leaves the parts folder made for it, empty.
    const bool endsOnASave = files > 0;
    if (files < 0)
        files = recordedMs.size();
    QTRY_VERIFY_WITH_TIMEOUT(saved.size() + failed.size() >= files, 60000);
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().at(0).toString()));
    QCOMPARE(m_panel->currentStatus(), 0);
    QVERIFY(!m_panel->isCountingDown());
    QVERIFY(!m_panel->isStarting());
    QCOMPARE(m_panel->findChild<QPushButton *>("btnStartRecord")->text(),
             langText("ScreenRecord", "btnStartRecord"));

    QStringList added = recordings();
    for (const QString &f : before)
        added.removeOne(f);
    QCOMPARE(added.size(), files);
    QCOMPARE(saved.size(), files);
    QCOMPARE(recordedMs.size(), files);
    for (int i = 0; i < files; ++i) {
        const QString file = saved.at(i).at(0).toString();
        QVERIFY2(added.contains(QFileInfo(file).fileName()), qPrintable(file));
        const QStringList streams = FileProbe::probe(file, {"-show_entries", "stream=codec_type", "-of", "csv=p=0"})
                                        .split('\n', Qt::SkipEmptyParts);
        QVERIFY2(streams.contains("video"), qPrintable(file + ": " + streams.join(',')));
        const double seconds =
            FileProbe::probe(file, {"-show_entries", "format=duration", "-of", "csv=p=0"}).toDouble();
        const double expected = recordedMs.at(i) / 1000.0;
        const double shown = shownMs.value(i) / 1000.0;
        const int resumes = segments.at(i) - 1;
        qInfo("%s: %.2f s recorded over %d segments, %.2f s shown, file %.2f s",
              qPrintable(QFileInfo(file).fileName()), expected, segments.at(i), shown, seconds);
        // What the panel showed is in the file: a stop's press reaches the
        // engine some tens of milliseconds later, and a stop right after a
        // start or resume keeps the first frames, which may come later still.
        QVERIFY2(qAbs(seconds - shown) <= 0.25,
                 qPrintable(QStringLiteral("%1 lasts %2 s, the panel showed %3 s").arg(file).arg(seconds).arg(shown)));
        // Never more than the user recorded but for those frames and a
        // key's latency at each end. Less by what each resume costs when it
        // comes before the pause's own runs have ended and the next ones
        // loaded (ffmpeg's start, a tenth of a second or two; a resume after
        // a longer pause records at once).
        QVERIFY2(seconds <= expected + 0.3,
                 qPrintable(QStringLiteral("%1 lasts %2 s, recorded %3 s").arg(file).arg(seconds).arg(expected)));
        QVERIFY2(seconds >= expected - 0.2 - 0.3 * resumes,
                 qPrintable(QStringLiteral("%1 lasts %2 s, recorded %3 s").arg(file).arg(seconds).arg(expected)));
    }

    // Nothing of the recorder outlives the recordings, and a saved one
    // leaves none of its parts behind.
    QTRY_VERIFY2_WITH_TIMEOUT(strayRuns().isEmpty(), qPrintable(strayRuns().join(", ")), 10000);
    const QDir data(CaptureParams::dataLocation());
    QTRY_VERIFY_WITH_TIMEOUT(
        data.entryList({QString(PartsAside::kRemovingPrefix) + "*"}, QDir::Dirs | QDir::Hidden).isEmpty(), 10000);
    const QStringList parts =
        QDir(CaptureParams::tempLocation()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QVERIFY2(parts.isEmpty(), qPrintable(parts.join(", ")));
    if (endsOnASave)
        QVERIFY(!QFileInfo::exists(CaptureParams::tempLocation()));
}

PRIVATE_DISPLAY_TEST_MAIN(tst_KeysAnyMoment)

#include "tst_KeysAnyMoment.moc"

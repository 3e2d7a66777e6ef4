// The engine's worker: its state table, the processes it runs for each
// command, and what it reports at every stop. A small script stands in for
// ffmpeg and logs each run, so the sequence of runs can be checked.
#include "AppSettings.h"
#include "Capture.h"
#include "CapturePrivate.h"
#include "MRRecordManager.h"
#include "SegmentFolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

struct Runs
{
    QStringList listings, probes, videos, audios, merges, concats, looks, encoders;
};

Runs readRuns(const QString &log)
{
    Runs r;
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return r;
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QString args = line.section(' ', 1);
        if (args.contains("-list_devices true"))
            r.listings << args;
        else if (args.contains("-i pipe:0"))
            r.encoders << args;
        else if (args.endsWith("-f null -"))
            r.looks << args;
        else if (args.contains("-f concat"))
            r.concats << args;
        else if (args.contains("-c copy"))
            r.merges << args;
        else if (args.endsWith("-hide_banner"))
            r.probes << args;
        else if (args.contains("-c:a"))
            r.audios << args;
        else
            r.videos << args;
    }
    return r;
}

QList<qint64> pidsIn(const QString &path)
{
    QList<qint64> pids;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &l : f.readAll().split('\n'))
            if (!l.trimmed().isEmpty())
                pids << l.trimmed().toLongLong();
    return pids;
}

bool alive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}

// What a killed run leaves in the engine's folder for the next start: the
// temporary folder with these files, each last changed the given seconds
// after a minute ago, and no folder of an earlier run kept aside.
QString leaveBehind(const QList<QPair<QString, int>> &files)
{
    const QString data = CaptureParams::dataLocation();
    const QString tmp = data + "/tmp";
    QDir(tmp).removeRecursively();
    for (const QString &old : QDir(data).entryList({"Unsaved-*"}, QDir::Dirs))
        QDir(data + "/" + old).removeRecursively();
    QDir().mkpath(tmp);
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-60);
    for (const auto &file : files) {
        QFile f(tmp + "/" + file.first);
        if (!f.open(QIODevice::WriteOnly) || f.write("data") != 4)
            return QString();
        f.close();
        if (!f.open(QIODevice::ReadWrite)
            || !f.setFileTime(t0.addSecs(file.second), QFileDevice::FileModificationTime))
            return QString();
    }
    return tmp;
}

} // namespace

// The segment parts in the folder, picture and sound, by name.
static QString partsIn(const QString &folder)
{
    return QDir(folder).entryList({"TmpRec*", "*.wav"}, QDir::Files).join(' ');
}

class tst_CaptureEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void stateTable_data();
    void stateTable();
    void segmentsJoinIntoFirstFreeName();
    void noSoundRunsNoSoundProcess();
    void missingSoundPartKeepsThePicture();
    void pictureStartsOnceTheSoundIsOpen_data();
    void pictureStartsOnceTheSoundIsOpen();
    void resumeRecordsWhileTheMergeRuns();
    void startPreparedDuringTheCountdown_data();
    void startPreparedDuringTheCountdown();
    void heldRunsBecomeTheNextSegment_data();
    void heldRunsBecomeTheNextSegment();
    void joinIsLoadedWhileTheLastSegmentEnds_data();
    void joinIsLoadedWhileTheLastSegmentEnds();
    void heldRunSpeaksForItsSegmentOnly_data();
    void heldRunSpeaksForItsSegmentOnly();
    void partSpansAreToldOnce_data();
    void partSpansAreToldOnce();
    void lastSegmentIsJoinedAsRecorded_data();
    void lastSegmentIsJoinedAsRecorded();
    void failedJoinKeepsSegmentsAndSaysWhere_data();
    void failedJoinKeepsSegmentsAndSaysWhere();
    void failedMergeKeepsThePartAndSavesTheRest_data();
    void failedMergeKeepsThePartAndSavesTheRest();
    void leftoverPartThatWillNotMergeIsKept();
    void leftoverPictureWithoutSoundTakesSilence_data();
    void leftoverPictureWithoutSoundTakesSilence();
    void nothingRecordedIsReported();
    void saveFolderIsMadeOrFallsBack_data();
    void saveFolderIsMadeOrFallsBack();
    void leftoversJoinAtNextStart();
    void quitWithinItsTimeKeepsTheSegments();
    void joinIsGivenTimeWhileItWrites_data();
    void joinIsGivenTimeWhileItWrites();
    void mergeIsGivenTimeWhileItWrites_data();
    void mergeIsGivenTimeWhileItWrites();
    void stuckSoundProcessIsEnded_data();
    void stuckSoundProcessIsEnded();
    void stalledRunIsReportedAndItsRecordingKept_data();
    void stalledRunIsReportedAndItsRecordingKept();
    void sourceGoneAtResumeIsTold_data();
    void sourceGoneAtResumeIsTold();
    void spansFollowThePictures();
    void newRecordingStartsFromEmptyFolder_data();
    void newRecordingStartsFromEmptyFolder();
    void optionsTravelWithEachCommand();
    void microphoneFoundByNamePrefix();
    void quittingFinishesTheRecording();
    void destroyingTheEngineEndsItsProcesses_data();
    void destroyingTheEngineEndsItsProcesses();

private:
    Capture *newEngine();
    void run(Capture *c, const QString &commands);
    int stateOf(Capture *c);

    QTemporaryDir m_dir;
    QString m_fake;
    QString m_log;
    QString m_save;
};

void tst_CaptureEngine::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    m_fake = QFINDTESTDATA("fake-ffmpeg.sh");
    QVERIFY(!m_fake.isEmpty());
}

void tst_CaptureEngine::init()
{
    static int n = 0;
    ++n;
    m_log = m_dir.path() + QString("/runs%1.log").arg(n);
    m_save = m_dir.path() + QString("/save%1").arg(n);
    QVERIFY(QDir().mkpath(m_save));
    qputenv("FAKE_FFMPEG_LOG", m_log.toLocal8Bit());
    for (const char *flag : {"FAKE_CONCAT_FAIL", "FAKE_AUDIO_FAIL", "FAKE_VIDEO_FAIL", "FAKE_AUDIO_HANG",
                             "FAKE_CONCAT_HANG", "FAKE_CONCAT_SLOW", "FAKE_MERGE_HOLD", "FAKE_MERGE_SLOW",
                             "FAKE_MERGE_FAIL", "FAKE_VIDEO_FRAMES", "FAKE_PART_JOIN_FAIL",
                             "FAKE_HELD_DIE", "FAKE_HELD_SAYS", "FAKE_AUDIO_OPENS_AFTER",
                             "FAKE_HELD_AUDIO_FAILS", "FAKE_HELD_MUTE", "FAKE_STALL_AFTER", "FAKE_STALL_KIND",
                             "FAKE_TRAILER_FAIL"})
        qunsetenv(flag);
}

Capture *tst_CaptureEngine::newEngine()
{
    Capture *c = new Capture; // one engine (and worker thread) per test
    CapturePrivate *d = c->engine();
    const QString fake = m_fake;
    QMetaObject::invokeMethod(d, [d, fake] {
        d->params.ffmpegPath = fake;
        d->processWaitMs = 400;
        d->concatWaitMs = 5000;
    }, Qt::BlockingQueuedConnection);
    c->setSavePath(m_save);
    return c;
}

// S start, P pause, X stop.
void tst_CaptureEngine::run(Capture *c, const QString &commands)
{
    for (QChar ch : commands) {
        if (ch == 'S')
            c->start();
        else if (ch == 'P')
            c->pause();
        else if (ch == 'X')
            c->stop();
    }
    QVERIFY(c->engine()->waitUntilHandled(20000));
}

int tst_CaptureEngine::stateOf(Capture *c)
{
    int state = -1;
    CapturePrivate *d = c->engine();
    QMetaObject::invokeMethod(d, [d, &state] { state = d->state; }, Qt::BlockingQueuedConnection);
    return state;
}

void tst_CaptureEngine::stateTable_data()
{
    QTest::addColumn<QString>("commands");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("listings"); // = probes
    QTest::addColumn<int>("segments"); // screen runs = sound runs = merges
    QTest::addColumn<int>("concats");
    QTest::addColumn<int>("saved");
    QTest::addColumn<int>("failed");

    QTest::newRow("start") << "S" << int(Recording) << 1 << 1 << 0 << 0 << 0;
    QTest::newRow("start stop") << "SX" << int(Stopped) << 1 << 1 << 1 << 1 << 0;
    QTest::newRow("start while recording lists and probes only") << "SS" << int(Recording) << 2 << 1 << 0 << 0 << 0;
    QTest::newRow("pause when stopped") << "P" << int(Paused) << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("pause twice") << "SPP" << int(Paused) << 1 << 1 << 0 << 0 << 0;
    QTest::newRow("stop when stopped") << "X" << int(Stopped) << 0 << 0 << 0 << 0 << 0;
    // A resume records at once with the devices and scale of the start.
    QTest::newRow("two segments") << "SPSPX" << int(Stopped) << 1 << 2 << 1 << 1 << 0;
    QTest::newRow("stop while recording after a pause") << "SPSX" << int(Stopped) << 1 << 2 << 1 << 1 << 0;
    QTest::newRow("stop twice") << "SXX" << int(Stopped) << 1 << 1 << 1 << 1 << 0;
    QTest::newRow("pause when stopped, start") << "PSX" << int(Stopped) << 1 << 1 << 1 << 1 << 0;
    QTest::newRow("pause when stopped, stop") << "PX" << int(Stopped) << 0 << 0 << 0 << 0 << 1;
}

void tst_CaptureEngine::stateTable()
{
    QFETCH(QString, commands);
    QFETCH(int, state);
    QFETCH(int, listings);
    QFETCH(int, segments);
    QFETCH(int, concats);
    QFETCH(int, saved);
    QFETCH(int, failed);

    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    QSignalSpy savedSpy(c->engine(), &CapturePrivate::recordingSaved);
    QSignalSpy failedSpy(c->engine(), &CapturePrivate::recordingFailed);
    run(c, commands);
    QCOMPARE(stateOf(c), state);
    // A process just started may not have logged its run yet.
    QTRY_COMPARE(readRuns(m_log).videos.size(), segments);
    QTRY_COMPARE(readRuns(m_log).audios.size(), segments);
    const Runs r = readRuns(m_log);
    QCOMPARE(r.listings.size(), listings);
    QCOMPARE(r.probes.size(), listings);
    QCOMPARE(r.videos.size(), segments);
    QCOMPARE(r.audios.size(), segments);
    // Merges run beside the recording: one may still be starting.
    const int closed = state == Recording ? segments - 1 : segments;
    QTRY_COMPARE(readRuns(m_log).merges.size(), closed);
    QCOMPARE(readRuns(m_log).concats.size(), concats);
    QCOMPARE(savedSpy.size(), saved);
    QCOMPARE(failedSpy.size(), failed);
    if (state == Recording)
        run(c, "X"); // leave nothing running
}

void tst_CaptureEngine::segmentsJoinIntoFirstFreeName()
{
    Capture *c = newEngine();
    c->setRecordFormat(FormatAvi);
    c->setAudioSource(AllAudio);
    QFile(m_save + "/Rec0002.avi").open(QIODevice::WriteOnly); // a gap before it
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    run(c, "SPSPX");

    const Runs r = readRuns(m_log);
    const QString tmp = CaptureParams::dataLocation() + "/tmp";
    QCOMPARE(r.videos.at(0), QString("-f avfoundation -pixel_format uyvy422 -framerate 30 -i 1 "
                                     "-c:v h264_videotoolbox -b:v 1.6m -r:v 30 -vsync cfr -flush_packets 1 -cluster_time_limit 100 -hide_banner "
                                     "-allow_sw 1 -y %1/TmpRec0001.mkv").arg(tmp));
    QCOMPARE(r.audios.at(1), QString("-f avfoundation -use_wallclock_as_timestamps 1 -i :0 -af asetnsamples=n=960:p=0,asplit[sound][heard];"
                                     "[heard]asetpts=(RTCTIME-RTCSTART)/1000000/TB,ashowinfo@arrival,anullsink;"
                                     "[sound]ashowinfo,aresample=48000 "
                                     "-c:a pcm_s16le -ac 2 -rf64 auto -flush_packets 1 -hide_banner -y %1/Rec0002.wav").arg(tmp));
    // No start times reported, and the part has no encoder's delay: no shift.
    // The merge writes under a passing name; the segment's own comes when it is done.
    QCOMPARE(r.merges.at(1), QString("-i %1/TmpRec0002.mkv -ignore_length 1 -i %1/Rec0002.wav -map 0:v:0 -map 1:a:0 -c copy "
                                     "-af aresample=48000:async=1:min_hard_comp=0.001:first_pts=0,apad "
                                     "-c:a pcm_s16le -ac 2 -shortest -nostdin -y %1/Merging-Rec0002.mkv").arg(tmp));

    QCOMPARE(saved.size(), 1);
    const QString finished = m_save + "/Rec0001.avi";
    QCOMPARE(saved.at(0).at(0).toString(), finished);
    QFile f(finished);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QString("joined in %1\nfile 'Rec0001.mkv'\nfile 'Rec0002.mkv'\n").arg(tmp).toUtf8());
    QVERIFY(!QFileInfo::exists(tmp));

    // The next recording takes the next free number.
    run(c, "SX");
    QCOMPARE(saved.size(), 2);
    QCOMPARE(saved.at(1).at(0).toString(), m_save + "/Rec0003.avi");
}

void tst_CaptureEngine::noSoundRunsNoSoundProcess()
{
    Capture *c = newEngine();
    c->setAudioSource(AudioNone);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    run(c, "SX");
    const Runs r = readRuns(m_log);
    QCOMPARE(r.videos.size(), 1);
    QCOMPARE(r.audios.size(), 0);
    QCOMPARE(r.merges.size(), 1);
    QCOMPARE(r.merges.at(0).count("-i "), 1);
    QCOMPARE(saved.size(), 1);
}

// A recording's picture starts only once its sound is being recorded, so
// the file does not begin without sound, whether its runs start at the start
// or were made ready as the countdown began; a sound run that never says it
// is open holds the picture back only briefly, and one that cannot open what
// was chosen then is followed by one that chooses again.
void tst_CaptureEngine::pictureStartsOnceTheSoundIsOpen_data()
{
    QTest::addColumn<QString>("opensAfter");
    QTest::addColumn<bool>("prepared");
    QTest::addColumn<bool>("heldFails");
    QTest::newRow("opens late") << "0.4" << false << false;
    QTest::newRow("never says") << "never" << false << false;
    QTest::newRow("prepared, opens late") << "0.4" << true << false;
    QTest::newRow("prepared, its device gone meanwhile") << "0.2" << true << true;
}

void tst_CaptureEngine::pictureStartsOnceTheSoundIsOpen()
{
    QFETCH(QString, opensAfter);
    QFETCH(bool, prepared);
    QFETCH(bool, heldFails);
    qputenv("FAKE_AUDIO_OPENS_AFTER", opensAfter.toLocal8Bit());
    if (heldFails)
        qputenv("FAKE_HELD_AUDIO_FAILS", "1");
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    QSignalSpy soundless(c->engine(), &CapturePrivate::soundMissing);
    if (prepared) {
        c->prepareStart();
        QTRY_COMPARE(pidsIn(m_log + ".held").size(), 2);
    }
    c->start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_log + ".videostart").size() > 0, 10000);
    run(c, "X");
    QCOMPARE(saved.size(), 1);
    QCOMPARE(soundless.size(), 0);
    const auto firstTime = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readLine()).trimmed().toDouble() : -1.0;
    };
    const double video = firstTime(m_log + ".videostart");
    const Runs r = readRuns(m_log);
    QCOMPARE(r.videos.size(), 1);
    QCOMPARE(r.audios.size(), heldFails ? 2 : 1);
    if (prepared)
        QCOMPARE(pidsIn(m_log + ".held").contains(pidsIn(m_log + ".audio").last()), !heldFails);
    if (opensAfter == "never") {
        QVERIFY(!QFileInfo::exists(m_log + ".opened"));
    } else {
        const double opened = firstTime(m_log + ".opened");
        QVERIFY2(opened > 0 && video >= opened, qPrintable(QString("sound open at %1, picture at %2")
                                                               .arg(opened, 0, 'f', 3).arg(video, 0, 'f', 3)));
    }
    delete c;
}

void tst_CaptureEngine::missingSoundPartKeepsThePicture()
{
    qputenv("FAKE_AUDIO_FAIL", "1");
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    QSignalSpy soundless(c->engine(), &CapturePrivate::soundMissing);
    run(c, "SPSX");
    // Said at stop: the whole file has no sound.
    QCOMPARE(soundless.size(), 1);
    const QVariantList spans = soundless.at(0).at(0).toList();
    QCOMPARE(spans.size(), 3);
    QCOMPARE(spans.at(0).toInt(), 0);
    QCOMPARE(spans.at(1).toInt(), spans.at(2).toInt());
    const Runs r = readRuns(m_log);
    QCOMPARE(r.audios.size(), 2);
    QCOMPARE(r.merges.size(), 2);
    // Each segment takes silence in place of its sound, so the join keeps
    // a sound stream for any segment that has sound.
    for (const QString &m : r.merges) {
        QVERIFY2(m.contains(" -i anullsrc="), qPrintable(m));
        QVERIFY(!m.contains(".wav"));
    }
    // None had sound: the file keeps the picture alone.
    QCOMPARE(r.concats.size(), 1);
    QVERIFY2(!r.concats.at(0).contains(" -c:a "), qPrintable(r.concats.at(0)));
    QCOMPARE(saved.size(), 1);
    QFile f(saved.at(0).at(0).toString());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().endsWith("file 'Rec0001.mkv'\nfile 'Rec0002.mkv'\n"));
}

// A long segment takes seconds to merge: the next segment is recorded
// meanwhile, the merges run in order, and the stop joins once all are done.
void tst_CaptureEngine::resumeRecordsWhileTheMergeRuns()
{
    const QString hold = m_dir.path() + "/hold";
    QVERIFY(QFile(hold).open(QIODevice::WriteOnly));
    qputenv("FAKE_MERGE_HOLD", hold.toLocal8Bit());
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    CapturePrivate *d = c->engine();
    // Far beyond the test's run: only the hold ends the merge.
    QMetaObject::invokeMethod(d, [d] { d->processWaitMs = 600000; }, Qt::BlockingQueuedConnection);
    QSignalSpy saved(d, &CapturePrivate::recordingSaved);
    c->start();
    c->pause();
    c->start();
    QTRY_COMPARE_WITH_TIMEOUT(pidsIn(m_log + ".video").size(), 2, 10000);
    QTRY_COMPARE(pidsIn(m_log + ".merge").size(), 1);
    QVERIFY(alive(pidsIn(m_log + ".merge").at(0)));
    QVERIFY(!QFileInfo::exists(m_log + ".merged"));
    // Killed now, the recording would come back whole: the half-written
    // segment is not taken for a merged one, so both keep their parts.
    const QString tmp = CaptureParams::tempLocation();
    const auto unmerged = [&tmp] {
        QStringList pieces;
        for (const SegmentFolder::Piece &p : SegmentFolder(tmp).pieces())
            pieces << (p.merged ? "merged " : "") + p.picture + "+" + p.sound;
        return pieces.join(' ');
    };
    // (The second sound part is written a moment after its process starts.)
    QTRY_COMPARE(unmerged(), QString("TmpRec0001.mkv+Rec0001.wav TmpRec0002.mkv+Rec0002.wav"));

    c->pause();
    c->stop();
    QFile::remove(hold);
    QVERIFY(d->waitUntilHandled(20000));
    QCOMPARE(saved.size(), 1);
    QFile merged(m_log + ".merged");
    QVERIFY(merged.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(merged.readAll()),
             QString("%1/Merging-Rec0001.mkv\n%1/Merging-Rec0002.mkv\n").arg(tmp));
    QFile joined(saved.at(0).at(0).toString());
    QVERIFY(joined.open(QIODevice::ReadOnly));
    QVERIFY(joined.readAll().endsWith("file 'Rec0001.mkv'\nfile 'Rec0002.mkv'\n"));
}

// During a pause the next segment's runs wait, held, and the resume releases
// them; runs that cannot be the segment's (one died, the options changed)
// are ended and the segment is started afresh. Held runs never released, at
// a stop or when the engine goes, leave nothing behind.
void tst_CaptureEngine::heldRunsBecomeTheNextSegment_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("released");
    QTest::addColumn<bool>("quit"); // the engine goes while paused, rather than stopping
    QTest::newRow("nothing") << "" << true << false;
    QTest::newRow("a held run died") << "die" << false << false;
    // One that never says it is held may be recording: it is ended well
    // before the key, and the segment starts afresh.
    QTest::newRow("a held run never said it is held") << "mute" << false << false;
    QTest::newRow("options changed, then quit") << "options" << false << true;
}

void tst_CaptureEngine::heldRunsBecomeTheNextSegment()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, released);
    QFETCH(bool, quit);
    if (meanwhile == "die")
        qputenv("FAKE_HELD_DIE", "1");
    if (meanwhile == "mute")
        qputenv("FAKE_HELD_MUTE", "1");
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    const QString tmp = CaptureParams::tempLocation();
    const auto parts = [&tmp] { return partsIn(tmp); };

    run(c, "SP");
    QTRY_COMPARE(pidsIn(m_log + ".held").size(), 2);
    const QList<qint64> held = pidsIn(m_log + ".held");
    // Waiting, they have run nothing and written nothing.
    QTest::qWait(200);
    QCOMPARE(readRuns(m_log).videos.size(), 1);
    QCOMPARE(readRuns(m_log).audios.size(), 1);
    QCOMPARE(parts(), QString("Rec0001.wav TmpRec0001.mkv"));
    if (meanwhile == "die" || meanwhile == "mute")
        QTRY_VERIFY_WITH_TIMEOUT(!alive(held.at(0)) && !alive(held.at(1)), 6000);
    if (meanwhile == "options")
        c->setImageQuality(QualityOrigin);

    run(c, "S");
    QTRY_COMPARE(pidsIn(m_log + ".video").size(), 2);
    QTRY_COMPARE(pidsIn(m_log + ".audio").size(), 2);
    for (qint64 pid : {pidsIn(m_log + ".video").at(1), pidsIn(m_log + ".audio").at(1)})
        QCOMPARE(held.contains(pid), released);
    if (!released)
        for (qint64 pid : held)
            QVERIFY(!alive(pid));
    QCOMPARE(readRuns(m_log).videos.at(1).contains("-b:v 4m"), meanwhile == "options");
    QTRY_COMPARE(parts(), QString("Rec0001.wav Rec0002.wav TmpRec0001.mkv TmpRec0002.mkv"));

    run(c, "P");
    QTRY_COMPARE(pidsIn(m_log + ".held").size(), 4);
    const QList<qint64> all = pidsIn(m_log + ".held") + pidsIn(m_log + ".video") + pidsIn(m_log + ".audio");
    if (quit)
        delete c;
    else
        run(c, "X");
    for (qint64 pid : all)
        QVERIFY(!alive(pid));
    QCOMPARE(readRuns(m_log).videos.size(), 2);
    if (quit) {
        // Kept for the next start, without a part of a third segment.
        QCOMPARE(parts(), QString("Rec0001.wav Rec0002.wav TmpRec0001.mkv TmpRec0002.mkv"));
        return;
    }
    QCOMPARE(saved.size(), 1);
    QFile joined(saved.at(0).at(0).toString());
    QVERIFY(joined.open(QIODevice::ReadOnly));
    QVERIFY(joined.readAll().endsWith("file 'Rec0001.mkv'\nfile 'Rec0002.mkv'\n"));
    QVERIFY(!QFileInfo::exists(tmp));
}

// The join the stop runs is started held as the stop begins, and released
// once what it joins is written; one that does not say it is held is ended
// and the join run afresh. Either way one join runs, and nothing held is
// left.
void tst_CaptureEngine::joinIsLoadedWhileTheLastSegmentEnds_data()
{
    QTest::addColumn<QByteArray>("meanwhile");
    QTest::addColumn<bool>("released");
    QTest::newRow("held") << QByteArray() << true;
    QTest::newRow("never said it is held") << QByteArray("FAKE_HELD_MUTE") << false;
    QTest::newRow("died while held") << QByteArray("FAKE_HELD_DIE") << false;
}

void tst_CaptureEngine::joinIsLoadedWhileTheLastSegmentEnds()
{
    QFETCH(QByteArray, meanwhile);
    QFETCH(bool, released);
    if (!meanwhile.isEmpty())
        qputenv(meanwhile.constData(), "1");
    Capture *c = newEngine();
    c->setAudioSource(AudioNone);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    run(c, "SX");
    QCOMPARE(saved.size(), 1);
    QFile log(m_log);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QList<qint64> joins;
    for (const QByteArray &line : log.readAll().split('\n'))
        if (line.contains(" -f concat "))
            joins << line.split(' ').at(0).toLongLong();
    QCOMPARE(joins.size(), 1);
    const QList<qint64> held = pidsIn(m_log + ".held");
    QCOMPARE(held.contains(joins.at(0)), released);
    for (qint64 pid : held)
        QVERIFY(!alive(pid));
}

// The first segment's runs are started as the countdown begins and wait;
// the start releases them. Called off, stopped, or made unfit by options
// changed meanwhile, they end unused and leave nothing behind.
void tst_CaptureEngine::startPreparedDuringTheCountdown_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("started") << "start";
    QTest::newRow("options changed, then started") << "options";
    QTest::newRow("sound changed, then started") << "sound";
    QTest::newRow("called off") << "cancel";
    QTest::newRow("stopped") << "stop";
}

void tst_CaptureEngine::startPreparedDuringTheCountdown()
{
    QFETCH(QString, then);
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    const QString tmp = CaptureParams::tempLocation();
    const auto parts = [&tmp] { return partsIn(tmp); };

    c->prepareStart();
    QTRY_COMPARE(pidsIn(m_log + ".held").size(), 2);
    const QList<qint64> held = pidsIn(m_log + ".held");
    QTest::qWait(200);
    QCOMPARE(readRuns(m_log).videos.size(), 0);
    QCOMPARE(parts(), QString());

    if (then == "cancel" || then == "stop") {
        if (then == "cancel")
            c->cancelStart();
        else
            c->stop();
        QVERIFY(c->engine()->waitUntilHandled(20000));
        for (qint64 pid : held)
            QTRY_VERIFY(!alive(pid));
        QCOMPARE(readRuns(m_log).videos.size(), 0);
        QCOMPARE(parts(), QString());
        QCOMPARE(saved.size(), 0);
        // The next start starts afresh.
        run(c, "SX");
        QCOMPARE(readRuns(m_log).videos.size(), 1);
        QVERIFY(!held.contains(pidsIn(m_log + ".video").at(0)));
        QCOMPARE(saved.size(), 1);
        delete c;
        return;
    }
    if (then == "options")
        c->setImageQuality(QualityOrigin);
    if (then == "sound")
        c->setAudioSource(SysAudio);
    run(c, "S");
    QTRY_COMPARE(pidsIn(m_log + ".video").size(), 1);
    QTRY_COMPARE(pidsIn(m_log + ".audio").size(), 1);
    const bool released = then == "start";
    for (qint64 pid : {pidsIn(m_log + ".video").at(0), pidsIn(m_log + ".audio").at(0)})
        QCOMPARE(held.contains(pid), released);
    if (!released)
        for (qint64 pid : held)
            QVERIFY(!alive(pid));
    QCOMPARE(readRuns(m_log).videos.at(0).contains("-b:v 4m"), then == "options");
    // The device of the sound asked for at the start: the loopback's.
    QCOMPARE(readRuns(m_log).audios.at(0).contains("-i :1 "), then == "sound");
    QTRY_COMPARE(parts(), QString("Rec0001.wav TmpRec0001.mkv"));
    run(c, "X");
    QCOMPARE(saved.size(), 1);
    QFile joined(saved.at(0).at(0).toString());
    QVERIFY(joined.open(QIODevice::ReadOnly));
    QVERIFY(joined.readAll().endsWith("file 'Rec0001.mkv'\n"));
    delete c;
}

// What a held run says before its release (the front end's notice of a
// source left out of the mix) is its segment's, and nothing if the run is
// never released.
void tst_CaptureEngine::heldRunSpeaksForItsSegmentOnly_data()
{
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("soundless"); // no sound is recorded at all
    QTest::addColumn<bool>("told");
    QTest::newRow("released") << "SX" << false << true;
    QTest::newRow("stopped while held") << "X" << false << false;
    // The file has no sound there at all, which is told already.
    QTest::newRow("released, and no sound recorded") << "SX" << true << false;
}

void tst_CaptureEngine::heldRunSpeaksForItsSegmentOnly()
{
    QFETCH(QString, then);
    QFETCH(bool, soundless);
    QFETCH(bool, told);
    qputenv("FAKE_HELD_SAYS", "ffmpeg front end: the mix holds only \"BlackHole 2ch\"");
    if (soundless)
        qputenv("FAKE_AUDIO_FAIL", "1");
    Capture *c = newEngine();
    c->setAudioSource(AllAudio);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    QSignalSpy missing(c->engine(), &CapturePrivate::soundPartMissing);
    QSignalSpy allMissing(c->engine(), &CapturePrivate::soundMissing);
    run(c, "SP");
    QTRY_COMPARE(pidsIn(m_log + ".held").size(), 2);
    QTest::qWait(300); // said by now
    run(c, then);
    QCOMPARE(saved.size(), 1);
    QCOMPARE(allMissing.size(), soundless ? 1 : 0);
    QCOMPARE(missing.size(), told ? 1 : 0);
    if (told)
        QCOMPARE(missing.at(0).at(0).toString(), QString("microphone"));
}

// A source of all sound missing where the file has no sound at all is told
// for the rest of its span only, in the whole seconds the user reads.
void tst_CaptureEngine::partSpansAreToldOnce_data()
{
    QTest::addColumn<QVariantList>("part"); // ms: from, to, ...; a to of -1 is still open
    QTest::addColumn<QVariantList>("all");
    QTest::addColumn<QVariantList>("told"); // s: from, to, ..., the recording's length

    const QVariantList all{5000, 8000};
    QTest::newRow("inside") << QVariantList{6000, 7500} << all << QVariantList{};
    QTest::newRow("the same span") << QVariantList{5000, 8000} << all << QVariantList{};
    QTest::newRow("overlapping its start") << QVariantList{3000, 6000} << all << QVariantList{3, 5, 20};
    QTest::newRow("overlapping its end") << QVariantList{6000, 11000} << all << QVariantList{8, 11, 20};
    QTest::newRow("around it") << QVariantList{3000, 11000} << all << QVariantList{3, 5, 8, 11, 20};
    QTest::newRow("disjoint") << QVariantList{1000, 3000, 12000, 14000} << all
                              << QVariantList{1, 3, 12, 14, 20};
    QTest::newRow("touching") << QVariantList{2000, 5000, 8000, 9000} << all
                              << QVariantList{2, 5, 8, 9, 20};
    QTest::newRow("two spans in one") << QVariantList{1000, 15000}
                                      << QVariantList{3000, 4000, 9000, 12000}
                                      << QVariantList{1, 3, 4, 9, 12, 15, 20};
    QTest::newRow("both open, the source lost first") << QVariantList{4000, -1}
                                                      << QVariantList{9000, -1} << QVariantList{4, 9, 20};
    // Both read "from 0:05 on".
    QTest::newRow("within the same second") << QVariantList{5200, -1} << QVariantList{5700, -1}
                                            << QVariantList{};
    QTest::newRow("a moment without any sound") << QVariantList{3000, 11000} << QVariantList{6200, 6700}
                                                << QVariantList{3, 11, 20};
    QTest::newRow("all sound there") << QVariantList{3000, 6000} << QVariantList{} << QVariantList{3, 6, 20};
    QTest::newRow("inside a moment without any sound") << QVariantList{6300, 6600} << QVariantList{6200, 6700}
                                                       << QVariantList{};
    QTest::newRow("to the nearest second") << QVariantList{3400, 9600} << all << QVariantList{3, 5, 8, 10, 20};
    // A last segment stopped as it began, or a source lost as its segment
    // closed: a span of no length holds none of the file, wherever it lies.
    QTest::newRow("no length, at the silence's end") << QVariantList{8000, 8000} << all << QVariantList{};
    QTest::newRow("no length, with sound there") << QVariantList{12000, 12000} << all << QVariantList{};
}

void tst_CaptureEngine::partSpansAreToldOnce()
{
    QFETCH(QVariantList, part);
    QFETCH(QVariantList, all);
    QFETCH(QVariantList, told);
    const auto spans = [](const QVariantList &ms) {
        CapturePrivate::Spans s;
        for (int i = 0; i + 1 < ms.size(); i += 2)
            s.append({ms.at(i).toLongLong(), ms.at(i + 1).toLongLong()});
        return s;
    };
    QCOMPARE(CapturePrivate::partSpansToTell(spans(part), spans(all), 20000), told);
}

// A recording's last segment is joined from its two parts, unmerged; where
// that cannot place its sound, or its join fails for anything but the file
// it writes, it is merged as the others are, and its parts are never lost.
void tst_CaptureEngine::lastSegmentIsJoinedAsRecorded_data()
{
    QTest::addColumn<QString>("fail");    // what fails: a variable of the fake ffmpeg
    QTest::addColumn<QString>("failing"); // FAKE_MERGE_FAIL
    QTest::addColumn<int>("merges");
    QTest::addColumn<int>("concats");
    QTest::addColumn<QString>("last");    // the last segment in the file; empty: none saved
    QTest::addColumn<bool>("soundless");  // the user is told of missing sound

    QTest::newRow("as recorded") << "" << "" << 1 << 1 << "TmpRec0002.mkv" << false;
    QTest::newRow("without sound parts") << "FAKE_AUDIO_FAIL" << "" << 1 << 1 << "TmpRec0002.mkv" << true;
    QTest::newRow("its parts do not join") << "FAKE_PART_JOIN_FAIL" << "" << 2 << 2 << "Rec0002.mkv" << false;
    QTest::newRow("the file cannot be written") << "FAKE_CONCAT_FAIL" << "" << 1 << 1 << "" << false;
    // ffmpeg exits 0 with the file's index unwritten: the file does not open.
    QTest::newRow("the disk fills as the file is closed") << "FAKE_TRAILER_FAIL" << "" << 1 << 1 << "" << false;
    // Merged with silence in its place, so the last segment's sound still
    // has a stream to go into.
    QTest::newRow("first segment's sound does not merge") << "" << "1" << 2 << 1 << "TmpRec0002.mkv" << true;
}

void tst_CaptureEngine::lastSegmentIsJoinedAsRecorded()
{
    QFETCH(QString, fail);
    QFETCH(QString, failing);
    QFETCH(int, merges);
    QFETCH(int, concats);
    QFETCH(QString, last);
    QFETCH(bool, soundless);
    qputenv("FAKE_VIDEO_FRAMES", "45");
    qputenv("FAKE_MERGE_FAIL", failing.toLocal8Bit());
    if (!fail.isEmpty())
        qputenv(fail.toLatin1(), "1");
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    QSignalSpy failed(c->engine(), &CapturePrivate::failedWith);
    QSignalSpy told(c->engine(), &CapturePrivate::soundMissing);
    run(c, "SPSX");
    const Runs r = readRuns(m_log);
    QCOMPARE(r.merges.size(), merges);
    QCOMPARE(r.concats.size(), concats);
    // Told before the file is: from the start, where the first segment lacks it.
    QCOMPARE(told.size(), soundless ? 1 : 0);
    if (soundless)
        QCOMPARE(told.at(0).at(0).toList().value(0).toInt(), 0);
    const QString tmp = CaptureParams::tempLocation();
    if (last == "TmpRec0002.mkv") {
        // The sound was encoded as it was recorded, one track exactly as
        // long as the pictures (less what the encoder's own delay puts
        // before it): the join copies it, and encodes nothing. A recording
        // that never had sound keeps its picture alone.
        QCOMPARE(r.concats.at(0).contains(" -i " + tmp + "/Sound.aac "), fail.isEmpty());
        QVERIFY(!r.concats.at(0).contains(" -c:a "));
        if (fail.isEmpty()) {
            QFile encoded(m_log + ".encoded");
            QVERIFY(encoded.open(QIODevice::ReadOnly));
            QCOMPARE(encoded.readAll().trimmed().toLongLong(), (2 * 45 * 1600 - 1024) * 4LL);
        }
    }
    if (last.isEmpty()) {
        QCOMPARE(saved.size(), 0);
        const CaptureFailure why = failed.at(0).at(0).value<CaptureFailure>();
        QCOMPARE(why.cause, CaptureFailure::NoSpace);
        for (const char *part : {"/Rec0001.mkv", "/TmpRec0002.mkv", "/Rec0002.wav"})
            QVERIFY2(QFileInfo(why.keptFolder + part).size() > 0, part);
        QDir(why.keptFolder).removeRecursively();
        // Not even the partial file under its temporary name.
        QCOMPARE(QDir(m_save).entryList(QDir::Files | QDir::Hidden), QStringList());
        return;
    }
    QCOMPARE(saved.size(), 1);
    QFile f(saved.at(0).at(0).toString());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray list = f.readAll();
    // Each placed right after the one before.
    QVERIFY2(list.endsWith(QString("file 'Rec0001.mkv'\nduration 1.500000\nfile '%1'\nduration 1.500000\n")
                               .arg(last).toUtf8()),
             list.constData());
    QVERIFY(!QFileInfo::exists(tmp));
}

void tst_CaptureEngine::failedJoinKeepsSegmentsAndSaysWhere_data()
{
    QTest::addColumn<bool>("missingFolder");
    QTest::newRow("save folder cannot be made") << true;
    QTest::newRow("join fails (full disk)") << false;
}

void tst_CaptureEngine::failedJoinKeepsSegmentsAndSaysWhere()
{
    QFETCH(bool, missingFolder);
    Capture *c = newEngine();
    if (missingFolder) {
        // A plain file where a folder of the path should be.
        QFile blocker(m_save + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        c->setSavePath(m_save + "/blocker/gone");
    } else
        qputenv("FAKE_CONCAT_FAIL", "1");
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    QSignalSpy failed(c->engine(), &CapturePrivate::recordingFailed);
    run(c, "SPSPX");
    QCOMPARE(saved.size(), 0);
    QCOMPARE(failed.size(), 1);
    const QString reason = failed.at(0).at(0).toString();
    if (!missingFolder) {
        // What went wrong, with the file named once.
        QVERIFY2(reason.contains("No space left on device"), qPrintable(reason));
        QCOMPARE(reason.count(m_save + "/Rec0001.mp4"), 1);
    }
    const QString kept = reason.section("kept in ", 1).chopped(1);
    QVERIFY2(kept.startsWith(CaptureParams::dataLocation() + "/Unsaved-"), qPrintable(reason));
    QVERIFY(QFileInfo::exists(kept + "/Rec0001.mkv"));
    QVERIFY(QFileInfo::exists(kept + "/Rec0002.mkv"));
    if (!missingFolder)
        QVERIFY(QFileInfo::exists(kept + "/textfile.txt"));
    QVERIFY(!QFileInfo::exists(m_save + "/Rec0001.mp4")); // no partial file left behind
    QFile::remove(m_save + "/blocker");

    // The kept segments are out of the way of the next recording.
    qunsetenv("FAKE_CONCAT_FAIL");
    c->setSavePath(m_save);
    run(c, "SX");
    QCOMPARE(saved.size(), 1);
    QVERIFY(QFileInfo::exists(kept + "/Rec0002.mkv"));
    QDir(kept).removeRecursively();
}

// A segment whose merge fails, with its sound and without, is left out of
// the file; its parts are kept where the report says, told before the file
// is reported saved.
void tst_CaptureEngine::failedMergeKeepsThePartAndSavesTheRest_data()
{
    QTest::addColumn<QString>("failing"); // the merge runs that fail, with sound and without
    QTest::addColumn<QString>("commands");
    QTest::addColumn<bool>("joinFails");
    QTest::addColumn<int>("joined");      // segments in the file; 0: none saved
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("a middle segment") << "2 3" << "SPSPSPX" << false << 2
                                      << QStringList{"TmpRec0002.mkv", "Rec0002.wav"};
    // The recording goes on after its only segment so far was lost.
    QTest::newRow("the first segment") << "1 2" << "SPSPX" << false << 1
                                       << QStringList{"TmpRec0001.mkv", "Rec0001.wav"};
    QTest::newRow("every segment") << "1 2 3 4" << "SPSPX" << false << 0
                                   << QStringList{"TmpRec0001.mkv", "Rec0001.wav", "TmpRec0002.mkv", "Rec0002.wav"};
    // Both folders are told: the lost part's and the unjoined segments'.
    QTest::newRow("a segment, and then the join") << "1 2" << "SPSPX" << true << 0
                                                  << QStringList{"TmpRec0001.mkv", "Rec0001.wav"};
}

void tst_CaptureEngine::failedMergeKeepsThePartAndSavesTheRest()
{
    QFETCH(QString, failing);
    QFETCH(QString, commands);
    QFETCH(bool, joinFails);
    QFETCH(int, joined);
    QFETCH(QStringList, kept);
    qputenv("FAKE_MERGE_FAIL", failing.toLocal8Bit());
    if (joinFails)
        qputenv("FAKE_CONCAT_FAIL", "1");
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    CapturePrivate *d = c->engine();
    // The merges fail by what they say: on a busy machine one that has not
    // said it by the short bound of the other tests is ended as stalled,
    // saying nothing.
    QMetaObject::invokeMethod(d, [d] { d->processWaitMs = 5000; }, Qt::BlockingQueuedConnection);
    QStringList told; // written on the worker, read once it has handled every command
    connect(d, &CapturePrivate::partKept, d, [&told] { told << "part"; }, Qt::DirectConnection);
    connect(d, &CapturePrivate::recordingSaved, d, [&told] { told << "saved"; }, Qt::DirectConnection);
    connect(d, &CapturePrivate::recordingFailed, d, [&told] { told << "failed"; }, Qt::DirectConnection);
    QSignalSpy part(d, &CapturePrivate::partKept);
    QSignalSpy saved(d, &CapturePrivate::recordingSaved);
    QSignalSpy failed(d, &CapturePrivate::failedWith);
    run(c, commands);
    QVERIFY(d->waitUntilHandled(20000));

    CaptureFailure why;
    if (joined > 0) {
        QCOMPARE(told, QStringList({"part", "saved"}));
        why = part.at(0).at(0).value<CaptureFailure>();
        QFile f(saved.at(0).at(0).toString());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray list = f.readAll();
        QCOMPARE(list.count("\nfile '"), joined);
    } else if (joinFails) {
        QCOMPARE(told, QStringList({"part", "failed"}));
        why = part.at(0).at(0).value<CaptureFailure>();
        const QString segments = failed.at(0).at(0).value<CaptureFailure>().keptFolder;
        QCOMPARE(QDir(segments).entryList({"Rec*.mkv"}, QDir::Files).size(), 1);
        QDir(segments).removeRecursively();
    } else {
        QCOMPARE(told, QStringList({"failed"}));
        why = failed.at(0).at(0).value<CaptureFailure>();
    }
    QCOMPARE(why.cause, CaptureFailure::PartFailed);
    QVERIFY2(why.detail.contains("Invalid data found"), qPrintable(why.detail));
    QVERIFY2(why.keptFolder.startsWith(CaptureParams::dataLocation() + "/Unsaved-"), qPrintable(why.text()));
    QVERIFY2(why.text().contains(why.keptFolder), qPrintable(why.text()));
    for (const QString &name : kept)
        QVERIFY2(QFileInfo(why.keptFolder + "/" + name).size() > 0, qPrintable(name));
    QVERIFY(!QFileInfo::exists(CaptureParams::tempLocation()));
    QDir(why.keptFolder).removeRecursively();
}

void tst_CaptureEngine::leftoverPartThatWillNotMergeIsKept()
{
    // A run killed during its second segment, whose parts will not merge.
    const QString data = CaptureParams::dataLocation();
    const QString tmp = leaveBehind({{"Rec0001.mkv", 1}, {"TmpRec0002.mkv", 9}, {"Rec0002.wav", 9}});
    QVERIFY(!tmp.isEmpty());
    qputenv("FAKE_MERGE_FAIL", "1 2");
    Capture *c = newEngine();
    QSignalSpy saved(c->engine(), &CapturePrivate::leftoverSaved);
    QSignalSpy part(c->engine(), &CapturePrivate::partKept);
    c->recoverLeftovers();
    QVERIFY(c->engine()->waitUntilHandled(20000));
    QCOMPARE(saved.size(), 1);
    QFile joined(saved.at(0).at(0).toString());
    QVERIFY(joined.open(QIODevice::ReadOnly));
    QVERIFY(joined.readAll().endsWith("\nfile 'Rec0001.mkv'\n"));
    QCOMPARE(part.size(), 1);
    const CaptureFailure why = part.at(0).at(0).value<CaptureFailure>();
    // Under a name the next start leaves alone: told about once.
    QVERIFY2(why.keptFolder.startsWith(data + "/Unplayable-"), qPrintable(why.text()));
    QVERIFY(QFileInfo::exists(why.keptFolder + "/TmpRec0002.mkv"));
    QVERIFY(QFileInfo::exists(why.keptFolder + "/Rec0002.wav"));
    QVERIFY(!QFileInfo::exists(tmp));
    QDir(why.keptFolder).removeRecursively();
}

// The join takes its streams from the first segment: a leftover merged with
// its picture alone is given silence where the recording has sound.
void tst_CaptureEngine::leftoverPictureWithoutSoundTakesSilence_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("failing"); // FAKE_MERGE_FAIL
    QTest::addColumn<bool>("silence");

    QTest::newRow("its sound part is missing")
        << QStringList{"TmpRec0001.mkv", "TmpRec0002.mkv", "Rec0002.wav"} << "" << true;
    QTest::newRow("its sound part does not merge")
        << QStringList{"TmpRec0001.mkv", "Rec0001.wav", "TmpRec0002.mkv", "Rec0002.wav"} << "1" << true;
    QTest::newRow("a recording without sound") << QStringList{"TmpRec0001.mkv", "TmpRec0002.mkv"} << ""
                                               << false;
}

void tst_CaptureEngine::leftoverPictureWithoutSoundTakesSilence()
{
    QFETCH(QStringList, files);
    QFETCH(QString, failing);
    QFETCH(bool, silence);
    QList<QPair<QString, int>> parts;
    for (const QString &file : files)
        parts << qMakePair(file, file.contains("0001.") ? 1 : 30); // apart: paired by time
    QVERIFY(!leaveBehind(parts).isEmpty());
    qputenv("FAKE_MERGE_FAIL", failing.toLocal8Bit());
    Capture *c = newEngine();
    QSignalSpy saved(c->engine(), &CapturePrivate::leftoverSaved);
    c->recoverLeftovers();
    QVERIFY(c->engine()->waitUntilHandled(20000));
    QCOMPARE(saved.size(), 1);
    const Runs r = readRuns(m_log);
    QStringList pictureOnly;
    for (const QString &merge : r.merges)
        if (merge.contains("/TmpRec0001.mkv ") && !merge.contains(".wav"))
            pictureOnly << merge;
    QCOMPARE(pictureOnly.size(), 1);
    QVERIFY2(pictureOnly.at(0).contains(" -i anullsrc=") == silence, qPrintable(pictureOnly.at(0)));
}

void tst_CaptureEngine::nothingRecordedIsReported()
{
    qputenv("FAKE_VIDEO_FAIL", "1");
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    QSignalSpy failed(c->engine(), &CapturePrivate::recordingFailed);
    QSignalSpy stopped(c->engine(), &CapturePrivate::screenStopped);
    run(c, "S");
    // Told at once, without waiting for anyone to press Stop.
    QVERIFY(stopped.wait(2000));
    QCOMPARE(stopped.at(0).at(0).value<CaptureFailure>().cause, CaptureFailure::NothingRecorded);
    QCOMPARE(stopped.at(0).at(0).value<CaptureFailure>().detail, QString("Invalid device index"));
    run(c, "PX");
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.at(0).at(0).toString().contains("Invalid device index"),
             qPrintable(failed.at(0).at(0).toString()));
    const Runs r = readRuns(m_log);
    QCOMPARE(r.merges.size(), 0);
    QCOMPARE(r.concats.size(), 0);
    // The sound process did not outlive the failed segment.
    for (qint64 pid : pidsIn(m_log + ".audio"))
        QVERIFY(!alive(pid));
}

// A save folder that is missing is made; one that is relative (ffmpeg would
// take it from the segments' folder, removed after the join), empty or a
// file is not written into: the recording goes to the default folder.
void tst_CaptureEngine::saveFolderIsMadeOrFallsBack_data()
{
    QTest::addColumn<QString>("path"); // SAVE: the test's save folder
    QTest::addColumn<bool>("usable");
    QTest::newRow("missing") << "SAVE/new/Desktop" << true;
    QTest::newRow("relative, the working folder") << "." << false;
    QTest::newRow("relative") << "Videos" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("a file") << "SAVE/file" << false;
}

void tst_CaptureEngine::saveFolderIsMadeOrFallsBack()
{
    QFETCH(QString, path);
    QFETCH(bool, usable);
    path.replace("SAVE", m_save);
    QVERIFY(QDir().mkpath(m_save));
    QVERIFY(QFile(m_save + "/file").open(QIODevice::WriteOnly));
    QCOMPARE(CaptureParams::isUsableSavePath(path), usable);
    const QString folder = usable ? path : defaultSaveFolder();
    QCOMPARE(CaptureParams::saveFolderFor(path), folder);
    Capture *c = newEngine();
    c->setSavePath(path);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    run(c, "SPSX");
    QCOMPARE(saved.size(), 1);
    const QString file = saved.at(0).at(0).toString();
    QFile::remove(file);
    QCOMPARE(file, folder + "/Rec0001.mp4");
    // Both joins, of the parts as recorded and of merged segments, answer
    // any question ffmpeg might ask without waiting.
    for (const QString &join : readRuns(m_log).concats)
        QVERIFY2(join.contains(" -nostdin -y " + folder + "/.Saving-"), qPrintable(join));
}

void tst_CaptureEngine::leftoversJoinAtNextStart()
{
    // A run killed during its second segment: one merged segment, and the
    // two parts of the segment that was cut off, written after it.
    const QString data = CaptureParams::dataLocation();
    const QString tmp = leaveBehind({{"TmpRec0001.mp4", 0}, {"Rec0001.aac", 0}, {"Rec0001.mp4", 1},
                                     {"TmpRec0002.mp4", 9}, {"Rec0002.aac", 9}});
    QVERIFY(!tmp.isEmpty());

    qputenv("FAKE_CONCAT_FAIL", "1");
    Capture *c = newEngine();
    QSignalSpy saved(c->engine(), &CapturePrivate::leftoverSaved);
    QSignalSpy kept(c->engine(), &CapturePrivate::leftoverKept);
    c->recoverLeftovers();
    QVERIFY(c->engine()->waitUntilHandled(20000));
    // The join failed: nothing is lost, and the user is told where it is.
    QCOMPARE(saved.size(), 0);
    QCOMPARE(kept.size(), 1);
    const QString folder = kept.at(0).at(0).value<CaptureFailure>().keptFolder;
    QVERIFY2(folder.startsWith(data + "/Unsaved-"), qPrintable(folder));
    QVERIFY(QFileInfo::exists(folder + "/Rec0001.mp4"));
    QVERIFY(QFileInfo::exists(folder + "/TmpRec0002.mp4"));
    QVERIFY(!QFileInfo::exists(tmp));
    c->recoverLeftovers(); // once per run
    QVERIFY(c->engine()->waitUntilHandled(20000));
    QCOMPARE(kept.size(), 1);

    // The next start of the program joins them, the cut-off segment last and
    // with its sound.
    qunsetenv("FAKE_CONCAT_FAIL");
    Capture *next = newEngine();
    QSignalSpy savedNext(next->engine(), &CapturePrivate::leftoverSaved);
    next->recoverLeftovers();
    QVERIFY(next->engine()->waitUntilHandled(20000));
    QCOMPARE(savedNext.size(), 1);
    QCOMPARE(savedNext.at(0).at(0).toString(), m_save + "/Rec0001.mp4");
    QFile joined(m_save + "/Rec0001.mp4");
    QVERIFY(joined.open(QIODevice::ReadOnly));
    QVERIFY(joined.readAll().endsWith("file 'Rec0001.mp4'\nfile 'Rec0002.mp4'\n"));
    const Runs r = readRuns(m_log);
    QVERIFY(!r.merges.isEmpty());
    QVERIFY2(r.merges.last().contains("TmpRec0002.mp4") && r.merges.last().contains("Rec0002.aac"),
             qPrintable(r.merges.last()));
    QVERIFY(!QFileInfo::exists(folder));
}

// A long recording's join runs past the join's limit while its file grows;
// one whose file stands still for that long is given up.
void tst_CaptureEngine::joinIsGivenTimeWhileItWrites_data()
{
    QTest::addColumn<QByteArray>("flag");
    QTest::addColumn<bool>("saved");
    QTest::newRow("writing") << QByteArray("FAKE_CONCAT_SLOW") << true;
    QTest::newRow("stuck") << QByteArray("FAKE_CONCAT_HANG") << false;
}

void tst_CaptureEngine::joinIsGivenTimeWhileItWrites()
{
    QFETCH(QByteArray, flag);
    QFETCH(bool, saved);
    qputenv(flag.constData(), "1");
    Capture *c = newEngine();
    CapturePrivate *d = c->engine();
    QMetaObject::invokeMethod(d, [d] { d->concatWaitMs = 700; }, Qt::BlockingQueuedConnection);
    QSignalSpy savedSpy(d, &CapturePrivate::recordingSaved);
    QSignalSpy failedSpy(d, &CapturePrivate::failedWith);
    run(c, "SPX");
    QCOMPARE(savedSpy.size(), saved ? 1 : 0);
    QCOMPARE(failedSpy.size(), saved ? 0 : 1);
    if (saved) {
        QFile joined(savedSpy.at(0).at(0).toString());
        QVERIFY(joined.open(QIODevice::ReadOnly));
        QVERIFY(joined.readAll().startsWith("joined in"));
    } else {
        QDir(failedSpy.at(0).at(0).value<CaptureFailure>().keptFolder).removeRecursively();
    }
}

// A long segment takes longer to merge than a process is given to end: a
// merge given up would lose the segment, so one is ended only once it stops
// writing.
void tst_CaptureEngine::mergeIsGivenTimeWhileItWrites_data()
{
    QTest::addColumn<QByteArray>("flag");
    QTest::addColumn<bool>("leftover");
    QTest::addColumn<bool>("saved");
    QTest::newRow("writing") << QByteArray("FAKE_MERGE_SLOW") << false << true;
    QTest::newRow("writing, at the next start") << QByteArray("FAKE_MERGE_SLOW") << true << true;
    QTest::newRow("stuck") << QByteArray("FAKE_MERGE_HOLD") << false << false;
}

void tst_CaptureEngine::mergeIsGivenTimeWhileItWrites()
{
    QFETCH(QByteArray, flag);
    QFETCH(bool, leftover);
    QFETCH(bool, saved);
    const QString hold = m_dir.path() + "/hold";
    QVERIFY(QFile(hold).open(QIODevice::WriteOnly));
    qputenv(flag.constData(), flag == "FAKE_MERGE_HOLD" ? hold.toLocal8Bit() : QByteArray("1"));
    const QString data = CaptureParams::dataLocation();
    for (const QString &old : QDir(data).entryList({"Unsaved-*"}, QDir::Dirs))
        QDir(data + "/" + old).removeRecursively();
    if (leftover) {
        // A run killed before its segment's merge.
        const QString tmp = data + "/tmp";
        QDir(tmp).removeRecursively();
        QVERIFY(QDir().mkpath(tmp));
        for (const char *part : {"/TmpRec0001.mkv", "/Rec0001.wav"}) {
            QFile f(tmp + part);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("data");
        }
    }
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    CapturePrivate *d = c->engine();
    QSignalSpy savedSpy(d, leftover ? &CapturePrivate::leftoverSaved : &CapturePrivate::recordingSaved);
    QSignalSpy failedSpy(d, &CapturePrivate::failedWith);
    if (leftover) {
        c->recoverLeftovers();
        QVERIFY(d->waitUntilHandled(20000));
    } else {
        run(c, "SPX");
    }
    QFile::remove(hold);
    QCOMPARE(savedSpy.size(), saved ? 1 : 0);
    const Runs r = readRuns(m_log);
    if (saved) {
        // Merged once, with its sound.
        QCOMPARE(r.merges.size(), 1);
        QVERIFY2(r.merges.at(0).contains("Rec0001.wav"), qPrintable(r.merges.at(0)));
        QFile joined(savedSpy.at(0).at(0).toString());
        QVERIFY(joined.open(QIODevice::ReadOnly));
        QVERIFY(joined.readAll().endsWith("file 'Rec0001.mkv'\n"));
    } else {
        // Given up, with and without its sound; its parts are kept.
        QCOMPARE(r.merges.size(), 2);
        QCOMPARE(failedSpy.size(), 1);
        const QString kept = failedSpy.at(0).at(0).value<CaptureFailure>().keptFolder;
        QVERIFY(QFileInfo::exists(kept + "/TmpRec0001.mkv"));
        QDir(kept).removeRecursively();
    }
}

void tst_CaptureEngine::quitWithinItsTimeKeepsTheSegments()
{
    // A session that ends gives the program a few seconds; a join that takes
    // longer is given up, with no cut file under the recording's name.
    qputenv("FAKE_CONCAT_HANG", "1");
    Capture *c = newEngine();
    // The join's own limit lies far beyond the test's run: only the end of
    // the quit's time can end this join.
    CapturePrivate *d = c->engine();
    QMetaObject::invokeMethod(d, [d] { d->concatWaitMs = 3600000; }, Qt::BlockingQueuedConnection);
    QSignalSpy failed(c->engine(), &CapturePrivate::failedWith);
    run(c, "SP");
    QVERIFY(!c->finishBeforeQuit(500));
    // Given up, not left running: the engine has already said so.
    QCOMPARE(failed.size(), 1);
    QVERIFY(c->engine()->waitUntilHandled(20000));
    const CaptureFailure f = failed.at(0).at(0).value<CaptureFailure>();
    QVERIFY(QFileInfo::exists(f.keptFolder + "/Rec0001.mkv"));
    QVERIFY(QDir(m_save).entryList(QDir::Files).isEmpty());
    QDir(f.keptFolder).removeRecursively();
}

void tst_CaptureEngine::stuckSoundProcessIsEnded_data()
{
    QTest::addColumn<QString>("hang");
    QTest::newRow("ignores q") << "soft";
    QTest::newRow("ignores q and terminate") << "hard";
}

void tst_CaptureEngine::stuckSoundProcessIsEnded()
{
    QFETCH(QString, hang);
    qputenv("FAKE_AUDIO_HANG", hang.toLocal8Bit());
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    run(c, "SP");
    const QList<qint64> audio = pidsIn(m_log + ".audio");
    QCOMPARE(audio.size(), 1);
    QVERIFY(!alive(audio.at(0)));
    // The next start finds nothing still running.
    run(c, "S");
    QTRY_COMPARE(pidsIn(m_log + ".audio").size(), 2);
    run(c, "X");
    for (qint64 pid : pidsIn(m_log + ".audio") + pidsIn(m_log + ".video"))
        QVERIFY(!alive(pid));
    QCOMPARE(saved.size(), 1);
}

void tst_CaptureEngine::stalledRunIsReportedAndItsRecordingKept_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("screen") << "video";
    QTest::newRow("sound") << "audio";
}

void tst_CaptureEngine::stalledRunIsReportedAndItsRecordingKept()
{
    // A run that stops delivering (stopped, stuck on its device) while it
    // records is noticed as one that ended: a stalled screen stops the
    // recording, a stalled sound leaves the rest silent, and either way
    // what was recorded is saved and the run does not outlive its segment.
    QFETCH(QString, kind);
    qputenv("FAKE_STALL_AFTER", "3");
    qputenv("FAKE_STALL_KIND", kind.toLatin1());
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    QSignalSpy stopped(c->engine(), &CapturePrivate::screenStopped);
    QSignalSpy missing(c->engine(), &CapturePrivate::soundMissing);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    run(c, "S");
    QTRY_COMPARE(pidsIn(m_log + "." + kind).size(), 1);
    const qint64 stalled = pidsIn(m_log + "." + kind).at(0);
    if (kind == "video") {
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 6000);
        QCOMPARE(stopped.at(0).at(0).value<CaptureFailure>().cause, CaptureFailure::ScreenEnded);
        QTRY_VERIFY(!alive(stalled));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!alive(stalled), 6000);
        QTest::qWait(500);
        QCOMPARE(stopped.size(), 0);
    }
    run(c, "X");
    QCOMPARE(saved.size(), 1);
    QCOMPARE(missing.size(), kind == "audio" ? 1 : 0);
    if (kind == "audio") {
        // Silent from about when it last said anything, to the end.
        const QVariantList spans = missing.at(0).at(0).toList();
        QCOMPARE(spans.size(), 3);
        QVERIFY(spans.at(0).toInt() <= 1);
    }
    delete c;
}

void tst_CaptureEngine::sourceGoneAtResumeIsTold_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("told"); // the part told missing, "all" for all the sound, empty: none
    QTest::newRow("all sound, microphone gone") << int(AllAudio) << int(MRRecordManager::MicrophoneGone) << "microphone";
    QTest::newRow("all sound, computer sound gone") << int(AllAudio) << int(MRRecordManager::ComputerSoundGone) << "computer";
    QTest::newRow("microphone alone, gone") << int(AudioMic) << int(MRRecordManager::MicrophoneGone) << "all";
    QTest::newRow("microphone alone, computer sound gone") << int(AudioMic) << int(MRRecordManager::ComputerSoundGone) << "";
    QTest::newRow("devices made again") << int(AllAudio) << int(MRRecordManager::RoutingRebuilt) << "";
}

void tst_CaptureEngine::sourceGoneAtResumeIsTold()
{
    // What the routing found, looked up again before a resume, is told at
    // the stop from that segment on; the resume itself records as ever.
    QFETCH(int, source);
    QFETCH(int, change);
    QFETCH(QString, told);
    Capture *c = newEngine();
    c->setAudioSource(source);
    QSignalSpy missing(c->engine(), &CapturePrivate::soundMissing);
    QSignalSpy partMissing(c->engine(), &CapturePrivate::soundPartMissing);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    run(c, "S");
    QTest::qWait(1200);
    run(c, "P");
    c->engine()->setOption(&CaptureOptions::routingChange, change);
    run(c, "S");
    QTest::qWait(300);
    run(c, "X");
    QCOMPARE(saved.size(), 1);
    QCOMPARE(missing.size(), told == "all" ? 1 : 0);
    QCOMPARE(partMissing.size(), told == "microphone" || told == "computer" ? 1 : 0);
    const QVariantList spans = told == "all" ? missing.value(0).value(0).toList()
                                             : partMissing.value(0).value(1).toList();
    if (!told.isEmpty() && told != "all")
        QCOMPARE(partMissing.at(0).at(0).toString(), told);
    if (!told.isEmpty())
        QCOMPARE(spans.value(0).toInt(), 1); // from the resume, a second in
    delete c;
}

void tst_CaptureEngine::spansFollowThePictures()
{
    // A segment counts for as long as its picture, not for the time its
    // runs took to record and end: a microphone gone at the resume after a
    // picture of 1.33 s is told from 0:01 of the file, though the first
    // segment's runs ran for some three seconds.
    qputenv("FAKE_VIDEO_FRAMES", "40");
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    QSignalSpy missing(c->engine(), &CapturePrivate::soundMissing);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    run(c, "S");
    QTest::qWait(2800);
    run(c, "P");
    c->engine()->setOption(&CaptureOptions::routingChange, int(MRRecordManager::MicrophoneGone));
    run(c, "S");
    QTest::qWait(300);
    run(c, "X");
    QCOMPARE(saved.size(), 1);
    QCOMPARE(missing.size(), 1);
    // From the resume to the end: both segments' pictures, 2.67 s.
    QCOMPARE(missing.at(0).at(0).toList(), (QVariantList{1, 3, 3}));
    delete c;
}

void tst_CaptureEngine::newRecordingStartsFromEmptyFolder_data()
{
    QTest::addColumn<QString>("commands");
    QTest::newRow("start") << "SX";
    QTest::newRow("begun with a pause") << "PSX";
}

void tst_CaptureEngine::newRecordingStartsFromEmptyFolder()
{
    QFETCH(QString, commands);
    const QString tmp = CaptureParams::dataLocation() + "/tmp";
    QVERIFY(QDir().mkpath(tmp));
    for (const char *name : {"TmpRec0001.mp4", "Rec0001.mp4", "Rec0001.aac"})
        QFile(tmp + "/" + name).open(QIODevice::WriteOnly);
    QFile stale(tmp + "/textfile.txt");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("file 'Rec0009.mp4'\n");
    stale.close();

    Capture *c = newEngine();
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    run(c, commands);
    const Runs r = readRuns(m_log);
    QVERIFY(r.videos.at(0).endsWith("/TmpRec0001.mkv"));
    QVERIFY(r.merges.at(0).endsWith("/Merging-Rec0001.mkv"));
    QCOMPARE(saved.size(), 1);
    QFile f(saved.at(0).at(0).toString());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray joined = f.readAll();
    QVERIFY(joined.endsWith("\nfile 'Rec0001.mkv'\n"));
    QVERIFY(!joined.contains("Rec0009"));
}

void tst_CaptureEngine::optionsTravelWithEachCommand()
{
    Capture *c = newEngine();
    c->setRecordFormat(FormatFlv);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    c->start();
    c->pause();
    c->stop();
    // Set for the next recording while the worker may still be on the stop.
    const QString other = m_save + "/next";
    QVERIFY(QDir().mkpath(other));
    c->setRecordFormat(FormatAvi);
    c->setSavePath(other);
    c->start();
    c->stop();
    QVERIFY(c->engine()->waitUntilHandled(20000));
    QCOMPARE(saved.size(), 2);
    QCOMPARE(saved.at(0).at(0).toString(), m_save + "/Rec0001.flv");
    QCOMPARE(saved.at(1).at(0).toString(), other + "/Rec0001.avi");
}

void tst_CaptureEngine::microphoneFoundByNamePrefix()
{
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    {
        QMutexLocker lock(&c->engine()->optionsMutex);
        c->engine()->requested.micName = "External Microphone";
    }
    run(c, "SX");
    QVERIFY(readRuns(m_log).audios.at(0).startsWith("-f avfoundation -use_wallclock_as_timestamps 1 -i :2 "));
}

void tst_CaptureEngine::quittingFinishesTheRecording()
{
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    QSignalSpy saved(c->engine(), &CapturePrivate::recordingSaved);
    c->start();
    QVERIFY(c->finishBeforeQuit(20000));
    QCOMPARE(stateOf(c), int(Stopped));
    QCOMPARE(saved.size(), 1);
    QVERIFY(QFileInfo::exists(m_save + "/Rec0001.mp4"));
    for (qint64 pid : pidsIn(m_log + ".audio") + pidsIn(m_log + ".video"))
        QVERIFY(!alive(pid));
    // With nothing recording it returns at once and reports nothing.
    QVERIFY(c->finishBeforeQuit(20000));
    QCOMPARE(saved.size(), 1);
}

void tst_CaptureEngine::destroyingTheEngineEndsItsProcesses_data()
{
    QTest::addColumn<QString>("hang");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("merging");
    QTest::newRow("recording") << QString() << true << false;
    QTest::newRow("start still queued") << QString() << false << false;
    QTest::newRow("sound process ignores q") << "soft" << true << false;
    QTest::newRow("previous segment still merging") << QString() << true << true;
}

void tst_CaptureEngine::destroyingTheEngineEndsItsProcesses()
{
    QFETCH(QString, hang);
    QFETCH(bool, started);
    QFETCH(bool, merging);
    if (!hang.isEmpty())
        qputenv("FAKE_AUDIO_HANG", hang.toLocal8Bit());
    const QString hold = m_dir.path() + "/hold";
    if (merging) {
        QVERIFY(QFile(hold).open(QIODevice::WriteOnly));
        qputenv("FAKE_MERGE_HOLD", hold.toLocal8Bit());
    }
    Capture *c = newEngine();
    c->setAudioSource(AudioMic);
    if (merging) {
        c->start();
        c->pause();
    }
    c->start();
    const int segments = merging ? 2 : 1;
    if (started) {
        QTRY_COMPARE(pidsIn(m_log + ".video").size(), segments);
        QTRY_COMPARE(pidsIn(m_log + ".audio").size(), segments);
        QTRY_COMPARE(pidsIn(m_log + ".merge").size(), merging ? 1 : 0);
    }
    delete c;
    const QList<qint64> pids = pidsIn(m_log + ".audio") + pidsIn(m_log + ".video") + pidsIn(m_log + ".merge");
    QCOMPARE(pids.size(), merging ? 5 : 2);
    for (qint64 pid : pids)
        QVERIFY(!alive(pid));
    if (merging) {
        // Cut off, it left no file that could pass for a merged segment.
        const QString tmp = CaptureParams::tempLocation();
        QVERIFY(!QFileInfo::exists(tmp + "/Rec0001.mkv"));
        QVERIFY(!QFileInfo::exists(tmp + "/Merging-Rec0001.mkv"));
        QFile::remove(hold);
    }
}

QTEST_GUILESS_MAIN(tst_CaptureEngine)
#include "tst_CaptureEngine.moc"

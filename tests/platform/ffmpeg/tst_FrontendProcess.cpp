// The front-end program as a process: a run whose parent dies without ending
// it must not go on by itself, whatever is killed first; a run asked to end
// finishes its file, even a stopped one; a held run does nothing before its
// release, says it is held, and one never released leaves nothing behind.
#include "HeldRun.h"
#include "../../ProcessProbe.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Running, as opposed to ended (a zombie nobody reaped counts as ended).
bool running(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) != "Z";
}

// The one child of a process, once it has one; 0 if it has none in time.
qint64 childOf(qint64 pid)
{
    for (int i = 0; i < 100; ++i) {
        QProcess children;
        children.start("pgrep", {"-P", QString::number(pid)});
        children.waitForFinished(5000);
        const QByteArray child = children.readAllStandardOutput().trimmed();
        if (!child.isEmpty() && !child.contains('\n'))
            return child.toLongLong();
        QTest::qWait(50);
    }
    return 0;
}

// A folder with a stand-in for the real ffmpeg, which the front end finds
// first on PATH: once it runs, it writes its arguments and environment into
// "ran" beside it, then waits for "q".
struct StandIn
{
    QTemporaryDir dir;
    QString ran() const { return dir.path() + "/ran"; }
    bool make()
    {
        QFile f(dir.path() + "/ffmpeg");
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("#!/bin/bash\n"
                "ran=\"$(dirname \"$0\")/ran\"\n"
                "{ printf '%s\\n' \"$@\"; echo ---; env; } > \"$ran.part\" && mv \"$ran.part\" \"$ran\"\n"
                "read -r -n1 q\n");
        f.close();
        return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QProcessEnvironment heldEnvironment(const QString &library = QStringLiteral(HOLD_LIBRARY_PATH)) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", dir.path() + ":" + env.value("PATH"));
        env.insert(HeldRun::kRequest, library);
        return env;
    }
};

QString probeValue(const QString &file, const QString &entry)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", entry, "-of", "csv=p=0", file});
    probe.waitForFinished(10000);
    return QString::fromUtf8(probe.readAllStandardOutput().trimmed());
}

double durationOf(const QString &file)
{
    return probeValue(file, "format=duration").toDouble();
}

QStringList recording(const QString &file, const QString &seconds = "30")
{
    return {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30",
            "-t", seconds, "-c:v", "libx264", "-preset", "ultrafast", "-y", file};
}

} // namespace

class tst_FrontendProcess : public QObject
{
    Q_OBJECT

private slots:
    void endsWhenItsParentDies();
    void noRunOutlivesItsParents_data();
    void noRunOutlivesItsParents();
    void endsAsTheRealProgramEnded();
    void runAskedOnceFinishesItsFile_data();
    void runAskedOnceFinishesItsFile();
    void stoppedOrStuckRunEndsWhenAsked_data();
    void stoppedOrStuckRunEndsWhenAsked();
    void heldRunOfTheRealProgram_data();
    void heldRunOfTheRealProgram();
    void heldRunThatTakesNoLibraryRecordsNothing();
    void heldRunStartsAtItsRelease_data();
    void heldRunStartsAtItsRelease();
    void heldRunEndedUnrunLeavesNothing_data();
    void heldRunEndedUnrunLeavesNothing();
    void screenRunRecordsTheScreenAlone_data();
    void screenRunRecordsTheScreenAlone();
};

void tst_FrontendProcess::endsWhenItsParentDies()
{
    // A shell starts an endless run and exits at once without ending it.
    QProcess shell;
    shell.start("bash", {"-c",
                         "\"$0\" -hide_banner -loglevel error -re -f lavfi -i anullsrc "
                         "-f null - </dev/null >/dev/null 2>&1 & echo $!; sleep 0.5",
                         QStringLiteral(FRONTEND_PATH)});
    QVERIFY(shell.waitForFinished(10000));
    bool ok = false;
    const qint64 pid = shell.readAllStandardOutput().trimmed().toLongLong(&ok);
    QVERIFY(ok && pid > 0);
    // A failing check must not leave the run behind.
    const auto cleanup = qScopeGuard([pid] {
        if (running(pid))
            ::kill(pid_t(pid), SIGKILL);
    });
    QTRY_VERIFY_WITH_TIMEOUT(!running(pid), 5000);
}

void tst_FrontendProcess::noRunOutlivesItsParents_data()
{
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<bool>("held");
    const QList<QStringList> orders{{"recorder"}, {"front end"}, {"ffmpeg"}, {"recorder", "front end"},
                                    {"front end", "recorder"}, {"ffmpeg", "recorder"}};
    for (bool held : {false, true})
        for (const QStringList &order : orders)
            QTest::addRow("%s killed%s", qPrintable(order.join(", then ")), held ? ", held" : "")
                << order << held;
}

void tst_FrontendProcess::noRunOutlivesItsParents()
{
    // A shell plays the recorder: it starts a recording through the front
    // end, with an input it keeps open, and waits. Whatever is killed, and
    // in whatever order, none of it runs two seconds later.
    QFETCH(QStringList, order);
    QFETCH(bool, held);
    QTemporaryDir dir;
    QProcess recorder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (held)
        env.insert(HeldRun::kRequest, QStringLiteral(HOLD_LIBRARY_PATH));
    recorder.setProcessEnvironment(env);
    recorder.start("bash", QStringList{"-c", "exec 3< <(sleep 60); \"$0\" \"$@\" <&3 >/dev/null 2>&1 & echo $!; wait",
                                       QStringLiteral(FRONTEND_PATH)}
                               + recording(dir.path() + "/out.mp4", "60"));
    QVERIFY(recorder.waitForStarted(5000));
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += recorder.readAllStandardOutput()).contains('\n'), 5000);
    const qint64 frontEnd = said.trimmed().toLongLong();
    const qint64 run = childOf(frontEnd);
    QVERIFY(run > 0);
    const auto cleanup = qScopeGuard([&] {
        for (qint64 pid : {run, frontEnd})
            if (running(pid))
                ::kill(pid_t(pid), SIGKILL);
        recorder.kill();
        recorder.waitForFinished(5000);
    });
    if (held)
        QTest::qWait(300);
    else
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dir.path() + "/out.mp4").size() > 0, 10000);
    for (const QString &who : qAsConst(order)) {
        const qint64 pid = who == "recorder" ? recorder.processId() : who == "front end" ? frontEnd : run;
        ::kill(pid_t(pid), SIGKILL);
        QTest::qWait(100);
    }
    QTest::qWait(2000);
    QVERIFY2(!running(run), "ffmpeg still runs");
    QVERIFY2(!running(frontEnd), "the front end still runs");
}

void tst_FrontendProcess::endsAsTheRealProgramEnded()
{
    // How it ended is passed on as the real program would have ended.
    QTemporaryDir dir;
    QProcess bad, direct;
    bad.start(QStringLiteral(FRONTEND_PATH), {"-hide_banner", "-i", dir.path() + "/missing.mp4", "x.mp4"});
    direct.start("ffmpeg", {"-hide_banner", "-i", dir.path() + "/missing.mp4", "x.mp4"});
    QVERIFY(bad.waitForFinished(10000) && direct.waitForFinished(10000));
    QVERIFY(direct.exitCode() != 0);
    QCOMPARE(bad.exitCode(), direct.exitCode());
    QVERIFY(bad.readAllStandardError().contains("missing.mp4"));
    QProcess killed;
    killed.start(QStringLiteral(FRONTEND_PATH), recording(dir.path() + "/killed.mp4"));
    qint64 pid = 0;
    QTRY_VERIFY((pid = ProcessProbe::runOf(killed.processId())) > 0);
    ::kill(pid_t(pid), SIGKILL);
    QVERIFY(killed.waitForFinished(10000));
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
    QVERIFY(killed.readAllStandardError().contains("ended by signal 9"));
}

void tst_FrontendProcess::runAskedOnceFinishesItsFile_data()
{
    QTest::addColumn<bool>("killed");
    // A session that ends sends its request more than once.
    QTest::addRow("front end asked thrice") << false;
    // Nobody is left to pass a request on: the run's parent-death signal
    // asks it.
    QTest::addRow("front end killed") << true;
}

void tst_FrontendProcess::runAskedOnceFinishesItsFile()
{
    // ffmpeg must be asked to end once, or it leaves an MP4 without its
    // index.
    QFETCH(bool, killed);
    QTemporaryDir dir;
    const QString file = dir.path() + "/cut.mp4";
    QProcess run;
    run.start(QStringLiteral(FRONTEND_PATH), recording(file));
    qint64 pid = 0;
    QTRY_VERIFY((pid = ProcessProbe::runOf(run.processId())) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 0, 10000);
    QTest::qWait(1500);
    if (killed) {
        ::kill(pid_t(run.processId()), SIGKILL);
    } else {
        for (int i = 0; i < 3; ++i)
            ::kill(pid_t(run.processId()), SIGTERM);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!running(pid), 10000);
    QVERIFY2(durationOf(file) > 1.0, qPrintable(probeValue(file, "format=duration")));
}

void tst_FrontendProcess::stoppedOrStuckRunEndsWhenAsked_data()
{
    QTest::addColumn<QString>("how");
    // Stopped by somebody: resumed, it finishes its file.
    QTest::newRow("stopped") << "stop";
    // Deaf to the request (stuck on its device): killed a few seconds on.
    QTest::newRow("stuck") << "stuck";
}

void tst_FrontendProcess::stoppedOrStuckRunEndsWhenAsked()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString file = dir.path() + "/out.mp4";
    QProcess run;
    if (how == "stuck") {
        // A stand-in first on PATH that ignores the request.
        QFile f(dir.path() + "/ffmpeg");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/bash\ntrap '' TERM\nwhile true; do sleep 0.05; done\n");
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", dir.path() + ":" + env.value("PATH"));
        run.setProcessEnvironment(env);
    }
    run.start(QStringLiteral(FRONTEND_PATH), recording(file));
    const qint64 pid = childOf(run.processId());
    QVERIFY(pid > 0);
    const auto cleanup = qScopeGuard([&] {
        if (running(pid))
            ::kill(pid_t(pid), SIGKILL);
        run.kill();
        run.waitForFinished(5000);
    });
    if (how == "stop") {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 0, 10000);
        QTest::qWait(1000);
        ::kill(pid_t(pid), SIGSTOP);
    }
    QTest::qWait(300);
    run.terminate();
    QVERIFY(run.waitForFinished(how == "stop" ? 2000 : 5000));
    QVERIFY(!running(pid));
    if (how == "stop")
        QVERIFY2(durationOf(file) > 0.9, qPrintable(probeValue(file, "format=duration")));
}

void tst_FrontendProcess::heldRunOfTheRealProgram_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("released") << "release";
    QTest::newRow("its input closed") << "close";
    QTest::newRow("terminated") << "terminate";
}

void tst_FrontendProcess::heldRunOfTheRealProgram()
{
    // Held before ffmpeg's main, it says so, and opens its input only once
    // released.
    QFETCH(QString, end);
    QTemporaryDir dir;
    const QString file = dir.path() + "/held.mkv";
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(HeldRun::kRequest, QStringLiteral(HOLD_LIBRARY_PATH));
    run.setProcessEnvironment(env);
    run.start(QStringLiteral(FRONTEND_PATH),
              {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30", "-t",
               "0.5", "-metadata", QString("comment=at ") + HeldRun::kReleaseTime, "-y", file});
    QVERIFY(run.waitForStarted(5000));
    qint64 pid = 0;
    QTRY_VERIFY((pid = ProcessProbe::runOf(run.processId())) > 0);
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += run.readAllStandardError()).contains(HeldRun::kHeldNotice), 5000);
    QTest::qWait(300);
    QVERIFY(running(pid));
    QVERIFY(!QFileInfo::exists(file));
    if (end != "release") {
        if (end == "close")
            run.closeWriteChannel();
        else
            run.terminate();
        QVERIFY(run.waitForFinished(5000));
        QVERIFY(!running(pid));
        QVERIFY(!QFileInfo::exists(file));
        return;
    }
    const double at = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    run.write(&HeldRun::kRelease, 1);
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.exitCode(), 0);
    const QString comment = probeValue(file, "format_tags=comment").section(' ', 1);
    QVERIFY2(comment.toDouble() >= at - 0.002 && comment.toDouble() < at + 5, qPrintable(comment));
    QVERIFY(std::abs(durationOf(file) - 0.5) < 0.1);
}

void tst_FrontendProcess::heldRunThatTakesNoLibraryRecordsNothing()
{
    // An ffmpeg first on PATH that takes no preloaded library would record
    // at once: it cannot open the inputs of a held run, and never says it is
    // held.
    QTemporaryDir dir;
    const QString file = dir.path() + "/held.mkv";
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(HeldRun::kRequest, QStringLiteral(HOLD_LIBRARY_PATH));
    env.insert("PATH", QStringLiteral(PRELOAD_IGNORING_DIR) + ":" + env.value("PATH"));
    run.setProcessEnvironment(env);
    run.start(QStringLiteral(FRONTEND_PATH),
              {"-hide_banner", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30", "-t", "0.5", "-y", file});
    QVERIFY(run.waitForFinished(10000));
    QVERIFY(run.exitCode() != 0);
    QVERIFY(!run.readAllStandardError().contains(HeldRun::kHeldNotice));
    QVERIFY(!QFileInfo::exists(file));
}

void tst_FrontendProcess::heldRunStartsAtItsRelease_data()
{
    QTest::addColumn<bool>("library");
    QTest::newRow("held by its library") << true;
    // Without it the front end holds the run itself, before doing anything.
    QTest::newRow("library missing") << false;
}

void tst_FrontendProcess::heldRunStartsAtItsRelease()
{
    QFETCH(bool, library);
    StandIn standIn;
    QVERIFY(standIn.make());
    QProcess run;
    run.setProcessEnvironment(library ? standIn.heldEnvironment()
                                      : standIn.heldEnvironment(standIn.dir.path() + "/missing.so"));
    run.start(QStringLiteral(FRONTEND_PATH),
              {"-hide_banner", "-metadata", QString("comment=at ") + HeldRun::kReleaseTime, "out.ts"});
    QVERIFY(run.waitForStarted(5000));
    const auto cleanup = qScopeGuard([&run] {
        run.kill();
        run.waitForFinished(5000);
    });
    if (library)
        QVERIFY(childOf(run.processId()) > 0);
    QTest::qWait(500);
    QVERIFY(!QFileInfo::exists(standIn.ran()));
    QCOMPARE(run.state(), QProcess::Running);

    const double released = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    run.write(&HeldRun::kRelease, 1);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(standIn.ran()), 5000);
    QFile ran(standIn.ran());
    QVERIFY(ran.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(ran.readAll()).split('\n');
    const int end = lines.indexOf("---");
    const QStringList args = lines.mid(0, end), env = lines.mid(end + 1);
    // The time of the release, not of the start half a second before.
    QCOMPARE(args.size(), 4);
    const QString at = args.at(2).section(' ', 1);
    if (library) {
        QVERIFY2(at.toDouble() >= released - 0.002 && at.toDouble() < released + 5, qPrintable(at));
        QVERIFY(at.contains(QRegularExpression("^[0-9]+\\.[0-9]{6}$")));
    }
    // Nothing the program starts inherits the hold.
    for (const char *name : {"LD_PRELOAD", "LD_BIND_NOW", HeldRun::kGate, HeldRun::kNote, HeldRun::kRequest})
        QVERIFY2(env.filter(QRegularExpression("^" + QString(name) + "=")).isEmpty(), qPrintable(name));
    run.write("q");
    QVERIFY(run.waitForFinished(5000));
    QCOMPARE(run.exitCode(), 0);
}

void tst_FrontendProcess::heldRunEndedUnrunLeavesNothing_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("its input closed") << "close";
    QTest::newRow("terminated") << "terminate";
    QTest::newRow("its parent gone") << "orphan";
    // Nothing passes the request on: the run's own parent-death signal,
    // set before ffmpeg was loaded, ends it.
    QTest::newRow("its front end killed") << "kill";
}

void tst_FrontendProcess::heldRunEndedUnrunLeavesNothing()
{
    QFETCH(QString, end);
    StandIn standIn;
    QVERIFY(standIn.make());
    qint64 frontEnd = 0, writer = 0;
    QProcess run, shell;
    const auto cleanup = qScopeGuard([&] {
        for (qint64 pid : {frontEnd, writer})
            if (pid > 0 && running(pid))
                ::kill(pid_t(pid), SIGKILL);
        run.kill();
        run.waitForFinished(5000);
        shell.waitForFinished(5000);
    });
    if (end == "orphan") {
        // A shell starts it with an input another process keeps open, and
        // exits a second later without ending it.
        shell.setProcessEnvironment(standIn.heldEnvironment());
        shell.start("bash", {"-c", "exec 3< <(sleep 30); echo $!; \"$0\" -hide_banner out.ts <&3 "
                                   ">/dev/null 2>&1 & echo $!; sleep 1",
                             QStringLiteral(FRONTEND_PATH)});
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += shell.readAllStandardOutput()).count('\n') == 2, 5000);
        writer = said.split('\n').at(0).toLongLong();
        frontEnd = said.split('\n').at(1).toLongLong();
    } else {
        run.setProcessEnvironment(standIn.heldEnvironment());
        run.start(QStringLiteral(FRONTEND_PATH), {"-hide_banner", "out.ts"});
        QVERIFY(run.waitForStarted(5000));
        frontEnd = run.processId();
    }
    const qint64 held = childOf(frontEnd);
    QVERIFY(held > 0);
    QTest::qWait(300);
    QVERIFY(running(held));
    if (end == "close")
        run.closeWriteChannel();
    else if (end == "terminate")
        run.terminate();
    else if (end == "kill")
        ::kill(pid_t(frontEnd), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(!running(frontEnd) && !running(held), 5000);
    QVERIFY(!QFileInfo::exists(standIn.ran()));
}

void tst_FrontendProcess::screenRunRecordsTheScreenAlone_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("started at once") << false;
    QTest::newRow("held until released") << true;
}

void tst_FrontendProcess::screenRunRecordsTheScreenAlone()
{
    // The screen run reads the screen beside an input that holds nothing:
    // the file has the screen's picture and nothing else, and the run ends
    // at "q" with its file finished, held or not.
    QFETCH(bool, held);
    QTemporaryDir dir;
    const QString file = dir.path() + "/screen.mkv";
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (held)
        env.insert(HeldRun::kRequest, QStringLiteral(HOLD_LIBRARY_PATH));
    run.setProcessEnvironment(env);
    run.start(QStringLiteral(FRONTEND_PATH),
              {"-f", "avfoundation", "-pixel_format", "uyvy422", "-framerate", "30", "-i", "0", "-c:v",
               "h264_videotoolbox", "-b:v", "2m", "-r:v", "30", "-vsync", "cfr", "-flush_packets", "1",
               "-cluster_time_limit", "100", "-hide_banner", "-allow_sw", "1", "-y", file});
    QVERIFY(run.waitForStarted(5000));
    const auto cleanup = qScopeGuard([&run] {
        run.kill();
        run.waitForFinished(5000);
    });
    if (held) {
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += run.readAllStandardError()).contains(HeldRun::kHeldNotice), 5000);
        run.write(&HeldRun::kRelease, 1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 0, 10000);
    QTest::qWait(1000);
    run.write("q");
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(probeValue(file, "stream=codec_type"), QString("video"));
    QVERIFY2(probeValue(file, "stream=width").toInt() >= 640, qPrintable(probeValue(file, "stream=width")));
    QVERIFY2(durationOf(file) > 0.9, qPrintable(probeValue(file, "format=duration")));
}

QTEST_GUILESS_MAIN(tst_FrontendProcess)
#include "tst_FrontendProcess.moc"

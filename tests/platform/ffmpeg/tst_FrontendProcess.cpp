// The front-end program as a process: a run whose parent dies without ending
// it must not go on by itself; a held run does nothing before its release,
// and one never released leaves nothing behind. The same through the
// recorder's launcher, which this test plays the recorder for.
#include "HeldRun.h"
#include "Launcher.h"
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
#include <memory>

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

// The recorder's launcher, with this test as the recorder.
struct ServingLauncher
{
    QProcess process;
    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(Launcher::kServe, QStringLiteral(HOLD_LIBRARY_PATH));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(FRONTEND_PATH), QStringList());
        return process.waitForStarted(5000)
            && QTest::qWaitFor([this] { return ProcessProbe::nameOf(process.processId()) == Launcher::kName; },
                               5000);
    }
    ~ServingLauncher()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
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

qint64 parentOf(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

} // namespace

class tst_FrontendProcess : public QObject
{
    Q_OBJECT

private slots:
    void endsWhenItsParentDies();
    void launchedRunIsTheOneItWouldHaveStarted();
    void runAskedOnceFinishesItsFile_data();
    void runAskedOnceFinishesItsFile();
    void launcherGoneMidRun_data();
    void launcherGoneMidRun();
    void runsAfterOneStuckOnItsEnd();
    void heldRunThroughTheLauncher_data();
    void heldRunThroughTheLauncher();
    void heldRunStartsAtItsRelease_data();
    void heldRunStartsAtItsRelease();
    void heldRunEndedUnrunLeavesNothing_data();
    void heldRunEndedUnrunLeavesNothing();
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

void tst_FrontendProcess::launchedRunIsTheOneItWouldHaveStarted()
{
    ServingLauncher launcher;
    QVERIFY(launcher.start());
    QTemporaryDir dir;
    // Its priority, file-size limit, working folder and environment (ffmpeg
    // writes a report where this variable says).
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FFREPORT", "file=report.log:level=16");
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(dir.path());
    run.start("prlimit", QStringList({"--fsize=50000000", "nice", "-n", "7", QStringLiteral(FRONTEND_PATH)})
                             + recording("out.mp4", "3"));
    QVERIFY(run.waitForStarted(5000));
    qint64 pid = 0;
    QTRY_VERIFY((pid = ProcessProbe::runOf(run.processId())) > 0);
    QCOMPARE(parentOf(pid), launcher.process.processId());
    QCOMPARE(ProcessProbe::nameOf(pid), QByteArray("ffmpeg"));
    // The process list shows it with its own arguments.
    QVERIFY(ProcessProbe::withCommandLine("testsrc=size=320x240").contains(pid));
    QFile stat(QString("/proc/%1/stat").arg(pid));
    QVERIFY(stat.open(QIODevice::ReadOnly));
    const QByteArray line = stat.readAll();
    QCOMPARE(line.mid(line.lastIndexOf(')') + 2).split(' ').value(16), QByteArray("7"));
    QFile limits(QString("/proc/%1/limits").arg(pid));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(limits.readAll()).contains(QRegularExpression("Max file size +50000000 ")));
    QCOMPARE(QFileInfo(QString("/proc/%1/cwd").arg(pid)).canonicalFilePath(), QDir(dir.path()).canonicalPath());

    QVERIFY(run.waitForFinished(20000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(std::abs(durationOf(dir.path() + "/out.mp4") - 3.0) < 0.2);
    QVERIFY(QFileInfo::exists(dir.path() + "/report.log"));

    // How it ended is passed on as the real program would have ended.
    QProcess bad, direct;
    bad.start(QStringLiteral(FRONTEND_PATH), {"-hide_banner", "-i", dir.path() + "/missing.mp4", "x.mp4"});
    direct.start("ffmpeg", {"-hide_banner", "-i", dir.path() + "/missing.mp4", "x.mp4"});
    QVERIFY(bad.waitForFinished(10000) && direct.waitForFinished(10000));
    QVERIFY(direct.exitCode() != 0);
    QCOMPARE(bad.exitCode(), direct.exitCode());
    QVERIFY(bad.readAllStandardError().contains("missing.mp4"));
    QProcess killed;
    killed.start(QStringLiteral(FRONTEND_PATH), recording(dir.path() + "/killed.mp4"));
    QTRY_VERIFY((pid = ProcessProbe::runOf(killed.processId())) > 0);
    ::kill(pid_t(pid), SIGKILL);
    QVERIFY(killed.waitForFinished(10000));
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
    QVERIFY(killed.readAllStandardError().contains("ended by signal 9"));
}

void tst_FrontendProcess::runAskedOnceFinishesItsFile_data()
{
    QTest::addColumn<bool>("launched");
    QTest::addColumn<bool>("killed");
    for (bool launched : {false, true}) {
        const char *way = launched ? "forked by the launcher" : "started afresh";
        // A session that ends sends its request more than once.
        QTest::addRow("%s, front end asked thrice", way) << launched << false;
        // Nobody is left to pass a request on: the run's parent-death
        // signal, or the launcher, asks it.
        QTest::addRow("%s, front end killed", way) << launched << true;
    }
}

void tst_FrontendProcess::runAskedOnceFinishesItsFile()
{
    // ffmpeg must be asked to end once, or it leaves an MP4 without its
    // index.
    QFETCH(bool, launched);
    QFETCH(bool, killed);
    ServingLauncher launcher;
    if (launched)
        QVERIFY(launcher.start());
    QTemporaryDir dir;
    const QString file = dir.path() + "/cut.mp4";
    QProcess run;
    run.start(QStringLiteral(FRONTEND_PATH), recording(file));
    qint64 pid = 0;
    QTRY_VERIFY((pid = ProcessProbe::runOf(run.processId())) > 0);
    QCOMPARE(parentOf(pid), launched ? launcher.process.processId() : run.processId());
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

void tst_FrontendProcess::launcherGoneMidRun_data()
{
    QTest::addColumn<bool>("killed");
    // Its input closed: it takes no more runs and waits for the ones it has.
    QTest::newRow("closed") << false;
    QTest::newRow("killed") << true;
}

void tst_FrontendProcess::launcherGoneMidRun()
{
    QFETCH(bool, killed);
    auto launcher = std::make_unique<ServingLauncher>();
    QVERIFY(launcher->start());
    const qint64 launcherPid = launcher->process.processId();
    QTemporaryDir dir;
    QProcess run, second;
    run.start(QStringLiteral(FRONTEND_PATH), recording(dir.path() + "/cut.mp4"));
    second.start(QStringLiteral(FRONTEND_PATH), recording(dir.path() + "/second.mp4"));
    qint64 pid = 0, secondPid = 0;
    QTRY_VERIFY((pid = ProcessProbe::runOf(run.processId())) > 0);
    QTRY_VERIFY((secondPid = ProcessProbe::runOf(second.processId())) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dir.path() + "/cut.mp4").size() > 0, 10000);
    if (killed)
        ::kill(pid_t(launcherPid), SIGKILL);
    else
        launcher->process.closeWriteChannel();
    QTest::qWait(1000);
    QVERIFY(running(pid) && running(secondPid));
    QVERIFY(!killed || !running(launcherPid));

    // A run started now starts afresh.
    QProcess next;
    next.start(QStringLiteral(FRONTEND_PATH), recording(dir.path() + "/next.mp4", "0.5"));
    QTRY_VERIFY(ProcessProbe::runOf(next.processId()) > 0);
    QCOMPARE(parentOf(ProcessProbe::runOf(next.processId())), next.processId());
    QVERIFY(next.waitForFinished(10000));
    QCOMPARE(next.exitCode(), 0);

    // The front end still ends its run, once: the file is whole, and how
    // the run ended is passed on (the run says so itself).
    run.terminate();
    run.terminate();
    QVERIFY(run.waitForFinished(10000));
    QVERIFY(!running(pid));
    QVERIFY2(durationOf(dir.path() + "/cut.mp4") > 1.0, qPrintable(probeValue(dir.path() + "/cut.mp4",
                                                                            "format=duration")));
    // (ffmpeg's own status after a termination request.)
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 255);
    // A run killed outright says nothing: with the launcher gone, nobody
    // can tell, and the front end says so.
    ::kill(pid_t(secondPid), SIGKILL);
    QVERIFY(second.waitForFinished(10000));
    if (killed) {
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(second.readAllStandardError().contains("how it ended is not known"));
    } else {
        QCOMPARE(second.exitStatus(), QProcess::CrashExit);
        QVERIFY(launcher->process.waitForFinished(5000));
        QCOMPARE(launcher->process.exitCode(), 0);
    }
}

void tst_FrontendProcess::runsAfterOneStuckOnItsEnd()
{
    // A front end killed while its run does not end at once (it reads a
    // pipe nobody writes to): the launcher keeps that run's place until it
    // is reaped, and serves the next front end meanwhile.
    ServingLauncher launcher;
    QVERIFY(launcher.start());
    QTemporaryDir dir;
    const QByteArray pipe = QFile::encodeName(dir.path() + "/silent");
    QVERIFY(mkfifo(pipe.constData(), 0600) == 0);
    const int writer = ::open(pipe.constData(), O_RDWR);
    QVERIFY(writer >= 0);
    const auto cleanup = qScopeGuard([writer] { ::close(writer); });
    QProcess stuck;
    stuck.start(QStringLiteral(FRONTEND_PATH), {"-hide_banner", "-loglevel", "error", "-f", "s16le", "-ar", "48000",
                                                "-ac", "1", "-i", QString::fromUtf8(pipe), "-f", "null", "-"});
    qint64 pid = 0;
    QTRY_VERIFY((pid = ProcessProbe::runOf(stuck.processId())) > 0);
    ::kill(pid_t(stuck.processId()), SIGKILL);
    QVERIFY(stuck.waitForFinished(5000));
    QTest::qWait(300);
    QVERIFY(running(pid));

    QProcess next;
    next.start(QStringLiteral(FRONTEND_PATH), recording(dir.path() + "/next.mp4", "0.3"));
    QVERIFY(next.waitForFinished(5000));
    QCOMPARE(next.exitCode(), 0);
    QVERIFY(QFileInfo(dir.path() + "/next.mp4").size() > 0);
    QVERIFY(running(pid));
    ::close(writer);
    QTRY_VERIFY_WITH_TIMEOUT(!running(pid), 10000);
}

void tst_FrontendProcess::heldRunThroughTheLauncher_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("released") << "release";
    QTest::newRow("its input closed") << "close";
    QTest::newRow("terminated") << "terminate";
}

void tst_FrontendProcess::heldRunThroughTheLauncher()
{
    // Forked by the launcher at once, held before ffmpeg's main.
    QFETCH(QString, end);
    ServingLauncher launcher;
    QVERIFY(launcher.start());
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
    QCOMPARE(parentOf(pid), launcher.process.processId());
    QTest::qWait(500);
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

QTEST_GUILESS_MAIN(tst_FrontendProcess)
#include "tst_FrontendProcess.moc"

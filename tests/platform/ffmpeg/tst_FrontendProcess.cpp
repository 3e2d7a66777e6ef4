// The front-end program as a process: a run whose parent dies without ending
// it must not go on by itself.
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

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

} // namespace

class tst_FrontendProcess : public QObject
{
    Q_OBJECT

private slots:
    void endsWhenItsParentDies();
    void repeatedTerminationStillFinishesTheFile();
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

void tst_FrontendProcess::repeatedTerminationStillFinishesTheFile()
{
    // A session that ends sends its request more than once; ffmpeg must get
    // it once, or it leaves an MP4 without its index.
    QTemporaryDir dir;
    const QString file = dir.path() + "/cut.mp4";
    QProcess run;
    run.start(QStringLiteral(FRONTEND_PATH),
              {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
               "testsrc=size=320x240:rate=30", "-c:v", "libx264", "-preset", "ultrafast", "-y", file});
    QVERIFY(run.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 0, 10000);
    QTest::qWait(1500);
    for (int i = 0; i < 3; ++i)
        ::kill(pid_t(run.processId()), SIGTERM);
    QVERIFY(run.waitForFinished(10000));

    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
    QVERIFY(probe.waitForFinished(10000));
    const double seconds = probe.readAllStandardOutput().trimmed().toDouble();
    QVERIFY2(seconds > 1.0, qPrintable(QString("playable for %1 s").arg(seconds)));
}

QTEST_GUILESS_MAIN(tst_FrontendProcess)
#include "tst_FrontendProcess.moc"

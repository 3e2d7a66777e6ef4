// The front-end program as a process: a run whose parent dies without ending
// it must not go on by itself.
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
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

QTEST_GUILESS_MAIN(tst_FrontendProcess)
#include "tst_FrontendProcess.moc"

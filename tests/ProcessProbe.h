#pragma once

// Which processes are running, as the tests that check nothing of a
// recording outlives it ask.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>

namespace ProcessProbe {

inline QList<qint64> pgrep(const QStringList &args)
{
    QProcess pgrep;
    pgrep.start("pgrep", args);
    pgrep.waitForFinished(5000);
    QList<qint64> pids;
    for (const QByteArray &pid : pgrep.readAllStandardOutput().split('\n'))
        if (!pid.trimmed().isEmpty())
            pids << pid.trimmed().toLongLong();
    return pids;
}

// The processes whose command line holds text.
inline QList<qint64> withCommandLine(const QString &text)
{
    return pgrep({"-f", text});
}

inline QList<qint64> childrenOf(qint64 pid)
{
    return pgrep({"-P", QString::number(pid)});
}

// The name a process runs under ("ffmpeg").
inline QByteArray nameOf(qint64 pid)
{
    QFile comm(QString("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

// The real ffmpeg a front end runs, its child; 0 when it runs none.
inline qint64 runOf(qint64 frontEnd)
{
    const QList<qint64> children = childrenOf(frontEnd);
    return children.size() == 1 ? children.first() : 0;
}

// What still runs of a process's recordings: its children and theirs; but
// for the recording's sound encoder (which reads no device) when
// recordingOnly.
inline QList<qint64> runsUnder(qint64 pid, bool recordingOnly = false)
{
    const auto encoder = [](qint64 run) {
        QFile cmdline(QString("/proc/%1/cmdline").arg(run));
        return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(QByteArray("-i\0pipe:0", 10));
    };
    QList<qint64> runs;
    for (qint64 child : childrenOf(pid)) {
        if (recordingOnly && encoder(child))
            continue;
        runs << child << childrenOf(child);
    }
    return runs;
}

} // namespace ProcessProbe

#pragma once

// Which processes are running, as the tests that check nothing of a
// recording outlives it ask.

#include <QByteArray>
#include <QDir>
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

// The name a process runs under ("ffmpeg", "ffmpeg-launcher").
inline QByteArray nameOf(qint64 pid)
{
    QFile comm(QString("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

// The real ffmpeg a front end runs: its child, or the run the recorder's
// launcher forked for it, which the front end holds a handle on; 0 when it
// runs none.
inline qint64 runOf(qint64 frontEnd)
{
    const QList<qint64> children = childrenOf(frontEnd);
    if (children.size() == 1)
        return children.first();
    const QString fds = QString("/proc/%1/fdinfo").arg(frontEnd);
    for (const QString &fd : QDir(fds).entryList(QDir::Files)) {
        QFile info(fds + "/" + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n'))
            if (line.startsWith("Pid:") && line.mid(4).trimmed().toLongLong() > 0)
                return line.mid(4).trimmed().toLongLong();
    }
    return 0;
}

// What still runs of a process's recordings: its children and theirs, all
// but its idle launcher of ffmpeg runs.
inline QList<qint64> runsUnder(qint64 pid)
{
    QList<qint64> runs;
    for (qint64 child : childrenOf(pid)) {
        if (nameOf(child) != "ffmpeg-launcher")
            runs << child;
        runs << childrenOf(child);
    }
    return runs;
}

} // namespace ProcessProbe

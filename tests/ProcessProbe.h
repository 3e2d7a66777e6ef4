#pragma once

// Which processes are running, as the tests that check nothing of a
// recording outlives it ask.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

namespace ProcessProbe {

// The processes whose command line holds text.
inline QList<qint64> withCommandLine(const QString &text)
{
    QProcess pgrep;
    pgrep.start("pgrep", {"-f", text});
    pgrep.waitForFinished(5000);
    QList<qint64> pids;
    for (const QByteArray &pid : pgrep.readAllStandardOutput().split('\n'))
        if (!pid.trimmed().isEmpty())
            pids << pid.trimmed().toLongLong();
    return pids;
}

} // namespace ProcessProbe

#pragma once

// What ffprobe says about a recorded file: the arguments pick the entries
// (e.g. {"-show_entries", "format=duration", "-of", "csv=p=0"}).

#include <QProcess>
#include <QString>
#include <QStringList>

namespace FileProbe {

inline QString probe(const QString &file, const QStringList &args)
{
    QProcess p;
    p.start("ffprobe", QStringList{"-v", "error"} + args + QStringList{file});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace FileProbe

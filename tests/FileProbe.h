#pragma once

// What ffprobe says about a recorded file: the arguments pick the entries
// (e.g. {"-show_entries", "format=duration", "-of", "csv=p=0"}).

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>

namespace FileProbe {

inline QString probe(const QString &file, const QStringList &args)
{
    QProcess p;
    p.start("ffprobe", QStringList{"-v", "error"} + args + QStringList{file});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Seconds of a file's sound in which a tone is heard, in hundredths.
inline double audibleSeconds(const QString &file)
{
    const int rate = 8000, window = rate / 100;
    QProcess decode;
    decode.start("ffmpeg", {"-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar",
                            QString::number(rate), "-f", "s16le", "-"});
    decode.waitForFinished(60000);
    const QByteArray pcm = decode.readAllStandardOutput();
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const int count = pcm.size() / 2;
    int audible = 0;
    for (int from = 0; from + window <= count; from += window) {
        int peak = 0;
        for (int i = from; i < from + window; ++i)
            peak = qMax(peak, std::abs(int(samples[i])));
        if (peak > 1000)
            ++audible;
    }
    return audible / 100.0;
}

} // namespace FileProbe

/*
 * Splits the sound run's output into whole lines and keeps the unfinished rest in m_line for the
 * next chunk. From each line it takes the largest source latency told, whether sources are mixed
 * on their own stamps, and any notice of a source left out of the mix.
 */
#include "SoundNotices.h"

#include <QRegularExpression>

namespace {
const char kMixedLine[] = "ffmpeg front end: sources mixed on their own stamps";
}

QVector<SoundNotices::Notice> SoundNotices::read(const QByteArray &chunk)
{
    static const QRegularExpression notice(
        "ffmpeg front end: (no more sound from|the mix holds only) \"(.*)\"");
    static const QRegularExpression latency("ffmpeg front end: source latency ([0-9.]+) s");
    QVector<Notice> notices;
    m_line += chunk;
    int end;
    while ((end = m_line.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_line.left(end));
        m_line.remove(0, end + 1);
        const QRegularExpressionMatch held = latency.match(line);
        if (held.hasMatch())
            m_latency = qMax(m_latency, held.captured(1).toDouble());
        if (line.startsWith(QLatin1String(kMixedLine)))
            m_mixed = true;
        const QRegularExpressionMatch m = notice.match(line);
        if (!m.hasMatch())
            continue;
        // The loopback device carries the computer's sound; anything else
        // mixed in is the microphone.
        const bool computer = m.captured(2).startsWith(QLatin1String("BlackHole 2ch"));
        const bool named = m.captured(1) == QLatin1String("no more sound from");
        // "no more sound from" names the source that was lost, while "the mix holds only" names
        // the one kept. So the loopback device is the computer in the first case and means the
        // microphone is missing in the second; computer == named covers both.
        notices.append({computer == named ? QStringLiteral("computer") : QStringLiteral("microphone"),
                        named, m.captured(0)});
    }
    // Progress lines end in a carriage return only.
    const int cr = m_line.lastIndexOf('\r');
    // Text before the last carriage return is a finished progress line and is dropped, which keeps
    // m_line from growing. What follows it is a line still coming.
    if (cr >= 0)
        m_line.remove(0, cr + 1);
    return notices;
}

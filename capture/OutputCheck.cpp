/*
 * Checks a written file in two ways: check first reads the file's own index through
 * ContainerIndex::read and accepts it at once when fits agrees; otherwise look runs ffmpeg on the
 * file with arguments, read turns what ffmpeg wrote to stderr into a Look, and fits compares that
 * with what was expected, its verdict then final. read and fits are static, so a run's text can be
 * judged without starting a run.
 */
#include "OutputCheck.h"

#include "CaptureFailure.h"
#include "ContainerIndex.h"

#include <QDebug>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>

OutputCheck::OutputCheck(const QString &ffmpeg, int waitMs)
    : m_ffmpeg(ffmpeg)
    , m_waitMs(waitMs)
{
}

QStringList OutputCheck::arguments(const QString &file)
{
    // With no output ffmpeg only opens the input, tells what it holds and
    // exits (with an error, for want of an output: not a fault of the file).
    return {"-nostdin", "-hide_banner", "-i", file};
}

OutputCheck::Look OutputCheck::read(const QByteArray &said)
{
    Look look;
    const QString text = QString::fromUtf8(said);
    // Told only once the header and index have been read.
    look.opened = text.contains(QRegularExpression("^Input #0,", QRegularExpression::MultilineOption));
    if (!look.opened) {
        look.said = CaptureFailure::causeLine(said);
        return look;
    }
    // Hours, minutes and seconds are added up: "Duration: 01:02:03.50" gives 3600 + 120 + 3.5 =
    // 3723.5 seconds; with no such line seconds stays -1.
    static const QRegularExpression duration("Duration: (\\d+):(\\d\\d):(\\d\\d(?:\\.\\d+)?)");
    const QRegularExpressionMatch m = duration.match(text);
    if (m.hasMatch())
        look.seconds = m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toDouble();
    // The [^\n]* keeps "Video:" or "Audio:" on the same line as the stream tag, so one stream's
    // kind is never taken from another line.
    static const QRegularExpression picture("Stream #0:\\d+[^\\n]*: Video:");
    static const QRegularExpression sound("Stream #0:\\d+[^\\n]*: Audio:");
    look.picture = picture.match(text).hasMatch();
    look.sound = sound.match(text).hasMatch();
    return look;
}

bool OutputCheck::fits(const Look &look, const Expected &expected, QString *why)
{
    // The checks run in order and the first failure is the one reported. The length is compared
    // only when expected.seconds > 0, and an unknown length then fails: with 10 s expected and the
    // default tolerance of about 0.067 s, 10.05 s passes and 10.1 s fails.
    QString wrong;
    if (!look.opened)
        wrong = look.said.isEmpty() ? QStringLiteral("the file could not be read") : look.said;
    else if (!look.picture)
        wrong = QStringLiteral("the file has no picture");
    else if (expected.sound && !look.sound)
        wrong = QStringLiteral("the file has no sound");
    else if (expected.seconds > 0
             && (look.seconds < 0 || std::abs(look.seconds - expected.seconds) > expected.tolerance))
        wrong = QString("the file is %1 s long, not %2 s")
                    .arg(look.seconds, 0, 'f', 2)
                    .arg(expected.seconds, 0, 'f', 2);
    if (why)
        *why = wrong;
    return wrong.isEmpty();
}

OutputCheck::Look OutputCheck::look(const QString &file) const
{
    QProcess run;
    run.setStandardInputFile(QProcess::nullDevice());
    run.start(m_ffmpeg, arguments(file));
    // After a timeout the run is killed and given up to a second to end. What it said is still
    // read, and a run cut off before "Input #0," reads as not opened.
    if (!run.waitForFinished(m_waitMs)) {
        run.kill();
        run.waitForFinished(1000);
    }
    const Look found = read(run.readAllStandardError());
    qDebug() << "checked" << file << ": opened" << found.opened << "picture" << found.picture
             << "sound" << found.sound << "seconds" << found.seconds << found.said;
    return found;
}

bool OutputCheck::check(const QString &file, const Expected &expected, QString *why) const
{
    const Look quick = ContainerIndex::read(file);
    // A quick look that does not fit is not final: only ffmpeg's own reading can reject the file.
    if (quick.opened && fits(quick, expected)) {
        qDebug() << "checked" << file << "by its index: picture" << quick.picture << "sound" << quick.sound
                 << "seconds" << quick.seconds;
        if (why)
            why->clear();
        return true;
    }
    return fits(look(file), expected, why);
}

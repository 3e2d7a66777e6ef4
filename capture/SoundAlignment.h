#pragma once

#include "SoundClock.h"
#include "SoundNotices.h"

#include <QByteArray>
#include <QString>
#include <QVector>

class QProcess;
class SoundFeed;

// Keeps a segment's sound in line with its picture, by what the sound's run
// says as it goes: the picture waits for the sound's sources to open, the
// sound part is placed on the picture's time line by the stamps and the
// arrivals of its samples, and at the segment's close the sound is ended
// only once its part reaches the picture's end.
//
// Where the picture begins is the caller's to tell: picture is the wall-clock
// time of the picture's first frame as its run reported it (NaN while not).
class SoundAlignment
{
public:
    // A new sound run: nothing of the last one's output is left.
    void reset();
    // A piece of the sound run's error output, as it comes. Returns what the
    // front end told, on the lines it completes, of sources it left out of
    // the mix.
    QVector<SoundNotices::Notice> read(const QByteArray &chunk);

    // Waits, briefly, for the run to say that its sources are open; what it
    // says reaches read() through the run's signals meanwhile.
    void waitOpened(QProcess &run);
    // The device the run reads and its source (":N \"NAME\" is source S"),
    // as the run said; empty when it did not.
    QString deviceRead() const;

    // Where the sound part's first sample lies on the picture's time line,
    // in seconds.
    double offset(double picture) const;
    // Logs where offset() placed the sound, and by what clock.
    void logOffset(double offset) const;
    // Places the part on feed; false while it cannot be yet.
    bool place(SoundFeed &feed, double picture, bool ended);
    // Waits for the part at the path to reach the picture's end, pictureFrames
    // long, while the run goes on. Returns how many seconds of sound the part
    // still lacks at the picture's end once it was given up on; 0 when it
    // reached it.
    double awaitTail(QProcess &run, const QString &part, int pictureFrames, double picture);

private:
    // The start of the run's output, where ffmpeg tells when its input began
    // (the wall-clock stamp of the first sample) and that its inputs are open.
    QByteArray m_head;
    SoundClock m_clock;
    SoundNotices m_notices;
};

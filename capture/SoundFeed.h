#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

class QProcess;

// The recording's sound, encoded while it is recorded: each segment's sound
// part is read as it grows, placed on its picture's time line sample by
// sample (what came before the first frame left out, what is missing at the
// end made silence) and passed to one encoder that runs for the whole
// recording. Its file is one unbroken sound track, as long as the pictures
// together, so the join at the stop only copies it: the stop no longer takes
// longer the longer the recording.
//
// The parts are 16-bit stereo at kRate. Where a segment cannot be placed
// exactly (its picture's length unknown, a part that is no WAV file) or the
// encoder fails, the feed is spoilt, and the join encodes the sound itself
// from the segments, as it always could.
class SoundFeed
{
public:
    static constexpr int kRate = 48000;
    static constexpr int kFrameBytes = 4; // two channels of 16 bits

    SoundFeed() = default;
    SoundFeed(const SoundFeed &) = delete;
    SoundFeed &operator=(const SoundFeed &) = delete;
    ~SoundFeed();

    // Starts the encoder with these arguments (they read raw samples from
    // standard input and end with the file); priming: how many samples the
    // encoder's output begins with before the first one it was given, which
    // are left out of the sound so that the decoded track starts on time.
    void begin(const QString &ffmpeg, const QStringList &args, const QString &file, int priming);
    bool begun() const { return m_encoder != nullptr; }
    // Fit for the join: begun, nothing spoilt so far.
    bool usable() const { return m_encoder && !m_spoilt; }
    QString file() const { return m_file; }

    // A segment begins whose sound part will be at part (empty: it has
    // none, and is silent).
    void segmentStarted(const QString &part);
    bool placed() const { return m_placed; }
    // Where the part's first sample lies on the segment's picture's time
    // line, in seconds; negative: before its first frame.
    void place(double offsetSeconds);
    // Passes on what the part has gained since.
    void pump();
    // The segment ended, its picture pictureFrames long at frameRate (0 when
    // not known): the rest of its sound goes to the encoder, exactly as
    // long as the picture. Returns the samples the segment took.
    qint64 segmentEnded(int pictureFrames, int frameRate);
    // The segment left no picture and is no part of the recording.
    void segmentDropped();
    // The samples passed for every segment ended so far, in order.
    const QList<qint64> &segmentSamples() const { return m_segmentSamples; }

    // Ends the encoder's input and waits for its file; true when it is
    // complete. Spoilt or not begun: false at once.
    bool finish(int waitMs);
    // Ends the encoder at once and removes its file.
    void abandon();

private:
    void spoil(const char *why);
    void write(const char *data, qint64 bytes);
    void writeSilence(qint64 frames);
    // Reads the part's header when it is there; false while it cannot.
    bool openPart();
    // Passes up to limit frames of the part written so far (all when < 0),
    // but its newest keep frames.
    void passPart(qint64 limit, qint64 keep);

    QProcess *m_encoder = nullptr;
    QString m_file;
    bool m_spoilt = false;
    qint64 m_priming = 0;    // samples still to be left out at the start
    QString m_part;
    QFile m_reader;
    bool m_headerRead = false;
    bool m_segmentOpen = false;
    bool m_placed = false;
    qint64 m_skip = 0;       // frames of the part before the first frame
    qint64 m_written = 0;    // frames of this segment passed on
    QList<qint64> m_segmentSamples;
};

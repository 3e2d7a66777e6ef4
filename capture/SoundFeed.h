#pragma once

#include "SoundStretch.h"

#include <QFile>
#include <QString>
#include <QStringList>

class QProcess;
class SoundClock;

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
    // line, in seconds; negative: before its first frame. The rest follows
    // by counting samples.
    void place(double offsetSeconds);
    // As place(), every block of the part where the clock says it lies:
    // origin is where its first stamp lies on the picture's time line. The
    // clock is read as the part is passed on, up to the segment's end.
    void follow(double origin, const SoundClock *clock);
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
    // Puts the sound made on the time line: what falls before the picture's
    // first frame or beyond the segment's end is left out.
    void emitPlaced(const QByteArray &sound);
    // Sound or silence through the stretch, so that both keep their order.
    void produce(const char *data, qint64 frames, double ratio);
    void produceSilence(qint64 frames);
    void startAt(qint64 position);
    // Brings the block's first sample to where the clock puts it.
    void reconcile(int block);
    // Reads the part's header when it is there; false while it cannot.
    bool openPart();
    // Passes what the part holds, but its newest second while the segment
    // goes on.
    void passPart(bool ending);

    QProcess *m_encoder = nullptr;
    QString m_file;
    bool m_spoilt = false;
    qint64 m_priming = 0;    // samples still to be left out at the start
    QString m_part;
    QFile m_reader;
    bool m_headerRead = false;
    bool m_segmentOpen = false;
    bool m_placed = false;
    bool m_started = false;  // m_position known
    qint64 m_dataStart = 0;  // bytes of the part before its samples
    qint64 m_read = 0;       // frames of the part read
    // Where the next frame made goes on the segment's time line; negative:
    // before its first frame, left out.
    qint64 m_position = 0;
    qint64 m_limit = -1;     // the segment's end, once known
    const SoundClock *m_clock = nullptr;
    double m_origin = 0;
    int m_nextBlock = 0;     // the next block to reconcile
    qint64 m_dropInput = 0;  // frames of the part still to leave out
    double m_ratio = 1.0;
    SoundStretch m_stretch;
    // What the segment's clock asked for, for the log.
    qint64 m_gapFrames = 0, m_droppedFrames = 0;
    double m_stretchedFrames = 0;
    QList<qint64> m_segmentSamples;
};

#include "SoundAlignment.h"
#include "CaptureParams.h"
#include "FfmpegRun.h"
#include "SoundFeed.h"
#include "WavHeader.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QProcess>

#include <cmath>

namespace {

// How long the sound goes on being recorded once the picture has ended,
// when how far its part reaches cannot be read.
const int kSoundTailMs = 150;
// The longest the sound is waited for, after the picture has ended, to reach
// the picture's end in its part; and how far beyond that end it is taken.
const int kSoundTailMaxMs = 500;
const double kSoundTailMargin = 0.02;
// ... and for a source that holds its sound longer (one over a radio or a
// network), as long as it holds it and a little more, up to this.
const int kSoundTailLatencyMarginMs = 250;
const int kSoundTailLongestMs = 3000;
// A source that says nothing of how long it holds its sound but still hands
// it on (a Bluetooth headset's, a second at a time) is waited for as long,
// while its part has grown within this long.
const int kSoundStillComingMs = 1200;
// Sound missing at a segment's end for at least this long is told.
const double kTailToldAfter = 0.1;

// The longest a fresh start waits for the sound's sources to open before
// starting the picture's run.
const qint64 kSoundOpenWaitMs = 1000;
// What ffmpeg says once every input is open.
const char kInputsOpen[] = "Press [q] to stop";
// How the ffmpeg front end names the device it reads.
const char kDeviceRead[] = "ffmpeg front end: audio device ";

} // namespace

void SoundAlignment::reset()
{
    m_head.clear();
    m_notices.clear();
    m_clock.reset();
}

QVector<SoundNotices::Notice> SoundAlignment::read(const QByteArray &chunk)
{
    m_clock.feed(chunk);
    const QVector<SoundNotices::Notice> notices = m_notices.read(chunk);
    FfmpegRun::keepHead(&m_head, chunk);
    return notices;
}

// What the front end says it took the run's audio index to mean: which
// device, read from which of the server's sources. Empty when it did not say.
QString SoundAlignment::deviceRead() const
{
    const int at = m_head.indexOf(kDeviceRead);
    if (at < 0)
        return QString();
    const int end = m_head.indexOf('\n', at);
    return QString::fromUtf8(m_head.mid(at + int(sizeof kDeviceRead) - 1, end < 0 ? -1 : end - at - int(sizeof kDeviceRead) + 1))
        .trimmed();
}

// The sound's run asks the server for its sources before it opens them,
// which takes from a few to a few hundred milliseconds; the screen's run
// opens the screen at once. Started side by side, a file could begin with a
// third of a second of picture without sound. ffmpeg invites "q" only once
// every input is open (one it probes, once its first sound came): the sound
// is then being recorded. A source slow to deliver, or a run that ends,
// holds the picture back no longer.
void SoundAlignment::waitOpened(QProcess &run)
{
    QElapsedTimer waited;
    waited.start();
    while (!m_head.contains(kInputsOpen) && waited.elapsed() < kSoundOpenWaitMs) {
        if (run.state() == QProcess::Starting)
            run.waitForStarted(int(kSoundOpenWaitMs - waited.elapsed()));
        if (run.state() != QProcess::Running)
            break;
        // Emits what the run said on its error channel as it comes.
        run.waitForReadyRead(10);
    }
    qDebug().noquote() << "sound run's sources opened in" << waited.elapsed() << "ms"
                       << (m_head.contains(kInputsOpen) ? "" : "(not told)") << deviceRead();
}

// Where the sound part's first sample lies on the picture's time line. Both
// inputs stamp what they read with the wall clock and ffmpeg reports each
// input's first stamp; the sound's stamps settle only later. The part holds
// the samples as they came, with no encoder's delay before them.
double SoundAlignment::offset(double picture) const
{
    double offset = 0;
    const double sound = FfmpegRun::inputStart(m_head);
    if (!std::isnan(picture) && !std::isnan(sound) && std::abs(sound - picture) < 10)
        offset += sound - picture + m_clock.drift();
    return offset;
}

void SoundAlignment::logOffset(double offset) const
{
    qDebug() << "sound placed at" << offset << "s of the picture, settled clock"
             << m_clock.drift() << "s over" << m_clock.blocks() << "blocks";
}

// A sound run's own source is placed block by block as its clock says. A
// mix of sources is placed by the clock of its start alone: each source
// was placed on the mix's stamps as it was mixed, stretches lost made
// silence there. Either waits for the sound's clock to settle, unless the
// segment has ended.
bool SoundAlignment::place(SoundFeed &feed, double picture, bool ended)
{
    const double sound = FfmpegRun::inputStart(m_head);
    if (std::isnan(picture) || std::isnan(sound) || std::abs(sound - picture) >= 10)
        return false;
    if (!m_notices.mixed()) {
        feed.follow(sound - picture, &m_clock);
        return true;
    }
    if (!ended && !m_clock.settledAround(0))
        return false;
    const double offset = sound - picture + m_clock.deviationAround(0);
    qDebug() << "mixed sound placed at" << offset << "s of the picture";
    feed.place(offset);
    return true;
}

// The sound reaches its part well after it was heard, by how long the
// slowest input holds it (a mix has to wait for all its inputs), and what
// has not reached the part when the process is asked to end is lost. So the
// sound is ended once its part reaches the picture's end, not after a fixed
// wait: too short, it left the end of each segment without sound; long
// enough for the slowest source, it would delay every quick resume queued
// behind this pause.
double SoundAlignment::awaitTail(QProcess &run, const QString &part, int pictureFrames, double picture)
{
    const double needed = pictureFrames > 0
        ? double(pictureFrames) / CaptureParams::kSegmentFrameRate - offset(picture) + kSoundTailMargin
        : -1;
    const int longest = qBound(kSoundTailMaxMs, int(m_notices.latency() * 1000) + kSoundTailLatencyMarginMs,
                               kSoundTailLongestMs);
    QElapsedTimer waited, grown;
    waited.start();
    grown.start();
    double reached = -1;
    WavHeader layout;
    while (waited.elapsed() < longest
           || (reached >= 0 && grown.elapsed() < kSoundStillComingMs && waited.elapsed() < kSoundTailLongestMs)) {
        if (!layout.valid())
            layout = WavHeader::read(part);
        const double now = layout.seconds(part);
        if (now > reached && reached >= 0)
            grown.restart();
        reached = now;
        if (needed >= 0 && reached >= needed)
            break;
        if ((needed < 0 || reached < 0) && waited.elapsed() >= kSoundTailMs)
            break;
        if (run.waitForFinished(5))
            break;
    }
    qDebug() << "sound ended" << waited.elapsed() << "ms after the picture, reaching" << reached
             << "s of" << needed;
    // What the source still held when the run was ended is silence in the
    // file, at the segment's end.
    return needed >= 0 && reached >= 0 && needed - kSoundTailMargin - reached > kTailToldAfter
        ? needed - kSoundTailMargin - reached : 0;
}

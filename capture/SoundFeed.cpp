#include "SoundFeed.h"
#include "SoundClock.h"
#include "WavHeader.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>

#include <cmath>

namespace {

// Read and passed on at most this much at a time.
const qint64 kChunkFrames = SoundFeed::kRate;
// The newest sound of a part is passed on only once its segment has ended:
// where the picture ends is known only then, and the sound runs on a little
// beyond it.
const qint64 kHeldBackFrames = SoundFeed::kRate;
// An encoder that has not taken this much of what it was given (stopped,
// stuck) is given up rather than have the recorder hold an hour of sound.
const qint64 kMaxBacklogBytes = 20LL * SoundFeed::kRate * SoundFeed::kFrameBytes;
// Sound this far from where its clock puts it is a stretch lost or given
// twice, made good at once; less, the sound is played faster or slower
// until it is back. The change of speed stays below what an ear can tell
// (a thousandth: under two hundredths of a semitone) and starts only once the
// sound is clearly off, so that the samples mostly pass unchanged.
const qint64 kStepFrames = SoundFeed::kRate / 50;
const qint64 kCorrectFrom = SoundFeed::kRate / 500;
const qint64 kCorrectTo = SoundFeed::kRate / 2000;
const double kMaxRateChange = 0.001;
const double kCorrectionFrames = 4.0 * SoundFeed::kRate;

} // namespace

SoundFeed::~SoundFeed()
{
    abandon();
}

void SoundFeed::begin(const QString &ffmpeg, const QStringList &args, const QString &file, int priming)
{
    abandon();
    m_file = file;
    m_priming = priming;
    m_spoilt = false;
    m_segmentSamples.clear();
    QFile::remove(file);
    // At the recording's own priority: it keeps pace with the sound as it
    // comes, a few hundredths of a core, and one left behind on a busy
    // machine would have all it missed to do at the stop.
    m_encoder = new QProcess;
    m_encoder->setStandardOutputFile(QProcess::nullDevice());
    m_encoder->setStandardErrorFile(QProcess::nullDevice());
    m_encoder->start(ffmpeg, args, QIODevice::WriteOnly);
    qDebug().noquote() << "sound encoded as it is recorded:" << ffmpeg << args.join(' ');
}

void SoundFeed::spoil(const char *why)
{
    if (!m_spoilt)
        qDebug() << "sound encoded as recorded given up:" << why << "; the join encodes it";
    m_spoilt = true;
}

void SoundFeed::write(const char *data, qint64 bytes)
{
    if (!usable())
        return;
    if (m_encoder->state() == QProcess::NotRunning) {
        spoil("the encoder ended");
        return;
    }
    if (m_encoder->bytesToWrite() > kMaxBacklogBytes) {
        spoil("the encoder fell behind");
        m_encoder->kill();
        return;
    }
    const qint64 dropped = qMin(m_priming * kFrameBytes, bytes);
    m_priming -= dropped / kFrameBytes;
    if (bytes > dropped && m_encoder->write(data + dropped, bytes - dropped) != bytes - dropped)
        spoil("the encoder took no more");
}

void SoundFeed::emitPlaced(const QByteArray &sound)
{
    const char *data = sound.constData();
    qint64 frames = sound.size() / kFrameBytes;
    if (m_position < 0) {
        const qint64 skipped = qMin(-m_position, frames);
        m_position += skipped;
        data += skipped * kFrameBytes;
        frames -= skipped;
    }
    if (m_limit >= 0)
        frames = qMax<qint64>(0, qMin(frames, m_limit - m_position));
    if (frames > 0) {
        write(data, frames * kFrameBytes);
        m_position += frames;
    }
}

void SoundFeed::produce(const char *data, qint64 frames, double ratio)
{
    QByteArray made;
    m_stretch.process(data, frames, ratio, &made);
    emitPlaced(made);
}

void SoundFeed::produceSilence(qint64 frames)
{
    const QByteArray silence(int(qMin(frames, kChunkFrames) * kFrameBytes), '\0');
    for (qint64 left = frames; left > 0 && usable();) {
        const qint64 now = qMin(left, kChunkFrames);
        produce(silence.constData(), now, 1.0);
        left -= now;
    }
}

void SoundFeed::segmentStarted(const QString &part)
{
    m_reader.close();
    m_part = part;
    m_headerRead = false;
    m_segmentOpen = true;
    m_placed = false;
    m_started = false;
    m_read = 0;
    m_position = 0;
    m_limit = -1;
    m_clock = nullptr;
    m_nextBlock = 0;
    m_dropInput = 0;
    m_ratio = 1.0;
    m_stretch.reset();
    m_gapFrames = m_droppedFrames = 0;
    m_stretchedFrames = 0;
}

void SoundFeed::startAt(qint64 position)
{
    m_started = true;
    // Silence up to the first sample, or the samples before the first frame
    // left out as they come.
    m_position = qMin<qint64>(position, 0);
    if (position > 0)
        produceSilence(position);
}

void SoundFeed::place(double offsetSeconds)
{
    if (!m_segmentOpen || m_placed)
        return;
    m_placed = true;
    startAt(qRound64(offsetSeconds * kRate));
}

void SoundFeed::follow(double origin, const SoundClock *clock)
{
    if (!m_segmentOpen || m_placed)
        return;
    m_placed = true;
    m_clock = clock;
    m_origin = origin;
}

void SoundFeed::reconcile(int block)
{
    const double deviation = m_clock->deviationAround(block);
    const qint64 wanted = qRound64((m_origin + deviation + m_clock->startOf(block)) * kRate);
    if (!m_started) {
        qDebug() << "sound placed at" << m_origin + deviation << "s of the picture by its clock";
        startAt(wanted);
        return;
    }
    // Sound still being left out is the last correction under way.
    if (m_dropInput > 0)
        return;
    // Where the block's first sample lands as things go, and how far that is
    // from where its stamp puts it.
    const qint64 off = wanted - qRound64(double(m_position) + m_stretch.held());
    if (off >= kStepFrames) {
        qDebug() << "sound lost by the server for" << off * 1000 / kRate << "ms at"
                 << m_clock->startOf(block) << "s of the part: silence in its place";
        m_gapFrames += off;
        produceSilence(off);
        m_ratio = 1.0;
    } else if (off <= -kStepFrames) {
        qDebug() << "sound given" << -off * 1000 / kRate << "ms ahead of its time at"
                 << m_clock->startOf(block) << "s of the part: left out";
        m_droppedFrames += -off;
        m_dropInput += -off;
        m_ratio = 1.0;
    } else {
        // Corrected only once clearly off, and then back to where the clock
        // says; meanwhile the samples pass unchanged.
        if (std::abs(off) >= kCorrectFrom)
            m_ratio = 1.0 + qBound(-kMaxRateChange, double(off) / kCorrectionFrames, kMaxRateChange);
        else if (std::abs(off) <= kCorrectTo)
            m_ratio = 1.0;
    }
}

bool SoundFeed::openPart()
{
    if (m_headerRead)
        return true;
    if (m_part.isEmpty())
        return false;
    const WavHeader header = WavHeader::read(m_part);
    if (!header.valid())
        return false;
    if (header.channels != 2 || header.rate != kRate || header.bits != 16
        || (header.format != 1 && header.format != 0xFFFE)) {
        spoil("the sound part is not 16-bit stereo at the encoder's rate");
        return false;
    }
    m_reader.setFileName(m_part);
    if (!m_reader.open(QIODevice::ReadOnly) || !m_reader.seek(header.dataStart)) {
        spoil("the sound part cannot be read");
        return false;
    }
    m_dataStart = header.dataStart;
    m_headerRead = true;
    return true;
}

void SoundFeed::passPart(bool ending)
{
    const auto frameOf = [](double seconds) { return qRound64(seconds * kRate); };
    // What the part holds now, read once: the loop takes it a block at a
    // time.
    const qint64 inPart = (QFileInfo(m_part).size() - m_dataStart) / kFrameBytes;
    while (usable() && (m_limit < 0 || m_position < m_limit)) {
        qint64 frames = qMin(inPart - m_read - (ending ? 0 : kHeldBackFrames), kChunkFrames);
        if (frames <= 0)
            return;
        if (m_clock) {
            while (m_nextBlock < m_clock->blocks() && frameOf(m_clock->startOf(m_nextBlock)) <= m_read) {
                // Its place is read from the sound around it, after it too.
                if (!ending && !m_clock->settledAround(m_nextBlock))
                    return;
                reconcile(m_nextBlock++);
            }
            if (m_nextBlock < m_clock->blocks())
                frames = qMin(frames, frameOf(m_clock->startOf(m_nextBlock)) - m_read);
            else if (!ending)
                return; // its stamp is still to come
            // A part whose clock said nothing is placed by its first stamp.
            if (!m_started)
                startAt(frameOf(m_origin + m_clock->drift()));
        }
        const QByteArray data = m_reader.read(frames * kFrameBytes);
        const qint64 read = data.size() / kFrameBytes;
        if (read <= 0)
            return;
        // Whole frames only; a part cut in the middle of one is read on.
        if (data.size() % kFrameBytes)
            m_reader.seek(m_reader.pos() - data.size() % kFrameBytes);
        m_read += read;
        const qint64 dropped = qMin(m_dropInput, read);
        m_dropInput -= dropped;
        if (read > dropped) {
            produce(data.constData() + dropped * kFrameBytes, read - dropped, m_ratio);
            m_stretchedFrames += double(read - dropped) * (m_ratio - 1.0);
        }
    }
}

void SoundFeed::pump()
{
    if (!usable() || !m_segmentOpen || !m_placed || !openPart())
        return;
    passPart(false);
}

qint64 SoundFeed::segmentEnded(int pictureFrames, int frameRate)
{
    if (!m_segmentOpen)
        return 0;
    m_segmentOpen = false;
    if (pictureFrames <= 0 || frameRate <= 0 || (qint64(pictureFrames) * kRate) % frameRate) {
        spoil("the picture's length is not known in samples");
        m_reader.close();
        return 0;
    }
    const qint64 target = qint64(pictureFrames) * kRate / frameRate;
    if (!m_placed)
        place(0);
    if (m_position > target) {
        spoil("the sound was placed beyond the picture's end");
    } else {
        m_limit = target;
        if (openPart())
            passPart(true);
        if (!m_started)
            startAt(0);
        QByteArray rest;
        m_stretch.flush(&rest);
        emitPlaced(rest);
        // What is missing at the end is silence, not through the stretch.
        const qint64 missing = target - qMax<qint64>(m_position, 0);
        if (missing > 0) {
            const QByteArray silence(int(qMin(missing, kChunkFrames) * kFrameBytes), '\0');
            for (qint64 left = missing; left > 0 && usable(); left -= qMin(left, kChunkFrames))
                write(silence.constData(), qMin(left, kChunkFrames) * kFrameBytes);
        }
        m_position = target;
    }
    if (m_clock && (m_gapFrames || m_droppedFrames || m_stretchedFrames != 0.0))
        qDebug() << "sound kept on the picture's clock:" << m_gapFrames * 1000 / kRate
                 << "ms lost by the server made silence," << m_droppedFrames * 1000 / kRate
                 << "ms left out, played" << qRound(m_stretchedFrames * 1e6 / qMax<qint64>(m_read, 1))
                 << "ppm longer";
    m_reader.close();
    m_segmentSamples << target;
    return target;
}

void SoundFeed::segmentDropped()
{
    if (!m_segmentOpen)
        return;
    m_segmentOpen = false;
    m_reader.close();
    if (m_position > 0)
        spoil("a segment already passed on left no picture");
}

bool SoundFeed::finish(int waitMs)
{
    if (!usable())
        return false;
    m_encoder->closeWriteChannel();
    const bool ended = m_encoder->waitForFinished(waitMs);
    const bool ok = ended && m_encoder->exitStatus() == QProcess::NormalExit && m_encoder->exitCode() == 0
        && QFileInfo(m_file).size() > 0;
    if (!ok)
        spoil("the encoder did not finish its file");
    return ok;
}

void SoundFeed::abandon()
{
    m_reader.close();
    m_segmentOpen = false;
    if (!m_encoder)
        return;
    if (m_encoder->state() != QProcess::NotRunning) {
        m_encoder->kill();
        m_encoder->waitForFinished(3000);
    }
    delete m_encoder;
    m_encoder = nullptr;
    QFile::remove(m_file);
}

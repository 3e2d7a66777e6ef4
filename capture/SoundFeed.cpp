#include "SoundFeed.h"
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

void SoundFeed::writeSilence(qint64 frames)
{
    const QByteArray silence(int(qMin(frames, kChunkFrames) * kFrameBytes), '\0');
    for (qint64 left = frames; left > 0 && usable();) {
        const qint64 now = qMin(left, kChunkFrames);
        write(silence.constData(), now * kFrameBytes);
        m_written += now;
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
    m_skip = 0;
    m_written = 0;
}

void SoundFeed::place(double offsetSeconds)
{
    if (!m_segmentOpen || m_placed)
        return;
    m_placed = true;
    const qint64 frames = qRound64(std::abs(offsetSeconds) * kRate);
    if (offsetSeconds < 0)
        m_skip = frames;
    else
        writeSilence(frames);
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
    m_headerRead = true;
    return true;
}

void SoundFeed::passPart(qint64 limit, qint64 keep)
{
    while (usable() && limit != 0) {
        const qint64 available = (QFileInfo(m_part).size() - m_reader.pos()) / kFrameBytes - keep;
        qint64 frames = qMin(available, kChunkFrames);
        if (limit >= 0)
            frames = qMin(frames, limit + m_skip);
        if (frames <= 0)
            return;
        const QByteArray data = m_reader.read(frames * kFrameBytes);
        const qint64 read = data.size() / kFrameBytes;
        if (read <= 0)
            return;
        const qint64 skipped = qMin(m_skip, read);
        m_skip -= skipped;
        const qint64 passed = read - skipped;
        if (passed > 0) {
            write(data.constData() + skipped * kFrameBytes, passed * kFrameBytes);
            m_written += passed;
            if (limit >= 0)
                limit -= passed;
        }
        // Whole frames only; a part cut in the middle of one is read on.
        if (data.size() % kFrameBytes)
            m_reader.seek(m_reader.pos() - data.size() % kFrameBytes);
    }
}

void SoundFeed::pump()
{
    if (!usable() || !m_segmentOpen || !m_placed || !openPart())
        return;
    passPart(-1, kHeldBackFrames);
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
    if (m_written > target) {
        spoil("the sound was placed beyond the picture's end");
    } else {
        if (openPart())
            passPart(target - m_written, 0);
        writeSilence(target - m_written);
    }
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
    if (m_written > 0)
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

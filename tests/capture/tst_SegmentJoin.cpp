// Segments made of a picture part and a sound part that began a little
// before it, merged and joined with the engine's own arguments by the system
// ffmpeg: the joined file's sound has no hole at any join and is as long as
// the pictures, in every format, also where the last segment is joined from
// its parts without a merge, and where a segment has no sound part: that
// segment's span is silence and the others' sound stays where it belongs.
// The same holds for a recording left behind by a recorder that was killed
// and recovered at the next start, whichever of its pieces lack their sound.
// Made from generated parts, so the result does not depend on how busy the
// machine is.
#include "Capture.h"
#include "CaptureParams.h"
#include "CapturePrivate.h"
#include "JoinCommand.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

const int kRate = 48000;
const int kSilence = 8;          // samples this close to zero are silence
const int kHoleSamples = kRate / 500; // 2 ms of silence is a hole
const double kFrame = 1.0 / 30;

QByteArray run(const QStringList &args, bool *ok, const QString &program = "ffmpeg")
{
    QProcess p;
    p.start(program, args);
    *ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!*ok)
        qWarning("%s %s: %s", qPrintable(program), qPrintable(args.join(' ')),
                 p.readAllStandardError().right(600).constData());
    return p.readAllStandardOutput();
}

// A file's sound as mono samples at the test's rate, each in its place on
// the file's own clock.
QByteArray monoSound(const QString &file, bool *ok)
{
    return run({"-v", "error", "-copyts", "-i", file, "-map", "0:a:0", "-af",
                QString("aresample=%1:async=1:min_hard_comp=0.001:first_pts=0").arg(kRate), "-ac", "1", "-f",
                "s16le", "-"},
               ok);
}

} // namespace

class tst_SegmentJoin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void joinedSoundHasNoHoles_data();
    void joinedSoundHasNoHoles();
    void recoveredSoundKeepsItsPlace_data();
    void recoveredSoundKeepsItsPlace();
};

void tst_SegmentJoin::joinedSoundHasNoHoles_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("segments");
    QTest::addColumn<bool>("lastAsRecorded"); // the last segment's parts are not merged
    QTest::addColumn<int>("soundless");       // the segment without a sound part; -1: none
    const struct {
        const char *name;
        int format;
    } formats[] = {{"mp4", FormatMp4}, {"flv", FormatFlv}, {"avi", FormatAvi}};
    for (const auto &f : formats) {
        QTest::addRow("%s", f.name) << f.format << 3 << false << -1;
        QTest::addRow("%s, last as recorded", f.name) << f.format << 3 << true << -1;
        // The join takes its streams from the first segment.
        QTest::addRow("%s, first without sound", f.name) << f.format << 3 << false << 0;
    }
    QTest::newRow("mp4, only segment as recorded") << int(FormatMp4) << 1 << true << -1;
    QTest::newRow("mp4, first without sound, last as recorded") << int(FormatMp4) << 3 << true << 0;
    QTest::newRow("mp4, middle without sound") << int(FormatMp4) << 3 << false << 1;
    QTest::newRow("mp4, last without sound") << int(FormatMp4) << 3 << false << 2;
    QTest::newRow("avi, last as recorded without sound") << int(FormatAvi) << 3 << true << 2;
}

void tst_SegmentJoin::joinedSoundHasNoHoles()
{
    QFETCH(int, format);
    QFETCH(int, segments);
    QFETCH(bool, lastAsRecorded);
    QFETCH(int, soundless);
    QTemporaryDir tmp, save;
    CaptureParams p;
    p.tmpPath = tmp.path();
    p.savePath = save.path();
    p.format = format;
    p.audioSource = AudioMic;

    // Frame counts, and how long before its picture each sound part began:
    // none of them a whole number of compressed sound frames.
    const QVector<int> frames = QVector<int>{47, 61, 38}.mid(3 - segments);
    const QVector<double> leads = QVector<double>{0.0425, 0.0051, 0.0300}.mid(3 - segments);
    int totalFrames = 0;
    bool ok = false;
    RawSegment raw;
    double silentFrom = -1, silentTo = -1; // the soundless segment's span, in seconds
    for (int k = 0; k < frames.size(); ++k) {
        if (k == soundless) {
            silentFrom = totalFrames * kFrame;
            silentTo = (totalFrames + frames[k]) * kFrame;
        }
        p.videoFile = p.makeVideoFileName(p.tmpPath);
        run({"-v", "error", "-f", "lavfi", "-i", "testsrc=r=30:s=64x48", "-frames:v",
             QString::number(frames[k]), "-c:v", "libx264", "-preset", "ultrafast", "-y",
             p.videoFile}, &ok);
        QVERIFY(ok);
        // A steady tone at the microphone's rate, kept as a sound part is.
        p.audioFile = p.makeAudioFileName(p.tmpPath);
        const double seconds = frames[k] * kFrame + leads[k] + 0.3;
        run({"-v", "error", "-f", "lavfi", "-i", "sine=f=300:r=44100:d=" + QString::number(seconds),
             "-af", "volume=0.3", "-c:a", "pcm_s16le", "-y", p.audioFile},
            &ok);
        QVERIFY(ok);
        const double offset = -leads[k];
        const bool sound = k != soundless;
        if (lastAsRecorded && k + 1 == frames.size()) {
            raw.picture = QFileInfo(p.videoFile).fileName();
            raw.sound = sound ? p.audioFile : QString();
            raw.soundOffset = offset;
            raw.trimToPicture = true;
            raw.frames = frames[k];
            raw.framesBefore = totalFrames;
            raw.withSound = true;
            totalFrames += frames[k];
            continue;
        }
        // As the engine merges a segment whose sound part is missing.
        p.nextSegment();
        const QStringList merge = p.mergeArguments(sound, offset, true, frames[k]);
        run(merge, &ok);
        QVERIFY(ok);
        p.segmentSeconds.last() = frames[k] * kFrame;
        totalFrames += frames[k];
    }
    const QString list = p.tmpPath + "/textfile.txt";
    QVERIFY(p.writeConcatList(list, p.segments, true, nullptr, raw));
    const QString target = p.makeRecordFileName(p.savePath);
    QProcess join;
    join.setWorkingDirectory(p.tmpPath);
    join.start("ffmpeg", JoinCommand::arguments(list, target, raw));
    QVERIFY(join.waitForFinished(60000));
    QVERIFY2(join.exitCode() == 0, join.readAllStandardError().right(600).constData());

    const QByteArray pcm = monoSound(target, &ok);
    QVERIFY(ok);
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const int count = pcm.size() / 2;
    const double pictureSeconds = totalFrames * kFrame;
    QVERIFY2(std::abs(count / double(kRate) - pictureSeconds) < kFrame,
             qPrintable(QString("sound %1 s, picture %2 s").arg(count / double(kRate)).arg(pictureSeconds)));

    // The first few tens of milliseconds may carry a new encoder's delay
    // where the container cannot note it, and the edges of the soundless
    // segment the encoder's ringing; past them, the tone never stops outside
    // that segment and is never heard inside it.
    const int margin = kRate * 30 / 1000;
    const auto at = [](double seconds) { return int(std::lround(seconds * kRate)); };
    QVector<QPair<int, int>> toneSpans{{margin, count - margin}};
    if (soundless >= 0) {
        toneSpans = {{margin, at(silentFrom) - margin}, {at(silentTo) + margin, count - margin}};
        int heard = 0;
        for (int i = at(silentFrom) + margin; i < qMin(count, at(silentTo) - margin); ++i)
            heard += std::abs(int(samples[i])) > kSilence;
        QVERIFY2(heard == 0, qPrintable(QString("%1 samples of sound in the soundless span %2-%3 s")
                                            .arg(heard).arg(silentFrom).arg(silentTo)));
    }
    QStringList holes;
    for (const auto &span : qAsConst(toneSpans)) {
        int silent = 0;
        for (int i = span.first; i < qMin(count, span.second + 1); ++i) {
            if (i < span.second && std::abs(int(samples[i])) <= kSilence) {
                ++silent;
                continue;
            }
            if (silent >= kHoleSamples)
                holes << QString("%1 ms at %2 s").arg(silent * 1000.0 / kRate, 0, 'f', 1)
                             .arg(double(i - silent) / kRate, 0, 'f', 3);
            silent = 0;
        }
    }
    QVERIFY2(holes.isEmpty(), qPrintable("sound missing: " + holes.join(", ")));

    const QByteArray duration = run({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                     target}, &ok, "ffprobe");
    QVERIFY(ok);
    QVERIFY2(std::abs(duration.trimmed().toDouble() - pictureSeconds) < kFrame,
             qPrintable(QString("file %1 s, pictures %2 s").arg(duration.trimmed().constData()).arg(pictureSeconds)));
}

void tst_SegmentJoin::recoveredSoundKeepsItsPlace_data()
{
    // The pieces a killed recorder left, in the order they were recorded:
    // S a segment merged with its sound, s one merged with silence for its
    // lost sound, o one an earlier version merged without any sound track;
    // P the two parts of a segment cut off before its merge, p its picture
    // part alone (its sound run had written nothing).
    QTest::addColumn<QString>("pieces");
    QTest::newRow("picture alone last, after merged sound") << "SSp";
    QTest::newRow("picture alone last, after merged silence") << "Ssp";
    QTest::newRow("picture alone first of the parts") << "SpP";
    QTest::newRow("picture alone between parts") << "PpP";
    QTest::newRow("picture alone first of all") << "pP";
    QTest::newRow("parts last, after merged sound") << "SP";
    // The join takes its streams from the first piece.
    QTest::newRow("earlier version's soundless segment first") << "oSp";
    QTest::newRow("earlier version's soundless segment between") << "SoP";
}

void tst_SegmentJoin::recoveredSoundKeepsItsPlace()
{
    QFETCH(QString, pieces);
    QTemporaryDir save;
    CaptureParams p;
    p.tmpPath = CaptureParams::tempLocation();
    QDir(p.tmpPath).removeRecursively();
    const QString data = CaptureParams::dataLocation();
    for (const QString &old : QDir(data).entryList({"Unsaved-*", "Unplayable-*"}, QDir::Dirs))
        QDir(data + "/" + old).removeRecursively();
    QVERIFY(QDir().mkpath(p.tmpPath));
    p.audioSource = AudioMic;

    // Each segment's own tone, told apart by how often it crosses zero; a
    // sound part began a little before its picture and was cut off a little
    // after its end (or just before it, as a killed one may be).
    const QVector<int> frames{47, 61, 38, 52};
    const QVector<double> tails{0.2, 0.1, -0.02, 0.05};
    const double lead = 0.03;
    const auto tone = [](int k) { return 300 * (k + 1); };
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-600);
    const auto stamp = [](const QString &file, const QDateTime &when) {
        QFile f(file);
        return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
    };
    bool ok = false;
    int totalFrames = 0;
    for (int k = 0; k < pieces.size(); ++k) {
        const QChar kind = pieces.at(k);
        p.videoFile = p.makeVideoFileName(p.tmpPath);
        run({"-v", "error", "-f", "lavfi", "-i", "testsrc=r=30:s=64x48", "-frames:v",
             QString::number(frames[k]), "-c:v", "libx264", "-preset", "ultrafast", "-y",
             p.videoFile}, &ok);
        QVERIFY(ok);
        p.audioFile = p.makeAudioFileName(p.tmpPath);
        const double seconds = frames[k] * kFrame + lead + tails[k];
        run({"-v", "error", "-f", "lavfi", "-i",
             QString("sine=f=%1:r=44100:d=%2").arg(tone(k)).arg(seconds), "-af", "volume=0.3",
             "-c:a", "pcm_s16le", "-y", p.audioFile}, &ok);
        QVERIFY(ok);
        const QDateTime when = t0.addSecs(10 * k);
        totalFrames += frames[k];
        if (kind.isUpper() && kind != 'S') {
            QVERIFY(stamp(p.videoFile, when) && stamp(p.audioFile, when));
            continue;
        }
        if (kind == 'p') {
            QVERIFY(QFile::remove(p.audioFile));
            QVERIFY(stamp(p.videoFile, when));
            continue;
        }
        // Merged as the recorder merges it; an earlier version gave a
        // segment without sound its picture alone.
        p.audioSource = kind == 'o' ? AudioNone : AudioMic;
        p.nextSegment();
        run(p.mergeArguments(kind == 'S', -lead, true, frames[k]), &ok);
        p.audioSource = AudioMic;
        QVERIFY(ok);
        QVERIFY(QFile::remove(p.videoFile) && QFile::remove(p.audioFile));
        QVERIFY(stamp(p.tmpPath + "/" + p.segments.last(), when));
    }

    QString file;
    {
        Capture capture;
        CapturePrivate *d = capture.engine();
        QMetaObject::invokeMethod(d, [d] { d->params.ffmpegPath = "ffmpeg"; },
                                  Qt::BlockingQueuedConnection);
        capture.setSavePath(save.path());
        QSignalSpy saved(d, &CapturePrivate::leftoverSaved);
        capture.recoverLeftovers();
        QVERIFY(d->waitUntilHandled(120000));
        QCOMPARE(saved.size(), 1);
        file = saved.at(0).at(0).toString();
    }

    const QByteArray pcm = monoSound(file, &ok);
    QVERIFY(ok);
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const int count = pcm.size() / 2;
    const double pictureSeconds = totalFrames * kFrame;
    QVERIFY2(std::abs(count / double(kRate) - pictureSeconds) < kFrame,
             qPrintable(QString("sound %1 s, picture %2 s").arg(count / double(kRate)).arg(pictureSeconds)));
    const QByteArray duration = run({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                     file}, &ok, "ffprobe");
    QVERIFY(ok);
    QVERIFY2(std::abs(duration.trimmed().toDouble() - pictureSeconds) < kFrame,
             qPrintable(QString("file %1 s, pictures %2 s").arg(duration.trimmed().constData()).arg(pictureSeconds)));

    // In 20 ms windows clear of each segment's edges (where a part's lead and
    // the encoder's ringing lie): the segment's own tone where it had sound,
    // silence where it had none.
    const int window = kRate / 50, margin = kRate * 60 / 1000;
    QStringList wrong;
    int from = 0;
    for (int k = 0; k < pieces.size(); ++k) {
        const int to = int(std::lround((from / double(kRate) + frames[k] * kFrame) * kRate));
        const bool sound = QString("SP").contains(pieces.at(k));
        const int expected = sound ? tone(k) : 0;
        for (int w = from + margin; w + window <= qMin(count, to - margin); w += window) {
            int peak = 0, crossings = 0;
            for (int i = w; i < w + window; ++i) {
                peak = qMax(peak, std::abs(int(samples[i])));
                crossings += i > w && (samples[i - 1] < 0) != (samples[i] < 0);
            }
            // Two crossings a period.
            const int heard = peak <= kSilence ? 0 : int(std::lround(crossings * 50 / 2.0 / 300)) * 300;
            if (heard != expected)
                wrong << QString("%1 Hz at %2 s in segment %3, not %4 Hz")
                             .arg(heard).arg(double(w) / kRate, 0, 'f', 2).arg(k + 1).arg(expected);
        }
        from = to;
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 6).join("; ")));
}

QTEST_GUILESS_MAIN(tst_SegmentJoin)
#include "tst_SegmentJoin.moc"

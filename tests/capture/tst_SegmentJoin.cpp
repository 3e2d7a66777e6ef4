// Segments made of a picture part and a sound part that began a little
// before it, merged and joined with the engine's own arguments by the system
// ffmpeg: the joined file's sound has no hole at any join and is as long as
// the pictures, in every format, also where the last segment is joined from
// its parts without a merge. Made from generated parts, so the result does
// not depend on how busy the machine is.
#include "CaptureParams.h"

#include <QProcess>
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

} // namespace

class tst_SegmentJoin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void joinedSoundHasNoHoles_data();
    void joinedSoundHasNoHoles();
};

void tst_SegmentJoin::joinedSoundHasNoHoles_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("segments");
    QTest::addColumn<bool>("lastAsRecorded"); // the last segment's parts are not merged
    const struct {
        const char *name;
        int format;
    } formats[] = {{"mp4", FormatMp4}, {"flv", FormatFlv}, {"avi", FormatAvi}};
    for (const auto &f : formats) {
        QTest::addRow("%s", f.name) << f.format << 3 << false;
        QTest::addRow("%s, last as recorded", f.name) << f.format << 3 << true;
    }
    QTest::newRow("mp4, only segment as recorded") << int(FormatMp4) << 1 << true;
}

void tst_SegmentJoin::joinedSoundHasNoHoles()
{
    QFETCH(int, format);
    QFETCH(int, segments);
    QFETCH(bool, lastAsRecorded);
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
    for (int k = 0; k < frames.size(); ++k) {
        p.videoFile = p.makeVideoFileName(p.tmpPath);
        run({"-v", "error", "-f", "lavfi", "-i", "testsrc=r=30:s=64x48", "-frames:v",
             QString::number(frames[k]), "-c:v", "libx264", "-preset", "ultrafast", "-f", "mpegts",
             "-y", p.videoFile}, &ok);
        QVERIFY(ok);
        // A steady tone at the microphone's rate, kept as a sound part is.
        p.audioFile = p.makeAudioFileName(p.tmpPath);
        const double seconds = frames[k] * kFrame + leads[k] + 0.3;
        run({"-v", "error", "-f", "lavfi", "-i", "sine=f=300:r=44100:d=" + QString::number(seconds),
             "-af", "volume=0.3", "-c:a", "pcm_s16le", "-y", p.audioFile},
            &ok);
        QVERIFY(ok);
        const double offset = -leads[k];
        if (lastAsRecorded && k + 1 == frames.size()) {
            raw.picture = QFileInfo(p.videoFile).fileName();
            raw.sound = p.audioFile;
            raw.soundOffset = offset;
            raw.trimToPicture = true;
            raw.frames = frames[k];
            raw.framesBefore = totalFrames;
            raw.soundBefore = k > 0;
            totalFrames += frames[k];
            continue;
        }
        const QStringList merge = p.mergeArguments(true, offset, true, frames[k]);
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
    join.start("ffmpeg", CaptureParams::joinArguments(list, target, raw));
    QVERIFY(join.waitForFinished(60000));
    QVERIFY2(join.exitCode() == 0, join.readAllStandardError().right(600).constData());

    const QByteArray pcm = run({"-v", "error", "-copyts", "-i", target, "-map", "0:a:0", "-af",
                                QString("aresample=%1:async=1:min_hard_comp=0.001:first_pts=0").arg(kRate),
                                "-ac", "1", "-f", "s16le", "-"},
                               &ok);
    QVERIFY(ok);
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const int count = pcm.size() / 2;
    const double pictureSeconds = totalFrames * kFrame;
    QVERIFY2(std::abs(count / double(kRate) - pictureSeconds) < kFrame,
             qPrintable(QString("sound %1 s, picture %2 s").arg(count / double(kRate)).arg(pictureSeconds)));

    // The first few tens of milliseconds may carry a new encoder's delay
    // where the container cannot note it; past them, the tone never stops.
    const int from = kRate * 30 / 1000, to = count - kRate * 30 / 1000;
    int silent = 0;
    QStringList holes;
    for (int i = from; i < to; ++i) {
        if (std::abs(int(samples[i])) <= kSilence) {
            ++silent;
            continue;
        }
        if (silent >= kHoleSamples)
            holes << QString("%1 ms at %2 s").arg(silent * 1000.0 / kRate, 0, 'f', 1)
                         .arg(double(i - silent) / kRate, 0, 'f', 3);
        silent = 0;
    }
    QVERIFY2(holes.isEmpty(), qPrintable("sound missing: " + holes.join(", ")));

    const QByteArray duration = run({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                     target}, &ok, "ffprobe");
    QVERIFY(ok);
    QVERIFY2(std::abs(duration.trimmed().toDouble() - pictureSeconds) < kFrame,
             qPrintable(QString("file %1 s, pictures %2 s").arg(duration.trimmed().constData()).arg(pictureSeconds)));
}

QTEST_GUILESS_MAIN(tst_SegmentJoin)
#include "tst_SegmentJoin.moc"

// The recording's sound as the encoder is given it: each segment's part
// placed on its picture's time line sample by sample, exactly as long as the
// picture, the segments back to back, less the encoder's own delay at the
// very start. A shell command that keeps what it is given stands in for the
// encoder; the parts are WAV files whose samples count up, so every sample
// that arrives tells where it came from.
#include "SoundClock.h"
#include "SoundFeed.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const int kRate = SoundFeed::kRate;

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}

QByteArray le16(quint16 v)
{
    return le32(v).left(2);
}

// A WAV header as the sound run writes it (the length still unknown), for
// 16-bit samples at rate with this many channels.
QByteArray header(int rate = kRate, int channels = 2)
{
    QByteArray h = "RIFF" + le32(0xffffffff) + "WAVE";
    h += "fmt " + le32(16) + le16(1) + le16(quint16(channels)) + le32(quint32(rate))
        + le32(quint32(rate * channels * 2)) + le16(quint16(channels * 2)) + le16(16);
    h += "data" + le32(0xffffffff);
    return h;
}

// Stereo frames whose both channels hold the frame's number from first on
// (within 16 bits), so a frame passed on says which it was.
QByteArray frames(qint64 first, qint64 count)
{
    QByteArray out;
    out.reserve(int(count * 4));
    for (qint64 i = first; i < first + count; ++i) {
        const QByteArray v = le16(quint16(i % 30000 + 1));
        out += v + v;
    }
    return out;
}

QByteArray silence(qint64 count)
{
    return QByteArray(int(count * 4), '\0');
}

// Frames that say roughly where in a long part they are, in a way that
// survives being played a little faster or slower: the left channel holds
// the frame's number in twentieths, the right one says it is sound.
QByteArray numbered(qint64 first, qint64 count)
{
    QByteArray out;
    out.reserve(int(count * 4));
    for (qint64 i = first; i < first + count; ++i)
        out += le16(quint16(i / 20)) + le16(1000);
    return out;
}

// The number a numbered frame says, to half of twenty; -1 for silence.
qint64 numberOf(const QByteArray &sound, qint64 frame)
{
    const auto at = [&](int k) { return qint64(quint8(sound[int(frame * 4 + k)]) | quint8(sound[int(frame * 4 + k + 1)]) << 8); };
    return at(2) == 0 ? -1 : at(0) * 20 + 10;
}

// What the sound run reports of a block: its stamp and its samples, and
// when it arrived.
QByteArray blockLines(int n, double stamp, double arrival, int samples)
{
    const QString line = "[%1 @ 0x1] n:%2 pts:%3 pts_time:%4 fmt:s16 channels:2 chlayout:stereo "
                         "rate:48000 nb_samples:%5 checksum:00000000\n";
    return (line.arg("Parsed_ashowinfo_5").arg(n).arg(qRound64(stamp * kRate)).arg(stamp, 0, 'g', 6).arg(samples)
            + line.arg("ashowinfo@arrival").arg(n).arg(qRound64(arrival * kRate)).arg(arrival, 0, 'g', 6).arg(samples))
        .toUtf8();
}

bool writePart(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

bool appendPart(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::Append) && f.write(content) == content.size();
}

} // namespace

class tst_SoundFeed : public QObject
{
    Q_OBJECT
private slots:
    void segmentIsPlacedOnItsPicture_data();
    void segmentIsPlacedOnItsPicture();
    void segmentsFollowEachOtherAsTheyGrow();
    void soundStaysWhereItsClockPutsIt_data();
    void soundStaysWhereItsClockPutsIt();
    void spoiltWhereItCannotBeExact_data();
    void spoiltWhereItCannotBeExact();

private:
    QTemporaryDir m_dir;
    QString startFeed(SoundFeed &feed, int priming);
    QByteArray given(const QString &out);
};

QString tst_SoundFeed::startFeed(SoundFeed &feed, int priming)
{
    static int n = 0;
    const QString out = m_dir.filePath(QString("given%1.raw").arg(++n));
    feed.begin("sh", {"-c", "cat > \"$0\"", out}, out, priming);
    return out;
}

QByteArray tst_SoundFeed::given(const QString &out)
{
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void tst_SoundFeed::segmentIsPlacedOnItsPicture_data()
{
    QTest::addColumn<double>("offset");  // where the part's first sample lies
    QTest::addColumn<qint64>("recorded"); // frames in the part
    QTest::addColumn<int>("pictureFrames");
    QTest::addColumn<int>("priming");
    QTest::addColumn<QByteArray>("expected");

    // 30 frames of picture: 48000 samples.
    QTest::newRow("sound began before the picture")
        << -0.01 << qint64(50000) << 30 << 0 << frames(480, 48000);
    QTest::newRow("sound began after it: silence first")
        << 0.01 << qint64(50000) << 30 << 0 << silence(480) + frames(0, 47520);
    QTest::newRow("sound ended early: silence to the end")
        << 0.0 << qint64(40000) << 30 << 0 << frames(0, 40000) + silence(8000);
    QTest::newRow("no part: silence as long as the picture")
        << 0.0 << qint64(-1) << 30 << 0 << silence(48000);
    QTest::newRow("the encoder's delay comes off the start")
        << -0.01 << qint64(50000) << 30 << 1024 << frames(480 + 1024, 48000 - 1024);
}

void tst_SoundFeed::segmentIsPlacedOnItsPicture()
{
    QFETCH(double, offset);
    QFETCH(qint64, recorded);
    QFETCH(int, pictureFrames);
    QFETCH(int, priming);
    QFETCH(QByteArray, expected);
    const QString part = m_dir.filePath("part.wav");
    QFile::remove(part);
    if (recorded >= 0)
        QVERIFY(writePart(part, header() + frames(0, recorded)));

    SoundFeed feed;
    const QString out = startFeed(feed, priming);
    feed.segmentStarted(recorded >= 0 ? part : QString());
    feed.place(offset);
    feed.pump();
    QCOMPARE(feed.segmentEnded(pictureFrames, 30), qint64(pictureFrames) * kRate / 30);
    QVERIFY(feed.usable());
    QVERIFY(feed.finish(10000));
    const QByteArray got = given(out);
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
}

void tst_SoundFeed::segmentsFollowEachOtherAsTheyGrow()
{
    // The part is read as the sound run writes it, in whatever pieces, and
    // the next segment's sound follows the first one's last sample.
    const QString first = m_dir.filePath("first.wav"), second = m_dir.filePath("second.wav");
    QVERIFY(writePart(first, header().left(20)));
    SoundFeed feed;
    const QString out = startFeed(feed, 0);
    feed.segmentStarted(first);
    feed.place(-0.005); // 240 samples before the first frame
    feed.pump();        // the header is not all there yet
    QVERIFY(appendPart(first, header().mid(20) + frames(0, 10001).left(10001 * 4 - 3)));
    feed.pump();        // a frame cut in two waits for its rest
    QVERIFY(appendPart(first, frames(0, 10001).right(3) + frames(10001, 65000)));
    feed.pump();
    QCOMPARE(feed.segmentEnded(45, 30), qint64(72000));
    QVERIFY(writePart(second, header() + frames(0, 30000)));
    feed.segmentStarted(second);
    feed.place(0);
    QCOMPARE(feed.segmentEnded(15, 30), qint64(24000));
    QCOMPARE(feed.segmentSamples(), QList<qint64>({72000, 24000}));
    QVERIFY(feed.finish(10000));
    QVERIFY(given(out) == frames(240, 72000) + frames(0, 24000));
}

// A part of 12 s in blocks of 20 ms, reported as the sound run does: the
// stamps the input gave (which follow a lost stretch only slowly, creeping
// over three seconds) and when each block arrived (late by a few
// milliseconds, now and then by much more). The sound is where it was heard
// all along, within a millisecond or two, with no step where none was.
void tst_SoundFeed::soundStaysWhereItsClockPutsIt_data()
{
    QTest::addColumn<QString>("clock");
    QTest::addColumn<double>("worstMs");     // anywhere
    QTest::addColumn<double>("silentMs");    // silence made in the middle
    QTest::addColumn<double>("leftOutMs");   // part sound left out in the middle
    QTest::addColumn<double>("withinMs");    // how near silence and left out come

    QTest::newRow("steady") << "steady" << 0.5 << 0.0 << 0.0 << 1.5;
    // A server that stopped for 0.15 s early on lost that stretch: the
    // sound before it stays, silence fills the stretch.
    QTest::newRow("a stall early in the segment") << "stall" << 1.0 << 150.0 << 0.0 << 1.5;
    QTest::newRow("a stall of 40 ms") << "short stall" << 1.0 << 40.0 << 0.0 << 1.5;
    // One that lost nothing: the server's backlog arrived late, at once.
    QTest::newRow("a stall that lost nothing") << "held up" << 0.5 << 0.0 << 0.0 << 1.5;
    // A card 300 ppm fast: 3.6 ms over the part, taken up as it comes.
    QTest::newRow("a sound card's clock 300 ppm fast") << "fast" << 2.5 << 0.0 << 0.0 << 1.5;
    QTest::newRow("a sound card's clock 300 ppm slow") << "slow" << 2.5 << 0.0 << 0.0 << 1.5;
    QTest::newRow("stamps that jitter, one far off") << "jitter" << 0.5 << 0.0 << 0.0 << 1.5;
    // Where the arrivals drop, the first of them tells the step only roughly:
    // what it missed is played away over the next seconds.
    QTest::newRow("sound given twice") << "twice" << 12.0 << 0.0 << 50.0 << 12.0;
}

void tst_SoundFeed::soundStaysWhereItsClockPutsIt()
{
    QFETCH(QString, clock);
    QFETCH(double, worstMs);
    QFETCH(double, silentMs);
    QFETCH(double, leftOutMs);
    QFETCH(double, withinMs);
    const int block = 960, blocks = 600;
    const double origin = -0.1; // the sound's first stamp, on the picture's time line
    // When every block's first sample was truly heard, from the first stamp.
    QVector<double> truth;
    QByteArray lines;
    for (int k = 0; k < blocks; ++k) {
        const double counted = double(k) * block / kRate;
        double t = counted, stamp = counted;
        const auto creeping = [&](int from, double by) {
            t += by;
            stamp += by * qMin(1.0, (k - from) / 150.0);
        };
        if (clock == "stall" && k >= 100)
            creeping(100, 0.15);
        else if (clock == "short stall" && k >= 150)
            creeping(150, 0.04);
        else if (clock == "twice" && k >= 200)
            creeping(200, -0.05);
        else if (clock == "fast")
            t = stamp = counted / 1.0003;
        else if (clock == "slow")
            t = stamp = counted / 0.9997;
        truth << t;
        // Fragments of 20 ms arrive together, a few milliseconds late.
        double arrival = t + 0.004 + 0.001 * ((k * 7919) % 13);
        if (clock == "jitter") {
            stamp += (k == 300 ? 0.06 : 0.003 * ((k * 7919) % 5 - 2) / 2.0);
            if (k == 400)
                arrival += 0.5;
        }
        if (clock == "held up" && k >= 300 && k < 320)
            arrival = qMax(arrival, truth.value(300) + 0.004 + 0.25);
        lines += blockLines(k, stamp, arrival, block);
    }
    SoundClock soundClock;
    const QString part = m_dir.filePath("clocked.wav");
    QVERIFY(writePart(part, header()));
    SoundFeed feed;
    const QString out = startFeed(feed, 0);
    feed.segmentStarted(part);
    feed.follow(origin, &soundClock);
    // Reported and written a second at a time, as they come.
    for (int second = 0; second < 12; ++second) {
        const int from = lines.size() * second / 12, to = lines.size() * (second + 1) / 12;
        soundClock.feed(lines.mid(from, to - from));
        QVERIFY(appendPart(part, numbered(qint64(second) * kRate, kRate)));
        feed.pump();
    }
    const int pictureFrames = 360; // 12 s
    QCOMPARE(feed.segmentEnded(pictureFrames, 30), qint64(12 * kRate));
    QVERIFY(feed.finish(10000));
    const QByteArray got = given(out);
    QCOMPARE(got.size(), 12 * kRate * 4);

    // Every frame of the file against where its sample truly lies.
    double worst = 0;
    qint64 silent = 0, last = -1, leftOut = 0;
    const qint64 total = got.size() / 4;
    for (qint64 f = 0; f < total; ++f) {
        const qint64 n = numberOf(got, f);
        if (n < 0) {
            // Silence before the first sample and after the last is no gap.
            if (last >= 0 && last < qint64(blocks) * block - 40)
                ++silent;
            continue;
        }
        if (last >= 0 && n > last + 40)
            leftOut += n - last - 20;
        last = n;
        const int k = int(qMin<qint64>(n / block, blocks - 1));
        const double truly = origin + truth[k] + double(n - qint64(k) * block) / kRate;
        worst = qMax(worst, std::abs(double(f) / kRate - truly) * 1000);
    }
    qInfo("worst %.2f ms, silence %.1f ms, left out %.1f ms", worst, silent * 1000.0 / kRate,
          leftOut * 1000.0 / kRate);
    QVERIFY2(worst <= worstMs, qPrintable(QString::number(worst)));
    QVERIFY(std::abs(silent * 1000.0 / kRate - silentMs) <= withinMs);
    QVERIFY(std::abs(leftOut * 1000.0 / kRate - leftOutMs) <= withinMs);
}

void tst_SoundFeed::spoiltWhereItCannotBeExact_data()
{
    QTest::addColumn<QByteArray>("part");
    QTest::addColumn<int>("pictureFrames");
    QTest::addColumn<double>("offset");
    QTest::newRow("picture's length unknown") << header() + frames(0, 100) << 0 << 0.0;
    QTest::newRow("part at another rate") << header(44100) + frames(0, 100) << 30 << 0.0;
    QTest::newRow("part with one channel") << header(kRate, 1) + frames(0, 100) << 30 << 0.0;
    QTest::newRow("placed beyond the picture's end") << header() + frames(0, 100) << 3 << 0.5;
}

void tst_SoundFeed::spoiltWhereItCannotBeExact()
{
    // The join then encodes the sound from the segments instead.
    QFETCH(QByteArray, part);
    QFETCH(int, pictureFrames);
    QFETCH(double, offset);
    const QString path = m_dir.filePath("odd.wav");
    QVERIFY(writePart(path, part));
    SoundFeed feed;
    const QString out = startFeed(feed, 0);
    feed.segmentStarted(path);
    feed.place(offset);
    feed.pump();
    feed.segmentEnded(pictureFrames, 30);
    QVERIFY(!feed.usable());
    QVERIFY(!feed.finish(1000));
    feed.abandon();
    QVERIFY(!QFile::exists(out));
}

QTEST_GUILESS_MAIN(tst_SoundFeed)
#include "tst_SoundFeed.moc"

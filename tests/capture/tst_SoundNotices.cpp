#include "SoundNotices.h"

#include <QtTest>

class tst_SoundNotices : public QObject
{
    Q_OBJECT
private slots:
    void noticeTellsWhichSource_data();
    void noticeTellsWhichSource();
    void linesSplitAcrossReads();
    void sourceLatencyIsKept();
};

void tst_SoundNotices::noticeTellsWhichSource_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("part");
    QTest::addColumn<bool>("fromNow");
    // The loopback device carries the computer's sound.
    QTest::newRow("loopback stopped") << QByteArray("ffmpeg front end: no more sound from \"BlackHole 2ch\"")
                                      << "computer" << true;
    QTest::newRow("microphone stopped") << QByteArray("ffmpeg front end: no more sound from \"USB Mic\"")
                                        << "microphone" << true;
    // The mix holding only one source tells of the other, for the whole
    // segment.
    QTest::newRow("only the loopback") << QByteArray("ffmpeg front end: the mix holds only \"BlackHole 2ch\"")
                                       << "microphone" << false;
    QTest::newRow("only the microphone") << QByteArray("ffmpeg front end: the mix holds only \"USB Mic\"")
                                         << "computer" << false;
}

void tst_SoundNotices::noticeTellsWhichSource()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, part);
    QFETCH(bool, fromNow);
    SoundNotices notices;
    const auto found = notices.read("size=1kB time=00:00:01.00\r" + line + "\n");
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0).part, part);
    QCOMPARE(found.at(0).fromNow, fromNow);
    QCOMPARE(found.at(0).said, QString::fromUtf8(line));
}

// The output comes in pieces: a notice is read once its line is whole,
// progress lines (ended by a carriage return only) never pile up, and a
// new run forgets a line the last one left unfinished.
void tst_SoundNotices::linesSplitAcrossReads()
{
    SoundNotices notices;
    QVERIFY(notices.read("ffmpeg front end: no more sou").isEmpty());
    const auto found = notices.read("nd from \"USB Mic\"\nsize=1kB time=00:00:01.00\rsize=2kB");
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0).part, QStringLiteral("microphone"));
    QVERIFY(notices.read(" time=00:00:02.00\r").isEmpty());
    QVERIFY(notices.read("ffmpeg front end: the mix holds").isEmpty());
    notices.clear();
    QVERIFY(notices.read(" only \"USB Mic\"\n").isEmpty());
}

// A source that holds its sound long (over a radio, a network) says so as
// the run starts: the sound's tail is waited for that long at every pause.
void tst_SoundNotices::sourceLatencyIsKept()
{
    SoundNotices notices;
    QCOMPARE(notices.latency(), 0.0);
    QVERIFY(notices.read("ffmpeg front end: source latency 1.150 s\nffmpeg front end: source latency 0.040 s\n")
                .isEmpty());
    // The slowest of the sources mixed.
    QCOMPARE(notices.latency(), 1.15);
    notices.clear();
    QCOMPARE(notices.latency(), 0.0);
}

QTEST_GUILESS_MAIN(tst_SoundNotices)
#include "tst_SoundNotices.moc"

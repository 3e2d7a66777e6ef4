#include "SoundGaps.h"

#include <QtTest>

using Spans = SoundGaps::Spans;
Q_DECLARE_METATYPE(Spans)

class tst_SoundGaps : public QObject
{
    Q_OBJECT
private slots:
    void lossesAcrossSegments_data();
    void lossesAcrossSegments();
    void silencedSpansJoin_data();
    void silencedSpansJoin();
    void segmentEndClosesOpenSpans();
    void toldToTheNearestSecond_data();
    void toldToTheNearestSecond();
};

// Sound lost in one segment and again in the next: a loss within a second
// of where the last one ended carries it on, a later one is a span of its
// own.
void tst_SoundGaps::lossesAcrossSegments_data()
{
    QTest::addColumn<qint64>("secondLoss");
    QTest::addColumn<Spans>("expected");
    QTest::newRow("right at the end") << qint64(5000) << Spans{{2000, 9000}};
    QTest::newRow("within a second") << qint64(5999) << Spans{{2000, 9000}};
    QTest::newRow("past a second") << qint64(6001) << Spans{{2000, 5000}, {6001, 9000}};
    // Found lost twice in one segment, long after its start.
    QTest::newRow("again while lost") << qint64(-1) << Spans{{2000, 9000}};
}

void tst_SoundGaps::lossesAcrossSegments()
{
    QFETCH(qint64, secondLoss);
    QFETCH(Spans, expected);
    SoundGaps gaps;
    gaps.lostAt(2000);
    if (secondLoss < 0) {
        gaps.lostAt(4000);
    } else {
        gaps.segmentEnded(5000, true);
        gaps.lostAt(secondLoss);
    }
    gaps.segmentEnded(9000, true);
    QCOMPARE(gaps.all(), expected);
}

// Silence a failed merge leaves in the file joins the spans it meets or
// overlaps, and an open span stays open.
void tst_SoundGaps::silencedSpansJoin_data()
{
    QTest::addColumn<Spans>("before");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<Spans>("expected");
    QTest::newRow("none yet") << Spans{} << qint64(1000) << qint64(3000) << Spans{{1000, 3000}};
    QTest::newRow("apart") << Spans{{0, 1000}} << qint64(2500) << qint64(3000)
                           << Spans{{0, 1000}, {2500, 3000}};
    QTest::newRow("within half a second after") << Spans{{0, 1000}} << qint64(1500) << qint64(3000)
                                                << Spans{{0, 3000}};
    // Told apart, the sound between them is told as there.
    QTest::newRow("a second of sound between") << Spans{{1400, 3100}} << qint64(4000) << qint64(5300)
                                               << Spans{{1400, 3100}, {4000, 5300}};
    QTest::newRow("inside") << Spans{{0, 5000}} << qint64(1000) << qint64(2000) << Spans{{0, 5000}};
    QTest::newRow("bridging two") << Spans{{0, 1000}, {4000, 5000}} << qint64(1500) << qint64(3500)
                                  << Spans{{0, 5000}};
    QTest::newRow("before an open one") << Spans{{4000, -1}} << qint64(1000) << qint64(3500)
                                        << Spans{{1000, -1}};
    QTest::newRow("inside an open one") << Spans{{1000, -1}} << qint64(2000) << qint64(3000)
                                        << Spans{{1000, -1}};
}

void tst_SoundGaps::silencedSpansJoin()
{
    QFETCH(Spans, before);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(Spans, expected);
    SoundGaps gaps;
    for (const auto &span : before) {
        gaps.lostAt(span.first);
        if (span.second >= 0)
            gaps.segmentEnded(span.second, true);
    }
    QCOMPARE(gaps.all(), before);
    gaps.missingIn(from, to);
    QCOMPARE(gaps.all(), expected);
}

// A recording without sound leaves the span without any sound as it is;
// a source left out of the mix is read again with the next segment.
void tst_SoundGaps::segmentEndClosesOpenSpans()
{
    SoundGaps gaps;
    gaps.lostAt(1000);
    gaps.partLostAt("microphone", 2000);
    gaps.segmentEnded(4000, false);
    QCOMPARE(gaps.all(), (Spans{{1000, -1}}));
    QCOMPARE(gaps.parts().value("microphone"), (Spans{{2000, 4000}}));
    QCOMPARE(SoundGaps::spansInSeconds(gaps.parts().value("microphone"), 4400),
             (QVariantList{2, 4, 4}));
    gaps.segmentEnded(6000, true);
    QCOMPARE(gaps.all(), (Spans{{1000, 6000}}));
    QCOMPARE(SoundGaps::spansInSeconds(gaps.all(), 6000), (QVariantList{1, 6, 6}));
    gaps.clear();
    QVERIFY(gaps.isEmpty());
    QVERIFY(gaps.parts().isEmpty());
}

// What the user reads is within half a second of the file: each time is
// rounded to its nearest second, and a span opened on the segment's clock
// after its picture ended starts at that end. A silence is never told as
// from one time to the same.
void tst_SoundGaps::toldToTheNearestSecond_data()
{
    QTest::addColumn<qint64>("lost");     // the sound lost from here
    QTest::addColumn<qint64>("segmentEnd");
    QTest::addColumn<qint64>("recorded"); // the recording's length
    QTest::addColumn<QVariantList>("told");
    // The first segment silent for its 1.66 s, the rest with sound: read
    // "from 0:00 to 0:03" when the wait for the runs' end was counted and
    // whole seconds were cut off.
    QTest::newRow("short first segment") << qint64(0) << qint64(1660) << qint64(9000) << QVariantList{0, 2, 9};
    QTest::newRow("below the half") << qint64(4400) << qint64(7400) << qint64(7400) << QVariantList{4, 7, 7};
    QTest::newRow("from the half") << qint64(4500) << qint64(7600) << qint64(12499) << QVariantList{5, 8, 12};
    // Nothing of the file is silent: the sound went after the picture's
    // end (read "from 0:03 to 0:03").
    QTest::newRow("lost after the picture's end") << qint64(3200) << qint64(3000) << qint64(6000)
                                                  << QVariantList{6};
    // A silence that rounds to no length is told as the second its middle
    // falls in: read "from 0:03 to 0:03" where the file is silent 2.6-3.4 s.
    QTest::newRow("under a second about a whole one") << qint64(2600) << qint64(3400) << qint64(9000)
                                                      << QVariantList{3, 4, 9};
    QTest::newRow("under a second, more of it before") << qint64(2600) << qint64(3100) << qint64(9000)
                                                       << QVariantList{2, 3, 9};
    QTest::newRow("under a second from a whole one") << qint64(3000) << qint64(3400) << qint64(9000)
                                                     << QVariantList{3, 4, 9};
    QTest::newRow("under a second to a whole one") << qint64(2600) << qint64(3000) << qint64(9000)
                                                   << QVariantList{2, 3, 9};
    QTest::newRow("a moment") << qint64(4990) << qint64(5010) << qint64(9000) << QVariantList{5, 6, 9};
    // At the recording's end, read "from ... on": "from 0:10 on" in a file
    // of 0:10 for 9.7 s, "from 0:09 on" now; 10.1 s is nearest 0:10.
    QTest::newRow("under a second at the end") << qint64(9700) << qint64(10000) << qint64(10000)
                                               << QVariantList{9, 10, 10};
    QTest::newRow("under a second in the last") << qint64(10100) << qint64(10300) << qint64(10300)
                                                << QVariantList{10, 10, 10};
    // Read "the file has no sound".
    QTest::newRow("a recording too short to round") << qint64(0) << qint64(300) << qint64(300)
                                                    << QVariantList{0, 0, 0};
    // Under a second across a half: its nearest seconds differ, kept.
    QTest::newRow("under a second across a half") << qint64(2400) << qint64(3300) << qint64(9000)
                                                  << QVariantList{2, 3, 9};
}

void tst_SoundGaps::toldToTheNearestSecond()
{
    QFETCH(qint64, lost);
    QFETCH(qint64, segmentEnd);
    QFETCH(qint64, recorded);
    QFETCH(QVariantList, told);
    SoundGaps gaps;
    gaps.lostAt(lost);
    gaps.partLostAt("computer", lost);
    gaps.segmentEnded(segmentEnd, true);
    QVERIFY(gaps.all().at(0).first <= gaps.all().at(0).second);
    QCOMPARE(SoundGaps::spansInSeconds(gaps.all(), recorded), told);
    // A source's span with all the sound there is told the same, and not
    // at all when nothing of it is.
    QCOMPARE(SoundGaps::partSpansToTell(gaps.parts().value("computer"), {}, recorded),
             told.size() < 3 ? QVariantList() : told);
}

QTEST_GUILESS_MAIN(tst_SoundGaps)
#include "tst_SoundGaps.moc"

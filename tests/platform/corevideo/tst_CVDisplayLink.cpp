// The display link's thread: ticks while running, stops from inside its own
// callback without waiting for itself, and can be released at any time.
#include "CVDisplayLink.h"

#include <QtTest>

#include <atomic>

namespace {

// Drives a display link through a shared Counter: tick checks each pair of timestamps, counts it,
// and stops the link from inside the callback once the count reaches stopAfter. Each test creates
// a link, attaches tick with the Counter as context, starts it and waits for ticks. They check
// that a stopped link stays still, restarts, and can be released while running. ticks is atomic
// because the test reads it while callbacks increment it.
struct Counter {
    std::atomic<int> ticks{0};
    int stopAfter = 0;
    CVDisplayLinkRef link = nullptr;
};

CVReturn tick(CVDisplayLinkRef link, const CVTimeStamp *now, const CVTimeStamp *out, CVOptionFlags, CVOptionFlags *,
              void *context)
{
    auto *c = static_cast<Counter *>(context);
    // Rejects a tick unless the output time is after now and a refresh period is set; a rejected
    // tick is not counted.
    if (!now || !out || out->hostTime <= now->hostTime || now->videoRefreshPeriod == 0)
        return kCVReturnError;
    // With stopAfter 0 the count, which starts at 1, never matches, so the link runs on; with 2
    // the second tick stops it.
    if (++c->ticks == c->stopAfter)
        CVDisplayLinkStop(link);
    return kCVReturnSuccess;
}

} // namespace

class TestCVDisplayLink : public QObject
{
    Q_OBJECT
private slots:
    void ticksAtTheRefreshRate();
    void stopFromItsOwnCallback();
    void invalidArguments();
};

void TestCVDisplayLink::ticksAtTheRefreshRate()
{
    Counter c;
    CVDisplayLinkRef link = nullptr;
    QCOMPARE(CVDisplayLinkCreateWithActiveCGDisplays(&link), kCVReturnSuccess);
    const double period = CVDisplayLinkGetActualOutputVideoRefreshPeriod(link);
    QVERIFY(period > 0.001 && period < 0.1);
    CVDisplayLinkSetOutputCallback(link, tick, &c);
    QVERIFY(!CVDisplayLinkIsRunning(link));
    CVDisplayLinkStart(link);
    CVDisplayLinkStart(link); // harmless twice
    QVERIFY(CVDisplayLinkIsRunning(link));
    QTRY_VERIFY_WITH_TIMEOUT(c.ticks >= 5, 2000);
    CVDisplayLinkStop(link);
    const int ticks = c.ticks;
    // Waits three periods in milliseconds, e.g. a period of 0.0167 s gives 50 ms, so a tick after
    // the stop would show in the count.
    QTest::qWait(int(period * 3000));
    QCOMPARE(c.ticks.load(), ticks);
    CVDisplayLinkStart(link); // restarts after a stop
    QTRY_VERIFY_WITH_TIMEOUT(c.ticks > ticks, 2000);
    CVDisplayLinkRelease(link); // while running
}

void TestCVDisplayLink::stopFromItsOwnCallback()
{
    Counter c;
    c.stopAfter = 2;
    CVDisplayLinkRef link = nullptr;
    CVDisplayLinkCreateWithActiveCGDisplays(&link);
    CVDisplayLinkSetOutputCallback(link, tick, &c);
    CVDisplayLinkStart(link);
    QTRY_VERIFY_WITH_TIMEOUT(!CVDisplayLinkIsRunning(link), 2000);
    // Gives any tick after the second time to arrive and push the count above 2.
    QTest::qWait(100);
    QCOMPARE(c.ticks.load(), 2);
    CVDisplayLinkStart(link);
    QTRY_VERIFY_WITH_TIMEOUT(c.ticks > 2, 2000);
    CVDisplayLinkRelease(link);
}

void TestCVDisplayLink::invalidArguments()
{
    QCOMPARE(CVDisplayLinkCreateWithActiveCGDisplays(nullptr), kCVReturnInvalidArgument);
    QCOMPARE(CVDisplayLinkStart(nullptr), kCVReturnInvalidArgument);
    QCOMPARE(CVDisplayLinkStop(nullptr), kCVReturnInvalidArgument);
    QVERIFY(!CVDisplayLinkIsRunning(nullptr));
    CVDisplayLinkRelease(nullptr);
}

QTEST_GUILESS_MAIN(TestCVDisplayLink)
#include "tst_CVDisplayLink.moc"

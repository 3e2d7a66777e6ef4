// The double-mapped ring buffer and the rolling histories built on it.
#include "ChildProcess.h"
#include "MRAudio.h"
#include "MRAudioUtilities.h"
#include "MachVM.h"
#include "RingBuffer.h"

#include <QtTest>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

// Each private slot is run by QtTest as one test function, in declaration order; a slot ending in
// _data supplies the rows for the slot of the same name without the suffix.
class TestRingBuffer : public QObject
{
    Q_OBJECT
private slots:
    void roundsUpToPagesAndFillsCompletely();
    void runAcrossTheEndReadsInOneRegion();
    void resetAndRelease();
    void writerAndReaderOnTwoThreads();
    void retriesFailedMappingSteps_data();
    void retriesFailedMappingSteps();
    void invalidUseEndsTheProcess();
    void historyStartsSilentAndShowsPrecedingWindow();
    void historyWindowLongerThanMaximumIsClamped_data();
    void historyWindowLongerThanMaximumIsClamped();
    void historyRmsOfEmptyBufferAppendsZero();
    void historyClear();
    void scrollHistories();
    void circularBufferWrappersAndFacade();
};

void TestRingBuffer::roundsUpToPagesAndFillsCompletely()
{
    RingBuffer rb;
    // A request of 1 byte is rounded up to a whole VM page, so length equals vm_page_size.
    QVERIFY(RingBufferInit(&rb, 1));
    QCOMPARE(rb.length, int32_t(vm_page_size));
    QVERIFY(rb.atomicUpdates);
    std::vector<char> data(size_t(rb.length), 'x');
    QVERIFY(RingBufferAppend(&rb, data.data(), rb.length));
    int32_t freeBytes = -1;
    // A full ring offers no write region: the pointer is null and the free count is set to 0, not
    // left at -1.
    QVERIFY(!RingBufferWriteRegion(&rb, &freeBytes));
    QCOMPARE(freeBytes, 0);
    char one = 'y';
    // Even one more byte is refused once full, and the refused append leaves fillCount at length.
    QVERIFY(!RingBufferAppend(&rb, &one, 1));
    QCOMPARE(rb.fillCount, rb.length);
    RingBufferRelease(&rb);
}

void TestRingBuffer::runAcrossTheEndReadsInOneRegion()
{
    RingBuffer rb;
    QVERIFY(RingBufferInit(&rb, 4096));
    const int32_t len = rb.length;
    // Move both offsets close to the end.
    std::vector<unsigned char> pad(size_t(len - 100), 0);
    // Appending then consuming len - 100 bytes leaves both offsets at len - 100 with the ring
    // empty.
    QVERIFY(RingBufferAppend(&rb, pad.data(), int32_t(pad.size())));
    RingBufferConsume(&rb, int32_t(pad.size()));
    std::vector<unsigned char> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    // The first 100 bytes land before the end and the other 200 wrap, so writeOffset becomes (len
    // - 100 + 300) mod len = 200.
    QVERIFY(RingBufferAppend(&rb, bytes.data(), 300));
    QCOMPARE(rb.writeOffset, 200);
    int32_t filled = 0;
    auto *region = static_cast<unsigned char *>(RingBufferReadRegion(&rb, &filled));
    QCOMPARE(filled, 300);
    // The read region runs past base + len instead of stopping at the end, because the memory
    // after the buffer maps its start.
    QVERIFY(region + 300 > static_cast<unsigned char *>(rb.base) + len);
    QVERIFY(std::equal(bytes.begin(), bytes.end(), region));
    // The bytes past the end are the ones at the start of the buffer.
    QCOMPARE(static_cast<unsigned char *>(rb.base)[0], bytes[100]);
    RingBufferRelease(&rb);
}

void TestRingBuffer::resetAndRelease()
{
    RingBuffer rb;
    QVERIFY(RingBufferInit(&rb, 64));
    // Resetting an empty, fresh ring leaves the offsets at zero.
    RingBufferReset(&rb);
    QCOMPARE(rb.fillCount, 0);
    QCOMPARE(rb.readOffset, 0);
    char bytes[10] = {};
    QVERIFY(RingBufferAppend(&rb, bytes, 10));
    // Reset drops the data by moving readOffset up to writeOffset (10 here), not by moving both
    // offsets back to 0.
    RingBufferReset(&rb);
    QCOMPARE(rb.fillCount, 0);
    QCOMPARE(rb.readOffset, 10);
    QCOMPARE(rb.writeOffset, 10);
    // Without atomic updates the fill count is still kept; only the way it is updated changes.
    RingBufferSetAtomicUpdates(&rb, false);
    QVERIFY(RingBufferAppend(&rb, bytes, 10));
    QCOMPARE(rb.fillCount, 10);
    // Release zeroes every field, including the atomicUpdates flag.
    RingBufferRelease(&rb);
    QVERIFY(!rb.base);
    QCOMPARE(rb.length, 0);
    QCOMPARE(rb.readOffset, 0);
    QCOMPARE(rb.writeOffset, 0);
    QCOMPARE(rb.fillCount, 0);
    QVERIFY(!rb.atomicUpdates);
}

namespace {
// The byte at stream position k: mixed, so that a byte read from the wrong
// place (a stale lap, a wrong wrap) does not match by chance of a pattern.
unsigned char streamByte(uint64_t k)
{
    // Using k + 1 keeps position 0 from multiplying to 0; the shift and xor fold high bits down
    // before bits 24 to 31 are taken.
    uint64_t x = (k + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<unsigned char>(x >> 24);
}
} // namespace

// One writer and one reader thread, each in random chunk sizes, through a
// one-page ring thousands of times round: every byte arrives, in order,
// and runs across the end are handed out whole.
void TestRingBuffer::writerAndReaderOnTwoThreads()
{
    RingBuffer rb;
    QVERIFY(RingBufferInit(&rb, 1));
    const int32_t length = rb.length;
    // 48 MiB through a single page makes thousands of laps: 12288 with 4 KiB pages, 3072 with 16
    // KiB pages.
    const uint64_t total = 48ull << 20;
    // UINT64_MAX means no wrong byte has been seen yet; only the first mismatch is recorded.
    uint64_t firstBad = UINT64_MAX;
    uint64_t acrossTheEnd = 0;

    std::thread writer([&] {
        std::mt19937 random(1);
        // Chunks of up to one and a half rings often ask for more than the ring holds, so the min
        // below clips them to the room there is.
        std::uniform_int_distribution<int32_t> chunk(1, length + length / 2);
        uint64_t written = 0;
        while (written < total) {
            int32_t room = 0;
            auto *region = static_cast<unsigned char *>(RingBufferWriteRegion(&rb, &room));
            // n is the smallest of the random chunk, the free room and what is left to write, so
            // the writer never overruns the ring or the total.
            const auto n = int32_t(std::min<uint64_t>({uint64_t(chunk(random)), uint64_t(room), total - written}));
            if (!region || n == 0) {
                std::this_thread::yield();
                continue;
            }
            for (int32_t i = 0; i < n; ++i)
                region[i] = streamByte(written + uint64_t(i));
            // Bytes are written before Produce, so the reader never sees a region whose bytes are
            // not yet stored.
            RingBufferProduce(&rb, n);
            written += uint64_t(n);
        }
    });
    std::mt19937 random(2);
    std::uniform_int_distribution<int32_t> chunk(1, length + length / 2);
    uint64_t read = 0;
    // After a wrong byte the reader still drains the stream, so the writer ends.
    while (read < total) {
        int32_t filled = 0;
        auto *region = static_cast<unsigned char *>(RingBufferReadRegion(&rb, &filled));
        const auto n = int32_t(std::min<uint64_t>({uint64_t(chunk(random)), uint64_t(filled), total - read}));
        if (!region || n == 0) {
            std::this_thread::yield();
            continue;
        }
        // Comparison stops after the first mismatch, but consuming goes on so the writer can still
        // finish.
        for (int32_t i = 0; i < n && firstBad == UINT64_MAX; ++i)
            if (region[i] != streamByte(read + uint64_t(i)))
                firstBad = read + uint64_t(i);
        // A read ending past base + length went through the mirrored mapping, which is the run
        // across the end being counted.
        if (region + n > static_cast<unsigned char *>(rb.base) + length)
            ++acrossTheEnd;
        RingBufferConsume(&rb, n);
        read += uint64_t(n);
    }
    writer.join();
    QVERIFY2(firstBad == UINT64_MAX, qPrintable(QString("wrong byte at %1").arg(firstBad)));
    QCOMPARE(read, total);
    // With both threads done and every byte consumed, the fill count must be back to exactly 0.
    QCOMPARE(rb.fillCount, 0);
    // More than 1000 such reads show the wrap path was taken often, not by rare chance.
    QVERIFY2(acrossTheEnd > 1000, qPrintable(QString::number(acrossTheEnd)));
    RingBufferRelease(&rb);
}

void TestRingBuffer::retriesFailedMappingSteps_data()
{
    // The step names a VM call to fail, failures is how many times in a row, and message is text
    // expected in the child's output, empty to skip that check.
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("message");
    // Three failed allocations are retried past, while four end initialization with a failure.
    QTest::newRow("allocation retried") << "vm_allocate" << 3 << true << "";
    QTest::newRow("allocation exhausted") << "vm_allocate" << 4 << false << ":68: Buffer allocation: ";
    QTest::newRow("deallocation exhausted") << "vm_deallocate" << 100 << false << ":81: Buffer deallocation: ";
    QTest::newRow("remap retried") << "vm_remap" << 2 << true << "";
    QTest::newRow("remap exhausted") << "vm_remap" << 4 << false << ":105: Remap buffer memory: ";
    QTest::newRow("remap elsewhere") << "remap_elsewhere" << 4 << false
                                     << "Couldn't map buffer memory to end of buffer";
}

void TestRingBuffer::retriesFailedMappingSteps()
{
    QFETCH(QString, step);
    QFETCH(int, failures);
    QFETCH(bool, succeeds);
    QFETCH(QString, message);
    // The scenario runs in a child process so injected VM failures and exits cannot affect the
    // test process itself.
    const ChildOutcome r = runInChild([&] {
        mach_vm_fail_next(step.toLatin1().constData(), failures);
        RingBuffer rb;
        const bool ok = RingBufferInit(&rb, 100);
        // The ring still works after retries.
        if (ok) {
            int v = 42;
            // Exit code 3 marks a ring that initialized but could not take a 4-byte append.
            if (!RingBufferAppend(&rb, &v, 4))
                _exit(3);
            RingBufferRelease(&rb);
        }
        // _exit skips the flushing of stdio buffers, so stdout is flushed first or the message
        // checked below would be lost.
        fflush(stdout);
        _exit(ok ? 0 : 1);
    });
    QCOMPARE(r.exitStatus, succeeds ? 0 : 1);
    if (!message.isEmpty())
        QVERIFY2(r.output.contains(message.toLatin1()), r.output.constData());
}

void TestRingBuffer::invalidUseEndsTheProcess()
{
    ChildOutcome r = runInChild([] {
        RingBuffer rb;
        // A zero length trips an assertion, which aborts the child and prints the failed
        // condition.
        RingBufferInit(&rb, 0);
    });
    QVERIFY(r.aborted);
    QVERIFY(r.output.contains("length > 0"));

    r = runInChild([] {
        RingBuffer rb;
        // A header size that differs from sizeof(RingBuffer) is rejected as a version mismatch.
        _RingBufferInit(&rb, 16, sizeof(RingBuffer) + 8);
    });
    QVERIFY(r.aborted);
    QVERIFY(r.output.contains("RingBuffer: Header version mismatch"));

    r = runInChild([] {
        RingBuffer rb;
        RingBufferInit(&rb, 16);
        // Consuming from an empty ring would push fillCount below zero, which is asserted against.
        RingBufferConsume(&rb, 1);
    });
    QVERIFY(r.aborted);
    QVERIFY(r.output.contains("buffer->fillCount >= 0"));
}

void TestRingBuffer::historyStartsSilentAndShowsPrecedingWindow()
{
    // The ring starts prefilled with zeros up to the maximum length: 16 floats, 64 bytes, while
    // the window shows 4.
    HistoryInfo *h = MRAudioUtilities::historyInfoWithDefaultLength(4, 16);
    QCOMPARE(h->bufferSize, 4);
    int32_t filled = 0;
    RingBufferReadRegion(&h->circularBuffer, &filled);
    QCOMPARE(filled, 16 * 4);

    const float a[] = {1, 2, 3};
    // Three values are fewer than the window, so the 4 values before them are all still initial
    // zeros.
    MRAudioUtilities::appendBuffer(a, 3, h);
    // The window shows the 4 values that preceded the last append...
    for (int i = 0; i < 4; ++i)
        QCOMPARE(h->buffer[i], 0.0f);
    // ...and the ring keeps exactly the last 4.
    RingBufferReadRegion(&h->circularBuffer, &filled);
    QCOMPARE(filled, 16);
    const float b[] = {4};
    // After 1, 2, 3 the single 4 makes the window the four values before it: 0, 1, 2, 3.
    MRAudioUtilities::appendBuffer(b, 1, h);
    const float expected[] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(h->buffer[i], expected[i]);
    // An empty append changes nothing, so the window still begins with the 0 from before.
    MRAudioUtilities::appendBuffer(b, 0, h); // nothing
    QCOMPARE(h->buffer[0], 0.0f);
    MRAudioUtilities::freeHistoryInfo(h);
}

void TestRingBuffer::historyWindowLongerThanMaximumIsClamped_data()
{
    QTest::addColumn<int>("defaultLength");
    QTest::addColumn<int>("maximumLength");
    QTest::addColumn<bool>("windowFillsRing");
    // 1000 values do not fill the ring's page: a window copied from the
    // whole ring would run past the history's room.
    QTest::newRow("just over a maximum below a page") << 1500 << 1000 << false;
    QTest::newRow("far over a small maximum") << 100000 << 64 << false;
    QTest::newRow("below zero") << -5 << 16 << false;
    // A window of the whole ring: the oldest values make room, so the
    // window moves on and shows the newest values.
    QTest::newRow("over a maximum of a whole page") << 4096 << 1024 << true;
}

void TestRingBuffer::historyWindowLongerThanMaximumIsClamped()
{
    QFETCH(int, defaultLength);
    QFETCH(int, maximumLength);
    QFETCH(bool, windowFillsRing);
    HistoryInfo *h = MRAudioUtilities::historyInfoWithDefaultLength(defaultLength, maximumLength);
    // The expected window is the default length clamped to the range 0 to maximum, so -5 gives 0
    // and 1500 with a maximum of 1000 gives 1000.
    const int window = std::max(0, std::min(defaultLength, maximumLength));
    QCOMPARE(h->bufferSize, window);
    // A ramp in blocks of 7: the window shows the values before the last block.
    const int blocks = (3 * maximumLength) / 7 + 2;
    float block[7];
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 7; ++i)
            block[i] = float(b * 7 + i + 1);
        MRAudioUtilities::appendBuffer(block, 7, h);
    }
    // For that case with a window of 64, last is 28 * 7 = 196 and the window must read 133 to 196.
    const int last = windowFillsRing ? blocks * 7 : (blocks - 1) * 7;
    for (int i = 0; i < window; ++i)
        QCOMPARE(h->buffer[i], float(last - window + 1 + i));
    MRAudioUtilities::freeHistoryInfo(h);
}

void TestRingBuffer::historyRmsOfEmptyBufferAppendsZero()
{
    HistoryInfo *h = MRAudioUtilities::historyInfoWithDefaultLength(2, 8);
    const float ones[] = {3, 4};
    // The RMS of 3 and 4 is sqrt((9 + 16) / 2) = sqrt(12.5), appended as one value.
    MRAudioUtilities::appendBufferRMS(ones, 2, h);
    // An empty block appends 0 rather than the NaN that 0 / 0 would give.
    MRAudioUtilities::appendBufferRMS(ones, 0, h);
    MRAudioUtilities::appendBufferRMS(ones, 0, h);
    // Window before the last append: [rms(3,4), 0].
    QCOMPARE(h->buffer[0], std::sqrt(12.5f));
    QCOMPARE(h->buffer[1], 0.0f);
    QVERIFY(!std::isnan(h->buffer[1]));
    MRAudioUtilities::freeHistoryInfo(h);
}

void TestRingBuffer::historyClear()
{
    HistoryInfo *h = MRAudioUtilities::historyInfoWithDefaultLength(2, 8);
    const float v[] = {5, 5, 5};
    // Two appends of three fives fill the two-value window with fives before the clear.
    MRAudioUtilities::appendBuffer(v, 3, h);
    MRAudioUtilities::appendBuffer(v, 3, h);
    QCOMPARE(h->buffer[0], 5.0f);
    MRAudioUtilities::clearHistoryInfo(h);
    QCOMPARE(h->buffer[0], 0.0f);
    QCOMPARE(h->circularBuffer.fillCount, 0);
    MRAudioUtilities::freeHistoryInfo(h);
}

void TestRingBuffer::scrollHistories()
{
    float history[4] = {1, 2, 3, 4};
    const float add[] = {8, 9};
    // The history moves left by the number of new values, 2, and the new values fill the end: 1,
    // 2, 3, 4 becomes 3, 4, 8, 9.
    MRAudioUtilities::appendBufferAndShift(add, 2, history, 4);
    QCOMPARE(std::vector<float>(history, history + 4), (std::vector<float>{3, 4, 8, 9}));
    MRAudio::appendValue(7, history, 4);
    QCOMPARE(std::vector<float>(history, history + 4), (std::vector<float>{4, 8, 9, 7}));

    float *scroll = nullptr;
    int index = 0;
    bool changing = false;
    const float block[] = {2, 2};
    for (int i = 0; i < 3; ++i)
        MRAudioUtilities::updateScrollHistory(&scroll, 2, &index, block, 2, &changing);
    QVERIFY(scroll);
    QCOMPARE(index, 2);
    QCOMPARE(scroll[1], 2.0f);
    changing = true;
    const float big[] = {6, 6};
    // While changing is set the history is left alone, so the block of sixes does not reach it.
    MRAudioUtilities::updateScrollHistory(&scroll, 2, &index, big, 2, &changing);
    QCOMPARE(scroll[1], 2.0f);
    std::free(scroll);
}

void TestRingBuffer::circularBufferWrappersAndFacade()
{
    RingBuffer rb;
    // A 100-byte request is rounded up to one page, as RingBufferInit does.
    MRAudio::circularBuffer(&rb, 100);
    QCOMPARE(rb.length, int32_t(vm_page_size));
    AudioBufferList *list = MRAudio::audioBufferListWithNumberOfFrames(8, 2, false);
    static_cast<float *>(list->mBuffers[0].mData)[0] = 1.5f;
    // 8 frames of 4-byte floats make 32 bytes from the first buffer.
    MRAudioUtilities::appendDataToCircularBuffer(&rb, list);
    QCOMPARE(rb.fillCount, 32); // the first buffer only
    int32_t filled = 0;
    QCOMPARE(static_cast<float *>(RingBufferReadRegion(&rb, &filled))[0], 1.5f);
    MRAudio::freeBufferList(list);
    MRAudio::freeCircularBuffer(&rb);
    QVERIFY(!rb.base);

    // The facade gives the same results and side effects as the utilities.
    const AudioStreamBasicDescription a = MRAudio::M4AFormatWithNumberOfChannels(2, 48000);
    const AudioStreamBasicDescription b = MRAudioUtilities::M4AFormatWithNumberOfChannels(2, 48000);
    // The two descriptions are compared byte for byte, padding included, through QByteArray.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&a), sizeof a),
             QByteArray(reinterpret_cast<const char *>(&b), sizeof b));
    // A part second pushes the display up: 59.2 seconds reads 01:00, not 00:59.
    QCOMPARE(MRAudio::displayTimeStringFromSeconds(59.2), QStringLiteral("01:00"));
    QCOMPARE(MRAudio::stringFromUInt32Code(fourCC("fmt?")), MRAudioUtilities::stringFromUInt32Code(fourCC("fmt?")));
    // A nonzero status exits the process, so the check runs in a child whose exit status and
    // output are inspected.
    const ChildOutcome r = runInChild([] { MRAudio::checkResult(-50, "Facade check"); });
    QCOMPARE(r.exitStatus, -1);
    QVERIFY(r.output.contains("Error: Facade check (-50)"));
    // The exit-on-failure setting is shared by the facade and the utilities, and it is set back to
    // true so later tests see it as before.
    MRAudio::setShouldExitOnCheckResultFail(false);
    QVERIFY(!MRAudioUtilities::shouldExitOnCheckResultFail());
    MRAudio::setShouldExitOnCheckResultFail(true);
}

// QTEST_APPLESS_MAIN builds a main that runs the tests without creating a Qt application object.
QTEST_APPLESS_MAIN(TestRingBuffer)
#include "tst_ringbuffer.moc"

// The FFT analysers over the platform's real FFT.
#include "ChildProcess.h"
#include "MRAudioFFT.h"
#include "MRAudioFFTRolling.h"

#include <QtTest>
#include <cmath>
#include <vector>

namespace {
// Builds n samples of a sine that completes exactly `bin` whole cycles over the block, so all its
// energy falls in FFT bin `bin` with no leakage into neighbours; e.g. n = 1024 and bin = 10 give
// one cycle every 102.4 samples.
std::vector<float> tone(int n, int bin, float amplitude = 1.0f)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = amplitude * std::sin(2.0f * float(M_PI) * float(bin) * float(i) / float(n));
    return v;
}

// Counts spectrum callbacks and keeps the last reported length, so a test can check that each
// compute reports once and with N/2 bins.
struct FFTDelegate : MRAudioFFTDelegate
{
    int calls = 0;
    uint64_t size = 0;
    void fftUpdatedWithFFTData(MRAudioFFT *, float *, uint64_t bufferSize) override
    {
        ++calls;
        size = bufferSize;
    }
};
} // namespace

class TestAudioFFT : public QObject
{
    Q_OBJECT
private slots:
    void freshAnalyserHasNoSpectrum();
    void toneLandsInItsBin_data();
    void toneLandsInItsBin();
    void zeroSampleRateKeepsMaximum();
    void rollingAnalyserTransformsItsWindow();
    void rollingWindowLongerThanHistoryIsClamped();
    void zeroMaximumFailsTheSetUp();
};

// An analyser that has transformed nothing reports a zero length and a zeroed data array, read
// over 2048 entries, returns null for a null input, and gives the fixed value checked below from
// frequencyAtIndex.
void TestAudioFFT::freshAnalyserHasNoSpectrum()
{
    MRAudioFFT fft(1024, 44100);
    QCOMPARE(fft.fftDataLength(), uint64_t(0));
    for (int i = 0; i < 2048; ++i)
        QCOMPARE(fft.fftData()[i], 0.0f);
    QVERIFY(!fft.computeFFTWithBuffer(nullptr, 1024));
    QCOMPARE(fft.frequencyAtIndex(3), 9.223372e18f);
}

// Low, middle and high bins, all inside the 512 bins that a 1024-point transform yields.
void TestAudioFFT::toneLandsInItsBin_data()
{
    QTest::addColumn<int>("bin");
    QTest::newRow("bin 1") << 1;
    QTest::newRow("bin 10") << 10;
    QTest::newRow("bin 200") << 200;
}

void TestAudioFFT::toneLandsInItsBin()
{
    QFETCH(int, bin);
    FFTDelegate delegate;
    auto fft = MRAudioFFT::fftWithMaximumBufferSize(1024, 44100, &delegate);
    const std::vector<float> samples = tone(1024, bin);
    float *mags = fft->computeFFTWithBuffer(samples.data(), 1024);
    QCOMPARE(mags, fft->fftData());
    QCOMPARE(fft->fftDataLength(), uint64_t(512));
    QCOMPARE(fft->maxFrequencyIndex(), uint64_t(bin));
    // Bin 10 expects 22050 * 10 / 512 = 430.66 Hz, since the 512 bins spread up to half the 44100
    // Hz rate.
    QCOMPARE(fft->maxFrequency(), 22050.0f * float(bin) / 512.0f);
    // Forward real FFT scaled by 2, then by 10 / (2N): a unit sine gives
    // (2 * N/2 * 10 / (2N))^2 = 25 in its bin.
    QVERIFY(qAbs(fft->maxFrequencyMagnitude() - 25.0f) < 1e-2f);
    QCOMPARE(fft->frequencyMagnitudeAtIndex(uint64_t(bin)), fft->maxFrequencyMagnitude());
    QCOMPARE(delegate.calls, 1);
    QCOMPARE(delegate.size, uint64_t(512));
    // The inverse of the scaled spectrum: 2N x the scale = 10 x the samples.
    for (int i : {0, 17, 511, 1023})
        QVERIFY(qAbs(fft->inversedFFTData()[i] - 10.0f * samples[size_t(i)]) < 1e-3f);
}

// After setSampleRate(0) the second transform still runs and reaches the delegate, but the stored
// maximum stays at bin 5 from the first tone, even though the new tone puts its energy in bin 40.
void TestAudioFFT::zeroSampleRateKeepsMaximum()
{
    FFTDelegate delegate;
    MRAudioFFT fft(512, 44100, &delegate);
    const std::vector<float> first = tone(512, 5);
    fft.computeFFTWithBuffer(first.data(), 512);
    QCOMPARE(fft.maxFrequencyIndex(), uint64_t(5));
    fft.setSampleRate(0);
    const std::vector<float> second = tone(512, 40);
    fft.computeFFTWithBuffer(second.data(), 512);
    QCOMPARE(delegate.calls, 2);
    QCOMPARE(fft.maxFrequencyIndex(), uint64_t(5));
    // Bin 40 holding about 25 shows that the spectrum itself was updated; only the maximum was
    // kept.
    QVERIFY(fft.fftData()[40] > 20.0f);
    QCOMPARE(fft.frequencyAtIndex(1), 9.223372e18f);
}

// A rolling analyser with window 256 reports a maximum of 2048 and transforms its last 256 samples
// into 128 bins. Three appends of the same 8-cycle block keep the window periodic, so the peak
// stays in bin 8, and timeDomainData matches the block sample by sample.
void TestAudioFFT::rollingAnalyserTransformsItsWindow()
{
    MRAudioFFTRolling fft(256, 44100);
    QCOMPARE(fft.windowSize(), uint64_t(256));
    QCOMPARE(fft.maximumBufferSize(), uint64_t(2048));
    QCOMPARE(fft.timeDomainBufferSize(), 256u);
    const std::vector<float> block = tone(256, 8);
    for (int i = 0; i < 3; ++i)
        QVERIFY(fft.computeFFTWithBuffer(block.data(), 256));
    QCOMPARE(fft.fftDataLength(), uint64_t(128));
    QCOMPARE(fft.maxFrequencyIndex(), uint64_t(8));
    QCOMPARE(fft.timeDomainData()[3], block[3]);
    QVERIFY(!fft.computeFFTWithBuffer(nullptr, 256));

    // The second argument of fftWithWindowSize becomes the maximum buffer size.
    auto sized = MRAudioFFTRolling::fftWithWindowSize(64, 128, 8000);
    QCOMPARE(sized->maximumBufferSize(), uint64_t(128));
}

// A window asked longer than the history: the analyser transforms the whole
// history, never values past it.
void TestAudioFFT::rollingWindowLongerThanHistoryIsClamped()
{
    // A window of 4096 over a history of 1024 is clamped to 1024, and the time-domain buffer takes
    // the same size.
    MRAudioFFTRolling fft(4096, 1024, 44100);
    QCOMPARE(fft.windowSize(), uint64_t(1024));
    QCOMPARE(fft.timeDomainBufferSize(), 1024u);
    const std::vector<float> block = tone(1024, 16);
    for (int i = 0; i < 2; ++i)
        QVERIFY(fft.computeFFTWithBuffer(block.data(), 1024));
    QCOMPARE(fft.fftDataLength(), uint64_t(512));
    QCOMPARE(fft.maxFrequencyIndex(), uint64_t(16));
    QVERIFY(qAbs(fft.maxFrequencyMagnitude() - 25.0f) < 1e-2f);
    // Every bin must be finite and no larger than the unit-sine peak of 25. Values read from past
    // the history would break that.
    for (int i = 0; i < 512; ++i)
        QVERIFY2(std::isfinite(fft.fftData()[i]) && fft.fftData()[i] <= 25.01f,
                 qPrintable(QString("bin %1: %2").arg(i).arg(fft.fftData()[i])));
}

// A zero maximum must abort. runInChild reports the abort and its output, so this test run carries
// on.
void TestAudioFFT::zeroMaximumFailsTheSetUp()
{
    const ChildOutcome r = runInChild([] { MRAudioFFT fft(0, 44100); });
    QVERIFY(r.aborted);
    QVERIFY(r.output.contains("Expected FFT buffer size to be greater than 0!"));
    QVERIFY(r.output.contains("MRAudioFFT:130"));
}

QTEST_APPLESS_MAIN(TestAudioFFT)
#include "tst_audiofft.moc"

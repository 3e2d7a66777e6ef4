// The real FFT keeps the packed layout and scale factors callers expect.
#include "vDSP.h"

#include <QtTest>
#include <cmath>
#include <vector>

// Each slot checks one part of the vDSP functions: the packed real FFT, the round trip through
// forward and inverse, and the small vector helpers.
class TestVDSP : public QObject
{
    Q_OBJECT
private slots:
    void forwardPacksDcAndNyquist();
    void inverseOfForwardIsTwoNTimesTheSignal();
    void vectorHelpers();
};

void TestVDSP::forwardPacksDcAndNyquist()
{
    const int n = 8;
    // DC 1.5 plus a Nyquist component of 0.5.
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = 1.5f + ((i % 2) ? -0.5f : 0.5f);
    std::vector<float> re(n / 2), im(n / 2);
    DSPSplitComplex z{re.data(), im.data()};
    // With stride 2, vDSP_ctoz moves the even samples into re and the odd ones into im, which is
    // the split layout vDSP_fft_zrip takes for a real signal of 2·(n/2) points.
    vDSP_ctoz(reinterpret_cast<const DSPComplex *>(x.data()), 2, &z, 1, n / 2);
    // A log2n of 3 gives 2^3 = 8 points, which matches n.
    FFTSetup setup = vDSP_create_fftsetup(3, kFFTRadix2);
    QVERIFY(setup);
    vDSP_fft_zrip(setup, &z, 1, 3, FFT_FORWARD);
    // The packed result keeps the real-only DC term in re[0] and the Nyquist term in im[0], both
    // doubled, so here they are 24 and 8.
    QCOMPARE(re[0], 2.0f * 1.5f * n);  // 2 x DFT[0]
    QCOMPARE(im[0], 2.0f * 0.5f * n);  // 2 x DFT[N/2]
    // The signal has only DC and Nyquist content, so every other bin must be zero within rounding.
    for (int k = 1; k < n / 2; ++k) {
        QVERIFY(qAbs(re[size_t(k)]) < 1e-5f);
        QVERIFY(qAbs(im[size_t(k)]) < 1e-5f);
    }
    vDSP_destroy_fftsetup(setup);
    // Only radix 2 is supported, so any other radix must yield no setup.
    QVERIFY(!vDSP_create_fftsetup(3, kFFTRadix3));
}

void TestVDSP::inverseOfForwardIsTwoNTimesTheSignal()
{
    const int n = 64;
    std::vector<float> x(n), back(n);
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = std::sin(0.3f * float(i)) + 0.1f * float(i % 5);
    std::vector<float> re(n / 2), im(n / 2);
    DSPSplitComplex z{re.data(), im.data()};
    FFTSetup setup = vDSP_create_fftsetup(10, kFFTRadix2); // smaller sizes work too
    vDSP_ctoz(reinterpret_cast<const DSPComplex *>(x.data()), 2, &z, 1, n / 2);
    // A log2n of 6 gives the 64-point transform, below the 2^10 the setup was made for.
    vDSP_fft_zrip(setup, &z, 1, 6, FFT_FORWARD);
    // Neither direction scales, so forward then inverse returns 2·64 = 128 times each sample.
    vDSP_fft_zrip(setup, &z, 1, 6, FFT_INVERSE);
    // vDSP_ztoc reverses vDSP_ctoz and interleaves re and im back into consecutive samples.
    vDSP_ztoc(&z, 1, reinterpret_cast<DSPComplex *>(back.data()), 2, n / 2);
    for (int i = 0; i < n; ++i)
        QVERIFY(qAbs(back[size_t(i)] - 2.0f * n * x[size_t(i)]) < 1e-3f);
    vDSP_destroy_fftsetup(setup);
}

void TestVDSP::vectorHelpers()
{
    float a[] = {3, -3, 2, 3};
    float scale = 2, out[4];
    // Each element is multiplied by the scalar, so {3, -3, 2, 3} becomes {6, -6, 4, 6}.
    vDSP_vsmul(a, 1, &scale, out, 1, 4);
    QCOMPARE(out[1], -6.0f);
    float re[] = {3, 1}, im[] = {4, 1};
    DSPSplitComplex z{re, im};
    // Squared magnitudes come out without a root: 3²+4² = 25 and 1²+1² = 2.
    vDSP_zvmags(&z, 1, out, 1, 2);
    QCOMPARE(out[0], 25.0f);
    QCOMPARE(out[1], 2.0f);
    float best = 0;
    // The index starts at 9 so that the check below proves vDSP_maxvi wrote it, since 3 appears at
    // both 0 and 3.
    vDSP_Length index = 9;
    vDSP_maxvi(a, 1, &best, &index, 4);
    QCOMPARE(best, 3.0f);
    QCOMPARE(index, vDSP_Length(0)); // the first largest
}

// No QApplication is made, because the functions under test use no Qt GUI state.
QTEST_APPLESS_MAIN(TestVDSP)
#include "tst_vdsp.moc"

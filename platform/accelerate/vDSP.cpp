/*
 * Provides the vDSP FFT and vector calls in single precision on top of FFTW. vDSP_create_fftsetup
 * plans a real forward and inverse transform, each with its own buffers, for every power of two up
 * to the size asked. vDSP_fft_zrip copies packed split-complex data in and out of those buffers,
 * and the other calls are plain strided loops. Planning and destroying plans take the shared
 * mutex, while executing takes no lock and uses the setup's own buffers.
 */
#include "vDSP.h"

#include <cmath>
#include <fftw3.h>
#include <mutex>
#include <vector>

namespace {
// The planner is not safe to call from several threads at once.
std::mutex plannerMutex;
}

struct OpaqueFFTSetup
{
    struct Size
    {
        int n = 0;
        float *real = nullptr;          // n points
        fftwf_complex *spectrum = nullptr; // n / 2 + 1 bins
        fftwf_plan forward = nullptr;
        fftwf_plan inverse = nullptr;
    };
    // sizes[l] holds a transform of 2^l points; index 0 stays empty, with n 0 and null pointers.
    std::vector<Size> sizes; // index: log2n
};

FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix)
{
    // Only radix 2 up to 2^24 points is planned; anything else gives null.
    if (radix != kFFTRadix2 || log2n > 24)
        return nullptr;
    auto *setup = new OpaqueFFTSetup;
    setup->sizes.resize(log2n + 1);
    std::lock_guard<std::mutex> lock(plannerMutex);
    for (vDSP_Length l = 1; l <= log2n; ++l) {
        OpaqueFFTSetup::Size &s = setup->sizes[l];
        s.n = 1 << l;
        s.real = fftwf_alloc_real(size_t(s.n));
        s.spectrum = fftwf_alloc_complex(size_t(s.n / 2 + 1));
        // FFTW_ESTIMATE plans without trial runs, so planning neither measures nor fills the
        // buffers.
        s.forward = fftwf_plan_dft_r2c_1d(s.n, s.real, s.spectrum, FFTW_ESTIMATE);
        s.inverse = fftwf_plan_dft_c2r_1d(s.n, s.spectrum, s.real, FFTW_ESTIMATE);
    }
    return setup;
}

void vDSP_destroy_fftsetup(FFTSetup setup)
{
    if (!setup)
        return;
    std::lock_guard<std::mutex> lock(plannerMutex);
    for (auto &s : setup->sizes) {
        if (s.forward)
            fftwf_destroy_plan(s.forward);
        if (s.inverse)
            fftwf_destroy_plan(s.inverse);
        fftwf_free(s.real);
        fftwf_free(s.spectrum);
    }
    delete setup;
}

void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex *c, vDSP_Stride stride,
                   vDSP_Length log2n, FFTDirection direction)
{
    // A log2n of 0, or one past the setup's sizes, leaves the data untouched.
    if (!setup || !c || log2n == 0 || log2n >= setup->sizes.size())
        return;
    OpaqueFFTSetup::Size &s = setup->sizes[log2n];
    const int half = s.n / 2;
    float *re = c->realp;
    float *im = c->imagp;
    if (direction == kFFTDirection_Forward) {
        // The n real inputs come as n/2 split pairs, with even samples in realp and odd ones in
        // imagp, so they are interleaved back into one real array.
        for (int k = 0; k < half; ++k) {
            s.real[2 * k] = re[k * stride];
            s.real[2 * k + 1] = im[k * stride];
        }
        fftwf_execute(s.forward);
        // Packed as vDSP does it: the DC bin's real part goes to re[0] and the Nyquist bin's to
        // im[0], and every bin is doubled to match vDSP's scale. Example: for n 8 (half 4), bins 0
        // and 4 go to re[0] and im[0], and bins 1 to 3 go to re[1..3] and im[1..3].
        re[0] = 2.0f * s.spectrum[0][0];
        im[0] = 2.0f * s.spectrum[half][0];
        for (int k = 1; k < half; ++k) {
            re[k * stride] = 2.0f * s.spectrum[k][0];
            im[k * stride] = 2.0f * s.spectrum[k][1];
        }
    } else {
        // Unpacks the same layout into n/2+1 bins, with zero imaginary parts at DC and Nyquist.
        // The inverse is unscaled, so a forward pass followed by an inverse pass returns the input
        // times 2n.
        s.spectrum[0][0] = re[0];
        s.spectrum[0][1] = 0;
        s.spectrum[half][0] = im[0];
        s.spectrum[half][1] = 0;
        for (int k = 1; k < half; ++k) {
            s.spectrum[k][0] = re[k * stride];
            s.spectrum[k][1] = im[k * stride];
        }
        fftwf_execute(s.inverse);
        for (int k = 0; k < half; ++k) {
            re[k * stride] = s.real[2 * k];
            im[k * stride] = s.real[2 * k + 1];
        }
    }
}

void vDSP_ctoz(const DSPComplex *c, vDSP_Stride strideC, const DSPSplitComplex *z,
               vDSP_Stride strideZ, vDSP_Length n)
{
    // strideC counts floats and each DSPComplex holds two, so it is halved to step over whole
    // elements; a strideC of 2 reads every element.
    const vDSP_Stride step = strideC / 2;
    for (vDSP_Length i = 0; i < n; ++i) {
        z->realp[i * strideZ] = c[i * step].real;
        z->imagp[i * strideZ] = c[i * step].imag;
    }
}

void vDSP_ztoc(const DSPSplitComplex *z, vDSP_Stride strideZ, DSPComplex *c,
               vDSP_Stride strideC, vDSP_Length n)
{
    const vDSP_Stride step = strideC / 2;
    for (vDSP_Length i = 0; i < n; ++i) {
        c[i * step].real = z->realp[i * strideZ];
        c[i * step].imag = z->imagp[i * strideZ];
    }
}

void vDSP_vsmul(const float *a, vDSP_Stride strideA, const float *b, float *c,
                vDSP_Stride strideC, vDSP_Length n)
{
    // b points to a single scalar that multiplies every element.
    const float scale = *b;
    for (vDSP_Length i = 0; i < n; ++i)
        c[i * strideC] = a[i * strideA] * scale;
}

void vDSP_zvmags(const DSPSplitComplex *a, vDSP_Stride strideA, float *c, vDSP_Stride strideC,
                 vDSP_Length n)
{
    for (vDSP_Length i = 0; i < n; ++i) {
        const float re = a->realp[i * strideA];
        const float im = a->imagp[i * strideA];
        c[i * strideC] = re * re + im * im;
    }
}

void vDSP_maxvi(const float *a, vDSP_Stride strideA, float *c, vDSP_Length *index, vDSP_Length n)
{
    // Because best starts at minus infinity, the first element wins on ties and a NaN never wins.
    // With n 0 the result is minus infinity at index 0. The index is reported in floats, i times
    // strideA.
    float best = -INFINITY;
    vDSP_Length at = 0;
    for (vDSP_Length i = 0; i < n; ++i) {
        const float v = a[i * strideA];
        if (v > best) {
            best = v;
            at = i * vDSP_Length(strideA);
        }
    }
    *c = best;
    *index = at;
}

#pragma once

// Vector routines and the radix-2 real FFT with the packed split-complex
// layout and scale factors that callers of the platform's DSP library expect:
// a forward real transform of N points yields 2 x the DFT, with the DC term in
// realp[0] and the Nyquist term in imagp[0]; an inverse transform of such a
// spectrum yields N x the signal (so inverse(forward(x)) = 2N x).

#include <cstddef>

typedef long vDSP_Stride;
typedef unsigned long vDSP_Length;
typedef int FFTDirection;
typedef int FFTRadix;

enum : FFTDirection { kFFTDirection_Forward = 1, kFFTDirection_Inverse = -1 };
enum : FFTRadix { kFFTRadix2 = 0, kFFTRadix3 = 1, kFFTRadix5 = 2 };
#define FFT_FORWARD kFFTDirection_Forward
#define FFT_INVERSE kFFTDirection_Inverse
#define FFT_RADIX2 kFFTRadix2

struct DSPSplitComplex
{
    float *realp;
    float *imagp;
};

struct DSPComplex
{
    float real;
    float imag;
};

struct OpaqueFFTSetup;
typedef OpaqueFFTSetup *FFTSetup;

// Transforms of up to 2^log2n points; null for radixes other than 2.
FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix);
void vDSP_destroy_fftsetup(FFTSetup setup);

// In place on 2^log2n real points packed as 2^(log2n-1) complex values.
void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex *c, vDSP_Stride stride,
                   vDSP_Length log2n, FFTDirection direction);

// Interleaved complex to split (n complex values; strideC counts floats of
// the interleaved side and is 2 for contiguous data) and back.
void vDSP_ctoz(const DSPComplex *c, vDSP_Stride strideC, const DSPSplitComplex *z,
               vDSP_Stride strideZ, vDSP_Length n);
void vDSP_ztoc(const DSPSplitComplex *z, vDSP_Stride strideZ, DSPComplex *c,
               vDSP_Stride strideC, vDSP_Length n);

// c[i] = a[i] * b
void vDSP_vsmul(const float *a, vDSP_Stride strideA, const float *b, float *c,
                vDSP_Stride strideC, vDSP_Length n);
// c[i] = real^2 + imag^2
void vDSP_zvmags(const DSPSplitComplex *a, vDSP_Stride strideA, float *c, vDSP_Stride strideC,
                 vDSP_Length n);
// The largest value and the index (in elements of a, i.e. times the stride)
// of its first occurrence.
void vDSP_maxvi(const float *a, vDSP_Stride strideA, float *c, vDSP_Length *index, vDSP_Length n);

/*
 * Runs a radix-2 real FFT with vDSP over blocks of float samples. setup sizes one FFT set-up and
 * four float buffers from the maximum block size, and computeFFTWithBuffer reuses them on every
 * call. Each call stores the squared magnitudes, an inverse transform of the scaled spectrum and
 * the strongest bin in the shared MRAudioFFTInfo. frequencyAtIndex and frequencyMagnitudeAtIndex
 * only read that stored state, so their results follow the latest transform. The destructor frees
 * everything setup allocated.
 */
#include "MRAudioFFT.h"

#include "NSAssertionHandler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
// The "not found" value of bin queries.
const float kNotFound = 9.223372036854775808e18f;
}

std::shared_ptr<MRAudioFFT> MRAudioFFT::fftWithMaximumBufferSize(uint64_t maximumBufferSize,
                                                                 float sampleRate,
                                                                 MRAudioFFTDelegate *delegate)
{
    return std::make_shared<MRAudioFFT>(maximumBufferSize, sampleRate, delegate);
}

MRAudioFFT::MRAudioFFT(uint64_t maximumBufferSize, float sampleRate, MRAudioFFTDelegate *delegate)
    : m_sampleRate(sampleRate), m_delegate(delegate), m_maximumBufferSize(maximumBufferSize)
{
    setup();
}

MRAudioFFT::~MRAudioFFT()
{
    if (!m_info)
        return;
    vDSP_destroy_fftsetup(m_info->fftSetup);
    std::free(m_info->complexSplit.realp);
    std::free(m_info->complexSplit.imagp);
    std::free(m_info->fftData);
    std::free(m_info->inversedFFTData);
    std::free(m_info);
}

void MRAudioFFT::setup()
{
    NSAssertAt(m_maximumBufferSize > 0, "MRAudioFFT", 130,
               "Expected FFT buffer size to be greater than 0!");
    m_info = static_cast<MRAudioFFTInfo *>(std::calloc(1, sizeof(MRAudioFFTInfo)));
    // log2 is truncated, so a size that is not a power of two gets the next smaller set-up: 1000
    // gives about 9.97, which becomes 9, a 512-point set-up.
    const auto log2n = vDSP_Length(std::log2(float(m_maximumBufferSize)));
    m_info->fftSetup = vDSP_create_fftsetup(log2n, FFT_RADIX2);
    // Each buffer holds twice the maximum in floats, while a transform writes at most half a block
    // into the split and magnitude buffers.
    const size_t bytes = size_t(m_maximumBufferSize) * 2 * sizeof(float);
    m_info->complexSplit.realp = static_cast<float *>(std::malloc(bytes));
    m_info->complexSplit.imagp = static_cast<float *>(std::malloc(bytes));
    m_info->fftData = static_cast<float *>(std::calloc(1, bytes));
    m_info->inversedFFTData = static_cast<float *>(std::malloc(bytes));
}

float *MRAudioFFT::computeFFTWithBuffer(const float *buffer, UInt32 bufferSize)
{
    if (!buffer)
        return nullptr;
    const auto log2n = vDSP_Length(std::log2(float(bufferSize)));
    const vDSP_Length half = bufferSize / 2;
    // For example, a 1024-sample block gives 10 / 2048, about 0.00488. Both parts of the spectrum
    // are multiplied by this before the magnitudes are taken.
    const float scale = float(10.0 / (2.0 * double(bufferSize)));

    // The samples are read as N/2 interleaved pairs: even samples go to realp and odd samples to
    // imagp, which is the packed layout vDSP_fft_zrip expects.
    vDSP_ctoz(reinterpret_cast<const DSPComplex *>(buffer), 2, &m_info->complexSplit, 1, half);
    vDSP_fft_zrip(m_info->fftSetup, &m_info->complexSplit, 1, log2n, FFT_FORWARD);
    vDSP_vsmul(m_info->complexSplit.realp, 1, &scale, m_info->complexSplit.realp, 1, half);
    vDSP_vsmul(m_info->complexSplit.imagp, 1, &scale, m_info->complexSplit.imagp, 1, half);
    vDSP_zvmags(&m_info->complexSplit, 1, m_info->fftData, 1, half);
    // The inverse runs in place on the scaled spectrum, so after this call complexSplit holds
    // time-domain values rather than the spectrum.
    vDSP_fft_zrip(m_info->fftSetup, &m_info->complexSplit, 1, log2n, FFT_INVERSE);
    vDSP_ztoc(&m_info->complexSplit, 1, reinterpret_cast<DSPComplex *>(m_info->inversedFFTData), 2,
              half);
    m_info->fftDataLength = half;

    // Without a sample rate the peak search is skipped, and the max fields keep the values from
    // the previous transform.
    if (m_sampleRate > 0) {
        vDSP_Length index = 0;
        float magnitude = 0;
        vDSP_maxvi(m_info->fftData, 1, &magnitude, &index, half);
        m_info->maxFrequencyMagnitude = magnitude;
        m_info->maxFrequencyIndex = index;
        m_info->maxFrequency = frequencyAtIndex(index);
    }

    if (m_delegate)
        m_delegate->fftUpdatedWithFFTData(this, m_info->fftData, half);
    return m_info->fftData;
}

float MRAudioFFT::frequencyAtIndex(uint64_t index) const
{
    // No spectrum yet: there is no bin width to scale by.
    if (!m_info->fftData || m_sampleRate == 0 || m_info->fftDataLength == 0)
        return kNotFound;
    // For example, at 44100 Hz with 512 bins, index 10 gives 22050 × 10 / 512, about 430.7 Hz.
    return (m_sampleRate * 0.5f) * (float(index) / float(m_info->fftDataLength));
}

float MRAudioFFT::frequencyMagnitudeAtIndex(uint64_t index) const
{
    if (!m_info->fftData)
        return kNotFound;
    return m_info->fftData[index];
}

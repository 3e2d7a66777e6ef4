#pragma once

#include "MRAudioUtilities.h"
#include "vDSP.h"

#include <cstdint>
#include <memory>

class MRAudioFFT;

// Optional; the default does nothing.
class MRAudioFFTDelegate
{
public:
    virtual ~MRAudioFFTDelegate() = default;
    virtual void fftUpdatedWithFFTData(MRAudioFFT *fft, float *fftData, uint64_t bufferSize) {}
};

struct MRAudioFFTInfo
{
    FFTSetup fftSetup;
    DSPSplitComplex complexSplit;
    float *fftData;
    uint64_t fftDataLength;
    float *inversedFFTData;
    uint64_t maxFrequencyIndex;
    float maxFrequencyMagnitude;
    float maxFrequency;
};

// The magnitude spectrum of a block of float samples (radix-2 real FFT),
// the inverse of the scaled spectrum, and the strongest bin. Blocks must be a
// power of two no longer than the maximum. One thread at a time; the delegate
// is not owned and is called on the thread that runs the transform.
class MRAudioFFT
{
public:
    static std::shared_ptr<MRAudioFFT> fftWithMaximumBufferSize(uint64_t maximumBufferSize,
                                                               float sampleRate,
                                                               MRAudioFFTDelegate *delegate = nullptr);
    MRAudioFFT(uint64_t maximumBufferSize, float sampleRate, MRAudioFFTDelegate *delegate = nullptr);
    virtual ~MRAudioFFT();
    MRAudioFFT(const MRAudioFFT &) = delete;
    MRAudioFFT &operator=(const MRAudioFFT &) = delete;

    // The squared magnitudes (half the block), or null for a missing buffer.
    virtual float *computeFFTWithBuffer(const float *buffer, UInt32 bufferSize);

    // Hz of bin `index`; 2^63 when there is no spectrum or no sample rate.
    float frequencyAtIndex(uint64_t index) const;
    float frequencyMagnitudeAtIndex(uint64_t index) const;

    DSPSplitComplex complexSplit() const { return m_info->complexSplit; }
    float *fftData() const { return m_info->fftData; }
    uint64_t fftDataLength() const { return m_info->fftDataLength; }
    FFTSetup fftSetup() const { return m_info->fftSetup; }
    float *inversedFFTData() const { return m_info->inversedFFTData; }
    float maxFrequency() const { return m_info->maxFrequency; }
    uint64_t maxFrequencyIndex() const { return m_info->maxFrequencyIndex; }
    float maxFrequencyMagnitude() const { return m_info->maxFrequencyMagnitude; }

    float sampleRate() const { return m_sampleRate; }
    void setSampleRate(float sampleRate) { m_sampleRate = sampleRate; }
    uint64_t maximumBufferSize() const { return m_maximumBufferSize; }
    void setMaximumBufferSize(uint64_t size) { m_maximumBufferSize = size; }
    MRAudioFFTDelegate *delegate() const { return m_delegate; }
    void setDelegate(MRAudioFFTDelegate *delegate) { m_delegate = delegate; }
    MRAudioFFTInfo *info() const { return m_info; }
    void setInfo(MRAudioFFTInfo *info) { m_info = info; }

protected:
    void setup();

    float m_sampleRate = 0;
    MRAudioFFTDelegate *m_delegate = nullptr;
    uint64_t m_maximumBufferSize = 0;
    MRAudioFFTInfo *m_info = nullptr;
};

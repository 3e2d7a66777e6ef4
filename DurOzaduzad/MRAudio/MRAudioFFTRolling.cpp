#include "MRAudioFFTRolling.h"

std::shared_ptr<MRAudioFFTRolling>
MRAudioFFTRolling::fftWithWindowSize(uint64_t windowSize, float sampleRate,
                                     MRAudioFFTDelegate *delegate)
{
    return std::make_shared<MRAudioFFTRolling>(windowSize, sampleRate, delegate);
}

std::shared_ptr<MRAudioFFTRolling>
MRAudioFFTRolling::fftWithWindowSize(uint64_t windowSize, uint64_t historyBufferSize,
                                     float sampleRate, MRAudioFFTDelegate *delegate)
{
    return std::make_shared<MRAudioFFTRolling>(windowSize, historyBufferSize, sampleRate, delegate);
}

MRAudioFFTRolling::MRAudioFFTRolling(uint64_t windowSize, float sampleRate,
                                     MRAudioFFTDelegate *delegate)
    : MRAudioFFTRolling(windowSize, windowSize * 8, sampleRate, delegate)
{
}

MRAudioFFTRolling::MRAudioFFTRolling(uint64_t windowSize, uint64_t historyBufferSize,
                                     float sampleRate, MRAudioFFTDelegate *delegate)
    : MRAudioFFT(historyBufferSize, sampleRate, delegate), m_windowSize(windowSize)
{
    m_historyInfo = MRAudioUtilities::historyInfoWithDefaultLength(int(windowSize),
                                                                  int(historyBufferSize));
}

MRAudioFFTRolling::~MRAudioFFTRolling()
{
    if (m_historyInfo)
        MRAudioUtilities::freeHistoryInfo(m_historyInfo);
}

float *MRAudioFFTRolling::computeFFTWithBuffer(const float *buffer, UInt32 bufferSize)
{
    if (!buffer)
        return nullptr;
    MRAudioUtilities::appendBuffer(buffer, bufferSize, m_historyInfo);
    return MRAudioFFT::computeFFTWithBuffer(m_historyInfo->buffer, UInt32(m_historyInfo->bufferSize));
}

/*
 * Gives MRAudioFFT a rolling input. The base class is set up for the history length, and a
 * HistoryInfo from MRAudioUtilities keeps the latest samples. Each computeFFTWithBuffer appends
 * the incoming block to that history and then runs the base transform on the history's buffer and
 * its bufferSize. The result describes recent input rather than only the newest block. The derived
 * destructor frees the history before the base destructor frees the FFT buffers.
 */
#include "MRAudioFFTRolling.h"

#include <algorithm>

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
    : MRAudioFFT(historyBufferSize, sampleRate, delegate),
      // A window longer than the history would transform values it does
      // not hold, past the set-up's size.
      m_windowSize(std::min(windowSize, historyBufferSize))
{
    m_historyInfo = MRAudioUtilities::historyInfoWithDefaultLength(int(m_windowSize),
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
    // A null buffer returns before this line, so nothing is appended and no transform runs.
    MRAudioUtilities::appendBuffer(buffer, bufferSize, m_historyInfo);
    return MRAudioFFT::computeFFTWithBuffer(m_historyInfo->buffer, UInt32(m_historyInfo->bufferSize));
}

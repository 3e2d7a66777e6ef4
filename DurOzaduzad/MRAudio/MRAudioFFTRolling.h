#pragma once

#include "MRAudioFFT.h"

// Appends each block to a rolling sample history and transforms the
// history's window (windowSize samples) instead of the block itself.
class MRAudioFFTRolling : public MRAudioFFT
{
public:
    // Without a history size the history holds 8 x the window size.
    static std::shared_ptr<MRAudioFFTRolling> fftWithWindowSize(uint64_t windowSize, float sampleRate,
                                                                MRAudioFFTDelegate *delegate = nullptr);
    static std::shared_ptr<MRAudioFFTRolling>
    fftWithWindowSize(uint64_t windowSize, uint64_t historyBufferSize, float sampleRate,
                      MRAudioFFTDelegate *delegate = nullptr);

    MRAudioFFTRolling(uint64_t windowSize, float sampleRate, MRAudioFFTDelegate *delegate = nullptr);
    MRAudioFFTRolling(uint64_t windowSize, uint64_t historyBufferSize, float sampleRate,
                      MRAudioFFTDelegate *delegate = nullptr);
    ~MRAudioFFTRolling() override;

    float *computeFFTWithBuffer(const float *buffer, UInt32 bufferSize) override;

    float *timeDomainData() const { return m_historyInfo->buffer; }
    UInt32 timeDomainBufferSize() const { return UInt32(m_historyInfo->bufferSize); }
    uint64_t windowSize() const { return m_windowSize; }
    void setWindowSize(uint64_t windowSize) { m_windowSize = windowSize; }
    HistoryInfo *historyInfo() const { return m_historyInfo; }
    void setHistoryInfo(HistoryInfo *historyInfo) { m_historyInfo = historyInfo; }

private:
    uint64_t m_windowSize = 0;
    HistoryInfo *m_historyInfo = nullptr;
};

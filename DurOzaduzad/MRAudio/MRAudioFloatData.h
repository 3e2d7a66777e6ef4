#pragma once

#include "CoreAudioTypes.h"

#include <memory>

// Per-channel float buffers with their length; owns the buffers.
class MRAudioFloatData
{
public:
    // Copies bufferSize floats of each source channel; the source stays the caller's.
    static std::shared_ptr<MRAudioFloatData> dataWithNumberOfChannels(int numberOfChannels,
                                                                      float **buffers,
                                                                      UInt32 bufferSize);
    MRAudioFloatData() = default;
    ~MRAudioFloatData();
    MRAudioFloatData(const MRAudioFloatData &) = delete;
    MRAudioFloatData &operator=(const MRAudioFloatData &) = delete;

    // Null for a channel outside 0 .. numberOfChannels - 1.
    float *bufferForChannel(int channel) const;

    int numberOfChannels() const { return m_numberOfChannels; }
    void setNumberOfChannels(int n) { m_numberOfChannels = n; }
    float **buffers() const { return m_buffers; }
    void setBuffers(float **buffers) { m_buffers = buffers; }
    UInt32 bufferSize() const { return m_bufferSize; }
    void setBufferSize(UInt32 size) { m_bufferSize = size; }

private:
    int m_numberOfChannels = 0;
    UInt32 m_bufferSize = 0;
    float **m_buffers = nullptr;
};

/*
 * Holds per-channel float arrays copied from the caller and freed on destruction, returning null
 * for any channel out of range.
 */
#include "MRAudioFloatData.h"

#include "MRAudioUtilities.h"

#include <cstring>

std::shared_ptr<MRAudioFloatData> MRAudioFloatData::dataWithNumberOfChannels(int numberOfChannels,
                                                                             float **buffers,
                                                                             UInt32 bufferSize)
{
    auto data = std::make_shared<MRAudioFloatData>();
    // A zero or negative count allocates and copies nothing and leaves buffers null, while the
    // given count is still stored.
    const UInt32 channels = numberOfChannels > 0 ? UInt32(numberOfChannels) : 0;
    float **copies = channels ? MRAudioUtilities::floatBuffersWithNumberOfFrames(bufferSize, channels)
                              : nullptr;
    for (UInt32 c = 0; c < channels; ++c)
        std::memcpy(copies[c], buffers[c], size_t(bufferSize) * sizeof(float));
    data->m_buffers = copies;
    data->m_bufferSize = bufferSize;
    data->m_numberOfChannels = numberOfChannels;
    return data;
}

MRAudioFloatData::~MRAudioFloatData()
{
    // Frees only when there are buffers and a positive count, matching what the factory allocates.
    if (m_buffers && m_numberOfChannels > 0)
        MRAudioUtilities::freeFloatBuffers(m_buffers, UInt32(m_numberOfChannels));
}

float *MRAudioFloatData::bufferForChannel(int channel) const
{
    if (channel < 0 || channel >= m_numberOfChannels || !m_buffers)
        return nullptr;
    return m_buffers[channel];
}

#pragma once

// Planar doubles from one channel count and rate to another, over
// libswresample, which is loaded only when the first resampler needs it.
// Same rate and channels pass straight through.

#include <cstddef>
#include <vector>

struct SwrContext;

class Resampler
{
public:
    Resampler(int inChannels, double inRate, int outChannels, double outRate);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    bool isValid() const { return m_passThrough || m_swr; }
    // Appends the output for `frames` input frames to out (one plane per
    // output channel). With frames 0, drains what the resampler holds back.
    void process(const std::vector<std::vector<double>> &in, size_t frames,
                 std::vector<std::vector<double>> &out);
    void reset();

private:
    void open();

    int m_inChannels, m_outChannels;
    // Mono is copied to every output channel rather than mixed down by
    // 3 dB: each speaker plays the source as it is.
    int m_swrOutChannels;
    double m_inRate, m_outRate;
    bool m_passThrough;
    SwrContext *m_swr = nullptr;
};

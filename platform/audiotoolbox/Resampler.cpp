/*
 * Wraps a libswresample context that converts planar double audio between channel counts and
 * sample rates. The constructor decides once whether the conversion is a plain copy. If it is not,
 * open builds the context, and reset rebuilds it to drop any buffered samples. process either
 * copies the input or runs it through the context, then appends the result to the caller's planes,
 * duplicating a single converted channel into every output.
 */
#include "Resampler.h"

#include "AvLibrary.h"

Resampler::Resampler(int inChannels, double inRate, int outChannels, double outRate)
    : m_inChannels(inChannels), m_outChannels(outChannels),
      m_swrOutChannels(inChannels == 1 ? 1 : outChannels), m_inRate(inRate), m_outRate(outRate),
      m_passThrough(m_swrOutChannels == inChannels && inRate == outRate)
{
    if (!m_passThrough)
        open();
}

Resampler::~Resampler()
{
    if (m_swr)
        AvLibrary::get()->swr_free(&m_swr);
}

// Without the library the resampler stays invalid, as for a rate it refuses.
void Resampler::open()
{
    const AvLibrary *av = AvLibrary::get();
    if (!av)
        return;
    // Any earlier context is freed first, which is how reset discards what the old context held
    // back.
    av->swr_free(&m_swr);
    AVChannelLayout inLayout, outLayout;
    av->av_channel_layout_default(&inLayout, m_inChannels);
    av->av_channel_layout_default(&outLayout, m_swrOutChannels);
    // Rates are rounded to whole hertz; for example, 44099.6 becomes 44100.
    int rc = av->swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_DBLP, int(m_outRate + 0.5),
                                     &inLayout, AV_SAMPLE_FMT_DBLP, int(m_inRate + 0.5), 0, nullptr);
    av->av_channel_layout_uninit(&inLayout);
    av->av_channel_layout_uninit(&outLayout);
    // On any failure m_swr is left null, so isValid reports false and process appends nothing.
    if (rc < 0 || av->swr_init(m_swr) < 0)
        av->swr_free(&m_swr);
}

void Resampler::reset()
{
    if (!m_passThrough)
        open();
}

void Resampler::process(const std::vector<std::vector<double>> &in, size_t frames,
                        std::vector<std::vector<double>> &out)
{
    out.resize(size_t(m_outChannels));
    std::vector<std::vector<double>> converted;
    const std::vector<std::vector<double>> *result = &in;
    size_t produced = frames;
    if (!m_passThrough) {
        if (!m_swr)
            return;
        const AvLibrary *av = AvLibrary::get();
        // Asks for the largest number of frames this call can produce, delayed ones included, to
        // size each output plane.
        const int capacity = av->swr_get_out_samples(m_swr, int(frames));
        if (capacity <= 0)
            return;
        converted.assign(static_cast<size_t>(m_swrOutChannels),
                         std::vector<double>(static_cast<size_t>(capacity)));
        std::vector<uint8_t *> outPtrs(static_cast<size_t>(m_swrOutChannels));
        for (int c = 0; c < m_swrOutChannels; ++c)
            outPtrs[c] = reinterpret_cast<uint8_t *>(converted[c].data());
        std::vector<const uint8_t *> inPtrs(static_cast<size_t>(m_inChannels));
        for (int c = 0; c < m_inChannels; ++c)
            inPtrs[c] = frames ? reinterpret_cast<const uint8_t *>(in[c].data()) : nullptr;
        const int got = av->swr_convert(m_swr, outPtrs.data(), capacity,
                                        frames ? inPtrs.data() : nullptr, int(frames));
        if (got <= 0)
            return;
        produced = size_t(got);
        result = &converted;
    }
    for (int c = 0; c < m_outChannels; ++c) {
        // When only one channel was converted, plane 0 feeds every output channel.
        const std::vector<double> &src = (*result)[m_swrOutChannels == 1 ? 0 : c];
        out[c].insert(out[c].end(), src.begin(), src.begin() + long(produced));
    }
}

#pragma once

// The audio-file and sample-rate libraries, opened when the first file is
// read or written or the first converter changes rate or channels rather than
// linked: the four of them bring about a hundred more shared libraries into
// the process, which every start of the program would pay for, and which
// every later lazy symbol lookup would have to walk.
//
// The headers still give the types, macros and inline helpers; the functions
// are called through the table below. Its members carry the functions' own
// names, so `av->avformat_open_input(...)` reads like the direct call.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <QStringList>

// X(library, function) for every function called through the table.
#define SR_AV_LIBRARY_FUNCTIONS(X)                                                              \
    X(Util, av_channel_layout_copy)                                                             \
    X(Util, av_channel_layout_default)                                                          \
    X(Util, av_channel_layout_uninit)                                                           \
    X(Util, av_dict_get)                                                                        \
    X(Util, av_frame_alloc)                                                                     \
    X(Util, av_frame_free)                                                                      \
    X(Util, av_frame_get_buffer)                                                                \
    X(Util, av_frame_unref)                                                                     \
    X(Util, av_get_packed_sample_fmt)                                                           \
    X(Util, av_rescale_q)                                                                       \
    X(Util, av_sample_fmt_is_planar)                                                            \
    X(Resample, swr_alloc_set_opts2)                                                            \
    X(Resample, swr_convert)                                                                    \
    X(Resample, swr_free)                                                                       \
    X(Resample, swr_get_out_samples)                                                            \
    X(Resample, swr_init)                                                                       \
    X(Codec, av_packet_alloc)                                                                   \
    X(Codec, av_packet_free)                                                                    \
    X(Codec, av_packet_rescale_ts)                                                              \
    X(Codec, av_packet_unref)                                                                   \
    X(Codec, avcodec_alloc_context3)                                                            \
    X(Codec, avcodec_find_encoder)                                                              \
    X(Codec, avcodec_flush_buffers)                                                             \
    X(Codec, avcodec_free_context)                                                              \
    X(Codec, avcodec_open2)                                                                     \
    X(Codec, avcodec_parameters_from_context)                                                   \
    X(Codec, avcodec_parameters_to_context)                                                     \
    X(Codec, avcodec_receive_frame)                                                             \
    X(Codec, avcodec_receive_packet)                                                            \
    X(Codec, avcodec_send_frame)                                                                \
    X(Codec, avcodec_send_packet)                                                               \
    X(Format, av_find_best_stream)                                                              \
    X(Format, av_interleaved_write_frame)                                                       \
    X(Format, av_read_frame)                                                                    \
    X(Format, av_seek_frame)                                                                    \
    X(Format, av_write_trailer)                                                                 \
    X(Format, avformat_alloc_output_context2)                                                   \
    X(Format, avformat_close_input)                                                             \
    X(Format, avformat_find_stream_info)                                                        \
    X(Format, avformat_free_context)                                                            \
    X(Format, avformat_new_stream)                                                              \
    X(Format, avformat_open_input)                                                              \
    X(Format, avformat_write_header)                                                            \
    X(Format, avio_closep)                                                                      \
    X(Format, avio_open)

class AvLibrary
{
public:
    // Opened by the first call from any thread, and kept for the life of the
    // process. Null when a library or one of the functions is missing; the
    // first such call says why in the debug log.
    static const AvLibrary *get();

    // The sonames of the major versions the headers describe, in load order.
    static QStringList sonames();

#define SR_AV_LIBRARY_MEMBER(library, function) decltype(&::function) function = nullptr;
    SR_AV_LIBRARY_FUNCTIONS(SR_AV_LIBRARY_MEMBER)
#undef SR_AV_LIBRARY_MEMBER

private:
    AvLibrary() = default;
    bool load();
};

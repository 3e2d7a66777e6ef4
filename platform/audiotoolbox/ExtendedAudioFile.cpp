/*
 * Implements an extended-audio-file style API for reading and writing audio files on top of the
 * libav function table from AvLibrary. Each handle is an OpaqueExtAudioFile that holds either a
 * demuxer and decoder or a muxer and encoder, one reusable packet and frame, and a Resampler
 * between the file's channels and rate and the client format. Reading pulls packets through the
 * decoder into a queue of planar doubles at the client rate, and ExtAudioFileRead packs PCM from
 * that queue. Writing unpacks client PCM, resamples it into a file-rate queue and encodes it in
 * chunks sized for the encoder. A writing handle must go through ExtAudioFileDispose, which
 * flushes the resampler, drains the encoder and writes the trailer before freeing.
 */
#include "ExtendedAudioFile.h"

#include "AvLibrary.h"
#include "PcmSamples.h"
#include "Resampler.h"

#include <QFileInfo>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>


// Handed out as the AudioFileID; it is embedded in OpaqueExtAudioFile, so it lives exactly as long
// as the ext file handle.
struct OpaqueAudioFileID
{
    // Container and stream tags plus an approximate duration, filled once when a file is opened
    // for reading.
    QVariantMap metadata;
};

// The state behind an ExtAudioFileRef; one instance is either a reader or a writer, and the codec,
// packet and frame fields serve whichever direction was chosen at creation.
struct OpaqueExtAudioFile
{
    // The destructor calls through this table unconditionally, so it must not be null.
    explicit OpaqueExtAudioFile(const AvLibrary *library) : av(library) {}

    const AvLibrary *const av;
    // Fixed at creation; it picks the destructor's cleanup path and the direction the resampler
    // converts.
    bool writing = false;
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    AudioStreamBasicDescription fileFormat{};
    AudioStreamBasicDescription clientFormat{};
    // Reading: estimated length in file frames from the stream or container duration, 0 if neither
    // is known. Writing: file-rate frames produced by the resampler so far.
    SInt64 totalFrames = 0;
    OpaqueAudioFileID audioFile;
    // File channels and rate, as decoded or encoded.
    std::unique_ptr<Resampler> resampler;
    // Reading: client-rate frames decoded and not yet read; writing:
    // file-rate frames not yet encoded.
    std::vector<std::vector<double>> fifo;
    // Reading position in file frames.
    double position = 0;
    // Decoded frames before this file frame are dropped (after a seek).
    SInt64 discardUntil = 0;
    // File frame just past the last decoded frame; used as the start of a frame that carries no
    // timestamp.
    SInt64 decodedPosition = 0;
    // Set once the decoder reported end of file and the resampler tail was flushed; only a seek
    // clears it.
    bool decoderDrained = false;
    // Set when av_read_frame fails; from then on the decoder is only sent null packets so it
    // drains.
    bool inputEnded = false;
    // Writing: frames handed to the encoder.
    int64_t nextPts = 0;

    // Codec objects go first, then the container. A writer's context came from
    // avformat_alloc_output_context2 with I/O opened by avio_open, so the I/O is closed separately
    // before freeing; a reader's context must go back through avformat_close_input. The libav free
    // functions used here accept a pointer to null, so a half-built handle from a failed open can
    // be deleted safely.
    ~OpaqueExtAudioFile()
    {
        av->av_frame_free(&frame);
        av->av_packet_free(&packet);
        av->avcodec_free_context(&codec);
        if (format) {
            if (writing) {
                if (format->pb)
                    av->avio_closep(&format->pb);
                av->avformat_free_context(format);
            } else {
                av->avformat_close_input(&format);
            }
        }
    }
};

namespace {

// A decoder that reports zero channels is rejected at open, so readers always have at least one.
int channelCount(const AVCodecContext *c) { return c->ch_layout.nb_channels; }

// One decoded frame as planar doubles.
void frameToPlanes(const AvLibrary *av, const AVFrame *f, int channels, std::vector<std::vector<double>> &planes,
                   int skip)
{
    // Converts one decoded frame to planar doubles, dropping the first `skip` samples; planes are
    // resized to channels by nb_samples minus skip, clamped at zero.
    const auto fmt = AVSampleFormat(f->format);
    const bool planar = av->av_sample_fmt_is_planar(fmt);
    // E.g. 1024 samples with skip 300 gives 724 output samples per channel, starting from sample
    // index 300.
    const int n = f->nb_samples - skip;
    planes.assign(size_t(channels), std::vector<double>(size_t(std::max(n, 0))));
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < n; ++i) {
            const int s = i + skip;
            // Planar formats keep each channel in its own plane; packed formats interleave, so in
            // packed stereo sample 5 of channel 1 sits at index 5*2+1 = 11.
            const uint8_t *base = planar ? f->extended_data[c] : f->extended_data[0];
            const int index = planar ? s : s * channels + c;
            double v = 0;
            // Integers are divided by their full-scale magnitude, with U8 centred on 128 first:
            // byte 0 gives -1.0 and byte 255 gives 0.9921875. Any format not listed leaves the
            // sample at zero.
            switch (av->av_get_packed_sample_fmt(fmt)) {
            case AV_SAMPLE_FMT_U8: v = (int(base[index]) - 128) / 128.0; break;
            case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t *>(base)[index] / 32768.0; break;
            case AV_SAMPLE_FMT_S32: v = reinterpret_cast<const int32_t *>(base)[index] / 2147483648.0; break;
            case AV_SAMPLE_FMT_S64: v = double(reinterpret_cast<const int64_t *>(base)[index]) / 9223372036854775808.0; break;
            case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float *>(base)[index]; break;
            case AV_SAMPLE_FMT_DBL: v = reinterpret_cast<const double *>(base)[index]; break;
            default: break;
            }
            planes[c][i] = v;
        }
    }
}

// Writes `frames` samples per channel from the planes into an already allocated frame in the
// codec's sample format; a missing channel, or a sample past the end of its plane, is written as
// silence.
void planesToFrame(const AvLibrary *av, const std::vector<std::vector<double>> &planes, int frames, AVFrame *f,
                   int channels)
{
    const auto fmt = AVSampleFormat(f->format);
    const bool planar = av->av_sample_fmt_is_planar(fmt);
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            double v = c < int(planes.size()) && i < int(planes[c].size()) ? planes[c][i] : 0.0;
            uint8_t *base = planar ? f->extended_data[c] : f->extended_data[0];
            const int index = planar ? i : i * channels + c;
            // Scales, rounds to nearest and clamps to [-full, full-1]; for S16, 1.0 becomes 32768
            // and is clamped to 32767, while -1.0 stays -32768.
            auto clip = [](double x, double full) {
                double s = std::nearbyint(x * full);
                return std::max(-full, std::min(full - 1, s));
            };
            // Float formats are stored without clipping; formats not listed leave the buffer
            // contents as allocated.
            switch (av->av_get_packed_sample_fmt(fmt)) {
            case AV_SAMPLE_FMT_U8: base[index] = uint8_t(int(clip(v, 128)) + 128); break;
            case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t *>(base)[index] = int16_t(clip(v, 32768)); break;
            case AV_SAMPLE_FMT_S32: reinterpret_cast<int32_t *>(base)[index] = int32_t(clip(v, 2147483648.0)); break;
            case AV_SAMPLE_FMT_FLT: reinterpret_cast<float *>(base)[index] = float(v); break;
            case AV_SAMPLE_FMT_DBL: reinterpret_cast<double *>(base)[index] = v; break;
            default: break;
            }
        }
    }
}

// Builds the file-side description from codec parameters: rate and channels always, the full
// linear-PCM layout for the raw PCM codecs in the table, otherwise just a format ID and frames per
// packet.
AudioStreamBasicDescription describeStream(const AVCodecParameters *p)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = p->sample_rate;
    d.mChannelsPerFrame = UInt32(p->ch_layout.nb_channels);
    // Bit depth, float, byte-order and signedness for each raw PCM codec recognised.
    struct Pcm { AVCodecID id; UInt32 bits; bool isFloat; bool big; bool isSigned; };
    static const Pcm table[] = {
        {AV_CODEC_ID_PCM_U8, 8, false, false, false},   {AV_CODEC_ID_PCM_S8, 8, false, false, true},
        {AV_CODEC_ID_PCM_S16LE, 16, false, false, true}, {AV_CODEC_ID_PCM_S16BE, 16, false, true, true},
        {AV_CODEC_ID_PCM_S24LE, 24, false, false, true}, {AV_CODEC_ID_PCM_S24BE, 24, false, true, true},
        {AV_CODEC_ID_PCM_S32LE, 32, false, false, true}, {AV_CODEC_ID_PCM_S32BE, 32, false, true, true},
        {AV_CODEC_ID_PCM_F32LE, 32, true, false, false}, {AV_CODEC_ID_PCM_F32BE, 32, true, true, false},
        {AV_CODEC_ID_PCM_F64LE, 64, true, false, false}, {AV_CODEC_ID_PCM_F64BE, 64, true, true, false},
    };
    for (const Pcm &pcmCodec : table) {
        if (pcmCodec.id != p->codec_id)
            continue;
        d.mFormatID = kAudioFormatLinearPCM;
        d.mFormatFlags = kAudioFormatFlagIsPacked
                         | (pcmCodec.isFloat ? UInt32(kAudioFormatFlagIsFloat) : 0u)
                         | (pcmCodec.big ? UInt32(kAudioFormatFlagIsBigEndian) : 0u)
                         | (pcmCodec.isSigned ? UInt32(kAudioFormatFlagIsSignedInteger) : 0u);
        d.mBitsPerChannel = pcmCodec.bits;
        d.mFramesPerPacket = 1;
        // Packed PCM has one frame per packet; e.g. S24LE stereo gives 24/8*2 = 6 bytes per frame
        // and per packet.
        d.mBytesPerFrame = d.mBytesPerPacket = pcmCodec.bits / 8 * d.mChannelsPerFrame;
        return d;
    }
    // Compressed codecs get a four-character format ID, and any codec not listed gets a
    // placeholder ID.
    switch (p->codec_id) {
    case AV_CODEC_ID_AAC: d.mFormatID = kAudioFormatMPEG4AAC; break;
    case AV_CODEC_ID_MP3: d.mFormatID = fourCC(".mp3"); break;
    case AV_CODEC_ID_ALAC: d.mFormatID = fourCC("alac"); break;
    case AV_CODEC_ID_FLAC: d.mFormatID = fourCC("flac"); break;
    case AV_CODEC_ID_OPUS: d.mFormatID = fourCC("opus"); break;
    default: d.mFormatID = fourCC("????"); break;
    }
    // An unknown or negative frame size is reported as 0.
    d.mFramesPerPacket = UInt32(std::max(p->frame_size, 0));
    return d;
}

// Merges container tags and then stream tags, so a stream tag replaces a container tag with the
// same key. An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous
// entry continues from it. The duration goes in as text with three decimals.
QVariantMap readMetadata(const AvLibrary *av, const AVFormatContext *format, const AVStream *stream, double seconds)
{
    QVariantMap map;
    const AVDictionary *dicts[] = {format->metadata, stream ? stream->metadata : nullptr};
    for (const AVDictionary *dict : dicts) {
        const AVDictionaryEntry *e = nullptr;
        while ((e = av->av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)))
            map.insert(QString::fromUtf8(e->key), QString::fromUtf8(e->value));
    }
    map.insert(QStringLiteral("approximate duration in seconds"), QString::number(seconds, 'f', 3));
    return map;
}

// The file's own format is the client format when the PCM helpers can handle it; otherwise 32-bit
// float, non-interleaved, at the file's rate and channel count.
AudioStreamBasicDescription defaultClientFor(const AudioStreamBasicDescription &file)
{
    if (pcm::isSupported(file))
        return file;
    AudioStreamBasicDescription d{};
    d.mSampleRate = file.mSampleRate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    // Non-interleaved, so the byte counts describe one channel's buffer: 4 bytes per frame.
    d.mBytesPerPacket = d.mBytesPerFrame = 4;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = file.mChannelsPerFrame;
    d.mBitsPerChannel = 32;
    return d;
}

// Decodes the next frame (or drains) into the client-rate queue; false at the end.
bool decodeMore(OpaqueExtAudioFile *f)
{
    // Once the tail has been flushed nothing more can be decoded until a seek clears the flag.
    if (f->decoderDrained)
        return false;
    const AvLibrary *av = f->av;
    const int channels = channelCount(f->codec);
    std::vector<std::vector<double>> planes;
    // Receive first; on EAGAIN feed one packet, or a null packet once input has ended, and try
    // again. Each call returns after at most one decoded frame, which can add nothing to the queue
    // when it lies wholly before discardUntil.
    for (;;) {
        int rc = av->avcodec_receive_frame(f->codec, f->frame);
        if (rc == 0) {
            // The frame's start comes from its best-effort timestamp, shifted by the stream start
            // time and rescaled to samples; e.g. timestamp 90000 in a 1/90000 time base at 44100
            // Hz gives frame 44100. Without a timestamp it continues from the previous frame's
            // end.
            SInt64 start = f->decodedPosition;
            if (f->frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                int64_t ts = f->frame->best_effort_timestamp;
                if (f->stream->start_time != AV_NOPTS_VALUE)
                    ts -= f->stream->start_time;
                start = av->av_rescale_q(ts, f->stream->time_base, AVRational{1, f->codec->sample_rate});
            }
            const int n = f->frame->nb_samples;
            f->decodedPosition = start + n;
            int skip = 0;
            // After a seek, decoding resumes at or before the target, so samples before
            // discardUntil are dropped: target 1000 with a 1024-sample frame starting at 900 skips
            // 100 and keeps 924, and a 512-sample frame starting at 0 is dropped entirely.
            if (start < f->discardUntil)
                skip = int(std::min<SInt64>(n, f->discardUntil - start));
            if (skip < n) {
                frameToPlanes(f->av, f->frame, channels, planes, skip);
                f->resampler->process(planes, size_t(n - skip), f->fifo);
            }
            av->av_frame_unref(f->frame);
            return true;
        }
        // Processing zero frames flushes the resampler's buffered tail into the queue before the
        // drained flag is set.
        if (rc == AVERROR_EOF) {
            std::vector<std::vector<double>> none(static_cast<size_t>(channels));
            f->resampler->process(none, 0, f->fifo);
            f->decoderDrained = true;
            return false;
        }
        // Any other decoder error ends this call without setting decoderDrained.
        if (rc != AVERROR(EAGAIN))
            return false;
        if (f->inputEnded) {
            av->avcodec_send_packet(f->codec, nullptr);
            continue;
        }
        // A read failure, end of file included, marks the input ended and starts draining. Packets
        // from other streams are skipped, and every packet is unreferenced because the decoder
        // does not take ownership of it.
        rc = av->av_read_frame(f->format, f->packet);
        if (rc < 0) {
            f->inputEnded = true;
            av->avcodec_send_packet(f->codec, nullptr);
            continue;
        }
        if (f->packet->stream_index == f->stream->index)
            av->avcodec_send_packet(f->codec, f->packet);
        av->av_packet_unref(f->packet);
    }
}

// Validates a client format and builds a resampler for it: file to client when reading, client to
// file when writing. On any failure the previous resampler and client format stay in place.
OSStatus applyClientFormat(OpaqueExtAudioFile *f, const AudioStreamBasicDescription &client)
{
    if (client.mFormatID != kAudioFormatLinearPCM)
        return kExtAudioFileError_NonPCMClientFormat;
    if (!pcm::isSupported(client) || client.mSampleRate <= 0)
        return kAudioFileUnsupportedDataFormatError;
    const int fileChannels = f->writing ? channelCount(f->codec) : channelCount(f->codec);
    auto resampler = f->writing
        ? std::make_unique<Resampler>(int(client.mChannelsPerFrame), client.mSampleRate,
                                      fileChannels, double(f->codec->sample_rate))
        : std::make_unique<Resampler>(fileChannels, double(f->codec->sample_rate),
                                      int(client.mChannelsPerFrame), client.mSampleRate);
    if (!resampler->isValid())
        return kAudioFileUnsupportedDataFormatError;
    f->resampler = std::move(resampler);
    f->clientFormat = client;
    // The reading queue holds client-rate frames, so it is resized to the client's channels and
    // refilled by seeking back to the current file position rounded to a whole frame; e.g.
    // position 44099.6 seeks to 44100.
    if (!f->writing) {
        // Continue from the same place in the new format.
        f->fifo.assign(client.mChannelsPerFrame, {});
        const SInt64 at = SInt64(std::llround(f->position));
        ExtAudioFileSeek(f, at);
    } else {
        // The writing queue holds file-rate frames, one vector per file channel.
        f->fifo.assign(size_t(fileChannels), {});
    }
    return 0;
}

// Encodes `frames` frames from the front of the queue (all of them at the end).
OSStatus encodeFrames(OpaqueExtAudioFile *f, int frames)
{
    // Passing 0 frames sends a null frame, which starts the encoder draining; after that it
    // accepts no more frames, so only Dispose does this. Every packet then available is rescaled
    // from codec to stream time base and written.
    const AvLibrary *av = f->av;
    const int channels = channelCount(f->codec);
    AVFrame *frame = f->frame;
    // Each call unreferences the frame and gets a fresh buffer, so the buffer sent last time can
    // stay referenced by the encoder.
    if (frames > 0) {
        av->av_frame_unref(frame);
        frame->format = f->codec->sample_fmt;
        frame->nb_samples = frames;
        frame->sample_rate = f->codec->sample_rate;
        av->av_channel_layout_copy(&frame->ch_layout, &f->codec->ch_layout);
        if (av->av_frame_get_buffer(frame, 0) < 0)
            return kAudioFileUnspecifiedError;
        planesToFrame(f->av, f->fifo, frames, frame, channels);
        // The encoded frames are removed from the front of every channel's queue, clamped to each
        // queue's length.
        for (auto &p : f->fifo)
            p.erase(p.begin(), p.begin() + std::min<long>(frames, long(p.size())));
        // pts counts samples in the codec's 1/rate time base, so chunks of 1024 get pts 0, 1024,
        // 2048.
        frame->pts = f->nextPts;
        f->nextPts += frames;
    }
    if (av->avcodec_send_frame(f->codec, frames > 0 ? frame : nullptr) < 0)
        return kAudioFileUnspecifiedError;
    for (;;) {
        int rc = av->avcodec_receive_packet(f->codec, f->packet);
        // EAGAIN means the encoder wants more input and EOF means it is fully drained; both end
        // the call successfully.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        if (rc < 0)
            return kAudioFileUnspecifiedError;
        av->av_packet_rescale_ts(f->packet, f->codec->time_base, f->stream->time_base);
        f->packet->stream_index = f->stream->index;
        if (av->av_interleaved_write_frame(f->format, f->packet) < 0)
            return kAudioFileUnspecifiedError;
    }
    return 0;
}

// Encoders with a fixed frame size, such as 1024 for AAC, are fed exactly that; codecs that accept
// any size, such as raw PCM, get 4096 frames at a time.
int encoderChunk(const OpaqueExtAudioFile *f)
{
    return f->codec->frame_size > 0 ? f->codec->frame_size : 4096;
}

// 8-bit maps to signed S8 in big-endian containers and unsigned U8 otherwise; 64-bit integer and
// any other depth give NONE, which the caller rejects.
AVCodecID pcmCodecFor(const AudioStreamBasicDescription &d, bool bigEndian)
{
    const bool isFloat = d.mFormatFlags & kAudioFormatFlagIsFloat;
    switch (d.mBitsPerChannel) {
    case 8: return bigEndian ? AV_CODEC_ID_PCM_S8 : AV_CODEC_ID_PCM_U8;
    case 16: return bigEndian ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
    case 24: return bigEndian ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
    case 32:
        if (isFloat)
            return bigEndian ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE;
        return bigEndian ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
    case 64: return isFloat ? (bigEndian ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE) : AV_CODEC_ID_NONE;
    default: return AV_CODEC_ID_NONE;
    }
}

} // namespace

// Opens the container, probes it, picks the best audio stream and its decoder, then derives the
// file format, length and metadata and installs the default client format. On every early return
// the unique_ptr deletes the partly built handle.
OSStatus ExtAudioFileOpenURL(const QUrl &url, ExtAudioFileRef *outFile)
{
    if (!outFile)
        return kAudio_ParamError;
    // A non-local URL is used as text and must then exist as a path.
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    if (!QFileInfo::exists(path))
        return kAudioFileNotOpenError; // fnfErr on the system this follows is -43
    // Without the libraries no file can be opened; AvLibrary says why.
    const AvLibrary *av = AvLibrary::get();
    if (!av)
        return kAudioFileNotOpenError;
    auto f = std::make_unique<OpaqueExtAudioFile>(av);
    const QByteArray local = path.toLocal8Bit();
    // On failure avformat_open_input frees the context itself, so the pointer must be null before
    // the destructor runs.
    if (av->avformat_open_input(&f->format, local.constData(), nullptr, nullptr) < 0) {
        f->format = nullptr;
        return kAudioFileInvalidFileError;
    }
    if (av->avformat_find_stream_info(f->format, nullptr) < 0)
        return kAudioFileInvalidFileError;
    const AVCodec *decoder = nullptr;
    int index = av->av_find_best_stream(f->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder)
        return kAudioFileUnsupportedFileTypeError;
    f->stream = f->format->streams[index];
    f->codec = av->avcodec_alloc_context3(decoder);
    av->avcodec_parameters_to_context(f->codec, f->stream->codecpar);
    // Gives the decoder the packet time base, so frame timestamps come out in stream units, which
    // decodeMore rescales to samples.
    f->codec->pkt_timebase = f->stream->time_base;
    if (av->avcodec_open2(f->codec, decoder, nullptr) < 0 || channelCount(f->codec) <= 0
        || f->codec->sample_rate <= 0)
        return kAudioFileUnsupportedDataFormatError;
    f->packet = av->av_packet_alloc();
    f->frame = av->av_frame_alloc();
    f->fileFormat = describeStream(f->stream->codecpar);
    // The stream duration in its own time base is preferred, then the container duration in
    // AV_TIME_BASE units; e.g. a container duration of 2,500,000 at 48000 Hz gives 120000 frames.
    const AVRational rate{1, f->codec->sample_rate};
    if (f->stream->duration != AV_NOPTS_VALUE && f->stream->duration > 0)
        f->totalFrames = av->av_rescale_q(f->stream->duration, f->stream->time_base, rate);
    else if (f->format->duration != AV_NOPTS_VALUE && f->format->duration > 0)
        f->totalFrames = av->av_rescale_q(f->format->duration, AVRational{1, AV_TIME_BASE}, rate);
    f->audioFile.metadata = readMetadata(av, f->format, f->stream,
                                         double(f->totalFrames) / f->codec->sample_rate);
    // The handle is only released to the caller after the client format has been applied
    // successfully.
    OSStatus status = applyClientFormat(f.get(), defaultClientFor(f->fileFormat));
    if (status != 0)
        return status;
    *outFile = f.release();
    return 0;
}

// Maps the file type to a muxer and the description to a codec, opens the encoder, opens the
// output and writes the header, then installs the default client format. Only AIFF, WAVE, M4A and
// CAF are accepted, with linear PCM or AAC, and AAC only in M4A.
OSStatus ExtAudioFileCreateWithURL(const QUrl &url, AudioFileTypeID fileType,
                                   const AudioStreamBasicDescription *streamDesc, const void *,
                                   UInt32 flags, ExtAudioFileRef *outFile)
{
    if (!streamDesc || !outFile)
        return kAudio_ParamError;
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    // An existing file is refused unless the erase flag is passed.
    if (QFileInfo::exists(path) && !(flags & kAudioFileFlags_EraseFile))
        return kAudioFilePermissionsError;

    const char *muxer = nullptr;
    bool bigEndian = false;
    switch (fileType) {
    case kAudioFileAIFFType: muxer = "aiff"; bigEndian = true; break;
    case kAudioFileWAVEType: muxer = "wav"; break;
    case kAudioFileM4AType: muxer = "ipod"; break;
    case kAudioFileCAFType: muxer = "caf"; break;
    default: return kAudioFileUnsupportedFileTypeError;
    }
    AVCodecID codecId = AV_CODEC_ID_NONE;
    // AIFF is always big-endian, CAF follows the description's big-endian flag, WAVE and M4A are
    // little-endian; e.g. 16-bit PCM gives S16BE in AIFF and S16LE in WAVE.
    if (streamDesc->mFormatID == kAudioFormatLinearPCM)
        codecId = pcmCodecFor(*streamDesc, bigEndian || (streamDesc->mFormatFlags & kAudioFormatFlagIsBigEndian && fileType == kAudioFileCAFType));
    else if (streamDesc->mFormatID == kAudioFormatMPEG4AAC)
        codecId = AV_CODEC_ID_AAC;
    if (codecId == AV_CODEC_ID_NONE || streamDesc->mChannelsPerFrame == 0
        || streamDesc->mSampleRate <= 0)
        return kAudioFileUnsupportedDataFormatError;
    // M4A must carry AAC, and every other container must carry PCM.
    if ((fileType == kAudioFileM4AType) != (codecId == AV_CODEC_ID_AAC))
        return kAudioFileUnsupportedDataFormatError;

    // Without the libraries the file cannot be opened for writing; AvLibrary
    // says why.
    const AvLibrary *av = AvLibrary::get();
    if (!av)
        return kAudioFilePermissionsError;
    auto f = std::make_unique<OpaqueExtAudioFile>(av);
    f->writing = true;
    const QByteArray local = path.toLocal8Bit();
    if (av->avformat_alloc_output_context2(&f->format, nullptr, muxer, local.constData()) < 0)
        return kAudioFileUnsupportedFileTypeError;
    const AVCodec *encoder = av->avcodec_find_encoder(codecId);
    if (!encoder)
        return kAudioFileUnsupportedDataFormatError;
    f->stream = av->avformat_new_stream(f->format, nullptr);
    f->codec = av->avcodec_alloc_context3(encoder);
    // The rate is rounded to the nearest integer, so 44100.4 becomes 44100; the layout is the
    // default one for the channel count and the sample format is the first the encoder lists.
    f->codec->sample_rate = int(streamDesc->mSampleRate + 0.5);
    av->av_channel_layout_default(&f->codec->ch_layout, int(streamDesc->mChannelsPerFrame));
    f->codec->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    f->codec->time_base = AVRational{1, f->codec->sample_rate};
    // AAC gets 64 kbit/s per channel, e.g. 128000 for stereo.
    if (codecId == AV_CODEC_ID_AAC)
        f->codec->bit_rate = 64000 * int(streamDesc->mChannelsPerFrame);
    // Containers that need global headers get codec extradata instead of in-band headers; the flag
    // must be set before avcodec_open2.
    if (f->format->oformat->flags & AVFMT_GLOBALHEADER)
        f->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (av->avcodec_open2(f->codec, encoder, nullptr) < 0)
        return kAudioFileUnsupportedDataFormatError;
    // Parameters are copied after the encoder is opened, so they include what opening set up. The
    // muxer may change the stream time base in avformat_write_header, which is why encodeFrames
    // rescales every packet.
    av->avcodec_parameters_from_context(f->stream->codecpar, f->codec);
    f->stream->time_base = f->codec->time_base;
    // Once avio_open succeeds, the destructor's avio_closep closes the file on any later failure.
    if (av->avio_open(&f->format->pb, local.constData(), AVIO_FLAG_WRITE) < 0)
        return kAudioFilePermissionsError;
    if (av->avformat_write_header(f->format, nullptr) < 0)
        return kAudioFileUnspecifiedError;
    f->packet = av->av_packet_alloc();
    f->frame = av->av_frame_alloc();
    f->fileFormat = *streamDesc;
    OSStatus status = applyClientFormat(f.get(), defaultClientFor(*streamDesc));
    if (status != 0)
        return status;
    *outFile = f.release();
    return 0;
}

// For a writer, pushes the resampler tail into the queue, encodes the queue in encoder-sized
// chunks, drains the encoder with a null frame and writes the trailer. The trailer is attempted
// even after a failure, the first failure is the status returned, and the handle is deleted in
// every case.
OSStatus ExtAudioFileDispose(ExtAudioFileRef file)
{
    if (!file)
        return kAudio_ParamError;
    OSStatus status = 0;
    if (file->writing) {
        std::vector<std::vector<double>> none(file->clientFormat.mChannelsPerFrame);
        file->resampler->process(none, 0, file->fifo);
        const int chunk = encoderChunk(file);
        while (status == 0 && !file->fifo.empty() && !file->fifo[0].empty())
            status = encodeFrames(file, int(std::min<size_t>(chunk, file->fifo[0].size())));
        if (status == 0)
            status = encodeFrames(file, 0);
        if (file->av->av_write_trailer(file->format) < 0 && status == 0)
            status = kAudioFileUnspecifiedError;
    }
    delete file;
    return status;
}

// Clamps the request to what every buffer can hold, decodes until the queue has enough or decoding
// stops, packs that many frames and drops them from the queue; e.g. a 4096-byte buffer at 4 bytes
// per frame limits a request of 2000 to 1024.
OSStatus ExtAudioFileRead(ExtAudioFileRef file, UInt32 *ioNumberFrames, AudioBufferList *ioData)
{
    if (!file || !ioNumberFrames || !ioData)
        return kAudio_ParamError;
    if (file->writing)
        return kExtAudioFileError_InvalidOperationOrder;
    const AudioStreamBasicDescription &client = file->clientFormat;
    const UInt32 frameBytes = pcm::bytesPerFrame(client);
    UInt32 wanted = *ioNumberFrames;
    for (UInt32 i = 0; i < ioData->mNumberBuffers; ++i)
        wanted = std::min(wanted, ioData->mBuffers[i].mDataByteSize / frameBytes);
    // Fewer frames than requested come back only when decodeMore stops producing; 0 frames with
    // status 0 marks the end.
    while (file->fifo[0].size() < wanted && decodeMore(file)) {
    }
    const UInt32 got = UInt32(std::min<size_t>(wanted, file->fifo[0].size()));
    pcm::pack(client, file->fifo, 0, got, ioData, 0);
    for (auto &p : file->fifo)
        p.erase(p.begin(), p.begin() + got);
    for (UInt32 i = 0; i < ioData->mNumberBuffers; ++i)
        ioData->mBuffers[i].mDataByteSize = got * frameBytes;
    // The position advances in file frames: 1024 client frames at 48000 Hz from a 44100 Hz file
    // adds 940.8.
    file->position += double(got) * file->codec->sample_rate / client.mSampleRate;
    *ioNumberFrames = got;
    return 0;
}

// Unpacks the client PCM, resamples it onto the file-rate queue, counts the frames added and
// encodes whole chunks; the remainder waits for the next write or for Dispose.
OSStatus ExtAudioFileWrite(ExtAudioFileRef file, UInt32 numberFrames, const AudioBufferList *ioData)
{
    if (!file || !ioData)
        return kAudio_ParamError;
    if (!file->writing)
        return kExtAudioFileError_InvalidOperationOrder;
    std::vector<std::vector<double>> planes;
    pcm::unpack(file->clientFormat, ioData, numberFrames, planes);
    const size_t before = file->fifo[0].size();
    file->resampler->process(planes, numberFrames, file->fifo);
    // Counts file-rate frames after resampling, not the client frames passed in.
    file->totalFrames += SInt64(file->fifo[0].size() - before);
    const int chunk = encoderChunk(file);
    while (file->fifo[0].size() >= size_t(chunk)) {
        OSStatus status = encodeFrames(file, chunk);
        if (status != 0)
            return status;
    }
    return 0;
}

// Converts the file frame to the stream time base plus its start time and seeks back to a point at
// or before it, falling back to the start; e.g. frame 44100 at 44100 Hz with a 1/1000 time base
// gives 1000. Decoder, resampler and queue are then reset, and decodeMore drops samples up to the
// target.
OSStatus ExtAudioFileSeek(ExtAudioFileRef file, SInt64 frameOffset)
{
    if (!file)
        return kAudio_ParamError;
    if (file->writing || frameOffset < 0)
        return kExtAudioFileError_InvalidSeek;
    const AvLibrary *av = file->av;
    const int64_t ts = av->av_rescale_q(frameOffset, AVRational{1, file->codec->sample_rate},
                                    file->stream->time_base)
                     + (file->stream->start_time != AV_NOPTS_VALUE ? file->stream->start_time : 0);
    if (av->av_seek_frame(file->format, file->stream->index, ts, AVSEEK_FLAG_BACKWARD) < 0
        && av->av_seek_frame(file->format, file->stream->index, 0, AVSEEK_FLAG_BACKWARD) < 0)
        return kExtAudioFileError_InvalidSeek;
    av->avcodec_flush_buffers(file->codec);
    file->resampler->reset();
    for (auto &p : file->fifo)
        p.clear();
    file->discardUntil = frameOffset;
    // Only frames without timestamps rely on this value.
    file->decodedPosition = 0;
    file->decoderDrained = false;
    file->inputEnded = false;
    file->position = double(frameOffset);
    return 0;
}

OSStatus ExtAudioFileTell(ExtAudioFileRef file, SInt64 *outFrameOffset)
{
    // A writer reports the file frames produced so far; a reader rounds its fractional position to
    // a whole frame.
    if (!file || !outFrameOffset)
        return kAudio_ParamError;
    *outFrameOffset = file->writing ? file->totalFrames : SInt64(std::llround(file->position));
    return 0;
}

OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID propertyID,
                                 UInt32 *ioPropertyDataSize, void *outPropertyData)
{
    // Each property is a fixed-size value copied out when the buffer is large enough, with the
    // size written reported back. The AudioFile property is a pointer into this handle and is
    // valid until Dispose.
    if (!file || !ioPropertyDataSize || !outPropertyData)
        return kAudio_ParamError;
    auto put = [&](const void *value, UInt32 size) -> OSStatus {
        if (*ioPropertyDataSize < size)
            return kAudioFileBadPropertySizeError;
        std::memcpy(outPropertyData, value, size);
        *ioPropertyDataSize = size;
        return 0;
    };
    switch (propertyID) {
    case kExtAudioFileProperty_FileDataFormat: return put(&file->fileFormat, sizeof(AudioStreamBasicDescription));
    case kExtAudioFileProperty_ClientDataFormat: return put(&file->clientFormat, sizeof(AudioStreamBasicDescription));
    case kExtAudioFileProperty_FileLengthFrames: return put(&file->totalFrames, sizeof(SInt64));
    case kExtAudioFileProperty_AudioFile: {
        AudioFileID id = &file->audioFile;
        return put(&id, sizeof(AudioFileID));
    }
    default: return kExtAudioFileError_InvalidProperty;
    }
}

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID propertyID,
                                 UInt32 propertyDataSize, const void *propertyData)
{
    // Only the client format can be set, on readers and writers alike; for a reader the queue is
    // refilled from the current position.
    if (!file || !propertyData)
        return kAudio_ParamError;
    if (propertyID != kExtAudioFileProperty_ClientDataFormat)
        return kExtAudioFileError_InvalidProperty;
    if (propertyDataSize < sizeof(AudioStreamBasicDescription))
        return kAudioFileBadPropertySizeError;
    return applyClientFormat(file, *static_cast<const AudioStreamBasicDescription *>(propertyData));
}

OSStatus AudioFileGetPropertyInfo(AudioFileID file, AudioFilePropertyID propertyID,
                                  UInt32 *outDataSize, UInt32 *isWritable)
{
    // The info dictionary is exchanged as a pointer to a QVariantMap and cannot be written.
    if (!file)
        return kAudio_ParamError;
    if (propertyID != kAudioFilePropertyInfoDictionary)
        return kAudioFileUnsupportedPropertyError;
    if (outDataSize)
        *outDataSize = sizeof(QVariantMap *);
    if (isWritable)
        *isWritable = 0;
    return 0;
}

OSStatus AudioFileGetProperty(AudioFileID file, AudioFilePropertyID propertyID,
                              UInt32 *ioDataSize, void *outPropertyData)
{
    // Hands out a newly allocated copy of the metadata map, which the caller owns and must delete.
    if (!file || !ioDataSize || !outPropertyData)
        return kAudio_ParamError;
    if (propertyID != kAudioFilePropertyInfoDictionary)
        return kAudioFileUnsupportedPropertyError;
    if (*ioDataSize < sizeof(QVariantMap *))
        return kAudioFileBadPropertySizeError;
    *static_cast<QVariantMap **>(outPropertyData) = new QVariantMap(file->metadata);
    *ioDataSize = sizeof(QVariantMap *);
    return 0;
}

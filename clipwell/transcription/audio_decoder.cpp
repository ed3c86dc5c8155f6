/*
 * Decodes one audio stream of a media file into a single buffer of mono float samples at the
 * speech rate. Packets go from the container to the decoder, drain takes out the frames that are
 * ready, and append_converted resamples each onto the end of the buffer. Decoder and resampler can
 * both hold audio back, so at the end the decoder is flushed first and the resampler second; the
 * reverse order would lose the tail. Cancellation is polled before opening, during reading and
 * before returning.
 */
#include "clipwell/transcription/audio_decoder.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/media/ffmpeg.h"

namespace clipwell {
namespace {

// Ten minutes of 16 kHz samples (38 MB) at most before any audio has been decoded.
constexpr std::int64_t MAX_RESERVED_SECONDS = 600;

ffmpeg::Resampler make_resampler(const AVCodecContext& decoder) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    AVChannelLayout input_layout{};
    // Some streams state only a channel count, or not even that. The default layout for the count
    // stands in: 2 channels become stereo, and a count of 0 is taken as mono.
    if (decoder.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || decoder.ch_layout.nb_channels == 0) {
        av_channel_layout_default(&input_layout,
                                  decoder.ch_layout.nb_channels > 0 ? decoder.ch_layout.nb_channels : 1);
    } else {
        ffmpeg::check(av_channel_layout_copy(&input_layout, &decoder.ch_layout), "无法读取声道布局");
    }
    SwrContext* raw = nullptr;
    const int code = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, SPEECH_SAMPLE_RATE, &input_layout,
                                         decoder.sample_fmt, decoder.sample_rate, 0, nullptr);
    // The resampler context keeps its own copy of the layout, so this one is released here, before
    // the checks below can throw.
    av_channel_layout_uninit(&input_layout);
    ffmpeg::Resampler resampler(raw);
    ffmpeg::check(code, "无法创建重采样器");
    ffmpeg::check(swr_init(resampler.get()), "无法初始化重采样器");
    return resampler;
}

// Grows the buffer to the most the resampler could produce, converts in place, then cuts it back
// to what was written. A null frame feeds no input and flushes the samples held inside the
// resampler.
void append_converted(SwrContext* resampler, const AVFrame* frame, std::vector<float>& samples) {
    const int in_count = frame ? frame->nb_samples : 0;
    // An upper bound that includes samples buffered from earlier calls. A frame of 1024 samples at
    // 48 kHz yields about 341 at 16 kHz, and the bound may be somewhat higher.
    const int capacity = swr_get_out_samples(resampler, in_count);
    if (capacity <= 0) return;
    const std::size_t offset = samples.size();
    samples.resize(offset + static_cast<std::size_t>(capacity));
    // Taken after the resize, which may move the storage. Mono output has one plane, so a single
    // pointer is enough.
    auto* out = reinterpret_cast<std::uint8_t*>(samples.data() + offset);
    // extended_data also covers planar audio with more channels than the frame's fixed data array
    // has room for.
    const int converted = ffmpeg::check(
        swr_convert(resampler, &out, capacity,
                    frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, in_count),
        "音频重采样失败");
    samples.resize(offset + static_cast<std::size_t>(converted));
}

}  // namespace

std::vector<float> decode_audio_for_speech(const std::filesystem::path& path,
                                           const CancellationCheck& cancel_check) {
    _raise_if_cancelled(cancel_check);
    ffmpeg::InputContext input = ffmpeg::open_input(path_to_utf8(path));
    const int stream_index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_index < 0) throw std::runtime_error("媒体文件没有音频流：" + path_to_utf8(path));
    // Lets the demuxer drop packets of the other streams early; the index check in the read loop
    // still handles any that come through.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (static_cast<int>(i) != stream_index) input->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVStream& stream = *input->streams[stream_index];
    ffmpeg::CodecContext decoder = ffmpeg::open_decoder(stream);
    ffmpeg::Resampler resampler = make_resampler(*decoder);
    ffmpeg::Packet packet = ffmpeg::make_packet();
    ffmpeg::Frame frame = ffmpeg::make_frame();

    // The container's claimed duration only sizes a first reservation, in whole seconds so that no claim can
    // overflow, and at most a bounded amount: a header may lie, and the buffer grows with what really
    // arrives.
    std::vector<float> samples;
    if (input->duration > 0) {
        // The duration is in microseconds: 90,500,000 gives 90 + 1 = 91 seconds, which reserves
        // 1,456,000 samples.
        const std::int64_t claimed_seconds = input->duration / AV_TIME_BASE + 1;
        samples.reserve(
            static_cast<std::size_t>(std::min(claimed_seconds, MAX_RESERVED_SECONDS) * SPEECH_SAMPLE_RATE));
    }
    // Empties the decoder after each packet, since one packet may yield several frames or none.
    // EAGAIN means it needs more input, EOF that flushing is complete; both end the loop normally.
    auto drain = [&] {
        for (;;) {
            const int code = avcodec_receive_frame(decoder.get(), frame.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
            ffmpeg::check(code, "音频解码失败");
            append_converted(resampler.get(), frame.get(), samples);
            av_frame_unref(frame.get());
        }
    };
    std::size_t packets = 0;
    for (;;) {
        // Counts packets of every stream that is read, so the first poll in this loop comes at the
        // 256th packet.
        if (++packets % 256 == 0) _raise_if_cancelled(cancel_check);
        const int code = av_read_frame(input.get(), packet.get());
        if (code == AVERROR_EOF) break;
        ffmpeg::check(code, "读取音频数据失败");
        if (packet->stream_index == stream_index) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            // A damaged packet is skipped, as players do; the decoder resynchronises on the next one.
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
                ffmpeg::check(sent, "音频解码失败");
            drain();
        } else {
            av_packet_unref(packet.get());
        }
    }
    // A null packet puts the decoder into draining mode, so the next drain runs until EOF and
    // collects the delayed frames.
    ffmpeg::check(avcodec_send_packet(decoder.get(), nullptr), "音频解码失败");
    drain();
    append_converted(resampler.get(), nullptr, samples);
    _raise_if_cancelled(cancel_check);
    return samples;
}

}  // namespace clipwell

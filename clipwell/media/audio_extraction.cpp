#include "clipwell/media/audio_extraction_internal.h"

#include <optional>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/temporary_file.h"
#include "clipwell/media/ffmpeg.h"
#include "clipwell/media/media_files.h"
#include "clipwell/media/media_files_internal.h"
#include "clipwell/media/wav_writer.h"

namespace clipwell {

namespace fs = std::filesystem;

namespace {

constexpr int DEFAULT_SAMPLE_RATE = 48000;
constexpr int DEFAULT_CHANNELS = 2;
constexpr int SAMPLE_WIDTH = 2;
constexpr AVSampleFormat OUTPUT_FORMAT = AV_SAMPLE_FMT_S16;

// A layout without channel order (only a count) is given the usual order for that count, so the resampler can
// map it; a layout without any channels means the stream did not say, and stereo stands in.
ffmpeg::ChannelLayout usable_layout(const AVChannelLayout& layout, int fallback_channels) {
    if (layout.nb_channels <= 0) return ffmpeg::ChannelLayout::with_default_order(fallback_channels);
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
        return ffmpeg::ChannelLayout::with_default_order(layout.nb_channels);
    return ffmpeg::ChannelLayout(layout);
}

// Converts decoded frames to packed signed 16-bit samples at the output rate and layout and writes them at
// once. The resampler follows the decoded frames: it is set up from the first frame and set up again (after
// flushing what it holds) should the decoder's format change midway.
class PcmConverter {
  public:
    PcmConverter(ffmpeg::ChannelLayout layout, int rate, WavWriter& wav)
        : out_layout_(std::move(layout)), out_rate_(rate), wav_(wav), converted_(ffmpeg::make_frame()) {}

    void convert(const AVFrame& frame) {
        ffmpeg::ChannelLayout in_layout = usable_layout(frame.ch_layout, out_layout_.channels());
        const auto in_format = static_cast<AVSampleFormat>(frame.format);
        if (!resampler_ || !(in_layout == in_layout_) || in_format != in_format_ ||
            frame.sample_rate != in_rate_) {
            if (resampler_) flush();
            resampler_ = ffmpeg::make_resampler(out_layout_, OUTPUT_FORMAT, out_rate_, in_layout, in_format,
                                                frame.sample_rate);
            in_layout_ = std::move(in_layout);
            in_format_ = in_format;
            in_rate_ = frame.sample_rate;
        }
        run(&frame);
    }

    void flush() {
        if (!resampler_) return;
        while (swr_get_out_samples(resampler_.get(), 0) > 0) {
            if (run(nullptr) == 0) break;
        }
    }

  private:
    int run(const AVFrame* input) {
        AVFrame& out = *converted_;
        av_frame_unref(&out);
        ffmpeg::check(av_channel_layout_copy(&out.ch_layout, &out_layout_.get()), "无法复制声道布局");
        out.sample_rate = out_rate_;
        out.format = OUTPUT_FORMAT;
        ffmpeg::check(swr_convert_frame(resampler_.get(), &out, input), "音频重采样失败");
        write(out);
        return out.nb_samples;
    }

    void write(const AVFrame& out) {
        if (out.nb_samples <= 0) return;
        if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(out.format)) &&
            out.ch_layout.nb_channels > 1) {
            throw ClipwellError("音频重采样没有生成交错 PCM 数据。");
        }
        // The plane may be padded beyond its samples; only the samples go to the file.
        const auto size = static_cast<std::size_t>(out.nb_samples) * out.ch_layout.nb_channels * SAMPLE_WIDTH;
        wav_.write(out.data[0], size);
    }

    ffmpeg::ChannelLayout out_layout_;
    int out_rate_;
    WavWriter& wav_;
    ffmpeg::Frame converted_;
    ffmpeg::Resampler resampler_;
    ffmpeg::ChannelLayout in_layout_;
    AVSampleFormat in_format_ = AV_SAMPLE_FMT_NONE;
    int in_rate_ = 0;
};

void extract_into(const fs::path& video_path, const fs::path& temporary, const fs::path& target,
                  const CancellationCheck& cancel_check) {
    ffmpeg::InputContext input = ffmpeg::open_input(path_to_utf8(video_path));
    const int index = ffmpeg::first_stream_of_type(*input, AVMEDIA_TYPE_AUDIO);
    if (index < 0) throw ClipwellError("视频没有音频流：" + path_to_utf8(video_path.filename()));
    const AVStream& stream = *input->streams[index];
    const int rate = stream.codecpar->sample_rate > 0 ? stream.codecpar->sample_rate : DEFAULT_SAMPLE_RATE;
    ffmpeg::ChannelLayout layout = usable_layout(stream.codecpar->ch_layout, DEFAULT_CHANNELS);
    ffmpeg::CodecContext decoder = ffmpeg::open_decoder(stream);

    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    WavWriter wav(temporary, layout.channels(), SAMPLE_WIDTH, rate);
    PcmConverter converter(std::move(layout), rate, wav);

    ffmpeg::Packet packet = ffmpeg::make_packet();
    ffmpeg::Frame frame = ffmpeg::make_frame();
    const auto drain_decoder = [&] {
        for (;;) {
            const int code = avcodec_receive_frame(decoder.get(), frame.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
            ffmpeg::check(code, "无法解码音频");
            _raise_if_cancelled(cancel_check);
            converter.convert(*frame);
            av_frame_unref(frame.get());
        }
    };
    while (ffmpeg::read_packet(*input, *packet)) {
        if (packet->stream_index != index) continue;
        ffmpeg::check(avcodec_send_packet(decoder.get(), packet.get()), "无法解码音频");
        drain_decoder();
    }
    ffmpeg::check(avcodec_send_packet(decoder.get(), nullptr), "无法解码音频");
    drain_decoder();
    converter.flush();
    wav.close();
}

// The temporary file an extraction writes beside `target`: the target's name followed by ".tmp".
fs::path _extraction_temporary_path(const fs::path& target) {
    fs::path temporary = target;
    temporary += ".tmp";
    return temporary;
}

}  // namespace

void _extract_audio_wav(const fs::path& video_path, const fs::path& target,
                        const CancellationCheck& cancel_check) {
    _ensure_media_library();
    const fs::path temporary = _extraction_temporary_path(target);
    const TemporaryFile cleanup(temporary);
    try {
        extract_into(video_path, temporary, target, cancel_check);
        atomic_replace(temporary, target);
    } catch (const ClipwellError&) {
        throw;
    } catch (...) {
        throw ClipwellError("从视频提取独立音频失败：" + error_message(std::current_exception()),
                            std::current_exception());
    }
}

}  // namespace clipwell

#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Ownership of FFmpeg handles and readable FFmpeg errors; every use of the libraries goes through these.
namespace clipwell::ffmpeg {

// av_strerror text of an FFmpeg error code.
std::string error_text(int code);

// A failed FFmpeg call: "{what}: {av_strerror text}".
class Error : public std::runtime_error {
  public:
    Error(const std::string& what, int code)
        : std::runtime_error(what + ": " + error_text(code)), code_(code) {}
    int code() const noexcept { return code_; }

  private:
    int code_;
};

// Throws Error when `code` is negative; returns it otherwise.
inline int check(int code, const std::string& what) {
    if (code < 0) throw Error(what, code);
    return code;
}

struct InputDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct OutputDeleter {
    // Closes the output file when the muxer opened one.
    void operator()(AVFormatContext* context) const;
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct ScalerDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using InputContext = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputContext = std::unique_ptr<AVFormatContext, OutputDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Resampler = std::unique_ptr<SwrContext, ResamplerDeleter>;
using Scaler = std::unique_ptr<SwsContext, ScalerDeleter>;

// Opens `path` (UTF-8) and reads its stream information; throws Error.
InputContext open_input(const std::string& path);
// The two halves of open_input: what the container's header says, then packets read to learn the rest.
InputContext open_input_header(const std::string& path);
void read_stream_info(AVFormatContext& input);
Frame make_frame();
Packet make_packet();
// A decoder context for `stream`, opened; throws Error (or std::runtime_error when no decoder exists).
// `thread_count` 0 lets the decoder use every core.
CodecContext open_decoder(const AVStream& stream, int thread_count = 1);

// Creates `path` (UTF-8) for writing with the muxer named `format_name` (never guessed from the file name);
// throws Error.
OutputContext open_output(const std::string& path, const char* format_name);

// Index of the first stream of `type`, or -1.
int first_stream_of_type(const AVFormatContext& context, AVMediaType type);

// The next packet of `context` in demuxing order into `packet` (which is unreferenced first); false at the
// end of the input; throws Error on a read failure.
bool read_packet(AVFormatContext& context, AVPacket& packet);

// An AVChannelLayout that owns whatever the layout allocated.
class ChannelLayout {
  public:
    ChannelLayout() = default;
    explicit ChannelLayout(const AVChannelLayout& layout) { copy_from(layout); }
    ChannelLayout(const ChannelLayout& other) { copy_from(other.layout_); }
    ChannelLayout& operator=(const ChannelLayout& other) {
        if (this != &other) {
            av_channel_layout_uninit(&layout_);
            copy_from(other.layout_);
        }
        return *this;
    }
    ~ChannelLayout() { av_channel_layout_uninit(&layout_); }

    // The default layout of `channels` channels (stereo for 2, 5.1 for 6, ...).
    static ChannelLayout with_default_order(int channels);

    const AVChannelLayout& get() const noexcept { return layout_; }
    AVChannelLayout* mutable_layout() noexcept { return &layout_; }
    int channels() const noexcept { return layout_.nb_channels; }
    bool operator==(const ChannelLayout& other) const {
        return av_channel_layout_compare(&layout_, &other.layout_) == 0;
    }

  private:
    void copy_from(const AVChannelLayout& layout) {
        check(av_channel_layout_copy(&layout_, &layout), "无法复制声道布局");
    }
    AVChannelLayout layout_{};
};

// A resampler from one sample format, layout and rate to another, initialised; throws Error.
Resampler make_resampler(const ChannelLayout& out_layout, AVSampleFormat out_format, int out_rate,
                         const ChannelLayout& in_layout, AVSampleFormat in_format, int in_rate);

}  // namespace clipwell::ffmpeg

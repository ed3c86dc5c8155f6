#pragma once

#include <memory>
#include <stdexcept>
#include <string>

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
namespace reelnote::ffmpeg {

// av_strerror text of an FFmpeg error code.
std::string error_text(int code);

// A failed FFmpeg call: "{what}: {av_strerror text}".
class Error : public std::runtime_error {
public:
    Error(const std::string& what, int code) : std::runtime_error(what + ": " + error_text(code)), code_(code) {}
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
Frame make_frame();
Packet make_packet();
// A decoder context for `stream`, opened; throws Error (or std::runtime_error when no decoder exists).
CodecContext open_decoder(const AVStream& stream);

}  // namespace reelnote::ffmpeg

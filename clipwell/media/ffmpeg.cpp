/*
 * Wraps the FFmpeg calls for opening, decoding, writing and resampling so that failures become
 * exceptions and handles are released by their smart pointers. A raw handle is given to its owner
 * before the next step that can throw, which keeps a half-finished setup from leaking. Options are
 * set before the matching open or init call, because that call acts on them.
 */
#include "clipwell/media/ffmpeg.h"

namespace clipwell::ffmpeg {

std::string error_text(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    // av_strerror returns a negative value for a code it has no text for; the number is then
    // reported instead.
    if (av_strerror(code, buffer, sizeof buffer) < 0) return "FFmpeg error " + std::to_string(code);
    return buffer;
}

void OutputDeleter::operator()(AVFormatContext* context) const {
    // The file is closed while the context that points to it still exists. Muxers flagged
    // AVFMT_NOFILE do their own I/O, and pb is null when opening the file failed. No trailer is
    // written here, so that must happen before the context is released.
    if (context->pb && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
}

InputContext open_input_header(const std::string& path) {
    AVFormatContext* raw = nullptr;
    // On failure avformat_open_input frees the context itself, so nothing is left to release when
    // check throws.
    check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "无法打开媒体文件");
    return InputContext(raw);
}

void read_stream_info(AVFormatContext& input) {
    check(avformat_find_stream_info(&input, nullptr), "无法读取媒体流信息");
}

InputContext open_input(const std::string& path) {
    InputContext context = open_input_header(path);
    read_stream_info(*context);
    return context;
}

Frame make_frame() {
    Frame frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    return frame;
}

Packet make_packet() {
    Packet packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    return packet;
}

CodecContext open_decoder(const AVStream& stream, int thread_count) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec)
        throw std::runtime_error(std::string("没有可用的解码器：") +
                                 avcodec_get_name(stream.codecpar->codec_id));
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context) throw std::bad_alloc();
    check(avcodec_parameters_to_context(context.get(), stream.codecpar), "无法复制解码参数");
    // The time base and thread count must be in place before avcodec_open2, which sets the decoder
    // up from them.
    context->pkt_timebase = stream.time_base;
    context->thread_count = thread_count;
    check(avcodec_open2(context.get(), codec, nullptr), "无法打开解码器");
    return context;
}

OutputContext open_output(const std::string& path, const char* format_name) {
    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, format_name, path.c_str()), "无法创建输出容器");
    // Owned from here on, so a failing avio_open still frees the context.
    OutputContext context(raw);
    if (!(context->oformat->flags & AVFMT_NOFILE)) {
        check(avio_open(&context->pb, path.c_str(), AVIO_FLAG_WRITE), "无法创建输出文件");
    }
    return context;
}

int first_stream_of_type(const AVFormatContext& context, AVMediaType type) {
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        if (context.streams[i]->codecpar->codec_type == type) return static_cast<int>(i);
    }
    return -1;
}

bool read_packet(AVFormatContext& context, AVPacket& packet) {
    // av_read_frame overwrites the packet without releasing what it held, so reusing one packet in
    // a loop depends on this.
    av_packet_unref(&packet);
    const int code = av_read_frame(&context, &packet);
    // The end of input is tested before check, which would otherwise throw for it, as AVERROR_EOF
    // is negative too.
    if (code == AVERROR_EOF) return false;
    check(code, "无法读取媒体数据");
    return true;
}

ChannelLayout ChannelLayout::with_default_order(int channels) {
    ChannelLayout result;
    av_channel_layout_default(&result.layout_, channels);
    return result;
}

Resampler make_resampler(const ChannelLayout& out_layout, AVSampleFormat out_format, int out_rate,
                         const ChannelLayout& in_layout, AVSampleFormat in_format, int in_rate) {
    // FFmpeg 5.1 takes the layouts through non-const pointers although it only copies them.
    ChannelLayout out_copy(out_layout);
    // Both copies may end with this function, since the resampler keeps its own.
    ChannelLayout in_copy(in_layout);
    SwrContext* raw = nullptr;
    check(swr_alloc_set_opts2(&raw, out_copy.mutable_layout(), out_format, out_rate, in_copy.mutable_layout(),
                              in_format, in_rate, 0, nullptr),
          "无法创建音频重采样器");
    Resampler resampler(raw);
    // Allocation only stores the settings; the resampler cannot convert until swr_init has
    // accepted the combination.
    check(swr_init(resampler.get()), "无法初始化音频重采样器");
    return resampler;
}

}  // namespace clipwell::ffmpeg

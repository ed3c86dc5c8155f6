/*
 * Opens media inputs and decoders as owning handles, with failed FFmpeg calls turned into
 * exceptions. Each raw pointer gets its owner before the next step that can throw, so a failure
 * halfway releases what was already made.
 */
#include "reelnote/media/ffmpeg.h"

namespace reelnote::ffmpeg {

std::string error_text(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0) return "FFmpeg error " + std::to_string(code);
    return buffer;
}

void OutputDeleter::operator()(AVFormatContext* context) const {
    // The file must be closed while the context still exists. Formats flagged AVFMT_NOFILE do
    // without an I/O context of the caller's.
    if (context->pb && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
}

InputContext open_input(const std::string& path) {
    AVFormatContext* raw = nullptr;
    // On failure avformat_open_input frees the context itself, so there is nothing to own until it
    // succeeds.
    check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "无法打开媒体文件");
    InputContext context(raw);
    check(avformat_find_stream_info(context.get(), nullptr), "无法读取媒体流信息");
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

CodecContext open_decoder(const AVStream& stream) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec) throw std::runtime_error(std::string("没有可用的解码器：") + avcodec_get_name(stream.codecpar->codec_id));
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context) throw std::bad_alloc();
    check(avcodec_parameters_to_context(context.get(), stream.codecpar), "无法复制解码参数");
    // Gives the decoder the unit of the packet timestamps; like the copied parameters, it has to
    // be in place before the codec is opened.
    context->pkt_timebase = stream.time_base;
    check(avcodec_open2(context.get(), codec, nullptr), "无法打开解码器");
    return context;
}

}  // namespace reelnote::ffmpeg

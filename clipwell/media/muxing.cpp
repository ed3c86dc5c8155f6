/*
 * Joins one video and one audio stream into an MP4 by copying packets. _mux_video_and_audio clears
 * a leftover temporary file and calls mux_into, which writes header, packets and trailer in that
 * order, while _merge_by_decode_time decides which stream's packet comes next. The merge sees only
 * reader and writer callbacks, so it does not depend on files. The target is replaced only after
 * the temporary file has been reopened and found to hold both stream types.
 */
#include "clipwell/media/muxing_internal.h"

#include <system_error>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/foundation/temporary_file.h"
#include "clipwell/media/media_files.h"
#include "clipwell/media/media_files_internal.h"
#include "clipwell/media/temporary_file_internal.h"

namespace clipwell {

using detail::_merge_by_decode_time;

namespace fs = std::filesystem;

namespace {

// The temporary file a mux writes beside `target`: "." + stem + ".muxing" + extension (".video.muxing.mp4").
fs::path _mux_temporary_path(const fs::path& target) {
    // The leading dot also keeps a half-written file out of the "video." and "audio." families.
    // Staying in the target's directory keeps both names on one file system, as an atomic rename
    // requires.
    fs::path name = ".";
    name += target.stem();
    name += ".muxing";
    name += target.extension();
    return target.parent_path() / name;
}

// The next packet of one sequence that has a decode timestamp; false at its end.
bool next_timed_packet(const PacketReader& read, AVPacket& packet, const CancellationCheck& cancel_check) {
    for (;;) {
        // Releases the previous packet's data before the slot is reused, including that of a
        // packet just dropped for its missing timestamp.
        av_packet_unref(&packet);
        if (!read(packet)) return false;
        // Placed before the timestamp test so that a long run of dropped packets can still be
        // cancelled.
        _raise_if_cancelled(cancel_check);
        if (packet.dts != AV_NOPTS_VALUE) return true;
    }
}

// The reader holds a reference, so `input` must outlive it. Packets of other streams are consumed
// and lost, which is why each merged stream needs an input context of its own.
PacketReader stream_reader(AVFormatContext& input, int stream_index) {
    return [&input, stream_index](AVPacket& packet) {
        while (ffmpeg::read_packet(input, packet)) {
            if (packet.stream_index == stream_index) return true;
        }
        return false;
    };
}

// Stream copy: the output stream takes the input's codec parameters as they are. The codec tag is left to the
// MP4 muxer, since a tag valid in the source container need not be valid in MP4.
AVStream& add_copied_stream(AVFormatContext& output, const AVStream& input) {
    AVStream* stream = avformat_new_stream(&output, nullptr);
    if (!stream) throw std::bad_alloc();
    ffmpeg::check(avcodec_parameters_copy(stream->codecpar, input.codecpar), "无法复制流参数");
    stream->codecpar->codec_tag = 0;
    // Only a hint to the muxer: avformat_write_header may choose another time base, so packets are
    // rescaled to the value read after that call.
    stream->time_base = input.time_base;
    return *stream;
}

void mux_into(const fs::path& video_path, const fs::path& audio_path, const fs::path& temporary,
              const CancellationCheck& cancel_check) {
    ffmpeg::InputContext video_input = ffmpeg::open_input(path_to_utf8(video_path));
    ffmpeg::InputContext audio_input = ffmpeg::open_input(path_to_utf8(audio_path));
    ffmpeg::OutputContext output = ffmpeg::open_output(path_to_utf8(temporary), "mp4");

    const int video_index = ffmpeg::first_stream_of_type(*video_input, AVMEDIA_TYPE_VIDEO);
    const int audio_index = ffmpeg::first_stream_of_type(*audio_input, AVMEDIA_TYPE_AUDIO);
    if (video_index < 0 || audio_index < 0) throw ClipwellError("待合并文件缺少视频流或音频流。");
    const AVStream& video_in = *video_input->streams[video_index];
    const AVStream& audio_in = *audio_input->streams[audio_index];
    AVStream& video_out = add_copied_stream(*output, video_in);
    AVStream& audio_out = add_copied_stream(*output, audio_in);

    ffmpeg::check(avformat_write_header(output.get(), nullptr), "无法写入 MP4 文件头");
    _merge_by_decode_time(
        stream_reader(*video_input, video_index), video_in.time_base,
        stream_reader(*audio_input, audio_index), audio_in.time_base,
        [&](AVPacket& packet, bool is_video) {
            const AVStream& in = is_video ? video_in : audio_in;
            const AVStream& out = is_video ? video_out : audio_out;
            // Each input numbers its streams by itself, so both packets may arrive with index 0;
            // the output index tells them apart.
            packet.stream_index = out.index;
            // For example, a timestamp of 500 at 1/1000 becomes 8000 at 1/16000.
            av_packet_rescale_ts(&packet, in.time_base, out.time_base);
            // The byte position belongs to the source file; -1 marks it as unknown.
            packet.pos = -1;
            // Takes over the packet's reference and leaves the packet blank, so the merge can fill
            // the same slot again.
            ffmpeg::check(av_interleaved_write_frame(output.get(), &packet), "无法写入 MP4 数据");
        },
        cancel_check);
    // Flushes the packets still queued for interleaving and writes the MP4 index, without which
    // the file could not be opened.
    ffmpeg::check(av_write_trailer(output.get()), "无法写入 MP4 文件尾");
    // Closing flushes the last buffered bytes, so its failure is a failed write.
    ffmpeg::check(avio_closep(&output->pb), "无法关闭 MP4 文件");
}

}  // namespace

void detail::_merge_by_decode_time(const PacketReader& read_video, AVRational video_time_base,
                                   const PacketReader& read_audio, AVRational audio_time_base,
                                   const PacketWriter& write, const CancellationCheck& cancel_check) {
    ffmpeg::Packet video = ffmpeg::make_packet();
    ffmpeg::Packet audio = ffmpeg::make_packet();
    bool has_video = next_timed_packet(read_video, *video, cancel_check);
    bool has_audio = next_timed_packet(read_audio, *audio, cancel_check);
    // With video at 0, 40, 80 ms and audio at 0, 21.3, 42.7 ms the order is V0, A0, A21.3, V40,
    // A42.7, V80. Only the side just written is refilled. Once one side has ended, the has_* flags
    // keep its blank packet out of the comparison and the other side drains.
    while (has_video || has_audio) {
        // av_compare_ts compares timestamp × time base exactly; a double would tie distinct times far apart
        // from zero and, worse, round the tie-break between streams differently from packet to packet.
        const bool video_first = has_video && (!has_audio || av_compare_ts(video->dts, video_time_base,
                                                                           audio->dts, audio_time_base) <= 0);
        if (video_first) {
            write(*video, true);
            has_video = next_timed_packet(read_video, *video, cancel_check);
        } else {
            write(*audio, false);
            has_audio = next_timed_packet(read_audio, *audio, cancel_check);
        }
    }
}

fs::path _mux_video_and_audio(const fs::path& video_path, const fs::path& audio_path, const fs::path& target,
                              const DownloadProgress& progress_callback,
                              const CancellationCheck& cancel_check) {
    _raise_if_cancelled(cancel_check);
    const fs::path temporary = _mux_temporary_path(target);
    // A file left by an interrupted run would otherwise still be there if a later step failed
    // before writing.
    _remove_if_present(temporary);
    if (progress_callback) progress_callback(ProgressStatus{.stage = ProgressStage::muxing});
    _ensure_media_library();

    const TemporaryFile cleanup(temporary);
    try {
        mux_into(video_path, audio_path, temporary, cancel_check);
        // Reopening the finished file shows that its header can be read back, before the old
        // target is given up.
        if (!is_complete_video(_media_stream_types(temporary))) {
            throw ClipwellError("合并后的 MP4 不同时包含视频流和音频流。");
        }
        atomic_replace(temporary, target);
    } catch (const ClipwellError&) {
        // Keeps errors that already carry their own message from being wrapped twice; others, such
        // as std::bad_alloc, get the mux message and keep their cause.
        throw;
    } catch (...) {
        throw ClipwellError("合并 Bilibili 音视频失败：" + error_message(std::current_exception()),
                            std::current_exception());
    }
    // Outside the try, so an exception from the callback is not reported as a failed merge.
    if (progress_callback) progress_callback(ProgressStatus{.stage = ProgressStage::finished});
    return target;
}

}  // namespace clipwell

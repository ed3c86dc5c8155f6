/*
 * Reads pictures from a video through FFmpeg: it seeks back to a key frame, decodes forward until
 * a picture's time reaches the wanted moment, and converts that picture to RGB. The state lives in
 * Impl, which opens the input once, sets up the decoder on the first read, and keeps the seek
 * position, decoder and latest picture as one pass that several moments can share. A pass only
 * moves forward, so read_at visits its moments in ascending order and stores each result or error
 * at the index its moment came from.
 */
#include "clipwell/articles/frame_reader.h"
#include "clipwell/articles/frame_reader_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/numbers.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/media/ffmpeg.h"
#include "clipwell/media/media_files.h"
#include "clipwell/media/media_files_internal.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace clipwell {

namespace fs = std::filesystem;

struct VideoFrames::Impl {
    fs::path path;
    std::string name;
    PictureDecoding decoding = PictureDecoding::only_needed;

    // Opening is tried once; a failure is kept in open_error and thrown again by every later call.
    bool open_attempted = false;
    std::exception_ptr open_error;
    ffmpeg::InputContext input;

    // Set as the last step of prepare(), so a failure part way makes the next call repeat the
    // setup.
    bool prepared = false;
    int stream_index = -1;
    AVRational time_base{0, 1};
    ffmpeg::CodecContext decoder;
    ffmpeg::Packet packet;
    ffmpeg::Frame frame;
    ffmpeg::Frame rgb;
    ffmpeg::Scaler scaler;

    // The decoding pass: started by one backward seek and continued for later moments while that gives the
    // pictures a seek of their own would give.
    bool pass_active = false;
    // draining means the file has ended and the decoder is giving up its buffered pictures;
    // exhausted means those are gone too.
    bool draining = false;
    bool exhausted = false;
    bool have_frame = false;  // `frame` holds the latest picture of the pass, at `frame_seconds`
    double frame_seconds = 0.0;
    std::int64_t sent_position =
        AV_NOPTS_VALUE;  // decoding time stamp of the last packet given to the decoder
    int seeks = 0;

    void open() {
        if (!open_attempted) {
            open_attempted = true;
            try {
                input = ffmpeg::open_input(path_to_utf8(path));
            } catch (...) {
                open_error = std::current_exception();
            }
        }
        if (open_error) std::rethrow_exception(open_error);
    }

    void prepare() {
        if (prepared) return;
        _ensure_media_library();
        open();
        stream_index = ffmpeg::first_stream_of_type(*input, AVMEDIA_TYPE_VIDEO);
        if (stream_index < 0) throw ClipwellError("媒体没有视频流：" + name);
        // The demuxer can drop the packets of other streams, such as audio, early. next_frame
        // still checks the index of each packet it gets.
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            if (static_cast<int>(i) != stream_index) input->streams[i]->discard = AVDISCARD_ALL;
        }
        const AVStream& stream = *input->streams[stream_index];
        time_base = stream.time_base;
        decoder = ffmpeg::open_decoder(stream, 0);
        packet = ffmpeg::make_packet();
        frame = ffmpeg::make_frame();
        rgb = ffmpeg::make_frame();
        prepared = true;
    }

    bool has_time_base() const { return time_base.num > 0 && time_base.den > 0; }

    void start_pass(double timestamp) {
        // Cleared until seek and flush have succeeded, so a failed seek does not leave a pass that
        // looks usable.
        pass_active = false;
        // Seconds become stream ticks, cut down so that the target does not lie after the moment:
        // 1.23456 s at a time base of 1/1000 gives 1234. Without a usable time base the pass
        // starts from 0.
        const double units = has_time_base() ? std::trunc(timestamp / av_q2d(time_base)) : 0.0;
        // Negative moments become 0, and the upper bound stays below the largest 64-bit value, so
        // the cast is defined.
        const std::int64_t offset =
            std::isfinite(units) ? static_cast<std::int64_t>(std::clamp(units, 0.0, 9.0e18)) : 0;
        // Counted before the call, so failed seeks count too.
        ++seeks;
        ffmpeg::check(av_seek_frame(input.get(), stream_index, offset, AVSEEK_FLAG_BACKWARD), "无法定位视频");
        // Drops pictures and references from the old position and ends a drain; a decoder that has
        // been drained accepts no new packets until it is flushed.
        avcodec_flush_buffers(decoder.get());
        pass_active = true;
        draining = false;
        exhausted = false;
        have_frame = false;
        sent_position = AV_NOPTS_VALUE;
    }

    // Whether the running pass may serve `timestamp` (not below the moment it last served). A seek of its own
    // would land on the key frame at or before it; when the pass has not yet given that key frame to the
    // decoder, seeking there skips pictures nobody asked for, otherwise decoding on reaches the same pictures
    // without reading them again.
    bool pass_serves(double timestamp) const {
        if (!pass_active) return false;
        // An exhausted pass is kept, so a later moment fails at once in frame_at without another
        // seek. With no position or time base there is nothing to compare, and decoding simply
        // goes on.
        if (exhausted || sent_position == AV_NOPTS_VALUE || !has_time_base()) return true;
        const AVStream* stream = input->streams[stream_index];
        const double units = std::trunc(timestamp / av_q2d(time_base));
        if (!std::isfinite(units) || units >= 9.0e18) return true;
        const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(
            const_cast<AVStream*>(stream), static_cast<std::int64_t>(std::max(0.0, units)),
            AVSEEK_FLAG_BACKWARD);
        // If the last packet sent was at 3000, a key frame at 5000 calls for a new seek, while one
        // at 2500 is already behind and the pass goes on. An index without a matching entry also
        // lets it go on.
        return key == nullptr || key->timestamp <= sent_position;
    }

    // The next picture of the pass with a time stamp into `frame`; false when decoding has ended. Pictures
    // presented before `wanted` (seconds) are only decoded when others depend on them.
    bool next_frame(double wanted, const CancellationCheck& cancel_check) {
        for (;;) {
            // Output is asked for before input, since one packet may yield no picture or several.
            // EAGAIN then means that the decoder needs another packet.
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received == 0) {
                // A picture without a time cannot be compared with the wanted moment, so it is
                // passed over.
                if (frame->pts == AV_NOPTS_VALUE || !has_time_base()) continue;
                frame_seconds = static_cast<double>(frame->pts) * time_base.num / time_base.den;
                have_frame = true;
                return true;
            }
            if (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && draining)) {
                exhausted = true;
                // avcodec_receive_frame releases the old picture even when it returns none, so
                // `frame` no longer holds one.
                have_frame = false;
                return false;
            }
            if (received != AVERROR(EAGAIN)) ffmpeg::check(received, "视频解码失败");
            // Runs once per packet, which lets a long decode between two pictures be cancelled.
            _raise_if_cancelled(cancel_check);
            if (!ffmpeg::read_packet(*input, *packet)) {
                draining = true;
                // A null packet tells the decoder that input has ended, so it releases the
                // pictures it held back for reordering.
                ffmpeg::check(avcodec_send_packet(decoder.get(), nullptr), "视频解码失败");
                continue;
            }
            if (packet->stream_index != stream_index) continue;
            // Decoding time is preferred because packets arrive in that order, while presentation
            // times can jump back and forth.
            sent_position = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            // The comparison is strict, as a picture exactly at `wanted` is an answer. A packet
            // without a presentation time counts as not before it and is decoded in full.
            const bool before_wanted =
                packet->pts != AV_NOPTS_VALUE && has_time_base() &&
                static_cast<double>(packet->pts) * time_base.num / time_base.den < wanted;
            // Read by the decoder for each packet as it is sent, also when it decodes on several threads.
            decoder->skip_frame = decoding == PictureDecoding::only_needed && before_wanted
                                      ? AVDISCARD_NONREF
                                      : AVDISCARD_DEFAULT;
            // EAGAIN is not expected here, because the decoder has just asked for input above.
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            // A damaged packet is skipped, as players do; the decoder resynchronises on the next one.
            if (sent < 0 && sent != AVERROR_INVALIDDATA) ffmpeg::check(sent, "视频解码失败");
        }
    }

    RgbFrame to_rgb(const AVFrame& source) {
        // release() hands the old context over, since sws_getCachedContext either returns it again
        // or frees it and creates another when size or format has changed.
        scaler.reset(sws_getCachedContext(
            scaler.release(), source.width, source.height, static_cast<AVPixelFormat>(source.format),
            source.width, source.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler) throw std::runtime_error("无法创建图像转换器");
        // Colours as the stream declares them (HD video is BT.709); unknown means the usual default.
        const int colorspace =
            source.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : source.colorspace;
        // Only a stream marked as JPEG range is read as full range; the RGB side is always full
        // range. Brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, leave the picture
        // unadjusted.
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(colorspace),
                                 source.color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        // The frame is reused between calls, so its previous buffer has to go before a new one is
        // allocated.
        av_frame_unref(rgb.get());
        rgb->format = AV_PIX_FMT_RGB24;
        rgb->width = source.width;
        rgb->height = source.height;
        ffmpeg::check(av_frame_get_buffer(rgb.get(), 0), "无法分配图像缓冲");
        sws_scale(scaler.get(), source.data, source.linesize, 0, source.height, rgb->data, rgb->linesize);
        RgbFrame result{source.width, source.height, {}};
        result.pixels.resize(result.row_bytes() * static_cast<std::size_t>(source.height));
        // Copied row by row because FFmpeg may pad its rows: a width of 854 needs 2562 bytes,
        // which an alignment of 64 would stretch to 2624.
        for (int row = 0; row < source.height; ++row) {
            std::memcpy(result.pixels.data() + result.row_bytes() * static_cast<std::size_t>(row),
                        rgb->data[0] + static_cast<std::ptrdiff_t>(row) * rgb->linesize[0],
                        result.row_bytes());
        }
        return result;
    }

    // With pictures at 1.96, 2.00 and 2.04, the moment 2.00 gets the second. Moments 2.02 and 2.03
    // after it both get the third, the latter from `frame` without further decoding. The time
    // returned is the picture's own, not the one asked for.
    TimedFrame frame_at(double timestamp, const CancellationCheck& cancel_check) {
        if (!pass_serves(timestamp)) start_pass(timestamp);
        for (;;) {
            if (have_frame && frame_seconds >= timestamp) return {frame_seconds, to_rgb(*frame)};
            if (exhausted || !next_frame(timestamp, cancel_check)) {
                throw ClipwellError("无法在 " + format_fixed(timestamp, 1) + " 秒读取视频帧。");
            }
        }
    }
};

// Touches no file; a path that cannot be opened shows up in duration() or read_at().
VideoFrames::VideoFrames(const fs::path& path, PictureDecoding decoding) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->decoding = decoding;
    impl_->name = path_to_utf8(path.filename());
}

// Defined here because destroying impl_ needs the complete Impl.
VideoFrames::~VideoFrames() = default;

double VideoFrames::duration() {
    // Needs only the open container, not a video stream or decoder.
    try {
        _ensure_media_library();
        impl_->open();
    } catch (const ClipwellError&) {
        throw;
    } catch (const std::exception& error) {
        throw ClipwellError("无法读取视频时长：" + impl_->name + "：" + error.what(),
                            std::current_exception());
    }
    if (impl_->input->duration == AV_NOPTS_VALUE) throw ClipwellError("无法读取视频时长：" + impl_->name);
    // FFmpeg gives the container's duration in microseconds: 12500000 becomes 12.5.
    return static_cast<double>(impl_->input->duration) / AV_TIME_BASE;
}

std::vector<FrameOutcome> VideoFrames::read_at(const std::vector<double>& timestamps,
                                               const CancellationCheck& cancel_check) {
    std::vector<FrameOutcome> outcomes(timestamps.size());
    // Call it only inside a catch block, as it takes the exception being handled as the cause.
    auto media_failure = [&](const std::exception& error) {
        return std::make_exception_ptr(
            ClipwellError("视频抽帧失败：" + impl_->name + "：" + error.what(), std::current_exception()));
    };
    try {
        // A failure here concerns the whole file, so every moment gets the same error.
        impl_->prepare();
    } catch (const ClipwellError&) {
        for (auto& outcome : outcomes) outcome.error = std::current_exception();
        return outcomes;
    } catch (const std::exception& error) {
        const std::exception_ptr failure = media_failure(error);
        for (auto& outcome : outcomes) outcome.error = failure;
        return outcomes;
    }

    std::vector<std::size_t> order(timestamps.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts indices, not values: moments {9, 3, 5} are visited as 1, 2, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return timestamps[a] < timestamps[b]; });
    for (const std::size_t index : order) {
        _raise_if_cancelled(cancel_check);
        try {
            outcomes[index].frame = impl_->frame_at(timestamps[index], cancel_check);
        } catch (const DownloadCancelled&) {
            throw;
        } catch (const ClipwellError&) {
            // The pass is left as it is, so after the end of the video the remaining moments fail
            // without seeking.
            outcomes[index].error = std::current_exception();
        } catch (const std::exception& error) {
            outcomes[index].error = media_failure(error);
            // The next moment starts afresh, as its own read would.
            impl_->pass_active = false;
        }
    }
    return outcomes;
}

int VideoFrames::seeks() const {
    return impl_->seeks;
}

double _video_duration(const fs::path& path) {
    return VideoFrames(path).duration();
}

TimedFrame _read_frame_at(const fs::path& path, double timestamp, const CancellationCheck& cancel_check) {
    // The outcome is moved out before the temporary reader and its vector are destroyed at the end
    // of this statement.
    FrameOutcome outcome = std::move(VideoFrames(path).read_at({timestamp}, cancel_check).front());
    if (outcome.error) std::rethrow_exception(outcome.error);
    // The frame is present here, since read_at fills either it or the error for each moment.
    return std::move(*outcome.frame);
}

}  // namespace clipwell

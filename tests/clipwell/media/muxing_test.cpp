/*
 * Joins a video-only and an audio-only file into one MP4 and checks the result, first through
 * _mux_video_and_audio on real media files, then through _merge_by_decode_time on scripted
 * timestamps with no file at all. The file tests take packet sizes, codecs, file bytes and
 * directory entry counts before and after a mux, so that a re-encode, a changed input or a
 * leftover temporary file shows up. The merge tests replace the demuxers with small readers and
 * compare the exact order of writes. Each file test works on copies in its own directory, because
 * the cached fixtures are shared between test processes.
 */
#include <gtest/gtest.h>

#include <deque>

#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/media/ffmpeg.h"
#include "clipwell/media/media_files.h"
#include "clipwell/media/media_files_internal.h"
#include "clipwell/media/muxing_internal.h"
#include "media_fixtures.h"
#include "test_support.h"

namespace clipwell {
namespace {

using ::clipwell::detail::_merge_by_decode_time;

namespace fs = std::filesystem;
using clipwell::testing::audio_only;
using clipwell::testing::combined;
using clipwell::testing::copy_media;
using clipwell::testing::read_file_bytes;
using clipwell::testing::TempDir;
using clipwell::testing::video_only;
using clipwell::testing::write_file_bytes;

// A dts counts in units of its stream's time_base, so the two are kept together; values from
// different streams can be compared only with both bases at hand.
struct PacketInfo {
    AVMediaType type;
    int64_t dts;
    AVRational time_base;
    int size;
};

// Every packet of `path` in demuxing order.
std::vector<PacketInfo> packets_of(const fs::path& path) {
    ffmpeg::InputContext input = ffmpeg::open_input(path_to_utf8(path));
    ffmpeg::Packet packet = ffmpeg::make_packet();
    std::vector<PacketInfo> result;
    while (ffmpeg::read_packet(*input, *packet)) {
        // The fields are copied by value, so the result stays usable after the input and the
        // packet are gone.
        const AVStream& stream = *input->streams[packet->stream_index];
        result.push_back({stream.codecpar->codec_type, packet->dts, stream.time_base, packet->size});
    }
    return result;
}

// The payload sizes of the packets of the first stream of `type`: equal sequences mean a stream copy.
std::vector<int> sizes_of(const std::vector<PacketInfo>& packets, AVMediaType type) {
    std::vector<int> sizes;
    for (const PacketInfo& packet : packets) {
        // Packets without a decode time are left out because the merge drops them too; counted,
        // they would make a faithful copy look short. The filter goes by type, not stream index,
        // so the sizes belong to one stream only when the file has a single stream of that type.
        if (packet.type == type && packet.dts != AV_NOPTS_VALUE) sizes.push_back(packet.size);
    }
    return sizes;
}

// The list follows stream order, so comparing it with {H264, AAC} also pins the video as stream 0
// and the audio as stream 1.
std::vector<AVCodecID> codecs_of(const fs::path& path) {
    ffmpeg::InputContext input = ffmpeg::open_input(path_to_utf8(path));
    std::vector<AVCodecID> codecs;
    for (unsigned i = 0; i < input->nb_streams; ++i) codecs.push_back(input->streams[i]->codecpar->codec_id);
    return codecs;
}

// Counts direct children only: a subdirectory is one entry whatever it holds. Names that start
// with a dot count as well, which is how a leftover such as ".video.muxing.mp4" is noticed.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

// When nothing is thrown the caller gets a marker text, so its comparison fails and prints that
// marker. An exception that is not a ClipwellError passes through and fails the test.
template <typename Call>
std::string message_of(Call&& call) {
    try {
        call();
    } catch (const ClipwellError& error) {
        return error.what();
    }
    return "(no ClipwellError)";
}

TEST(Mux, ReplacesTheVideoOnlyFileInPlaceWithBothStreamsCopied) {
    TempDir dir;
    const fs::path video = copy_media(video_only(3.0), dir / "video.mp4");
    const fs::path audio = copy_media(audio_only(3.0), dir / "audio.m4a");
    const fs::path temporary = dir / ".video.muxing.mp4";
    // The name must match the temporary file the mux uses for the target video.mp4; otherwise the
    // check in the progress callback would prove nothing about stale files.
    write_file_bytes(temporary, "left by a killed run");
    // Read before the mux, since the target is the video input itself and its old packets are gone
    // afterwards.
    const std::vector<PacketInfo> video_packets = packets_of(video);
    const std::vector<PacketInfo> audio_packets = packets_of(audio);
    const std::string audio_bytes = read_file_bytes(audio);

    std::vector<ProgressStage> statuses;
    const fs::path result = _mux_video_and_audio(video, audio, video, [&](const ProgressStatus& status) {
        statuses.push_back(status.stage);
        EXPECT_EQ(status, ProgressStatus{.stage = status.stage});  // a stage and nothing else
        if (status.stage == ProgressStage::muxing) {
            EXPECT_FALSE(fs::exists(temporary));  // the stale file went before the mux began
            EXPECT_EQ(_media_stream_types(video), StreamTypes{"video"});  // not replaced yet
        }
    });

    EXPECT_EQ(result, video);
    EXPECT_EQ(statuses, (std::vector<ProgressStage>{ProgressStage::muxing, ProgressStage::finished}));
    EXPECT_EQ(_media_stream_types(video), (StreamTypes{"audio", "video"}));
    EXPECT_EQ(codecs_of(video), (std::vector<AVCodecID>{AV_CODEC_ID_H264, AV_CODEC_ID_AAC}));
    const std::vector<PacketInfo> muxed = packets_of(video);
    EXPECT_EQ(sizes_of(muxed, AVMEDIA_TYPE_VIDEO), sizes_of(video_packets, AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(sizes_of(muxed, AVMEDIA_TYPE_AUDIO), sizes_of(audio_packets, AVMEDIA_TYPE_AUDIO));
    // The total also counts what sizes_of skips: packets without a decode time and packets of any
    // other stream type.
    EXPECT_EQ(muxed.size(), video_packets.size() + audio_packets.size());
    // Interleaved by decode time, so a player never waits on one stream while the other piles up.
    for (std::size_t i = 1; i < muxed.size(); ++i) {
        // The two tracks may use different time bases, so raw dts values do not compare.
        // av_compare_ts weighs each with its own base and gives 0 for equal times, which is
        // allowed here.
        EXPECT_LE(av_compare_ts(muxed[i - 1].dts, muxed[i - 1].time_base, muxed[i].dts, muxed[i].time_base),
                  0)
            << "packet " << i;
    }
    EXPECT_EQ(read_file_bytes(audio), audio_bytes);
    EXPECT_EQ(entries(dir.path()), 2u);  // video.mp4 and audio.m4a, no temporary file
}

// The video source carries an audio track of its own. Opus in the target, with the packet sizes of
// audio.webm, shows that the sound came from the second input and not from the Matroska file.
TEST(Mux, TakesTheFirstVideoAndAudioStreamOfAnyContainer) {
    TempDir dir;
    const fs::path video = copy_media(combined(2.0, ".mkv"), dir / "video-source.mkv");
    const fs::path audio = copy_media(audio_only(2.0, ".webm"), dir / "audio.webm");
    const fs::path target = dir / "out" / "video.mp4";
    fs::create_directory(dir / "out");
    write_file_bytes(target, "an older result");

    EXPECT_EQ(_mux_video_and_audio(video, audio, target), target);
    EXPECT_EQ(codecs_of(target), (std::vector<AVCodecID>{AV_CODEC_ID_H264, AV_CODEC_ID_OPUS}));
    EXPECT_EQ(sizes_of(packets_of(target), AVMEDIA_TYPE_AUDIO),
              sizes_of(packets_of(audio), AVMEDIA_TYPE_AUDIO));
    // Only the target sits in this subdirectory, so one entry means that the older result was
    // replaced and no temporary file stayed beside it.
    EXPECT_EQ(entries(dir / "out"), 1u);
}

TEST(Mux, FailuresLeaveInputsAndTargetAsTheyWereAndNoTemporaryFile) {
    TempDir dir;
    const fs::path video = copy_media(video_only(2.0), dir / "video.mp4");
    const fs::path audio = copy_media(audio_only(2.0), dir / "audio.m4a");
    const fs::path silent = copy_media(video_only(1.0), dir / "silent.mp4");
    const fs::path cut = dir / "cut.m4a";
    // The first 4000 bytes are too few for FFmpeg to open the M4A, so this input fails while being
    // opened, not halfway through the copying.
    clipwell::testing::write_truncated_copy(audio, cut, 4000);
    clipwell::testing::MediaRecipe vp8_recipe = video_only(1.0);
    vp8_recipe.extension = ".webm";
    const fs::path vp8 = copy_media(vp8_recipe, dir / "vp8.webm");
    const std::string video_bytes = read_file_bytes(video);
    // Counted after every input has been made, so any difference later comes from the mux. The
    // target in each case is video.mp4, which already exists and must keep its bytes.
    const std::size_t files = entries(dir.path());

    struct Case {
        fs::path video;
        fs::path audio;
        std::string message;
    };
    const std::string cannot_open = "合并 Bilibili 音视频失败：无法打开媒体文件: ";
    const std::vector<Case> cases = {
        {video, silent, "待合并文件缺少视频流或音频流。"},
        {audio, audio, "待合并文件缺少视频流或音频流。"},
        {video, cut, cannot_open + ffmpeg::error_text(AVERROR_INVALIDDATA)},
        {dir / "absent.mp4", audio, cannot_open + ffmpeg::error_text(AVERROR(ENOENT))},
        // The MP4 muxer has no tag for VP8.
        {vp8, audio, "合并 Bilibili 音视频失败：无法写入 MP4 文件头: " + ffmpeg::error_text(AVERROR(EINVAL))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.video.filename() << " + " << c.audio.filename());
        std::vector<ProgressStage> statuses;
        EXPECT_EQ(message_of([&] {
                      _mux_video_and_audio(c.video, c.audio, video, [&](const ProgressStatus& status) {
                          statuses.push_back(status.stage);
                      });
                  }),
                  c.message)
            << c.video << " + " << c.audio;
        // The muxing stage is reported before the inputs are opened, as the absent file shows, and
        // finished must not follow a failure.
        EXPECT_EQ(statuses, std::vector<ProgressStage>{ProgressStage::muxing});
        EXPECT_EQ(read_file_bytes(video), video_bytes);
        EXPECT_EQ(entries(dir.path()), files);
    }

    // A lower-level failure keeps FFmpeg's error as the cause of the message.
    try {
        _mux_video_and_audio(video, cut, video);
        FAIL() << "no error";
    } catch (const ClipwellError& error) {
        // The cause is a stored exception, so its type can be tested only by throwing it again; a
        // null cause would break the precondition of std::rethrow_exception.
        EXPECT_THROW(std::rethrow_exception(error.cause()), ffmpeg::Error);
    }
}

TEST(Mux, CancellationStopsWithinAPacketAndLeavesNothingBehind) {
    TempDir dir;
    const fs::path video = copy_media(video_only(3.0), dir / "video-source.mp4");
    const fs::path audio = copy_media(audio_only(3.0), dir / "audio.m4a");
    const std::string video_bytes = read_file_bytes(video);
    const std::string audio_bytes = read_file_bytes(audio);
    const std::size_t packets = packets_of(video).size() + packets_of(audio).size();

    // The first check comes before any packet is read, so 1 stops the mux before it starts, 2 at
    // the first packet and 10 at the ninth, when the copying is under way.
    for (const int stop_at : {1, 2, 10}) {
        SCOPED_TRACE(::testing::Message() << "stop at check " << stop_at);
        int checks = 0;
        EXPECT_THROW(
            _mux_video_and_audio(video, audio, dir / "video.mp4", {}, [&] { return ++checks >= stop_at; }),
            DownloadCancelled);
        // Once the check has answered true it must not be asked again.
        EXPECT_EQ(checks, stop_at);
        EXPECT_EQ(read_file_bytes(video), video_bytes);
        EXPECT_EQ(read_file_bytes(audio), audio_bytes);
        // The two entries are the inputs: neither a partial target nor a temporary file remains.
        EXPECT_EQ(entries(dir.path()), 2u);
    }

    // Uncancelled, the check runs once before the mux and once per packet read.
    int checks = 0;
    // The counter rises from 0, so this condition is never true and the check counts without
    // cancelling.
    _mux_video_and_audio(video, audio, dir / "video.mp4", {}, [&] { return ++checks < 0; });
    EXPECT_EQ(static_cast<std::size_t>(checks), 1 + packets);
}

// A scripted packet sequence for the merge: decode timestamps, AV_NOPTS_VALUE for a packet without one.
PacketReader script(std::deque<int64_t> timestamps, int tag) {
    // The remaining timestamps live in the closure, hence mutable: each call hands out one packet,
    // and false tells the merge that this stream has ended.
    return [timestamps = std::move(timestamps), tag](AVPacket& packet) mutable {
        if (timestamps.empty()) return false;
        packet.dts = timestamps.front();
        // The count is taken before the pop, so three packets with tag 1 get 1003, 1002 and 1001.
        // Numbers from two scripts stay apart while each has fewer than 1000 packets.
        packet.pos = tag * 1000 + static_cast<int64_t>(timestamps.size());  // identifies the packet
        timestamps.pop_front();
        return true;
    };
}

struct Written {
    bool video;
    int64_t dts;
    bool operator==(const Written&) const = default;
};

// Runs the merge without cancelling and returns the order of writes. A non-null checks receives
// the number of times the cancel check was asked.
std::vector<Written> merge(std::deque<int64_t> video, AVRational video_tb, std::deque<int64_t> audio,
                           AVRational audio_tb, int* checks = nullptr) {
    std::vector<Written> written;
    _merge_by_decode_time(
        script(std::move(video), 1), video_tb, script(std::move(audio), 2), audio_tb,
        [&](AVPacket& packet, bool is_video) {
            written.push_back({is_video, packet.dts});
        },
        [checks] {
            if (checks) ++*checks;
            return false;
        });
    return written;
}

// Besides the tie at 40 ms, 3840/48000 s is 80 ms and ties with the last video packet. The audio
// packet at 4800, or 100 ms, comes after the video has run out, so the rest of one stream must
// still be written when the other ends.
TEST(MuxOrder, DecodeTimeOrderVideoFirstOnTiesPacketsWithoutTimestampDropped) {
    const int64_t none = AV_NOPTS_VALUE;
    int checks = 0;
    // 40 ms in milliseconds and in 1/48000 s: equal times, video first.
    EXPECT_EQ(
        merge({0, 40, none, 80}, {1, 1000}, {0, 1920, none, 3840, 4800}, {1, 48000}, &checks),
        (std::vector<Written>{
            {true, 0}, {false, 0}, {true, 40}, {false, 1920}, {true, 80}, {false, 3840}, {false, 4800}}));
    // There are 4 video and 5 audio packets. The reads that find a script empty are not counted,
    // or the sum would be higher.
    EXPECT_EQ(checks, 9);  // every packet read, the dropped ones included

    // Each sequence keeps its own order even when its timestamps go back.
    EXPECT_EQ(merge({10, 5}, {1, 1}, {7}, {1, 1}), (std::vector<Written>{{false, 7}, {true, 10}, {true, 5}}));
    EXPECT_EQ(merge({}, {1, 1}, {none, 3}, {1, 1}), (std::vector<Written>{{false, 3}}));
    // A stream made up only of packets without timestamps ends like an empty one.
    EXPECT_TRUE(merge({none}, {1, 1}, {}, {1, 1}).empty());
}

// Video wins ties, so any rounding that made the two times equal would put the video packet first.
// In the second case, 1/3 s cut to whole nanoseconds would be 333333333, the same as the audio
// time.
TEST(MuxOrder, DecodeTimesCompareAsExactFractions) {
    // 2^53 + 1/3 s against 2^53 s: as doubles both are 2^53 and the video packet would go first.
    const int64_t two_53 = int64_t{1} << 53;
    EXPECT_EQ(merge({3 * two_53 + 1}, {1, 3}, {two_53}, {1, 1}),
              (std::vector<Written>{{false, two_53}, {true, 3 * two_53 + 1}}));
    // 1/3 s against 0.333333333 s in nanoseconds.
    EXPECT_EQ(merge({1}, {1, 3}, {333333333}, {1, 1000000000}),
              (std::vector<Written>{{false, 333333333}, {true, 1}}));
}

TEST(MuxOrder, CancellationInsideTheMergeStopsAtOnePacket) {
    // Declared outside the call because the merge ends by throwing; what was written up to then is
    // still needed. The two zeros expected below are one packet from each stream.
    std::vector<int64_t> written;
    int checks = 0;
    EXPECT_THROW(
        _merge_by_decode_time(
            script({0, 1, 2, 3}, 1), {1, 1}, script({0, 1, 2, 3}, 2), {1, 1},
            [&](AVPacket& packet, bool) { written.push_back(packet.dts); }, [&] { return ++checks == 4; }),
        DownloadCancelled);
    // Read v0, a0; write v0; read v1; write a0 (0 < 1); the fourth read is cancelled before a1 is written.
    EXPECT_EQ(written, (std::vector<int64_t>{0, 0}));
}

}  // namespace
}  // namespace clipwell

/*
 * Checks _extract_audio_wav by reading back the bytes it writes. Short generated clips go in,
 * header_of parses the WAV header, and the sample data is compared with what the ffmpeg tool
 * decodes from the same input. Further tests cover truncated input, an audio stream without
 * packets, older files in the way, failures and cancellation. Where a test counts the entries of a
 * folder, the count shows that no temporary file stayed behind, so a helper file put there must be
 * gone before the count.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "clipwell/foundation/errors.h"
#include "clipwell/media/audio_extraction_internal.h"
#include "clipwell/media/ffmpeg.h"
#include "media_fixtures.h"
#include "test_support.h"

namespace clipwell {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::audio_only;
using clipwell::testing::combined;
using clipwell::testing::copy_media;
using clipwell::testing::MediaRecipe;
using clipwell::testing::read_file_bytes;
using clipwell::testing::TempDir;
using clipwell::testing::video_only;
using clipwell::testing::write_file_bytes;

struct WavHeader {
    std::string riff, wave, fmt, data;
    uint32_t riff_size, fmt_size, data_size, sample_rate, byte_rate;
    uint16_t format, channels, block_align, bits;
};

// Reads a little-endian value by starting at the highest byte and shifting down to the lowest. The
// bytes 80 BB 00 00 give 0x0000BB80, which is 48000. The cast to unsigned char keeps bytes from
// 0x80 up from being sign-extended into the higher bits.
uint32_t u32(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
// The low byte comes first here too: 02 00 gives 2.
uint16_t u16(const std::string& bytes, std::size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Reads at fixed offsets, which fits only a 16-byte fmt chunk directly followed by the data chunk:
// "data" at 36, its size at 40, samples from 44. The order of the values must match the member
// order of WavHeader, since this is aggregate initialisation.
WavHeader header_of(const std::string& bytes) {
    EXPECT_GE(bytes.size(), 44u);
    return {bytes.substr(0, 4), bytes.substr(8, 4), bytes.substr(12, 4), bytes.substr(36, 4), u32(bytes, 4),
            u32(bytes, 16),     u32(bytes, 40),     u32(bytes, 24),      u32(bytes, 28),      u16(bytes, 20),
            u16(bytes, 22),     u16(bytes, 32),     u16(bytes, 34)};
}

// The first audio stream decoded by the ffmpeg tool to raw signed 16-bit samples at the stream's own rate and
// channel count: what the WAV's data must hold, byte for byte.
std::string reference_pcm(const fs::path& source, const TempDir& dir) {
    const fs::path raw = dir / "reference.raw";
    clipwell::testing::run_ffmpeg(
        {"-i", source.string(), "-map", "0:a:0", "-f", "s16le", "-c:a", "pcm_s16le", raw.string()});
    std::string bytes = read_file_bytes(raw);
    // The raw file lies in the test's own folder, so it has to go before the entries are counted.
    fs::remove(raw);
    return bytes;
}

// Counts direct children only; a subfolder counts as one entry.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

MediaRecipe with_audio(MediaRecipe recipe, int sample_rate, int channels) {
    recipe.sample_rate = sample_rate;
    recipe.channels = channels;
    return recipe;
}

TEST(ExtractAudioWav, CanonicalHeaderAtTheSourceRateAndLayoutWithEveryDecodedSample) {
    struct Case {
        MediaRecipe recipe;
        uint32_t rate;
        uint16_t channels;
    };
    // The cases without with_audio take rate and channel count from the recipe's defaults.
    const std::vector<Case> cases = {
        {combined(2.0, ".mp4"), 48000, 2},
        {with_audio(combined(2.0, ".mp4"), 44100, 1), 44100, 1},
        {with_audio(combined(2.0, ".mkv"), 48000, 6), 48000, 6},
        {combined(2.0, ".webm"), 48000, 2},
        {with_audio(audio_only(1.5, ".m4a"), 22050, 2), 22050, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe.key());
        TempDir dir;
        // The copy is named video.mp4 for Matroska, WebM and M4A content as well, so extraction
        // cannot depend on the extension matching the container.
        const fs::path video = copy_media(c.recipe, dir / "video.mp4");
        const fs::path target = dir / "audio.wav";
        _extract_audio_wav(video, target);

        const std::string bytes = read_file_bytes(target);
        const WavHeader header = header_of(bytes);
        SCOPED_TRACE(c.recipe.key());
        EXPECT_EQ(header.riff, "RIFF");
        EXPECT_EQ(header.wave, "WAVE");
        EXPECT_EQ(header.fmt, "fmt ");
        EXPECT_EQ(header.data, "data");
        EXPECT_EQ(header.fmt_size, 16u);
        EXPECT_EQ(header.format, 1u);
        EXPECT_EQ(header.channels, c.channels);
        EXPECT_EQ(header.sample_rate, c.rate);
        EXPECT_EQ(header.bits, 16u);
        // Two bytes per sample and channel: six channels give 12 bytes per block and, at 48000 Hz,
        // 576000 bytes per second.
        EXPECT_EQ(header.block_align, c.channels * 2u);
        EXPECT_EQ(header.byte_rate, c.rate * c.channels * 2u);
        // The RIFF size leaves out its own 8 leading bytes, the data size the whole 44-byte
        // header.
        EXPECT_EQ(header.riff_size, bytes.size() - 8);
        EXPECT_EQ(header.data_size, bytes.size() - 44);
        EXPECT_GT(header.data_size, c.rate * c.channels * 2u);  // more than a second of sound
        // Compared inside EXPECT_TRUE so that a mismatch prints the short message instead of two
        // long binary strings.
        EXPECT_TRUE(bytes.substr(44) == reference_pcm(video, dir)) << "data differs from the decoded samples";
        // Just video.mp4 and audio.wav.
        EXPECT_EQ(entries(dir.path()), 2u);
    }
}

TEST(ExtractAudioWav, CutOffMatroskaGivesTheSoundThatArrived) {
    // Matroska keeps its headers in front, so half a download still opens; the WAV holds what was decoded.
    TempDir dir;
    const fs::path whole = copy_media(combined(3.0, ".mkv"), dir / "whole.mkv");
    const fs::path video = dir / "video.mkv";
    clipwell::testing::write_truncated_copy(whole, video, fs::file_size(whole) / 2);
    _extract_audio_wav(video, dir / "audio.wav");
    const std::string bytes = read_file_bytes(dir / "audio.wav");
    EXPECT_EQ(header_of(bytes).data_size, bytes.size() - 44);
    EXPECT_TRUE(bytes.substr(44) == reference_pcm(video, dir));
    // Three full seconds of 16-bit stereo at 48000 Hz would be 576000 bytes after the header;
    // staying below that shows the cut really cost sound.
    EXPECT_LT(bytes.size(), 44 + 3 * 48000 * 2 * 2);
}

TEST(ExtractAudioWav, StreamWithoutRateOrLayoutGives48000Stereo) {
    TempDir dir;
    const fs::path target = dir / "audio.wav";
    // The fixture announces an audio stream but carries no packets for it, so the result is a
    // header with fallback values and no samples.
    _extract_audio_wav(clipwell::testing::audio_without_parameters_fixture(), target);
    const std::string bytes = read_file_bytes(target);
    const WavHeader header = header_of(bytes);
    EXPECT_EQ(header.sample_rate, 48000u);
    EXPECT_EQ(header.channels, 2u);
    EXPECT_EQ(header.block_align, 4u);
    EXPECT_EQ(header.data_size, 0u);
    EXPECT_EQ(bytes.size(), 44u);
}

TEST(ExtractAudioWav, CreatesTheTargetFolderAndReplacesAnOlderFile) {
    TempDir dir;
    const fs::path video = copy_media(combined(1.0), dir / "video.mp4");
    const fs::path target = dir / "a" / "b" / "audio.wav";
    _extract_audio_wav(video, target);
    EXPECT_EQ(header_of(read_file_bytes(target)).sample_rate, 48000u);

    write_file_bytes(target, "older");
    // Once the run is over, the single entry counted below shows that this leftover did not
    // survive either.
    write_file_bytes(dir / "a" / "b" / "audio.wav.tmp", "left by a killed run");
    _extract_audio_wav(video, target);
    EXPECT_EQ(read_file_bytes(target).substr(0, 4), "RIFF");
    EXPECT_EQ(entries(dir / "a" / "b"), 1u);
}

TEST(ExtractAudioWav, FailuresLeaveNoTemporaryFileAndTheTargetAsItWas) {
    TempDir dir;
    const fs::path silent = copy_media(video_only(1.0), dir / "video.mp4");
    const fs::path empty = dir / "empty.mp4";
    write_file_bytes(empty, "");
    const fs::path target = dir / "audio.wav";

    try {
        _extract_audio_wav(silent, target);
        ADD_FAILURE() << "no error";
    } catch (const ClipwellError& error) {
        // The message names the file without its folder.
        EXPECT_EQ(std::string(error.what()), "视频没有音频流：video.mp4");
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(dir / "audio.wav.tmp"));

    write_file_bytes(target, "older");
    try {
        _extract_audio_wav(empty, target);
        ADD_FAILURE() << "no error";
    } catch (const ClipwellError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "从视频提取独立音频失败：无法打开媒体文件: " + ffmpeg::error_text(AVERROR_INVALIDDATA));
        // The FFmpeg error stays reachable as the cause, next to its text in the message.
        EXPECT_THROW(std::rethrow_exception(error.cause()), ffmpeg::Error);
    }
    EXPECT_EQ(read_file_bytes(target), "older");
    // The silent video, the empty one and the older audio.wav.
    EXPECT_EQ(entries(dir.path()), 3u);
}

TEST(ExtractAudioWav, CancellationStopsWithinAFrameAndLeavesNothingBehind) {
    TempDir dir;
    const fs::path video = copy_media(combined(3.0), dir / "video.mp4");
    const fs::path target = dir / "audio.wav";

    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "older file in the way" : "no file in the way");
        if (older) write_file_bytes(target, "older");
        int frames = 0;
        // The callback asks to stop on its fifth call. The count still being 5 afterwards shows
        // that it was not asked again.
        EXPECT_THROW(_extract_audio_wav(video, target, [&] { return ++frames == 5; }), DownloadCancelled);
        EXPECT_EQ(frames, 5);
        EXPECT_FALSE(fs::exists(dir / "audio.wav.tmp"));
        EXPECT_EQ(fs::exists(target), older);
        if (older) {
            EXPECT_EQ(read_file_bytes(target), "older");
        }
    }

    // Uncancelled, the check runs once per decoded frame: 3 s of AAC at 48 kHz is about 141 frames of 1024.
    int frames = 0;
    // The condition is never true, so this run only counts the calls. 144000 samples in frames of
    // 1024 make 140.6, and the range leaves room for the encoder's extra frames.
    _extract_audio_wav(video, target, [&] { return ++frames < 0; });
    EXPECT_GE(frames, 140);
    EXPECT_LE(frames, 145);
}

}  // namespace
}  // namespace clipwell

#include <gtest/gtest.h>

#include <QtGlobal>
#include <clocale>
#include <cstring>

#include "apps/desktop/application.h"
#include "clipwell/acquisition/source.h"
#include "clipwell/acquisition/source_internal.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/config.h"
#include "clipwell/foundation/numbers.h"
#include "clipwell/transcription/transcript.h"
#include "test_support.h"

// The desktop start adopts the user's locale (Qt sets the C locale from the environment). Under one whose
// decimal mark is a comma, every number that a file holds must still be read and written as the formats
// define it.
namespace clipwell {
namespace {

using clipwell::testing::TempDir;

class CommaLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
            GTEST_SKIP() << "the application did not take up " << clipwell::testing::COMMA_LOCALE
                         << " (not installed? scripts/setup.sh generates it)";
        }
    }
};

TEST_F(CommaLocale, TranscriptTimesReadAndWriteWithAPoint) {
    EXPECT_EQ(parse_vtt("00:00:01.500 --> 00:00:02,250\na\n"), (std::vector<Segment>{{1.5, 2.25, "a"}}));
    TempDir dir;
    write_transcript({{0.25, 61.5, "a"}}, dir.path());
    EXPECT_EQ(read_text_file(dir / "transcript.srt"), "1\n00:00:00,250 --> 00:01:01,500\na\n");
    EXPECT_EQ(load_transcript_segments(dir.path()), (std::vector<Segment>{{0.25, 61.5, "a"}}));
}

TEST_F(CommaLocale, MetadataConfigurationAndProgressNumbers) {
    const VideoMetadata metadata =
        _safe_video_metadata(Json::parse(R"({"id": "a", "title": "t", "duration": 61.5})"), "u");
    EXPECT_EQ(metadata.duration, "61.5");
    TempDir dir;
    write_text_file(dir / "config.yaml", "screenshot_crop_bottom: 0.3\ndefault_images: 2.9\n");
    const Config config = load_config(dir / "config.yaml");
    EXPECT_EQ(config.screenshot_crop_bottom, 0.3);
    EXPECT_EQ(config.default_images, 2);
    EXPECT_EQ(format_fixed(1.25, 1), "1.2");
    EXPECT_EQ(format_float(0.1), "0.1");
    EXPECT_EQ(Json::parse(R"({"duration": 61.5})").dump(), R"({"duration":61.5})");
}

}  // namespace
}  // namespace clipwell

int main(int argc, char** argv) {
    // Set before the application exists, as a user's session would have it.
    qputenv("LC_ALL", clipwell::testing::COMMA_LOCALE);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    const auto application = clipwell::desktop::create_application(argc, argv);
    return RUN_ALL_TESTS();
}

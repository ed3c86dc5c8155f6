#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "clipwell/articles/frame_quality.h"
#include "clipwell/articles/frame_reader.h"
#include "clipwell/articles/frame_reader_internal.h"
#include "clipwell/articles/picture_record.h"
#include "clipwell/articles/screenshots.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/text.h"
#include "screenshot_fixtures.h"
#include "screenshot_png_reader.h"
#include "test_support.h"

namespace clipwell {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::error_text;
using clipwell::testing::TempDir;

// Twelve spoken characters over the first six seconds of the graded clip: character offset k is the moment k
// / 2.
const char* const SPOKEN = "一二三四五六七八九十甲乙";

// Placeholders after the given numbers of spoken characters.
Article article_with_images(const std::vector<std::size_t>& offsets) {
    const std::u32string spoken = U"一二三四五六七八九十甲乙";
    std::string markdown = "# 标题\n\n";
    std::size_t done = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        for (; done < offsets[i]; ++done) markdown += to_utf8(spoken[done]);
        markdown += "\n\n<!-- IMG: 图" + std::to_string(i + 1) + " -->\n\n";
    }
    for (; done < spoken.size(); ++done) markdown += to_utf8(spoken[done]);
    return {.title = "标题", .description = "d", .tags = {}, .category = "c", .markdown = markdown};
}

struct WorkDir {
    TempDir dir;
    fs::path clip = clipwell::testing::graded_clip();
    WorkDir() { write_transcript({{0.0, 6.0, SPOKEN}}, dir.path()); }
    fs::path image(const std::string& name) const { return dir / "images" / name; }
};

// The frame the graded clip shows at `seconds`, cropped as the images are.
RgbFrame shown_at(double seconds) {
    return crop_screenshot(_read_frame_at(clipwell::testing::graded_clip(), seconds).frame, 0.25);
}

TEST(CaptureScreenshots, SavesTheChosenFramesAndAvoidsMomentsAlreadyShown) {
    WorkDir work;
    // Image 1 at 2.0 s picks the sharp frame at 3.5 s. Image 2 at 4.5 s would pick the sharp frame at 3.0 s,
    // but it is near 3.5 s and counts half, as does the soft frame at 4.5 s; the sharp one still wins.
    const Article article = article_with_images({4, 9});
    const auto images = capture_screenshots(article, work.dir.path(), work.clip, 0.25);
    EXPECT_EQ(images, (std::vector<fs::path>{work.image("01.png"), work.image("02.png")}));
    EXPECT_TRUE(clipwell::testing::read_png(images[0]) == shown_at(3.5));
    EXPECT_TRUE(clipwell::testing::read_png(images[1]) == shown_at(3.0));
}

TEST(CaptureScreenshots, ResumesWithTheComputedMomentsOfExistingImages) {
    WorkDir work;
    fs::create_directories(work.dir / "images");
    write_text_file(work.image("01.png"), "earlier image");
    const auto images = capture_screenshots(article_with_images({4, 9}), work.dir.path(), work.clip, 0.25);
    EXPECT_EQ(images, (std::vector<fs::path>{work.image("01.png"), work.image("02.png")}));
    EXPECT_EQ(read_text_file(work.image("01.png")), "earlier image");
    // 01.png counts at its computed 2.0 s: the sharp frame at 3.0 s is penalised, the soft one at 4.5 s is
    // not.
    EXPECT_TRUE(clipwell::testing::read_png(images[1]) == shown_at(4.5));
}

// Pictures taken for the draft {4, 9}, then a second capture: the program's own pictures of another draft or
// another time axis are taken again as a fresh capture would take them, and recorded; pictures of the same
// draft and pictures made by hand stay.
TEST(CaptureScreenshots, PicturesBelongToTheDraftAndTheMomentTheyWereTakenFor) {
    struct Case {
        const char* name;
        std::vector<std::size_t> second;              // the placeholders of the draft captured second
        std::function<void(const WorkDir&)> between;  // what changes before the second capture
        std::set<std::string> kept;                   // pictures that stay as they were
    };
    const auto nothing = [](const WorkDir&) {};
    const std::vector<Case> cases = {
        {"a new draft", {2, 6, 11}, nothing, {}},
        {"the same draft again", {4, 9}, nothing, {"01.png", "02.png"}},
        {"the same draft on a new time axis",
         {4, 9},
         [](const WorkDir& work) {
             write_transcript({{0.0, 12.0, SPOKEN}}, work.dir.path());
         },
         {}},
        {"a new draft beside a picture made by hand",
         {2, 6, 11},
         [](const WorkDir& work) { write_text_file(work.image("01.png"), "by hand"); },
         {"01.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir work;
        capture_screenshots(article_with_images({4, 9}), work.dir.path(), work.clip, 0.25);
        c.between(work);
        std::map<std::string, std::pair<std::string, fs::file_time_type>> before;
        for (const auto& file : fs::directory_iterator(work.dir / "images"))
            before[file.path().filename().string()] = {read_text_file(file.path()),
                                                       fs::last_write_time(file.path())};

        const Article second = article_with_images(c.second);
        capture_screenshots(second, work.dir.path(), work.clip, 0.25);
        TempDir fresh;
        for (const char* name : {"transcript.txt", "transcript.srt"})
            fs::copy_file(work.dir / name, fresh / name);
        capture_screenshots(second, fresh.path(), work.clip, 0.25);

        const PictureRecord record = read_picture_record(work.dir / "images");
        const std::vector<double> moments =
            image_timestamps(second, load_transcript_segments(work.dir.path()));
        for (std::size_t n = 1; n <= c.second.size(); ++n) {
            const std::string name = image_file_name(n);
            SCOPED_TRACE(name);
            if (c.kept.count(name)) {
                EXPECT_EQ(read_text_file(work.image(name)), before.at(name).first);
                EXPECT_EQ(fs::last_write_time(work.image(name)), before.at(name).second);
                continue;
            }
            // Beside a kept picture the penalties differ from a fresh capture's; the record still tells.
            if (c.kept.empty()) {
                EXPECT_EQ(read_text_file(work.image(name)), read_text_file(fresh / "images" / name));
            }
            ASSERT_EQ(record.count(name), 1u);
            EXPECT_EQ(record.at(name).draft, draft_digest(second));
            EXPECT_DOUBLE_EQ(record.at(name).moment, moments[n - 1]);
        }
    }
}

TEST(CaptureScreenshots, RegeneratesOneImageAwayFromAllOthers) {
    WorkDir work;
    fs::create_directories(work.dir / "images");
    for (const char* name : {"01.png", "02.png", "03.png"}) write_text_file(work.image(name), name);
    // Image 2 of 3 at 4.5 s: the sharp frame at 3.0 s is near image 1 (2.0 s), the soft one at 4.5 s near
    // image 3 (6.0 s); both count half and the sharp one wins.
    const Article article = article_with_images({4, 9, 12});
    const auto images = capture_screenshots(article, work.dir.path(), work.clip, 0.25, 2);
    EXPECT_EQ(images, std::vector<fs::path>{work.image("02.png")});
    EXPECT_TRUE(clipwell::testing::read_png(images[0]) == shown_at(3.0));
    EXPECT_EQ(read_text_file(work.image("01.png")), "01.png");
    EXPECT_EQ(read_text_file(work.image("03.png")), "03.png");
}

TEST(CaptureScreenshots, ChecksTheRequestBeforeReadingAnything) {
    TempDir empty;
    const Article none = article_with_images({});
    EXPECT_TRUE(capture_screenshots(none, empty.path(), empty / "no-video.mp4", 0.25).empty());
    struct Case {
        std::vector<std::size_t> offsets;
        long long index;
        std::string error;
    };
    // An article without pictures has no picture to take again either.
    for (const Case& c : std::vector<Case>{{{1, 2, 3}, 0, "要重新截图的图片编号超出范围：1-3"},
                                           {{1, 2, 3}, 4, "要重新截图的图片编号超出范围：1-3"},
                                           {{1, 2, 3}, -1, "要重新截图的图片编号超出范围：1-3"},
                                           {{}, 1, "要重新截图的图片编号超出范围：1-0"}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(error_text([&] {
                      capture_screenshots(article_with_images(c.offsets), empty.path(), empty / "v.mp4", 0.25,
                                          c.index);
                  }),
                  c.error);
    }
    EXPECT_EQ(error_text([&] {
                  capture_screenshots(article_with_images({1}), empty.path(), empty / "v.mp4", 0.25);
              }),
              "缺少 transcript.srt，无法读取时间轴；请先完成转写阶段。");
}

TEST(CaptureScreenshots, StopsWhenCancelledAndKeepsWhatWasSaved) {
    WorkDir work;
    int checks_after_first = 0;
    // Fires once the first image is saved and the second one's frames are being read.
    const CancellationCheck cancel = [&] {
        return fs::exists(work.image("01.png")) && ++checks_after_first > 4;
    };
    EXPECT_THROW(capture_screenshots(article_with_images({4, 9}), work.dir.path(), work.clip, 0.25,
                                     std::nullopt, cancel),
                 DownloadCancelled);
    EXPECT_TRUE(fs::exists(work.image("01.png")));
    EXPECT_FALSE(fs::exists(work.image("02.png")));
    EXPECT_FALSE(fs::exists(work.image("02.png.tmp")));
}

TEST(CaptureScreenshots, RefusesAnInconsistentTimeAxis) {
    WorkDir work;
    // A placeholder inside a generated section heading has no place among the spoken words.
    const Article in_heading{.title = "标题",
                             .description = "d",
                             .tags = {},
                             .category = "c",
                             .markdown = std::string("# 标题\n\n## 小节<!-- IMG: x -->\n\n") + SPOKEN};
    EXPECT_EQ(error_text([&] { capture_screenshots(in_heading, work.dir.path(), work.clip, 0.25); }),
              "时间轴与文章正文不一致；请重新完成转写或 polish 阶段。");
    write_transcript({{0.0, 6.0, "别的话"}}, work.dir.path());
    EXPECT_EQ(
        error_text([&] { capture_screenshots(article_with_images({1}), work.dir.path(), work.clip, 0.25); }),
        "时间轴与文章正文不一致；请重新完成转写或 polish 阶段。");
    EXPECT_FALSE(fs::exists(work.dir / "images"));
}

}  // namespace
}  // namespace clipwell

/*
 * Checks how image placeholders in an article body are given moments: spoken characters are
 * counted through the body and the segments, and a place inside a segment is interpolated between
 * its start and end. Body and segments must hold the same spoken characters or the call throws.
 */
#include <gtest/gtest.h>

#include "clipwell/articles/screenshots.h"
#include "test_support.h"

namespace clipwell {
namespace {

using clipwell::testing::error_text;

const char* const INCONSISTENT = "时间轴与文章正文不一致；请重新完成转写或 polish 阶段。";

const std::vector<Segment> SEGMENTS = {
    {0.0, 2.0, "你好，世界"},  // 4 spoken characters
    {2.0, 4.0, "今天天气"},    // 4
    {4.0, 4.5, "……"},          // none: not on the time axis
    {5.0, 9.0, "很好啊！"},    // 3
};

Article article(const std::string& markdown) {
    return {.title = "标题", .description = "d", .tags = {}, .category = "c", .markdown = markdown};
}

// The title and the generated heading are not spoken and are left out of the count. After 你好, 2 of
// the first segment's 4 characters are done, giving 1.0; after 很, 1 of 3 characters between 5 and
// 9 gives 5 + 4/3.
TEST(ImageTimestamps, PlacesEachPlaceholderOnTheSpokenTimeAxis) {
    const Article body = article(
        "# 标题\n\n<!-- IMG: start -->你好<!-- IMG: middle -->世界，今天天气<!--IMG:boundary-->\n\n"
        "## 生成的小节\n\n很<!-- IMG: third -->好啊<!-- IMG: end -->");
    const std::vector<double> moments = image_timestamps(body, SEGMENTS);
    ASSERT_EQ(moments.size(), 5u);
    EXPECT_DOUBLE_EQ(moments[0], 0.0);
    EXPECT_DOUBLE_EQ(moments[1], 1.0);
    // Exactly at the end of a segment: that segment's end, not the next one's start.
    EXPECT_DOUBLE_EQ(moments[2], 4.0);
    EXPECT_DOUBLE_EQ(moments[3], 5.0 + 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(moments[4], 9.0);
}

TEST(ImageTimestamps, KeepsSectionHeadingsThatAreSpokenWords) {
    const std::vector<Segment> segments = {{0.0, 2.0, "小节"}, {2.0, 6.0, "正文内容"}};
    const std::vector<double> moments =
        image_timestamps(article("# 标题\n\n## 小节\n\n正文<!-- IMG: x -->内容"), segments);
    ASSERT_EQ(moments.size(), 1u);
    // The heading's words match the first segment, so they count; 正文 is then 2 of 4 characters
    // between 2 and 6, giving 4.0.
    EXPECT_DOUBLE_EQ(moments[0], 4.0);
}

TEST(ImageTimestamps, RefusesATimeAxisThatDoesNotMatchTheBody) {
    struct Case {
        const char* name;
        std::vector<Segment> segments;
    };
    const Case cases[] = {
        {"no segments", {}},
        {"no spoken segment", {{0.0, 1.0, "。。。"}}},
        // Reading the time axis dropped a caption repeated right after itself.
        {"a repeated caption dropped", {{0.0, 2.0, "你好世界"}, {2.0, 4.0, "今天天气"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_text([&] {
                      image_timestamps(article("你好世界<!-- IMG: x -->今天天气今天天气"), c.segments);
                  }),
                  INCONSISTENT);
    }
}

TEST(ImageFileName, HasAtLeastTwoDigits) {
    EXPECT_EQ(image_file_name(1), "01.png");
    EXPECT_EQ(image_file_name(99), "99.png");
    // Padding sets a least width and does not cut longer numbers.
    EXPECT_EQ(image_file_name(100), "100.png");
}

}  // namespace
}  // namespace clipwell

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The Markdown format plan: the second chat request of article generation. The body is shown to the model as
// numbered lines (layout anchors); the model answers with headings, paragraph starts and bold phrases, and
// the program applies them itself.
namespace clipwell {

inline constexpr int POLISH_MAX_ATTEMPTS = 5;

inline constexpr const char* FORMAT_SYSTEM_PROMPT =
    "你是中文技术文章的 Markdown 结构编辑。你只返回标题、分段和加粗计划，绝不返回或改写正文。";

// Offsets here are code points into the unformatted body.
struct LayoutAnchor {
    std::string anchor_id = {};  // "L1", "L2", … over the kept lines only
    std::string text = {};       // the line, trimmed
    std::size_t start = 0;       // the line's first non-white-space character
    bool operator==(const LayoutAnchor&) const = default;
};

struct SectionHeading {
    int level = 2;           // 2 or 3
    std::size_t before = 0;  // inserted at this offset: the start of the anchor the plan named
    std::string title = {};  // trimmed
    bool operator==(const SectionHeading&) const = default;
};

struct MarkdownFormatPlan {
    std::vector<SectionHeading> headings = {};       // ordered by position
    std::vector<std::size_t> paragraph_starts = {};  // without 0 and repeats, first occurrence first
    std::vector<std::string> bold = {};              // trimmed, without repeats, first occurrence first
};

struct FormatSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};

// Checks the model's answer in a fixed order; every fault raises a ClipwellError that is sent back to the
// model.
MarkdownFormatPlan parse_markdown_format_plan(std::string_view content,
                                              const std::vector<LayoutAnchor>& anchors);

// The body with the headings, paragraph breaks and bold marks inserted; bold phrases that are too long or
// have no free occurrence are dropped silently.
std::string apply_markdown_format_plan(std::string_view markdown, const std::vector<SectionHeading>& headings,
                                       const std::vector<std::size_t>& paragraph_starts,
                                       const std::vector<std::string>& bold);

}  // namespace clipwell

// The program's own work in polishing, with the model's answers replayed instantly: reading the article plan,
// the conservation and placeholder checks, the layout anchors, reading and applying the format plan, and
// every check of the formatted and the final article. Measured on made-up Chinese transcripts of 25,000,
// 50,000 and 100,000 characters (40 images, 60 headings and 300 bold phrases at 100,000, proportionally fewer
// below), and set against simply reading the transcript's code points once.
//
//   polish_bench [RUNS]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clipwell/articles/article_plan.h"
#include "clipwell/articles/fidelity.h"
#include "clipwell/articles/format_plan.h"
#include "clipwell/articles/format_plan_internal.h"
#include "clipwell/articles/polish.h"
#include "clipwell/articles/polish_internal.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/text.h"

namespace {

using namespace clipwell;
// The machine is shared; the thread's own processor time is what this work costs, whatever else runs.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;
    static time_point now() {
        // Only the calling thread is counted: time spent waiting, or work handed to another
        // thread, would not appear in the figures.
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    }
};

constexpr double GOAL_MS = 50.0;

// The inputs of one size, built once before any timing so that making them costs the measurements
// nothing.
struct Workload {
    std::string transcript;
    std::string plan_answer;
    std::string format_answer;
    long long images = 0;
};

// The number makes each sentence unique, and the characters on both sides of it keep 7 from
// matching inside 17. Image positions and bold phrases can therefore each point to exactly one
// place.
std::string sentence(std::size_t n) {
    return "这是第" + std::to_string(n) + "句话，我们讨论编号" + std::to_string(n) + "的概念，它很重要。";
}

Workload make_workload(std::size_t target_chars) {
    // Counts follow the size: 25,000 characters give a scale of 0.25, hence 10 images, 15 headings
    // and 75 bold phrases.
    const double scale = static_cast<double>(target_chars) / 100000.0;
    Workload work;
    work.images = static_cast<long long>(40 * scale);
    const std::size_t headings = static_cast<std::size_t>(60 * scale);
    const std::size_t bold = static_cast<std::size_t>(300 * scale);

    std::size_t sentences = 0;
    std::size_t chars = 0;
    while (chars < target_chars) {
        const std::string line = sentence(sentences + 1) + sentence(sentences + 2);
        chars += code_point_count(line) + 1;
        work.transcript += line + "\n";
        sentences += 2;
    }
    // The loop overshoots by at most one line, and the cut brings the text to exactly the target.
    // Since only that last line can lose characters, taking its two sentences off the count keeps
    // the answers from quoting text that is gone.
    work.transcript = code_point_prefix(work.transcript, target_chars);
    sentences -= 2;  // the last line may be cut short

    Json images = Json::array();
    for (long long i = 0; i < work.images; ++i) {
        // Spreads the images evenly, counting sentences from 1. With 1,000 sentences and 10 images
        // they follow sentences 1, 101, 201 and so on to 901. Multiplying before dividing keeps
        // the integer steps even.
        const std::size_t n =
            1 + static_cast<std::size_t>(i) * sentences / static_cast<std::size_t>(work.images);
        images.push_back({{"after", "这是第" + std::to_string(n) + "句话"},
                          {"description", "第" + std::to_string(i + 1) + "张图"}});
    }
    work.plan_answer = Json{
        {"title", "编号概念全览"},
        {"description", "一段很长的讲解"},
        {"tags", {"概念", "编号"}},
        {"category", "讲解"},
        {"images", images}}.dump();

    // The format answer names lines of the planned article, not of the transcript, so the plan has
    // to be applied here before the number of anchors is known.
    const Article plan = _checked_article_plan(work.plan_answer, work.transcript, work.images);
    const std::size_t anchors = _layout_anchors(plan.markdown).size();
    Json heading_items = Json::array();
    for (std::size_t i = 0; i < headings; ++i) {
        // Same even spread over the anchors: 60 headings over 600 anchors would stand before L1,
        // L11, L21 and so on to L591. There must be at least as many anchors as headings, or two
        // would share a line.
        const std::size_t line = 1 + i * anchors / headings;
        heading_items.push_back({{"level", 2},
                                 {"before", "L" + std::to_string(line)},
                                 {"title", "主题" + std::to_string(i + 1)}});
    }
    Json paragraphs = Json::array();
    // Every fourth anchor from the third on starts a paragraph: L3, L7, L11.
    for (std::size_t line = 3; line <= anchors; line += 4) paragraphs.push_back("L" + std::to_string(line));
    Json bold_items = Json::array();
    for (std::size_t i = 0; i < bold; ++i) {
        bold_items.push_back("编号" + std::to_string(1 + i * sentences / bold) + "的概念");
    }
    // The answer is wrapped in a Markdown code fence, so getting past the fence is part of the
    // measured reading.
    work.format_answer =
        "```json\n" +
        Json{{"headings", heading_items}, {"paragraphs", paragraphs}, {"bold", bold_items}}.dump() + "\n```";
    return work;
}

// Everything polish_article does between the answers and the files.
std::size_t polish_work(const Workload& work) {
    const Article plan = _checked_article_plan(work.plan_answer, work.transcript, work.images);
    // The anchors must come from this plan's markdown, since the L numbers in the format answer
    // refer to it.
    const auto anchors = _layout_anchors(plan.markdown);
    const FormattedBody body =
        _checked_markdown_format(work.format_answer, work.transcript, plan.markdown, anchors);
    return _checked_article_markdown(work.transcript, plan, body).size();
}

// Runs the separate steps once each and prints to stderr, leaving the table on stdout as it is.
// The steps are called directly rather than through polish_work, so their sum need not equal the
// table's figure.
void step_times(const Workload& work) {
    auto t0 = Clock::now();
    auto lap = [&](const char* name) {
        const auto now = Clock::now();
        std::fprintf(stderr, "  %-28s %8.2f ms\n", name,
                     std::chrono::duration<double, std::milli>(now - t0).count());
        t0 = now;
    };
    const Article plan = parse_article_plan(work.plan_answer, work.transcript, work.images);
    lap("parse_article_plan");
    validate_faithful_markdown(work.transcript, plan.markdown);
    lap("faithful plan");
    const auto anchors = _layout_anchors(plan.markdown);
    lap("layout anchors");
    const auto format = parse_markdown_format_plan(work.format_answer, anchors);
    lap("parse format");
    const std::string body =
        apply_markdown_format_plan(plan.markdown, format.headings, format.paragraph_starts, format.bold);
    lap("apply format");
    validate_faithful_markdown(work.transcript, body, std::nullopt, true);
    lap("faithful format");
    validate_markdown_structure(work.transcript, body, false);
    lap("structure");
}

std::size_t read_code_points(const Workload& work) {
    return to_u32(work.transcript).size();
}

template <class Work>
double median_ms(int runs, const Workload& work, Work&& function) {
    std::vector<double> times;
    // Being volatile, the sum must really be written, which keeps the compiler from dropping calls
    // whose results nobody uses.
    volatile std::size_t sink = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        sink = sink + function(work);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Five runs give the third smallest time; an even number gives the upper of the two middle
    // ones. At least one run is required, as an empty list has no element to return.
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, which keeps the median's list from
    // being empty.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("%-10s %12s %14s %10s\n", "chars", "polish ms", "read once ms", "ratio");
    double largest_ms = 0;
    for (const std::size_t chars : {25000u, 50000u, 100000u}) {
        const Workload work = make_workload(chars);
        // Being set is enough, whatever the value.
        if (std::getenv("POLISH_BENCH_STEPS")) step_times(work);
        const double polish = median_ms(runs, work, polish_work);
        const double read = median_ms(runs, work, read_code_points);
        std::printf("%-10zu %12.2f %14.3f %10.1f\n", chars, polish, read, polish / read);
        // Overwritten on each pass, so after the loop it holds the time of the last size. The goal
        // is stated for 100,000 characters, which must therefore stay last.
        largest_ms = polish;
    }
    std::printf("goal: under %.0f ms at 100000 characters: %s\n", GOAL_MS,
                largest_ms < GOAL_MS ? "met" : "missed");
    // A missed goal shows only in the printed line; the exit status is 0 either way.
    return 0;
}

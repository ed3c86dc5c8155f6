#include "clipwell/articles/screenshots.h"

#include <algorithm>
#include <cmath>

#include "clipwell/articles/fidelity.h"
#include "clipwell/articles/fidelity_internal.h"
#include "clipwell/articles/frame_reader.h"
#include "clipwell/articles/frame_reader_internal.h"
#include "clipwell/articles/picture_record.h"
#include "clipwell/articles/screenshot_png_internal.h"
#include "clipwell/articles/screenshot_selection.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/digest.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/regex.h"
#include "clipwell/foundation/text.h"

namespace clipwell {

namespace fs = std::filesystem;

namespace {

const char* const INCONSISTENT_TIME_AXIS = "时间轴与文章正文不一致；请重新完成转写或 polish 阶段。";

struct SpokenSegment {
    const Segment* segment;
    std::size_t length;  // spoken characters, never 0
};

// Temporary images of killed runs: "NN.png.tmp" as earlier versions named them, and "NN.png.tmp-{pid}-…" of a
// process that no longer runs.
void remove_screenshot_leftovers(const fs::path& images_dir) {
    static const Regex earlier_name(R"([0-9]{2,}\.png\.tmp)");
    remove_abandoned_entries(images_dir, "", ".png.tmp-");
    remove_abandoned_entries(images_dir, PICTURE_RECORD_NAME, ".tmp-");
    std::error_code error;
    for (fs::directory_iterator it(images_dir, error), end; !error && it != end; it.increment(error)) {
        if (!earlier_name.full_match(path_to_utf8(it->path().filename()))) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

}  // namespace

std::string image_file_name(std::size_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    return digits + ".png";
}

std::vector<double> image_timestamps(const Article& article, const std::vector<Segment>& segments) {
    std::vector<SpokenSegment> spoken;
    std::string reference;
    for (const Segment& segment : segments) {
        const std::string characters = normalize_spoken_content(segment.text);
        if (characters.empty()) continue;
        spoken.push_back({&segment, code_point_count(characters)});
        reference += characters;
    }
    if (spoken.empty()) throw ClipwellError(INCONSISTENT_TIME_AXIS);

    // The time axis knows nothing of the generated title, and section titles may be generated too; a body
    // matches with them removed, or with only the title removed when its headings are spoken words.
    const std::string with_sections = _strip_generated_title(article.markdown, article.title);
    const std::string without_sections = _strip_section_headings(with_sections);
    const std::string* body = nullptr;
    if (normalize_spoken_content(without_sections) == reference)
        body = &without_sections;
    else if (normalize_spoken_content(with_sections) == reference)
        body = &with_sections;
    else
        throw ClipwellError(INCONSISTENT_TIME_AXIS);

    std::vector<double> moments;
    std::size_t offset = 0;  // spoken characters before the current placeholder
    std::size_t previous_end = 0;
    std::size_t index = 0;
    std::size_t before = 0;  // spoken characters before segment `index`
    for (const Regex::Match& match : image_pattern().find_all(*body)) {
        offset += code_point_count(normalize_spoken_content(
            std::string_view(*body).substr(previous_end, match.start() - previous_end)));
        previous_end = match.end();
        while (index + 1 < spoken.size() && offset > before + spoken[index].length) {
            before += spoken[index].length;
            ++index;
        }
        const double fraction = std::clamp((static_cast<double>(offset) - static_cast<double>(before)) /
                                               static_cast<double>(spoken[index].length),
                                           0.0, 1.0);
        const Segment& segment = *spoken[index].segment;
        moments.push_back(segment.start + (segment.end - segment.start) * fraction);
    }
    return moments;
}

std::vector<fs::path> capture_screenshots(const Article& article, const fs::path& work_dir,
                                          const fs::path& video_path, double crop_bottom,
                                          std::optional<long long> only_index,
                                          const CancellationCheck& cancel_check) {
    return capture_screenshots(article, work_dir, video_path, crop_bottom,
                               ScreenshotRun{.only_index = only_index, .cancel_check = cancel_check});
}

namespace {

// What the program took at `target`, if the file there is still the one it wrote.
const TakenPicture* taken_here(const fs::path& target, const PictureRecord& record) {
    const auto found = record.find(path_to_utf8(target.filename()));
    if (found == record.end() || file_sha256_hex(target) != found->second.sha256) return nullptr;
    return &found->second;
}

// Whether an existing picture stays in a normal run: one the program took for this draft at this moment, or
// one it did not take (the user's, or from before pictures were recorded). Its own pictures of another draft
// or another time axis are stale and taken again at their names.
bool keeps_existing(const fs::path& target, const PictureRecord& record, const std::string& draft,
                    double moment) {
    std::error_code error;
    if (!fs::exists(target, error)) return false;
    const TakenPicture* taken = taken_here(target, record);
    // The moment went through JSON; a new time axis moves it by far more than rounding does.
    return !taken || (taken->draft == draft && std::abs(taken->moment - moment) < 1e-6);
}

}  // namespace

std::vector<fs::path> capture_screenshots(const Article& article, const fs::path& work_dir,
                                          const fs::path& video_path, double crop_bottom,
                                          const ScreenshotRun& run) {
    const std::optional<long long>& only_index = run.only_index;
    const std::vector<std::string> descriptions = find_image_placeholders(article.markdown);
    const long long count = static_cast<long long>(descriptions.size());
    // Also for an article without pictures: a retake of one that does not exist is not a success.
    if (only_index && (*only_index < 1 || *only_index > count)) {
        throw ClipwellError("要重新截图的图片编号超出范围：1-" + std::to_string(count));
    }
    if (descriptions.empty()) return {};
    const std::vector<double> moments = image_timestamps(article, load_transcript_segments(work_dir));
    const fs::path images_dir = work_dir / IMAGES_DIR_NAME;
    remove_screenshot_leftovers(images_dir);
    // A placeholder inside a removed heading line has no place on the time axis.
    if (moments.size() != descriptions.size()) throw ClipwellError(INCONSISTENT_TIME_AXIS);

    std::vector<double> used;
    if (only_index) {
        for (long long n = 1; n <= count; ++n) {
            if (n != *only_index) used.push_back(moments[static_cast<std::size_t>(n - 1)]);
        }
    }
    const std::string draft = draft_digest(article);
    PictureRecord record = read_picture_record(images_dir);
    std::optional<double> duration;  // read once, when the first image has to be chosen
    std::vector<fs::path> images;
    for (long long n = 1; n <= count; ++n) {
        _raise_if_cancelled(run.cancel_check);
        if (only_index && n != *only_index) continue;
        if (run.before_image) run.before_image(n, count);
        const double moment = moments[static_cast<std::size_t>(n - 1)];
        const std::string name = image_file_name(static_cast<std::size_t>(n));
        const fs::path target = images_dir / name;
        if (!only_index && keeps_existing(target, record, draft, moment)) {
            used.push_back(moment);
            images.push_back(target);
            continue;
        }
        if (!duration) duration = _video_duration(video_path);
        const TimedFrame chosen = select_screenshot({.path = video_path,
                                                     .target = moment,
                                                     .crop_bottom = crop_bottom,
                                                     .used_timestamps = used,
                                                     .media_duration = duration,
                                                     .cancel_check = run.cancel_check});
        _save_png_atomic(chosen.frame, target);
        // Recorded after the picture is in place: a picture without its entry counts as not taken here.
        record[name] = {.draft = draft, .moment = moment, .sha256 = file_sha256_hex(target)};
        write_picture_record(images_dir, record);
        used.push_back(chosen.seconds);
        images.push_back(target);
    }
    return images;
}

}  // namespace clipwell

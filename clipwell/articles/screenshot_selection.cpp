/*
 * Picks one frame for a target moment by reading several nearby moments and scoring the cropped
 * pictures. Frames come either from the caller's reader, one by one, or from a single open of the
 * video that decodes all requests before scoring starts. A candidate that cannot be read, repeats
 * an earlier frame or gets no score drops out, and only an empty field is an error.
 */
#include "clipwell/articles/screenshot_selection.h"
#include "clipwell/articles/screenshot_selection_internal.h"

#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "clipwell/articles/frame_quality.h"
#include "clipwell/articles/frame_reader_internal.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/numbers.h"

namespace clipwell {

std::array<double, SCREENSHOT_OFFSETS.size()> _screenshot_requests(double target, double duration) {
    std::array<double, SCREENSHOT_OFFSETS.size()> requests{};
    for (std::size_t i = 0; i < SCREENSHOT_OFFSETS.size(); ++i) {
        double requested = target + SCREENSHOT_OFFSETS[i];
        // With a 60 s video and target 1.0 the requests become 1.0, 0.0, 2.5, 0.0 and 4.0: -0.5
        // and -2.0 are both raised to 0.
        if (requested < 0.0) requested = 0.0;
        if (requested > duration) requested = duration;
        requests[i] = requested;
    }
    return requests;
}

TimedFrame select_screenshot(const ScreenshotRequest& request) {
    _raise_if_cancelled(request.cancel_check);
    std::optional<VideoFrames> video;
    if (!request.frame_reader) video.emplace(request.path);
    const double duration = request.media_duration ? *request.media_duration
                            : video                ? video->duration()
                                                   : _video_duration(request.path);
    const auto requests = _screenshot_requests(request.target, duration);

    std::vector<FrameOutcome> outcomes;
    if (video) outcomes = video->read_at({requests.begin(), requests.end()}, request.cancel_check);
    auto read = [&](std::size_t i) -> TimedFrame {
        if (!video) return request.frame_reader(request.path, requests[i]);
        if (outcomes[i].error) std::rethrow_exception(outcomes[i].error);
        // Moves the picture out of its outcome, so each index can be read only once.
        return std::move(*outcomes[i].frame);
    };

    struct Candidate {
        double score;
        TimedFrame frame;
    };
    std::optional<Candidate> best;  // the first of equal scores stays
    std::set<std::string> taken;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        _raise_if_cancelled(request.cancel_check);
        TimedFrame read_frame;
        try {
            read_frame = read(i);
        } catch (const DownloadCancelled&) {
            // A cancellation ends the whole selection, while a ClipwellError costs only this
            // candidate.
            throw;
        } catch (const ClipwellError&) {
            continue;
        }
        // Two requests may land on the same frame (both clamped to 0, say); it counts once.
        if (!taken.insert(format_fixed(read_frame.seconds, 3)).second) continue;
        RgbFrame cropped = crop_screenshot(read_frame.frame, request.crop_bottom);
        read_frame.frame = {};
        std::optional<double> score = frame_quality(cropped);
        if (!score) continue;
        for (const double used : request.used_timestamps) {
            // The distance is strict: with 10.0 in use, a frame at 11.9 is halved and one at 12.0
            // is not. The break keeps several close moments from halving it twice.
            if (std::fabs(read_frame.seconds - used) < USED_MOMENT_DISTANCE) {
                *score *= USED_MOMENT_PENALTY;
                break;
            }
        }
        if (!best || *score > best->score) best = Candidate{*score, {read_frame.seconds, std::move(cropped)}};
    }
    if (!best) throw ClipwellError(format_fixed(request.target, 1) + " 秒附近没有可用的清晰画面。");
    return std::move(best->frame);
}

}  // namespace clipwell

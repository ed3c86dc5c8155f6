/*
 * Builds the test clips by handing argument lists to ffmpeg inside a cached_fixture() callback,
 * which writes to the temporary path it is given. The two graded clips share one filter graph and
 * differ in their output arguments, while the long clip has its own command.
 */
#include "screenshot_fixtures.h"

#include <string>
#include <vector>

#include "../media/media_fixtures.h"

namespace clipwell::testing {

namespace fs = std::filesystem;

namespace {

// One second of each kind, joined in the order graded_clip() documents, losslessly encoded.
std::vector<std::string> graded_args() {
    const std::string pattern = "testsrc=size=160x120:rate=10:duration=1";
    const std::string flat = "size=160x120:rate=10:duration=1";
    const std::vector<std::string> kinds = {"dark", "grey", "blurred", "sharp", "soft",    "blurred",
                                            "dark", "grey", "soft",    "sharp", "blurred", "dark"};
    std::string graph;
    std::string labels;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::string& kind = kinds[i];
        // Each entry gets a fresh source, so the pattern restarts in every patterned second. The
        // shared pixel format and timestamps reset to zero let the pieces be joined by concat.
        std::string source = kind == "dark"    ? "color=c=0x060606:" + flat
                             : kind == "grey"  ? "color=c=0x808080:" + flat
                             : kind == "sharp" ? pattern
                             : kind == "soft"  ? pattern + ",eq=contrast=0.8"
                                               : pattern + ",boxblur=8:2";
        const std::string label = "[s" + std::to_string(i) + "]";
        graph += source + ",format=yuv420p,setpts=PTS-STARTPTS" + label + ";";
        labels += label;
    }
    // With twelve kinds this gives `[s0][s1]…[s11]concat=n=12:v=1:a=0[v]`, one video stream and no
    // audio.
    graph += labels + "concat=n=" + std::to_string(kinds.size()) + ":v=1:a=0[v]";
    return {"-filter_complex", graph,       "-map", "[v]", "-c:v", "libx264",
            "-preset",         "ultrafast", "-qp",  "0",   "-g",   "30"};
}

fs::path graded(const std::string& extension, const std::vector<std::string>& output_args) {
    // The output arguments are part of the key, but the filter graph is not: editing graded_args()
    // leaves the key unchanged unless this text changes too.
    std::string key = "graded screenshot clip 1";
    for (const std::string& arg : output_args) key += " " + arg;
    return cached_fixture(key, extension, [&](const fs::path& temporary) {
        std::vector<std::string> args = graded_args();
        args.insert(args.end(), output_args.begin(), output_args.end());
        // ffmpeg applies output options to the file that follows them, so the path goes last.
        args.push_back(temporary.string());
        run_ffmpeg(args);
    });
}

}  // namespace

fs::path graded_clip() {
    return graded(".mp4", {});
}

fs::path raw_h264_clip() {
    return graded(".h264", {"-f", "h264"});
}

fs::path long_gop_clip() {
    return cached_fixture("long gop screenshot clip 1", ".mp4", [](const fs::path& temporary) {
        // The clip has 240 frames. A group of 100 with scene-cut detection off puts key frames at
        // 0, 10 and 20 s, so reaching 9.9 s means decoding from the start.
        run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=24", "-c:v", "libx264",
                    "-preset", "veryfast", "-bf", "3", "-g", "100", "-keyint_min", "100", "-sc_threshold",
                    "0", "-pix_fmt", "yuv420p", temporary.string()});
    });
}

}  // namespace clipwell::testing

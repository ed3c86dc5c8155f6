/*
 * Makes small media files by running ffmpeg as a child process, and serves them from a loopback
 * server. The makers create the folder, build an argument list, hand it to run_program and return
 * the path; a failed run throws, so a returned path means ffmpeg reported success. MediaSite ties
 * this together: it generates the files into its own temporary directory, then serves that
 * directory, through a wrapper if one is given.
 */
#include "media_fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace clipwell::testing {

namespace {

std::string seconds_text(double seconds) {
    return std::to_string(seconds);
}

// Both inputs are endless generators, so the -t after them is what ends the run. The list has no
// output yet: callers append their muxer options and then the target, which ffmpeg expects last.
std::vector<std::string> tone_and_pattern(double seconds) {
    return {"ffmpeg",    "-hide_banner",
            "-loglevel", "error",
            "-nostdin",  "-y",
            "-f",        "lavfi",
            "-i",        "testsrc=size=64x48:rate=10",
            "-f",        "lavfi",
            "-i",        "sine=frequency=440:sample_rate=22050",
            "-t",        seconds_text(seconds),
            "-map",      "0:v",
            "-map",      "1:a",
            "-c:v",      "libx264",
            "-pix_fmt",  "yuv420p",
            "-c:a",      "aac",
            "-b:a",      "32k"};
}

}  // namespace

void run_program(const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // argv borrows the strings of `arguments`, which outlive the spawn. The list must not be
    // empty, since argv[0] names the program.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + arguments.front());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait while the child still has to be reaped, so EINTR means
        // wait again.
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // This is the raw wait status, so on Linux exit code 1 reads as 256.
        throw std::runtime_error(arguments.front() + " failed with status " + std::to_string(status));
    }
}

std::filesystem::path make_test_mp4(const std::filesystem::path& target, double seconds) {
    std::filesystem::create_directories(target.parent_path());
    std::vector<std::string> arguments = tone_and_pattern(seconds);
    arguments.insert(arguments.end(), {"-movflags", "+faststart", target.string()});
    run_program(arguments);
    return target;
}

std::filesystem::path make_speech_mp4(const std::filesystem::path& target, int plays) {
    std::filesystem::create_directories(target.parent_path());
    // -stream_loop counts the repeats after the first play: plays = 3 gives 2. `plays` must be at
    // least 1, because -1 loops forever. The test picture has no end, so -shortest cuts it where
    // the speech stops.
    run_program({"ffmpeg",       "-hide_banner",
                 "-loglevel",    "error",
                 "-nostdin",     "-y",
                 "-f",           "lavfi",
                 "-i",           "testsrc=size=64x48:rate=10",
                 "-stream_loop", std::to_string(plays - 1),
                 "-i",           testdata("speech-en-11s.wav").string(),
                 "-map",         "0:v",
                 "-map",         "1:a",
                 "-shortest",    "-c:v",
                 "libx264",      "-pix_fmt",
                 "yuv420p",      "-c:a",
                 "aac",          "-b:a",
                 "48k",          "-movflags",
                 "+faststart",   target.string()});
    return target;
}

std::filesystem::path make_test_dash(const std::filesystem::path& directory, double seconds) {
    std::filesystem::create_directories(directory);
    const std::filesystem::path manifest = directory / "manifest.mpd";
    std::vector<std::string> arguments = tone_and_pattern(seconds);
    // Numbered segment files (not byte ranges of one file), which every DASH reader understands.
    arguments.insert(arguments.end(),
                     {"-f", "dash", "-seg_duration", "1", "-use_timeline", "0", "-adaptation_sets",
                      "id=0,streams=v id=1,streams=a", manifest.string()});
    run_program(arguments);
    return manifest;
}

MediaFixtures make_media_fixtures(const std::filesystem::path& root) {
    return {make_test_mp4(root / "clip.mp4"), make_test_dash(root / "dash")};
}

HttpHandler throttled(HttpHandler handler, std::size_t chunk_size, std::chrono::milliseconds delay) {
    return [handler = std::move(handler), chunk_size, delay](const HttpRequest& request) {
        HttpResponse response = handler(request);
        response.chunk_size = chunk_size;
        response.chunk_delay = delay;
        return response;
    };
}

// Members are built in the order the class declares them: the directory, the files in it, then the
// server. Destruction runs backwards, so the server goes before its files are deleted.
MediaSite::MediaSite(const std::function<HttpHandler(HttpHandler files)>& wrap)
    : fixtures_(make_media_fixtures(directory_.path())),
      server_(wrap ? wrap(static_files(directory_.path())) : static_files(directory_.path())) {}

}  // namespace clipwell::testing

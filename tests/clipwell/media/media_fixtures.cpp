/*
 * Makes the small media files the tests need by running the ffmpeg tool, and keeps them in a cache
 * folder for later runs. A MediaRecipe yields both a cache key and a command line; media_fixture
 * passes them to cached_fixture, which runs the command only if the file is not there yet. Tests
 * that need a file under a certain name take a copy through copy_media, so the cached one stays
 * unchanged. The byte helpers at the end write broken or truncated files and read results back.
 */
#include "media_fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavutil/log.h>
}

// Handed to posix_spawnp so that the child gets this process's environment, PATH included.
extern char** environ;

namespace clipwell::testing {

namespace fs = std::filesystem;

namespace {

// Library warnings about deliberately broken files would drown the test output.
const int quiet_ffmpeg = [] {
    // Runs during static initialisation, before main. It affects only the libraries inside the
    // test process; the ffmpeg tool gets its own log level in run_ffmpeg.
    av_log_set_level(AV_LOG_FATAL);
    return 0;
}();

fs::path cache_dir() {
    const char* configured = std::getenv("CLIPWELL_MEDIA_FIXTURE_DIR");
    // The environment variable wins over the folder compiled in through the macro of the same
    // name, and an empty value counts as unset.
    fs::path dir = configured && *configured ? fs::path(configured) : fs::path(CLIPWELL_MEDIA_FIXTURE_DIR);
    fs::create_directories(dir);
    return dir;
}

// Stream formatting drops trailing zeros, so 2.0 becomes "2" and 1.5 stays "1.5". The text goes
// into both the command line and the cache key.
std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::vector<std::string> recipe_args(const MediaRecipe& recipe, const fs::path& output,
                                     const fs::path& subtitle) {
    const std::string duration = number(recipe.seconds);
    const bool webm = recipe.extension == ".webm";
    std::vector<std::string> args;
    int inputs = 0;
    // Kept apart from args because the -map options have to follow the last input. Inputs are
    // numbered as they are added: video, audio and subtitle give 0:v, 1:a and 2:s, while audio
    // alone gives 0:a.
    std::vector<std::string> maps;
    if (recipe.video) {
        args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10:duration=" + duration});
        maps.insert(maps.end(), {"-map", std::to_string(inputs++) + ":v"});
    }
    if (recipe.audio) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=" + std::to_string(recipe.sample_rate) +
                                     ":duration=" + duration});
        maps.insert(maps.end(), {"-map", std::to_string(inputs++) + ":a"});
    }
    if (recipe.subtitle) {
        args.insert(args.end(), {"-i", subtitle.string()});
        maps.insert(maps.end(), {"-map", std::to_string(inputs++) + ":s"});
    }
    args.insert(args.end(), maps.begin(), maps.end());
    if (recipe.video) {
        if (webm) {
            args.insert(args.end(),
                        {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k"});
        } else {
            args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        }
    }
    if (recipe.audio) {
        const char* codec = webm ? "libopus" : recipe.extension == ".wav" ? "pcm_s16le" : "aac";
        args.insert(args.end(), {"-c:a", codec, "-ac", std::to_string(recipe.channels)});
    }
    if (recipe.subtitle) args.insert(args.end(), {"-c:s", "srt"});
    // ffmpeg applies options to the next file named, so the extra ones must stand before the
    // output path.
    args.insert(args.end(), recipe.extra_output_args.begin(), recipe.extra_output_args.end());
    args.push_back(output.string());
    return args;
}

}  // namespace

// Made under a private name and renamed, so processes racing for the same fixture each see a whole file.
fs::path cached_fixture(const std::string& key, const std::string& extension,
                        const std::function<void(const fs::path& temporary)>& make) {
    const fs::path dir = cache_dir();
    // The hash turns the key, which contains characters such as "|", into a plain file name.
    const fs::path target = dir / (std::to_string(std::hash<std::string>{}(key)) + extension);
    if (fs::exists(target)) return target;
    static std::atomic<int> counter{0};
    // The process id separates processes and the counter separates calls within one. The file lies
    // in the cache folder itself so that the rename stays on one file system, and it keeps the
    // extension because ffmpeg picks the container by it.
    const fs::path temporary =
        dir / ("tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + extension);
    try {
        make(temporary);
        fs::rename(temporary, target);
    } catch (...) {
        // The overload with an error code does not throw on a failed removal, so the original
        // exception is the one that gets out.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
    return target;
}

// Whatever changes the output must be part of this text, or two recipes would share one file. Two
// seconds of video and six-channel audio without a subtitle in .mkv give "2|110|48000|6|.mkv". A
// change to recipe_args alone does not alter the key, so files already cached stay in use until
// the folder is emptied.
std::string MediaRecipe::key() const {
    std::string text = number(seconds) + "|" + std::to_string(video) + std::to_string(audio) +
                       std::to_string(subtitle) + "|" + std::to_string(sample_rate) + "|" +
                       std::to_string(channels) + "|" + extension;
    for (const std::string& arg : extra_output_args) text += "|" + arg;
    return text;
}

MediaRecipe video_only(double seconds) {
    MediaRecipe recipe;
    recipe.seconds = seconds;
    recipe.audio = false;
    return recipe;
}

MediaRecipe audio_only(double seconds, const std::string& extension) {
    MediaRecipe recipe;
    recipe.seconds = seconds;
    recipe.video = false;
    recipe.extension = extension;
    return recipe;
}

MediaRecipe combined(double seconds, const std::string& extension) {
    MediaRecipe recipe;
    recipe.seconds = seconds;
    recipe.extension = extension;
    return recipe;
}

fs::path media_fixture(const MediaRecipe& recipe) {
    return cached_fixture(recipe.key(), recipe.extension, [&](const fs::path& temporary) {
        // Derived from the unique temporary name, so parallel runs do not share a subtitle file.
        // It is removed on success and on failure.
        const fs::path subtitle = fs::path(temporary).replace_extension(".srt");
        if (recipe.subtitle) {
            write_file_bytes(subtitle, "1\n00:00:00,000 --> 00:00:00,500\n字幕\n\n");
        }
        try {
            run_ffmpeg(recipe_args(recipe, temporary, subtitle));
        } catch (...) {
            fs::remove(subtitle);
            throw;
        }
        fs::remove(subtitle);
    });
}

fs::path copy_media(const MediaRecipe& recipe, const fs::path& destination) {
    // Overwriting lets a test replace a broken file with a good one under the same name.
    fs::copy_file(media_fixture(recipe), destination, fs::copy_options::overwrite_existing);
    return destination;
}

// The audio source has a duration of zero, so the transport stream lists an audio stream but
// carries no packets for it. The key is a fixed text and has to change whenever these arguments
// do.
fs::path audio_without_parameters_fixture() {
    return cached_fixture("announced audio without packets", ".ts", [](const fs::path& temporary) {
        run_ffmpeg({"-f",
                    "lavfi",
                    "-i",
                    "testsrc2=size=96x64:rate=10:duration=1",
                    "-f",
                    "lavfi",
                    "-i",
                    "anullsrc=duration=0",
                    "-map",
                    "0:v",
                    "-map",
                    "1:a",
                    "-c:v",
                    "libx264",
                    "-preset",
                    "ultrafast",
                    "-pix_fmt",
                    "yuv420p",
                    "-c:a",
                    "aac",
                    "-f",
                    "mpegts",
                    temporary.string()});
    });
}

void run_ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of full, so full must not be altered or destroyed before
    // the process is started.
    for (std::string& arg : full) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // A file takes the messages rather than a pipe, which could fill up and block the child while
    // this process waits for it. The name is unlinked at once; the open descriptor keeps the
    // contents alive until it is closed.
    char log_name[] = "/tmp/clipwell-ffmpeg-log-XXXXXX";
    const int log_fd = ::mkstemp(log_name);
    if (log_fd < 0) throw std::runtime_error("cannot create a log file for ffmpeg");
    ::unlink(log_name);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, log_fd, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Looks for ffmpeg in PATH and returns an error number directly instead of setting errno.
    const int spawned = ::posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ::close(log_fd);
        throw std::runtime_error("cannot start ffmpeg");
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended, in which case it is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The child wrote through a duplicate of this descriptor and so moved the shared file position
    // to the end; it has to go back to the start before reading.
    std::string log;
    char buffer[4096];
    ::lseek(log_fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(log_fd, buffer, sizeof buffer)) > 0;)
        log.append(buffer, static_cast<std::size_t>(n));
    ::close(log_fd);
    // Death by a signal counts as failure just like a non-zero exit code, and the exception
    // carries the command and the captured messages.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command;
        for (const std::string& arg : full) command += arg + " ";
        throw std::runtime_error("ffmpeg failed: " + command + "\n" + log);
    }
}

// A size beyond the end of the source copies the whole file, as substr stops at the end.
void write_truncated_copy(const fs::path& source, const fs::path& destination, std::uintmax_t size) {
    const std::string bytes = read_file_bytes(source);
    write_file_bytes(destination, bytes.substr(0, static_cast<std::size_t>(size)));
}

std::string read_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    // For an empty file this inserts nothing and sets the stream's fail bit, but str() still
    // returns an empty string.
    out << in.rdbuf();
    return out.str();
}

// Replaces existing content, and empty bytes give an empty file. The parent folder must already
// exist, as ofstream does not create it and the call then throws.
void write_file_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace clipwell::testing

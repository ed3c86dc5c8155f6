#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Which extractor executable the program runs. The one place that decides: every read, download and cookie
// export, the update and the window's account of the component ask here.
namespace clipwell {

enum class ExtractorSource {
    environment,  // CLIPWELL_YTDLP names it
    own_copy,     // the program's own copy in the user's data folder, kept current by the update
    system,       // "yt-dlp" found on PATH (the system package)
};

struct ExtractorChoice {
    std::filesystem::path executable;
    ExtractorSource source = ExtractorSource::system;
};

// The folder of the program's own copy: <user data folder>/extractor. Absent without a home folder.
std::optional<std::filesystem::path> own_extractor_directory();
// The file name of the own copy on this system: "yt-dlp.exe" on Windows, else the zipapp "yt-dlp".
std::string extractor_file_name();

// CLIPWELL_YTDLP when set (a missing file there is not replaced by another extractor: the user asked for
// that one); else the own copy when it is present and answers --version; else "yt-dlp" on PATH. Absent when
// none exists. The own copy is asked for its version once per process, and again once its file changed.
std::optional<ExtractorChoice> choose_extractor();

// What the extractor answers to --version (its release date, such as "2025.01.15"), trimmed; absent when it
// does not run or answers nothing.
std::optional<std::string> extractor_version(const std::filesystem::path& executable);

// The chosen extractor's version, asked once per process (and again when its file changed).
std::optional<std::string> current_extractor_version();

// A short Chinese name of where the extractor comes from, for the window and the command lines.
std::string extractor_source_label(ExtractorSource source);

}  // namespace clipwell

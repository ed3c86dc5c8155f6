#pragma once

#include <filesystem>
#include <optional>

// Where the article command line finds the files its command line does not name. It never writes beside the
// program: an installed program's folder belongs to the system, and a portable folder holds only what its
// user put there.
namespace clipwell {

inline constexpr const char* BATCH_WORKBOOK_NAME = "video_tasks.xlsx";
inline constexpr const char* CONFIG_FILE_NAME = "config.yaml";
inline constexpr const char* DOTENV_FILE_NAME = ".env";

struct ArticleFileLocations {
    std::filesystem::path current_directory;
    std::filesystem::path program_directory;
    // The program's folder among the user's settings; absent when the system knows no such place.
    std::optional<std::filesystem::path> user_config_directory;
};

// The running process's: its current directory, the folder of its executable, and $XDG_CONFIG_HOME/clipwell
// (~/.config/clipwell; on Windows %APPDATA%\Clipwell).
ArticleFileLocations article_file_locations();

// video_tasks.xlsx in the current directory when it is there, else the one beside the program when that is
// there (a portable folder), else the current directory's, where the batch then makes a new one.
std::filesystem::path default_batch_workbook(const ArticleFileLocations& where);

struct ConfigFiles {
    std::filesystem::path config;
    std::filesystem::path dotenv;
};

// config.yaml and .env, each from the current directory when it is there, else from the user's configuration
// folder when it is there, else the current directory's (a missing file is no error: the defaults apply).
ConfigFiles default_config_files(const ArticleFileLocations& where);

}  // namespace clipwell

/*
 * Chooses the workbook, config.yaml and .env to use when the command line names none.
 * article_file_locations() gathers the candidate folders, and the two default_ functions pass them
 * in order of preference to first_present(). Files are only tested for presence here, so a
 * returned path may name one that does not exist.
 */
#include "apps/article/article_files.h"

#include <initializer_list>

#include "clipwell/foundation/program_directory.h"
#include "clipwell/platform/user_paths.h"

namespace fs = std::filesystem;

namespace clipwell {

namespace {

bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The first folder of `folders` that holds `name`, else the first folder's.
fs::path first_present(const fs::path& name, std::initializer_list<const fs::path*> folders) {
    for (const fs::path* folder : folders) {
        if (folder && is_file(*folder / name)) return *folder / name;
    }
    // The first pointer is followed unchecked, so it must not be null; both callers pass the
    // current directory there.
    return **folders.begin() / name;
}

}  // namespace

ArticleFileLocations article_file_locations() {
    ArticleFileLocations where;
    // With an error code, current_path() returns an empty path instead of throwing; a name joined
    // to it stays a bare relative name.
    std::error_code error;
    where.current_directory = fs::current_path(error);
    where.program_directory = program_directory();
#ifdef _WIN32
    constexpr const char* folder_name = "Clipwell";
#else
    constexpr const char* folder_name = "clipwell";
#endif
    if (const auto settings = platform::user_config_directory())
        where.user_config_directory = *settings / folder_name;
    return where;
}

fs::path default_batch_workbook(const ArticleFileLocations& where) {
    return first_present(BATCH_WORKBOOK_NAME, {&where.current_directory, &where.program_directory});
}

ConfigFiles default_config_files(const ArticleFileLocations& where) {
    const fs::path* user = where.user_config_directory ? &*where.user_config_directory : nullptr;
    // Each name is searched for by itself, so config.yaml may come from the current directory and
    // .env from the user's folder.
    return {first_present(CONFIG_FILE_NAME, {&where.current_directory, user}),
            first_present(DOTENV_FILE_NAME, {&where.current_directory, user})};
}

}  // namespace clipwell

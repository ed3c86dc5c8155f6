/*
 * Locates the per-user settings folder and reads, writes and sets aside the files in it. Callers
 * pass a path and a name for the file, which opens the messages built here. Reading and saving
 * share one size limit and one refusal of symbolic links, and keep_broken_copy() moves a file out
 * of the way under a free name.
 */
#include "apps/desktop/settings_folder.h"

#include <QStandardPaths>
#include <QString>
#include <system_error>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/platform/files.h"
#include "clipwell/platform/os_error.h"

namespace clipwell::desktop {

namespace fs = std::filesystem;
using clipwell::ClipwellError;

namespace {

constexpr const char* TEMPORARY_MARKER = ".tmp-";
constexpr const char* BROKEN_SUFFIX = ".broken";

std::string named(const std::string& what, const fs::path& path) {
    return what + " " + clipwell::path_to_utf8(path);
}

// Whole megabytes by integer division: 4 * 1024 * 1024 bytes gives "4 MB". A limit that is not a
// multiple of a megabyte would be shown rounded down.
std::string size_limit() {
    return std::to_string(SETTINGS_FILE_MAX_BYTES / (1024 * 1024)) + " MB";
}

ClipwellError link_refused(const std::string& what, const fs::path& path) {
    return ClipwellError(named(what, path) +
                         " 是一个符号链接。为了不把内容读到或写到别处，程序不会跟随也不会替换它；"
                         "请删除这个链接后重试。");
}

}  // namespace

// toStdString() yields UTF-8, hence path_from_utf8: on Windows a path made from a plain
// std::string would be read in the system's code page. Nothing is created here.
std::optional<fs::path> settings_folder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) return std::nullopt;
    return clipwell::path_from_utf8(base.toStdString()) / SETTINGS_FOLDER;
}

std::optional<std::string> read_settings_file(const fs::path& path, const std::string& what) {
    std::error_code ignored;
    // symlink_status looks at the link itself, so a link to a missing target does not pass for an
    // absent file. Any other failure of this check falls through to the read, which reports it.
    if (fs::symlink_status(path, ignored).type() == fs::file_type::not_found) return std::nullopt;
    try {
        return clipwell::platform::read_private_file(path, SETTINGS_FILE_MAX_BYTES);
    } catch (const clipwell::platform::OsError& error) {
        if (error.code() == std::errc::too_many_symbolic_link_levels) throw link_refused(what, path);
        if (error.code() == std::errc::file_too_large) {
            throw ClipwellError(named(what, path) + " 超过 " + size_limit() +
                                "，远大于本程序会写出的文件，没有读取。请移走或删除这个文件。");
        }
        if (error.code() == std::errc::invalid_argument)
            throw ClipwellError(named(what, path) + " 不是普通文件，没有读取。请移走或删除它。");
        throw ClipwellError(named(what, path) + " 无法读取（" + error.what() +
                            "）。请确认这个文件属于当前用户，或删除它。");
    }
}

void save_settings_file(const fs::path& path, std::string_view content, const std::string& what) {
    // Checked before the disk is touched, so an oversized save leaves the old file as it was.
    // Exactly 4194304 bytes still passes.
    if (content.size() > SETTINGS_FILE_MAX_BYTES) {
        throw ClipwellError(named(what, path) + " 的内容将超过 " + size_limit() +
                            "，没有保存。请先删除一些不再需要的内容。");
    }
    clipwell::platform::make_private_folder(path.parent_path());
    std::error_code ignored;
    if (fs::is_symlink(path, ignored)) throw link_refused(what, path);
    clipwell::save_private_file(path, content);
}

void sweep_settings_folder() {
    if (const auto folder = settings_folder())
        clipwell::remove_abandoned_entries(*folder, "", TEMPORARY_MARKER);
}

std::optional<fs::path> keep_broken_copy(const fs::path& path) {
    constexpr int MOST_KEPT = 1000;
    for (int number = 1; number <= MOST_KEPT; ++number) {
        fs::path kept = path;
        kept += BROKEN_SUFFIX;
        if (number > 1) kept += "-" + std::to_string(number);
        std::error_code error;
        // A name counts as taken even if it is a dangling link. The check matters because a rename
        // can silently replace an existing file: with .broken and .broken-2 present, the copy
        // becomes .broken-3. A failed rename ends the search at once, and so do 1000 names without
        // a free one.
        if (fs::symlink_status(kept, error).type() != fs::file_type::not_found) continue;
        fs::rename(path, kept, error);
        if (error) return std::nullopt;
        return kept;
    }
    return std::nullopt;
}

}  // namespace clipwell::desktop

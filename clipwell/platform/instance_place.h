#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where a program's running instance waits for the next start of the same user, in a place that no other
// local user can take over or listen at.
namespace clipwell::platform {

struct InstancePlace {
    // For QLocalServer: on POSIX the socket's path, on Windows a pipe name.
    std::string server_name;
    // Held while a start decides whether it hands over or listens, so that two starts at once cannot both
    // listen.
    std::filesystem::path lock_file;
};

// On POSIX `<folder>/<program>-<uid>.socket` (and `.lock`), the folder being XDG_RUNTIME_DIR when it is the
// user's alone, else `<temporary folder>/<program>-<uid>`, made 0700 when missing and refused when it is a
// link or belongs to someone else. On Windows a pipe name with the user's name, the lock in the user's own
// temporary folder. Absent when no such place can be had: the program then runs without a running instance to
// find.
std::optional<InstancePlace> instance_place(std::string_view program);

}  // namespace clipwell::platform

#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <filesystem>

namespace clipwell::desktop {

// Why a file that a document names was not read.
enum class FileRefusal {
    none,
    missing,     // nothing there
    outside,     // not a relative name, or it leads out of its folder once ".." and links are followed
    not_a_file,  // a folder, device or pipe: opening or reading one can hang or never end
    too_large,
    unreadable,  // the system refused to open or read it
};

struct BoundedFile {
    QByteArray bytes;
    FileRefusal refusal = FileRefusal::none;
    QString error;  // the system's words when unreadable
};

// A regular file of at most `max_bytes`, the whole of it. Anything else is refused by its type and size
// before it is opened, and a file that grows past the limit meanwhile is refused after reading one byte more
// than it.
BoundedFile read_bounded_file(const std::filesystem::path& path, qint64 max_bytes);

// The file `name` (a relative address, as a document links a picture) names from `base`, read only when it
// resolves to a file under `folder`.
BoundedFile read_file_under(const std::filesystem::path& folder, const std::filesystem::path& base,
                            const QString& name, qint64 max_bytes);

}  // namespace clipwell::desktop

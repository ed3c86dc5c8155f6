#include "apps/desktop/bounded_file.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <algorithm>
#include <system_error>

#include "clipwell/foundation/paths.h"

namespace clipwell::desktop {

namespace fs = std::filesystem;

namespace {

bool lies_under(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// Read in pieces, so that the bytes held never run far ahead of what the file really has.
constexpr qint64 READ_CHUNK = 256 * 1024;

BoundedFile refused(FileRefusal refusal, const QString& error = {}) {
    return {.bytes = {}, .refusal = refusal, .error = error};
}

}  // namespace

BoundedFile read_bounded_file(const fs::path& path, qint64 max_bytes) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) return refused(FileRefusal::missing);
    if (error) return refused(FileRefusal::unreadable, QString::fromStdString(error.message()));
    if (status.type() != fs::file_type::regular) return refused(FileRefusal::not_a_file);
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size > static_cast<std::uintmax_t>(max_bytes)) return refused(FileRefusal::too_large);

    QFile file(QString::fromStdString(clipwell::path_to_utf8(path)));
    if (!file.open(QIODevice::ReadOnly)) return refused(FileRefusal::unreadable, file.errorString());
    // The size told before opening may be out of date, or (for some system files) no size at all.
    BoundedFile read;
    while (read.bytes.size() <= max_bytes) {
        const QByteArray chunk = file.read(std::min<qint64>(READ_CHUNK, max_bytes + 1 - read.bytes.size()));
        if (chunk.isEmpty()) break;
        read.bytes += chunk;
    }
    if (read.bytes.size() > max_bytes) return refused(FileRefusal::too_large);
    if (file.error() != QFileDevice::NoError) return refused(FileRefusal::unreadable, file.errorString());
    return read;
}

BoundedFile read_file_under(const fs::path& folder, const fs::path& base, const QString& name,
                            qint64 max_bytes) {
    // A scheme (file:, http:, a drive letter) or a host (//server/share) would reach past the task, and on
    // some systems over the network, before any check could see where it leads.
    const QUrl url(name);
    const QString relative = url.path();
    if (!url.scheme().isEmpty() || !url.authority().isEmpty() || QDir::isAbsolutePath(relative)) {
        return refused(FileRefusal::outside);
    }
    if (relative.isEmpty()) return refused(FileRefusal::missing);
    const fs::path named = base / clipwell::path_from_utf8(relative.toStdString());
    if (!lies_under(named.lexically_normal(), folder.lexically_normal()))
        return refused(FileRefusal::outside);

    std::error_code error;
    const fs::path real_folder = fs::canonical(folder, error);
    if (error) return refused(FileRefusal::missing);
    const fs::path real = fs::canonical(named, error);
    if (error) return refused(FileRefusal::missing);
    if (!lies_under(real, real_folder)) return refused(FileRefusal::outside);
    return read_bounded_file(real, max_bytes);
}

}  // namespace clipwell::desktop

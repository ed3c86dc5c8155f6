#include "clipwell/batch/xlsx_package.h"

#include <zip.h>

#include <algorithm>
#include <memory>

namespace clipwell {

namespace {

struct ArchiveDeleter {
    // Only ever used on archives that failed half way; a finished one is closed with zip_close.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceDeleter {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct EntryDeleter {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDeleter>;
using Source = std::unique_ptr<zip_source_t, SourceDeleter>;
using Entry = std::unique_ptr<zip_file_t, EntryDeleter>;

class ZipError {
  public:
    ZipError() { zip_error_init(&error_); }
    ~ZipError() { zip_error_fini(&error_); }
    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;
    zip_error_t* get() { return &error_; }

  private:
    zip_error_t error_;
};

[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
    throw XlsxFormatError(what + ": " + zip_error_strerror(error));
}

// `budget` is what the limits still allow this part; the part never grows past it.
std::string read_entry(zip_t* archive, zip_uint64_t index, const zip_stat_t& stat, std::size_t budget) {
    Entry entry(zip_fopen_index(archive, index, 0));
    if (!entry) fail(std::string("cannot open part ") + stat.name, zip_get_error(archive));
    std::string data;
    // The stored size is only a hint: the loop below reads to the end, and libzip checks the CRC there.
    if (stat.valid & ZIP_STAT_SIZE)
        data.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(stat.size, budget)));
    char buffer[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
        if (n < 0) fail(std::string("cannot read part ") + stat.name, zip_file_get_error(entry.get()));
        if (n == 0) break;
        if (static_cast<std::size_t>(n) > budget - data.size()) {
            throw XlsxTooLargeError(std::string("part ") + stat.name + " unpacks to more than the limit");
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

}  // namespace

XlsxPart* XlsxPackage::find(std::string_view name) {
    for (auto& part : parts) {
        if (part.name == name) return &part;
    }
    return nullptr;
}

const XlsxPart* XlsxPackage::find(std::string_view name) const {
    for (const auto& part : parts) {
        if (part.name == name) return &part;
    }
    return nullptr;
}

XlsxPackage read_xlsx_package(std::string_view bytes, const XlsxLimits& limits) {
    // libzip takes no bytes at all for a new, empty archive.
    if (bytes.empty()) throw XlsxFormatError("not a zip package: the file is empty");
    ZipError error;
    Source source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, error.get()));
    if (!source) fail("cannot read the package", error.get());
    Archive archive(zip_open_from_source(source.get(), ZIP_RDONLY, error.get()));
    if (!archive) fail("not a zip package", error.get());
    source.release();  // the archive owns it now

    XlsxPackage package;
    std::size_t unpacked = 0;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
            fail("cannot list the package", zip_get_error(archive.get()));
        }
        XlsxPart part;
        part.name = stat.name;
        part.modified = (stat.valid & ZIP_STAT_MTIME) ? stat.mtime : 0;
        if (!part.name.empty() && part.name.back() != '/') {
            const std::size_t budget = std::min(limits.part_bytes, limits.total_bytes - unpacked);
            part.data = read_entry(archive.get(), index, stat, budget);
            unpacked += part.data.size();
        }
        package.parts.push_back(std::move(part));
    }
    return package;
}

std::string write_xlsx_package(const XlsxPackage& package) {
    // Built in memory: zip_close on a file would write its own temporary file beside the target, which a
    // killed process would leave behind; the caller writes the finished bytes under a name it controls.
    ZipError error;
    Source buffer(zip_source_buffer_create(nullptr, 0, 0, error.get()));
    if (!buffer) fail("cannot create the package", error.get());
    zip_source_keep(buffer.get());  // stays readable after zip_close
    Archive archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, error.get()));
    if (!archive) {
        zip_source_free(buffer.get());  // drop the reference the archive did not take
        fail("cannot create the package", error.get());
    }

    for (const auto& part : package.parts) {
        const bool folder = !part.name.empty() && part.name.back() == '/';
        zip_int64_t index;
        if (folder) {
            index = zip_dir_add(archive.get(), part.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            Source data(zip_source_buffer(archive.get(), part.data.data(), part.data.size(), 0));
            if (!data) fail("cannot add part " + part.name, zip_get_error(archive.get()));
            index = zip_file_add(archive.get(), part.name.c_str(), data.get(), ZIP_FL_ENC_UTF_8);
            if (index >= 0) data.release();
        }
        if (index < 0) fail("cannot add part " + part.name, zip_get_error(archive.get()));
        const auto entry = static_cast<zip_uint64_t>(index);
        if (!folder && zip_set_file_compression(archive.get(), entry, ZIP_CM_DEFLATE, 0) != 0) {
            fail("cannot compress part " + part.name, zip_get_error(archive.get()));
        }
        if (part.modified != 0 && zip_file_set_mtime(archive.get(), entry, part.modified, 0) != 0) {
            fail("cannot date part " + part.name, zip_get_error(archive.get()));
        }
    }
    if (zip_close(archive.get()) != 0) fail("cannot write the package", zip_get_error(archive.get()));
    archive.release();

    if (zip_source_open(buffer.get()) != 0) fail("cannot read the package", zip_source_error(buffer.get()));
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const zip_int64_t n = zip_source_read(buffer.get(), chunk, sizeof chunk);
        if (n < 0) {
            zip_source_close(buffer.get());
            fail("cannot read the package", zip_source_error(buffer.get()));
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    zip_source_close(buffer.get());
    return bytes;
}

std::string relationships_part_name(std::string_view part) {
    const auto slash = part.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
    const std::string_view name = slash == std::string_view::npos ? part : part.substr(slash + 1);
    return std::string(folder) + "_rels/" + std::string(name) + ".rels";
}

std::string resolve_part_name(std::string_view source_part, std::string_view target) {
    std::vector<std::string_view> segments;
    const auto walk = [&segments](std::string_view path) {
        while (!path.empty()) {
            const auto cut = path.find('/');
            const std::string_view segment = path.substr(0, cut);
            if (segment == "..") {
                if (!segments.empty()) segments.pop_back();
            } else if (!segment.empty() && segment != ".") {
                segments.push_back(segment);
            }
            if (cut == std::string_view::npos) break;
            path.remove_prefix(cut + 1);
        }
    };
    if (target.empty() || target.front() != '/') {
        const auto slash = source_part.rfind('/');
        if (slash != std::string_view::npos) walk(source_part.substr(0, slash));
    }
    walk(target);
    std::string name;
    for (const auto segment : segments) {
        if (!name.empty()) name += '/';
        name += segment;
    }
    return name;
}

}  // namespace clipwell

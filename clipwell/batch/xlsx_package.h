#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// An xlsx file is a zip package of XML parts. Editing a user's workbook means changing one part and writing
// every other part back byte for byte, so the package is held whole in memory as named parts in their
// original order (spreadsheet programs expect "[Content_Types].xml" where they put it).
namespace clipwell {

// The bytes are not a zip package, or one that cannot be read (damaged, encrypted, truncated).
class XlsxFormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A package whose parts unpack to more than the limits: a task workbook is a few hundred KiB, so this is a
// damaged or hostile file, and unpacking it further would only fill the memory.
class XlsxTooLargeError : public XlsxFormatError {
  public:
    using XlsxFormatError::XlsxFormatError;
};

inline constexpr std::size_t XLSX_PART_MAX_BYTES = 256 * 1024 * 1024;
inline constexpr std::size_t XLSX_TOTAL_MAX_BYTES = 256 * 1024 * 1024;

struct XlsxLimits {
    std::size_t part_bytes = XLSX_PART_MAX_BYTES;    // unpacked bytes of any one part
    std::size_t total_bytes = XLSX_TOTAL_MAX_BYTES;  // unpacked bytes of all parts together
};

struct XlsxPart {
    std::string name;  // as stored in the zip, e.g. "xl/worksheets/sheet1.xml"; folders end with "/"
    std::string data;  // uncompressed bytes
    std::time_t modified = 0;
};

struct XlsxPackage {
    std::vector<XlsxPart> parts;

    XlsxPart* find(std::string_view name);
    const XlsxPart* find(std::string_view name) const;
};

// Unpacks every part of the zip package held in `bytes`. Throws XlsxFormatError, XlsxTooLargeError as soon as
// the unpacked bytes pass a limit (whatever sizes the package claims).
XlsxPackage read_xlsx_package(std::string_view bytes, const XlsxLimits& limits = {});

// Packs the parts, in their order, into the bytes of a zip file (deflated, original modification times).
std::string write_xlsx_package(const XlsxPackage& package);

// Part names inside a package are resolved like URIs: a relationship target relative to the folder of the
// part whose relationships name it ("worksheets/sheet1.xml" from "xl/workbook.xml"), or absolute ("/xl/...").
std::string resolve_part_name(std::string_view source_part, std::string_view target);

// The relationships part of a part: "xl/workbook.xml" → "xl/_rels/workbook.xml.rels"; "" → "_rels/.rels".
std::string relationships_part_name(std::string_view part);

}  // namespace clipwell

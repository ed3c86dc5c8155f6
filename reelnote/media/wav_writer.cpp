/*
 * Writes a PCM WAV file whose length is not known at the start. The constructor writes a first
 * header, write appends samples and counts their bytes, and close goes back to the beginning and
 * writes the header again with the final count. Until close has run, the header on disk does not
 * cover the samples written.
 */
#include "reelnote/media/wav_writer.h"

#include <cerrno>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "reelnote/foundation/system_errors.h"

namespace reelnote {

namespace {

// The RIFF size field counts the header after its first 8 bytes plus the data, and that sum must
// fit in 32 bits. For the 44 header bytes written here the limit is 4294967295 - 36 = 4294967259.
constexpr std::uint64_t MAX_DATA_SIZE = std::numeric_limits<std::uint32_t>::max() - (WavWriter::HEADER_SIZE - 8);

// WAV is little-endian: 0x1234 is stored as 34 12, whatever the machine's own order.
void put_u16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put_u32(std::string& out, std::uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

}  // namespace

WavWriter::WavWriter(const std::filesystem::path& path, int channels, int sample_width, int sample_rate)
    : path_(path), channels_(channels), sample_width_(sample_width), sample_rate_(sample_rate) {
    if (channels <= 0 || channels > 0xFFFF || sample_width <= 0 || sample_rate <= 0) {
        throw std::invalid_argument("WAV parameters out of range");
    }
    file_.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    check_stream("open");
    write_header();
}

// Has the same length on each call, so the second header covers the first exactly and leaves the
// samples untouched.
void WavWriter::write_header() {
    const auto data = static_cast<std::uint32_t>(data_size_);
    // Bytes per sample frame: 2 channels of 2 bytes make 4, and at 48000 Hz that is 192000 bytes
    // per second.
    const auto block_align = static_cast<std::uint32_t>(channels_ * sample_width_);
    std::string header;
    header.reserve(HEADER_SIZE);
    header += "RIFF";
    put_u32(header, static_cast<std::uint32_t>(HEADER_SIZE - 8) + data);
    header += "WAVEfmt ";
    // Length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2.
    put_u32(header, 16);
    put_u16(header, 1);  // PCM
    put_u16(header, static_cast<std::uint32_t>(channels_));
    put_u32(header, static_cast<std::uint32_t>(sample_rate_));
    put_u32(header, static_cast<std::uint32_t>(sample_rate_) * block_align);
    put_u16(header, block_align);
    put_u16(header, static_cast<std::uint32_t>(sample_width_ * 8));
    header += "data";
    put_u32(header, data);
    file_.write(header.data(), static_cast<std::streamsize>(header.size()));
    check_stream("write");
}

void WavWriter::write(const std::uint8_t* data, std::size_t size) {
    // Beyond 4 GiB the header could only lie about the length; refusing keeps the file honest.
    if (size > MAX_DATA_SIZE - data_size_) throw std::length_error("WAV 数据超过 4 GiB 上限");
    file_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    check_stream("write");
    data_size_ += size;
}

void WavWriter::close() {
    file_.seekp(0);
    check_stream("seek");
    write_header();
    file_.close();
    check_stream("close");
}

void WavWriter::check_stream(const char* operation) {
    if (file_.fail()) {
        // Streams need not set errno, and a code of 0 would read as success, so EIO stands in.
        throw OsError(std::error_code(errno ? errno : EIO, std::generic_category()), operation, path_);
    }
}

}  // namespace reelnote

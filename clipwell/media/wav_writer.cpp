/*
 * Writes PCM samples to a WAV file whose header sizes are known only at the end. The constructor
 * queues a placeholder header in the sample buffer, write() fills that buffer, flush_buffer()
 * appends it to the file, and close() must come last to overwrite the header. data_size_ counts
 * accepted sample bytes; file_size_ counts bytes handed over, header included.
 */
#include "clipwell/media/wav_writer.h"

#include <limits>
#include <stdexcept>

namespace clipwell {

namespace {

// The RIFF size field holds 36 + data and must fit 32 bits, so data may reach 4294967295 - 36 =
// 4294967259 bytes.
constexpr std::uint64_t MAX_DATA_SIZE =
    std::numeric_limits<std::uint32_t>::max() - (WavWriter::HEADER_SIZE - 8);
constexpr std::size_t BUFFER_SIZE = 1 << 20;
// The finished file is synced before it replaces its target. Starting the write-back of each few megabytes as
// they are written lets the disk work while decoding goes on, so that final sync has little left to wait for.
constexpr std::uint64_t WRITE_BACK_STEP = 8 << 20;

// Low byte first, whatever the host's byte order: 44100 (0xAC44) becomes 44 AC.
void put_u16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

}  // namespace

WavWriter::WavWriter(const std::filesystem::path& path, int channels, int sample_width, int sample_rate)
    : channels_(channels), sample_width_(sample_width), sample_rate_(sample_rate) {
    // Checked before the file is opened, so refused parameters truncate nothing.
    if (channels <= 0 || channels > 0xFFFF || sample_width <= 0 || sample_width > 4 || sample_rate <= 0) {
        throw std::invalid_argument("WAV parameters out of range");
    }
    file_.emplace(path, platform::FileCreation::truncate);
    buffer_.reserve(BUFFER_SIZE);
    const std::vector<std::uint8_t> placeholder = header();
    buffer_.insert(buffer_.end(), placeholder.begin(), placeholder.end());
}

std::vector<std::uint8_t> WavWriter::header() const {
    const auto data = static_cast<std::uint32_t>(data_size_);
    const auto block_align = static_cast<std::uint32_t>(channels_ * sample_width_);
    std::vector<std::uint8_t> out;
    out.reserve(HEADER_SIZE);
    put_tag(out, "RIFF");
    put_u32(out, static_cast<std::uint32_t>(HEADER_SIZE - 8) + data);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, static_cast<std::uint32_t>(channels_));
    put_u32(out, static_cast<std::uint32_t>(sample_rate_));
    // Bytes per second: 44100 Hz with two 16-bit channels gives 44100 * 4 = 176400.
    put_u32(out, static_cast<std::uint32_t>(sample_rate_) * block_align);
    put_u16(out, block_align);
    put_u16(out, static_cast<std::uint32_t>(sample_width_ * 8));
    put_tag(out, "data");
    put_u32(out, data);
    return out;
}

void WavWriter::write(const std::uint8_t* data, std::size_t size) {
    // Beyond 4 GiB the header could only lie about the length; refusing keeps the file honest.
    if (size > MAX_DATA_SIZE - data_size_) throw std::length_error("WAV 数据超过 4 GiB 上限");
    data_size_ += size;
    // A full buffer is flushed at once, so `room` is at least 1 and every pass advances.
    while (size > 0) {
        const std::size_t room = BUFFER_SIZE - buffer_.size();
        const std::size_t part = size < room ? size : room;
        buffer_.insert(buffer_.end(), data, data + part);
        data += part;
        size -= part;
        if (buffer_.size() == BUFFER_SIZE) flush_buffer();
    }
}

void WavWriter::flush_buffer() {
    file_->write_at(buffer_.data(), buffer_.size(), file_size_);
    file_size_ += buffer_.size();
    buffer_.clear();
    // Reached after eight full buffers of 1 MiB.
    if (file_size_ - written_back_ >= WRITE_BACK_STEP) {
        file_->start_write_back(written_back_, file_size_ - written_back_);
        written_back_ = file_size_;
    }
}

void WavWriter::close() {
    // Must precede the header write: in a short file the placeholder is still buffered and would
    // overwrite the final header.
    flush_buffer();
    const std::vector<std::uint8_t> final_header = header();
    file_->write_at(final_header.data(), final_header.size(), 0);
    file_->close();
}

}  // namespace clipwell

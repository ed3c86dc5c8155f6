#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "clipwell/platform/files.h"

namespace clipwell {

// A RIFF WAVE file of PCM samples with the canonical 44-byte header. The sizes in the header are filled in by
// close(); a writer destroyed without close() leaves an unfinished file for its owner to delete.
class WavWriter {
  public:
    static constexpr std::size_t HEADER_SIZE = 44;

    // Creates (or truncates) `path`; throws OsError.
    WavWriter(const std::filesystem::path& path, int channels, int sample_width, int sample_rate);
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends interleaved samples; throws OsError, or std::length_error past what the 32-bit sizes can
    // describe.
    void write(const std::uint8_t* data, std::size_t size);
    // Writes the final sizes into the header and closes the file; throws OsError.
    void close();

    std::uint64_t data_size() const noexcept { return data_size_; }

  private:
    std::vector<std::uint8_t> header() const;
    void flush_buffer();

    std::optional<platform::WritableFile> file_;
    int channels_;
    int sample_width_;
    int sample_rate_;
    std::uint64_t data_size_ = 0;
    std::uint64_t file_size_ = 0;       // bytes handed to the system so far
    std::uint64_t written_back_ = 0;    // bytes whose write-back has been started
    std::vector<std::uint8_t> buffer_;  // samples not yet handed to the system
};

}  // namespace clipwell

/*
 * Makes one uniquely named directory under the system's temporary directory on first use, returns
 * that same path afterwards, and deletes the tree when the static owner is destroyed at normal
 * exit.
 */
#include "fuzz_input.h"

#include <stdlib.h>

#include <system_error>

namespace clipwell::fuzz {
namespace {

class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "clipwell-fuzz-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so pattern holds the real name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace

const std::filesystem::path& scratch_directory() {
    static const ScratchDirectory directory;
    return directory.path();
}

}  // namespace clipwell::fuzz

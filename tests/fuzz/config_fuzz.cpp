// config.yaml and the .env beside it, as a user (or a copied example) wrote them. Input: YAML, NUL, .env.
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/config.h"
#include "clipwell/foundation/dotenv.h"
#include "clipwell/foundation/errors.h"
#include "fuzz_input.h"

namespace {

// The .env adds variables to the process; each run takes its own back so runs stay independent.
class EnvironmentRestorer {
  public:
    explicit EnvironmentRestorer(const std::string& dotenv) {
        try {
            for (const auto& entry : clipwell::parse_dotenv(dotenv)) {
                if (!entry.first.empty() && std::getenv(entry.first.c_str()) == nullptr)
                    added_.push_back(entry.first);
            }
        } catch (const std::exception&) {
        }
    }
    ~EnvironmentRestorer() {
        for (const auto& name : added_) ::unsetenv(name.c_str());
    }

  private:
    std::vector<std::string> added_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = clipwell::fuzz::input_parts(clipwell::fuzz::input_text(data, size), 2);
    const std::string dotenv = parts.size() > 1 ? parts[1] : "";
    const auto directory = clipwell::fuzz::scratch_directory();
    clipwell::write_text_file(directory / "config.yaml", parts[0]);
    clipwell::write_text_file(directory / ".env", dotenv);
    const EnvironmentRestorer restore(dotenv);
    try {
        const clipwell::Config config = clipwell::load_config(directory / "config.yaml");
        (void)config.text_base_url();
        (void)clipwell::resolve_proxy(std::nullopt, config);
    } catch (const clipwell::ClipwellError&) {
    } catch (const std::runtime_error&) {
        // A file that is not UTF-8 or not YAML, or a default_images that is no whole number, ends loading
        // with the reader's or the converter's own error by design.
    }
    return 0;
}

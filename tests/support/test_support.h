#pragma once

#include <clocale>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace clipwell::testing {

// A private directory removed with everything in it when the test ends.
class TempDir {
  public:
    TempDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("clipwell-test-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Sets or unsets environment variables for one scope and restores what was there before.
class ScopedEnv {
  public:
    ScopedEnv& set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
        return *this;
    }
    ScopedEnv& unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
        return *this;
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    void remember(const std::string& name) {
        if (saved_.count(name)) return;
        const char* value = std::getenv(name.c_str());
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Switches the whole C locale for one scope (as a desktop start does with the user's) and back to "C" after
// it. `active()` is false when the machine lacks the locale; scripts/setup.sh generates the ones tests use.
class ScopedLocale {
  public:
    explicit ScopedLocale(const char* name) : active_(std::setlocale(LC_ALL, name) != nullptr) {}
    ~ScopedLocale() { std::setlocale(LC_ALL, "C"); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool active() const { return active_; }

  private:
    bool active_;
};

// The locale whose decimal mark is a comma, under which number reading and writing is tested.
inline constexpr const char* COMMA_LOCALE = "de_DE.UTF-8";

// The message of what `function` throws, or "(no error)".
template <class Function>
std::string error_text(Function&& function) {
    try {
        function();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

inline std::filesystem::path testdata(const std::string& name) {
    return std::filesystem::path(CLIPWELL_TESTDATA_DIR) / name;
}

}  // namespace clipwell::testing

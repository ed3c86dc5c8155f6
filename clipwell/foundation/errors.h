#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace clipwell {

// Links of an error chain. The cause is set explicitly when one error is turned into another; the context is
// the error that was being handled when this one was constructed, captured automatically so that a wrapper
// thrown from a catch block never loses what went wrong underneath.
class ErrorLinks {
  public:
    ErrorLinks() : context_(std::current_exception()) {}
    explicit ErrorLinks(std::exception_ptr cause)
        : cause_(std::move(cause)), context_(std::current_exception()) {}
    virtual ~ErrorLinks() = default;

    const std::exception_ptr& cause() const noexcept { return cause_; }
    const std::exception_ptr& context() const noexcept { return context_; }
    void set_cause(std::exception_ptr cause) noexcept { cause_ = std::move(cause); }
    void set_context(std::exception_ptr context) noexcept { context_ = std::move(context); }

  private:
    std::exception_ptr cause_;
    std::exception_ptr context_;
};

// The one error whose (Chinese) message is shown to users exactly as written.
class ClipwellError : public std::runtime_error, public ErrorLinks {
  public:
    explicit ClipwellError(const std::string& message) : std::runtime_error(message) {}
    ClipwellError(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), ErrorLinks(std::move(cause)) {}
};

inline constexpr const char* DOWNLOAD_CANCELLED_MESSAGE = "用户取消了下载。";

class DownloadCancelled : public ClipwellError {
  public:
    DownloadCancelled() : ClipwellError(DOWNLOAD_CANCELLED_MESSAGE) {}
};

// A command-line option value that failed validation; front ends report it as a usage error (exit code 2).
class UsageError : public std::invalid_argument, public ErrorLinks {
  public:
    UsageError(const std::string& message, std::exception_ptr cause)
        : std::invalid_argument(message), ErrorLinks(std::move(cause)) {}
};

// Polled before, between and inside long steps; true means stop now. Empty means never.
using CancellationCheck = std::function<bool()>;

// Walks an error chain from `error`: cause first, otherwise context, also through std::nested_exception.
// Each distinct exception object is visited once, so chains that loop back end. The callback receives each
// error's what() text.
void walk_error_chain(const std::exception_ptr& error,
                      const std::function<void(const std::exception&)>& visit);

// The what() text of any exception pointer; `unknown` for an exception that is not a std::exception, "" for
// none.
std::string error_message(const std::exception_ptr& error, const std::string& unknown = "unknown error");

}  // namespace clipwell

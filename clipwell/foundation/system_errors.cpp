/*
 * Words failures for people: system error codes become short reasons, and a failed child process
 * becomes one message with its status and the end of its error output.
 */
#include "clipwell/foundation/system_errors.h"

namespace clipwell {

namespace {

// Keep only the tail: what a tool says last is what explains its failure.
std::string tail(const std::string& text, std::size_t limit = 4000) {
    return text.size() <= limit ? text : "..." + text.substr(text.size() - limit);
}

}  // namespace

std::string file_error_reason(const std::error_code& code) {
    // Compares with portable conditions, so POSIX and Windows codes for the same cause take the
    // same branch.
    const auto is = [&](std::errc value) { return code == std::make_error_condition(value); };
    if (is(std::errc::permission_denied) || is(std::errc::operation_not_permitted)) return "没有访问权限";
    if (is(std::errc::read_only_file_system)) return "文件系统只读";
    if (is(std::errc::no_such_file_or_directory)) return "文件或文件夹不存在";
    if (is(std::errc::not_a_directory)) return "路径中有一段不是文件夹";
    if (is(std::errc::is_a_directory)) return "这是一个文件夹，不是文件";
    if (is(std::errc::no_space_on_device)) return "磁盘空间不足";
    return "系统错误 " + render_os_error(code);
}

// The message is built in the base initializer, which runs before the members, so both strings are
// read before they are moved from. Only the message is shortened; stderr_text_ keeps everything.
ChildProcessError::ChildProcessError(std::string program, int exit_status, std::string stderr_text,
                                     bool killed_by_signal)
    : std::runtime_error([&] {
          std::string text = program + (killed_by_signal ? " was ended by signal " : " exited with status ") +
                             std::to_string(exit_status);
          if (!stderr_text.empty()) text += ": " + tail(stderr_text);
          return text;
      }()),
      program_(std::move(program)),
      exit_status_(exit_status),
      stderr_text_(std::move(stderr_text)),
      killed_by_signal_(killed_by_signal) {}

}  // namespace clipwell

/*
 * Builds the message of a failed child process from its name, its status or signal and the last
 * 4000 bytes of its error output; the exception itself keeps that output in full.
 */
#include "reelnote/foundation/system_errors.h"

namespace reelnote {

namespace {

// Keep only the tail: what a tool says last is what explains its failure.
std::string tail(const std::string& text, std::size_t limit = 4000) {
    return text.size() <= limit ? text : "..." + text.substr(text.size() - limit);
}

}  // namespace

// The base class is initialised before the members, so the message is composed while the
// parameters still hold their texts; the moves come after.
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

}  // namespace reelnote

#pragma once

#include <ostream>
#include <string>

// Lines of a long-running command on its standard output. On a terminal a progress report rewrites one
// updating line instead of scrolling the screen away; in a file or a pipe every report is a line of its own,
// so logs stay readable.
namespace clipwell {

class TerminalLines {
  public:
    TerminalLines(std::ostream& out, bool is_terminal) : out_(out), is_terminal_(is_terminal) {}
    ~TerminalLines() { finish(); }
    TerminalLines(const TerminalLines&) = delete;
    TerminalLines& operator=(const TerminalLines&) = delete;

    // A line that stays.
    void line(const std::string& text);
    // A report that the next report replaces (on a terminal).
    void update(const std::string& text);
    // Ends an updating line, so that whatever is written next starts on a line of its own.
    void finish();

    bool is_terminal() const { return is_terminal_; }

  private:
    std::ostream& out_;
    bool is_terminal_;
    bool updating_ = false;
};

}  // namespace clipwell

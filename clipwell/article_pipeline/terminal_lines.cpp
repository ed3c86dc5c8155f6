#include "clipwell/article_pipeline/terminal_lines.h"

namespace clipwell {

void TerminalLines::line(const std::string& text) {
    finish();
    out_ << text << std::endl;
}

void TerminalLines::update(const std::string& text) {
    if (!is_terminal_) {
        out_ << text << std::endl;
        return;
    }
    // Back to the start of the line, the new report, then erase what a longer earlier report left.
    out_ << '\r' << text << "\x1b[K" << std::flush;
    updating_ = true;
}

void TerminalLines::finish() {
    if (!updating_) return;
    out_ << std::endl;
    updating_ = false;
}

}  // namespace clipwell

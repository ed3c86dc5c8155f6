/*
 * Passes log messages and progress on to the window's widgets; each progress method sets a bar and
 * its detail text together.
 */
#include "apps/desktop/main_window.h"

// The log and the progress lines.
namespace clipwell::desktop {

void MainWindow::_append_log(const QString& message) {
    log_edit->appendPlainText(message);
}

void MainWindow::_set_current_progress(int value, const QString& label) {
    current_progress->setValue(value);
    current_detail->setText(label);
}

void MainWindow::_set_overall_progress(int value, const QString& label) {
    overall_progress->setValue(value);
    overall_detail->setText(label);
}

}  // namespace clipwell::desktop

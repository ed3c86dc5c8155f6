#pragma once

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>

#include "apps/desktop/work_list.h"

namespace clipwell::desktop {

// What a finished row opens.
enum class OpenTarget { best, folder, transcript, article };

// The work list as the window shows it: one line per row (title, mode, state, progress) and the buttons that
// act on the selected rows. It only shows and asks; the window owns the list and runs it.
class WorkListPanel : public QWidget {
    Q_OBJECT

  public:
    explicit WorkListPanel(QWidget* parent = nullptr);

    QTreeWidget* tree;
    QPushButton* start_button;
    QPushButton* cancel_button;
    QPushButton* remove_button;
    QPushButton* retry_button;
    QPushButton* retry_failed_button;
    QPushButton* open_button;
    QLabel* summary_label;

    enum Column { TITLE, MODE, STATE, PROGRESS };

    // Shows `list` (rows keep their selection); `running` tells whether the list is being worked through.
    void show_list(const WorkList& list, bool running);
    // The running row's progress between state changes, which are all the list file records.
    void show_progress(int id, int percent);
    QList<int> selected_ids() const;
    QTreeWidgetItem* row_of(int id) const;

  signals:
    void start_requested();
    void stop_requested();
    void cancel_requested();
    void remove_requested(const QList<int>& ids);
    void retry_requested(const QList<int>& ids);
    void retry_failed_requested();
    void open_requested(int id, OpenTarget target);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _build_tree();
    void _build_buttons(QVBoxLayout* box);
    void _update_buttons();
    void _show_menu(const QPoint& position);
    void _fill_row(QTreeWidgetItem* row, const WorkItem& item);

    WorkList _shown;
    std::optional<int> _followed;  // the running row the list last scrolled to
    bool _running = false;
};

}  // namespace clipwell::desktop

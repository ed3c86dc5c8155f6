/*
 * Shows the work list as a four-column table with buttons and a context menu beneath one panel.
 * The owner pushes the whole list in through show_list, which copies it, updates the rows by id
 * and recomputes the buttons; show_progress changes a single cell between such updates. Clicks,
 * keys and menu entries do not alter the list: they emit signals carrying row ids, and the result
 * comes back through the next show_list. The progress column is drawn by its own delegate from a
 * text and a hidden number that _fill_row stores in the cell.
 */
#include "apps/desktop/work_list_view.h"

#include <QApplication>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "apps/desktop/plain_tooltip.h"

namespace clipwell::desktop {

namespace {

// Stored in the title column of each row, and the only link between a row and its WorkItem.
constexpr int ID_ROLE = Qt::UserRole;
constexpr int PERCENT_ROLE = Qt::UserRole + 1;  // below 0: the cell holds a reason, not a percentage
QColor failed_colour() {
    return QColor(0xb9, 0x1c, 0x1c);
}

// The state word in a colour that tells the ended rows apart at a glance.
QColor state_colour(WorkState state) {
    switch (state) {
        case WorkState::failed:
            return failed_colour();
        case WorkState::succeeded:
            return QColor("#047857");
        case WorkState::cancelled:
        case WorkState::interrupted:
            return QColor("#b45309");
        case WorkState::waiting:
        case WorkState::running:
            break;
    }
    // An invalid colour, which _fill_row turns into no colour of its own, so the cell uses the
    // palette's.
    return {};
}

// The progress column as a thin bar in the colours of the window's own progress bars, with the percentage.
class ProgressDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The cell as the others (selection, hover), without its text, which goes beside the bar.
        QStyleOptionViewItem cell = option;
        // Fills the copy from the model, text included, so the text can be taken out only after
        // this call. The style then draws just the background and selection.
        initStyleOption(&cell, index);
        const QString text = cell.text;
        cell.text.clear();
        const QWidget* widget = option.widget;
        (widget ? widget->style() : QApplication::style())
            ->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        // A waiting row has no text and so gets no bar at all, not even an empty one.
        if (text.isEmpty()) return;
        const QRect area = option.rect.adjusted(6, 0, -6, 0);
        const bool selected = option.state & QStyle::State_Selected;
        // Tested before the clamp below, which would turn the -1 of a failed row into 0 and draw a
        // bar.
        if (index.data(PERCENT_ROLE).toInt() < 0) {
            // A reason in place of the bar: as much of it as fits, the whole in the tooltip.
            painter->save();
            painter->setPen(selected ? option.palette.highlightedText().color() : failed_colour());
            painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                              option.fontMetrics.elidedText(text, Qt::ElideRight, area.width()));
            painter->restore();
            return;
        }
        const int percent = std::clamp(index.data(PERCENT_ROLE).toInt(), 0, 100);
        // Reserves room for the widest text, not for this row's, so the bars of all rows have the
        // same length.
        const int text_width = option.fontMetrics.horizontalAdvance("100%") + 6;
        // In a cell 150 wide the margins leave 138. If the text needs 36, the bar is 102 wide, and
        // 50 percent fills 102 * 50 / 100 = 51. The maximum keeps the width from going negative in
        // a very narrow cell.
        const QRect bar(area.left(), area.center().y() - 3, std::max(0, area.width() - text_width), 6);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor("#e5e7eb"));
        painter->drawRoundedRect(bar, 3, 3);
        painter->setBrush(QColor("#20b8a6"));
        painter->drawRoundedRect(QRect(bar.topLeft(), QSize(bar.width() * percent / 100, bar.height())), 3,
                                 3);
        painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
        painter->drawText(QRect(bar.right() + 4, area.top(), text_width, area.height()),
                          Qt::AlignRight | Qt::AlignVCenter, text);
        painter->restore();
    }
};

// The button has no parent yet; it gets the panel as its parent when _build_buttons adds the row
// of buttons to the panel's layout.
QPushButton* list_button(const QString& text, const QString& tip) {
    auto* button = new QPushButton(text);
    button->setToolTip(tip);
    return button;
}

// Only the first line of a failure message fits the cell, so "timeout\ndetails" shows as
// "timeout". An empty message falls back to a fixed word, because the delegate draws nothing for
// empty text. Cancelled and interrupted rows keep the percentage they had reached.
QString progress_text(const WorkItem& item) {
    if (item.state == WorkState::waiting) return "";
    if (item.state == WorkState::failed) {
        const QString reason = QString::fromStdString(item.message).section('\n', 0, 0).trimmed();
        return reason.isEmpty() ? QString("失败") : reason;
    }
    return QString("%1%").arg(item.progress);
}

}  // namespace

// _update_buttons comes last because it reads the tree's selection and sets all the buttons, so
// both must exist by then.
WorkListPanel::WorkListPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("workListPage");
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 6, 0, 0);
    box->setSpacing(6);
    _build_tree();
    box->addWidget(tree, 1);
    _build_buttons(box);
    _update_buttons();
}

void WorkListPanel::_build_tree() {
    tree = new QTreeWidget;
    tree->setObjectName("workList");
    tree->setAccessibleName("任务列表");
    tree->setColumnCount(4);
    tree->setHeaderLabels({"标题", "模式", "状态", "进度"});
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The tree does not take ownership of a delegate, so it is made the parent and deletes the
    // delegate with itself.
    tree->setItemDelegateForColumn(PROGRESS, new ProgressDelegate(tree));
    tree->setToolTip("双击或按 Enter 打开已完成的项；按 Delete 移除所选项");
    // Left on, this would stretch the progress column beyond its fixed width; the title column is
    // meant to take up the spare room.
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(TITLE, QHeaderView::Stretch);
    for (const auto& [column, width] :
         {std::pair{MODE, 84}, std::pair{STATE, 68}, std::pair{PROGRESS, 150}}) {
        tree->header()->setSectionResizeMode(column, QHeaderView::Fixed);
        tree->header()->resizeSection(column, width);
    }
    // Key presses reach the focused tree, not the panel, so the panel looks at them first in
    // eventFilter.
    tree->installEventFilter(this);
    connect(tree, &QTreeWidget::itemSelectionChanged, this, &WorkListPanel::_update_buttons);
    // Sent whatever the row's state, unlike the open button, so the receiver must expect ids of
    // rows that have not succeeded.
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) {
        emit open_requested(row->data(TITLE, ID_ROLE).toInt(), OpenTarget::best);
    });
    connect(tree, &QTreeWidget::customContextMenuRequested, this, &WorkListPanel::_show_menu);
}

void WorkListPanel::_build_buttons(QVBoxLayout* box) {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The tooltip, the shortcut and the changing text of this button are set in _update_buttons.
    start_button = list_button("开始", "");
    cancel_button = list_button("取消此项", "取消正在进行的这一项，列表接着处理下一项（Esc 会先询问）");
    remove_button = list_button("移除", "从列表中移除所选的项，已下载的文件不会删除（Delete）");
    retry_button = list_button("重试", "把所选的失败、已取消或已中断的项重新排入列表（Ctrl+R）");
    retry_button->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    retry_failed_button = list_button("重试全部失败项", "把所有失败的项重新排入列表（Ctrl+Shift+R）");
    retry_failed_button->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    open_button = list_button("打开", "打开已完成项的文章、文字稿或目录（Enter）");
    connect(start_button, &QPushButton::clicked, this, [this] {
        // One button serves both purposes; the flag from the latest show_list decides which signal
        // goes out.
        if (_running) {
            emit stop_requested();
        } else {
            emit start_requested();
        }
    });
    connect(cancel_button, &QPushButton::clicked, this, &WorkListPanel::cancel_requested);
    connect(remove_button, &QPushButton::clicked, this, [this] { emit remove_requested(selected_ids()); });
    connect(retry_button, &QPushButton::clicked, this, [this] { emit retry_requested(selected_ids()); });
    connect(retry_failed_button, &QPushButton::clicked, this, &WorkListPanel::retry_failed_requested);
    connect(open_button, &QPushButton::clicked, this, [this] {
        if (const QList<int> ids = selected_ids(); ids.size() == 1)
            emit open_requested(ids.front(), OpenTarget::best);
    });
    for (QPushButton* button :
         {start_button, cancel_button, remove_button, retry_button, retry_failed_button, open_button}) {
        buttons->addWidget(button);
    }
    // Index 4 lies after the fourth button, so the first four stay on the left and the last two
    // move to the right edge.
    buttons->insertStretch(4);
    summary_label = new QLabel;
    summary_label->setObjectName("statusText");
    box->addLayout(buttons);
    box->addWidget(summary_label);
}

void WorkListPanel::_fill_row(QTreeWidgetItem* row, const WorkItem& item) {
    const QString title = QString::fromStdString(shown_title(item));
    row->setText(TITLE, title);
    QString tip = QString::fromStdString(item.source);
    if (!item.message.empty()) tip += "\n" + QString::fromStdString(item.message);
    row->setToolTip(TITLE, plain_tooltip(tip));
    row->setText(MODE, mode_label(item.mode));
    row->setText(STATE, state_label(item.state));
    const QColor colour = state_colour(item.state);
    // An empty QVariant removes an earlier colour. Without it, a failed row that is queued again
    // would stay red while waiting.
    row->setData(STATE, Qt::ForegroundRole, colour.isValid() ? QVariant(colour) : QVariant());
    row->setToolTip(STATE, plain_tooltip(QString::fromStdString(item.message)));
    row->setText(PROGRESS, progress_text(item));
    row->setToolTip(PROGRESS, plain_tooltip(QString::fromStdString(item.message)));
    // The -1 makes the delegate print the reason instead of a bar; the item's own progress is not
    // touched.
    row->setData(PROGRESS, PERCENT_ROLE, item.state == WorkState::failed ? -1 : item.progress);
}

void WorkListPanel::show_list(const WorkList& list, bool running) {
    // Replaced before any row is removed: removing a selected row can fire the selection signal,
    // and _update_buttons then reads this copy.
    _shown = list;
    _running = running;
    // Rows are matched by id, so the selection and the scroll position stay where the person left them.
    for (int index = tree->topLevelItemCount() - 1; index >= 0; --index) {
        // Running from the last index down, a removal shifts only rows that were already visited.
        const int id = tree->topLevelItem(index)->data(TITLE, ID_ROLE).toInt();
        // takeTopLevelItem hands the row over to the caller, so it has to be deleted here.
        if (!find_item(_shown, id)) delete tree->takeTopLevelItem(index);
    }
    for (int index = 0; index < static_cast<int>(list.items.size()); ++index) {
        const WorkItem& item = list.items[static_cast<std::size_t>(index)];
        QTreeWidgetItem* row = row_of(item.id);
        if (!row) {
            row = new QTreeWidgetItem;
            row->setData(TITLE, ID_ROLE, item.id);
            // Existing rows are never moved. Inserting at the list's own index gives the right
            // order as long as the list only gains and loses rows and is not rearranged.
            tree->insertTopLevelItem(index, row);
        }
        _fill_row(row, item);
        // The list follows the row that starts, once: the person may scroll away while it runs.
        if (item.state == WorkState::running && _followed != item.id) {
            _followed = item.id;
            tree->scrollToItem(row);
        }
    }
    // Cancelled rows count only in the total. Six rows with two succeeded, one failed, one
    // cancelled and two waiting show as 6, 2, 1 and 2, so the parts need not add up to the total.
    int succeeded = 0, failed = 0, pending = 0;
    for (const WorkItem& item : list.items) {
        succeeded += item.state == WorkState::succeeded;
        failed += item.state == WorkState::failed;
        pending += !ended(item.state);
    }
    summary_label->setText(list.items.empty() ? "列表为空：粘贴或拖入多个地址或文件即可加入列表"
                                              : QString("共 %1 项：已完成 %2，失败 %3，未完成 %4")
                                                    .arg(list.items.size())
                                                    .arg(succeeded)
                                                    .arg(failed)
                                                    .arg(pending));
    // States can change while the selection stays the same, in which case no signal would refresh
    // the buttons.
    _update_buttons();
}

// Changes only the cell, not _shown, so the next show_list overwrites it with the item's stored
// progress. An id without a row is ignored.
void WorkListPanel::show_progress(int id, int percent) {
    if (QTreeWidgetItem* row = row_of(id)) {
        row->setText(PROGRESS, QString("%1%").arg(percent));
        row->setData(PROGRESS, PERCENT_ROLE, percent);
    }
}

QTreeWidgetItem* WorkListPanel::row_of(int id) const {
    for (int index = 0; index < tree->topLevelItemCount(); ++index) {
        if (tree->topLevelItem(index)->data(TITLE, ID_ROLE).toInt() == id) return tree->topLevelItem(index);
    }
    return nullptr;
}

// Walks the rows from top to bottom, so the ids come in display order, not in the order they were
// selected.
QList<int> WorkListPanel::selected_ids() const {
    QList<int> ids;
    for (int index = 0; index < tree->topLevelItemCount(); ++index) {
        QTreeWidgetItem* row = tree->topLevelItem(index);
        if (row->isSelected()) ids << row->data(TITLE, ID_ROLE).toInt();
    }
    return ids;
}

void WorkListPanel::_update_buttons() {
    const QList<int> ids = selected_ids();
    bool any_removable = false, any_retryable = false, any_running = false, any_failed = false;
    for (const int id : ids) {
        const WorkItem* item = find_item(_shown, id);
        // A selected row may already be gone from _shown while show_list is still removing rows.
        if (!item) continue;
        // One suitable row is enough to enable a button, yet the click sends all selected ids, so
        // the receiver has to pick out those that fit.
        any_removable |= removable(item->state);
        any_retryable |= retryable(item->state);
    }
    for (const WorkItem& item : _shown.items) {
        // These two look at the whole list, because cancelling and retrying all failures do not
        // depend on the selection.
        any_running |= item.state == WorkState::running;
        any_failed |= item.state == WorkState::failed;
    }
    start_button->setText(_running ? "停止" : "开始");
    // A new text takes the button's shortcut from its mnemonic, which it has none of.
    start_button->setShortcut(Qt::Key_F5);
    start_button->setToolTip(
        _running ? "取消正在进行的项并停止列表；它会标为“已中断”，下次开始时从中断处继续（F5）"
                 : "依次处理等待中和已中断的项，一次一项（F5）");
    // While the list runs the button means stop, so it stays enabled even when no further row is
    // waiting.
    start_button->setEnabled(_running || next_to_run(_shown) != nullptr);
    cancel_button->setEnabled(any_running);
    remove_button->setEnabled(any_removable);
    retry_button->setEnabled(any_retryable);
    retry_failed_button->setEnabled(any_failed);
    const WorkItem* single = ids.size() == 1 ? find_item(_shown, ids.front()) : nullptr;
    open_button->setEnabled(single && single->state == WorkState::succeeded);
}

void WorkListPanel::_show_menu(const QPoint& position) {
    QTreeWidgetItem* row = tree->itemAt(position);
    if (!row) return;
    // The menu acts on the row under the pointer, whatever is selected. Its actions capture the id
    // by value: exec runs an event loop in which show_list may replace _shown and leave `item`
    // dangling.
    const int id = row->data(TITLE, ID_ROLE).toInt();
    const WorkItem* item = find_item(_shown, id);
    if (!item || item->state != WorkState::succeeded) return;
    QMenu menu(this);
    connect(menu.addAction("打开目录"), &QAction::triggered, this,
            [this, id] { emit open_requested(id, OpenTarget::folder); });
    if (item->mode != clipwell::download_service::DownloadMode::collection) {
        connect(menu.addAction("打开文字稿"), &QAction::triggered, this,
                [this, id] { emit open_requested(id, OpenTarget::transcript); });
    }
    if (item->article_file) {
        connect(menu.addAction("打开文章"), &QAction::triggered, this,
                [this, id] { emit open_requested(id, OpenTarget::article); });
    }
    // The position is relative to the viewport; mapping it from the tree itself would put the menu
    // too high by the height of the header.
    menu.exec(tree->viewport()->mapToGlobal(position));
}

// Delete and Enter are consumed even when no signal is sent, so the tree does not handle them as
// well. Enter opens the current row, which need not be the only selected one, while Delete follows
// the selection and the remove button's state.
bool WorkListPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            if (remove_button->isEnabled()) emit remove_requested(selected_ids());
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (QTreeWidgetItem* row = tree->currentItem()) {
                emit open_requested(row->data(TITLE, ID_ROLE).toInt(), OpenTarget::best);
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace clipwell::desktop

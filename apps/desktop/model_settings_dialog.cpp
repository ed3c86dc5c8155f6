/*
 * Shows and edits the settings of the article model service, tries them against the service on
 * request and saves them. Test and save both read the fields through settings() and check them
 * with model_settings_problem() before going further. A test runs on worker_ and reports back
 * through an event queued to the dialog's own thread, so widgets are touched on that thread alone.
 * probe_ is the shared state: it is set while a test is unfinished, decides what the test button
 * does and identifies the run whose report still counts. Closing raises the run's cancel flag, and
 * the destructor joins the thread.
 */
#include "apps/desktop/model_settings_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>
#include <atomic>

#include "apps/desktop/message_boxes.h"
#include "apps/desktop/spoken_text.h"

namespace clipwell::desktop {

using clipwell::ChatProbeOutcome;

namespace {

// The result line's colours; the rest of the look is the application's.
constexpr const char* DIALOG_STYLE = R"(QLabel#probeResult {
    color: #6b7280;
}
QLabel#probeResult[outcome="works"] {
    color: #15803d;
}
QLabel#probeResult[outcome="failed"] {
    color: #b91c1c;
}
)";

constexpr const char* PROBE_HINT = "「测试连接」用上面填写的内容向模型服务发送一个很小的请求，不会先保存。";

// The buddy is what makes the "&" letter in the label work: Alt+K on "API Key(&K)" moves the focus
// to the field beside it. The label has no parent until a layout takes it in.
QLabel* field_label(const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setObjectName("sectionLabel");
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// Shared with the worker thread, which outlives neither the dialog nor this.
struct ModelSettingsDialog::ProbeRun {
    // Atomic because the dialog's thread sets it while the worker reads it through the callback
    // given to the probe.
    std::atomic<bool> cancelled{false};
};

ModelSettingsDialog::ModelSettingsDialog(const ModelSettings& settings, QWidget* parent) : QDialog(parent) {
    setWindowTitle(TITLE);
    setStyleSheet(DIALOG_STYLE);
    setMinimumWidth(540);
    _build_layout(settings);
}

// The flag goes up before the join, otherwise closing would wait for the whole request. The two
// checks are separate because probe_ is already empty after a reported test while worker_ still
// has to be joined: destroying a joinable std::thread ends the program.
ModelSettingsDialog::~ModelSettingsDialog() {
    if (probe_) probe_->cancelled = true;
    if (worker_.joinable()) worker_.join();
}

// Creates the three edits and the show button first, since _build_fields() places them and
// _build_buttons() puts them in the tab order.
void ModelSettingsDialog::_build_layout(const ModelSettings& settings) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 16, 20, 16);
    root->setSpacing(10);

    auto* intro = new QLabel(
        "文章由兼容 OpenAI 接口的模型服务撰写。API Key 只保存在本机的设置文件里，只有当前用户能读取。");
    intro->setObjectName("statusText");
    intro->setWordWrap(true);
    root->addWidget(intro);

    key_edit = new QLineEdit(QString::fromStdString(settings.api_key));
    key_edit->setAccessibleName("API Key");
    key_edit->setEchoMode(QLineEdit::Password);
    key_edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    key_edit->setPlaceholderText("sk-…");
    show_key_button = new QToolButton;
    show_key_button->setCheckable(true);
    set_button_text(show_key_button, "显示(&V)");
    show_key_button->setToolTip("显示 API Key");
    show_key_button->setAccessibleName("显示 API Key");
    connect(show_key_button, &QToolButton::toggled, this, [this](bool shown) {
        key_edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        set_button_text(show_key_button, shown ? "隐藏(&V)" : "显示(&V)");
        show_key_button->setToolTip(shown ? "隐藏 API Key" : "显示 API Key");
        show_key_button->setAccessibleName(show_key_button->toolTip());
    });
    model_edit = new QLineEdit(QString::fromStdString(settings.model));
    model_edit->setAccessibleName("模型");
    // Shows the default model, the same one settings() falls back to when this field is left
    // blank.
    model_edit->setPlaceholderText(QString::fromStdString(ModelSettings{}.model));
    workspace_edit = new QLineEdit(QString::fromStdString(settings.workspace_id));
    workspace_edit->setAccessibleName("工作空间 ID");
    workspace_edit->setPlaceholderText("可不填；使用业务空间的专属地址时填写");

    root->addLayout(_build_fields());
    _build_buttons(root);
}

// Column 1 takes all spare width. The model and workspace edits span columns 1 and 2, so they end
// level with the show button that fills column 2 of the key's row.
QLayout* ModelSettingsDialog::_build_fields() {
    auto* form = new QGridLayout;
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(8);
    form->setColumnStretch(1, 1);
    form->addWidget(field_label("API Key(&K)", key_edit), 0, 0);
    form->addWidget(key_edit, 0, 1);
    form->addWidget(show_key_button, 0, 2);
    form->addWidget(field_label("模型(&M)", model_edit), 1, 0);
    form->addWidget(model_edit, 1, 1, 1, 2);
    form->addWidget(field_label("工作空间 ID(&W)", workspace_edit), 2, 0);
    form->addWidget(workspace_edit, 2, 1, 1, 2);
    return form;
}

void ModelSettingsDialog::_build_buttons(QVBoxLayout* root) {
    auto* test_row = new QHBoxLayout;
    test_button = new QPushButton;
    // Push buttons in a QDialog are auto-default, so Enter would press this one while it has the
    // focus. Switched off here and on the cancel button, Enter stays with "保存".
    test_button->setAutoDefault(false);
    connect(test_button, &QPushButton::clicked, this, &ModelSettingsDialog::_test_or_cancel);
    test_row->addWidget(test_button);
    test_row->addStretch();
    root->addLayout(test_row);
    result_label = new QLabel;
    result_label->setObjectName("probeResult");
    result_label->setWordWrap(true);
    // It quotes what the service answered, which may be a gateway's HTML page.
    result_label->setTextFormat(Qt::PlainText);
    result_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room for two lines from the start, so that a result wrapping to a second line does not shift
    // the rows below.
    result_label->setMinimumHeight(result_label->fontMetrics().lineSpacing() * 2);
    root->addWidget(result_label);
    details_button = new QToolButton;
    details_button->setObjectName("probeDetailsButton");
    details_button->setText("详细信息");
    details_button->setCheckable(true);
    details_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    details_button->setArrowType(Qt::RightArrow);
    details_edit = new QPlainTextEdit;
    details_edit->setObjectName("probeDetails");
    details_edit->setAccessibleName("连接测试的详细信息");
    details_edit->setReadOnly(true);
    details_edit->setMaximumHeight(details_edit->fontMetrics().lineSpacing() * 6);
    connect(details_button, &QToolButton::toggled, this, [this](bool open) {
        details_button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        details_edit->setVisible(open);
    });
    root->addWidget(details_button, 0, Qt::AlignLeft);
    root->addWidget(details_edit);
    // Both calls need the widgets made above: the first gives the test button its text and icon,
    // the second writes to the label and both details widgets and leaves the details hidden.
    _set_testing(false);
    _show_result(PROBE_HINT, "");

    auto* button_row = new QHBoxLayout;
    button_row->addStretch();
    save_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), "");
    set_button_text(save_button, "保存(&S)");
    save_button->setDefault(true);
    connect(save_button, &QPushButton::clicked, this, &ModelSettingsDialog::_save);
    cancel_button = new QPushButton("取消");
    cancel_button->setAutoDefault(false);
    cancel_button->setToolTip("不保存，关闭窗口（Esc）");
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    button_row->addWidget(save_button);
    button_row->addWidget(cancel_button);
    root->addLayout(button_row);

    // Linked pair by pair, and only after every row is in the root layout, because setTabOrder
    // needs both widgets in the same window.
    QWidget* order[] = {key_edit,    show_key_button, model_edit,   workspace_edit,
                        test_button, save_button,     cancel_button};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    key_edit->setFocus();
}

// Starts from a default ModelSettings and overwrites it, so a model field holding only spaces
// trims to nothing and keeps the default, while an empty key or workspace is passed on as empty.
ModelSettings ModelSettingsDialog::settings() const {
    ModelSettings chosen;
    chosen.api_key = key_edit->text().trimmed().toStdString();
    const QString model = model_edit->text().trimmed();
    if (!model.isEmpty()) chosen.model = model.toStdString();
    chosen.workspace_id = workspace_edit->text().trimmed().toStdString();
    return chosen;
}

void ModelSettingsDialog::_test_or_cancel() {
    if (probe_) {
        _cancel_probe();
    } else {
        _start_probe();
    }
}

void ModelSettingsDialog::_start_probe() {
    const ModelSettings chosen = settings();
    if (const auto problem = model_settings_problem(chosen)) {
        _show_result(QString::fromStdString(*problem), "failed");
        return;
    }
    // Built here and copied into the thread, so typing in the fields during a test does not change
    // what is being tested.
    const clipwell::Config config = article_config(chosen);
    if (chosen.api_key.empty()) {
        // Answered at once: the probe sends nothing without a key.
        _show_result(QString::fromStdString(clipwell::probe_chat_service(config).message), "failed");
        return;
    }
    // The previous test has reported, so its thread is ending or has ended.
    if (worker_.joinable()) worker_.join();
    // A new object for each test: its flag starts unset, and its address tells this run's report
    // from any other's.
    auto run = std::make_shared<ProbeRun>();
    probe_ = run;
    worker_ = std::thread([this, run, config] {
        clipwell::ChatProbeResult result;
        // An exception leaving a thread's function would end the program, so it becomes a failed
        // result and takes the same way back as any other.
        try {
            result = clipwell::probe_chat_service(config, [&run] { return run->cancelled.load(); });
        } catch (const std::exception& error) {
            result = {ChatProbeOutcome::failed, std::string("连接测试没有完成：") + error.what()};
        }
        // Posted to the dialog: should it be gone by then, the event goes with it.
        QMetaObject::invokeMethod(
            this, [this, run, result] { _probe_finished(run, result); }, Qt::QueuedConnection);
    });
    _set_testing(true);
    _show_result("正在测试连接…", "running");
}

// probe_ stays set until the worker reports. The button is disabled meanwhile, so a further click
// cannot ask again; _probe_finished() enables it through _set_testing(false).
void ModelSettingsDialog::_cancel_probe() {
    if (!probe_) return;
    probe_->cancelled = true;
    test_button->setEnabled(false);
    _show_result("正在取消测试…", "running");
}

void ModelSettingsDialog::_probe_finished(const std::shared_ptr<ProbeRun>& run,
                                          const clipwell::ChatProbeResult& result) {
    // Only the current run may change the display; a report from any other run is dropped.
    if (run != probe_) return;
    probe_.reset();
    _set_testing(false);
    // A cancelled test gets the empty outcome and so the neutral grey; whatever is neither works
    // nor cancelled is shown as failed.
    const char* outcome = result.outcome == ChatProbeOutcome::works       ? "works"
                          : result.outcome == ChatProbeOutcome::cancelled ? ""
                                                                          : "failed";
    _show_result(QString::fromStdString(result.message), outcome, QString::fromStdString(result.details));
}

void ModelSettingsDialog::_set_testing(bool testing) {
    test_button->setEnabled(true);
    set_button_text(test_button, testing ? "取消测试(&T)" : "测试连接(&T)");
    test_button->setToolTip(testing ? "停止正在进行的连接测试"
                                    : "用上面填写的内容向模型服务发送一个很小的请求");
    test_button->setIcon(
        style()->standardIcon(testing ? QStyle::SP_DialogCancelButton : QStyle::SP_BrowserReload));
}

void ModelSettingsDialog::_show_result(const QString& text, const char* outcome, const QString& details) {
    result_label->setText(text);
    // It quotes what the service answered, which may be a gateway's HTML page: a plain-text view.
    details_edit->setPlainText(details);
    // Unchecking fires the toggled handler only if the details were open, hence the explicit hide
    // of the view below. The button appears only when there are details to open.
    details_button->setChecked(false);
    details_button->setVisible(!details.isEmpty());
    details_edit->setVisible(false);
    // Qt does not re-evaluate a style sheet's property selectors when a property changes; unpolish
    // and polish make it do so. "running" and "" match no outcome rule and keep the base grey.
    result_label->setProperty("outcome", outcome);
    result_label->style()->unpolish(result_label);
    result_label->style()->polish(result_label);
}

// A refused or failed save leaves the dialog open with what was typed. accept() is reached only
// after the file is written.
void ModelSettingsDialog::_save() {
    const ModelSettings chosen = settings();
    if (const auto problem = model_settings_problem(chosen)) {
        _show_result(QString::fromStdString(*problem), "failed");
        return;
    }
    try {
        save_model_settings(chosen);
    } catch (const clipwell::ClipwellError& error) {
        warn(this, TITLE, QString::fromStdString(error.what()), true);
        return;
    }
    accept();
}

// Accept, reject, Esc and the window's close button all end here, so one place cancels a running
// test. It only raises the flag; the wait for the thread is left to the destructor.
void ModelSettingsDialog::done(int result) {
    if (probe_) probe_->cancelled = true;
    QDialog::done(result);
}

}  // namespace clipwell::desktop

/*
 * Implements a Qt window that edits browser automation steps held as one JSON object: each stage
 * name maps to an array of step objects. That object stays in memory in steps_data_; the tree is
 * rebuilt from it after edits, and current_step_ (stage name and array index) ties the form to one
 * entry. Selecting a step fills the form, and saving copies the form back into the entry and
 * writes the whole object to disk. Adding and importing change memory only, until a save. Messages
 * for the user go to the log pane, while write_log feeds the daily log file.
 */
#include "tools/step_editor/step_editor.h"

#include "foundation/text_util.h"
#include "platform/folder_opener.h"
#include "tools/step_editor/step_editor_internal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <chrono>
#include <ctime>
#include <iostream>
#include <stdexcept>

namespace quorrel::tools {

namespace fs = std::filesystem;

namespace {

const char* const STEPS_FILE_NAME = "automation_steps.json";

// Stages offered when there is no usable steps file. load_steps turns each name into an empty
// array, so that the tree has stages to select and add_step has an array to append to.
const std::vector<std::string>& default_stage_names() {
    static const std::vector<std::string> names = {"阶段1-导航选择产品", "阶段2-基础信息", "阶段3-产品图片处理",
                                                   "阶段4-价格和库存",   "阶段5-描述信息", "阶段6-包装模板海关",
                                                   "阶段7-其他信息",     "阶段8-资质类目", "阶段9-发布保存"};
    return names;
}

// The texts in these three lists are also the values written to the steps file, since saving
// stores the selected text. After an entry is renamed, files holding the old text still load,
// because set_choice appends values that are not offered.
const QStringList LOCATOR_TYPES = {"xpath",        "id",      "name",      "class_name",
                                   "css_selector", "tag_name", "link_text", "partial_link_text"};
const QStringList ELEMENT_TYPES = {"普通元素", "隐藏元素", "动态元素", "iframe内元素", "新窗口元素"};
const QStringList ACTIONS = {"点击",     "输入文本", "获取文本", "获取属性",   "清空输入",   "鼠标悬停", "右键点击",
                             "双击",     "JS点击",   "滚动到元素", "等待元素", "切换iframe", "切换窗口", "无操作"};

const char* const HINT_COLOUR = "#95a5a6";
const char* const TEXT_COLOUR = "#2c3e50";

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Placeholder for the parameter field. The comparisons are on the exact texts of ACTIONS, so a
// renamed action must be changed here too or it falls through to the general hint, as "点击" does.
std::string action_hint(const std::string& action) {
    if (action == "输入文本") return "要输入的文本内容";
    if (action == "获取属性") return "要获取的属性名，例如: value, href, class";
    if (action == "滚动到元素") return "滚动位置: top, center, bottom";
    if (action == "切换iframe") return "iframe的索引或name/id";
    if (action == "切换窗口") return "窗口索引或窗口句柄";
    return "操作参数 (如需要)";
}

// A stored value as the form shows it: a text as it is, other values in their text form.
std::string field_text(const Json& record, const char* key, const std::string& fallback) {
    auto it = record.find(key);
    // A null counts as missing and gives the fallback, while an empty string is returned as it is.
    // A step with "wait_time": null therefore shows "10" in the form.
    if (it == record.end() || it->is_null()) return fallback;
    return json::to_text(*it);
}

// Fills a read-only list with its offered values and selects the value; a value that is not
// offered is added at the end, so that saving keeps it.
void set_choice(QComboBox* box, const QStringList& offered, const QString& value) {
    const QSignalBlocker block(box);
    // Rebuilding the list from the offered values drops any extra value that was appended for a
    // step loaded earlier; otherwise such values would pile up from step to step.
    box->clear();
    box->addItems(offered);
    if (!offered.contains(value)) box->addItem(value);
    box->setCurrentText(value);
}

std::string trimmed(const QPlainTextEdit* edit) { return s(edit->toPlainText().trimmed()); }

// Local time in the given strftime format. The result with its final zero must fit the 64 bytes;
// the longest format used here, "%Y-%m-%d %H:%M:%S", yields 19 characters.
std::string now_text(const char* format) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// The button is created without a parent; adding it to a layout hands it to the widget that
// carries the layout, which then owns it. The same holds for heading() and the form's fields.
QPushButton* tool_button(const QString& text, const QString& colour) {
    auto* b = new QPushButton(text);
    b->setStyleSheet(QString("QPushButton{background:%1;color:white;font-weight:bold;font-family:'Microsoft YaHei UI';"
                             "font-size:10pt;padding:4px 10px;border:none;}"
                             "QPushButton:disabled{background:#7f8c8d;color:#dfe6e9;}")
                         .arg(colour));
    return b;
}

QLabel* heading(const QString& text) {
    auto* l = new QLabel(text);
    l->setStyleSheet("background:#34495e;color:white;font-weight:bold;padding:6px;");
    return l;
}

}  // namespace

// ---------------------------------------------------------------- helpers

std::optional<long long> parse_whole_seconds(const std::string& text) {
    const std::string t = text::trim(text);
    if (t.empty()) return std::nullopt;
    std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (i == t.size()) return std::nullopt;
    for (std::size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    // Digits alone do not guarantee a fit: "99999999999999999999" passes the loop above but
    // exceeds long long, so stoll throws and the text counts as unreadable.
    try {
        return std::stoll(t);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

WaitTimeBox::WaitTimeBox(QWidget* parent) : QAbstractSpinBox(parent) { set_text_value("10"); }

QString WaitTimeBox::text_value() const { return lineEdit()->text(); }

void WaitTimeBox::set_text_value(const QString& text) { lineEdit()->setText(text); }

// Steps from the number in the box, taking unreadable text as 0, and clamps the result to 0..60:
// "abc" stepped up by 1 becomes 1, "58" stepped by 10 becomes 60. Only stepping clamps; text that
// is typed or loaded stays as it is.
void WaitTimeBox::stepBy(int steps) {
    long long value = parse_whole_seconds(s(text_value())).value_or(0);
    value = std::clamp<long long>(value + steps, 0, 60);
    set_text_value(QString::number(value));
}

QAbstractSpinBox::StepEnabled WaitTimeBox::stepEnabled() const {
    const auto value = parse_whole_seconds(s(text_value()));
    // With unreadable text both arrows stay usable, so that a click on either replaces the text
    // with a number through stepBy.
    if (!value) return StepUpEnabled | StepDownEnabled;
    StepEnabled e = StepNone;
    if (*value < 60) e |= StepUpEnabled;
    if (*value > 0) e |= StepDownEnabled;
    return e;
}

// ---------------------------------------------------------------- file log

void EditorFileLog::open(const fs::path& file) {
    std::lock_guard lock(mu_);
    file_ = file;
    out_.open(file, std::ios::app | std::ios::binary);
}

void EditorFileLog::line(const std::string& level, const std::string& message) {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char millis[8];
    // Milliseconds are padded to three digits, so 7 becomes ",007". That is four characters and
    // the final zero, which fits the eight bytes.
    std::snprintf(millis, sizeof millis, ",%03d", static_cast<int>(ms));
    const std::string text = now_text("%Y-%m-%d %H:%M:%S") + millis + " - " + level + " - " + message;
    // The text is complete before the lock is taken. The lock covers both the file and standard
    // error, so lines from different threads do not mix, and the flush after each line leaves
    // nothing waiting in the stream's buffer if the program dies.
    std::lock_guard lock(mu_);
    if (out_) {
        out_ << text << '\n';
        out_.flush();
    }
    std::cerr << text << '\n';
}

// Writes "[action] detail", and for level "ERROR" with a non-empty error a second line with the
// details. An error text passed with another level is dropped.
void EditorFileLog::entry(const std::string& level, const std::string& action, const std::string& detail,
                          const std::string& error) {
    line(level, "[" + action + "] " + detail);
    if (level == "ERROR" && !error.empty()) line(level, "错误详情: " + error);
}

// ---------------------------------------------------------------- prompter

namespace {

// Shows the editor's questions and messages as modal Qt dialogs. The parent is only stored, not
// used, on construction, which lets StepEditor pass itself while its own constructor is still
// running. It must outlive this object.
class DialogPrompter : public StepEditorPrompter {
public:
    explicit DialogPrompter(QWidget* parent) : parent_(parent) {}
    void info(const std::string& title, const std::string& text) override {
        QMessageBox::information(parent_, q(title), q(text));
    }
    void warning(const std::string& title, const std::string& text) override {
        QMessageBox::warning(parent_, q(title), q(text));
    }
    void error(const std::string& title, const std::string& text) override {
        QMessageBox::critical(parent_, q(title), q(text));
    }
    // Only an explicit Yes returns true; dismissing the box with Escape counts as No.
    // ask_ok_cancel treats Cancel in the same way, so leaving a question never confirms it.
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        return QMessageBox::question(parent_, q(title), q(text), QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }
    bool ask_ok_cancel(const std::string& title, const std::string& text) override {
        return QMessageBox::question(parent_, q(title), q(text), QMessageBox::Ok | QMessageBox::Cancel) ==
               QMessageBox::Ok;
    }
    // Cancelling yields an empty string, which callers take as "do nothing". save_file follows the
    // same convention.
    std::string open_file(const std::string& title, const std::string& filters) override {
        return s(QFileDialog::getOpenFileName(parent_, q(title), QString(), q(filters)));
    }
    std::string save_file(const std::string& title, const std::string& filters, const std::string& suggested_name,
                          const std::string& default_suffix) override {
        // A dialog object is used instead of the static getSaveFileName because only the object
        // can be given a default suffix, which is appended when the user types a name without one.
        QFileDialog dialog(parent_, q(title), QString(), q(filters));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(q(default_suffix));
        dialog.selectFile(q(suggested_name));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return s(dialog.selectedFiles().first());
    }

private:
    QWidget* parent_;
};

}  // namespace

std::unique_ptr<StepEditorPrompter> make_dialog_prompter(QWidget* parent) {
    return std::make_unique<DialogPrompter>(parent);
}

// ---------------------------------------------------------------- window

StepEditor::StepEditor(StepEditorOptions options)
    : working_dir_(options.working_dir.empty() ? fs::current_path() : fs::absolute(options.working_dir)),
      prompter_(std::move(options.prompter)),
      browser_options_hook_(std::move(options.browser_options_hook)),
      open_folder_(std::move(options.open_folder)),
      shared_(std::make_shared<Shared>()) {
    // Missing hooks are replaced by the real dialogs and the platform's folder opener, so later
    // code can call both without checking them.
    if (!prompter_) prompter_ = make_dialog_prompter(this);
    if (!open_folder_) open_folder_ = [](const fs::path& folder) { return platform::open_folder(folder); };
    shared_->window = this;
    setWindowTitle("🔧 自动化步骤编辑器 v1.0");
    resize(1400, 900);
    setStyleSheet("StepEditor{background:#f0f0f0;}");
    setAttribute(Qt::WA_StyledBackground, true);
    // The order of the next steps matters. Logging must be open before load_steps reports through
    // it, and steps_data_ must be filled before setup_ui, which ends by building the tree from it.
    // Until setup_ui has run there is no log pane, so the earlier steps may use write_log but not
    // log().
    setup_logging();
    steps_file_ = working_dir_ / STEPS_FILE_NAME;
    load_steps();
    setup_ui();
    // Installed on the application, so the filter sees events of every widget. It comes after
    // setup_ui because eventFilter uses the tree and the log pane, which must exist by then.
    qApp->installEventFilter(this);
    write_log("INFO", "步骤编辑器启动", "系统启动成功");
}

// Takes the window apart in a fixed order: no more filtered events, then the shared pointer to the
// window is cleared under the mutex so that tasks holding the shared state no longer find it, then
// the driver is quit and released, and finally running tasks get a limited time to finish. Waiting
// before quitting the driver could use up that time on a task still busy with the browser.
StepEditor::~StepEditor() {
    qApp->removeEventFilter(this);
    {
        std::lock_guard lock(shared_->mu);
        shared_->window = nullptr;
    }
    // Closing never waits for the lock: a task still on the browser ends with its failure.
    if (auto driver = shared_->current_driver()) {
        driver->quit();
        std::lock_guard lock(shared_->mu);
        shared_->driver.reset();
    }
    wait_for_tasks(std::chrono::seconds(5));
}

const fs::path& StepEditor::log_file() const { return shared_->file_log.file(); }

void StepEditor::setup_logging() {
    // A failure to create the folder is ignored on purpose: the editor still starts, and the log
    // lines go to standard error. The file name is fixed here, so a session that runs past
    // midnight stays in the file of the day it began.
    std::error_code ec;
    fs::create_directories(working_dir_ / "logs", ec);
    const fs::path file = working_dir_ / "logs" / ("step_editor_" + now_text("%Y%m%d") + ".log");
    shared_->file_log.open(file);
    const std::string rule(60, '=');
    shared_->file_log.line("INFO", rule);
    shared_->file_log.line("INFO", "步骤编辑器启动");
    shared_->file_log.line("INFO", "日志文件: " + file.string());
    shared_->file_log.line("INFO", rule);
}

// Goes to the file log and standard error, not to the log pane, so it needs no widgets and works
// during construction. Use log() for what the user should see in the window.
void StepEditor::write_log(const std::string& level, const std::string& action, const std::string& detail,
                           const std::string& error) {
    shared_->file_log.entry(level, action, detail, error);
}

// Fills steps_data_ from the steps file, or with the empty default stages when the file is
// missing, unreadable or not a JSON object. The file itself is not touched here, and a failure is
// only logged, so the editor always has an object to work on.
void StepEditor::load_steps() {
    Json defaults = Json::object();
    for (const auto& name : default_stage_names()) defaults[name] = Json::array();
    std::error_code ec;
    if (!fs::exists(steps_file_, ec)) {
        write_log("WARNING", "加载步骤", "步骤配置文件不存在，使用默认配置");
        steps_data_ = std::move(defaults);
        return;
    }
    std::string error;
    auto parsed = json::read_file(steps_file_, &error);
    // Valid JSON of another kind, such as a top-level array, is turned into an ordinary load
    // error, because the rest of the class looks up stages by name.
    if (parsed && !parsed->is_object()) {
        parsed.reset();
        error = "步骤文件的内容不是 JSON 对象";
    }
    if (!parsed) {
        write_log("ERROR", "加载步骤", "加载步骤失败", error);
        std::cerr << "加载步骤失败: " << error << '\n';
        steps_data_ = std::move(defaults);
        return;
    }
    steps_data_ = std::move(*parsed);
    write_log("INFO", "加载步骤", "成功加载步骤配置文件: " + steps_file_.string());
}

// Builds toolbar, tree, form and log pane from top to bottom and connects the buttons. Widgets are
// created without parents; the layouts and the scroll area hand them to this window, which deletes
// them.
void StepEditor::setup_ui() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Toolbar.
    auto* toolbar = new QFrame;
    toolbar->setStyleSheet("QFrame{background:#2c3e50;}");
    auto* tb = new QHBoxLayout(toolbar);
    auto separator = [] {
        auto* l = new QLabel("|");
        l->setStyleSheet("color:#7f8c8d;");
        return l;
    };
    start_button_ = tool_button("🌐 启动浏览器", "#27ae60");
    close_button_ = tool_button("❌ 关闭浏览器", "#e74c3c");
    close_button_->setEnabled(false);
    auto* add = tool_button("➕ 添加步骤", "#27ae60");
    auto* del = tool_button("🗑️ 删除步骤", "#e67e22");
    auto* save_all = tool_button("💾 保存所有步骤", "#3498db");
    auto* import = tool_button("📥 导入步骤", "#9b59b6");
    auto* export_ = tool_button("📤 导出步骤", "#f39c12");
    auto* view = tool_button("📋 查看日志", "#95a5a6");
    status_ = new QLabel;
    for (QWidget* w : std::initializer_list<QWidget*>{start_button_, close_button_, separator(), add, del, separator(),
                                                      save_all, import, export_, separator(), view})
        tb->addWidget(w);
    tb->addStretch(1);
    tb->addWidget(status_);
    root->addWidget(toolbar);
    set_browser_status(false);
    connect(start_button_, &QPushButton::clicked, this, [this] { start_browser(); });
    connect(close_button_, &QPushButton::clicked, this, [this] { close_browser(); });
    connect(add, &QPushButton::clicked, this, [this] { add_step(); });
    connect(del, &QPushButton::clicked, this, [this] { delete_step(); });
    connect(save_all, &QPushButton::clicked, this, [this] { save_steps(); });
    connect(import, &QPushButton::clicked, this, [this] { import_steps(); });
    connect(export_, &QPushButton::clicked, this, [this] { export_steps(); });
    connect(view, &QPushButton::clicked, this, [this] { view_log(); });

    // Left panel: the tree and the guide.
    auto* middle = new QHBoxLayout;
    auto* left = new QWidget;
    left->setFixedWidth(400);
    auto* ll = new QVBoxLayout(left);
    ll->addWidget(heading("📋 自动化阶段与步骤"));
    tree_ = new QTreeWidget;
    tree_->setHeaderLabel("阶段 / 步骤");
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree_->setStyleSheet("QTreeWidget::item{height:30px;}");
    ll->addWidget(tree_, 1);
    auto* guide = new QLabel("💡 快速指南\n• 顶部【➕ 添加步骤】按钮\n• 选择阶段后点击添加\n• 填写XPath并测试\n• 保存后继续下一步");
    guide->setStyleSheet("background:#d4edda;color:#155724;padding:8px;");
    ll->addWidget(guide);
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { on_step_selected(); });
    middle->addWidget(left);

    // Right panel: the form.
    auto* right = new QWidget;
    auto* rl = new QVBoxLayout(right);
    rl->addWidget(heading("✏️ 步骤详情编辑"));
    form_scroll_ = new QScrollArea;
    form_scroll_->setWidgetResizable(true);
    form_scroll_->setWidget(create_edit_form());
    rl->addWidget(form_scroll_, 1);
    middle->addWidget(right, 1);
    root->addLayout(middle, 1);

    // Bottom panel: the log pane.
    root->addWidget(heading("📊 测试结果与日志"));
    log_pane_ = new QTextEdit;
    log_pane_->setReadOnly(true);
    QFont mono("Consolas", 9);
    log_pane_->setFont(mono);
    log_pane_->setStyleSheet("QTextEdit{color:#ecf0f1;background:#2c3e50;}");
    // The pane is fixed at eight text lines plus 12 pixels for frame and margins; with a line
    // spacing of 14 pixels that is 8 × 14 + 12 = 124.
    log_pane_->setFixedHeight(QFontMetrics(mono).lineSpacing() * 8 + 12);
    root->addWidget(log_pane_);

    // Last step, since it needs both tree_ and the steps loaded before setup_ui was called.
    load_tree();
}

// Builds the form page and stores its input widgets in form_, through which the loading and saving
// methods reach them. The helper lambdas capture locals by reference and are used only within this
// call; the connected handlers outlive it and therefore capture only this.
QWidget* StepEditor::create_edit_form() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto section = [&](const QString& title) {
        auto* l = new QLabel(title);
        l->setStyleSheet("font-weight:bold;font-size:11pt;color:#2c3e50;padding-top:8px;");
        layout->addWidget(l);
    };
    auto field = [&](const QString& label, QWidget* widget, QWidget* beside = nullptr) {
        auto* row = new QHBoxLayout;
        auto* l = new QLabel(label + ":");
        l->setFixedWidth(130);
        row->addWidget(l, 0, Qt::AlignTop);
        row->addWidget(widget, 1);
        if (beside) row->addWidget(beside);
        layout->addLayout(row);
    };
    const QString text_style = QString("color:%1;").arg(TEXT_COLOUR);
    auto line_edit = [&](const char* hint) {
        auto* e = new QLineEdit;
        e->setPlaceholderText(hint);
        e->setStyleSheet(text_style);
        QPalette p = e->palette();
        p.setColor(QPalette::PlaceholderText, QColor(HINT_COLOUR));
        e->setPalette(p);
        return e;
    };
    auto text_box = [&](const char* hint, int lines) {
        auto* e = new QPlainTextEdit;
        e->setPlaceholderText(hint);
        e->setStyleSheet(text_style);
        QPalette p = e->palette();
        p.setColor(QPalette::PlaceholderText, QColor(HINT_COLOUR));
        e->setPalette(p);
        // Makes Tab move on to the next field instead of inserting a tab character into the text.
        e->setTabChangesFocus(true);
        e->setFixedHeight(e->fontMetrics().lineSpacing() * lines + 12);
        return e;
    };
    auto choice = [&](const QStringList& values, const QString& current) {
        auto* c = new QComboBox;
        c->addItems(values);
        c->setCurrentText(current);
        return c;
    };

    section("📌 基本信息");
    form_.name = line_edit("例如: 点击产品菜单");
    field("步骤名称", form_.name);
    form_.description = text_box("详细说明此步骤的作用...", 3);
    field("步骤描述", form_.description);

    section("🎯 元素定位配置");
    form_.locator_type = choice(LOCATOR_TYPES, "xpath");
    auto* note = new QLabel("💡 推荐使用XPath或CSS");
    note->setStyleSheet("color:#95a5a6;");
    field("定位方式", form_.locator_type, note);
    form_.locator = text_box("例如: //button[@id='submit']", 3);
    field("定位表达式", form_.locator);
    form_.fallback_locator = text_box("当主定位失败时使用的备用XPath...", 2);
    field("备用定位 (可选)", form_.fallback_locator);

    section("⚙️ 元素特性");
    form_.element_type = choice(ELEMENT_TYPES, "普通元素");
    field("元素类型", form_.element_type);
    form_.wait_time = new WaitTimeBox;
    field("等待时间(秒)", form_.wait_time);

    section("🔧 执行操作");
    form_.action = choice(ACTIONS, "点击");
    field("操作类型", form_.action);
    form_.action_value = line_edit("例如: 要输入的文本、要获取的属性名等...");
    field("操作参数", form_.action_value);
    // activated fires only when the user picks an entry, not when code sets one. This matters
    // because on_action_changed clears the parameter: loading a step must not wipe its stored
    // action_value.
    connect(form_.action, &QComboBox::activated, this, [this] { on_action_changed(); });

    section("✅ 验证条件 (可选)");
    form_.verify = text_box("执行后的验证条件，例如: element.is_displayed()", 2);
    field("验证表达式", form_.verify);

    auto* buttons = new QHBoxLayout;
    form_.test = tool_button("🧪 测试此步骤", "#9b59b6");
    form_.save = tool_button("💾 保存修改", "#27ae60");
    form_.highlight = tool_button("🔍 高亮元素", "#f39c12");
    buttons->addWidget(form_.test);
    buttons->addWidget(form_.save);
    buttons->addWidget(form_.highlight);
    layout->addLayout(buttons);
    layout->addStretch(1);
    connect(form_.test, &QPushButton::clicked, this, [this] { test_current_step(); });
    connect(form_.save, &QPushButton::clicked, this, [this] { save_current_step(); });
    connect(form_.highlight, &QPushButton::clicked, this, [this] { highlight_element(); });
    return page;
}

// A parameter belongs to the action it was entered for, so a new choice empties it and shows the
// hint for the chosen action.
void StepEditor::on_action_changed() {
    form_.action_value->clear();
    form_.action_value->setPlaceholderText(q(action_hint(s(form_.action->currentText()))));
}

// Rebuilds the tree from steps_data_. Each item carries the stage name in UserRole and the array
// index in UserRole + 1, with -1 marking a stage. Rebuilding drops the selection, but
// current_step_ is left alone, so the form keeps its target.
void StepEditor::load_tree() {
    // Without the blocker, clearing the tree could emit a selection change and run
    // on_step_selected while the tree is only half built.
    const QSignalBlocker block(tree_);
    tree_->clear();
    QFont bold = tree_->font();
    bold.setBold(true);
    for (const auto& [stage, steps] : steps_data_.items()) {
        // Stages that are not arrays are left out of the tree but stay in steps_data_, so the next
        // save writes them back unchanged.
        if (!steps.is_array()) continue;
        auto* stage_item = new QTreeWidgetItem(tree_, QStringList{q("📁 " + stage)});
        stage_item->setFont(0, bold);
        stage_item->setForeground(0, QColor("#2c3e50"));
        stage_item->setData(0, Qt::UserRole, q(stage));
        stage_item->setData(0, Qt::UserRole + 1, -1);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // Skipped entries still count in the numbering, which keeps each index equal to the
            // position in the array: of [object, 5, object] the tree shows steps 1 and 3, stored
            // with indexes 0 and 2.
            if (!steps[i].is_object()) continue;
            const std::string name = field_text(steps[i], "name", "");
            auto* item = new QTreeWidgetItem(
                stage_item, QStringList{q("  " + std::to_string(i + 1) + ". " + (name.empty() ? "未命名步骤" : name))});
            item->setForeground(0, QColor("#34495e"));
            item->setData(0, Qt::UserRole, q(stage));
            item->setData(0, Qt::UserRole + 1, static_cast<int>(i));
        }
        stage_item->setExpanded(true);
    }
}

// Stage name and step index of the selected item; the index is -1 when a stage is selected.
// Selecting a step thus also tells add_step which stage is meant.
std::optional<std::pair<std::string, int>> StepEditor::selected_item() const {
    const auto items = tree_->selectedItems();
    if (items.isEmpty()) return std::nullopt;
    return std::make_pair(s(items.first()->data(0, Qt::UserRole).toString()),
                          items.first()->data(0, Qt::UserRole + 1).toInt());
}

void StepEditor::on_step_selected() {
    const auto sel = selected_item();
    // Selecting a stage leaves the form and current_step_ as they were, so a save still goes to
    // the step loaded last.
    if (sel && sel->second >= 0) load_step_to_editor(sel->first, sel->second);
}

// Copies a stored step into the form, with defaults for absent keys, and makes it the target of
// save_current_step. An unknown stage or index makes at() throw, which is reported in the log
// pane.
void StepEditor::load_step_to_editor(const std::string& stage_name, int index) {
    try {
        const Json& steps = steps_data_.at(stage_name);
        const Json& step = steps.at(static_cast<std::size_t>(index));
        if (!step.is_object()) throw std::runtime_error("步骤不是 JSON 对象");
        form_.name->setText(q(field_text(step, "name", "")));
        form_.description->setPlainText(q(field_text(step, "description", "")));
        set_choice(form_.locator_type, LOCATOR_TYPES, q(field_text(step, "locator_type", "xpath")));
        form_.locator->setPlainText(q(field_text(step, "locator", "")));
        form_.fallback_locator->setPlainText(q(field_text(step, "fallback_locator", "")));
        set_choice(form_.element_type, ELEMENT_TYPES, q(field_text(step, "element_type", "普通元素")));
        form_.wait_time->set_text_value(q(field_text(step, "wait_time", "10")));
        set_choice(form_.action, ACTIONS, q(field_text(step, "action", "点击")));
        form_.action_value->setText(q(field_text(step, "action_value", "")));
        form_.verify->setPlainText(q(field_text(step, "verify", "")));
        // Set only after every field has been filled, so a failed load does not redirect the next
        // save to the entry that could not be read.
        current_step_ = std::make_pair(stage_name, index);
        const std::string name = field_text(step, "name", "");
        log("✅ 已加载步骤: " + (name.empty() ? std::string("未命名") : name), EditorLogLevel::Info);
    } catch (const std::exception& e) {
        log(std::string("❌ 加载步骤失败: ") + e.what(), EditorLogLevel::Error);
    }
}

// Copies the form into the entry named by current_step_, logs what changed, rebuilds the tree to
// show a new name, and writes all stages to disk. The wait time and the target are checked first,
// so a refused save leaves steps_data_ untouched. If only the disk write fails, the edit remains
// in memory.
void StepEditor::save_current_step() {
    if (!current_step_) {
        prompter_->warning("警告", "请先选择一个步骤");
        return;
    }
    const auto [stage_name, index] = *current_step_;
    const auto wait = parse_whole_seconds(s(form_.wait_time->text_value()));
    if (!wait) {
        prompter_->warning("警告", "等待时间(秒)须为整数");
        return;
    }
    // contains() is asked first because operator[] on a missing key would insert a null stage into
    // the data.
    Json* steps = steps_data_.contains(stage_name) ? &steps_data_[stage_name] : nullptr;
    if (!steps || !steps->is_array() || index < 0 || static_cast<std::size_t>(index) >= steps->size() ||
        !(*steps)[index].is_object()) {
        prompter_->warning("警告", "请先选择一个步骤");
        return;
    }
    Json& step = (*steps)[index];
    const std::vector<std::pair<std::string, Json>> fields = {
        {"name", s(form_.name->text())},
        {"description", trimmed(form_.description)},
        {"locator_type", s(form_.locator_type->currentText())},
        {"locator", trimmed(form_.locator)},
        {"fallback_locator", trimmed(form_.fallback_locator)},
        {"element_type", s(form_.element_type->currentText())},
        {"wait_time", *wait},
        {"action", s(form_.action->currentText())},
        {"action_value", s(form_.action_value->text())},
        {"verify", trimmed(form_.verify)},
    };
    std::string changes;
    for (const auto& [key, value] : fields) {
        // Old and new values are compared as text, for the log line only; a changed wait time
        // appears as "wait_time: '10' → '20'". A key the step lacked is listed with an empty old
        // value.
        const std::string old_text = json::to_text(json::get_or_null(step, key));
        const std::string new_text = json::to_text(value);
        if (!step.contains(key) || old_text != new_text) {
            if (!changes.empty()) changes += " | ";
            changes += key + ": '" + (step.contains(key) ? old_text : std::string()) + "' → '" + new_text + "'";
        }
        // Assigned even when the texts match: a wait time stored as the string "10" becomes the
        // number 10. Keys of the step that the form does not know are kept.
        step[key] = value;
    }
    const std::string name = json::get_string(step, "name");
    write_log("INFO", "修改步骤",
              "阶段: " + stage_name + " | 步骤: " + name + " | 变更: " + (changes.empty() ? "无变化" : changes));
    load_tree();
    if (!save_steps()) return;  // the error box said it; no confirmation follows a failed write
    log("✅ 步骤已保存: " + name, EditorLogLevel::Success);
    prompter_->info("成功", "步骤已保存！");
}

// Appends a step with default values to the selected stage, or to the stage of the selected step,
// and opens it in the form. The steps file is not written until the user saves.
void StepEditor::add_step() {
    log("", EditorLogLevel::Info);
    log("➕ 准备添加新步骤...", EditorLogLevel::Info);
    const auto sel = selected_item();
    if (!sel) {
        log("❌ 请先在左侧选择一个阶段", EditorLogLevel::Error);
        prompter_->info("提示", "请先在左侧列表中选择一个阶段（如：阶段1-导航选择产品）");
        return;
    }
    const std::string stage_name = sel->first;
    Json& steps = steps_data_[stage_name];
    if (!steps.is_array()) return;
    // Named after the array length: with three entries the next is "新步骤4". After a deletion a name
    // can occur twice, which does no harm here because steps are addressed by stage and index, not
    // by name.
    const std::string name = "新步骤" + std::to_string(steps.size() + 1);
    Json step = Json::object();
    step["name"] = name;
    step["description"] = "";
    step["locator_type"] = "xpath";
    step["locator"] = "";
    step["fallback_locator"] = "";
    step["element_type"] = "普通元素";
    step["wait_time"] = 10;
    step["action"] = "点击";
    step["action_value"] = "";
    step["verify"] = "";
    steps.push_back(std::move(step));
    load_tree();
    write_log("INFO", "添加步骤", "阶段: " + stage_name + " | 步骤名称: " + name);
    // The new step is the last element, hence size - 1. It is loaded directly because the rebuilt
    // tree has no selection that could trigger the loading.
    load_step_to_editor(stage_name, static_cast<int>(steps.size()) - 1);
    log("✅ 已添加新步骤到: " + stage_name, EditorLogLevel::Success);
    log("   步骤名称: " + name, EditorLogLevel::Info);
    log("   请在右侧编辑步骤详情，填写完成后点击 '💾 保存修改'", EditorLogLevel::Info);
}

// Deletes the selected step after a confirmation and writes the file at once, unlike add_step. A
// stage (index -1) is refused.
void StepEditor::delete_step() {
    const auto sel = selected_item();
    if (!sel) {
        prompter_->warning("警告", "请先选择一个步骤");
        return;
    }
    if (sel->second < 0) {
        prompter_->warning("警告", "请选择一个步骤（不是阶段）");
        return;
    }
    if (!prompter_->ask_yes_no("确认", "确定要删除这个步骤吗？")) return;
    const auto [stage_name, index] = *sel;
    Json& steps = steps_data_[stage_name];
    if (!steps.is_array() || static_cast<std::size_t>(index) >= steps.size()) return;
    const std::string name = field_text(steps[index], "name", "");
    write_log("WARNING", "删除步骤", "阶段: " + stage_name + " | 步骤名称: " + name);
    steps.erase(steps.begin() + index);
    // Indexes after the erased one move down: deleting index 1 turns the old index 2 into 1. A
    // kept current_step_ could then point at a different step, so the user has to select again
    // before saving the form.
    current_step_.reset();
    load_tree();
    save_steps();
    log("✅ 已删除步骤: " + name, EditorLogLevel::Success);
}

// Writes the whole of steps_data_ to the steps file and reports the outcome in the file log, the
// log pane and a dialog. False means the write failed and the user has already been told, so
// callers need no error box of their own.
bool StepEditor::save_steps() {
    std::size_t total = 0;
    for (const auto& [stage, steps] : steps_data_.items())
        if (steps.is_array())
            for (const auto& step : steps) total += step.is_object() ? 1 : 0;
    std::string error;
    if (!json::write_file_atomic(steps_file_, steps_data_, &error)) {
        write_log("ERROR", "保存步骤", "保存失败: " + steps_file_.string(), error);
        log("❌ 保存失败: " + error, EditorLogLevel::Error);
        prompter_->error("错误", "保存失败: " + error);
        return false;
    }
    write_log("INFO", "保存所有步骤", "文件: " + steps_file_.string() + " | 总步骤数: " + std::to_string(total));
    log("✅ 所有步骤已保存到文件", EditorLogLevel::Success);
    prompter_->info("成功", "步骤已保存到: " + steps_file_.string() + "\n总计 " + std::to_string(total) + " 个步骤");
    return true;
}

// Replaces all stages with those of the chosen file; nothing is merged. The file is parsed and
// checked before steps_data_ is assigned, so a failed import leaves the present steps in place.
// The editor's own steps file changes only with the next save.
void StepEditor::import_steps() {
    const std::string file = prompter_->open_file("选择步骤文件", "JSON文件 (*.json);;所有文件 (*)");
    if (file.empty()) return;
    std::string error;
    auto parsed = json::read_file(file, &error);
    if (parsed && !parsed->is_object()) {
        parsed.reset();
        error = "文件内容不是 JSON 对象";
    }
    if (!parsed) {
        log("❌ 导入失败: " + error, EditorLogLevel::Error);
        prompter_->error("错误", "导入失败: " + error);
        return;
    }
    steps_data_ = std::move(*parsed);
    // The remembered stage and index referred to the replaced data and might name another step, or
    // none, in the imported data.
    current_step_.reset();
    load_tree();
    log("✅ 已导入步骤: " + file, EditorLogLevel::Success);
    prompter_->info("成功", "步骤导入成功！");
}

// Writes the steps as they are in memory, including changes not yet saved, to a file of the user's
// choice. Later saves still go to steps_file_.
void StepEditor::export_steps() {
    const std::string file = prompter_->save_file("导出步骤文件", "JSON文件 (*.json);;所有文件 (*)",
                                                  "automation_steps_" + now_text("%Y%m%d_%H%M%S") + ".json", "json");
    if (file.empty()) return;
    std::string error;
    if (!json::write_file_atomic(file, steps_data_, &error)) {
        log("❌ 导出失败: " + error, EditorLogLevel::Error);
        prompter_->error("错误", "导出失败: " + error);
        return;
    }
    log("✅ 已导出步骤: " + file, EditorLogLevel::Success);
    prompter_->info("成功", "步骤导出成功！");
}

// Asks before quitting; false means the user wants to stay and nothing has changed. On agreement
// it closes the browser and then the window.
bool StepEditor::on_closing() {
    if (!prompter_->ask_ok_cancel("退出", "确定要退出步骤编辑器吗？")) return false;
    write_log("INFO", "系统退出", "用户关闭步骤编辑器");
    close_browser();
    // Must be set before close(), which sends another close event: closeEvent then accepts it
    // directly instead of asking a second time.
    closing_confirmed_ = true;
    close();
    return true;
}

void StepEditor::closeEvent(QCloseEvent* event) {
    // The flag is tested first, so that on_closing and its question run only for a close not yet
    // confirmed. Refusing the question ignores the event and keeps the window open.
    if (closing_confirmed_ || on_closing()) {
        if (log_viewer_) log_viewer_->close();
        event->accept();
    } else {
        event->ignore();
    }
}

bool StepEditor::eventFilter(QObject* watched, QEvent* event) {
    // The mouse wheel scrolls the form wherever the pointer is in the window, one unit a step.
    if (event->type() == QEvent::Wheel && form_scroll_) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Widgets inside the form, the tree and the log pane are left out so that they handle the
        // wheel themselves, and the window test leaves out dialogs and other windows. What
        // remains, such as toolbar and headings, scrolls the form.
        if (widget && widget->window() == this && !form_scroll_->isAncestorOf(widget) && widget != form_scroll_ &&
            !tree_->isAncestorOf(widget) && !log_pane_->isAncestorOf(widget)) {
            const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
            if (delta != 0) {
                QScrollBar* bar = form_scroll_->verticalScrollBar();
                // Only the sign of the movement counts, so deltas of 120 and 240 both move one
                // single step. A positive delta scrolls up, which means a smaller bar value; the
                // bar itself limits the value to its range.
                bar->setValue(bar->value() + (delta > 0 ? -bar->singleStep() : bar->singleStep()));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Appends a timestamped, coloured line to the log pane and scrolls to the end. It works on
// widgets, so it must be called on the GUI thread, and only after setup_ui has created the pane.
void StepEditor::log(const std::string& message, EditorLogLevel level) {
    const char* icon = "";
    QString colour;
    switch (level) {
        case EditorLogLevel::Info: icon = "ℹ️"; colour = "#3498db"; break;
        case EditorLogLevel::Success: icon = "✅"; colour = "#27ae60"; break;
        case EditorLogLevel::Warning: icon = "⚠️"; colour = "#f39c12"; break;
        case EditorLogLevel::Error: icon = "❌"; colour = "#e74c3c"; break;
        case EditorLogLevel::Plain: break;
    }
    const std::string line = "[" + now_text("%H:%M:%S") + "] " + icon + " " + message;
    // A separate cursor on the document inserts the text, so the pane's own cursor is not used for
    // writing. The new block is added before the text and only if the document has content, which
    // avoids an empty first or last line.
    QTextCursor cursor(log_pane_->document());
    cursor.movePosition(QTextCursor::End);
    if (!log_pane_->document()->isEmpty()) cursor.insertBlock();
    QTextCharFormat format;
    format.setForeground(colour.isEmpty() ? QColor("#ecf0f1") : QColor(colour));
    cursor.insertText(q(line), format);
    log_pane_->verticalScrollBar()->setValue(log_pane_->verticalScrollBar()->maximum());
}

QString StepEditor::log_text() const { return log_pane_->toPlainText(); }

void StepEditor::show_welcome() {
    const std::string rule(60, '=');
    log(rule);
    log("🎉 欢迎使用步骤编辑器！", EditorLogLevel::Success);
    log(rule);
    log("");
    log("📋 使用流程:");
    const char* steps[] = {"点击顶部 '🌐 启动浏览器'",
                           "手动打开目标网页（如店小秘网站）",
                           "左侧选择阶段，点击 '➕ 添加步骤'",
                           "填写步骤配置（定位表达式、操作类型等）",
                           "点击 '🧪 测试此步骤' 验证",
                           "点击 '💾 保存修改'",
                           "所有步骤配置完成后，点击顶部 '💾 保存所有步骤'"};
    const char* digits[] = {"1️⃣", "2️⃣", "3️⃣", "4️⃣", "5️⃣", "6️⃣", "7️⃣"};
    // Pairs the two arrays by position, so both must keep as many entries as the loop runs.
    for (int i = 0; i < 7; ++i) log(std::string("  ") + digits[i] + "  " + steps[i]);
    log("");
    log("💡 提示: 右侧面板可使用鼠标滚轮滚动");
    log(rule);
}

// Shows the window and runs the Qt event loop until the application quits, returning its exit
// code. A QApplication must exist before the editor is constructed, since the constructor already
// creates widgets and installs its filter on it.
int StepEditor::run() {
    show_welcome();
    show();
    return QApplication::exec();
}

}  // namespace quorrel::tools

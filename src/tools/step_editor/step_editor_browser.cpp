// Step testing and highlighting in the editor's own Chrome, and the log viewer.
#include "foundation/element_click.h"
#include "foundation/text_util.h"
#include "platform/platform.h"
#include "tools/step_editor/step_editor.h"
#include "tools/step_editor/step_editor_internal.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace quorrel::tools {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Joined straight onto the base address, which editor_erp_base_url returns without a trailing
// slash, so the leading slash here is the only separator.
const char* const START_PAGE_PATH = "/web/smt/smtProductList/draft";
// Takes the place of the element's whole style attribute while it is highlighted;
// highlight_element puts the earlier text back.
const char* const HIGHLIGHT_STYLE = "border: 3px solid red; background-color: yellow;";
const std::string RULE(50, '=');

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// The query of a locator type; an unknown type is an XPath expression.
webdriver::By query_for(const std::string& type, const std::string& value) {
    using webdriver::By;
    if (type == "id") return By::id(value);
    if (type == "name") return By::name(value);
    if (type == "class_name") return By::class_name(value);
    if (type == "css_selector") return By::css(value);
    if (type == "tag_name") return By::tag_name(value);
    if (type == "link_text") return By::link_text(value);
    if (type == "partial_link_text") return By::partial_link_text(value);
    return By::xpath(value);
}

// Waits up to `seconds` for an element present in the page; none when the wait ran out. Any
// other failure of the query throws at once.
std::optional<webdriver::Element> wait_present(const webdriver::Session& driver, const webdriver::By& by,
                                               long long seconds, std::atomic<int>& lookups) {
    // A negative wait counts as zero. Because the deadline is tested after the lookup, a wait of 0
    // still looks once before giving up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(0LL, seconds));
    for (;;) {
        // Counts queries, not waits, so one wait can add several. It is atomic because
        // lookup_count() may read it while a task is still polling.
        ++lookups;
        auto found = driver.find(by);
        if (found) return *found;
        if (!found.is(webdriver::ErrorKind::NoSuchElement)) throw std::runtime_error(found.error().describe());
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        // The pause is cut to the time left, so the last lookup falls at the deadline and not
        // after it. With quick lookups, a wait of 1 second looks at about 0, 0.5 and 1.0 seconds.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(500ms, deadline - now));
    }
}

// Turns a failed status into an exception, so the task bodies can run their steps in sequence and
// report failures from one catch block.
void check(const webdriver::Status& status) {
    if (!status) throw std::runtime_error(status.error().describe());
}

// The counterpart of check() for calls that return a value. The result is taken by value so that
// its content can be moved out.
template <class T>
T checked(webdriver::Result<T> result) {
    if (!result) throw std::runtime_error(result.error().describe());
    return std::move(*result);
}

// What a test or a highlight reads from the form on the UI thread.
struct Probe {
    // The task gets its own copy, so edits made to the form while a test runs do not reach it.
    // test_current_step fills these members by position, so their order here must match the order
    // there.
    std::string locator_type, locator, fallback_locator, wait_text, action, action_value, element_type;
};

}  // namespace

// ---------------------------------------------------------------- settings and driver lookup

std::string editor_erp_base_url(const fs::path& working_dir) {
    // A file that is missing, unreadable or not an object gives an empty address. start_browser
    // reports that only after Chrome is up.
    const auto document = json::read_file(working_dir / "user_config.json");
    if (!document || !document->is_object()) return {};
    // Gives an empty string when the record is no object or the address no string, so the fallback
    // below needs just one test.
    auto pick = [](const Json& record) -> std::string {
        if (!record.is_object()) return {};
        const Json& v = json::get_or_null(record, "erp_base_url");
        return v.is_string() ? text::trim(v.get<std::string>()) : std::string();
    };
    // The "self" profile wins; the "shared" record is consulted only when the profile's address is
    // absent or blank after trimming.
    std::string base = pick(json::get_or_null(json::get_or_null(*document, "profiles"), "self"));
    if (base.empty()) base = pick(json::get_or_null(*document, "shared"));
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Trailing slashes are gone by now: "host//" has become "host", and a value made of slashes
    // alone has become empty and counts as not set.
    return base;
}

// Accepts a file only if it is a regular one owned by the effective user, not writable by group or
// others, and lying in a folder that meets the same ownership and write conditions. start_browser
// uses a chromedriver from the working folder only when this returns true.
bool trusted_local_program(const fs::path& file) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link is refused even if the file it points to
    // would pass.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Mode 0755 passes; 0775 carries the group write bit and is refused.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) return false;
    struct stat dir {};
    // Made absolute first, because a bare file name has an empty parent path. The folder matters
    // as well as the file: whoever may write to it can replace the file without touching the
    // file's own permissions.
    const fs::path folder = fs::absolute(file).parent_path();
    if (::stat(folder.c_str(), &dir) != 0) return false;
    return dir.st_uid == ::geteuid() && !(dir.st_mode & (S_IWGRP | S_IWOTH));
}

// ---------------------------------------------------------------- tasks and posts

void StepEditor::Shared::post(std::function<void()> effect) {
    // The window pointer is tested and used under one lock. The queued connection runs the effect
    // later in the window's event loop, so the calling thread does not wait for it, and effects
    // posted by one thread run in the order they were posted.
    std::lock_guard lock(mu);
    if (window) QMetaObject::invokeMethod(window, std::move(effect), Qt::QueuedConnection);
}

// Runs the work on a detached thread. The thread holds its own reference to the shared state, so
// the lock, the counter and the condition variable outlive the editor if it goes first.
void StepEditor::spawn(std::function<void()> work) {
    auto shared = shared_;
    {
        // Counted before the thread starts, so a wait_for_tasks() right after spawn() cannot miss
        // the new task.
        std::lock_guard lock(shared->mu);
        ++shared->tasks;
    }
    std::thread([shared, work = std::move(work)] {
        // An exception that left the thread function would end the whole program. It is dropped
        // here without a message, so the work has to report its own failures.
        try {
            work();
        } catch (...) {
        }
        // The counter changes under the mutex that the waiter's condition is tested under, so the
        // wakeup cannot slip in between its test and its sleep.
        std::lock_guard lock(shared->mu);
        --shared->tasks;
        shared->idle.notify_all();
    }).detach();
}

// Returns true at once when no task runs, and false when the time ran out with tasks still
// counted. Effects the tasks posted may still be queued afterwards, and if the UI thread is the
// one waiting, they cannot run until it returns to its event loop.
bool StepEditor::wait_for_tasks(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(shared_->mu);
    return shared_->idle.wait_for(lock, timeout, [&] { return shared_->tasks == 0; });
}

bool StepEditor::browser_running() const { return shared_->current_driver() != nullptr; }

std::shared_ptr<webdriver::Session> StepEditor::driver() const { return shared_->current_driver(); }

int StepEditor::lookup_count() const { return shared_->lookups.load(); }

QWidget* StepEditor::log_viewer() const { return log_viewer_.data(); }

// Changes widgets, so it belongs on the UI thread; tasks reach it through post(). Both buttons
// follow the same flag, so exactly one of them is enabled.
void StepEditor::set_browser_status(bool running) {
    status_->setText(running ? "● 浏览器运行中" : "● 浏览器未启动");
    status_->setStyleSheet(QString("color:%1;font-weight:bold;").arg(running ? "#27ae60" : "#95a5a6"));
    start_button_->setEnabled(!running);
    close_button_->setEnabled(running);
}

// ---------------------------------------------------------------- browser

void StepEditor::start_browser() {
    // Paths, address and hook are collected on the calling thread; the launch and the first page
    // load, which can take seconds, run in a task.
    const fs::path profile = working_dir_ / "chrome_profile_editor";
    const fs::path local_driver = working_dir_ / "chromedriver";
    const std::string base_url = editor_erp_base_url(working_dir_);
    auto hook = browser_options_hook_;
    auto shared = shared_;
    spawn([this, shared, profile, local_driver, base_url, hook] {
        // Tasks that drive the browser run one at a time. If two starts are requested in a row,
        // the second waits here, then finds the first one's session and leaves.
        std::lock_guard browser(shared->driver_lock);
        if (shared->current_driver()) return;
        // The window's log may be touched only on the UI thread, so each message is copied into a
        // posted effect.
        auto say = [this, shared](std::string message, EditorLogLevel level) {
            shared->post([this, message, level] { log(message, level); });
        };
        say("正在启动Chrome浏览器...", EditorLogLevel::Info);
        // Written directly from this thread, unlike the window's log: the file log has its own
        // mutex and touches no widget.
        shared->file_log.entry("INFO", "启动浏览器", "开始启动Chrome浏览器");
        std::shared_ptr<webdriver::Session> session;
        try {
            webdriver::ChromeOptions chrome;
            chrome.args = {"--start-maximized"};
            // Chrome refuses to start as root while its sandbox is on.
            if (platform::running_as_superuser()) chrome.args.push_back("--no-sandbox");
            chrome.exclude_switches = {"enable-logging"};
            std::error_code ec;
            // The profile keeps the login between runs, so a new folder is limited to its owner. A
            // folder that already exists keeps the permissions it has.
            if (!fs::exists(profile, ec)) {
                fs::create_directories(profile, ec);
                if (ec) throw std::runtime_error("无法创建Chrome用户配置目录: " + ec.message());
                fs::permissions(profile, fs::perms::owner_all, fs::perm_options::replace, ec);
                say("创建Chrome用户配置目录: " + profile.string(), EditorLogLevel::Info);
            }
            chrome.user_data_dir = profile;
            say("✅ 已启用Chrome用户数据目录（保持登录状态）", EditorLogLevel::Success);
            webdriver::DriverOptions driver;
            // When the local file is not accepted, the executable option keeps its default.
            if (trusted_local_program(local_driver)) driver.executable = local_driver;
            // Called last, so the hook sees the options set above and can replace them.
            if (hook) hook(chrome, driver);
            auto started = webdriver::Session::start(chrome, driver);
            if (!started) throw std::runtime_error(started.error().describe());
            // Shared ownership lets a running task keep its copy of the session after
            // close_browser() has dropped the stored one.
            session = std::shared_ptr<webdriver::Session>(std::move(*started));
        } catch (const std::exception& e) {
            say(std::string("❌ 浏览器启动失败: ") + e.what(), EditorLogLevel::Error);
            shared->file_log.entry("ERROR", "启动浏览器", "Chrome浏览器启动失败", e.what());
            const std::string text = std::string("浏览器启动失败:\n") + e.what();
            // The text is copied into the effect because the exception is gone by the time the UI
            // thread shows the dialog.
            shared->post([this, text] { prompter_->error("错误", text); });
            return;
        }
        say("✅ 浏览器启动成功！", EditorLogLevel::Success);
        shared->file_log.entry("INFO", "启动浏览器", "Chrome浏览器启动成功");
        {
            // From here browser_running() is true, so a test can already be requested; it waits on
            // driver_lock until the start page has been dealt with.
            std::lock_guard lock(shared->mu);
            shared->driver = session;
        }
        say("正在打开店小秘产品列表页面...", EditorLogLevel::Info);
        try {
            // A missing address or a failed page load ends in a warning only. The browser stays
            // open and usable for tests.
            if (base_url.empty()) throw std::runtime_error("未设置ERP地址 (user_config.json 的 erp_base_url)");
            check(session->navigate(base_url + START_PAGE_PATH));
            say("✅ 已打开产品列表页面（草稿箱）", EditorLogLevel::Success);
            shared->file_log.entry("INFO", "打开页面", "成功打开产品列表页面（草稿箱）");
            say("💡 提示：首次使用请登录，登录状态会自动保存", EditorLogLevel::Info);
        } catch (const std::exception& e) {
            say(std::string("⚠️ 打开页面失败: ") + e.what(), EditorLogLevel::Warning);
            shared->file_log.entry("ERROR", "打开页面", "打开产品列表页面失败", e.what());
        }
        // The state is read when the effect runs, not when it is posted, so a browser closed in
        // between is shown as closed.
        shared->post([this] { set_browser_status(browser_running()); });
    });
}

// Runs on the calling thread, not in a task. If quitting fails, the session and the buttons stay
// as they are, so closing can be tried again.
void StepEditor::close_browser() {
    auto driver = shared_->current_driver();
    if (!driver) return;
    const auto status = driver->quit();
    if (!status) {
        log("❌ 关闭浏览器失败: " + status.error().describe(), EditorLogLevel::Error);
        return;
    }
    {
        std::lock_guard lock(shared_->mu);
        // Drops only the session that was just quit; a different one stored in the meantime stays.
        if (shared_->driver == driver) shared_->driver.reset();
    }
    log("✅ 浏览器已关闭", EditorLogLevel::Info);
    set_browser_status(false);
}

// Checks the browser and reads the form on the UI thread, then locates the element and performs
// the action in a task. Progress comes back through posted log lines, and a failure in the task's
// browser work ends in its one catch block.
void StepEditor::test_current_step() {
    log(RULE);
    log("开始测试步骤...");
    if (!browser_running()) {
        log("❌ 浏览器未启动！", EditorLogLevel::Error);
        prompter_->warning("警告", "请先点击顶部的'🌐 启动浏览器'按钮");
        return;
    }
    log("读取表单配置...");
    // Tasks may not read widgets, so everything is taken here. The locators are trimmed, but the
    // action value is kept as typed, since spaces can be part of the text to enter.
    Probe p{s(form_.locator_type->currentText()),
            s(form_.locator->toPlainText().trimmed()),
            s(form_.fallback_locator->toPlainText().trimmed()),
            s(form_.wait_time->text_value()),
            s(form_.action->currentText()),
            s(form_.action_value->text()),
            s(form_.element_type->currentText())};
    // The dots are added even when nothing was cut: the locator "kw" is logged as "kw...".
    const auto fail_line = [](const std::string& locator) {
        return "测试失败 | 定位: " + text::char_prefix(locator, 50) + "...";
    };
    // Without a whole number there is no wait to use, so the test ends here, before a task is
    // started.
    const auto wait = parse_whole_seconds(p.wait_text);
    if (!wait) {
        const std::string error = "等待时间(秒)须为整数: '" + p.wait_text + "'";
        log("❌ 测试失败: " + error, EditorLogLevel::Error);
        write_log("ERROR", "测试步骤", fail_line(p.locator), error);
        return;
    }
    auto shared = shared_;
    spawn([this, shared, p, wait = *wait, fail_line] {
        // Held for the whole test, so a highlight or another test requested meanwhile runs after
        // this one.
        std::lock_guard browser(shared->driver_lock);
        auto say = [this, shared](std::string message, EditorLogLevel level) {
            shared->post([this, message, level] { log(message, level); });
        };
        // The marker is looked for anywhere in the text, so a locator such as "例如: //div" is
        // refused without a query.
        if (p.locator.find("例如:") != std::string::npos) {
            say("❌ 请填写实际的定位表达式（不是示例文本）", EditorLogLevel::Error);
            return;
        }
        if (p.locator.empty()) {
            say("❌ 请填写定位表达式", EditorLogLevel::Error);
            shared->post([this] { prompter_->warning("提示", "请先填写定位表达式"); });
            return;
        }
        try {
            say("✅ 配置读取成功", EditorLogLevel::Success);
            say("📍 定位方式: " + p.locator_type, EditorLogLevel::Info);
            // Comparing the prefix with the whole text decides on the dots: a locator of 100
            // characters is shown in full, one of 101 is cut and marked.
            const std::string shown = text::char_prefix(p.locator, 100) != p.locator ? text::char_prefix(p.locator, 100) + "..." : p.locator;
            say("📍 定位表达式: " + shown, EditorLogLevel::Info);
            say("⚙️ 元素类型: " + p.element_type, EditorLogLevel::Info);
            say("🔧 操作类型: " + p.action, EditorLogLevel::Info);
            say("", EditorLogLevel::Info);
            say("正在定位元素...", EditorLogLevel::Info);
            // Asked again because the browser may have been closed between the check on the UI
            // thread and the moment this task got the lock.
            auto driver = shared->current_driver();
            if (!driver) throw std::runtime_error("浏览器已关闭");
            auto element = wait_present(*driver, query_for(p.locator_type, p.locator), wait, shared->lookups);
            if (element) {
                say("✅ 元素定位成功 (主定位)", EditorLogLevel::Success);
            } else if (!p.fallback_locator.empty()) {
                // Only a wait that ran out leads here. Any other query failure, such as a
                // malformed expression, throws from wait_present and ends the test without trying
                // the fallback.
                say("⚠️ 主定位失败,尝试备用定位...", EditorLogLevel::Warning);
                // The fallback is read as XPath whatever locator type is chosen, and it gets the
                // full wait again: with a wait of 10, a test can take about 20 seconds before both
                // have failed.
                element = wait_present(*driver, webdriver::By::xpath(p.fallback_locator), wait, shared->lookups);
                if (!element) throw std::runtime_error("主定位和备用定位都失败");
                say("✅ 元素定位成功 (备用定位)", EditorLogLevel::Success);
            } else {
                throw std::runtime_error("元素定位超时");
            }
            // The element type affects only the click below; the other actions treat a hidden
            // element like a visible one.
            const bool hidden = p.element_type == "隐藏元素";
            if (hidden) say("处理隐藏元素: 使用JS操作", EditorLogLevel::Info);
            const std::string& action = p.action;
            if (action == "点击" || action == "JS点击") {
                // A script click needs no visible, uncovered point on the page, which a WebDriver
                // click does, so it also reaches a hidden element.
                if (hidden || action == "JS点击") {
                    checked(driver->execute("arguments[0].click();", {*element}));
                } else {
                    // The run's click with its fallbacks: a layer leaving or a popup over the
                    // element is waited out, a covered one is pressed only where the point is
                    // its own (or its control's), and a select that ignores the script click
                    // left as the last resort has not been clicked.
                    FoundElementClick how;
                    // The step's wait is held between 10 and 15 seconds for this purpose: 3
                    // becomes 10, 12 stays 12 and 60 becomes 15.
                    how.cover_wait_seconds = std::clamp(static_cast<double>(wait), 10.0, 15.0);
                    // Two kinds of failure meet here: checked() throws when the click itself
                    // failed, while an unanswered click comes back as an ordinary value and needs
                    // its own throw.
                    if (checked(click_found_element(*driver, *element, how)) == FoundClickOutcome::unanswered)
                        throw std::runtime_error("元素被遮挡，JavaScript 点击未被页面响应");
                }
                say("✅ 执行操作: " + action, EditorLogLevel::Success);
            } else if (action == "输入文本") {
                // Cleared first so that the text replaces the old content. With an empty action
                // value the step just empties the field.
                check(element->clear());
                if (!p.action_value.empty()) check(element->send_keys(p.action_value));
                say("✅ 执行操作: " + action + " - " + p.action_value, EditorLogLevel::Success);
            } else if (action == "获取文本") {
                say("✅ 获取文本: " + checked(element->text()), EditorLogLevel::Success);
            } else if (action == "获取属性") {
                const auto value = checked(element->attribute(p.action_value));
                // An absent attribute is shown as None, which sets it apart from one that is
                // present but empty.
                say("✅ 获取属性 [" + p.action_value + "]: " + (value ? *value : std::string("None")),
                    EditorLogLevel::Success);
            } else if (action == "鼠标悬停") {
                check(driver->actions().move_to(*element).perform());
                say("✅ 执行操作: " + action, EditorLogLevel::Success);
            } else if (action == "滚动到元素") {
                checked(driver->execute("arguments[0].scrollIntoView({behavior: 'smooth', block: 'center'});",
                                        {*element}));
                say("✅ 执行操作: " + action, EditorLogLevel::Success);
            } else {
                // An action without a branch above is no failure: finding the element is enough,
                // and the success lines below still follow.
                say("⚠️ 操作类型 '" + action + "' 仅定位元素", EditorLogLevel::Warning);
            }
            say(RULE, EditorLogLevel::Info);
            say("🎉 测试完成!", EditorLogLevel::Success);
            shared->file_log.entry("INFO", "测试步骤",
                                   "测试成功 | 定位: " + text::char_prefix(p.locator, 50) + "... | 操作: " + action);
        } catch (const std::exception& e) {
            say(std::string("❌ 测试失败: ") + e.what(), EditorLogLevel::Error);
            say(std::string("失败位置: 测试步骤 (") + p.locator_type + ") " + e.what(), EditorLogLevel::Error);
            shared->file_log.entry("ERROR", "测试步骤", fail_line(p.locator), e.what());
        }
    });
}

// Uses the main locator only, without the fallback that test_current_step tries. The wait is
// parsed inside the task, so a bad number is reported like any other highlight failure.
void StepEditor::highlight_element() {
    log(RULE);
    log("开始高亮元素...");
    if (!browser_running()) {
        log("❌ 浏览器未启动！", EditorLogLevel::Error);
        prompter_->warning("警告", "请先点击顶部的'🌐 启动浏览器'按钮");
        return;
    }
    const std::string type = s(form_.locator_type->currentText());
    const std::string locator = s(form_.locator->toPlainText().trimmed());
    const std::string wait_text = s(form_.wait_time->text_value());
    auto shared = shared_;
    spawn([this, shared, type, locator, wait_text] {
        std::lock_guard browser(shared->driver_lock);
        auto say = [this, shared](std::string message, EditorLogLevel level) {
            shared->post([this, message, level] { log(message, level); });
        };
        if (locator.empty()) {
            say("❌ 请填写定位表达式", EditorLogLevel::Error);
            return;
        }
        try {
            const auto wait = parse_whole_seconds(wait_text);
            if (!wait) throw std::runtime_error("等待时间(秒)须为整数: '" + wait_text + "'");
            auto driver = shared->current_driver();
            if (!driver) throw std::runtime_error("浏览器已关闭");
            const auto element = wait_present(*driver, query_for(type, locator), *wait, shared->lookups);
            if (!element) throw std::runtime_error("元素定位超时");
            // An element without a style attribute yields an empty string, and an empty style
            // attribute is what the restoring call then writes.
            const std::string original = checked(element->attribute("style")).value_or("");
            const char* set_style = "arguments[0].setAttribute('style', arguments[1]);";
            // The whole attribute is replaced, not extended, so the element's other inline styles
            // are also out of effect until it is restored.
            checked(driver->execute(set_style, {*element, HIGHLIGHT_STYLE}));
            say("✅ 元素已高亮显示 (3秒后恢复)", EditorLogLevel::Success);
            // Sleeps on the task's thread, so the window stays responsive, but driver_lock is
            // still held and other browser tasks wait these 3 seconds too.
            std::this_thread::sleep_for(3s);
            // If the page has dropped the element by now, this throws and a failure is logged
            // although the highlight was shown.
            checked(driver->execute(set_style, {*element, original}));
        } catch (const std::exception& e) {
            say(std::string("❌ 高亮失败: ") + e.what(), EditorLogLevel::Error);
        }
    });
}

// ---------------------------------------------------------------- log viewer

void StepEditor::view_log() {
    const fs::path file = log_file();
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        prompter_->info("提示", "日志文件不存在");
        return;
    }
    try {
        // Holds its own copy of the path, because the refresh button calls it long after
        // view_log() has returned. It throws when the file cannot be opened, and each caller
        // reports that in its own words.
        auto read = [file]() -> QString {
            QFile f(q(file.string()));
            if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(s(f.errorString()));
            return QString::fromUtf8(f.readAll());
        };
        auto* viewer = new QDialog(this);
        // The dialog is shown without blocking, so no caller is left to delete it; it frees itself
        // and its child widgets on closing.
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->setWindowTitle("📋 日志查看器");
        viewer->resize(1000, 600);
        auto* layout = new QVBoxLayout(viewer);
        auto* title = new QLabel(q("📋 日志文件: " + file.filename().string()));
        title->setStyleSheet("background:#34495e;color:white;font-weight:bold;padding:6px;");
        layout->addWidget(title);
        auto* text = new QPlainTextEdit;
        text->setReadOnly(true);
        text->setFont(QFont("Consolas", 9));
        text->setStyleSheet("QPlainTextEdit{color:#ecf0f1;background:#2c3e50;}");
        layout->addWidget(text, 1);
        // Setting the text puts the view back at the top, so it is scrolled to the end, where the
        // latest lines are.
        auto fill = [text, read] {
            text->setPlainText(read());
            text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
        };
        fill();
        auto* row = new QHBoxLayout;
        auto* refresh = new QPushButton("🔄 刷新");
        auto* open = new QPushButton("📂 打开日志文件夹");
        auto* close = new QPushButton("❌ 关闭");
        row->addWidget(refresh);
        row->addWidget(open);
        row->addStretch(1);
        row->addWidget(close);
        layout->addLayout(row);
        // Needs its own try block: the click arrives from the event loop, when the outer one is no
        // longer active. With the viewer as context, the connection ends together with the dialog.
        connect(refresh, &QPushButton::clicked, viewer, [this, fill] {
            try {
                fill();
                log("✅ 日志已刷新", EditorLogLevel::Info);
            } catch (const std::exception& e) {
                prompter_->error("错误", std::string("刷新日志失败: ") + e.what());
            }
        });
        connect(open, &QPushButton::clicked, viewer, [this, folder = file.parent_path()] { open_folder_(folder); });
        connect(close, &QPushButton::clicked, viewer, &QDialog::close);
        // Set only after the first read has worked, so a log that cannot be opened is not recorded
        // as an open viewer.
        log_viewer_ = viewer;
        viewer->show();
        write_log("INFO", "查看日志", "打开日志查看器");
    } catch (const std::exception& e) {
        prompter_->error("错误", std::string("打开日志失败: ") + e.what());
        write_log("ERROR", "查看日志", "打开日志查看器失败", e.what());
    }
}

}  // namespace quorrel::tools

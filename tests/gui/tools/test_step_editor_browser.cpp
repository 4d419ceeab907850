// Step testing and highlighting of the step editor in its own headless Chromium, on the test
// ERP's locator page. One browser for the whole program, started by the editor itself.
#include "foundation/json_util.h"
#include "foundation/webdriver/webdriver.h"
#include "support/browser_harness.h"
#include "support/test_env.h"
#include "tools/step_editor/step_editor.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace std::chrono_literals;
using quorrel::test::ErpServer;
using quorrel::test::TempDir;
using tools::StepEditor;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs steps in a real browser through the editor's own buttons and checks what the page, the log
// pane and the number of lookups say afterwards. The fixture starts one ERP server, one folder and
// one editor for the suite, and SetUp reloads the locator page, clears the boxes and marks the end
// of the pane, so that tests can share the browser. A test fills the form, presses a button and
// calls settle(), which waits for the editor's tasks and then lets their window effects arrive.
// The test that closes the browser has to stay last, since SetUp needs a running driver.
struct Box {
    std::string kind, title, text;
};

// Answers yes to each question and cancels the file dialogs, so nothing here can block. Just the
// message boxes are recorded.
class RecordingPrompter : public tools::StepEditorPrompter {
public:
    explicit RecordingPrompter(std::shared_ptr<std::vector<Box>> boxes) : boxes_(std::move(boxes)) {}
    void info(const std::string& t, const std::string& x) override { boxes_->push_back({"info", t, x}); }
    void warning(const std::string& t, const std::string& x) override { boxes_->push_back({"warning", t, x}); }
    void error(const std::string& t, const std::string& x) override { boxes_->push_back({"error", t, x}); }
    bool ask_yes_no(const std::string&, const std::string&) override { return true; }
    bool ask_ok_cancel(const std::string&, const std::string&) override { return true; }
    std::string open_file(const std::string&, const std::string&) override { return {}; }
    std::string save_file(const std::string&, const std::string&, const std::string&, const std::string&) override {
        return {};
    }

private:
    std::shared_ptr<std::vector<Box>> boxes_;
};

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Keeps the event loop turning while it waits, because the editor's results reach the window as
// posted events; a plain sleep would hold them back. The condition is tested once more after the
// deadline, so an effect that arrives at the last moment still counts.
bool wait_until(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
    }
    QCoreApplication::processEvents();
    return done();
}

// Lets the posted window effects of the finished tasks arrive.
void settle(StepEditor& editor) {
    // A timeout here ends settle() but not the calling test, which goes on to its own checks.
    ASSERT_TRUE(editor.wait_for_tasks(60s));
    // Several rounds are run because handling one posted event can post another.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Builds an editor whose browser is the test harness's headless one. The hook changes the options
// the editor has prepared instead of replacing them, so the editor's own arguments and profile
// folder stay in use.
std::unique_ptr<StepEditor> make_editor(const fs::path& dir, std::shared_ptr<std::vector<Box>> boxes) {
    tools::StepEditorOptions options;
    options.working_dir = dir;
    options.prompter = std::make_unique<RecordingPrompter>(std::move(boxes));
    options.browser_options_hook = [](webdriver::ChromeOptions& chrome, webdriver::DriverOptions& driver) {
        // The harness is given the editor's profile folder, so its options don't lead the browser
        // to another one.
        const auto headless = test::headless_chrome_options(chrome.user_data_dir);
        // Arguments already present are skipped, so no switch is passed twice.
        for (const auto& arg : headless.args)
            if (std::find(chrome.args.begin(), chrome.args.end(), arg) == chrome.args.end()) chrome.args.push_back(arg);
        chrome.binary = headless.binary;
        driver.executable = test::test_driver_options().executable;
    };
    return std::make_unique<StepEditor>(std::move(options));
}

class StepEditorBrowserTest : public ::testing::Test {
protected:
    // The order matters: the server gives the address, the address goes into user_config.json, and
    // the editor started in that folder opens its first page there.
    static void SetUpTestSuite() {
        std::string error;
        // Ownership passes to the static pointer, and TearDownTestSuite deletes it. A null result
        // means the server did not start, with the reason in error.
        erp_ = ErpServer::start(&error).release();
        ASSERT_NE(erp_, nullptr) << error;
        dir_ = new TempDir;
        Json config = Json::object();
        // The slash at the end is deliberate: the editor has to cope with an address written that
        // way.
        config["shared"]["erp_base_url"] = erp_->base_url() + "/";
        ASSERT_TRUE(json::write_file_atomic(dir_->path() / "user_config.json", config));
        // A pointer to a shared pointer: the editor's prompter holds a share of the same list,
        // which the tests read and clear.
        boxes_ = new std::shared_ptr<std::vector<Box>>(std::make_shared<std::vector<Box>>());
        editor_ = make_editor(dir_->path(), *boxes_).release();
        QTest::mouseClick(editor_->start_button(), Qt::LeftButton);
        ASSERT_TRUE(editor_->wait_for_tasks(120s));
        // The task can end before the window shows it. The start button going grey is the sign
        // that the started state has arrived.
        wait_until([] { return editor_->start_button() && !editor_->start_button()->isEnabled(); }, 5000);
    }
    static void TearDownTestSuite() {
        // The editor goes first, because its browser uses the profile inside the folder and pages
        // from the server.
        delete editor_;
        editor_ = nullptr;
        delete boxes_;
        delete dir_;
        delete erp_;
    }

    void SetUp() override {
        ASSERT_NE(editor_, nullptr);
        auto driver = editor_->driver();
        // When the browser did not start, the pane's text is printed, since it tells why.
        ASSERT_TRUE(driver) << editor_->log_text().toStdString();
        // Loading the page again undoes what earlier tests did to it, such as clicks recorded in
        // attributes and typed text.
        ASSERT_TRUE(driver->navigate(erp_->url("/static/locators.html")));
        (*boxes_)->clear();
        // The pane is never cleared between tests, so each one remembers where its own lines
        // begin.
        mark_ = editor_->log_text().size();
    }

    // The pane's lines since the test began.
    std::string pane() const { return editor_->log_text().mid(mark_).toStdString(); }

    // The defaults suit a quick test that leaves the page alone: a single look and reading the
    // text. Tests name just the fields that differ, and designated initializers must follow this
    // order of members.
    struct Step {
        std::string type = "xpath", locator, fallback, wait = "0", action = "获取文本", value, element = "普通元素";
    };
    // Sets each of the seven fields, empty ones too, so no value is left over from the step
    // before.
    void fill(const Step& s) {
        const auto& f = editor_->form();
        f.locator_type->setCurrentText(QString::fromStdString(s.type));
        f.locator->setPlainText(QString::fromStdString(s.locator));
        f.fallback_locator->setPlainText(QString::fromStdString(s.fallback));
        f.wait_time->set_text_value(QString::fromStdString(s.wait));
        f.action->setCurrentText(QString::fromStdString(s.action));
        f.action_value->setText(QString::fromStdString(s.value));
        f.element_type->setCurrentText(QString::fromStdString(s.element));
    }
    // Runs a test of the step; answers the pane's lines of it and the lookups it made.
    std::pair<std::string, int> run(const Step& s) {
        fill(s);
        // The counter runs for the editor's whole life, so the lookups of one run are a
        // difference.
        const int before = editor_->lookup_count();
        const auto mark = editor_->log_text().size();
        QTest::mouseClick(editor_->form().test, Qt::LeftButton);
        settle(*editor_);
        return {editor_->log_text().mid(mark).toStdString(), editor_->lookup_count() - before};
    }
    // A failed script comes back as its error text in angle brackets, so the comparison fails and
    // shows the reason.
    std::string page_script(const std::string& script) {
        auto value = editor_->driver()->execute(script);
        return value ? value->text() : "<" + value.error().describe() + ">";
    }

    static ErpServer* erp_;
    static TempDir* dir_;
    static std::shared_ptr<std::vector<Box>>* boxes_;
    static StepEditor* editor_;
    // Counted in QString units, as mid() expects, not in UTF-8 bytes.
    qsizetype mark_ = 0;
};

ErpServer* StepEditorBrowserTest::erp_ = nullptr;
TempDir* StepEditorBrowserTest::dir_ = nullptr;
std::shared_ptr<std::vector<Box>>* StepEditorBrowserTest::boxes_ = nullptr;
StepEditor* StepEditorBrowserTest::editor_ = nullptr;

TEST(StepEditorNoBrowser, TestAndHighlightBeforeStartingWarnAndStartNoTask) {
    TempDir dir;
    auto boxes = std::make_shared<std::vector<Box>>();
    auto editor = make_editor(dir.path(), boxes);
    editor->form().locator->setPlainText("//div");
    editor->test_current_step();
    editor->highlight_element();
    // A wait of zero succeeds only if no task is pending, so this shows that neither call started
    // one.
    EXPECT_TRUE(editor->wait_for_tasks(0ms));
    EXPECT_EQ(editor->lookup_count(), 0);
    const std::string pane = editor->log_text().toStdString();
    // The test announces itself and then stops at the missing browser, before it reads the form.
    // That is why the filled locator makes no difference.
    EXPECT_THAT(pane, HasSubstr("ℹ️ 开始测试步骤..."));
    EXPECT_THAT(pane, HasSubstr("❌ ❌ 浏览器未启动！"));
    EXPECT_THAT(pane, Not(HasSubstr("读取表单配置...")));
    // One box for the test and one for the highlight.
    ASSERT_EQ(boxes->size(), 2u);
    EXPECT_EQ((*boxes)[0].title, "警告");
    EXPECT_EQ((*boxes)[0].text, "请先点击顶部的'🌐 启动浏览器'按钮");
    EXPECT_EQ(editor->browser_status()->text().toStdString(), "● 浏览器未启动");
    EXPECT_FALSE(editor->close_button()->isEnabled());
}

TEST_F(StepEditorBrowserTest, StartedBrowserKeepsItsOwnProfileAndOpenedTheStartPage) {
    const std::string pane = editor_->log_text().toStdString();
    const fs::path profile = dir_->path() / "chrome_profile_editor";
    EXPECT_THAT(pane, HasSubstr("创建Chrome用户配置目录: " + profile.string()));
    EXPECT_THAT(pane, HasSubstr("✅ ✅ 浏览器启动成功！"));
    EXPECT_THAT(pane, HasSubstr("✅ 已打开产品列表页面（草稿箱）"));
    // Exactly the owner's three rights and nothing for the group or others, because the profile
    // holds the browser's session data.
    EXPECT_EQ(fs::status(profile).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(editor_->browser_status()->text().toStdString(), "● 浏览器运行中");
    EXPECT_TRUE(editor_->close_button()->isEnabled());
    EXPECT_FALSE(editor_->start_button()->isEnabled());
    const std::string log = read_text(editor_->log_file());
    EXPECT_THAT(log, HasSubstr("[启动浏览器] Chrome浏览器启动成功"));
    EXPECT_THAT(log, HasSubstr("[打开页面] 成功打开产品列表页面（草稿箱）"));

    // A second start while one runs does nothing.
    editor_->start_browser();
    settle(*editor_);
    EXPECT_THAT(editor_->log_text().toStdString(), HasSubstr("正在启动Chrome浏览器..."));
}

TEST_F(StepEditorBrowserTest, StartStateFormAndExampleTextEndTheTest) {
    // The form at its start state: the locator shows only its hint.
    auto [start_state, lookups] = run(Step{});
    EXPECT_THAT(start_state, HasSubstr("❌ ❌ 请填写定位表达式"));
    EXPECT_EQ(lookups, 0);
    ASSERT_EQ((*boxes_)->size(), 1u);
    EXPECT_EQ((*boxes_)->at(0).title, "提示");
    EXPECT_EQ((*boxes_)->at(0).text, "请先填写定位表达式");

    auto [example, lookups2] = run(Step{.locator = "例如: //button[@id='submit']"});
    EXPECT_THAT(example, HasSubstr("❌ ❌ 请填写实际的定位表达式（不是示例文本）"));
    EXPECT_EQ(lookups2, 0);
    // Still the one box from the run above: example text is reported in the pane alone.
    EXPECT_EQ((*boxes_)->size(), 1u);
}

// The first eight cases take one query kind each. The ninth asks for an attribute the element
// lacks, which is reported as None and still counts as a finished test.
TEST_F(StepEditorBrowserTest, EveryQueryKindFindsItsElement) {
    const std::vector<std::pair<Step, std::string>> cases = {
        {{.type = "xpath", .locator = "//div[@id='loc-plain']"}, "✅ 获取文本: 无样式"},
        {{.type = "id", .locator = "loc-by-id"}, "✅ 获取文本: 按 id 找到"},
        {{.type = "name", .locator = "loc-by-name", .action = "获取属性", .value = "value"},
         "✅ 获取属性 [value]: 名字值"},
        {{.type = "class_name", .locator = "loc-one"}, "✅ 获取文本: 按 class 找到"},
        {{.type = "css_selector", .locator = "section.loc-path p > em"}, "✅ 获取文本: CSS 路径"},
        {{.type = "tag_name", .locator = "article"}, "✅ 获取文本: 唯一标签"},
        {{.type = "link_text", .locator = "打开定位链接", .action = "获取属性", .value = "id"},
         "✅ 获取属性 [id]: loc-link"},
        {{.type = "partial_link_text", .locator = "定位链接"}, "✅ 获取文本: 打开定位链接"},
        {{.type = "xpath", .locator = "//input[@id='loc-input']", .action = "获取属性", .value = "data-none"},
         "✅ 获取属性 [data-none]: None"},
    };
    for (const auto& [step, line] : cases) {
        const auto [pane, lookups] = run(step);
        EXPECT_THAT(pane, HasSubstr("✅ 元素定位成功 (主定位)")) << step.type << " " << step.locator;
        EXPECT_THAT(pane, HasSubstr(line)) << step.type;
        EXPECT_THAT(pane, HasSubstr("✅ 🎉 测试完成!")) << step.type;
        // With a wait of 0 and a match on the main locator there is one look and no fallback.
        EXPECT_EQ(lookups, 1) << step.type;
    }
    // The log puts "..." after the locator even when it is short enough to be shown whole.
    EXPECT_THAT(read_text(editor_->log_file()),
                HasSubstr("[测试步骤] 测试成功 | 定位: //div[@id='loc-plain']... | 操作: 获取文本"));
}

TEST_F(StepEditorBrowserTest, FallbackIsReadAsXPathAndWaitZeroLooksOnceEach) {
    // "//article" is no CSS selector and not the text of a link, so the last two cases pass only
    // if the fallback ignores the step's own query kind.
    const std::vector<Step> found_by_fallback = {
        {.type = "xpath", .locator = "//nothing", .fallback = "//article"},
        {.type = "css_selector", .locator = "#nope", .fallback = "//article"},
        {.type = "link_text", .locator = "不存在的链接", .fallback = "//article"},
    };
    for (const auto& step : found_by_fallback) {
        const auto [pane, lookups] = run(step);
        EXPECT_THAT(pane, HasSubstr("⚠️ ⚠️ 主定位失败,尝试备用定位...")) << step.type;
        EXPECT_THAT(pane, HasSubstr("✅ 元素定位成功 (备用定位)")) << step.type;
        EXPECT_THAT(pane, HasSubstr("✅ 获取文本: 唯一标签")) << step.type;
        // One look for the main locator and one for the fallback, as a wait of 0 allows no
        // repeats.
        EXPECT_EQ(lookups, 2) << step.type;
    }
    auto [both, lookups] = run({.locator = "//nothing", .fallback = "//neither"});
    EXPECT_THAT(both, HasSubstr("❌ ❌ 测试失败: 主定位和备用定位都失败"));
    EXPECT_EQ(lookups, 2);
    // Without a fallback the message speaks of a timeout, and no second look is made.
    auto [alone, lookups2] = run({.locator = "//nothing"});
    EXPECT_THAT(alone, HasSubstr("❌ ❌ 测试失败: 元素定位超时"));
    EXPECT_EQ(lookups2, 1);
    // The newline right after "..." shows that a failed test's line ends with the locator and
    // names no action, unlike the line of a success.
    EXPECT_THAT(read_text(editor_->log_file()), HasSubstr("[测试步骤] 测试失败 | 定位: //nothing...\n"));
    // An invalid expression fails at once, whatever the wait.
    auto [invalid, lookups3] = run({.locator = "//[", .wait = "5"});
    EXPECT_THAT(invalid, HasSubstr("❌ ❌ 测试失败: "));
    // The wait of 5 seconds would leave room for many looks. A count of 1 shows that the error is
    // not taken for an element that is merely late.
    EXPECT_EQ(lookups3, 1);
    // A wait that is not whole ends the test before any task.
    auto [fraction, lookups4] = run({.locator = "//article", .wait = "1.5"});
    EXPECT_THAT(fraction, HasSubstr("❌ ❌ 测试失败: 等待时间(秒)须为整数"));
    EXPECT_EQ(lookups4, 0);
}

TEST_F(StepEditorBrowserTest, ActionsOfATest) {
    // The editor offers this action but a test just finds the element, so the page must show no
    // click afterwards.
    auto [dbl, l1] = run({.locator = "//button[@id='loc-click']", .action = "双击"});
    EXPECT_THAT(dbl, HasSubstr("⚠️ ⚠️ 操作类型 '双击' 仅定位元素"));
    EXPECT_THAT(dbl, HasSubstr("🎉 测试完成!"));
    EXPECT_EQ(page_script("return document.getElementById('loc-click').getAttribute('data-clicked');"), "");  // none yet

    auto [click, l2] = run({.locator = "//button[@id='loc-click']", .action = "点击"});
    EXPECT_THAT(click, HasSubstr("✅ ✅ 执行操作: 点击"));
    EXPECT_EQ(page_script("return document.getElementById('loc-click').getAttribute('data-clicked');"), "1");

    // The element type, not the action, selects the script click here; the pane names that choice.
    auto [hidden, l3] = run({.type = "id", .locator = "loc-hidden", .action = "点击", .element = "隐藏元素"});
    EXPECT_THAT(hidden, HasSubstr("处理隐藏元素: 使用JS操作"));
    EXPECT_THAT(hidden, HasSubstr("🎉 测试完成!"));
    EXPECT_EQ(page_script("return document.getElementById('loc-hidden').getAttribute('data-clicked');"), "1");

    auto [typed, l4] = run({.type = "id", .locator = "loc-input", .action = "输入文本", .value = "新内容"});
    EXPECT_THAT(typed, HasSubstr("✅ 执行操作: 输入文本 - 新内容"));
    EXPECT_EQ(page_script("return document.getElementById('loc-input').value;"), "新内容");
    // An empty value is a valid input: it clears the text typed by the run above, so these two
    // runs must stay in this order.
    auto [cleared, l5] = run({.type = "id", .locator = "loc-input", .action = "输入文本"});
    EXPECT_THAT(cleared, HasSubstr("✅ 执行操作: 输入文本 - "));
    EXPECT_EQ(page_script("return document.getElementById('loc-input').value;"), "");

    for (const char* action : {"鼠标悬停", "滚动到元素", "JS点击"}) {
        auto [pane, l] = run({.type = "tag_name", .locator = "article", .action = action});
        EXPECT_THAT(pane, HasSubstr(std::string("✅ 执行操作: ") + action)) << action;
        EXPECT_THAT(pane, HasSubstr("🎉 测试完成!")) << action;
    }
}

TEST_F(StepEditorBrowserTest, AClickOnASelectsPlaceholderIsTheRunsClick) {
    // The placeholder text "请选择" takes no pointer events: the test presses the select at its
    // middle as the run does, and the select opens.
    const std::string placeholder =
        "//section[@id='tk-block-ph-select']//span[contains(@class,'ant-select-selection-placeholder')]";
    const std::string open_script =
        "return String(document.querySelector('#tk-block-ph-select .ant-select').classList.contains('ant-select-open'));";
    // Leaves the page that SetUp loaded. The next test's SetUp goes back to it.
    ASSERT_TRUE(editor_->driver()->navigate(erp_->url("/toolkit?ph_select=1")));
    auto [opened, l1] = run({.locator = placeholder, .wait = "5", .action = "点击"});
    EXPECT_THAT(opened, HasSubstr("✅ ✅ 执行操作: 点击"));
    EXPECT_THAT(opened, HasSubstr("🎉 测试完成!"));
    // The page may open the select a moment after the click has returned, so the state is polled.
    EXPECT_TRUE(wait_until([&] { return page_script(open_script) == "true"; }, 10000)) << opened;

    // Under a spinning Spin's mask nothing can press it, and the script click does not open it:
    // the test fails and the select stays closed.
    ASSERT_TRUE(editor_->driver()->navigate(erp_->url("/toolkit?ph_select=busy")));
    auto [refused, l2] = run({.locator = placeholder, .wait = "5", .action = "点击"});
    EXPECT_THAT(refused, HasSubstr("❌ 测试失败: "));
    // The action line is written after the click has worked, so a refused click must not leave
    // one.
    EXPECT_THAT(refused, Not(HasSubstr("执行操作: 点击")));
    EXPECT_EQ(page_script(open_script), "false");
}

TEST_F(StepEditorBrowserTest, HighlightRestoresTheElementsOwnStyle) {
    fill({.type = "id", .locator = "loc-styled"});
    editor_->highlight_element();
    // Polls the pane instead of calling settle(), because the task lasts until the style is
    // restored and the highlight would be gone by then.
    ASSERT_TRUE(wait_until([&] { return pane().find("✅ 元素已高亮显示 (3秒后恢复)") != std::string::npos; }, 30000))
        << pane();
    EXPECT_EQ(page_script("return document.getElementById('loc-styled').getAttribute('style');"),
              "border: 3px solid red; background-color: yellow;");
    settle(*editor_);
    // The element's own style has to come back, not merely lose the red border.
    EXPECT_EQ(page_script("return document.getElementById('loc-styled').getAttribute('style');"), "color: blue;");

    fill({.type = "link_text", .locator = "打开定位链接"});
    editor_->highlight_element();
    settle(*editor_);
    // This element has no style of its own, so nothing of the highlight may stay behind.
    EXPECT_EQ(page_script("return document.getElementById('loc-link').getAttribute('style');"), "");
    fill({.type = "id", .locator = ""});
    editor_->highlight_element();
    settle(*editor_);
    EXPECT_THAT(pane(), HasSubstr("❌ ❌ 请填写定位表达式"));
    // A highlight without a locator reports in the pane alone, while a test of an empty locator
    // also shows a box.
    EXPECT_TRUE((*boxes_)->empty());
}

TEST_F(StepEditorBrowserTest, TwoTestsRunOneAfterTheOther) {
    fill({.type = "tag_name", .locator = "article"});
    QTest::mouseClick(editor_->form().test, Qt::LeftButton);
    // Pressed again without waiting, so the second test is asked for while the first may still be
    // queued or running.
    QTest::mouseClick(editor_->form().test, Qt::LeftButton);
    settle(*editor_);
    const std::string p = pane();
    const auto first_read = p.find("✅ 配置读取成功");
    const auto first_done = p.find("🎉 测试完成!");
    const auto second_read = p.find("✅ 配置读取成功", first_read + 1);
    const auto second_done = p.find("🎉 测试完成!", first_done + 1);
    // Finding the second end implies the first one was found. A missing second read would be npos,
    // the largest value, and fail the last comparison.
    ASSERT_NE(second_done, std::string::npos) << p;
    EXPECT_LT(first_read, first_done);
    // The second test reads its configuration after the first has finished, so their browser
    // commands don't mix.
    EXPECT_LT(first_done, second_read);
    EXPECT_LT(second_read, second_done);
}

// Last: closing the browser ends a test that is still looking for its element.
TEST_F(StepEditorBrowserTest, ClosingTheBrowserFailsARunningTest) {
    fill({.locator = "//never-there", .wait = "30"});
    const int before = editor_->lookup_count();
    QTest::mouseClick(editor_->form().test, Qt::LeftButton);
    // Waits for the first look, so the browser is closed under a test that is really searching and
    // not one still waiting to start.
    ASSERT_TRUE(wait_until([&] { return editor_->lookup_count() > before; }, 30000));
    QTest::mouseClick(editor_->close_button(), Qt::LeftButton);
    // Checked straight after the click, with no events processed in between, so the close takes
    // effect within the click itself.
    EXPECT_FALSE(editor_->browser_running());
    EXPECT_THAT(pane(), HasSubstr("ℹ️ ✅ 浏览器已关闭"));
    // The wait for the element is 30 seconds, but the closed browser ends the search with a
    // failure.
    settle(*editor_);
    EXPECT_THAT(pane(), HasSubstr("❌ ❌ 测试失败: "));
    EXPECT_EQ(editor_->browser_status()->text().toStdString(), "● 浏览器未启动");
    EXPECT_TRUE(editor_->start_button()->isEnabled());
}

}  // namespace

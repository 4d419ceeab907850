// The generic page actions against the test ERP in headless Chromium, driven through the step
// dispatcher: clicks with their fallback, skip and dialog-probe rules, CSS locators, text entry
// into React-controlled inputs, the title wait of 获取原标题, the result words of page scripts,
// the repeat-until-gone loop, the batch-edit loop, the image clear menu, and the click's tolerant
// second look (Ant Design's spaced labels and generated menu ids). Small fixtures are written into the ERP's
// index page by script; the edit page supplies the title, the image menu and controlled inputs.
#include "engine_browser_fixture.h"
#include "foundation/diag_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

class GenericActionsTest : public engine::test::EngineBrowserFixture {
protected:
    void SetUp() override {
        EngineBrowserFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        make_engine(1.0);
    }
    // The test's engine on the suite's browser; `scale` real seconds per engine second.
    void make_engine(double scale) {
        Json cfg{{"selected_mode", "self"}, {"shop_name", "店'铺\"A\\B"}};
        engine_ = build_engine(std::move(cfg), {stage_dir_.path()}, scale);
        engine_->_bind_browser_abort_check();
    }

    AutomationEngine& e() { return *engine_; }
    StepResult step(Json record, const std::string& stage = "阶段2") { return e()._execute_step_impl(record, stage); }

    // The ERP's plain index page with the given markup as its body.
    void fixture(const std::string& html) {
        ASSERT_TRUE(s().navigate(erp_->url("/")));
        ASSERT_TRUE(s().execute("document.body.innerHTML = arguments[0];", {html}));
    }
    void open_edit_page(const std::string& flags = "") {
        ASSERT_TRUE(s().navigate(erp_->url("/web/smt/edit?id=S1001&flow=direct" + flags)));
    }
    Json js(const std::string& script) {
        auto r = s().execute(script);
        return r ? r->json() : Json();
    }
    bool logged(const std::string& part) {
        return logs_.contains(part) || e().get_run_log_text().find(part) != std::string::npos;
    }
    static double since(SteadyClock::time_point t0) {
        return std::chrono::duration<double>(SteadyClock::now() - t0).count();
    }
    // The diagnostic log from here on (the browser layer writes its lookups and retries there).
    void capture_diag() {
        if (diag_before_.empty()) diag_before_ = diag::log_file();
        diag_file_ = stage_dir_.path() / "diag.log";
        diag::set_log_file(diag_file_);
    }
    std::string diag_text() {
        std::ifstream in(diag_file_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void TearDown() override {
        if (!diag_file_.empty()) diag::set_log_file(diag_before_);
        EngineBrowserFixture::TearDown();
    }

    quorrel::test::TempDir stage_dir_;
    fs::path diag_file_;
    fs::path diag_before_;
};

const char* const kClickFixture =
    R"(<button id="fb" onclick="this.dataset.n = (+this.dataset.n || 0) + 1">备用</button>
<button id="css-btn" onclick="this.dataset.n = (+this.dataset.n || 0) + 1">CSS</button>
<div id="dlg">弹窗</div>
<input id="css-input" value="old">
<input id="plain-input">)";

// ------------------------------------------------------------------------------------ click

TEST_F(GenericActionsTest, ClickFallsBackWhenTheMainLocatorFails) {
    fixture(kClickFixture);
    Json rec{{"name", "点击确认"},   {"action", "点击"},        {"locator", "//button[@id='missing']"},
             {"wait_time", 1},     {"exact_wait_time", true}, {"fallback_locator", "//button[@id='fb']"}};
    EXPECT_EQ(step(rec), StepResult::ok);
    EXPECT_TRUE(logged("⚠️ 主定位失败，尝试备用定位..."));
    EXPECT_EQ(js("return document.getElementById('fb').dataset.n;"), "1");
}

// The toolkit page's select named by its placeholder text "请选择", which takes no pointer
// events: the select's search input lies under its middle.
const char* const kChemicalPlaceholder =
    "//section[@id='tk-block-ph-select']//span[contains(@class,'ant-select-selection-placeholder')]";
const char* const kChemicalSelectOpen =
    "return document.querySelector('#tk-block-ph-select .ant-select').classList.contains('ant-select-open');";

TEST_F(GenericActionsTest, AClickOnASelectsPlaceholderPressesTheSelectThereAndItOpens) {
    // Pressed where a user presses it: the select opens, and the next step picks an option.
    ASSERT_TRUE(s().navigate(erp_->url("/toolkit?ph_select=1")));
    ASSERT_TRUE(e().browser->find_element_safe(kChemicalPlaceholder, 10));
    EXPECT_EQ(step({{"name", "点击化学品下拉"}, {"action", "点击"}, {"locator", kChemicalPlaceholder}, {"wait_time", 3}}),
              StepResult::ok);
    EXPECT_TRUE(wait_for([&] { return js(kChemicalSelectOpen) == true; }, 10s));
    EXPECT_EQ(step({{"name", "选择无"},
                    {"action", "点击"},
                    {"locator", "//div[contains(@class,'ant-select-dropdown') and not(contains(@class,'ant-select-dropdown-hidden'))]"
                                "//div[@title='无(none)']"},
                    {"wait_time", 3}}),
              StepResult::ok);
    EXPECT_TRUE(wait_for([&] { return js("return document.getElementById('tk-ph-select-echo').textContent;") == "none"; }, 10s));

    // 悬停并点击 aimed at the placeholder presses it the same way.
    ASSERT_TRUE(s().navigate(erp_->url("/toolkit?ph_select=1")));
    ASSERT_TRUE(e().browser->find_element_safe(kChemicalPlaceholder, 10));
    EXPECT_EQ(step({{"name", "悬停点开化学品下拉"},
                    {"action", "悬停并点击"},
                    {"locator", "//section[@id='tk-block-ph-select']//h3"},
                    {"action_value", kChemicalPlaceholder},
                    {"wait_time", 3}}),
              StepResult::ok);
    EXPECT_TRUE(wait_for([&] { return js(kChemicalSelectOpen) == true; }, 10s));
}

TEST_F(GenericActionsTest, AClickOnASelectUnderABusyMaskFailsAndLeavesItClosed) {
    // A spinning Spin's mask takes every press over the select: the select is never pressed
    // through it, and the script click left as the last resort does not open a select (it opens
    // on the press), so the step fails instead of reporting the click done.
    ASSERT_TRUE(s().navigate(erp_->url("/toolkit?ph_select=busy")));
    ASSERT_TRUE(e().browser->find_element_safe(kChemicalPlaceholder, 10));
    capture_diag();
    EXPECT_EQ(step({{"name", "点击化学品下拉"},
                    {"action", "点击"},
                    {"locator", kChemicalPlaceholder},
                    {"wait_time", 1},
                    {"exact_wait_time", true}}),
              StepResult::failed);
    EXPECT_EQ(js(kChemicalSelectOpen), false);
    EXPECT_EQ(js("return document.getElementById('tk-ph-select-echo').textContent;"), "");
    EXPECT_NE(diag_text().find("⚠️ JavaScript 点击未被响应"), std::string::npos) << diag_text();
}

TEST_F(GenericActionsTest, ClickSkipIfNotFoundSkipsNextWithoutLongWaits) {
    fixture(kClickFixture);
    Json rec{{"name", "点击可选弹窗"},
             {"action", "点击"},
             {"locator", "//button[@id='missing']"},
             {"fallback_locator", "//button[@id='also-missing']"},
             {"wait_time", 1},
             {"exact_wait_time", true},
             {"skip_if_not_found", true}};
    capture_diag();
    EXPECT_EQ(step(rec), StepResult::skip_next);
    // One lookup per locator, no retry rounds.
    const std::string diag_lines = diag_text();
    EXPECT_NE(diag_lines.find("ℹ️ 未找到元素（可能不存在），跳过重试"), std::string::npos) << diag_lines;
    EXPECT_EQ(diag_lines.find("未找到元素，重试"), std::string::npos) << diag_lines;
    EXPECT_TRUE(logged("⏭️ 跳过步骤【点击可选弹窗】（未找到元素，可能不存在）"));
    EXPECT_FALSE(e().product_data.contains("_product_save_click_ok"));

    rec["skip_if_not_found_no_skip_next"] = true;
    EXPECT_EQ(step(rec), StepResult::ok);
}

TEST_F(GenericActionsTest, SaveNextWaitsForTheEditPageOnlyAfterASuccessfulClick) {
    Json rec{{"name", "点击保存，下一步"}, {"action", "点击"}, {"locator", "//button[@id='save-next']"},
             {"wait_time", 1}, {"exact_wait_time", true}};
    // No button: the click fails and no wait follows.
    fixture("<p>没有按钮</p>");
    EXPECT_EQ(step(rec), StepResult::failed);
    EXPECT_FALSE(logged("⏳ 等待进入产品编辑页"));

    // The click lands and the edit page follows.
    const std::string edit = erp_->url("/web/smt/edit?id=S1001&flow=direct");
    fixture("<button id='save-next' onclick=\"setTimeout(function(){location.href='" + edit + "';}, 300)\">保存，下一步</button>");
    EXPECT_EQ(step(rec), StepResult::ok) << e().get_run_log_text();
    EXPECT_TRUE(logged("⏳ 等待进入产品编辑页（最多 19s）…")) << e().get_run_log_text();
    EXPECT_TRUE(logged("✅ 已进入产品编辑页"));
    EXPECT_TRUE(e().product_data.value("_edit_page_ready", false));

    // The click lands but the page stays: the wait runs out (on a fast clock) and the step fails.
    make_engine(0.05);
    fixture("<button id='save-next' onclick='this.dataset.n = 1'>保存，下一步</button>");
    EXPECT_EQ(step(rec), StepResult::failed);
    EXPECT_EQ(js("return document.getElementById('save-next').dataset.n;"), Json("1"));
    EXPECT_TRUE(logged("❌ 「保存，下一步」后仍未进入产品编辑页（URL=")) << e().get_run_log_text();
}

TEST_F(GenericActionsTest, StageNineTabCloseMarksTheSaveOnlyWhenItWasConfirmed) {
    struct Case {
        bool click_ok;          // 点击保存并移入待发布 went through
        std::string first_tab;  // the page of the tab that stays
        bool saved;
    };
    const std::vector<Case> cases = {
        {true, "/web/smt/smtProductList/draft", true},
        {false, "/web/smt/smtProductList/draft", false},  // the save click failed
        {true, "/toolkit", false},                        // the tab left is not the draft list
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_tab + (c.click_ok ? " click ok" : " no click"));
        logs_ = engine::test::LogCatcher();
        make_engine(1.0);
        ASSERT_TRUE(s().navigate(erp_->url(c.first_tab)));
        ASSERT_TRUE(s().execute("window.open(arguments[0], '_blank');", {erp_->url("/web/smt/edit?id=S1001&flow=direct")}));
        ASSERT_TRUE(wait_for([&] {
            auto h = s().window_handles();
            return h && h->size() == 2;
        }));
        ASSERT_TRUE(s().switch_to_window(s().window_handles()->back()));
        if (c.click_ok) e().product_data["_product_save_click_ok"] = true;

        EXPECT_EQ(step(Json{{"name", "关闭当前标签"}, {"action", "关闭当前标签"}}, "阶段9-发布保存"), StepResult::ok);
        EXPECT_TRUE(logged("✅ 已切换回产品列表页"));
        EXPECT_EQ(s().window_handles()->size(), 1u);
        EXPECT_EQ(e().product_data.value("_product_save_ok", false), c.saved);
        EXPECT_EQ(logged("ℹ️ 阶段9已回到列表页，补记本产品保存成功"), c.saved);
        EXPECT_EQ(fakes_->calls->count("report_save_success"), c.saved ? 1 : 0);
    }
}

TEST_F(GenericActionsTest, DialogProbeSkipsRestOfStageAndProbesAsXpath) {
    fixture(kClickFixture);
    // Absent: the stage's remaining steps are skipped after two short probes.
    Json absent{{"name", "点击分类弹窗确定"},
                {"action", "点击"},
                {"locator", "//div[@id='no-dialog']"},
                {"fallback_locator", "//div[@id='no-dialog-2']"},
                {"skip_remaining_on_failure", true}};
    capture_diag();
    EXPECT_EQ(step(absent), StepResult::skip_remaining);
    // Two short probes, not the click with its full wait and retries.
    const std::string probes = diag_text();
    auto count = [&](const std::string& part) {
        int n = 0;
        for (auto at = probes.find(part); at != std::string::npos; at = probes.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("查找元素超时（"), 2) << probes;
    EXPECT_EQ(count("查找元素超时（0.35秒）"), 2) << probes;
    EXPECT_EQ(count("未找到元素，重试"), 0) << probes;
    EXPECT_TRUE(logged("✅ 未找到元素（无弹窗，已成功跳转），跳过当前阶段后续步骤"));

    // A CSS locator is still probed as an XPath: "#dlg" is not one, so the dialog counts as absent.
    Json css{{"name", "点击分类弹窗确定"},
             {"action", "点击"},
             {"locator", "#dlg"},
             {"locator_type", "css_selector"},
             {"skip_remaining_on_failure", true}};
    EXPECT_EQ(step(css), StepResult::skip_remaining);

    // Present: the click follows.
    Json present{{"name", "点击分类弹窗确定"},
                 {"action", "点击"},
                 {"locator", "//button[@id='fb']"},
                 {"skip_remaining_on_failure", true},
                 {"wait_time", 1},
                 {"exact_wait_time", true}};
    EXPECT_EQ(step(present), StepResult::ok);
    EXPECT_EQ(js("return document.getElementById('fb').dataset.n;"), "1");
}

TEST_F(GenericActionsTest, CssLocatorsForClickAndTextEntry) {
    fixture(kClickFixture);
    Json click{{"name", "点击CSS按钮"}, {"action", "点击"}, {"locator", "#css-btn"}, {"locator_type", "css_selector"},
               {"wait_time", 2},       {"exact_wait_time", true}};
    EXPECT_EQ(step(click), StepResult::ok);
    EXPECT_EQ(js("return document.getElementById('css-btn').dataset.n;"), "1");

    Json entry{{"name", "输入备注"}, {"action", "输入文本"}, {"locator", "#css-input"}, {"locator_type", "css_selector"},
               {"action_value", "新的备注"}};
    EXPECT_EQ(step(entry), StepResult::ok);
    EXPECT_EQ(js("return document.getElementById('css-input').value;"), "新的备注");
    EXPECT_TRUE(logged("✅ 输入成功: 新的备注"));

    // Without the type the same text is an XPath that matches nothing.
    Json as_xpath{{"name", "点击CSS按钮"}, {"action", "点击"}, {"locator", "#css-btn"}, {"wait_time", 1},
                  {"exact_wait_time", true}};
    EXPECT_EQ(step(as_xpath), StepResult::failed);
}

// ------------------------------------------------------------------------------------ text entry

TEST_F(GenericActionsTest, TextEntryIntoReactInputsAndPackagingSizeControlledWrite) {
    open_edit_page();
    ASSERT_TRUE(wait_for([&] { return js("return !!document.getElementById('stockInput');") == true; }));

    // Typed text reaches the React state (checked after a re-render below).
    Json stock{{"name", "填写数量"}, {"action", "输入文本"}, {"locator", "//input[@id='stockInput']"},
               {"action_value", "37"}};
    EXPECT_EQ(step(stock), StepResult::ok);
    // A React input marked for the controlled write gets the value replaced by script.
    Json source{{"name", "填写供货渠道"},
                {"action", "有值才输入文本"},
                {"locator", "//input[@id='sourceList_0_path']"},
                {"action_value", "https://example.invalid/offer/1"},
                {"ant_controlled_input", true}};
    EXPECT_EQ(step(source), StepResult::ok);

    // A packaging-size name goes to the controlled write.
    Json size{{"name", "输入包装长度"},
              {"action", "有值才输入文本"},
              {"locator", "(//input[contains(@class,'package-size-input')])[1]"},
              {"action_value", "12"}};
    EXPECT_EQ(step(size), StepResult::ok);
    EXPECT_TRUE(logged("🔧 使用 Ant/Vue 受控输入写入（value setter + input/change）"));

    // A zero with a decimal comma is not written.
    Json zero{{"name", "输入包装宽度"},
              {"action", "有值才输入文本"},
              {"locator", "(//input[contains(@class,'package-size-input')])[2]"},
              {"action_value", "0,0"},
              {"skip_if_zero_numeric", true}};
    EXPECT_EQ(step(zero), StepResult::ok);
    EXPECT_TRUE(logged("⏭️ 【输入包装宽度】须为正数且不得为 0，当前为 '0,0'，已跳过写入"));

    // The values survive the page's re-renders (the React state holds them).
    std::this_thread::sleep_for(700ms);
    const std::string stock_now = js("return document.getElementById('stockInput').value;").get<std::string>();
    EXPECT_TRUE(stock_now.size() >= 2 && stock_now.substr(stock_now.size() - 2) == "37") << stock_now;
    EXPECT_EQ(js("return document.getElementById('sourceList_0_path').value;"), "https://example.invalid/offer/1");
    EXPECT_EQ(js("return document.querySelectorAll('input.package-size-input')[0].value;"), "12");
    EXPECT_NE(js("return document.querySelectorAll('input.package-size-input')[1].value;"), "0,0");
}

TEST_F(GenericActionsTest, ValueOnlyEntryWritesDecimalCommaUnchangedAndSkipsBlankPlaceholder) {
    fixture(kClickFixture);
    Json comma{{"name", "输入重量"},        {"action", "有值才输入文本"}, {"locator", "//input[@id='plain-input']"},
               {"action_value", "1,5"}, {"skip_if_zero_numeric", true}};
    EXPECT_EQ(step(comma), StepResult::ok);
    EXPECT_EQ(js("return document.getElementById('plain-input').value;"), "1,5");

    // A placeholder with a blank in front is a missing value: nothing is typed.
    Json placeholder{{"name", "输入重量"}, {"action", "有值才输入文本"}, {"locator", "//input[@id='css-input']"},
                     {"action_value", " {unset_weight}"}};
    EXPECT_EQ(step(placeholder), StepResult::ok);
    EXPECT_TRUE(logged("⏭️ 【输入重量】配置未填写或变量为空，跳过输入"));
    EXPECT_EQ(js("return document.getElementById('css-input').value;"), "old");
}

// ------------------------------------------------------------------------------------ reading

TEST_F(GenericActionsTest, OriginalTitleWaitsForTitleFilledLateAndOptimises) {
    e().deepseek = std::make_shared<engine::test::FakeChatClient>(fakes_->calls);
    fakes_->calls->set_result("chat.optimize_title", "Nice Ceramic Mug");
    open_edit_page("&title_delay=1500");
    Json rec{{"name", "获取原标题"},
             {"action", "获取文本"},
             {"locator", "//div[contains(@class,'inputContainer')]/span/span/input"},
             {"wait_until_title_nonempty", true},
             {"title_wait_seconds", 15}};
    EXPECT_EQ(step(rec, "阶段2"), StepResult::ok) << e().get_run_log_text();
    const std::string title = e().product_data.value("获取原标题", std::string());
    EXPECT_NE(title.find("编号S1001"), std::string::npos) << title;
    EXPECT_EQ(e().product_data.value("optimized_title", std::string()), "Nice Ceramic Mug");
    EXPECT_EQ(e().product_data.value("title_fetch_ok", false), true);
    ASSERT_EQ(fakes_->calls->count("chat.optimize_title"), 1);
    EXPECT_EQ(fakes_->calls->calls("chat.optimize_title")[0].args[0], title);
}

TEST_F(GenericActionsTest, OriginalTitleTimesOutAsSkippedAfterAtLeastThreeSeconds) {
    open_edit_page("&no_title=1");
    Json rec{{"name", "获取原标题"},
             {"action", "获取文本"},
             {"locator", "//div[contains(@class,'inputContainer')]/span/span/input"},
             {"wait_until_title_nonempty", true},
             {"title_wait_seconds", 2},
             {"wait_time", 1},
             {"exact_wait_time", true}};
    auto t0 = SteadyClock::now();
    EXPECT_EQ(step(rec), StepResult::step_skipped);
    EXPECT_GE(since(t0), 2.9);
    EXPECT_TRUE(logged("⚠️ 等待标题超时，跳过标题获取与 AI 输入，保留页面原标题"));
    EXPECT_EQ(e().product_data.value("title_fetch_ok", true), false);
}

// ------------------------------------------------------------------------------------ 执行JS

struct ScriptCase {
    std::string script;
    StepResult result;
    std::string line;
    std::string absent;  // a text that must not be logged
};

TEST_F(GenericActionsTest, RunScriptMapsResultWords) {
    fixture(kClickFixture);
    const std::vector<ScriptCase> cases = {
        {"return 'no-empty';", StepResult::skip_remaining, "⏭️ 没有空值或\"请选择\"的选项，跳过后续步骤", ""},
        {"return 'not-found';", StepResult::failed, "❌ JS执行结果: 未找到目标元素（所有定位器均失败）", ""},
        {"return 'error: 没有表格';", StepResult::failed, "⚠️ JS执行结果: error: 没有表格", ""},
        {"return 'no-container';", StepResult::failed, "⚠️ JS执行结果: no-container", ""},
        {"return 'no-selector';", StepResult::failed, "⚠️ JS执行结果: no-selector", ""},
        {"return 'clicked';", StepResult::ok, "✅ 已点击空值选择框，等待选择选项", ""},
        {"return 'done';", StepResult::ok, "✅ JS脚本执行完成，返回值: done", ""},
        {"return 7;", StepResult::ok, "✅ JS脚本执行完成，返回值: 7", ""},
        {"return true;", StepResult::ok, "✅ JS脚本执行完成，返回值: True", ""},
        {"return false;", StepResult::ok, "⚠️ JS脚本执行完成，返回值: False（可能未找到匹配项）", ""},
        {"return null;", StepResult::ok, "✅ JS脚本执行完成", "返回值"},
        {"return 0;", StepResult::ok, "✅ JS脚本执行完成", "返回值"},
        {"return -3;", StepResult::ok, "✅ JS脚本执行完成", "返回值"},
        {"return [1, 2];", StepResult::ok, "✅ JS脚本执行完成", "返回值"},
        {"var o = {a: 1}; return o;", StepResult::ok, "✅ JS脚本执行完成", "返回值"},
        {"throw new Error('坏了');", StepResult::failed, "❌ 执行JS脚本失败: ", ""},
        // A setting with quotes and a backslash still makes a valid literal and comes back whole.
        {"return '{shop_name}';", StepResult::ok, "✅ JS脚本执行完成，返回值: 店'铺\"A\\B", ""},
    };
    for (const auto& c : cases) {
        const size_t from = e().get_run_log_text().size();
        Json rec{{"name", "运行脚本"}, {"action", "执行JS"}, {"action_value", c.script}, {"fallback_locator", "//x"}};
        EXPECT_EQ(step(rec), c.result) << c.script;
        const std::string lines = e().get_run_log_text().substr(from);
        EXPECT_NE(lines.find(c.line), std::string::npos) << c.script << "\n" << lines;
        if (!c.absent.empty()) {
            EXPECT_EQ(lines.find(c.absent), std::string::npos) << c.script << "\n" << lines;
        }
        if (c.script == "return 'not-found';") {
            EXPECT_NE(lines.find("   已尝试的定位器包括主定位器和备用定位器"), std::string::npos);
        }
    }
}

// ------------------------------------------------------------------------------------ loops

TEST_F(GenericActionsTest, RepeatClickUntilGoneIsBoundedByMaxRounds) {
    std::string html = "<div id='result'>";
    for (int i = 0; i < 5; ++i) html += "<span class='thumb-close' onclick='this.remove()'>x</span>";
    html += "<span class='thumb-close' style='display:none'>hidden</span></div>";
    fixture(html);
    auto left = [&] { return js("return document.querySelectorAll('.thumb-close').length;"); };

    Json rec{{"name", "清空结果区"},
             {"action", "重复点击首个匹配直到消失"},
             {"locator", "//span[contains(@class,'thumb-close')]"},
             {"max_rounds", 3}};
    EXPECT_EQ(step(rec), StepResult::ok);
    EXPECT_EQ(left(), 3);  // two visible and the hidden one
    EXPECT_TRUE(logged("⚠️ 【清空结果区】清空结果区超过 3 轮（已删 3 个），仍可能有残留"));

    rec["action_value"] = "10";  // the action value wins over max_rounds
    EXPECT_EQ(step(rec), StepResult::ok);
    EXPECT_EQ(left(), 1);
    EXPECT_TRUE(logged("✅ 【清空结果区】已清空 2 个缩略图"));

    EXPECT_EQ(step(rec), StepResult::ok);
    EXPECT_TRUE(logged("ℹ️ 【清空结果区】无需清空（结果区已无缩略图）"));
}

TEST_F(GenericActionsTest, LoopBatchEditTicksTheSwitchAndConfirmsEachDialog) {
    // The dialog is a real Ant Design Modal: its OK button reads "确 定".
    ASSERT_TRUE(s().navigate(erp_->url("/toolkit")));
    ASSERT_TRUE(wait_for([&] { return js("return document.querySelectorAll('a.tk-batch-edit').length;") == 3; }));
    Json rec{{"name", "批量编辑"},
             {"action", "循环批量编辑"},
             {"locator", "//a[contains(@class,'tk-batch-edit')][position() <= 2]"}};
    EXPECT_EQ(step(rec), StepResult::ok) << e().get_run_log_text();
    EXPECT_TRUE(logged("✅ 找到 2 个批量编辑入口，依次执行 3 步..."));
    EXPECT_FALSE(logged("点击确定失败")) << e().get_run_log_text();
    EXPECT_FALSE(logged("勾选超出20字符失败")) << e().get_run_log_text();
    EXPECT_TRUE(wait_for([&] { return js("return document.querySelector('#tk-batch-done').textContent;") == "SKU名称:1,SKU编码:1"; }, 3s))
        << js("return document.querySelector('#tk-batch-done').textContent;");
}

TEST_F(GenericActionsTest, HoverAndClearImageEmptiesTheImageArea) {
    open_edit_page();
    auto images = [&] {
        return js("return document.querySelectorAll(\"div.productMainImgModule div.img-item img.img-css:not([src*='addImg'])\")"
                  ".length;");
    };
    ASSERT_TRUE(wait_for([&] { return images().is_number() && images().get<int>() > 0; })) << images();

    Json rec{{"name", "清空主图"}, {"action", "悬停并点击清空图片"}, {"wait_time", 2}, {"exact_wait_time", true}};
    EXPECT_EQ(step(rec), StepResult::ok) << e().get_run_log_text();
    EXPECT_TRUE(logged("   ✅ 悬停成功"));
    EXPECT_TRUE(logged("   ✅ 清空图片按钮可见"));
    EXPECT_TRUE(logged("   ✅✅ 成功点击清空图片！"));
    EXPECT_TRUE(wait_for([&] { return images() == 0; }, 5s)) << images();
}

TEST_F(GenericActionsTest, HoverAndClearImageRetriesThenFails) {
    fixture("<p>没有图片区</p>");
    Json rec{{"name", "清空主图"},  {"action", "悬停并点击清空图片"}, {"wait_time", 1}, {"exact_wait_time", true},
             {"max_retries", 2}, {"retry_interval", 0.1}};
    EXPECT_EQ(step(rec), StepResult::failed);
    EXPECT_TRUE(logged("🚀 快速悬停并点击清空图片（最多重试2次）"));
    EXPECT_TRUE(logged("🔄 开始第 2/2 次重试"));
    EXPECT_TRUE(logged("   ❌ 悬停失败"));
    EXPECT_TRUE(logged("❌ 已尝试2次，全部失败"));
}

// ------------------------------------------------------------------------------------ tolerant click

// Exact labels first: a displayed exact match is clicked even where a spaced copy shows too; a
// spaced label is clicked where the exact one is missing or only hidden (never the hidden one).
TEST_F(GenericActionsTest, ExactLabelFirstThenTheSpacedOneInsteadOfAHiddenCopy) {
    const char* const count = "onclick=\"this.dataset.n = (+this.dataset.n || 0) + 1\"";
    struct Case {
        std::string html;
        std::string locator;
        std::string clicked;
    };
    const std::vector<Case> cases = {
        {std::string("<button id='sp' ") + count + "><span>确 定</span></button><button id='ex' " + count +
             "><span>确定</span></button>",
         "//button[.//span[normalize-space()='确定']]", "ex"},
        {std::string("<div style='display:none'><button id='hid' ") + count +
             "><span>确定</span></button></div><button id='sp' " + count + "><span>确 定</span></button>",
         "//button[.//span[normalize-space()='确定']]", "sp"},
        {std::string("<button id='sp' ") + count + "><span>保 存 草 稿</span></button>",
         "//button[contains(normalize-space(.), \"保存草稿\")]", "sp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        fixture(c.html);
        Json rec{{"name", "点击确认"}, {"action", "点击"}, {"locator", c.locator}, {"wait_time", 1}};
        EXPECT_EQ(step(rec), StepResult::ok) << e().get_run_log_text();
        EXPECT_EQ(js("return Array.from(document.querySelectorAll('button')).filter(b => b.dataset.n)"
                     ".map(b => b.id + ':' + b.dataset.n).join(',');"),
                  c.clicked + ":1");
    }
}

// The stage's network-picture steps on the edit page: the add-picture menu is an Ant Design
// dropdown (its item ids generated, rc-menu-uuid-…-net) and 添加 is spaced with btn_space=1; the
// exact locators of the stage file reach both, and 添加 gets a real pointer click.
TEST_F(GenericActionsTest, StageNetPictureStepsReachTheAntdMenuItemAndTheSpacedAddButton) {
    for (const std::string space : {"1", "0"}) {
        SCOPED_TRACE("btn_space=" + space);
        open_edit_page("&btn_space=" + space);
        auto main_pictures = [&] {
            return js("return document.querySelectorAll(\"div.productMainImgModule img.img-css:not([src*='addImg'])\").length;");
        };
        ASSERT_TRUE(wait_for([&] { return main_pictures() == 5; })) << main_pictures();
        const Json hover{{"name", "悬停添加图片"},
                         {"action", "悬停并点击"},
                         {"locator", "(//div[contains(@class,'productMainImgModule')]//div[contains(@class,'single-image')]"
                                     "[.//img[contains(@src,'addImg')]])[1]"},
                         {"action_value", "(//div[contains(@class,'productMainImgModule')]//img[contains(@src,'addImg')])[1]"},
                         {"wait_time", 3}};
        ASSERT_EQ(step(hover, "阶段3"), StepResult::ok) << e().get_run_log_text();
        const Json net{{"name", "点击网络图片"}, {"action", "点击"}, {"locator", "//li[@data-menu-id='net']"}, {"wait_time", 3}};
        ASSERT_EQ(step(net, "阶段3"), StepResult::ok) << e().get_run_log_text();
        // The menu the step reached is antd's own: a generated id, a hidden copy once closed.
        const Json id = js("var li = document.querySelector('.add-img-dropdown li[role=menuitem]');"
                           "return li ? li.getAttribute('data-menu-id') : null;");
        ASSERT_TRUE(id.is_string()) << id;
        EXPECT_EQ(id.get<std::string>().rfind("rc-menu-uuid-", 0), 0u) << id;
        EXPECT_TRUE(wait_for([&] {
            return js("return !!document.querySelector('body > div > .add-img-dropdown.ant-dropdown-hidden');") == true;
        }));
        const Json type{{"name", "输入网络图片地址"},
                        {"action", "输入文本"},
                        {"locator", "//textarea[@placeholder='请填写图片URL地址']"},
                        {"action_value", "https://bed.example/p/" + space + ".png"},
                        {"wait_time", 3}};
        ASSERT_EQ(step(type, "阶段3"), StepResult::ok) << e().get_run_log_text();
        EXPECT_EQ(js("return document.querySelector('div.ant-modal-footer .ant-btn-primary').textContent;"),
                  space == "1" ? "添 加" : "添加");
        const Json add{{"name", "点击添加"},
                       {"action", "点击"},
                       {"locator", "//div[contains(@class,'ant-modal-footer')]//button[.//span[normalize-space()='添加']]"},
                       {"wait_time", 3}};
        ASSERT_EQ(step(add, "阶段3"), StepResult::ok) << e().get_run_log_text();
        EXPECT_TRUE(wait_for([&] { return main_pictures() == 6; })) << main_pictures();
        EXPECT_EQ(js("return document.querySelector('div.productMainImgModule').dataset.netAddTrusted;"), "true");
    }
}

// The Excel快速编辑 menu is an Ant Design dropdown: a stage step's exact //li[@data-menu-id='paste']
// finds its generated item and opens the paste dialog.
TEST_F(GenericActionsTest, ExactMenuIdStepReachesTheGeneratedExcelMenuItem) {
    open_edit_page();
    const Json open{{"name", "点击Excel快速编辑"},
                    {"action", "点击"},
                    {"locator", "//button[.//span[normalize-space()='Excel快速编辑']]"},
                    {"wait_time", 5}};
    ASSERT_EQ(step(open), StepResult::ok) << e().get_run_log_text();
    const Json paste{{"name", "点击粘贴"}, {"action", "点击"}, {"locator", "//li[@data-menu-id='paste']"}, {"wait_time", 3}};
    ASSERT_EQ(step(paste), StepResult::ok) << e().get_run_log_text();
    EXPECT_TRUE(logged("🔁 精确定位未找到可见元素，改用容错定位（忽略文字空格、菜单 id 前缀）"));
    EXPECT_TRUE(wait_for([&] {
        return js("var t = document.querySelector(\"textarea[placeholder*='请将Excel内容粘贴到此处']\");"
                  "return !!t && t.getClientRects().length > 0;") == true;
    }));
}

}  // namespace

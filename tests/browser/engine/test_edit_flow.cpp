// From the draft list to the edit page and back, against the test ERP in headless Chromium: the
// list's edit click, the landing recognition per mode, the category-mapping page wait on each
// page variant, the edit-page readiness, and the save-result detection with every success
// signal, a failed save and a stop. The category-mapping probes are the real module; the
// compliance and diagnostics neighbours are recording fakes.
#include "attributes/attribute_module.h"
#include "engine_browser_fixture.h"
#include "support/command_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

class EditFlowTest : public engine::test::EngineBrowserFixture {
protected:
    // An engine on the suite's browser with the real category-mapping probes; `scale` real
    // seconds per engine second (1: real time), or the given clock.
    AutomationEngine& make_engine(const std::string& mode = "self", Json cfg = Json::object(), double scale = 1.0,
                                  std::shared_ptr<Clock> clock = nullptr) {
        cfg["selected_mode"] = mode;
        if (!clock) clock = std::make_shared<ScaledClock>(scale);
        engine_ = build_engine(std::move(cfg), {fs::path(QUORREL_TEST_ERP_DIR) / "stages" / mode}, std::move(clock),
                               attributes::plug_in_attribute_module);
        engine_->_bind_browser_abort_check();
        return *engine_;
    }

    Session* d() { return browser_->driver().get(); }
    std::string url() {
        auto u = s().current_url();
        return u ? *u : "";
    }
    int tabs() {
        auto h = s().window_handles();
        return h ? static_cast<int>(h->size()) : 0;
    }
    void open(const std::string& path) { ASSERT_TRUE(s().navigate(erp_->url(path))); }
    bool page_has(const std::string& css) {
        auto r = s().execute("return !!document.querySelector(arguments[0]);", {css});
        return r && r->truthy();
    }
    // The list key of self-mode row n (its product link without tracking parameters).
    std::string row_key(int n) {
        return erp_->base_url() + "/source/item.html?id=" + std::to_string(600000000000LL + n);
    }
    // A line (or part of one) the current engine logged at any level (Info lines reach the
    // run log only).
    bool logged(const std::string& part) {
        return logs_.contains(part) || (engine_ && engine_->get_run_log_text().find(part) != std::string::npos);
    }
    std::string run_log() { return engine_ ? engine_->get_run_log_text() : ""; }
    static double since(SteadyClock::time_point t0) {
        return std::chrono::duration<double>(SteadyClock::now() - t0).count();
    }

};

const Json kEditClickStep{{"name", "点击产品编辑按钮"}, {"wait_time", 2}, {"element_type", "新窗口元素"},
                          {"locator", ""}, {"fallback_locator", ""}};

// ---- the list's edit click ----

TEST_F(EditFlowTest, EditClickOpensTheStartRowAndPassesOverFailedRows) {
    auto& e = make_engine("self", Json{{"start_position", "3"}});
    open("/web/smt/smtProductList/draft?vt_async=1");
    ASSERT_TRUE(e._execute_click_product_list_edit(kEditClickStep));
    EXPECT_TRUE(e.product_data.value("_product_list_edit_ok", false));
    EXPECT_TRUE(logged("📋 点击列表第 3 个产品的「编辑」…")) << run_log();
    EXPECT_TRUE(logs_.has("✅ 已切换到新标签页", LogLevel::Success));
    EXPECT_EQ(tabs(), 2);
    EXPECT_TRUE(wait_for([&] { return url().find("id=S1003") != std::string::npos; })) << url();
    EXPECT_EQ(e.config["start_position"], "3");

    // Rows 3 and 4 failed earlier in the batch: row 5 is opened and the start row follows it.
    SetUp();
    open("/web/smt/smtProductList/draft?vt_async=1");
    e._failed_list_row_keys().insert(row_key(3));
    e._failed_list_row_keys().insert(row_key(4));
    ASSERT_TRUE(e._execute_click_product_list_edit(kEditClickStep));
    EXPECT_TRUE(wait_for([&] { return url().find("id=S1005") != std::string::npos; })) << url();
    EXPECT_EQ(e.config["start_position"], "5");
    EXPECT_EQ(e._list_row_cursor, 5);
    EXPECT_TRUE(logs_.has("⏭️ 第 3 行是已失败链接，改点列表第 5 行", LogLevel::Warning));

    // A list without rows: the flag is removed and the step fails after the recoveries (their
    // waits on a fast clock: the row never comes).
    SetUp();
    auto& e2 = make_engine("self", Json{{"start_position", "61"}}, 0.1);
    e2.product_data["_product_list_edit_ok"] = true;
    open("/web/smt/smtProductList/draft");
    EXPECT_FALSE(e2._execute_click_product_list_edit(Json{{"wait_time", 1}}));
    EXPECT_FALSE(e2.product_data.contains("_product_list_edit_ok"));
    EXPECT_TRUE(logs_.has("❌ 未找到第 61 行的「编辑」按钮", LogLevel::Error));
}

// ---- landing recognition ----

struct LandingCase {
    std::string mode;
    std::string list_path;
    int row;
    std::string expect;  // "mapping" or "edit"
    std::string line;    // a Success line of the recognition
    bool marks_fast_ready = false;
};

void PrintTo(const LandingCase& c, std::ostream* os) { *os << c.mode << c.row; }

class LandingTest : public EditFlowTest, public ::testing::WithParamInterface<LandingCase> {};

TEST_P(LandingTest, RecognisesWhereTheEditClickLed) {
    const auto& c = GetParam();
    auto& e = make_engine(c.mode, Json{{"start_position", std::to_string(c.row)}});
    open(c.list_path);
    ASSERT_TRUE(e._execute_click_product_list_edit(kEditClickStep));
    const Json step{{"name", "识别是否成功跳转"}, {"wait_time", 3}};
    const StepResult r = c.mode == "haituo" ? e._run_full_haituo_recognize_edit_navigation(step, "", "", 3)
                                            : e._run_self_recognize_edit_navigation(step, "", "", 3);
    EXPECT_TRUE(logs_.has(c.line, LogLevel::Success)) << c.line;
    if (c.expect == "mapping") {
        EXPECT_EQ(r, StepResult::ok);
        EXPECT_TRUE(wait_for([&] { return url().find("modifyCategory") != std::string::npos; })) << url();
        if (c.marks_fast_ready) {
            EXPECT_TRUE(e.product_data.contains("_category_mapping_fast_ready"));
        }
        // The mapping page is then usable at once.
        EXPECT_TRUE(e._wait_category_mapping_page(d(), 8));
        EXPECT_FALSE(e.product_data.contains("_category_mapping_fast_ready"));
    } else {
        EXPECT_EQ(r, StepResult::skip_remaining);
        if (c.mode != "haituo") {
            EXPECT_TRUE(e.product_data.value("_edit_page_ready", false));
            EXPECT_TRUE(e.product_data.value("title_fetch_fast", false));
        }
        EXPECT_TRUE(wait_for([&] { return url().find("/edit?") != std::string::npos; })) << url();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LandingTest,
    ::testing::Values(
        LandingCase{"self", "/web/smt/smtProductList/draft", 1, "mapping", "✅ 已在分类映射页，继续阶段1", true},
        // Row 4's flow is edit_category: the edit page shows only 提示 with 编辑分类.
        LandingCase{"self", "/web/smt/smtProductList/draft", 4, "mapping", "✅ 已点击「编辑分类」"},
        LandingCase{"full", "/web/smtChoice/draft", 7, "edit", "✅ 已在产品编辑页，跳过分类映射相关步骤"},
        // haituo: 编辑 shows the 提示 dialog over the list; its 编辑分类 opens the mapping page.
        LandingCase{"haituo", "/web/smtlocalProduct/draft", 1, "mapping", "✅ 已点击「编辑分类」"},
        LandingCase{"haituo", "/web/smtlocalProduct/draft", 7, "edit",
                    "✅ 未出现「编辑分类」弹窗，跳过阶段1后续，直接进入阶段2"}),
    [](const auto& info) { return info.param.mode + std::to_string(info.param.row); });

TEST_F(EditFlowTest, NavigationWithoutTheEditClickFails) {
    auto& e = make_engine("self");
    EXPECT_EQ(e._run_self_recognize_edit_navigation(Json::object()), StepResult::failed);
    EXPECT_TRUE(logs_.has("❌ 上一步未成功打开编辑页，不能视为跳转成功", LogLevel::Error));
    auto& h = make_engine("haituo");
    EXPECT_EQ(h._run_full_haituo_recognize_edit_navigation(Json::object()), StepResult::failed);
    EXPECT_TRUE(logs_.has("❌ 上一步未成功点击列表「编辑」", LogLevel::Error));
}

// ---- a stop inside stage 1 ----

// Real time, with a hook that runs on the engine's thread before each of its waits.
class HookedClock : public ScaledClock {
public:
    using ScaledClock::ScaledClock;
    void sleep(double seconds) override {
        if (before_sleep) before_sleep();
        ScaledClock::sleep(seconds);
    }
    std::function<void()> before_sleep;
};

struct StageOneStopCase {
    std::string name;
    std::string list_path;  // the draft list with the flags the edit click carries on
    std::string stop_after;  // the run stops at the first wait after this line
    std::string step;        // the step the stop lands in
    std::string page;        // the address the browser is left on
};

void PrintTo(const StageOneStopCase& c, std::ostream* os) { *os << c.name; }

class StageOneStopTest : public EditFlowTest, public ::testing::WithParamInterface<StageOneStopCase> {};

TEST_P(StageOneStopTest, AStopInsideAKeyStepEndsTheProductStoppedWhereItStands) {
    const auto& c = GetParam();
    auto clock = std::make_shared<HookedClock>(1.0);
    auto& e = make_engine("self", Json{{"start_position", "1"}}, 1.0, clock);
    clock->before_sleep = [&e, &c] {
        if (e.is_running.load() && e.get_run_log_text().find(c.stop_after) != std::string::npos)
            e.is_running = false;
    };
    open(c.list_path);
    ASSERT_TRUE(wait_for([&] { return page_has("tr.vxe-body--row"); }));

    EXPECT_EQ(e.run_single_product(), ProductResult::stopped) << run_log();
    EXPECT_TRUE(logged("⏹️ [")) << run_log();
    EXPECT_TRUE(logged("] " + c.step + " - 已停止")) << run_log();
    EXPECT_FALSE(logged("前置失败")) << run_log();
    EXPECT_FALSE(logged(c.step + " - 失败")) << run_log();
    // Nothing marked, nothing closed: the edit tab stays current on the page the stop found.
    EXPECT_TRUE(e._failed_list_row_keys().empty());
    EXPECT_EQ(tabs(), 2);
    EXPECT_NE(url().find(c.page), std::string::npos) << url();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StageOneStopTest,
    ::testing::Values(
        // The mapping page (at an address without the fast channel) keeps its spinner: the wait
        // polls until the stop.
        StageOneStopCase{"mapping_wait", "/web/smt/smtProductList/draft?mapping_alt=1&mapping.never_ready=1",
                         " ⏳ 分类映射页仍在加载…", "等待编辑分类页加载", "productCategory"},
        // The edit page keeps its spinner: the landing recognition polls until the stop.
        StageOneStopCase{"recognition", "/web/smt/smtProductList/draft?flow=direct&edit.slow=600000",
                         "步骤: 识别是否成功跳转", "识别是否成功跳转", "/edit?"}),
    [](const auto& info) { return info.param.name; });

// ---- the category-mapping page wait ----

struct MappingCase {
    std::string name;
    std::string path;
    double wait;
    bool ready;
    std::string line;
};

void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

class MappingWaitTest : public EditFlowTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(MappingWaitTest, WaitsForEachPageVariant) {
    const auto& c = GetParam();
    // A page that never gets ready only needs the wait to run out: on virtual time, where the
    // wait's own length is measured exactly.
    std::shared_ptr<ManualClock> manual;
    if (c.name == "never_ready") manual = std::make_shared<ManualClock>();
    auto& e = make_engine("self", Json::object(), 1.0, manual);
    open(c.path);
    const auto t0 = SteadyClock::now();
    const double engine_t0 = e.clock().now();
    EXPECT_EQ(e._wait_category_mapping_page(d(), c.wait), c.ready);
    const double took = since(t0);
    EXPECT_TRUE(logged(c.line)) << c.line << "\n" << run_log();
    if (c.name == "slow") {
        EXPECT_GE(took, 3.0);
    }
    if (c.name == "never_ready") {
        EXPECT_TRUE(logged(" ⏳ 分类映射页仍在加载…"));
        EXPECT_TRUE(logs_.contains(" 诊断：当前标签数=1，URL=" + erp_->base_url() + "/web/smt/productCategory"));
        // Its quick phase (2 s) and the 2 s it names, less one poll at most (a loaded machine only
        // makes it longer; the bound above catches a wait that runs away).
        EXPECT_GE(e.clock().now() - engine_t0, 3.9);
        EXPECT_LT(e.clock().now() - engine_t0, 30.0);
    }
    if (c.name == "late_next") {
        // The page is ready before its 保存，下一步 is there; the button then comes.
        EXPECT_TRUE(wait_for([&] { return e._save_next_step_button_visible(d()); }));
    }
    if (c.name == "disabled_next") {
        EXPECT_TRUE(logged(" ⏳ 变种主题表已出现，等待「保存，下一步」…")) << run_log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, MappingWaitTest,
    ::testing::Values(
        MappingCase{"ready", "/web/smt/modifyCategory?id=S1001", 15, true, "✅ 分类映射页已就绪（modifyCategory 快速通道）"},
        // Pages at an address without modifyCategory have no fast channel: the spinner holds the
        // wait, then the page is found by its controls and is usable by its category placeholder.
        // The spinner outlasts the quick phase (2.5 s) by seconds, also when the page was loaded
        // a while before the wait starts on a loaded machine.
        MappingCase{"slow", "/web/smt/productCategory?id=S1001&mapping_alt=1&slow=6000", 15, true,
                    "✅ 编辑/分类映射页已加载，可继续后续步骤"},
        // A requested wait of 1 gives 2 s.
        MappingCase{"never_ready", "/web/smt/productCategory?id=S1001&mapping_alt=1&never_ready=1", 1, false,
                    "⚠️ 等待编辑/分类映射页超时（2 秒）"},
        MappingCase{"locked", "/web/smt/modifyCategory?id=S1001&locked=1", 8, true,
                    "✅ 分类映射页已就绪（modifyCategory 快速通道）"},
        // Without a variant table: 保存，下一步 and the category controls make it minimally ready.
        MappingCase{"no_table", "/web/smt/productCategory?id=S1001&mapping_alt=1&no_variant=1", 8, true,
                    "✅ 分类映射页已就绪（快速通道）"},
        // A chosen category with its variant table, but 保存，下一步 only 3 s later: ready once
        // the button shows (in whichever phase that happens).
        MappingCase{"late_next", "/web/smt/productCategory?id=S1003&mapping_alt=1&next_btn_delay=3000", 8, true,
                    "✅ 分类映射页"},
        // ... a layout without the button at all: usable by its chosen category ...
        MappingCase{"no_next", "/web/smt/productCategory?id=S1003&mapping_alt=1&next_btn_delay=600000", 2, true,
                    "✅ 分类映射页已就绪（快速通道）"},
        // ... and a button that stays disabled within the wait: the table line, then the timeout.
        MappingCase{"disabled_next", "/web/smt/productCategory?id=S1003&mapping_alt=1&next_disabled=1", 2, false,
                    "⚠️ 等待编辑/分类映射页超时（2 秒）"}),
    [](const auto& info) { return info.param.name; });

TEST_F(EditFlowTest, MappingProbesReadThePage) {
    auto& e = make_engine("self");
    auto& probes = dynamic_cast<attributes::AttributeModule&>(e.attributes()).probes();
    open("/web/smt/modifyCategory?id=S1003");
    ASSERT_TRUE(wait_for([&] { return page_has(".variant-theme-table tbody tr"); }));
    auto zero = e._dom_probe_zero_implicit_wait();
    const Json ui = probes._category_mapping_ui_js(d());
    EXPECT_EQ(ui["saveBtn"], true);
    EXPECT_EQ(ui["hasChange"], true);
    EXPECT_EQ(ui["hasVariant"], true);
    EXPECT_EQ(ui["locked"], false);
    EXPECT_TRUE(probes._category_is_settled(d()));
    EXPECT_TRUE(probes._category_already_has_selection_scoped(d()));
    EXPECT_FALSE(probes._category_placeholder_unselected_scoped(d()));
    EXPECT_TRUE(probes._variant_theme_table_has_rows(d()));
    EXPECT_TRUE(probes._variant_theme_table_content_ready(d()));
    EXPECT_TRUE(e._is_category_mapping_flow_active(d()));
    EXPECT_FALSE(e._probe_product_edit_page_ready(d()));

    open("/web/smt/modifyCategory?id=S1001");
    ASSERT_TRUE(wait_for([&] { return page_has(".category-select"); }));
    const Json pick = probes._category_pick_state_js(d());
    EXPECT_EQ(pick["needPick"], true);
    EXPECT_TRUE(probes._category_placeholder_unselected_scoped(d()));
    EXPECT_FALSE(probes._category_already_has_selection_scoped(d()));
    EXPECT_TRUE(probes._category_mapping_needs_pick(d()));
    EXPECT_TRUE(probes._auto_identify_category_link_visible(d()));

    open("/web/smt/modifyCategory?id=S1001&locked=1");
    ASSERT_TRUE(wait_for([&] { return page_has(".category-fixed"); }));
    EXPECT_EQ(probes._category_mapping_ui_js(d())["locked"], true);
    EXPECT_TRUE(probes._category_is_settled(d()));

    // A disabled 保存，下一步 does not count.
    open("/web/smt/modifyCategory?id=S1001&next_disabled=1");
    ASSERT_TRUE(wait_for([&] { return page_has(".category-select"); }));
    {
        // Both XPaths and every match's state in one round trip.
        quorrel::test::CommandCounter commands;
        EXPECT_FALSE(e._save_next_step_button_visible(d()));
        EXPECT_EQ(commands.count(), 1);
    }

    // Two tabs, the older one on the mapping page: the tab search ends there.
    const auto mapping_handle = *s().window_handle();
    auto other = s().new_tab();
    ASSERT_TRUE(other);
    ASSERT_TRUE(s().switch_to_window(*other));
    open("/web/smt/smtProductList/draft");
    EXPECT_TRUE(probes._switch_to_tab_with_category_mapping(true));
    EXPECT_EQ(*s().window_handle(), mapping_handle);
}

// ---- edit-page readiness ----

TEST_F(EditFlowTest, EditPageReadinessWithALateTitleAndAfterTheMappingPage) {
    auto& e = make_engine("self");
    // The title area is what counts: a page whose title value never comes is ready.
    open("/web/smt/edit?id=S1001&flow=direct&no_title=1");
    ASSERT_TRUE(e._ensure_self_product_edit_page_ready(10));
    EXPECT_TRUE(logs_.has("✅ 产品编辑页已就绪（标题区）", LogLevel::Success));
    EXPECT_TRUE(e.product_data.value("_edit_page_ready", false));
    EXPECT_EQ(e._read_title_input_value_js(), "");

    // A late title: ready, and the value read finds the title once it arrives.
    e.product_data.erase("_edit_page_ready");
    open("/web/smt/edit?id=S1001&flow=direct&title_delay=1500");
    ASSERT_TRUE(e._ensure_self_product_edit_page_ready(10));
    EXPECT_TRUE(e.product_data.value("_edit_page_ready", false));
    EXPECT_TRUE(wait_for([&] { return !e._read_title_input_value_js().empty(); }, 20s));
    EXPECT_NE(e._read_title_input_value_js().find("S1001"), std::string::npos);

    // A slow edit page: the readiness wait holds until the title area renders.
    e.product_data.erase("_edit_page_ready");
    open("/web/smt/edit?id=S1001&flow=direct&slow=4000");
    const auto t0 = SteadyClock::now();
    ASSERT_TRUE(e._ensure_self_product_edit_page_ready(10));
    EXPECT_GE(since(t0), 3.0);
    EXPECT_TRUE(logged("⏳ 等待产品编辑页加载（标题区，最多 10s）…"));

    // After 保存，下一步 on the mapping page of a draft with a chosen category.
    e.product_data.erase("_edit_page_ready");
    open("/web/smt/modifyCategory?id=S1003&next_delay=800");
    ASSERT_TRUE(wait_for([&] { return page_has(".variant-theme-table"); }));
    ASSERT_TRUE(s().execute("document.querySelector('.mapping-footer button').click();"));
    ASSERT_TRUE(e._wait_self_product_edit_page_after_mapping(20));
    EXPECT_TRUE(logs_.has("✅ 已进入产品编辑页", LogLevel::Success));
    EXPECT_TRUE(e.product_data.value("_edit_page_ready", false));
    EXPECT_NE(url().find("/edit?"), std::string::npos);
    EXPECT_NE(url().find("id=S1003"), std::string::npos);

    // On the edit page already, its title not filled yet: one pass (window check, mapping test,
    // title read, title-area probe) inside one zero-wait context, each read made once.
    e.product_data.erase("_edit_page_ready");
    open("/web/smt/edit?id=S1001&flow=direct&no_title=1");
    ASSERT_TRUE(wait_for([&] { return page_has("div.inputContainer input"); }));
    {
        quorrel::test::CommandCounter commands;
        ASSERT_TRUE(e._wait_self_product_edit_page_after_mapping(5));
        EXPECT_LE(commands.count(), 9);
    }

    // Still the mapping page: the wait gives up with the address.
    open("/web/smt/modifyCategory?id=S1003");
    EXPECT_FALSE(e._wait_self_product_edit_page_after_mapping(1));
    EXPECT_TRUE(logs_.contains("❌ 「保存，下一步」后仍未进入产品编辑页（URL=" + erp_->base_url()));
}

// ---- save-result detection ----

class SaveResultTest : public EditFlowTest {
protected:
    // The detection's XPath pass asks for elements that are not there; with the browser's
    // implicit wait each of its lookups would wait 2 s. The poll's logic is the same without it
    // (the fixture sets the wait back before the next test).
    void SetUp() override {
        EditFlowTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) {
            ASSERT_TRUE(s().set_implicit_wait(0ms));
        }
    }
    // Opens the edit page of a draft that goes straight to the edit page and clicks its save
    // button as the click step would; `scale` as in make_engine (a save that is known to fail
    // only needs the poll to run out).
    AutomationEngine& saved_page(const std::string& flags, const std::string& id = "S1001", double scale = 0.25) {
        auto& e = make_engine("self", Json::object(), scale);
        open("/web/smt/edit?id=" + id + "&flow=direct&save_delay=100&" + flags);
        EXPECT_TRUE(wait_for([&] { return page_has("button.save-publish-btn"); }));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(s().execute("document.querySelector('button.save-publish-btn').click();"));
        e.product_data["_product_save_click_ok"] = true;
        return e;
    }
    int reports() { return fakes_->calls->count("capture_and_report_save_failure"); }
};

struct SignalCase {
    std::string flags;
    std::string line;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.flags; }

class SaveSignalTest : public SaveResultTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SaveSignalTest, RecognisesEachSuccessSignal) {
    auto& e = saved_page(GetParam().flags);
    EXPECT_EQ(e.detect_save_result("3", nullptr), StepResult::ok);
    EXPECT_TRUE(logs_.contains(GetParam().line)) << GetParam().line;
    EXPECT_TRUE(logs_.has("✅ 保存成功！", LogLevel::Success));
    EXPECT_TRUE(e.product_data.value("_product_save_ok", false));
    EXPECT_EQ(fakes_->calls->count("report_save_success"), 1);
    EXPECT_EQ(reports(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SaveSignalTest,
    ::testing::Values(SignalCase{"save_result=modal", "✅ 检测到成功提示弹窗: 操作成功"},
                      SignalCase{"save_result=toast", "✅ 检测到成功提示(toast): 操作成功"},
                      SignalCase{"save_result=toast_hint", "✅ 检测到成功提示(toast): 保存完成，请到列表查看"},
                      SignalCase{"save_result=list", "✅ 保存后已回到列表页（无成功弹窗但保存按钮已点），视为成功"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(SaveResultTest, AnEditTabTheSaveClosesIsJudgedOnTheListTab) {
    // As in a run: 编辑 on the list opens the draft in a second tab; this ERP closes that tab
    // once the save went through.
    for (const bool clicked : {true, false}) {
        SCOPED_TRACE(clicked ? "save clicked" : "no save click");
        SetUp();
        logs_ = engine::test::LogCatcher();
        auto& e = make_engine("self", Json{{"start_position", "1"}}, clicked ? 0.25 : 0.1);
        open("/web/smt/smtProductList/draft?flow=direct&save_delay=100&save_result=close");
        ASSERT_TRUE(e._execute_click_product_list_edit(kEditClickStep));
        ASSERT_TRUE(wait_for([&] { return page_has("button.save-publish-btn"); }));
        ASSERT_EQ(tabs(), 2);
        ASSERT_TRUE(s().execute("document.querySelector('button.save-publish-btn').click();"));
        if (clicked) e.product_data["_product_save_click_ok"] = true;

        const StepResult r = e.detect_save_result("1", nullptr);
        EXPECT_TRUE(logged("ℹ️ 编辑页标签已关闭，回到列表页判断保存结果")) << run_log();
        EXPECT_EQ(tabs(), 1);
        EXPECT_NE(url().find("smtProductList/draft"), std::string::npos) << url();
        // The closed tab's page is never read for what blocks the save.
        EXPECT_EQ(fakes_->calls->count("_describe_save_blockers"), 0);
        if (clicked) {
            EXPECT_EQ(r, StepResult::ok) << run_log();
            EXPECT_TRUE(logs_.has("✅ 保存后已回到列表页（无成功弹窗但保存按钮已点），视为成功", LogLevel::Success));
            EXPECT_TRUE(e.product_data.value("_product_save_ok", false));
            EXPECT_EQ(reports(), 0);
        } else {
            // Without the save click's mark the list proves nothing: failed, with no blockers.
            EXPECT_EQ(r, StepResult::save_failed);
            EXPECT_TRUE(logs_.has("❌ 未检测到保存成功弹窗，判定为保存失败", LogLevel::Error));
        }
    }
}

// ---- an edit tab that closes: the draft is looked for on the reloaded list ----

struct ClosedTabCase {
    std::string name;
    std::string mode;
    std::string list;     // the draft list with its flags; its tab keeps its rows until reloaded
    int row;              // the start row
    std::string locator;  // the step's XPath of 编辑 (hosted modes); empty: the list's row click
    bool refused;         // the ERP refuses the save, then the edit tab closes
    int listed = 0;       // > 0: the ERP lists only the drafts of the first rows (1: the saved one)
    Json erp_flags = Json::object();     // the ERP's flags from the start
    Json check_flags = Json::object();   // added once the edit tab has closed, for the list's reloads
    std::string shop_after_click;        // the shop the settings name once 编辑 was clicked
    std::string line;                    // a line the check logs on its way
};

void PrintTo(const ClosedTabCase& c, std::ostream* os) { *os << c.name; }

class ErpSaveRecordTest : public SaveResultTest {
protected:
    // The ERP's own record of the saves of a draft.
    int erp_saves(const std::string& id) {
        auto st = erp_->state();
        int n = 0;
        if (st && st->contains("saves"))
            for (const auto& sv : (*st)["saves"])
                if (sv.value("id", "") == id) ++n;
        return n;
    }
    bool erp_refused(const std::string& id) {
        auto st = erp_->state();
        if (st && st->contains("save_attempts"))
            for (const auto& a : (*st)["save_attempts"])
                if (a.value("id", "") == id && !a.value("ok", true)) return true;
        return false;
    }
};

class ClosedTabSaveTest : public ErpSaveRecordTest, public ::testing::WithParamInterface<ClosedTabCase> {};

TEST_P(ClosedTabSaveTest, TheOpenedDraftIsLookedForOnTheReloadedList) {
    const auto& c = GetParam();
    const char letter = c.mode == "full" ? 'F' : 'S';
    const std::string id = std::string(1, letter) + std::to_string(1000 + c.row);
    auto& e = make_engine(c.mode, Json{{"start_position", std::to_string(c.row)}});
    // A row an earlier product opened, whose draft has left the list: it never stands for this one.
    e.product_data["_opened_list_row"] = Json{{"index", 1}, {"key", erp_->base_url() + "/source/item.html?id=1"}};
    Json flags = c.erp_flags;
    if (c.listed > 0) flags["drafts_upto"] = std::to_string(c.listed);
    ASSERT_TRUE(erp_->post("/__config", Json{{"flags", flags}}).has_value());
    open(c.list);
    Json step = kEditClickStep;
    step["locator"] = c.locator;
    ASSERT_TRUE(e._execute_click_product_list_edit(step));
    const Json opened = e.product_data.value("_opened_list_row", Json());
    ASSERT_TRUE(opened.is_object());
    EXPECT_EQ(opened["index"], c.row);
    const long long offer = 600000000000LL + (c.mode == "full" ? 1000 : 0) + c.row;
    EXPECT_EQ(opened["key"], erp_->base_url() + "/source/item.html?id=" + std::to_string(offer));
    ASSERT_TRUE(wait_for([&] { return url().find("id=" + id) != std::string::npos && page_has("button.save-publish-btn"); }))
        << url();
    ASSERT_TRUE(s().execute("document.querySelector('button.save-publish-btn').click();"));
    e.product_data["_product_save_click_ok"] = true;
    // Held until the ERP has answered the save and the tab has closed.
    ASSERT_TRUE(wait_for([&] { return c.refused ? erp_refused(id) : erp_saves(id) == 1; }));
    ASSERT_TRUE(wait_for([&] { return tabs() == 1; }));
    if (!c.check_flags.empty()) {
        flags.update(c.check_flags);
        ASSERT_TRUE(erp_->post("/__config", Json{{"flags", flags}}).has_value());
    }
    if (!c.shop_after_click.empty()) e.config["shop_name"] = c.shop_after_click;

    const StepResult r = e.detect_save_result("1", nullptr);
    EXPECT_TRUE(logged("ℹ️ 编辑页标签已关闭，回到列表页判断保存结果")) << run_log();
    EXPECT_TRUE(logged("🔄 保存后核对列表：重新打开采集箱并等待列表…")) << run_log();
    if (!c.line.empty()) EXPECT_TRUE(logged(c.line)) << c.line << "\n" << run_log();
    EXPECT_EQ(tabs(), 1);
    if (c.check_flags.contains("drafts_fetch_fail")) {
        auto st = erp_->state();
        ASSERT_TRUE(st.has_value());
        EXPECT_EQ(st->value("list_fetches_failed", 0), 1);
    }
    if (c.refused) {
        EXPECT_EQ(r, StepResult::save_failed) << run_log();
        EXPECT_TRUE(logged("⚠️ 所开草稿仍在列表第 " + std::to_string(c.row) + " 行")) << run_log();
        EXPECT_TRUE(logs_.has("❌ 未检测到保存成功弹窗，判定为保存失败", LogLevel::Error));
        EXPECT_EQ(erp_saves(id), 0);
        // The failed-row memory takes the same row.
        e._remember_failed_list_row();
        EXPECT_EQ(e._failed_list_row_keys().count(opened["key"].get<std::string>()), 1u);
    } else {
        EXPECT_EQ(r, StepResult::ok) << run_log();
        // The last draft saved leaves the reloaded list empty: that shows it gone too. A list
        // too long to read to its end tells nothing against the save.
        if (c.shop_after_click.empty())
            EXPECT_TRUE(logged(c.listed == 1 ? std::string("ℹ️ 重新载入的列表已无草稿，所开草稿已离开列表")
                                             : "ℹ️ 所开草稿已不在列表（原第 " + std::to_string(c.row) + " 行）"))
                << run_log();
        EXPECT_TRUE(logs_.has("✅ 保存后已回到列表页（无成功弹窗但保存按钮已点），视为成功", LogLevel::Success));
        EXPECT_TRUE(e.product_data.value("_product_save_ok", false));
        EXPECT_EQ(erp_saves(id), 1);
        EXPECT_EQ(reports(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ClosedTabSaveTest,
    ::testing::Values(
        ClosedTabCase{"HostedXPath", "full",
                      "/web/smtChoice/draft?flow=direct&save_delay=100&save_result=close&list_autorefresh=0", 2,
                      "(//div[contains(@class,'vxe-table--fixed-right-wrapper')]//button[contains(@class,'erp-edit-btn')])[2]",
                      false},
        ClosedTabCase{"StaleList", "self",
                      "/web/smt/smtProductList/draft?flow=direct&save_delay=100&save_result=close&list_autorefresh=0", 1,
                      "", false},
        ClosedTabCase{"BelowTheFirstScreen", "self",
                      "/web/smt/smtProductList/draft?flow=direct&save_delay=100&save_result=close&list_autorefresh=0",
                      20, "", false},
        // The first reload's fetch fails: the ERP's error notice over a list without rows is
        // not an empty list; the later reloads show the draft still there until the deadline.
        ClosedTabCase{"RefusedThenClosed", "self",
                      "/web/smt/smtProductList/draft?flow=direct&save_delay=100&fail_save=1&close_tab=3000&"
                      "list_autorefresh=0",
                      3, "", true, 0, Json::object(), Json{{"drafts_fetch_fail", "1"}}, "",
                      "⚠️ 列表载入出错（系统繁忙，获取草稿列表失败"},
        ClosedTabCase{"LastDraftOfTheList", "self",
                      "/web/smt/smtProductList/draft?flow=direct&save_delay=100&save_result=close&list_autorefresh=0", 1,
                      "", false, 1},
        // The list still shows the saved draft at the first reload and drops it at the next.
        ClosedTabCase{"ListSlowToDropTheSavedDraft", "self",
                      "/web/smt/smtProductList/draft?flow=direct&save_delay=100&save_result=close&list_autorefresh=0", 3,
                      "", false, 0, Json{{"saved_linger_fetches", "1"}, {"list_autorefresh", "0"}}, Json::object(), "",
                      "⚠️ 所开草稿仍在列表第 3 行（原第 3 行）"},
        // The shop cannot be confirmed, so the draft is looked for down to the list's end; tall
        // rows in a short body make the walk reach its bound of passes first.
        ClosedTabCase{"ListTooLongToReadToItsEnd", "self",
                      "/web/smt/smtProductList/draft?flow=direct&save_delay=100&save_result=close&list_autorefresh=0", 1,
                      "", false, 0, Json::object(), Json{{"list.vt_height", "100"}, {"list.vt_row_height", "200"}},
                      "不存在的店铺", "⚠️ 所开草稿不在列表前 "}),
    [](const auto& info) { return info.param.name; });

TEST_F(ErpSaveRecordTest, StageNineTabCloseJudgesTheSaveOnTheReloadedList) {
    // The edit tab stays after the save; the stage-9 step closes it and, with no save marked
    // yet, looks for the draft on the list. The last draft of a list leaves it empty.
    struct Pass {
        const char* name;
        bool refused;
        int row;
        bool last;
        bool linger = false;  // the list shows the saved draft at its first reload still
    };
    for (const Pass& p : {Pass{"saved", false, 3, false}, Pass{"refused", true, 3, false},
                          Pass{"last draft saved", false, 1, true},
                          Pass{"saved, the list slow to drop it", false, 3, false, true}}) {
        SCOPED_TRACE(p.name);
        const bool refused = p.refused;
        const std::string id = "S" + std::to_string(1000 + p.row);
        SetUp();
        logs_ = engine::test::LogCatcher();
        if (p.last) {
            ASSERT_TRUE(erp_->post("/__config", Json{{"flags", {{"drafts_upto", "1"}}}}).has_value());
        }
        if (p.linger) {
            ASSERT_TRUE(erp_->post("/__config", Json{{"flags", {{"saved_linger_fetches", "1"}, {"list_autorefresh", "0"}}}})
                            .has_value());
        }
        auto& e = make_engine("self", Json{{"start_position", std::to_string(p.row)}});
        open(std::string("/web/smt/smtProductList/draft?flow=direct&save_delay=100&save_result=none&list_autorefresh=0") +
             (refused ? "&fail_save=1" : ""));
        ASSERT_TRUE(e._execute_click_product_list_edit(kEditClickStep));
        ASSERT_TRUE(wait_for([&] { return page_has("button.save-publish-btn"); }));
        ASSERT_TRUE(s().execute("document.querySelector('button.save-publish-btn').click();"));
        e.product_data["_product_save_click_ok"] = true;
        ASSERT_TRUE(wait_for([&] { return refused ? erp_refused(id) : erp_saves(id) == 1; }));

        Json close_step{{"name", "关闭当前标签"}, {"action", "关闭当前标签"}};
        EXPECT_EQ(e.execute_step(close_step, "阶段9-发布保存"), StepResult::ok);
        EXPECT_EQ(tabs(), 1);
        EXPECT_EQ(e.product_data.value("_product_save_ok", false), !refused) << run_log();
        EXPECT_EQ(logged("ℹ️ 阶段9已回到列表页，补记本产品保存成功"), !refused);
        EXPECT_EQ(logged("⚠️ 阶段9已关闭标签，但保存未得到确认，不记为保存成功"), refused);
        EXPECT_EQ(logged("ℹ️ 重新载入的列表已无草稿，所开草稿已离开列表"), p.last);
        EXPECT_EQ(logged("⚠️ 所开草稿仍在列表第 3 行（原第 3 行）"), refused || p.linger);
        EXPECT_EQ(erp_saves(id), refused ? 0 : 1);
    }
}

TEST_F(SaveResultTest, CustomSuccessSelectorsReplaceTheBuiltInOnes) {
    // Nothing the built-in scan knows shows; the page then shows a text of its own.
    const std::string inject =
        "setTimeout(function(){var d=document.createElement('div');d.id='custom-ok';"
        "d.textContent='产品已移入待发布';document.body.appendChild(d);}, 200);";
    auto& e = saved_page("save_result=none");
    e.product_data.erase("_product_save_click_ok");
    ASSERT_TRUE(s().execute(inject));
    const Json step{{"wait_time", 1}, {"success_selectors", Json::array({"//div[@id='custom-ok']"})}};
    EXPECT_EQ(e.detect_save_result("0", &step), StepResult::ok);
    EXPECT_TRUE(logs_.has("✅ 检测到成功提示: 产品已移入待发布", LogLevel::Success));

    // An empty list: no XPath pass, but the dialog scan still sees the success dialog.
    auto& e2 = saved_page("save_result=modal", "S1011");
    const Json empty{{"success_selectors", Json::array()}};
    EXPECT_EQ(e2.detect_save_result("", &empty), StepResult::ok);
}

TEST_F(SaveResultTest, AFailedSaveReportsOnceWithTheBlockers) {
    // Self mode checks the package sizes: draft 2 has none, so the save never goes out.
    auto& e = saved_page("validate=1", "S1002", 0.1);
    EXPECT_TRUE(wait_for([&] { return page_has(".ant-form-item-explain-error"); }));
    EXPECT_EQ(e.detect_save_result("1", nullptr), StepResult::save_failed);
    EXPECT_TRUE(logged("⏳ 开始检测保存结果（轮询最多 24s）…"));
    EXPECT_TRUE(logs_.has("❌ 未检测到保存成功弹窗，判定为保存失败", LogLevel::Error));
    EXPECT_TRUE(logs_.contains("[起始行追踪] 本条保存失败"));
    ASSERT_EQ(reports(), 1);
    EXPECT_EQ(fakes_->calls->calls("capture_and_report_save_failure")[0].args[0], "未检测到保存成功弹窗");
    EXPECT_FALSE(e.product_data.contains("_product_save_ok"));
    EXPECT_EQ(fakes_->calls->count("_run_customs_supervision_smart_fill"), 0);

    // With a blocker description and the customs dialog open: one customs retry, still failed.
    auto& e2 = saved_page("fail_save=1", "S1010", 0.1);
    fakes_->calls->set_result("_describe_save_blockers", "海关监管属性未填写");
    fakes_->calls->set_result("_customs_modal_detected", true);
    fakes_->calls->set_result("_run_customs_supervision_smart_fill", true);
    const Json no_xpaths{{"success_selectors", Json::array()}};
    EXPECT_EQ(e2.detect_save_result("1", &no_xpaths), StepResult::save_failed);
    EXPECT_TRUE(logs_.has("❌ 保存未完成：海关监管属性未填写，平台未弹出成功提示", LogLevel::Error));
    // The dialog still shows after the fill: nothing says it was filled in.
    EXPECT_FALSE(logs_.contains("ℹ️ 海关已补填，请人工核对后重跑本商品或继续批量"));
    const auto fill = fakes_->calls->calls("_run_customs_supervision_smart_fill");
    ASSERT_EQ(fill.size(), 1u);
    EXPECT_EQ(fill[0].args[0], (Json{{"skip_if_not_found", false}, {"wait_time", 30}}));
    ASSERT_EQ(reports(), 1);
    EXPECT_EQ(fakes_->calls->calls("capture_and_report_save_failure")[0].args[0], "海关监管属性未填写");

    // A bad initial wait is an error of the detection: reported with its reason.
    auto& e3 = make_engine("self", Json::object(), 0.25);
    EXPECT_EQ(e3.detect_save_result("1.5", nullptr), StepResult::save_failed);
    ASSERT_EQ(reports(), 1);
    EXPECT_NE(fakes_->calls->calls("capture_and_report_save_failure")[0].args[0].get<std::string>().find(
                  "检测保存结果异常: "),
              std::string::npos);
}

TEST_F(SaveResultTest, AStopDuringThePollEndsStoppedWithoutAReport) {
    auto& e = saved_page("fail_save=1", "S1010");
    StepResult r = StepResult::ok;
    const Json no_xpaths{{"success_selectors", Json::array()}};
    std::thread worker([&] { r = e.detect_save_result("1", &no_xpaths); });
    std::this_thread::sleep_for(1500ms);
    e.is_running = false;
    worker.join();
    EXPECT_EQ(r, StepResult::stopped);
    EXPECT_EQ(reports(), 0);
    EXPECT_EQ(fakes_->calls->count("_describe_save_blockers"), 0);
    EXPECT_FALSE(logs_.contains("[起始行追踪]"));
}

}  // namespace

// The regional price area and the semi-hosted editor of the test ERP's self edit page, driven by
// the pricing module through the dispatcher: the direct quote from the copy to the recorded
// import, the template choice, the country boxes, the semi-hosted edit and its finish.
#include "compliance/freight_select.h"
#include "engine/automation_engine.h"
#include "foundation/ant_select.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "pricing/pricing_module.h"
#include "pricing/regional_price_countries.h"
#include "sku/sku_module.h"
#include "support/erp_automation_suite.h"
#include "support/page_clipboard.h"
#include "unit/engine/engine_test_support.h"
#include "foundation/text_util.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;

namespace {

// How the desktop's clipboard takes being emptied: it empties, the write fails (another program
// holds it), or the write is refused without a word and the clipboard keeps its text.
enum class Emptying { clears, throws, keeps };

// The page's clipboard, whose emptying goes as `emptying` says, and which stops the run (as the
// user's stop button would) once `stop_on_sheet` is set and a sheet is put on it.
class DesktopClipboard final : public pricing::Clipboard {
public:
    DesktopClipboard(std::shared_ptr<pricing::Clipboard> inner, Emptying emptying)
        : inner_(std::move(inner)), emptying_(emptying) {}
    std::string read_text() override { return inner_->read_text(); }
    void write_text(const std::string& text) override {
        if (text.empty() && emptying_ == Emptying::throws) throw std::runtime_error("剪贴板被占用");
        if (text.empty() && emptying_ == Emptying::keeps) return;
        inner_->write_text(text);
        if (!text.empty() && stop_on_sheet) *stop_on_sheet = false;
    }
    std::atomic<bool>* stop_on_sheet = nullptr;

private:
    std::shared_ptr<pricing::Clipboard> inner_;
    Emptying emptying_;
};

class RegionalSemiHostedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { suite_.start(); }
    static void TearDownTestSuite() { suite_.stop(); }
    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(suite_.error);
    }
    void TearDown() override {
        if (engine_) engine_->is_running = false;
        engine_.reset();
        // Cases that slow the browser down leave it at full speed for the next, even on failure.
        if (auto d = suite_.browser ? suite_.browser->driver() : nullptr) {
            d->devtools("Animation.setPlaybackRate", Json{{"playbackRate", 1}});
            d->devtools("Emulation.setCPUThrottlingRate", Json{{"rate", 1}});
        }
    }
    // The page's clipboard, emptied as `emptying` says.
    void make_engine(Json cfg, Emptying emptying = Emptying::clears) {
        cfg["selected_mode"] = "self";
        auto clip = std::make_shared<DesktopClipboard>(std::make_shared<quorrel::test::PageClipboard>(suite_.browser),
                                                       emptying);
        clipboard_ = clip;
        engine_ = suite_.make_engine(std::move(cfg), {stage_dir_.path()},
                                     {sku::plug_in_sku_module,
                                      [clip](AutomationEngine& e) { pricing::plug_in_pricing_module(e, clip); }},
                                     logs_.callback());
    }
    void open(const std::string& flags) {
        ASSERT_TRUE(suite_.open_until("/web/smt/edit?id=S1007&flow=direct&sku_rows=2&" + flags,
                                      "document.querySelectorAll('.pro-modify-price .checkbox-item').length > 100 && "
                                      "document.querySelector('#form_item_isJoinChoice')"))
            << "the edit page did not render";
    }
    Json page(const std::string& script) {
        auto r = suite_.browser->driver()->execute(script);
        return r ? r->json() : Json();
    }
    // Waits (about 10 s at most) until the page script answers true.
    bool wait_until(const std::string& script) {
        for (int i = 0; i < 200; ++i) {
            if (page(script) == Json(true)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The semi-hosted editor open on a one-price draft whose original box already shows 是.
    void open_editor() {
        make_engine({{"choice_semi_hosted_enabled", "1"}, {"choice_original_box", "1"}});
        open("choice.box=是");
        engine_->product_data["获取价格"] = Json::array({10});
        ASSERT_EQ(run("编辑半托管信息"), StepResult::ok) << engine_->get_run_log_text();
    }
    // The older regional route on a fresh page: the calculator's six prices, the page's copy
    // read by 复制剪贴板, the paste box filled by 粘贴剪贴板. The clipboard outlives the page,
    // as the desktop's does.
    void route_product(const std::string& flags) {
        const Json held = page("return window.__erpClipboard || '';");
        open(flags);
        page("window.__erpClipboard = " + held.dump() + ";");
        engine_->product_data = Json::object();
        engine_->product_data["calculated_regional_prices"] = "1\t2\t3\t4\t5\t6";
        page("window.__regionalImport = undefined;");
    }
    StepResult route_copy() {
        EXPECT_TRUE(pricing()._click_excel_quick_edit_menu("copy", 3)) << engine_->get_run_log_text();
        return run("复制剪贴板");
    }
    StepResult route_paste() {
        EXPECT_TRUE(pricing()._click_excel_quick_edit_menu("paste", 3)) << engine_->get_run_log_text();
        return run("粘贴剪贴板", {{"locator", "//textarea[contains(@placeholder,'请将Excel内容粘贴到此处')]"}});
    }
    int ticked_countries() {
        return page("return document.querySelectorAll('.pro-modify-price .checkbox-item input:checked').length;")
            .get<int>();
    }
    StepResult run(const std::string& action, const Json& extra = Json::object()) {
        Json step{{"name", action}, {"action", action}, {"wait_time", 3}};
        step.update(extra);
        return engine_->_execute_step_impl(step, "阶段4");
    }
    // Every run-log line (Info lines included).
    bool logged(const std::string& part) { return engine_->get_run_log_text().find(part) != std::string::npos; }
    pricing::PricingModule& pricing() { return dynamic_cast<pricing::PricingModule&>(engine_->pricing()); }
    std::string shown(const std::string& css) {
        return page("const e = document.querySelector('" + css +
                    " .ant-select-selection-item'); return e ? e.textContent : '';")
            .get<std::string>();
    }

    static quorrel::test::ErpAutomationSuite suite_;
    std::shared_ptr<DesktopClipboard> clipboard_;
    quorrel::test::TempDir stage_dir_;
    engine::test::LogCatcher logs_;
    std::unique_ptr<AutomationEngine> engine_;
};

quorrel::test::ErpAutomationSuite RegionalSemiHostedTest::suite_;

}  // namespace

TEST_F(RegionalSemiHostedTest, DirectQuoteImportsTheRebuiltSheet) {
    make_engine({{"regional_price_adjustments", R"({"ES": {"pct": 5, "subtract": true}, "us": {"pct": 10}})"}});
    open("");
    engine_->product_data["filled_retail_prices"] = Json::array({10, 12.5});
    ASSERT_EQ(run("区域调价直接报价"), StepResult::ok) << engine_->get_run_log_text();
    EXPECT_EQ(shown(".modify-method"), "直接报价");
    EXPECT_EQ(ticked_countries(), 115);
    EXPECT_TRUE(logged("    · 美国 (US): 增加 10%"));
    const std::string imported = page("return window.__regionalImport || '';").get<std::string>();
    const auto lines = text::split(imported, "\n");
    ASSERT_EQ(lines.size(), 3u) << imported;
    const auto header = text::split(lines[0], "\t");
    ASSERT_EQ(header.size(), 2u + 115u);
    const auto col = [&](const std::string& name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const auto row1 = text::split(lines[1], "\t");
    const auto row2 = text::split(lines[2], "\t");
    EXPECT_EQ(row1[col("俄罗斯")], "10.00");
    EXPECT_EQ(row1[col("西班牙")], "9.50");
    EXPECT_EQ(row1[col("美国")], "11.00");
    EXPECT_EQ(row1[col("香港")], "10.00");
    EXPECT_EQ(row2[col("西班牙")], "11.88");
    EXPECT_EQ(row2[col("美国")], "13.75");
    EXPECT_EQ(row2[col("法国")], "12.50");
}

// The copy and the paste count as read back: a copy that put nothing on the clipboard (which
// still holds the sheet built for the previous product) and a paste box that stayed empty end the
// step failed, with nothing imported.
TEST_F(RegionalSemiHostedTest, CopyOrPasteThatDidNotTakeImportsNothing) {
    make_engine({{"regional_price_adjustments", R"({"ES": {"pct": 5}})"}});
    const std::string previous = "颜色\t尺码\t俄罗斯\t西班牙\n旧色\tL\t99.00\t94.05\n旧色\tXL\t99.00\t94.05";
    const std::pair<const char*, const char*> cases[] = {
        {"regional_copy_dead=1", "  ❌ 复制后剪贴板为空（页面未复制区域调价表）"},
        {"regional_paste_dead=1", "  ❌ 粘贴框内容与区域调价表不一致（读回 0 字符），未导入"},
    };
    for (const auto& [flags, line] : cases) {
        SCOPED_TRACE(flags);
        open(flags);
        engine_->product_data["filled_retail_prices"] = Json::array({10, 12.5});
        page("window.__erpClipboard = " + Json(previous).dump() + ";");
        EXPECT_EQ(run("区域调价直接报价"), StepResult::failed);
        EXPECT_TRUE(logged(line)) << engine_->get_run_log_text();
        EXPECT_TRUE(page("return window.__regionalImport === undefined;") == Json(true));
        EXPECT_FALSE(logged("区域调价导入完成"));
    }
}

// A copy whose sheet equals the one the last direct quote pasted, read after the clipboard was
// emptied before the copy: it can only be the page's, and it is imported.
TEST_F(RegionalSemiHostedTest, DirectQuoteTakesACopyEqualToTheLastSheetAfterEmptying) {
    make_engine({{"regional_price_adjustments", R"({"ES": {"pct": 5}})"}});
    open("");
    engine_->product_data["filled_retail_prices"] = Json::array({10, 12.5});
    ASSERT_EQ(run("区域调价直接报价"), StepResult::ok) << engine_->get_run_log_text();
    const Json last = page("return window.__erpClipboard;");
    ASSERT_TRUE(last.is_string() && !last.get<std::string>().empty());
    // The next page's copy puts exactly that sheet on the clipboard.
    open("");
    page("let held; const last = " + last.dump() +
         "; Object.defineProperty(window, '__erpClipboard', {configurable: true, get: () => held,"
         " set: (v) => { held = v ? last : v; }});");
    ASSERT_EQ(run("区域调价直接报价"), StepResult::ok) << engine_->get_run_log_text();
    EXPECT_EQ(page("return window.__regionalImport;"), last);
}

// A desktop clipboard that keeps its text when emptied, holding the previous product's sheet: the
// page's copy that took is imported; one that did not leaves the kept sheet, which is refused.
TEST_F(RegionalSemiHostedTest, DirectQuoteOnAClipboardThatKeepsItsText) {
    const std::string previous = "颜色\t尺码\t俄罗斯\t西班牙\n旧色\tL\t99.00\t94.05\n旧色\tXL\t99.00\t94.05";
    for (const bool copy_takes : {true, false}) {
        SCOPED_TRACE(copy_takes ? "copy takes" : "copy dead");
        make_engine({{"regional_price_adjustments", R"({"ES": {"pct": 5}})"}}, Emptying::keeps);
        open(copy_takes ? "" : "regional_copy_dead=1");
        engine_->product_data["filled_retail_prices"] = Json::array({10, 12.5});
        page("window.__erpClipboard = " + Json(previous).dump() + ";");
        if (copy_takes) {
            ASSERT_EQ(run("区域调价直接报价"), StepResult::ok) << engine_->get_run_log_text();
            EXPECT_TRUE(logged("  ⚠️ 清空剪贴板失败: 剪贴板仍保留原内容"));
            const std::string imported = page("return window.__regionalImport || '';").get<std::string>();
            EXPECT_EQ(text::split(imported, "\n").size(), 3u) << imported;
            EXPECT_EQ(imported.find("旧色"), std::string::npos) << imported;
        } else {
            EXPECT_EQ(run("区域调价直接报价"), StepResult::failed);
            EXPECT_TRUE(logged("❌ 剪贴板未能清空，仍是复制前的内容，页面复制未生效")) << engine_->get_run_log_text();
            EXPECT_TRUE(page("return window.__regionalImport === undefined;") == Json(true));
        }
    }
}

// A stop while the paste is put in and read back ends the step as stopped, with no failure line:
// the direct quote's paste box read back, and the older route's paste.
TEST_F(RegionalSemiHostedTest, AStopDuringThePasteIsAStop) {
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct quote" : "clipboard route");
        make_engine({{"regional_price_adjustments", R"({"ES": {"pct": 5}})"}});
        if (direct) {
            open("regional_paste_dead=1");
            engine_->product_data["filled_retail_prices"] = Json::array({10, 12.5});
        } else {
            route_product("regional_paste_dead=1");
            ASSERT_EQ(route_copy(), StepResult::ok) << engine_->get_run_log_text();
            ASSERT_TRUE(pricing()._click_excel_quick_edit_menu("paste", 3)) << engine_->get_run_log_text();
        }
        clipboard_->stop_on_sheet = &engine_->is_running;
        if (direct)
            EXPECT_THROW(run("区域调价直接报价"), AutomationAborted);
        else
            EXPECT_THROW(run("粘贴剪贴板", {{"locator", "//textarea[contains(@placeholder,'请将Excel内容粘贴到此处')]"}}),
                         AutomationAborted);
        EXPECT_EQ(engine_->get_run_log_text().find("❌"), std::string::npos) << engine_->get_run_log_text();
        EXPECT_TRUE(page("return window.__regionalImport === undefined;") == Json(true));
    }
}

// The older route: 复制剪贴板 after the page's copy, 粘贴剪贴板 into the paste box, then 导入.
TEST_F(RegionalSemiHostedTest, ClipboardRouteCopyPasteAndImport) {
    make_engine(Json::object());
    route_product("");
    ASSERT_EQ(route_copy(), StepResult::ok) << engine_->get_run_log_text();
    const std::string copied = engine_->product_data["excel_copied_data"].get<std::string>();
    EXPECT_EQ(text::split(copied, "\n").size(), 3u) << copied;
    ASSERT_EQ(route_paste(), StepResult::ok) << engine_->get_run_log_text();
    EXPECT_TRUE(logged("✅ 区域调价粘贴成功（使用Ctrl+V）"));
    EXPECT_EQ(page("return window.__erpClipboard;"), "") << "the pasted sheet is cleared off the clipboard";
    auto import = suite_.browser->find_element_safe(
        "//button[contains(@class,'ant-btn-primary')][.//span[translate(normalize-space(.),' ','')='导入']]", 5);
    ASSERT_TRUE(import && import->click());
    ASSERT_TRUE(wait_until("return typeof window.__regionalImport === 'string';"));
    const std::string imported = page("return window.__regionalImport;").get<std::string>();
    EXPECT_EQ(imported, pricing::integrate_regional_prices(copied, "1\t2\t3\t4\t5\t6"));
    EXPECT_EQ(text::split(text::split(imported, "\n")[2], "\t").size(), 2u + 6u) << imported;
}

// The next product's copy did not take: the clipboard, emptied after the last paste, is empty;
// when it could not be emptied it still holds the merged sheet, which is no copy either.
// A clipboard that keeps its text without a word counts as not emptied either.
TEST_F(RegionalSemiHostedTest, ClipboardRouteRefusesAStaleClipboardAfterAFailedCopy) {
    for (const auto& [emptying, line] : std::vector<std::pair<Emptying, std::string>>{
             {Emptying::clears, "⚠️ 剪贴板为空"},
             {Emptying::throws, "❌ 剪贴板仍是上一次写入的区域调价表，页面复制未生效"},
             {Emptying::keeps, "❌ 剪贴板仍是上一次写入的区域调价表，页面复制未生效"}}) {
        SCOPED_TRACE(line);
        make_engine(Json::object(), emptying);
        route_product("");
        ASSERT_EQ(route_copy(), StepResult::ok) << engine_->get_run_log_text();
        ASSERT_EQ(route_paste(), StepResult::ok) << engine_->get_run_log_text();
        route_product("regional_copy_dead=1");
        EXPECT_EQ(route_copy(), StepResult::failed);
        EXPECT_TRUE(logged(line)) << engine_->get_run_log_text();
        EXPECT_FALSE(engine_->product_data.contains("excel_copied_data"));
    }
}

TEST_F(RegionalSemiHostedTest, ClipboardRoutePasteTheBoxDidNotTakeFails) {
    make_engine(Json::object());
    route_product("regional_paste_dead=1");
    ASSERT_EQ(route_copy(), StepResult::ok) << engine_->get_run_log_text();
    EXPECT_EQ(route_paste(), StepResult::failed);
    EXPECT_TRUE(logged("❌ 粘贴框内容与区域调价表不一致（读回 0 字符）")) << engine_->get_run_log_text();
    EXPECT_FALSE(logged("区域调价粘贴成功"));
}

TEST_F(RegionalSemiHostedTest, TemplateByNameElseTheFirst) {
    make_engine({{"regional_price_mode", "Template"}, {"regional_price_template_name", "欧洲"},
                 {"regional_price_adjustments", "{}"}});
    open("");
    ASSERT_EQ(run("区域调价直接报价"), StepResult::ok) << engine_->get_run_log_text();
    EXPECT_EQ(shown(".modify-template"), "欧洲加价模板");
    EXPECT_EQ(shown(".modify-method"), "");  // the pricing-method select is left alone
    EXPECT_TRUE(logged("✅ 【区域调价直接报价】已选择区域调价模板"));

    engine_->config["regional_price_template_name"] = "不存在";
    open("");
    ASSERT_EQ(run("区域调价直接报价"), StepResult::ok) << engine_->get_run_log_text();
    EXPECT_EQ(shown(".modify-template"), "默认区域模板");
    EXPECT_TRUE(logged("已选择区域调价模板（首项）"));
}

TEST_F(RegionalSemiHostedTest, AClickWithoutEffectUnderAShownValueDoesNotCount) {
    make_engine(Json::object());
    open("regional_template=默认区域模板&regional_template_locked=1");
    auto d = suite_.browser->driver();
    auto root = pricing()._find_regional_price_template_select_root();
    ASSERT_TRUE(root);
    ASSERT_TRUE(compliance::_open_haituo_freight_select_dropdown(*engine_, d.get(), *root));
    auto dropdown = engine_->page_widgets()._find_visible_ant_select_dropdown();
    ASSERT_TRUE(dropdown);
    EXPECT_FALSE(compliance::_pick_haituo_freight_template_option(*engine_, d.get(), *dropdown, *root, "欧洲", false,
                                                                  "区域调价模板", true));
    EXPECT_EQ(shown(".modify-template"), "默认区域模板");
    EXPECT_TRUE(logged("  ⚠️ 未找到「区域调价模板」匹配项「欧洲」"));
}

TEST_F(RegionalSemiHostedTest, CountryBoxes) {
    make_engine(Json::object());
    open("regional_countries=all");
    ASSERT_TRUE(pricing()._check_regional_price_country_boxes({"ES"}, 3));
    EXPECT_EQ(ticked_countries(), 115);  // an already ticked select-all stays ticked

    open("regional_no_all=1");
    ASSERT_TRUE(pricing()._check_regional_price_country_boxes({"ES", "MQ", "XX"}, 3));
    EXPECT_TRUE(logged("  ✅ 已勾选 2/3 个配置国家"));
    EXPECT_EQ(page("return Array.from(document.querySelectorAll('.pro-modify-price .checkbox-item input:checked'))"
                   ".map((i) => i.dataset.country);"),
              Json::array({"ES", "MQ"}));
}

// A select-all click that ticks no country is no select-all: the configured countries are ticked
// one by one and the sheet carries them; nothing ticked at all fails the step before the copy.
TEST_F(RegionalSemiHostedTest, SelectAllThatTicksNothingFallsBackToTheConfiguredCountries) {
    make_engine({{"regional_price_adjustments", R"({"ES": {"pct": 5, "subtract": true}, "US": {"pct": 10}})"}});
    open("regional_all_dead=1");
    engine_->product_data["filled_retail_prices"] = Json::array({10, 12.5});
    ASSERT_EQ(run("区域调价直接报价"), StepResult::ok) << engine_->get_run_log_text();
    EXPECT_TRUE(page("return document.querySelector('.pro-modify-price .modify-all input').checked;") == Json(true));
    EXPECT_TRUE(logged("  ⚠️ 全选失败，改为逐个勾选配置国家…"));
    EXPECT_TRUE(logged("  ✅ 已勾选 2/2 个配置国家"));
    EXPECT_FALSE(logged("个调价国家"));
    const std::string imported = page("return window.__regionalImport || '';").get<std::string>();
    const auto lines = text::split(imported, "\n");
    ASSERT_EQ(lines.size(), 3u) << imported;
    EXPECT_EQ(text::split(lines[0], "\t"), (std::vector<std::string>{"颜色", "尺码", "西班牙", "美国"}));
    EXPECT_EQ(text::split(lines[1], "\t").back(), "11.00");

    // No configured country on the list: nothing is ticked, nothing is copied or imported.
    engine_->config["regional_price_adjustments"] = R"({"XX": {"pct": 5}})";
    open("regional_all_dead=1");
    page("window.__regionalImport = undefined; window.__erpClipboard = undefined;");
    EXPECT_EQ(run("区域调价直接报价"), StepResult::failed);
    EXPECT_EQ(ticked_countries(), 0);
    EXPECT_TRUE(page("return window.__erpClipboard === undefined && window.__regionalImport === undefined;") == Json(true));
}

TEST_F(RegionalSemiHostedTest, SemiHostedEditAndFinish) {
    make_engine({{"choice_semi_hosted_enabled", "1"},
                 {"choice_original_box", ""},
                 {"original_box", "0"},
                 {"choice_logistics_attrs", "普货，液体;不存在"},
                 {"choice_template_platform_commission", "15"},
                 {"choice_template_alliance_commission", "15"},
                 {"choice_template_profit_rate", "25"},
                 {"choice_template_discount_rate", "50"},
                 {"choice_sku_code_gen_enabled", "1"},
                 {"choice_jit_inventory", "999"}});
    open("sku_rows=3&choice.code_order=reverse");
    engine_->product_data["获取价格"] = Json::array({10, 20});
    engine_->product_data["listing_sku_codes"] = Json::array({"A-1", "A-1", std::string(60, 'B')});
    ASSERT_EQ(run("编辑半托管信息"), StepResult::ok) << engine_->get_run_log_text();
    EXPECT_TRUE(engine_->_choice_semi_hosted_panel_open);
    EXPECT_TRUE(logged("  ✅ 已点击资质提示弹窗「继续发布」"));
    EXPECT_TRUE(logged("  ✅ 半托管批量原箱已完成"));
    EXPECT_TRUE(logged("  ⚠️ 半托管物流属性「不存在」未勾选"));
    ASSERT_EQ(run("半托管保存并返回", {{"action_value", "0.5"}}), StepResult::ok) << engine_->get_run_log_text();
    EXPECT_FALSE(engine_->_choice_semi_hosted_panel_open);
    EXPECT_TRUE(logged("  ⏳ 等待 1 秒…"));
    const Json choice = page("return window.__choice || null;");
    ASSERT_TRUE(choice.is_object()) << engine_->get_run_log_text();
    EXPECT_EQ(choice["original_box"], "否");
    EXPECT_EQ(choice["logistics"], Json::array({"普货", "液体"}));
    EXPECT_EQ(choice["prices"], Json::array({"44.44", "88.89", "88.89"}));
    EXPECT_EQ(choice["jit"], Json::array({"999", "999", "999"}));
    // Codes by the input number (rows numbered from the last up): the main codes, made unique,
    // the long one cut to 50 characters.
    ASSERT_EQ(choice["codes"].size(), 3u);
    EXPECT_EQ(choice["codes"][0], "A-1");
    EXPECT_NE(choice["codes"][1], "A-1");
    EXPECT_EQ(choice["codes"][1].get<std::string>().rfind("A-1", 0), 0u);
    EXPECT_EQ(choice["codes"][2], std::string(50, 'B'));

    // Finish without an open editor: skipped.
    ASSERT_EQ(run("半托管保存并返回"), StepResult::ok);
    EXPECT_TRUE(logged("  ⏭️ 半托管编辑页未打开，跳过【半托管保存并返回】"));
}

TEST_F(RegionalSemiHostedTest, OriginalBoxAlreadyShownIsNotClicked) {
    ASSERT_NO_FATAL_FAILURE(open_editor());
    EXPECT_TRUE(logged("  ⏭️ 原箱已为「是」（目标 是），跳过"));
}

// A confirmed modal keeps its 确定 on the page while it animates out; the next dialog's confirm
// must not land there (under load the 原箱 dialog was still closing when the logistics dialog's
// 确定 was sought, and the ticks were dropped). The browser plays the animations at 2 % speed so
// the closing one stays on the page.
TEST_F(RegionalSemiHostedTest, AModalStillClosingDoesNotTakeTheConfirm) {
    ASSERT_NO_FATAL_FAILURE(open_editor());
    auto d = suite_.browser->driver();
    const auto shown = [&](const std::string& title) {
        return "return Array.from(document.querySelectorAll('.ant-modal-content')).some((m) => "
               "m.offsetWidth && (m.querySelector('.ant-modal-title') || {}).textContent === '" + title + "');";
    };
    page("document.querySelector('.choice-goods th:nth-child(2) .link').click();");
    ASSERT_TRUE(wait_until(shown("批量修改原箱")));
    ASSERT_TRUE(d->devtools("Animation.setPlaybackRate", Json{{"playbackRate", 0.02}}));
    page("for (const b of document.querySelectorAll('.ant-modal-content button.ant-btn-primary'))"
         "  if (b.offsetWidth) { b.click(); break; }"
         "document.querySelector('.choice-goods th:nth-child(3) .link').click();");
    ASSERT_TRUE(wait_until(shown("设置物流属性")));
    ASSERT_TRUE(wait_until("return !!document.querySelector('.ant-modal[class*=\"-leave\"]');"))
        << "the 原箱 dialog closed before the logistics dialog showed";
    page("for (const l of document.querySelectorAll('.logistics-attrs label'))"
         "  if (l.textContent.trim() === '普货') l.click();");
    EXPECT_TRUE(pricing()._click_ant_modal_primary_confirm());
    d->devtools("Animation.setPlaybackRate", Json{{"playbackRate", 1}});
    EXPECT_TRUE(wait_until("return document.querySelector('.goods-logistics').textContent === '普货';"));
}

// The SKU table above the editor has a 物流属性 header with a 批量 link too; the editor's own
// entry (inside the block that holds 货品信息) takes the click. The browser runs at an eighth of
// its speed, as on a loaded machine, where the SKU table's link was taken.
TEST_F(RegionalSemiHostedTest, BatchEntryInsideTheHintedBlockFirst) {
    ASSERT_NO_FATAL_FAILURE(open_editor());
    ASSERT_EQ(page("return document.querySelectorAll('th.sku-logistics-head .link').length;"), Json(1));
    auto d = suite_.browser->driver();
    ASSERT_TRUE(d->devtools("Emulation.setCPUThrottlingRate", Json{{"rate", 8}}));
    const bool clicked = pricing()._click_th_batch_link("物流属性", "货品信息");
    d->devtools("Emulation.setCPUThrottlingRate", Json{{"rate", 1}});
    ASSERT_TRUE(clicked);
    const std::string shown_titles =
        "Array.from(document.querySelectorAll('.ant-modal-content')).filter((m) => m.offsetWidth)"
        ".map((m) => (m.querySelector('.ant-modal-title') || {}).textContent)";
    ASSERT_TRUE(wait_until("return " + shown_titles + ".length > 0;"));
    EXPECT_EQ(page("return " + shown_titles + ";"), Json::array({"设置物流属性"}));
}

TEST_F(RegionalSemiHostedTest, ZeroDenominatorWritesNoPrice) {
    make_engine({{"choice_semi_hosted_enabled", "1"}, {"choice_template_profit_rate", "90"}});
    open("");
    engine_->product_data["获取价格"] = Json::array({10, 20});
    EXPECT_EQ(run("编辑半托管信息"), StepResult::failed);
    EXPECT_TRUE(logged("❌ 半托管不包邮公式分母<=0"));
    EXPECT_EQ(page("return Array.from(document.querySelectorAll('.choice-variants input.input-number'))"
                   ".map((i) => i.value);"),
              Json::array({"", ""}));
}

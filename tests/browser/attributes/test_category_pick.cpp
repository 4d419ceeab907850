// The category pick on the test ERP's category-mapping page and the attribute template step on
// its edit page, in headless Chromium: locked pages, kept and re-searched categories, the 推荐分类
// dialog (loading, confirmed once, opened earlier), the prediction failure falling back to the
// search, the search result index, and the template select by name, first, and its 引用模板 form.
#include "attributes/attribute_module.h"
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "foundation/ant_select.h"
#include "foundation/browser_automation.h"
#include "browser/engine/engine_browser_fixture.h"
#include "support/browser_harness.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kCup = "家居用品 > 厨房用品 > 杯子";
const std::string kPots = "家居用品 > 厨房用品 > 锅具";

class CategoryPickTest : public engine::test::EngineBrowserFixture {
protected:
    // An engine on the suite's browser with the real attributes module; `scale` real seconds per
    // engine second.
    AutomationEngine& make_engine(const std::string& mode, Json cfg = Json::object(), double scale = 1.0) {
        return make_mode_engine(mode, std::move(cfg), scale, attributes::plug_in_attribute_module);
    }

    void open(const std::string& path, const std::string& ready_css) {
        ASSERT_TRUE(s().navigate(erp_->url(path)));
        ASSERT_TRUE(wait_for([&] { return page_has(ready_css); })) << path;
    }
    bool page_has(const std::string& css) {
        auto r = s().execute("return !!document.querySelector(arguments[0]);", {css});
        return r && r->truthy();
    }
    std::string js_text(const std::string& script) {
        auto r = s().execute(script);
        return r && r->json().is_string() ? r->json().get<std::string>() : "";
    }
    // The category the mapping page's select shows ("" without one).
    std::string shown_category() {
        return js_text(
            "var i = document.querySelector('.category-select .ant-select-selection-item');"
            "return i ? (i.getAttribute('title') || i.textContent) : '';");
    }
    int page_count(const std::string& attr) {
        auto r = s().execute("var p = document.querySelector('.category-mapping-page');"
                             "return p ? Number(p.getAttribute(arguments[0])) : -1;",
                             {attr});
        return r && r->json().is_number() ? r->json().get<int>() : -1;
    }
    bool search_dialog_shown() {
        auto r = s().execute(
            "var w = document.querySelector('.category-search-modal');"
            "return !!w && w.getBoundingClientRect().width > 0;");
        return r && r->truthy();
    }
    bool logged(const std::string& part) {
        return logs_.contains(part) || (engine_ && engine_->get_run_log_text().find(part) != std::string::npos);
    }
    std::string run_log() { return engine_ ? engine_->get_run_log_text() : ""; }
    bool pick(AutomationEngine& e) { return e.attributes()._run_category_pick_if_needed(10); }

};


// ---- the category pick

TEST_F(CategoryPickTest, LockedPageIsLeftAloneInEveryMode) {
    for (const auto& [mode, pick_mode] : std::vector<std::pair<std::string, std::string>>{
             {"self", "smart"}, {"self", "search"}, {"full", "fixed"}, {"haituo", "smart"}}) {
        SCOPED_TRACE(mode + "/" + pick_mode);
        auto& e = make_engine(mode, Json{{"category_pick_mode", pick_mode}, {"product_category", "厨房用品"}});
        const std::string base = mode == "self" ? "/web/smt" : mode == "full" ? "/web/smtChoice" : "/web/smtlocalProduct";
        const std::string id = (mode == "self" ? "S" : mode == "full" ? "F" : "H") + std::string("1001");
        open(base + "/modifyCategory?id=" + id + "&locked=1", ".category-fixed");
        EXPECT_TRUE(pick(e)) << run_log();
        EXPECT_TRUE(e.product_data.value("_category_locked_readonly", false));
        EXPECT_TRUE(logged("ℹ️ 分类不可改（无更换分类、自动识别、变种映射），跳过选类与变种映射，直接保存")) << run_log();
        EXPECT_EQ(page_count("data-identify-clicks"), 0);
        EXPECT_FALSE(search_dialog_shown());
    }
}

TEST_F(CategoryPickTest, ExistingCategoryKeptUnlessFixed) {
    // S1003 arrives with its category chosen.
    for (const std::string pick_mode : {"smart", "search"}) {
        SCOPED_TRACE(pick_mode);
        auto& e = make_engine("self", Json{{"category_pick_mode", pick_mode}, {"product_category", "厨房用品"}});
        open("/web/smt/modifyCategory?id=S1003", ".variant-theme-table");
        const std::string before = shown_category();
        ASSERT_FALSE(before.empty());
        EXPECT_TRUE(pick(e)) << run_log();
        EXPECT_TRUE(logged("  ⏭️ 分类已选，沿用链接已有分类")) << run_log();
        EXPECT_EQ(shown_category(), before);
        EXPECT_EQ(page_count("data-identify-clicks"), 0);
        EXPECT_FALSE(search_dialog_shown());
    }
    // Fixed mode searches again through 更换分类.
    auto& e = make_engine("self", Json{{"category_pick_mode", "fixed"}, {"product_category", "厨房用品"},
                                       {"category_selection_index", "3"}});
    open("/web/smt/modifyCategory?id=S1003", ".variant-theme-table");
    EXPECT_TRUE(pick(e)) << run_log();
    EXPECT_TRUE(logs_.has("  ✅ 已点击「更换分类」", LogLevel::Success)) << run_log();
    EXPECT_TRUE(logs_.has("  ✅ 已输入分类关键词：厨房用品", LogLevel::Success)) << run_log();
    EXPECT_TRUE(logs_.has("  ✅ 已选择第 3 个分类搜索结果", LogLevel::Success)) << run_log();
    EXPECT_TRUE(wait_for([&] { return shown_category() == kPots; })) << shown_category();
    EXPECT_TRUE(logs_.has("  ✅ 变种主题表已就绪", LogLevel::Success)) << run_log();
    EXPECT_TRUE(e._variant_theme_table_warmed);
}

TEST_F(CategoryPickTest, StoppedRunSearchesNothing) {
    auto& e = make_engine("self", Json{{"category_pick_mode", "fixed"}, {"product_category", "厨房用品"}});
    open("/web/smt/modifyCategory?id=S1003", ".variant-theme-table");
    const std::string before = shown_category();
    e.is_running = false;
    EXPECT_FALSE(pick(e));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(search_dialog_shown());
    EXPECT_EQ(shown_category(), before);
    EXPECT_FALSE(logged("⚠️ 点击分类搜索结果失败")) << run_log();

    // With the search dialog showing its results, a stopped run clicks none of them.
    auto& e2 = make_engine("self");
    ASSERT_TRUE(s().execute("document.querySelector('.change-category-link').click();"));
    ASSERT_TRUE(wait_for([&] { return page_has("input[name=searchCategory]"); }));
    ASSERT_TRUE(s().execute("var i = document.querySelector('input[name=searchCategory]');"
                            "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, '厨房用品');"
                            "i.dispatchEvent(new Event('input', {bubbles: true}));"
                            "setTimeout(function () { document.querySelector('.ant-input-search-button').click(); }, 50);"));
    ASSERT_TRUE(wait_for([&] { return page_has(".search-result-item"); }));
    e2.is_running = false;
    auto& picker = dynamic_cast<attributes::AttributeModule&>(e2.attributes()).category_picker();
    EXPECT_FALSE(picker._click_category_search_result_by_index(browser_->driver().get(), 1));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(shown_category(), before);
}

TEST_F(CategoryPickTest, RecommendDialogConfirmedOnceWhenReady) {
    // A slow prediction: the dialog shows its spinner first; the first (predicted) category is
    // chosen and 确定 clicked once.
    auto& e = make_engine("self");
    open("/web/smt/modifyCategory?id=S1001&identify_delay=1500", ".category-select");
    ASSERT_TRUE(shown_category().empty());
    EXPECT_TRUE(pick(e)) << run_log();
    EXPECT_EQ(shown_category(), kCup);
    EXPECT_EQ(page_count("data-identify-clicks"), 1);
    EXPECT_EQ(page_count("data-recommend-confirms"), 1);
    EXPECT_TRUE(logs_.has("  ✅ 已点击确定（自动识别分类）", LogLevel::Success)) << run_log();
    EXPECT_FALSE(e.product_data.contains("_category_auto_detect_link_clicked"));
    EXPECT_FALSE(e._variant_theme_table_warmed);

    // A dialog opened earlier is only waited for: the link is not clicked again.
    auto& e2 = make_engine("full");
    open("/web/smtChoice/modifyCategory?id=F1002&identify_delay=800", ".category-select");
    ASSERT_TRUE(s().execute("document.querySelector('.auto-identify-link').click();"));
    ASSERT_TRUE(wait_for([&] { return page_has(".recommend-category-modal .ant-spin-spinning"); }));
    EXPECT_TRUE(pick(e2)) << run_log();
    EXPECT_FALSE(shown_category().empty());
    EXPECT_EQ(page_count("data-identify-clicks"), 1);
    EXPECT_EQ(page_count("data-recommend-confirms"), 1);
}

TEST_F(CategoryPickTest, PredictionFailureFallsBackToTheSearch) {
    auto& e = make_engine("self", Json{{"product_category", "厨房用品"}});
    open("/web/smt/modifyCategory?id=S1005&identify_fail=1&identify_delay=300", ".category-select");
    EXPECT_TRUE(pick(e)) << run_log();
    EXPECT_TRUE(logs_.has("  ⚠️ 自动识别分类不可用（分类预测上传图片失败），改用手动「选择分类」+ product_category 搜索",
                          LogLevel::Warning))
        << run_log();
    EXPECT_TRUE(logs_.has("  ✅ 已点击「选择分类」", LogLevel::Success)) << run_log();
    EXPECT_TRUE(logs_.has("  ✅ 已通过手动选类补全分类", LogLevel::Success)) << run_log();
    EXPECT_TRUE(wait_for([&] { return shown_category() == kCup; })) << shown_category();

    // Without a keyword the step fails after the fallback warning.
    auto& e2 = make_engine("self");
    open("/web/smt/modifyCategory?id=S1002&identify_fail=1&identify_delay=300", ".category-select");
    EXPECT_FALSE(pick(e2)) << run_log();
    EXPECT_TRUE(logged("改用手动「选择分类」+ product_category 搜索")) << run_log();
    EXPECT_TRUE(logs_.has("  ⚠️ 未配置产品分类（product_category），无法搜索", LogLevel::Warning)) << run_log();
    EXPECT_TRUE(shown_category().empty());
}

TEST_F(CategoryPickTest, SearchResultIndex) {
    // 厨房用品 finds three categories: 杯子, 餐具, 锅具.
    const std::pair<const char*, std::string> cases[] = {{"0", kCup}, {"-3", kCup}, {"abc", kCup}, {"7", kPots}};
    for (const auto& [index, want] : cases) {
        SCOPED_TRACE(index);
        // The last page has no variant table; its wait runs on a quick clock.
        const bool last = std::string(index) == "7";
        auto& e = make_engine("haituo",
                              Json{{"category_pick_mode", "smart"}, {"product_category", "厨房用品"},
                                   {"category_selection_index", index}},
                              last ? 0.25 : 1.0);
        open(std::string("/web/smtlocalProduct/modifyCategory?id=H1001") + (last ? "&no_variant=1" : ""),
             ".category-select");
        EXPECT_TRUE(pick(e)) << run_log();
        EXPECT_TRUE(logged("📂 变种页分类选择：未选时搜索（已有分类沿用，未选则搜索选类）"));
        EXPECT_TRUE(wait_for([&] { return shown_category() == want; })) << shown_category();
        EXPECT_EQ(page_count("data-identify-clicks"), 0);
        // Without a variant table the step still succeeds, and the mapping step after it only
        // takes a short look for the table, until the next product starts.
        if (last) {
            EXPECT_TRUE(logs_.has("  ⚠️ 选类后变种主题表尚未就绪，下一步将继续等待", LogLevel::Warning)) << run_log();
            EXPECT_FALSE(e._variant_theme_table_warmed);
            auto& mod = dynamic_cast<attributes::AttributeModule&>(e.attributes());
            EXPECT_TRUE(mod.variant_table_sighting().missed_after_pick);
            // A second category step keeps the category and what its pick saw.
            EXPECT_TRUE(pick(e)) << run_log();
            EXPECT_TRUE(logged("  ⏭️ 分类已选，沿用链接已有分类")) << run_log();
            EXPECT_TRUE(mod.variant_table_sighting().missed_after_pick);
            EXPECT_TRUE(e.attributes()._run_smart_variant_theme_mapping(10)) << run_log();
            EXPECT_TRUE(logged("  ⏱️ 选类后已等过变种主题表（未出现），仅短暂确认")) << run_log();
            EXPECT_TRUE(logged("⏭️ 本商品无变种主题映射表，跳过智能映射（可直接保存下一步）")) << run_log();
            e.neighbours().on_product_start();
            EXPECT_FALSE(mod.variant_table_sighting().missed_after_pick);
        }
    }
}

// A page without a variant table, its category chosen by the smart flow or kept from the link:
// the mapping step takes only the short look (its own line says so), as no table is on its way.
// A page that shows the table is coming (its header, or the section's title, no spinner) gets the
// longer wait and the table is mapped.
TEST_F(CategoryPickTest, ATableLessPageGetsAShortLookUnlessTheTableShowsItIsComing) {
    struct Case {
        const char* path;
        bool table;
    };
    const Case cases[] = {
        {"/web/smt/modifyCategory?id=S1001&no_variant=1", false},  // smart: 自动识别分类
        {"/web/smt/modifyCategory?id=S1003&no_variant=1", false},  // the link's category kept
        {"/web/smt/modifyCategory?id=S1001&variant_delay=4000&variant_pending=header", true},
        {"/web/smt/modifyCategory?id=S1003&variant_delay=4000&variant_pending=section", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto& e = make_engine("self", Json{{"category_pick_mode", "smart"}});
        open(c.path, ".category-select");
        EXPECT_TRUE(pick(e)) << run_log();
        EXPECT_FALSE(shown_category().empty());
        EXPECT_TRUE(e.attributes()._run_smart_variant_theme_mapping(10)) << run_log();
        if (c.table) {
            EXPECT_TRUE(logs_.has("✅ 智能映射变种主题完成", LogLevel::Success)) << run_log();
            EXPECT_TRUE(wait_for([&] {
                auto r = s().execute("var i = document.querySelector('.variant-theme-select .ant-select-selection-item');"
                                     "return i ? i.textContent : '';");
                return r && r->text().find("Color") != std::string::npos;
            })) << run_log();
        } else {
            EXPECT_TRUE(logged("  ⏱️ 页面未显示变种主题表将出现（无加载、表头或表区），仅短暂确认 1.2 秒")) << run_log();
            EXPECT_FALSE(logged("变种主题表即将出现")) << run_log();
            EXPECT_TRUE(logged("⏭️ 本商品无变种主题映射表，跳过智能映射（可直接保存下一步）")) << run_log();
        }
    }
}

// A search dialog that keeps an earlier search's results on view while a new search loads, with
// its spinner or without one: the pick waits for its own results instead of clicking an old one.
class CategorySearchKeptResultsTest : public CategoryPickTest, public ::testing::WithParamInterface<std::string> {
protected:
    // The seller searches for the keyword in the category dialog, sees its results and closes
    // the dialog, which keeps those results on view for the next search.
    void search_then_close(const std::string& keyword) {
        ASSERT_TRUE(s().execute("document.querySelector('.change-category-link').click();"));
        ASSERT_TRUE(wait_for([&] { return page_has("input[name=searchCategory]"); }));
        ASSERT_TRUE(s().execute(
            "var i = document.querySelector('input[name=searchCategory]');"
            "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, arguments[0]);"
            "i.dispatchEvent(new Event('input', {bubbles: true}));"
            "setTimeout(function () { document.querySelector('.ant-input-search-button').click(); }, 50);",
            {keyword}));
        ASSERT_TRUE(wait_for([&] { return page_has(".search-result-item"); }));
        ASSERT_TRUE(s().execute("document.querySelector('.category-search-modal .ant-modal-close').click();"));
        ASSERT_TRUE(wait_for([&] { return !search_dialog_shown(); }));
    }
};

TEST_P(CategorySearchKeptResultsTest, SearchWaitsForItsOwnResultsWhileOldOnesShow) {
    auto& e = make_engine("self", Json{{"category_pick_mode", "search"}, {"product_category", "厨房用品"}});
    open("/web/smt/modifyCategory?id=S1001&search_keep=1&search_delay=1500" + GetParam(), ".category-select");
    // The seller searched for T恤 before and closed the dialog.
    ASSERT_NO_FATAL_FAILURE(search_then_close("T恤"));
    EXPECT_TRUE(pick(e)) << run_log();
    EXPECT_TRUE(wait_for([&] { return shown_category() == kCup; })) << shown_category();
}

// Another keyword that finds the very categories the dialog kept on view: once the search has
// loaded (or, with no loading sign, after the results wait) that list is the search's own.
TEST_P(CategorySearchKeptResultsTest, AnIdenticalListFromAnotherKeywordIsTaken) {
    auto& e = make_engine("self", Json{{"category_pick_mode", "search"}, {"product_category", "厨房用品"},
                                       {"category_selection_index", "3"}},
                          0.5);
    open("/web/smt/modifyCategory?id=S1001&search_keep=1&search_delay=1500" + GetParam(), ".category-select");
    // The seller searched for 厨房 before (the same three categories) and closed the dialog.
    ASSERT_NO_FATAL_FAILURE(search_then_close("厨房"));
    EXPECT_TRUE(pick(e)) << run_log();
    EXPECT_TRUE(wait_for([&] { return shown_category() == kPots; })) << shown_category();
    EXPECT_FALSE(logged("点击分类搜索结果失败")) << run_log();
}

// A new search that runs without a loading sign while the dialog keeps the earlier keyword's
// results: after the whole results wait that list is not taken, as none of its results holds the
// keyword; the step fails and no category is chosen.
TEST_P(CategorySearchKeptResultsTest, AnEarlierKeywordsListIsNotTakenWhileTheSearchRuns) {
    auto& e = make_engine("self", Json{{"category_pick_mode", "search"}, {"product_category", "厨房用品"}}, 0.25);
    open("/web/smt/modifyCategory?id=S1001&search_keep=1" + GetParam(), ".category-select");
    // The seller searched for T恤 before and closed the dialog; the next search never answers.
    ASSERT_NO_FATAL_FAILURE(search_then_close("T恤"));
    ASSERT_TRUE(s().execute("window.__ERP__.flags.search_delay = '600000';"));
    EXPECT_FALSE(pick(e)) << run_log();
    EXPECT_TRUE(logs_.has("  ⚠️ 点击分类搜索结果失败", LogLevel::Warning)) << run_log();
    EXPECT_TRUE(shown_category().empty()) << shown_category();
}

// The search pick saw the variant table; the category then changes and the table comes back only
// seconds later, with no spinner but its section's title: the mapping still waits for it and maps it.
TEST_F(CategoryPickTest, ATableThatMountsLateAfterAPickThatSawItIsMapped) {
    auto& e = make_engine("haituo", Json{{"product_category", "杯子"}});
    open("/web/smtlocalProduct/modifyCategory?id=H1001&variant_delay=2500&variant_pending=section", ".category-select");
    EXPECT_TRUE(pick(e)) << run_log();
    ASSERT_TRUE(e._variant_theme_table_warmed) << run_log();
    auto& mod = dynamic_cast<attributes::AttributeModule&>(e.attributes());
    EXPECT_FALSE(mod.variant_table_sighting().missed_after_pick);
    {
        auto zero = e._dom_probe_zero_implicit_wait();
        auto sel = s().find(webdriver::By::css(".category-select"));
        ASSERT_TRUE(sel);
        PageWidgets::OpenPickOptions o;
        o.match_terms = std::vector<std::string>{"锅具"};
        ASSERT_TRUE(e.page_widgets()._open_ant_select_and_pick_option(*sel, "锅具", "分类", o));
    }
    ASSERT_TRUE(wait_for([&] { return shown_category() == kPots; })) << shown_category();
    EXPECT_TRUE(e.attributes()._run_smart_variant_theme_mapping(10)) << run_log();
    EXPECT_TRUE(logs_.has("✅ 智能映射变种主题完成", LogLevel::Success)) << run_log();
    EXPECT_FALSE(logged("仅短暂确认")) << run_log();
    EXPECT_FALSE(logged("本商品无变种主题映射表")) << run_log();
}

INSTANTIATE_TEST_SUITE_P(Loading, CategorySearchKeptResultsTest, ::testing::Values("", "&search_no_spinner=1"),
                         [](const auto& info) { return info.index == 0 ? std::string("Spinner") : std::string("NoSpinner"); });

// A recommend dialog that opens with a category chosen: that choice is confirmed as it is, once.
TEST_F(CategoryPickTest, RecommendDialogWithAChosenRadioIsConfirmedAsItIs) {
    auto& e = make_engine("self");
    open("/web/smt/modifyCategory?id=S1001&recommend_preselect=2", ".category-select");
    EXPECT_TRUE(pick(e)) << run_log();
    const std::string chosen = shown_category();
    EXPECT_FALSE(chosen.empty());
    EXPECT_NE(chosen, kCup);  // the predicted first category was not clicked over the chosen one
    EXPECT_EQ(page_count("data-recommend-confirms"), 1);
}

// The layout that shows the category as text in a table cell under 速卖通分类, with no select.
TEST_F(CategoryPickTest, TableLayoutWithTheCategoryAsText) {
    const auto path_text = [&] { return js_text("var p = document.querySelector('.category-path'); return p ? p.textContent : '';"); };
    // A category shown as text is kept.
    auto& e = make_engine("self");
    open("/web/smt/modifyCategory?id=S1003&category_layout=table", ".category-path");
    const std::string before = path_text();
    ASSERT_NE(before.find(" > "), std::string::npos) << before;
    EXPECT_TRUE(pick(e)) << run_log();
    EXPECT_TRUE(logged("  ⏭️ 分类已选，沿用链接已有分类")) << run_log();
    EXPECT_EQ(page_count("data-identify-clicks"), 0);
    EXPECT_TRUE(e.attributes()._category_mapping_page_min_ready(&s()));
    // None yet: the search chooses one, and the cell shows it.
    auto& e2 = make_engine("self", Json{{"category_pick_mode", "search"}, {"product_category", "厨房用品"}});
    open("/web/smt/modifyCategory?id=S1001&category_layout=table", ".category-path");
    EXPECT_TRUE(pick(e2)) << run_log();
    EXPECT_TRUE(wait_for([&] { return path_text() == kCup; })) << path_text();
}

// The mapping page at an address without modifyCategory: only a 保存，下一步 that is there but
// disabled says the page is not ready; a layout without the button is judged by its category.
TEST_F(CategoryPickTest, MinReadyWithoutAUsableSaveNext) {
    const std::pair<const char*, bool> cases[] = {
        {"&next_btn_delay=600000", true},  // no button (for the whole case)
        {"&next_disabled=1", false},
        {"", true},
    };
    auto& e = make_engine("self");
    for (const auto& [flags, ready] : cases) {
        SCOPED_TRACE(flags);
        open(std::string("/web/smt/productCategory?id=S1003&mapping_alt=1") + flags, ".variant-theme-table");
        auto zero = e._dom_probe_zero_implicit_wait();
        EXPECT_EQ(e.attributes()._category_mapping_page_min_ready(&s()), ready);
    }
}

// ---- the attribute template

class AttrTemplateTest : public CategoryPickTest {
protected:
    std::string shown_template() {
        return js_text(
            "var i = document.querySelector('.attr-template-select .ant-select-selection-item');"
            "return i ? (i.getAttribute('title') || i.textContent) : '';");
    }
    bool apply(AutomationEngine& e) { return e.attributes()._run_apply_product_attr_template_fast(0); }
};

TEST_F(AttrTemplateTest, AppliedByNameOrFirstAndFillsTheRows) {
    auto& e = make_engine("self", Json{{"template_name", "服装夏季模板"}});
    open("/web/smt/edit?id=S1001&flow=direct", ".attr-template-select");
    EXPECT_TRUE(apply(e)) << run_log();
    EXPECT_TRUE(logged("📋 引用属性信息模板：服装夏季模板")) << run_log();
    EXPECT_TRUE(logs_.has("  ✅ 已选择属性信息模板", LogLevel::Success));
    EXPECT_TRUE(e.product_data.value("_attr_template_applied", false));
    EXPECT_TRUE(wait_for([&] { return shown_template() == "服装夏季模板"; })) << shown_template();
    // The template filled the attribute rows.
    EXPECT_TRUE(wait_for([&] { return js_text("return document.querySelector('#attrInfo').innerText;").find("Quorrel") !=
                                      std::string::npos; }));

    // No name: the first template; the 引用模板 placeholder is found too.
    auto& e2 = make_engine("self");
    open("/web/smt/edit?id=S1002&flow=direct&ref_template=1", ".attr-template-select");
    ASSERT_TRUE(page_has(".attr-template-select .ant-select-selection-placeholder"));
    EXPECT_TRUE(apply(e2)) << run_log();
    EXPECT_TRUE(logged("📋 引用属性信息模板（选首项）")) << run_log();
    EXPECT_TRUE(wait_for([&] { return shown_template() == "家居通用模板"; })) << shown_template();
}

TEST_F(AttrTemplateTest, FailedPickLeavesNoMark) {
    auto& e = make_engine("self", Json{{"template_name", "没有这个模板"}});
    e.product_data["_attr_template_applied"] = true;
    open("/web/smt/edit?id=S1001&flow=direct", ".attr-template-select");
    EXPECT_FALSE(apply(e)) << run_log();
    EXPECT_TRUE(logs_.has("  ❌ 未能选择属性信息模板选项", LogLevel::Error)) << run_log();
    EXPECT_FALSE(e.product_data.contains("_attr_template_applied"));
    EXPECT_TRUE(shown_template().empty());

    // A page without the template select (hosted modes).
    auto& e2 = make_engine("full");
    e2.product_data["_attr_template_applied"] = true;
    open("/web/smtChoice/edit?id=F1001&flow=direct", ".attr-form");
    EXPECT_FALSE(apply(e2));
    EXPECT_TRUE(logs_.has("  ❌ 未找到产品属性模板下拉", LogLevel::Error)) << run_log();
    EXPECT_FALSE(e2.product_data.contains("_attr_template_applied"));
}

}  // namespace

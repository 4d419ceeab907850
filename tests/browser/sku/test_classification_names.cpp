// The SKU table's SKU分类 and 自定义名称 columns on the test ERP's edit page in headless Chromium:
// the header batch dialog (full-service modal and semi-hosted panel), the row-by-row fill over
// native and Ant selects, the one-script fill, the row menu's 应用到全部, the configured names and
// the chat model's English names through the fake chat endpoint.
#include "browser/sku/sku_edit_page_fixture.h"
#include "engine/automation_engine.h"
#include "fakes/fake_chat_endpoint.h"
#include "engine/clock.h"
#include "foundation/automation_aborted.h"
#include "foundation/json_util.h"
#include "sku/sku_module.h"
#include "support/short_pauses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;
using namespace std::chrono_literals;

namespace {

const char* const kNameLocator = "//div[@id='skuEditTable']//tbody//td[@data-column-index='1']//input[contains(@class,'g-form-component')]";

class SkuColumnsTest : public sku::test::SkuEditPageFixture {
protected:
    // Per row: [type, quantity, unit] as the cells hold them (native value, else the Ant
    // select's shown title).
    Json class_rows() {
        return script(R"JS(
return Array.from(document.querySelectorAll('td.sku-class-cell')).map(function (td) {
  var shown = function (cls) { var it = td.querySelector('.' + cls + ' .ant-select-selection-item'); return it ? it.getAttribute('title') || it.textContent : ''; };
  var t = td.querySelector('select.sku-class-type'), u = td.querySelector('select.sku-class-unit');
  return [t ? t.value : shown('sku-class-type'), td.querySelector('input[name="variationGoodsCode"]').value,
          u ? u.value : shown('sku-class-unit')];
});)JS");
    }
    static Json rows_of(int n, const Json& row) {
        Json out = Json::array();
        for (int i = 0; i < n; ++i) out.push_back(row);
        return out;
    }
    static Json step(const std::string& action, double wait = 2) {
        return {{"name", action}, {"action", action}, {"wait_time", wait}};
    }
    Json names() {
        return script("return Array.from(document.querySelectorAll('#skuEditTable tbody td[data-column-index=\"1\"] input'))"
                      ".map(function (el) { return el.value; });");
    }
    static Json name_step(const std::string& action, const std::string& locator = kNameLocator, double wait = 2) {
        return {{"name", action}, {"action", action}, {"locator", locator}, {"wait_time", wait}};
    }
    bool dialog_open() {
        return script("return !!Array.from(document.querySelectorAll(\"input[name='batchSkuCateNum'], .sku-class-panel\"))"
                      ".find(function (el) { return el.getClientRects().length > 0; });") == true;
    }
};

TEST_F(SkuColumnsTest, FullServiceBatchModalWritesEveryRow) {
    struct Case {
        const char* what;
        Json cfg;
        const char* flags;
        Json row;
        const char* done;
    };
    const std::vector<Case> cases{
        {"type 1 never writes the quantity; an empty unit is piece",
         {{"sku_classification_type", "1"}, {"sku_classification_count", "3"}, {"sku_classification_input_enabled", "1"}},
         "sku_rows=3",
         {"1", "", "100000015"},
         "✅ SKU分类批量已确定（单品单件 · 件/个 (piece/pieces) · 全部SKU）"},
        {"type 2 with the switch off leaves the page's quantity",
         {{"sku_classification_type", "2"}, {"sku_classification_count", "4"}, {"sku_classification_unit", "100078580"}},
         "sku_rows=3&sku_class_counts=5,5,5",
         {"2", "5", "100078580"},
         "✅ SKU分类批量已确定（同款多件 · 箱 (carton) · 全部SKU）"},
        {"type 3 with the switch on writes the quantity; the choice_ unit wins",
         {{"sku_classification_type", "3"},
          {"sku_classification_count", "4"},
          {"sku_classification_input_enabled", "1"},
          {"sku_classification_unit", "100078580"},
          {"choice_sku_classification_unit", "双 (pair)"}},
         "sku_rows=3",
         {"3", "4", "100000013"},
         "✅ SKU分类批量已确定（混合套装 ×4 · 双 (pair) · 全部SKU）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open_edit("full", c.flags);
        auto e = make_engine("full", c.cfg);
        EXPECT_TRUE(e->sku()._run_batch_sku_classification(step("批量填写SKU分类"), 2));
        EXPECT_EQ(class_rows(), rows_of(3, c.row));
        EXPECT_TRUE(logs_.has(c.done, LogLevel::Success));
        EXPECT_FALSE(dialog_open());
    }
}

TEST_F(SkuColumnsTest, BatchDialogThatStaysOpenFailsAndPagesWithoutTheColumnPass) {
    open_edit("full", "sku_rows=2&sku_class_stuck=1");
    auto e = make_engine("full");
    EXPECT_FALSE(e->sku()._run_batch_sku_classification(step("批量填写SKU分类"), 2));
    EXPECT_TRUE(logs_.has("⚠️ SKU分类批量弹窗仍在，可能未提交成功", LogLevel::Warning));

    // No header entry at all: the failure names it.
    open_edit("full", "sku_rows=2&sku_class=0");
    e = make_engine("full");
    EXPECT_FALSE(e->sku()._run_batch_sku_classification(step("批量填写SKU分类"), 1));
    EXPECT_TRUE(logs_.has("❌ 未找到「SKU分类」表头批量入口", LogLevel::Error));

    // A detection that found no column: both batch forms succeed without touching the page.
    e = make_engine("full");
    e->product_data["has_sku_classification"] = false;
    EXPECT_TRUE(e->sku()._run_batch_sku_classification(step("批量填写SKU分类"), 1));
    EXPECT_TRUE(e->sku()._run_choice_sku_classification_batch(step("半托管批量SKU分类"), 1));
    EXPECT_TRUE(in_log(*e, "⏭️ 跳过【批量填写SKU分类】（无 SKU 分类列）"));
}

TEST_F(SkuColumnsTest, SemiHostedPanelPicksAntSelectsAndWritesTheQuantity) {
    open_edit("full", "sku_rows=3&sku_class_batch=panel");
    auto e = make_engine("self", {{"choice_sku_classification_type", "2"}, {"choice_sku_classification_count", "6"}});
    EXPECT_TRUE(e->sku()._run_choice_sku_classification_batch(step("半托管批量SKU分类"), 2));
    EXPECT_EQ(class_rows(), rows_of(3, Json::array({"2", "6", "100000015"})));
    EXPECT_TRUE(logs_.has("✅ SKU分类批量已确定（同款多件 ×6 · 件/个 (piece/pieces)）", LogLevel::Success));
}

TEST_F(SkuColumnsTest, RowByRowFillsNativeAndAntCells) {
    const Json cfg{{"sku_classification_type", "3"},
                   {"sku_classification_count", "3"},
                   {"sku_classification_input_enabled", "yes"}};
    open_edit("full", "sku_rows=3");
    {
        auto e = make_engine("full", cfg);
        EXPECT_TRUE(e->sku().write_sku_classification_row_by_row());
        EXPECT_EQ(class_rows(), rows_of(3, Json::array({"3", "3", "100000015"})));
        EXPECT_TRUE(logs_.has("  ⚡ SKU分类逐行 ant-select：共 3 行，成功 3，失败 0 （混合套装 ×3 · 件/个 (piece/pieces)）",
                              LogLevel::Success));
    }
    open_edit("full", "sku_rows=2&sku_class_cells=ant");
    Json ant_cfg = cfg;
    ant_cfg["sku_classification_unit"] = "100000017";
    auto e = make_engine("full", ant_cfg);
    EXPECT_TRUE(e->sku().write_sku_classification_row_by_row());
    EXPECT_EQ(class_rows(), rows_of(2, Json::array({"混合套装", "3", "套 (set/sets)"})));
    EXPECT_TRUE(logs_.has("  ✅ 「SKU分类单位·行2」→ 「套 (set/sets)」", LogLevel::Success));
    // The page script reaches native selects only: Ant cells fail it.
    EXPECT_FALSE(e->sku()._js_batch_fill_sku_classification_all_rows());
    // Step form: the locator's cell holds the selects, the first is the type; no label, no pick.
    const std::string cell = "(//td[contains(@class,'sku-class-cell')])[2]";
    EXPECT_TRUE(e->sku()._pick_sku_ant_select_by_labels(
        Json{{"step_name", "类型"}, {"locator", cell}, {"action_value", "单品单件|1"}}, 2));
    EXPECT_EQ(class_rows()[1][0], "单品单件");
    EXPECT_FALSE(e->sku()._pick_sku_ant_select_by_labels(Json{{"locator", cell}, {"action_value", ""}}, 2));
    EXPECT_FALSE(e->sku()._pick_sku_ant_select_by_labels(Json{{"locator", "//nothing"}, {"action_value", "x"}}, 2));
    EXPECT_TRUE(logs_.has("  ⚠️ 「SKU分类」未找到 ant-select", LogLevel::Warning));
}

// Tables that draw only the rows in view (a windowed list with native cells, antd's virtual
// table with Ant selects around an InputNumber): every row gets its own classification.
TEST_F(SkuColumnsTest, RowByRowReachesEveryRowOfAWindowedList) {
    const Json cfg{{"sku_classification_type", "3"},
                   {"sku_classification_count", "3"},
                   {"sku_classification_input_enabled", "yes"}};
    for (const std::string table : {"virtual", "antd_virtual", "render&sku_row_keys=none"}) {
        SCOPED_TRACE(table);
        open_edit("full", "sku_rows=24&sku_table=" + table);
        auto e = make_engine("full", cfg);
        EXPECT_TRUE(e->sku().write_sku_classification_row_by_row()) << e->get_run_log_text();
        EXPECT_EQ(state_column("class_type"), Json(std::vector<std::string>(24, "3")));
        EXPECT_EQ(state_column("class_count"), Json(std::vector<std::string>(24, "3")));
        EXPECT_EQ(state_column("class_unit"), Json(std::vector<std::string>(24, "100000015")));
        EXPECT_TRUE(in_log(*e, "  ⚡ SKU分类逐行 ant-select：共 24 行，成功 24，失败 0"));
    }
}

// The page-script fill on a windowed list: the script sees the mounted rows only, so each row is
// brought on screen and filled in turn; rows without a key are found by their place in the list.
TEST_F(SkuColumnsTest, PageScriptFillReachesEveryRowOfAWindowedList) {
    const Json cfg{{"sku_classification_type", "2"},
                   {"sku_classification_count", "2"},
                   {"sku_classification_input_enabled", "1"},
                   {"sku_classification_unit", "100000014"}};
    for (const std::string keys : {"", "&sku_row_keys=none"}) {
        SCOPED_TRACE(keys);
        open_edit("full", "sku_rows=24&sku_table=virtual" + keys);
        auto e = make_engine("full", cfg);
        EXPECT_TRUE(e->sku()._js_batch_fill_sku_classification_all_rows()) << e->get_run_log_text();
        EXPECT_EQ(state_column("class_type"), Json(std::vector<std::string>(24, "2")));
        EXPECT_EQ(state_column("class_count"), Json(std::vector<std::string>(24, "2")));
        EXPECT_EQ(state_column("class_unit"), Json(std::vector<std::string>(24, "100000014")));
        EXPECT_TRUE(in_log(*e, "  ⚡ SKU分类 JS 批量：共 24 行，成功 24，失败 0"));
    }
}

TEST_F(SkuColumnsTest, PageScriptFillAndApplyToAll) {
    open_edit("full", "sku_rows=4");
    {
        auto e = make_engine("full", {{"sku_classification_type", "2"},
                                      {"sku_classification_count", "2"},
                                      {"sku_classification_input_enabled", "1"},
                                      {"sku_classification_unit", "100000014"}});
        EXPECT_TRUE(e->sku()._js_batch_fill_sku_classification_all_rows());
        EXPECT_EQ(class_rows(), rows_of(4, Json::array({"2", "2", "100000014"})));
    }
    // Without an open row menu the apply-to-all click finds nothing.
    auto e = make_engine("full");
    EXPECT_FALSE(e->sku()._click_sku_classification_apply_all(step("点击SKU分类应用到全部"), 0.5));
    EXPECT_TRUE(logs_.has("  ⚠️ 未找到「应用到全部」菜单项", LogLevel::Warning));
    // Row 1 changed, its menu opened: 应用到全部 copies it to every row.
    script("var s = document.querySelector('td.sku-class-cell select.sku-class-type');"
           "s.value = '1'; s.dispatchEvent(new Event('change', {bubbles: true}));");
    script("document.querySelector('td.sku-class-cell i.icon_send').click();");
    EXPECT_TRUE(e->sku()._click_sku_classification_apply_all(step("点击SKU分类应用到全部"), 2));
    EXPECT_EQ(class_rows(), rows_of(4, Json::array({"1", "2", "100000014"})));
}

// The row menu as antd's Dropdown: rendered at the end of the body, animated, its item's menu id
// antd's own; a menu closed before stays in the page, hidden, and belongs to another row.
TEST_F(SkuColumnsTest, ApplyToAllOnAnAntdDropdownMenu) {
    open_edit("full", "sku_rows=3&sku_class_menu=ant&sku_class_counts=4,7,");
    auto e = make_engine("full");
    const auto open_menu = [&](int row) {
        script("document.querySelectorAll('td.sku-class-cell i.icon_send')[arguments[0]].click();", {row});
    };
    const auto menus = [&](const char* which) {
        return script(std::string("return document.querySelectorAll('div.ant-dropdown") + which +
                      " li[data-menu-id$=\"-all\"]').length;");
    };
    // Row 1's menu opened and closed again: it stays, hidden.
    open_menu(0);
    ASSERT_TRUE(wait_for([&] { return menus(":not(.ant-dropdown-hidden)") == 1; }));
    open_menu(0);
    ASSERT_TRUE(wait_for([&] { return menus(".ant-dropdown-hidden") == 1; }));
    // Row 2's menu: its 应用到全部 copies row 2 to every row.
    open_menu(1);
    ASSERT_TRUE(wait_for([&] { return menus(":not(.ant-dropdown-hidden)") == 1; }));
    EXPECT_TRUE(e->sku()._click_sku_classification_apply_all(step("点击SKU分类应用到全部"), 2));
    EXPECT_TRUE(wait_for([&] { return class_rows() == rows_of(3, Json::array({"", "7", ""})); })) << class_rows();
}

// 检测SKU分类区域: the quantity inputs, else a SKU分类 header (an antd table whose classification
// cells hold antd widgets without named inputs), else no classification.
TEST_F(SkuColumnsTest, DetectionFindsTheColumnByItsInputsOrItsHeader) {
    struct Case {
        std::string mode, flags;
        bool found;
    } cases[] = {{"full", "sku_rows=2", true},
                 {"full", "sku_rows=2&sku_table=antd", true},
                 {"full", "sku_rows=24&sku_table=antd_virtual", true},
                 {"self", "sku_rows=2&sku_barcode_decoy=1", false}};  // no quantity inputs, no header
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        open_edit(c.mode, c.flags);
        auto e = make_engine(c.mode);
        Json st{{"name", "检测SKU分类区域"}, {"action", "检测SKU分类区域"}, {"wait_time", 1}};
        EXPECT_EQ(e->_execute_step_impl(st, "阶段4"), StepResult::ok);
        EXPECT_EQ(e->product_data["has_sku_classification"], c.found);
        EXPECT_TRUE(in_log(*e, c.found ? "✅ 检测到 SKU 分类项，可执行后续 SKU 分类步骤" : "检测到该链接无SKU分类项，跳过SKU分类的相关步骤"));
    }
}

TEST_F(SkuColumnsTest, OneCallFillDetectsTheColumnAndFillsEveryRow) {
    open_edit("full", "sku_rows=3&sku_class_counts=1,1,1");
    auto e = make_engine("full", {{"sku_classification_type", "2"},
                                  {"sku_classification_count", "3"},
                                  {"sku_classification_input_enabled", "1"},
                                  {"sku_classification_unit", "100000017"}});
    EXPECT_TRUE(sku_of(*e)._run_sku_classification_fast(Json::object(), 1));
    EXPECT_EQ(e->product_data["has_sku_classification"], true);
    EXPECT_EQ(class_rows(), rows_of(3, Json::array({"2", "3", "100000017"})));
    EXPECT_TRUE(logs_.has("✅ SKU分类填写完成（逐行 ant-select 批量）", LogLevel::Success));

    open_edit("self", "sku_rows=2&sku_barcode_decoy=1");  // no quantity inputs at all
    e = make_engine("self");
    EXPECT_TRUE(sku_of(*e)._run_sku_classification_fast(Json::object(), 0.5));
    EXPECT_EQ(e->product_data["has_sku_classification"], false);
}

// The unit selects hold all 35 units; an antd Select renders them through its virtual list,
// about eight at a time. Picks below the first screen, above the current one when the list
// opens at the selected unit, and 米 (meter) whose short label 米 is also in 厘米 (centimeter).
TEST_F(SkuColumnsTest, AntUnitSelectsReachEveryUnitOfTheirVirtualList) {
    open_edit("full", "sku_rows=1&sku_class_cells=ant");
    struct Case {
        const char* what;
        const char* unit;
        const char* shown;
    } cases[] = {{"the 35th unit, far below the first screen", "100078558", "码 (yard/yards)"},
                 {"the default unit, above the list's end where it now opens", "", "件/个 (piece/pieces)"},
                 {"an exact label before a label holding the short one", "100000010", "米 (meter)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = make_engine("full", {{"sku_classification_type", "1"}, {"sku_classification_unit", c.unit}});
        EXPECT_TRUE(e->sku().write_sku_classification_row_by_row()) << e->get_run_log_text();
        EXPECT_EQ(class_rows(), rows_of(1, Json::array({"单品单件", "", c.shown})));
    }
    // A label that is none of the units: the whole list is looked through, then the pick fails.
    script("window.__listEnd = false; document.addEventListener('scroll', function (ev) { var h = ev.target;"
           " if (h.classList && h.classList.contains('rc-virtual-list-holder') &&"
           " h.scrollTop + h.clientHeight >= h.scrollHeight - 2) window.__listEnd = true; }, true);");
    auto e = make_engine("full");
    const std::string unit = "(//td[contains(@class,'sku-class-cell')])[1]//div[contains(@class,'sku-class-unit')]";
    EXPECT_FALSE(e->sku()._pick_sku_ant_select_by_labels(
        Json{{"step_name", "SKU分类单位"}, {"locator", unit}, {"action_value", "立方英尺 (cubic feet)"}}, 2));
    EXPECT_TRUE(logs_.has("  ⚠️ 「SKU分类单位」弹层内未找到选项（期望: 立方英尺 (cubic feet)）", LogLevel::Warning));
    EXPECT_TRUE(wait_for([&] { return script("return window.__listEnd;") == true; }));
    EXPECT_EQ(class_rows()[0][2], "米 (meter)");
}

// A stop while the unit list scrolls ends the pick at once: nothing is chosen.
TEST_F(SkuColumnsTest, AStopWhileTheUnitListScrollsEndsThePick) {
    open_edit("full", "sku_rows=1&sku_class_cells=ant");
    auto clock = std::make_shared<ManualClock>();
    next_clock_ = clock;
    auto e = make_engine("full");
    bool stopped = false;
    // Every engine pause lasts its real time; once the list has scrolled, the run is stopped.
    clock->on_sleep([&](double) {
        std::this_thread::sleep_for(100ms);
        if (!stopped && script("var h = document.querySelector('div.ant-select-dropdown:not(.ant-select-dropdown-hidden)"
                               " .rc-virtual-list-holder'); return !!h && h.scrollTop > 0;") == true) {
            stopped = true;
            e->is_running = false;
        }
    });
    const std::string unit = "//div[contains(@class,'sku-class-unit')]";
    script("document.querySelector('td.sku-class-cell .sku-class-unit').scrollIntoView({block: 'center', inline: 'center'});");
    EXPECT_THROW(e->sku()._pick_sku_ant_select_by_labels(
                     Json{{"step_name", "SKU分类单位"}, {"locator", unit}, {"action_value", "码 (yard/yards)"}}, 2),
                 AutomationAborted);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(class_rows()[0][2], "");
    EXPECT_FALSE(logs_.contains("弹层内未找到选项"));
}

// Native unit selects with all 35 units: the page-script fill and the semi-hosted panel take the
// unit itself, not an earlier unit whose label holds its short label (吨 in 英吨 (long ton), 米 in
// 厘米 (centimeter)).
TEST_F(SkuColumnsTest, UnitPicksPreferTheExactUnitOverOneHoldingItsShortLabel) {
    // The panel's unit select opens on its last unit and antd scrolls its option list there: the
    // pick reads the options after its 0.35 s pause for the opening, the pause being the wait.
    quorrel::test::RealToolkitPauses real_pauses;
    open_edit("full", "sku_rows=2");
    auto e = make_engine("full", {{"sku_classification_type", "1"}, {"sku_classification_unit", "100000020"}});
    EXPECT_TRUE(e->sku()._js_batch_fill_sku_classification_all_rows());
    EXPECT_EQ(class_rows(), rows_of(2, Json::array({"1", "", "100000020"})));

    // The panel keeps its last unit between openings: 厘米 (centimeter) is not 米 (meter).
    open_edit("full", "sku_rows=2&sku_class_batch=panel");
    for (const auto& [unit, want] : {std::pair{"100078581", "100078581"}, std::pair{"100000010", "100000010"}}) {
        next_clock_ = std::make_shared<ScaledClock>(1.0);
        e = make_engine("self", {{"choice_sku_classification_type", "1"}, {"choice_sku_classification_unit", unit}});
        EXPECT_TRUE(e->sku()._run_choice_sku_classification_batch(step("半托管批量SKU分类"), 2));
        EXPECT_EQ(class_rows(), rows_of(2, Json::array({"1", "1", want}))) << unit;
    }
}

TEST_F(SkuColumnsTest, ConfiguredNamesFillTheirRowsAndTheRemainingNameTheRest) {
    open_edit("self", "sku_rows=5");
    {
        auto e = make_engine("self", {{"sku_custom_name_1", "Alpha"},
                                      {"sku_custom_name_2", "Beta"},
                                      {"sku_custom_name_4", "Delta"},
                                      {"sku_custom_name_remaining", "Rest"}});
        EXPECT_TRUE(e->sku().fill_sku_custom_names(name_step("批量填入SKU自定义名称")));
        EXPECT_EQ(names(), Json::array({"Alpha", "Beta", "Delta", "Rest", "Rest"}));
        EXPECT_TRUE(in_log(*e, "📝 找到 5 个SKU名称输入框，配置了 3 个名称"));
    }
    {
        // No name 1: only the remaining name counts, from row 1 on.
        open_edit("self", "sku_rows=3");
        auto e = make_engine("self", {{"sku_custom_name_2", "Beta"}, {"sku_custom_name_remaining", "All"}});
        EXPECT_TRUE(e->sku().fill_sku_custom_names(name_step("批量填入SKU自定义名称")));
        EXPECT_EQ(names(), Json::array({"All", "All", "All"}));
    }
    {
        // Nothing configured: success without looking for the inputs.
        auto e = make_engine("self");
        EXPECT_TRUE(e->sku().fill_sku_custom_names(name_step("批量填入SKU自定义名称", "//nothing")));
        EXPECT_TRUE(in_log(*e, "⏭️ 跳过步骤【批量填入SKU自定义名称】（未配置SKU自定义名称）"));
    }
    auto e = make_engine("self", {{"sku_custom_name_1", "Alpha"}});
    EXPECT_FALSE(e->sku().fill_sku_custom_names(name_step("批量填入SKU自定义名称", "//input[@name='none']", 0.3)));
    EXPECT_TRUE(logs_.has("❌ 未找到SKU名称输入框", LogLevel::Error));
}

// Name inputs under neither the name customName nor the placeholder 自定义名称, in lists that
// draw part of their rows: every row is found by the step's locator (the stage file's), or by
// the table's name column when the step's locator finds the inputs elsewhere.
TEST_F(SkuColumnsTest, ConfiguredNamesReachEveryRowWhateverTheInputsAreNamed) {
    Json want = Json::array();
    for (int i = 0; i < 24; ++i) want.push_back(i == 0 ? "Alpha" : "Rest");
    for (const std::string table : {"virtual", "render&sku_row_keys=none"}) {
        for (const std::string locator : {std::string(kNameLocator), std::string("//input[@maxlength='20']")}) {
            SCOPED_TRACE(table + " " + locator);
            open_edit("self", "sku_rows=24&sku_name_col=alias&sku_table=" + table);
            auto e = make_engine("self", {{"sku_custom_name_1", "Alpha"}, {"sku_custom_name_remaining", "Rest"}});
            EXPECT_TRUE(e->sku().fill_sku_custom_names(name_step("批量填入SKU自定义名称", locator)));
            EXPECT_EQ(state_column("custom_name"), want);
            EXPECT_TRUE(in_log(*e, "✅ 成功填入 24 个SKU名称（共 24 行）")) << e->get_run_log_text();
        }
    }
}

TEST_F(SkuColumnsTest, ModelNamesReplaceTheFilledRowsOnly) {
    std::mutex mu;
    std::string reply = "Large\nCup\nABCDEFGHIJKLMNOPQR";
    quorrel::test::FakeChatEndpoint fake([&](const std::string&) {
        std::lock_guard<std::mutex> lock(mu);
        return reply;
    });
    open_edit("self", "sku_rows=5&sku_names=黑色大号,,白色/黑色杯子,,卡其色长款");
    auto e = make_engine("self", {{"enable_ai_sku_name_edit", "1"}});
    e->deepseek = fake.client();
    Json rec = name_step("AI编辑SKU名称");
    EXPECT_EQ(e->sku().edit_sku_names_with_ai(rec), StepResult::ok);
    EXPECT_EQ(names(), Json::array({"Large Black", "", "Cup White", "", "ABCDEFGHIJKLMN Khaki"}));
    ASSERT_EQ(fake.prompts().size(), 1u);
    const std::string prompt = fake.prompts()[0];
    EXPECT_NE(prompt.find("exactly 3 numbered lines"), std::string::npos);
    EXPECT_NE(prompt.find("卡其色长款"), std::string::npos);
    EXPECT_TRUE(logs_.has("✅ 行 1（原: 黑色大号）→ Large Black", LogLevel::Success));

    // No answer: the failure carries the client's reason and the page keeps its names.
    {
        std::lock_guard<std::mutex> lock(mu);
        reply.clear();
    }
    open_edit("self", "sku_rows=2&sku_names=黑色,白色");
    e = make_engine("self", {{"enable_ai_sku_name_edit", "1"}});
    e->deepseek = fake.client();
    rec = name_step("AI编辑SKU名称");
    EXPECT_EQ(e->sku().edit_sku_names_with_ai(rec), StepResult::failed);
    EXPECT_TRUE(logs_.contains("❌ AI编辑SKU名称失败："));
    EXPECT_EQ(names(), Json::array({"黑色", "白色"}));

    // Gates: switch off, model switched off, empty names.
    struct Gate {
        Json cfg;
        const char* flags;
        const char* reason;
    };
    const std::vector<Gate> gates{
        {Json::object(), "sku_rows=2&sku_names=黑色",
         "请在 💰价格信息 勾选「AI编辑SKU名称」并保存配置；当前 enable_ai_sku_name_edit=''"},
        {{{"enable_ai_sku_name_edit", "1"}, {"deepseek_enabled", false}}, "sku_rows=2&sku_names=黑色",
         "高级设置中已关闭 DeepSeek / AI"},
        {{{"enable_ai_sku_name_edit", "1"}}, "sku_rows=2",
         "页面上「自定义名称」输入框均为空，请先填写或从其它步骤生成后再执行本步骤"},
    };
    for (const auto& g : gates) {
        open_edit("self", g.flags);
        e = make_engine("self", g.cfg);
        e->deepseek = fake.client();
        rec = name_step("AI编辑SKU名称");
        EXPECT_EQ(e->sku().edit_sku_names_with_ai(rec), StepResult::step_skipped) << g.reason;
        EXPECT_EQ(rec.value("__ai_skip_reason", ""), g.reason);
    }
}

TEST_F(SkuColumnsTest, AStopDuringTheNamesStepEndsItStopped) {
    open_edit("self", "sku_rows=2");
    auto e = make_engine("self", {{"sku_custom_name_1", "Alpha"}});
    e->_bind_browser_abort_check();
    Json rec = name_step("批量填入SKU自定义名称", "//input[@name='never-there']", 60);
    StepResult r = StepResult::ok;
    std::thread worker([&] { r = e->execute_step(rec, "阶段4-价格库存"); });
    std::this_thread::sleep_for(800ms);
    e->is_running = false;
    worker.join();
    browser_->abort_check = nullptr;
    EXPECT_EQ(r, StepResult::stopped);
    EXPECT_FALSE(logs_.contains("❌ 批量填入SKU自定义名称失败"));
}

}  // namespace

// AI names on a windowed list, its rows keyed or not: every row's name is read by the row walk
// (the rows out of view too), the filled ones go to the model and every row is written back.
TEST_F(SkuColumnsTest, ModelNamesReachEveryRowOfAWindowedList) {
    quorrel::test::FakeChatEndpoint fake([](const std::string&) { return std::string("Large\nCup\nShirt"); });
    std::string names_flag = "黑色大号,白色";
    for (int i = 2; i < 23; ++i) names_flag += ",";
    names_flag += ",红色";
    std::vector<std::string> want(24, "");
    want[0] = "Large Black";
    want[1] = "Cup White";
    want[23] = "Shirt Red";
    for (const std::string keys : {"", "&sku_row_keys=none"}) {
        SCOPED_TRACE(keys);
        open_edit("self", "sku_rows=24&sku_table=virtual&sku_names=" + names_flag + keys);
        auto e = make_engine("self", {{"enable_ai_sku_name_edit", "1"}});
        e->deepseek = fake.client();
        Json rec = name_step("AI编辑SKU名称");
        const size_t asked = fake.prompts().size();
        ASSERT_EQ(e->sku().edit_sku_names_with_ai(rec), StepResult::ok) << e->get_run_log_text();
        EXPECT_EQ(state_column("custom_name"), Json(want));
        ASSERT_EQ(fake.prompts().size(), asked + 1);
        EXPECT_NE(fake.prompts().back().find("红色"), std::string::npos);
        EXPECT_TRUE(logs_.has("✅ AI 编辑 SKU 名称完成，已改写并写入 24 个（空行未改写）", LogLevel::Success));
    }
}

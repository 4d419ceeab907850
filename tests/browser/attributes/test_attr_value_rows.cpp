// The attribute form rows and the number and text value rows on the test ERP's edit page, in
// headless Chromium: titles and required marks across the areas, row kinds, the chosen text of
// a number row, stale placeholders, the wrapped select committed without ESC, the number pass
// without rules and with a unit rule, the single-row fillers and the folded further area.
#include "attributes/attribute_module.h"
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "foundation/browser_automation.h"
#include "foundation/mapping_rule_ttl.h"
#include "browser/engine/engine_browser_fixture.h"
#include "support/browser_harness.h"
#include "support/command_counter.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;
using namespace std::chrono_literals;
using webdriver::By;
namespace fs = std::filesystem;

namespace {

class AttrValueRowsTest : public engine::test::EngineBrowserFixture {
protected:
    void TearDown() override {
        module_ = nullptr;
        EngineBrowserFixture::TearDown();
    }

    AutomationEngine& make_engine(const std::string& mode, Json cfg = Json::object()) {
        make_mode_engine(mode, std::move(cfg), 1.0, attributes::plug_in_attribute_module);
        module_ = dynamic_cast<attributes::AttributeModule*>(&engine_->attributes());
        return *engine_;
    }
    attributes::AttributeModule& mod() { return *module_; }
    attributes::AttrFormRows& rows() { return module_->rows(); }

    void open(const std::string& path) {
        ASSERT_TRUE(s().navigate(erp_->url(path)));
        ASSERT_TRUE(wait_for([&] { return page_has(".attr-form .required-attrs"); })) << path;
    }
    bool page_has(const std::string& css) {
        auto r = s().execute("return !!document.querySelector(arguments[0]);", {css});
        return r && r->truthy();
    }
    webdriver::Element el(const std::string& css) {
        auto r = s().find(By::css(css));
        EXPECT_TRUE(r) << css;
        return r ? *r : webdriver::Element{};
    }
    webdriver::Element row(const std::string& item_class) { return el("." + item_class + " .ant-form-item-row"); }
    std::string input_value(const std::string& item_class) {
        auto r = s().execute("var i = document.querySelector(arguments[0]); return i ? i.value : null;",
                             {"." + item_class + " input.ant-input, ." + item_class + " input.ant-input-number-input"});
        return r && r->json().is_string() ? r->json().get<std::string>() : "<none>";
    }
    std::string shown_unit(const std::string& item_class) {
        auto r = s().execute("var i = document.querySelector(arguments[0]); return i ? i.textContent : '';",
                             {"." + item_class + " .unit-select .ant-select-selection-item"});
        return r ? r->text() : "";
    }
    // Saves the draft; the form the page sent with its first save (null when none arrived).
    Json saved_form() {
        if (!el(".save-publish-btn").click()) return Json();
        Json saved;
        const bool arrived = wait_for([&] {
            auto st = erp_->state();
            if (!st || (*st)["saves"].empty()) return false;
            saved = (*st)["saves"][0]["form"];
            return true;
        });
        EXPECT_TRUE(arrived) << "no save arrived";
        return saved;
    }
    int count_of(const std::string& message) {
        int n = 0;
        for (const auto& l : logs_.snapshot()) n += l.message == message ? 1 : 0;
        return n;
    }
    Json rules_in_config() {
        auto parsed = json::parse(engine_->config.value("empty_attr_select_rules", std::string("[]")));
        return parsed ? *parsed : Json::array();
    }
    static const Json* rule_for(const Json& list, const std::string& title) {
        for (const auto& r : list)
            if (r.value("title", "") == title) return &r;
        return nullptr;
    }

    attributes::AttributeModule* module_ = nullptr;
};


TEST_F(AttrValueRowsTest, TitlesRequiredMarksAndKinds) {
    make_engine("full");
    open("/web/smtChoice/edit?id=F1001&flow=direct");
    auto zero = engine_->_dom_probe_zero_implicit_wait();  // as the fillers\' callers run
    ASSERT_TRUE(mod().value_rows()._ensure_other_attrs_expanded());
    struct Case {
        const char* item;
        const char* title;
        bool required, numeric, plain, dsel;
    };
    const Case cases[] = {
        {"value-row-power", "最大输出功率", true, true, false, false},        // the form item's own mark
        {"value-row-length", "长度(Length)*", true, true, false, false},      // span.required in the title
        {"value-row-spec", "规格型号", true, false, true, false},              // a bare * span
        {"value-row-style", "风格(Style)", true, false, false, true},          // span.attr-label.required
        {"value-row-lining", "衬里材质(Lining Material)", true, false, false, false},  // span.required in label-wrapper
        {"value-row-weight", "产品净重", false, true, false, false},           // optional
        {"value-row-capacity", "容量(Capacity)", true, true, false, false},   // ancestor ant-form-item-required
    };
    for (const auto& c : cases) {
        auto r = row(c.item);
        EXPECT_EQ(rows()._read_attr_form_row_label(r), c.title) << c.item;
        EXPECT_EQ(rows()._is_required_attr_form_row(r), c.required) << c.item;
        EXPECT_EQ(rows()._row_looks_like_numeric_unit_attr(r), c.numeric) << c.item;
        EXPECT_EQ(rows()._row_looks_like_plain_value_only_attr(r), c.plain) << c.item;
        EXPECT_EQ(rows()._row_uses_d_selector(r), c.dsel) << c.item;
    }
    // The row of a placeholder, and the checkbox group's row.
    auto ph = el(".value-row-lining .ant-select-selection-placeholder");
    EXPECT_EQ(rows()._get_form_item_label_text_from_placeholder(ph), "衬里材质(Lining Material)");
    auto group = el(".season-checkbox-group");
    EXPECT_EQ(rows()._read_attr_form_row_label(rows()._checkbox_group_form_row(group)), "适用季节(Season)");
    // The lining decoy is dropped from the placeholder entries; the other empty selects stay.
    auto entries = rows()._collect_empty_placeholder_entries(
        "//div[contains(@class,'required-attrs')]//span[contains(@class,'ant-select-selection-placeholder')]");
    std::vector<std::string> labels;
    for (const auto& e : entries) labels.push_back(e.label);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "衬里材质(Lining Material)"), 0);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "品牌(Brand Name)"), 1);
}

// Both number inputs the ERP shows: a plain input in div.input-number-wrapper, and antd's
// InputNumber (input.ant-input-number-input) beside the unit select, which is no percentage of a
// material composition.
TEST_F(AttrValueRowsTest, NumberPassWithoutRulesFillsOneAndKeepsTheUnit) {
    // Plain and antd number inputs, also laid out in a flex-y-center block with their unit select
    // (no percent sign: a number row, not a composition row).
    for (const std::string variant : {"", "&number_input=antd", "&number_flex=1", "&number_input=antd&number_flex=1"}) {
        SCOPED_TRACE(variant);
        ASSERT_TRUE(erp_->reset());
        auto& e = make_engine("self");
        open("/web/smt/edit?id=S1001&flow=direct" + variant);
        auto zero = engine_->_dom_probe_zero_implicit_wait();  // as the fillers\' callers run
        auto power = row("value-row-power");
        EXPECT_FALSE(rows()._row_looks_like_material_composition_from_row(power));
        EXPECT_TRUE(rows()._row_looks_like_numeric_unit_attr(power));
        EXPECT_EQ(rows()._read_chosen_from_attr_row(power), "");  // the unit W alone is no value
        // A value already in an unmapped row is kept: the default 1 is for empty rows only.
        ASSERT_TRUE(e.dom_probes()._input_gform_value(
            el(".value-row-length input.ant-input, .value-row-length input.ant-input-number-input"), "60", 0));
        ASSERT_TRUE(wait_for([&] { return input_value("value-row-length") == "60"; }, 2s));
        Json step = Json::object();
        ASSERT_TRUE(mod().value_rows()._empty_attr_rules_need_numeric_unit_pass(step));
        auto roots = mod().value_rows()._attr_numeric_unit_scan_roots(step);
        ASSERT_EQ(roots, std::vector<std::string>{"//div[contains(@class,'required-attrs')]"});
        int filled = mod().value_rows()._run_attr_numeric_unit_pass(roots, step);
        EXPECT_EQ(filled, 2);  // 最大输出功率, 规格型号
        EXPECT_EQ(input_value("value-row-length"), "60");
        EXPECT_EQ(shown_unit("value-row-length"), "mm");
        EXPECT_EQ(input_value("value-row-power"), "1");
        EXPECT_EQ(shown_unit("value-row-power"), "W");
        EXPECT_EQ(rows()._read_chosen_from_attr_row(power), "1 W");
        EXPECT_EQ(input_value("value-row-spec"), "1");
        EXPECT_EQ(input_value("value-row-weight"), "");  // optional rows are never filled
        Json learned = rules_in_config();
        const Json* p = rule_for(learned, "最大输出功率");
        ASSERT_TRUE(p);
        EXPECT_EQ((*p)["value"], "1");
        EXPECT_EQ((*p)["unit"], "W");
        EXPECT_FALSE(rule_for(learned, "长度(Length)*"));
        ASSERT_TRUE(rule_for(learned, "规格型号"));
        EXPECT_EQ((*rule_for(learned, "规格型号"))["unit"], "");
        EXPECT_EQ(e._learned_fields.count("empty_attr_select_rules"), 1u);
        EXPECT_TRUE(logs_.has("✅ 已填属性数值「最大输出功率」: 1", LogLevel::Success));

        // A second pass finds the values in place: nothing typed, nothing learned.
        std::string before = e.config["empty_attr_select_rules"];
        mod().value_rows()._run_attr_numeric_unit_pass(roots, step);
        EXPECT_EQ(e.config["empty_attr_select_rules"], before);

        // The save keeps what was typed and the units shown.
        const Json saved = saved_form();
        EXPECT_EQ(saved["attr_power"], "1");
        EXPECT_EQ(saved["attr_power_unit"], "W");
        EXPECT_EQ(saved["attr_length"], "60");
        EXPECT_EQ(saved["attr_length_unit"], "mm");
        EXPECT_EQ(saved["attr_spec_no"], "1");
        EXPECT_EQ(saved["attr_weight_opt"], "");
    }
}

TEST_F(AttrValueRowsTest, UnitRulePicksCentimetreAndKeepsTheRule) {
    Json rules = Json::array({{{"title", "长度"}, {"value", "5"}, {"unit", "cm"}, {"locked", true},
                               {"created_at", "2025-01-01T00:00:00"}}});
    auto& e = make_engine("self", {{"empty_attr_select_rules", rules.dump()}});
    open("/web/smt/edit?id=S1001&flow=direct");
    auto zero = engine_->_dom_probe_zero_implicit_wait();  // as the fillers\' callers run
    ASSERT_EQ(shown_unit("value-row-length"), "mm");
    Json step = Json::object();
    ASSERT_TRUE(mod().value_rows()._empty_attr_rules_need_numeric_unit_pass(step));
    std::set<std::string> handled;
    mod().value_rows()._fill_attr_numeric_unit_rows("//div[contains(@class,'required-attrs')]", step, &handled);
    EXPECT_EQ(input_value("value-row-length"), "5");
    EXPECT_TRUE(wait_for([&] { return shown_unit("value-row-length") == "cm"; }, 2s));
    EXPECT_FALSE(page_has(".ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option"));
    EXPECT_EQ(rows()._read_chosen_from_attr_row(row("value-row-length")), "5 cm");
    const Json list = rules_in_config();
    const Json* kept = rule_for(list, "长度");
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["value"], "5");
    EXPECT_EQ((*kept)["unit"], "cm");
    (void)e;
}

// A rule value typed over a value already in the row, on a row that renders its value again on
// blur (the clear's blur brings the old value back before the typing): the value is read back and
// written once more, and the success line tells what the row shows.
TEST_F(AttrValueRowsTest, RuleValueOverAnOldValueIsReadBack) {
    Json rules = Json::array({{{"title", "长度"}, {"value", "5"}, {"unit", "cm"}, {"locked", true},
                               {"created_at", "2025-01-01T00:00:00"}}});
    auto& e = make_engine("self", {{"empty_attr_select_rules", rules.dump()}});
    open("/web/smt/edit?id=S1001&flow=direct&number_blur_validate=1");
    auto zero = engine_->_dom_probe_zero_implicit_wait();
    ASSERT_TRUE(e.dom_probes()._input_gform_value(el(".value-row-length input.ant-input"), "60", 0));
    ASSERT_TRUE(wait_for([&] { return input_value("value-row-length") == "60"; }, 2s));
    Json step = Json::object();
    std::set<std::string> handled;
    mod().value_rows()._fill_attr_numeric_unit_rows("//div[contains(@class,'required-attrs')]", step, &handled);
    EXPECT_EQ(input_value("value-row-length"), "5");
    EXPECT_TRUE(logs_.has("✅ 已填属性数值「长度(Length)*」: 5", LogLevel::Success)) << e.get_run_log_text();
    // The form holds what the input shows.
    EXPECT_EQ(saved_form()["attr_length"], "5");
}

TEST_F(AttrValueRowsTest, OnlyOptionRulesSkipThePassUnlessOnlyIfMapped) {
    make_engine("self", {{"empty_attr_select_rules", "颜色|红色"}});
    EXPECT_FALSE(mod().value_rows()._empty_attr_rules_need_numeric_unit_pass(Json::object()));
    EXPECT_TRUE(mod().value_rows()._empty_attr_rules_need_numeric_unit_pass({{"optional_empty_select_only_if_mapped", true}}));
}

TEST_F(AttrValueRowsTest, FoldedAreaOpenedOnceAndSingleNumberRowFilled) {
    make_engine("full");
    open("/web/smtChoice/edit?id=F1001&flow=direct");
    auto zero = engine_->_dom_probe_zero_implicit_wait();  // as the fillers\' callers run
    auto area = el(".other-attrs");
    EXPECT_EQ(*area.css_value("display"), "none");
    ASSERT_TRUE(mod().value_rows()._ensure_other_attrs_expanded());
    EXPECT_EQ(*area.css_value("display"), "block");
    EXPECT_FALSE(page_has(".text-align-right span.link"));
    EXPECT_TRUE(mod().value_rows()._ensure_other_attrs_expanded());  // already open: no link needed

    auto capacity = row("value-row-capacity");
    ASSERT_TRUE(mod().value_rows()._fill_single_required_numeric_row(capacity, "容量(Capacity)"));
    EXPECT_EQ(input_value("value-row-capacity"), "1");
    EXPECT_TRUE(logs_.has("✅ 已填属性数值「容量(Capacity)」: 1 (ml)", LogLevel::Success));
    EXPECT_FALSE(mod().value_rows()._fill_single_required_numeric_row(capacity, "容量(Capacity)"));  // has a value now
    EXPECT_FALSE(mod().value_rows()._fill_single_required_numeric_row(row("value-row-weight"), "产品净重"));  // optional
}

TEST_F(AttrValueRowsTest, PlainRowFillerRewritesARevertedValue) {
    make_engine("self");
    open("/web/smt/edit?id=S1001&flow=direct&attr_plain_reverts_once=1");
    auto zero = engine_->_dom_probe_zero_implicit_wait();  // as the fillers\' callers run
    ASSERT_TRUE(mod().value_rows()._fill_single_required_plain_attr_row(row("value-row-spec"), "规格型号"));
    EXPECT_TRUE(wait_for([&] { return input_value("value-row-spec") == "1"; }, 2s));
    EXPECT_TRUE(logs_.has("✅ 已填属性文本「规格型号」: 1", LogLevel::Success));
}

// A rule value the row's input does not take (it keeps only digits) is named in a line, by the
// pass and by the single-row filler, and counts as no fill; a value it takes is filled.
TEST_F(AttrValueRowsTest, AValueTheInputDoesNotShowIsNamedNotFilled) {
    for (const std::string value : {"A-12", "12"}) {
        SCOPED_TRACE(value);
        const bool taken = value == "12";
        Json rules = Json::array({{{"title", "规格型号"}, {"value", value}, {"locked", true},
                                   {"created_at", "2025-01-01T00:00:00"}}});
        make_engine("self", {{"empty_attr_select_rules", rules.dump()}});
        const std::string page = "/web/smt/edit?id=S1001&flow=direct&attr_plain_digits=1";
        open(page);
        {
            auto zero = engine_->_dom_probe_zero_implicit_wait();
            std::set<std::string> handled;
            mod().value_rows()._fill_attr_numeric_unit_rows("//div[contains(@class,'required-attrs')]", Json::object(),
                                                            &handled);
        }
        EXPECT_EQ(input_value("value-row-spec"), "12");
        EXPECT_EQ(logs_.contains("⚠️ 属性值未写入「规格型号」: A-12（输入框显示「12」）"), !taken) << engine_->get_run_log_text();
        EXPECT_EQ(logs_.contains("✅ 已填属性数值「规格型号」: " + value), taken) << engine_->get_run_log_text();

        open(page);
        auto zero = engine_->_dom_probe_zero_implicit_wait();
        EXPECT_EQ(mod().value_rows()._fill_single_required_plain_attr_row(row("value-row-spec"), "规格型号"), taken);
        EXPECT_EQ(input_value("value-row-spec"), "12");
        EXPECT_EQ(logs_.has("✅ 已填属性文本「规格型号」: " + value, LogLevel::Success), taken) << engine_->get_run_log_text();
        if (!taken) EXPECT_EQ(count_of("⚠️ 属性值未写入「规格型号」: A-12（输入框显示「12」）"), 2);
    }
}

// Inputs that show what they took formatted (a number with thousands separators once out of
// focus, a model number in capitals): the value counts as filled by what it means, through the
// single-row fillers and the pass alike, and the form holds it.
TEST_F(AttrValueRowsTest, AValueTheInputShowsFormattedIsFilled) {
    Json rules = Json::array({{{"title", "最大输出功率"}, {"value", "1500"}, {"unit", "W"}, {"locked", true},
                               {"created_at", "2025-01-01T00:00:00"}},
                              {{"title", "规格型号"}, {"value", "ab-12"}, {"locked", true},
                               {"created_at", "2025-01-01T00:00:00"}}});
    make_engine("self", {{"empty_attr_select_rules", rules.dump()}});
    const std::string page = "/web/smt/edit?id=S1001&flow=direct&attr_value_format=1";
    ASSERT_TRUE(erp_->reset());
    open(page);
    {
        auto zero = engine_->_dom_probe_zero_implicit_wait();
        EXPECT_TRUE(mod().value_rows()._fill_single_required_numeric_row(row("value-row-power"), "最大输出功率"));
        EXPECT_TRUE(mod().value_rows()._fill_single_required_plain_attr_row(row("value-row-spec"), "规格型号"));
    }
    EXPECT_EQ(input_value("value-row-power"), "1,500");
    EXPECT_EQ(input_value("value-row-spec"), "AB-12");
    EXPECT_TRUE(logs_.has("✅ 已填属性数值「最大输出功率」: 1500 (W)", LogLevel::Success)) << engine_->get_run_log_text();
    EXPECT_TRUE(logs_.has("✅ 已填属性文本「规格型号」: ab-12", LogLevel::Success));
    EXPECT_FALSE(logs_.contains("⚠️ 属性值未写入"));
    const Json saved = saved_form();
    EXPECT_EQ(saved["attr_power"], "1500");
    EXPECT_EQ(saved["attr_spec_no"], "AB-12");

    // The pass types the model number key by key and reads it back the same way.
    ASSERT_TRUE(erp_->reset());
    open(page);
    auto zero = engine_->_dom_probe_zero_implicit_wait();
    std::set<std::string> handled;
    mod().value_rows()._fill_attr_numeric_unit_rows("//div[contains(@class,'required-attrs')]", Json::object(), &handled);
    EXPECT_EQ(input_value("value-row-spec"), "AB-12");
    EXPECT_TRUE(logs_.has("✅ 已填属性数值「规格型号」: ab-12", LogLevel::Success)) << engine_->get_run_log_text();
    EXPECT_FALSE(logs_.contains("⚠️ 属性值未写入"));
}

TEST_F(AttrValueRowsTest, WrappedSelectCommittedWithoutEscape) {
    auto& e = make_engine("self");
    open("/web/smt/edit?id=S1001&flow=direct");
    auto zero = engine_->_dom_probe_zero_implicit_wait();  // as the fillers\' callers run
    auto style = row("value-row-style");
    EXPECT_TRUE(rows()._attr_form_row_has_product_attr_error(style));
    // A scanned row that showed no empty placeholder looks it up only when resolved for a fill.
    attributes::AttrSnapshotRow snap;
    snap.row = style;
    snap.label = "风格(Style)";
    EXPECT_TRUE(rows()._snap_row_get_placeholder(snap).empty());
    EXPECT_FALSE(rows()._resolve_required_empty_select_placeholder(snap).empty());
    EXPECT_FALSE(rows()._snap_row_get_placeholder(snap).empty());
    auto select = el(".value-row-style .ant-select.in-selector");
    ASSERT_TRUE(e.page_widgets()._open_ant_select_dropdown(select, true));
    ASSERT_TRUE(wait_for([&] { return page_has(".ant-select-dropdown:not(.ant-select-dropdown-hidden) [title='复古(Vintage)']"); }));
    ASSERT_TRUE(el(".ant-select-dropdown:not(.ant-select-dropdown-hidden) [title='复古(Vintage)']").click());
    EXPECT_TRUE(rows()._attr_form_row_has_product_attr_error(style));  // the pick alone leaves the message
    rows()._commit_d_selector_row_after_pick(&s(), style, select);
    EXPECT_TRUE(wait_for([&] { return !rows()._attr_form_row_has_product_attr_error(style); }, 2s));
    EXPECT_EQ(rows()._read_chosen_from_attr_row(style), "复古(Vintage)");
}

TEST_F(AttrValueRowsTest, LeftoverPlaceholderIsFiltered) {
    auto& e = make_engine("self");
    open("/web/smt/edit?id=S1001&flow=direct");
    auto zero = engine_->_dom_probe_zero_implicit_wait();  // as the fillers\' callers run
    auto select = el(".value-row-lining .ant-select");
    ASSERT_TRUE(e.page_widgets()._open_ant_select_dropdown(select, true));
    ASSERT_TRUE(wait_for([&] { return page_has(".ant-select-dropdown:not(.ant-select-dropdown-hidden) [title='棉(Cotton)']"); }));
    ASSERT_TRUE(el(".ant-select-dropdown:not(.ant-select-dropdown-hidden) [title='棉(Cotton)']").click());
    ASSERT_TRUE(wait_for([&] { return page_has(".value-row-lining .leftover-placeholder"); }));
    auto leftover = el(".value-row-lining .leftover-placeholder");
    auto empty = el(".value-row-style .ant-select-selection-placeholder");
    {
        // All of them in one script.
        quorrel::test::CommandCounter sent;
        auto kept = rows()._filter_truly_empty_placeholders({leftover, empty});
        EXPECT_EQ(sent.count(), 1) << ::testing::PrintToString(sent.sent());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0], empty);
    }
    {
        // A placeholder gone from the page among them: the others are still judged, one by one.
        auto clone = s().execute("const c = arguments[0].cloneNode(true); document.body.appendChild(c); return c;", {empty});
        ASSERT_TRUE(clone && clone->element());
        const webdriver::Element gone = *clone->element();
        ASSERT_TRUE(s().execute("arguments[0].remove();", {gone}));
        auto kept = rows()._filter_truly_empty_placeholders({gone, leftover, empty});
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0], empty);
    }
    EXPECT_EQ(rows()._read_chosen_from_placeholder(leftover), "棉(Cotton)");
    std::set<std::string> skip;
    rows()._seed_skip_labels_for_filled_attr_placeholders({leftover, empty}, skip);
    EXPECT_TRUE(attributes::AttrFormRows::_attr_label_in_skip_set(skip, "衬里材质(Lining Material) "));
    EXPECT_FALSE(attributes::AttrFormRows::_attr_label_in_skip_set(skip, "风格(Style)"));
}

TEST_F(AttrValueRowsTest, HarvestLearnsFilledRowsWithoutOverwriting) {
    Json rules = Json::array({{{"title", "产地"}, {"option", "美国(Origin)"}, {"locked", true},
                               {"created_at", "2025-01-01T00:00:00"}}});
    auto& e = make_engine("self", {{"empty_attr_select_rules", rules.dump()}});
    open("/web/smt/edit?id=S1001&flow=direct");
    auto zero = engine_->_dom_probe_zero_implicit_wait();  // as the fillers\' callers run
    // The template fills brand, origin, material and season.
    auto tpl = el(".attr-template-select");
    ASSERT_TRUE(e.page_widgets()._open_ant_select_dropdown(tpl, true));
    ASSERT_TRUE(wait_for([&] { return page_has(".ant-select-dropdown:not(.ant-select-dropdown-hidden) [title='家居通用模板']"); }));
    ASSERT_TRUE(el(".ant-select-dropdown:not(.ant-select-dropdown-hidden) [title='家居通用模板']").click());
    ASSERT_TRUE(wait_for([&] { return page_has(".value-row-lining") && !rows()._read_chosen_from_attr_row(
                                                   el(".required-attrs .attr-form-item .ant-form-item-row")).empty(); }));
    ASSERT_TRUE(mod().value_rows()._fill_single_required_numeric_row(row("value-row-power"), "最大输出功率"));
    e._learned_fields.clear();
    e.config["empty_attr_select_rules"] = rules.dump();

    int learned = mod().rules()._learn_filled_attr_mappings_from_scope(attributes::AttrFormRows::REQUIRED_AREA);
    Json list = rules_in_config();
    ASSERT_TRUE(rule_for(list, "品牌(Brand Name)"));
    EXPECT_EQ((*rule_for(list, "品牌(Brand Name)"))["option"], "无品牌(NoBrand)");
    EXPECT_EQ((*rule_for(list, "材质(Material)"))["option"], "陶瓷(Ceramic)");  // the main material item may be learned here
    EXPECT_EQ((*rule_for(list, "适用季节(Season)"))["option"], "四季通用");
    EXPECT_EQ((*rule_for(list, "最大输出功率"))["unit"], "W");
    EXPECT_EQ((*rule_for(list, "产地"))["option"], "美国(Origin)");  // an existing rule is never overwritten
    EXPECT_FALSE(rule_for(list, "产地(Origin)"));
    EXPECT_EQ(learned, 4);
    EXPECT_EQ(e._learned_fields.count("empty_attr_select_rules"), 1u);
    EXPECT_NE(e.get_run_log_text().find("📝 已从页面已填属性补学 4 条映射（可在模板信息中修改）"), std::string::npos);
}

TEST_F(AttrValueRowsTest, SeaHostedPassCoversEveryAreaOnce) {
    auto& e = make_engine("haituo");
    open("/web/smtlocalProduct/edit?id=H1001&flow=direct");
    auto zero = engine_->_dom_probe_zero_implicit_wait();  // as the fillers\' callers run
    auto roots = mod().value_rows()._attr_numeric_unit_scan_roots(Json::object(), true);
    EXPECT_EQ(roots, (std::vector<std::string>{"//div[contains(@class,'required-attrs')]",
                                               "//div[contains(@class,'other-attrs')]",
                                               "//div[contains(@class,'product-attrs')]",
                                               "//div[contains(@class,'smtDynamicAttr2')]"}));
    EXPECT_EQ(mod().value_rows()._attr_numeric_unit_scan_roots(Json::object(), true, "", true),
              std::vector<std::string>{"//div[contains(@class,'required-attrs')]"});
    // The dynamic area lies inside the form too: its row is reached once.
    int filled = mod().value_rows()._run_attr_numeric_unit_pass(
        {"//form", "//div[contains(@class,'smtDynamicAttr2')]", "//div[contains(@class,'other-attrs')]"}, Json::object());
    EXPECT_EQ(filled, 5);  // 最大输出功率, 长度, 规格型号, 容量, 包装长度
    EXPECT_EQ(input_value("value-row-capacity"), "1");
    EXPECT_EQ(input_value("value-row-pkg"), "1");
    EXPECT_EQ(rows()._read_chosen_from_attr_row(row("value-row-pkg")), "1 inch");
    EXPECT_EQ(rule_for(rules_in_config(), "包装长度(Package Length)") != nullptr, true);
    (void)e;
}

}  // namespace

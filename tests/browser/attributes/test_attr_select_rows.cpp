// Material composition, the high-concern chemicals row and the attribute select rows on the test
// ERP's edit page, in headless Chromium: only the first of three material rows filled at 100 %, a
// 60 % choice completed, the checkbox and radio forms; 无(None) in the multiple and single
// chemicals widgets, an existing tag left alone, the first option without a none option; every
// select row kind filled and read back; a wrapped select whose message never clears, and one whose
// message is antd's form validation.
#include "attributes/attribute_module.h"
#include "browser/engine/engine_browser_fixture.h"
#include "engine/automation_engine.h"
#include "support/command_counter.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::engine;
using webdriver::By;

namespace {

const std::string kEdit = "/web/smtChoice/edit?id=F1001&flow=direct";

class AttrSelectRowsTest : public engine::test::EngineBrowserFixture {
protected:
    AutomationEngine& make_engine(Json cfg = Json::object()) {
        make_mode_engine("full", std::move(cfg), 1.0, attributes::plug_in_attribute_module);
        module_ = dynamic_cast<attributes::AttributeModule*>(&engine_->attributes());
        return *engine_;
    }
    attributes::AttributeModule& mod() { return *module_; }

    void open(const std::string& flags = "") {
        ASSERT_TRUE(s().navigate(erp_->url(kEdit + flags)));
        ASSERT_TRUE(wait_for([&] { return js_json("return !!document.querySelector('.attr-form .required-attrs');") == true; }));
    }
    Json js_json(const std::string& script, const std::vector<webdriver::Arg>& args = {}) {
        auto r = s().execute(script, args);
        return r ? r->json() : Json();
    }
    // The form item whose attribute title starts with the text.
    webdriver::Element item(const std::string& title) {
        auto r = s().execute("var l = document.querySelectorAll('.attr-form-item');"
                             "for (var i = 0; i < l.length; i++) { var t = l[i].querySelector('.attr-label');"
                             "  if (t && t.textContent.indexOf(arguments[0]) === 0) return l[i]; } return null;",
                             {title});
        auto e = r ? r->element() : std::nullopt;
        EXPECT_TRUE(e) << title;
        return e ? *e : webdriver::Element{};
    }
    webdriver::Element row(const std::string& title) {
        auto r = s().execute("return arguments[0].querySelector('.ant-form-item-row');", {item(title)});
        auto e = r ? r->element() : std::nullopt;
        return e ? *e : webdriver::Element{};
    }
    // (material, percentage) of each composition row.
    Json material_rows() {
        return js_json(R"JS(
return Array.from(document.querySelectorAll('.material-row')).map(function (r) {
  var c = r.querySelector('.ant-select-selection-item');
  return [c ? c.textContent : '', r.querySelector('input.input-number').value];
});
)JS");
    }
    Json chosen_tags(const std::string& title) {
        return js_json("return Array.from(arguments[0].querySelectorAll('.ant-select-selection-item'))"
                       ".map(function (e) { return e.textContent; });",
                       {item(title)});
    }
    std::string run_log() { return engine_ ? engine_->get_run_log_text() : ""; }

    attributes::AttributeModule* module_ = nullptr;
};

// ---- material composition

TEST_F(AttrSelectRowsTest, MaterialFillsOnlyTheFirstRowAt100) {
    struct Case {
        const char* flags;
        const char* setting;
        Json rows;
    };
    const Case cases[] = {
        // 棉,80: the keyword's option; the percentage written is always 100.
        {"&material=rows", "棉,80", Json::array({{"棉(Cotton)", "100"}, {"", ""}, {"", ""}})},
        // A choice at 60 % without a keyword: a plain select takes its first option, then 100.
        {"&material=rows&material_preset=60", "", Json::array({{"棉(Cotton)", "100"}, {"", ""}, {"", ""}})},
        // The keyword's option already shown: kept, only the percentage completed.
        {"&material=rows&material_preset=60", "涤纶，60", Json::array({{"涤纶(Polyester)", "100"}, {"", ""}, {"", ""}})},
        // A keyword the list lacks: the first option, with the warning.
        {"&material=rows", "羊毛,100", Json::array({{"棉(Cotton)", "100"}, {"", ""}, {"", ""}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flags) + " / " + c.setting);
        make_engine(Json{{"material_composition", c.setting}});
        open(c.flags);
        EXPECT_TRUE(mod().material()._material_form_row_needs_fill(row("材质")));
        EXPECT_TRUE(mod().material()._fill_material_from_form_row(row("材质"))) << run_log();
        EXPECT_TRUE(wait_for([&] { return material_rows() == c.rows; })) << material_rows().dump() << run_log();
        EXPECT_FALSE(mod().material()._material_form_row_needs_fill(row("材质")));
        // Filled: nothing more happens.
        EXPECT_FALSE(mod().material()._fill_material_from_form_row(row("材质")));
        EXPECT_FALSE(mod().material()._material_any_control_busy);
        if (std::string(c.setting) == "羊毛,100")
            EXPECT_TRUE(logs_.has("  ⚠️ 材质选项未匹配「羊毛」，改选首项", LogLevel::Warning)) << run_log();
    }
}

TEST_F(AttrSelectRowsTest, MaterialCheckboxAndRadioFormsTakeTheFirstItem) {
    for (const std::string form : {"checkbox", "radio"}) {
        SCOPED_TRACE(form);
        make_engine();
        open("&material=" + form);
        EXPECT_TRUE(mod().material()._fill_material_from_form_row(row("材质"))) << run_log();
        EXPECT_TRUE(wait_for([&] {
            return js_json("var c = arguments[0].querySelectorAll('input:checked');"
                           "return c.length === 1 && c[0].closest('label').textContent === '棉(Cotton)';",
                           {item("材质")}) == true;
        })) << run_log();
        EXPECT_FALSE(mod().material()._material_any_control_busy);
    }
}

// ---- high-concern chemicals

TEST_F(AttrSelectRowsTest, HighConcernAnswersNoneInBothWidgets) {
    struct Case {
        const char* flags;
        Json tags;
    };
    const Case cases[] = {
        {"", Json::array({"无(None)"})},
        {"&high_concern=single", Json::array({"无(None)"})},
        // Already answered: left as it is (a second click would remove the tag).
        {"&high_concern_preset=1", Json::array({"无(None)"})},
        // No none option in a single select: the first option.
        {"&high_concern=single&high_concern_no_none=1", Json::array({"邻苯二甲酸盐(Phthalates)"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        auto& e = make_engine();
        open(c.flags);
        Json step{{"name", "选择高关注化学品-无"}, {"action", "点击"}, {"wait_time", 1}};
        EXPECT_EQ(e.execute_step(step, "阶段2-基础信息"), StepResult::ok) << run_log();
        EXPECT_TRUE(wait_for([&] { return chosen_tags("高关注化学品") == c.tags; })) << chosen_tags("高关注化学品").dump();
        // The field step now sees the answer and skips the select step after it; the answered
        // row is found and read by one script (the multiple-select test, its tag and the chosen
        // text together).
        Json field{{"name", "点击高关注化学品输入框"}, {"action", "点击"}, {"wait_time", 1}};
        quorrel::test::CommandCounter sent;
        EXPECT_EQ(e.execute_step(field, "阶段2-基础信息"), StepResult::skip_next) << run_log();
        EXPECT_LE(sent.count("POST /execute"), 2) << ::testing::PrintToString(sent.sent());
        EXPECT_EQ(chosen_tags("高关注化学品"), c.tags);
    }
}

// The step's answer on a wrapped chemicals row counts once the page has taken it: committed for
// the same answer when the red message stays after the pick, a failure when it never clears. A
// wrapped multiple select keeps its shown answer throughout: no pick ever removes its tag.
TEST_F(AttrSelectRowsTest, HighConcernStepCountsOnlyAnAnswerWhoseRedMessageCleared) {
    struct Case {
        const char* form;
        const char* flags;
        bool ok;
    };
    const Case cases[] = {
        {"hosted_chem_wrapped", "", true},
        {"hosted_chem_wrapped", "&dselector_stuck=1", false},
        {"hosted_chem_wrapped_multi", "", true},
        {"hosted_chem_wrapped_multi", "&dselector_stuck=1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.form) + c.flags);
        auto& e = make_engine();
        open(std::string("&attr_form=") + c.form + c.flags);
        Json step{{"name", "选择高关注化学品-无"}, {"action", "点击"}, {"wait_time", 1}};
        EXPECT_EQ(e.execute_step(step, "阶段2-基础信息") == StepResult::ok, c.ok) << run_log();
        EXPECT_EQ(chosen_tags("高关注化学品"), Json::array({"无(None)"}));
        EXPECT_EQ(js_json("return Number(arguments[0].querySelector('.d-selector').dataset.removals);", {item("高关注化学品")}), 0);
        EXPECT_EQ(mod().rows()._attr_form_row_has_product_attr_error(row("高关注化学品")), !c.ok) << run_log();
        EXPECT_EQ(logs_.has("✅ 已选择高关注化学品: 无(None)", LogLevel::Success), c.ok) << run_log();
        EXPECT_EQ(logs_.has("⚠️ 高关注化学品行内选「无(none)」未写入 DOM", LogLevel::Warning), !c.ok) << run_log();
    }
}

TEST_F(AttrSelectRowsTest, HighConcernStepsWithoutTheRow) {
    auto& e = make_engine();
    ASSERT_TRUE(s().navigate(erp_->url("/web/smt/modifyCategory?id=S1003")));
    Json field{{"name", "点击高关注化学品输入框"}, {"action", "点击"}, {"wait_time", 1}};
    EXPECT_EQ(e.execute_step(field, "阶段2-基础信息"), StepResult::ok) << run_log();
    Json pick{{"name", "选择高关注化学品-无"}, {"action", "点击"}, {"wait_time", 1}};
    EXPECT_NE(e.execute_step(pick, "阶段2-基础信息"), StepResult::ok) << run_log();
    EXPECT_TRUE(logs_.has("⚠️ 高关注化学品行内选「无(none)」未写入 DOM", LogLevel::Warning)) << run_log();
}

// ---- select rows

TEST_F(AttrSelectRowsTest, EverySelectRowKindIsFilledAndReadBack) {
    make_engine();
    open();
    auto zero = engine_->_dom_probe_zero_implicit_wait();
    auto& rows = mod().select_rows();
    struct Case {
        const char* title;
        const char* keyword;
        const char* shown;
    };
    const Case cases[] = {
        {"品牌", "Generic", "Generic"},                   // single select by keyword
        {"产地", "棉", "中国大陆(Origin)"},                // a keyword no option holds: the first option
        {"型号", "", "QR-001"},                           // auto-complete: the first suggestion
        {"高关注化学品", "其他", "其他(Other)"},           // multiple select
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_TRUE(rows._fill_ant_select_in_row_by_keyword(row(c.title), c.keyword, true)) << run_log();
        EXPECT_TRUE(wait_for([&] { return mod().rows()._read_chosen_from_attr_row(row(c.title)) == c.shown; }))
            << mod().rows()._read_chosen_from_attr_row(row(c.title));
    }
    // An auto-complete that shows a value counts as filled without a click.
    EXPECT_TRUE(rows._fill_ant_select_in_row_by_keyword(row("型号"), "QR-200S", true));
    EXPECT_EQ(mod().rows()._read_chosen_from_attr_row(row("型号")), "QR-001");

    // The wrapped select: picked, committed, its message gone; then left alone.
    EXPECT_EQ(rows._fill_d_selector_attr_row(row("风格"), {}, "复古"), "复古(Vintage)") << run_log();
    EXPECT_FALSE(mod().rows()._attr_form_row_has_product_attr_error(row("风格")));
    EXPECT_EQ(rows._fill_d_selector_attr_row(row("风格"), {}, "复古"), "复古(Vintage)");
}

// The wrapped select whose red message comes from antd's own form validation
// (ant-form-item-has-error, an explain list that leaves with antd's motion).
TEST_F(AttrSelectRowsTest, WrappedSelectWithAntdFormValidation) {
    make_engine();
    open("&dselector_error=form");
    auto zero = engine_->_dom_probe_zero_implicit_wait();
    ASSERT_EQ(js_json("return arguments[0].classList.contains('ant-form-item-has-error');", {item("风格")}), true);
    EXPECT_TRUE(mod().rows()._attr_form_row_has_product_attr_error(row("风格")));
    EXPECT_EQ(mod().select_rows()._fill_d_selector_attr_row(row("风格"), {}, "复古"), "复古(Vintage)") << run_log();
    EXPECT_FALSE(mod().rows()._attr_form_row_has_product_attr_error(row("风格")));
    EXPECT_EQ(js_json("return arguments[0].classList.contains('ant-form-item-has-error');", {item("风格")}), false);
}

TEST_F(AttrSelectRowsTest, WrappedSelectWhoseMessageStaysGivesNothing) {
    for (const char* flags : {"&dselector_stuck=1", "&dselector_stuck=1&dselector_error=form"}) {
        SCOPED_TRACE(flags);
        make_engine();
        open(flags);
        EXPECT_EQ(mod().select_rows()._fill_d_selector_attr_row(row("风格"), {}, "复古"), "") << run_log();
        EXPECT_TRUE(mod().rows()._attr_form_row_has_product_attr_error(row("风格")));
    }
}

TEST_F(AttrSelectRowsTest, SnapshotRowsOfTheRequiredArea) {
    make_engine(Json{{"material_composition", "陶瓷,100"}});
    open("&material=rows&lining_empty=1");
    auto& rows = mod().select_rows();
    attributes::AttrSnapshotRow material{.row = row("材质"), .label = "材质(Material)", .required = true};
    EXPECT_TRUE(rows._required_empty_select_still_empty(material));
    EXPECT_EQ(rows._fill_required_empty_select_row(material), "material-filled") << run_log();
    EXPECT_EQ(material.input_value, "100");
    EXPECT_EQ(material_rows()[0], Json::array({"陶瓷(Ceramic)", "100"}));

    attributes::AttrSnapshotRow chem{.row = row("高关注化学品"), .label = "高关注化学品(High-concerned Chemical)", .required = true};
    EXPECT_TRUE(rows._required_empty_select_still_empty(chem));
    EXPECT_EQ(rows._fill_required_empty_select_row(chem), "无(None)") << run_log();
    EXPECT_FALSE(rows._required_empty_select_still_empty(chem));

    // The area pass fills what is left: 品牌 and 产地 (first options), the wrapped 风格; the
    // season checkbox group and the lining row are left to other passes.
    const int n = rows._fill_remaining_required_empty_selects(browser_->driver().get());
    EXPECT_GE(n, 3) << run_log();
    for (const char* t : {"品牌", "产地", "风格"})
        EXPECT_FALSE(mod().rows()._read_chosen_from_attr_row(row(t)).empty()) << t << run_log();
    EXPECT_EQ(js_json("return arguments[0].querySelectorAll('input:checked').length;", {item("适用季节")}), 0);
    EXPECT_EQ(chosen_tags("衬里材质"), Json::array());
}

// The chemicals answer counts only once the page's red message under the row has gone: a wrapped
// chemicals row is committed for the same answer; one whose message never clears gives nothing.
TEST_F(AttrSelectRowsTest, ChemicalsAnswerCountsOnlyWithoutTheRedMessage) {
    for (const bool stuck : {false, true}) {
        SCOPED_TRACE(stuck);
        make_engine();
        open(std::string("&attr_form=hosted_chem_wrapped") + (stuck ? "&dselector_stuck=1" : ""));
        attributes::AttrSnapshotRow chem{.row = row("高关注化学品"), .label = "高关注化学品", .required = true};
        EXPECT_EQ(mod().select_rows()._fill_required_empty_select_row(chem), stuck ? "" : "无(None)") << run_log();
        EXPECT_EQ(mod().rows()._attr_form_row_has_product_attr_error(row("高关注化学品")), stuck) << run_log();
        // The row shows 无(None) either way: under a standing message it is still to be filled.
        EXPECT_EQ(chosen_tags("高关注化学品"), Json::array({"无(None)"}));
        EXPECT_EQ(mod().select_rows()._required_empty_select_still_empty(chem), stuck) << run_log();
    }
    // The area pass commits the wrapped row for the row's own default answer, which is no rule
    // of the seller's: nothing is learned for it (the first option of 品牌 is).
    make_engine();
    open("&attr_form=hosted_chem_wrapped");
    EXPECT_EQ(mod().select_rows()._fill_remaining_required_empty_selects(browser_->driver().get()), 2) << run_log();
    EXPECT_FALSE(mod().rows()._attr_form_row_has_product_attr_error(row("高关注化学品"))) << run_log();
    const std::string rules = engine_->config.value(attributes::AttrRules::SETTING, std::string());
    EXPECT_NE(rules.find("品牌"), std::string::npos) << rules;
    EXPECT_EQ(rules.find("高关注化学品"), std::string::npos) << rules;
}

}  // namespace

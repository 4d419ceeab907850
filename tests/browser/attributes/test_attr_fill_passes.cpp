// The attribute fills on the test ERP's table-built attribute forms, in headless Chromium: the
// empty-select loop (a select without options set aside, a rule's option used and not learned,
// an optional unticked checkbox group left alone, learned rules in the config document, the
// implicit wait restored, a query error named), the product-attribute snapshot path, the required re-check within
// its item budget, the hosted sweep with the province follow-up and its final check, and the
// bounded mapped passes.
#include "attributes/attribute_module.h"
#include "support/command_counter.h"
#include "browser/engine/engine_browser_fixture.h"
#include "engine/automation_engine.h"
#include "engine/product_keys.h"
#include "foundation/json_util.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/webdriver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace quorrel;
using namespace quorrel::engine;
using attributes::AttrFormRows;
using attributes::AttrRules;

namespace {

constexpr const char* kRequiredPlaceholders =
    "//div[contains(@class,'required-attrs')]//span[contains(@class,'ant-select-selection-placeholder')]";

class AttrFillPassesTest : public engine::test::EngineBrowserFixture {
protected:
    AutomationEngine& make_engine(const std::string& mode, Json cfg = Json::object()) {
        doc_ = dir_->path() / ("config_" + mode + ".json");
        {
            std::ofstream out(doc_);
            out << "{}";
        }
        cfg["_config_persist_path"] = doc_.string();
        make_mode_engine(mode, std::move(cfg), 1.0, attributes::plug_in_attribute_module);
        module_ = dynamic_cast<attributes::AttributeModule*>(&engine_->attributes());
        return *engine_;
    }
    attributes::AttributeModule& mod() { return *module_; }

    void open(const std::string& mode, const std::string& form, const std::string& flags = "") {
        const std::string path = mode == "self" ? "/web/smt/edit?id=S1001" : "/web/smtChoice/edit?id=F1001";
        ASSERT_TRUE(s().navigate(erp_->url(path + "&flow=direct&attr_form=" + form + flags)));
        ASSERT_TRUE(wait_for([&] { return js_json("return !!document.querySelector('.attr-form .required-attrs');") == true; }));
    }
    Json js_json(const std::string& script, const std::vector<webdriver::Arg>& args = {}) {
        auto r = s().execute(script, args);
        return r ? r->json() : Json();
    }
    // label -> what the row shows: select items joined by "|", an input's value, ticked boxes.
    Json shown() {
        return js_json(R"JS(
var out = {};
document.querySelectorAll('.attr-form .attr-form-item').forEach(function (it) {
  var l = it.querySelector('.attr-label'); if (!l) return;
  var parts = [];
  it.querySelectorAll('.ant-select-selection-item').forEach(function (e) { parts.push(e.textContent); });
  it.querySelectorAll('.input-number-wrapper input, input.ant-input:not(.ant-select-selection-search-input)').forEach(function (e) { if (e.value) parts.unshift(e.value); });
  it.querySelectorAll('.ant-checkbox-wrapper-checked').forEach(function (e) { parts.push(e.textContent); });
  out[l.textContent] = parts.join('|');
});
return out;
)JS");
    }
    std::string run_log() { return engine_ ? engine_->get_run_log_text() : ""; }
    // Info lines reach only the run log.
    bool in_run_log(const std::string& part) { return run_log().find(part) != std::string::npos; }
    int count(const std::string& message) {
        int n = 0;
        for (const auto& l : logs_.snapshot()) n += l.message == message ? 1 : 0;
        return n;
    }
    long long implicit_ms() {
        auto w = s().implicit_wait();
        return w ? static_cast<long long>(w->count()) : -1;
    }
    std::vector<attributes::RulePair> learned() {
        return AttrRules::_parse_empty_attr_rules(engine_->config.value(AttrRules::SETTING, std::string()));
    }
    static bool has_title(const std::vector<attributes::RulePair>& pairs, const std::string& title) {
        for (const auto& p : pairs)
            if (p.first == title) return true;
        return false;
    }
    Json document() {
        std::string error;
        auto d = json::read_file(doc_.string(), &error);
        return d ? *d : Json();
    }

    attributes::AttributeModule* module_ = nullptr;
    std::filesystem::path doc_;
};

Json loop_step(bool skip_if_not_found = false) {
    return Json{{"name", "循环处理空值选择框"},
                {"locator", kRequiredPlaceholders},
                {"attr_fill_scope", "required-only"},
                {"skip_if_not_found", skip_if_not_found}};
}

Json mapped_step(const std::string& scope) {
    return Json{{"name", "循环处理空值选择框"}, {"optional_empty_select_only_if_mapped", true}, {"attr_fill_scope", scope}};
}

// ---- the empty-select loop

TEST_F(AttrFillPassesTest, LoopFillsSelectsLearnsAutomaticPicksAndSetsAsideOneWithoutOptions) {
    struct Case {
        const char* rules;
        const char* colour;      // what 主体颜色 shows
        bool colour_learned;
    };
    const Case cases[] = {
        {"", "红色", true},                // first option, learned
        {"颜色|绿色", "绿色", false},       // the rule's option; a rule-driven pick is not learned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        make_engine("self", Json{{AttrRules::SETTING, c.rules}});
        open("self", "loop3");
        EXPECT_TRUE(mod().loop_fill_empty_selects(loop_step())) << run_log();
        const Json page = shown();
        EXPECT_EQ(page.value("风格", ""), "简约(Simple)") << page.dump();
        EXPECT_EQ(page.value("适用场景", ""), "") << page.dump();
        EXPECT_EQ(page.value("主体颜色", ""), c.colour) << page.dump();
        EXPECT_EQ(count("⚠️ 未找到下拉选项"), 1) << run_log();
        EXPECT_TRUE(in_run_log("ℹ️ 剩余空值下拉均无法自动选填（已跳过 1 项），结束循环")) << run_log();
        const auto rules = learned();
        EXPECT_TRUE(has_title(rules, "风格")) << engine_->config.dump();
        EXPECT_EQ(has_title(rules, "主体颜色"), c.colour_learned) << engine_->config.dump();
        EXPECT_FALSE(has_title(rules, "适用场景"));
        // Persisted at once into the run's config document.
        EXPECT_NE(document()["profiles"]["self"].value(AttrRules::SETTING, std::string()).find("风格"), std::string::npos)
            << document().dump();
        // The implicit wait is back at its normal value after the action.
        EXPECT_EQ(implicit_ms(), 2000);
    }
}

// An optional group nobody ticks is left as it is and fails nothing; the required one is ticked.
TEST_F(AttrFillPassesTest, LoopTicksRequiredGroupsFillsMaterialAndLeavesAnOptionalGroupAlone) {
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        make_engine("self", Json{{AttrRules::SETTING, "面料|麻"}});
        open("self", "loop_groups");
        EXPECT_TRUE(mod().loop_fill_empty_selects(loop_step(skip))) << run_log();
        const Json page = shown();
        EXPECT_EQ(page.value("材质(Material)", ""), "棉(Cotton)") << page.dump();
        EXPECT_EQ(page.value("面料", ""), "麻") << page.dump();  // the rule's item
        EXPECT_EQ(page.value("包装方式", ""), "") << page.dump();
        EXPECT_EQ(page.value("风格", ""), "简约(Simple)") << page.dump();
        EXPECT_FALSE(logs_.contains("整组未勾选")) << run_log();
        EXPECT_FALSE(in_run_log("⏭️ 跳过步骤")) << run_log();
        EXPECT_EQ(implicit_ms(), 2000);
    }
}

// Round trips of the loop, counted (no clock): each pass finds the empty placeholders and reads
// the label, select, row and row shape of each in one page script, so what is left is the fills'
// own commands and the group checks.
TEST_F(AttrFillPassesTest, LoopReadsEachPassInOneScript) {
    make_engine("self", Json{{AttrRules::SETTING, "颜色|绿色"}});
    open("self", "loop3");
    quorrel::test::CommandCounter sent;
    EXPECT_TRUE(mod().loop_fill_empty_selects(loop_step())) << run_log();
    EXPECT_EQ(shown().value("主体颜色", ""), "绿色");
    const int commands = sent.count() - sent.count("POST /timeouts");
    const int lookups = sent.count("POST /elements");
    // 34 on an idle machine (62 when each pass looked the placeholders up and read every fact
    // of the chosen one by a command of its own); the rest is room for the dropdown polls.
    EXPECT_LE(commands, 46) << ::testing::PrintToString(sent.sent());
    EXPECT_LE(lookups, 6) << "the start's look-ups and the group checks; none per pass";
}

// A placeholder query the browser refuses is named in the loop's warning.
TEST_F(AttrFillPassesTest, LoopNamesTheQueryError) {
    make_engine("self");
    open("self", "loop3");
    Json step = loop_step();
    step["locator"] = "//span[contains(@class,'ant-select-selection-placeholder')";  // unbalanced: no XPath
    step["fallback_locator"] = kRequiredPlaceholders;
    (void)mod().loop_fill_empty_selects(step);
    std::string warning;
    for (const auto& l : logs_.snapshot())
        if (l.message.rfind("⚠️ 查找空值选择框时出错: ", 0) == 0) warning = l.message;
    ASSERT_FALSE(warning.empty()) << run_log();
    EXPECT_NE(text::to_lower(warning).find("xpath"), std::string::npos) << warning;
}

TEST_F(AttrFillPassesTest, LoopWithNothingToDo) {
    for (const bool skip : {false, true}) {
        make_engine("self");
        open("self", "loop3");
        Json step = loop_step(skip);
        step["locator"] = "//div[contains(@class,'no-such-area')]//span";
        EXPECT_EQ(mod().loop_fill_empty_selects(step), skip);
        EXPECT_EQ(logs_.has("❌ 未找到空值选择框", LogLevel::Error), !skip) << run_log();
        EXPECT_EQ(implicit_ms(), 2000);
    }
}

// ---- the mapped sweeps

TEST_F(AttrFillPassesTest, ProductAttrsPathScansOnceFillsEveryRequiredRowAndSkipsOptionalRuleRows) {
    Json rules = Json::array({{{"title", "品牌"}, {"option", "Quorrel"}}});
    for (const char* t : {"款式", "图案", "领型", "袖长", "季节", "场景", "厚度"}) rules.push_back({{"title", t}, {"option", "红色"}});
    make_engine("self", Json{{AttrRules::SETTING, rules.dump()}});
    open("self", "pop");
    {
        auto zero = engine_->_dom_probe_zero_implicit_wait();
        auto snap = mod().snapshot_fill()._scan_product_attrs_snapshot();
        int material_rows = 0;
        for (const auto& r : snap.rows) {
            if (r.label.find("材质") != std::string::npos) ++material_rows;
            if (r.label == "重量") {
                EXPECT_TRUE(r.is_numeric);
                EXPECT_EQ(r.select_chosen, "g");
                EXPECT_FALSE(r.chosen.has_value());  // a unit alone does not fill the row
            }
        }
        EXPECT_EQ(material_rows, 1);  // labels differing only in white space: the first row only
        EXPECT_EQ(snap.checkbox_groups.size(), 1u);
    }
    EXPECT_TRUE(mod().loop_fill_empty_selects(mapped_step("Product_Attrs"))) << run_log();
    const Json page = shown();
    EXPECT_EQ(page.value("材质 (Material)", ""), "棉(Cotton)") << page.dump();
    EXPECT_EQ(page.value("品牌", ""), "无品牌(NoBrand)") << page.dump();
    EXPECT_EQ(page.value("重量", ""), "1|g") << page.dump();
    EXPECT_EQ(page.value("规格型号", ""), "1") << page.dump();
    EXPECT_EQ(page.value("适用人群", ""), "成人") << page.dump();
    EXPECT_EQ(page.value("面料", ""), "棉") << page.dump();
    EXPECT_EQ(page.value("中国省份(CN)", ""), "广东省(Guangdong)") << page.dump();
    for (const char* t : {"款式", "图案", "领型", "袖长", "季节", "场景", "厚度"}) EXPECT_EQ(page.value(t, "x"), "") << t;
    EXPECT_TRUE(in_run_log("⚡ POP 属性区：扫描完成 ")) << run_log();
    EXPECT_TRUE(logs_.has("✅ 映射填选: 品牌 → 无品牌(NoBrand)", LogLevel::Success)) << run_log();
    EXPECT_TRUE(in_run_log("ℹ️ 非必填属性留空跳过: 款式、图案、领型、袖长、季节、场景 等7项")) << run_log();
    EXPECT_EQ(engine_->product_data.value(std::string(product_keys::kSavePreflightSkipAttrsReverify), false), true);
    EXPECT_EQ(implicit_ms(), 2000);
}

TEST_F(AttrFillPassesTest, RecheckFillsWithinItsItemBudgetAndListsOnlyEmptyRows) {
    make_engine("self");
    open("self", "recheck5");
    ASSERT_TRUE(wait_for([&] { return js_json("return !!document.querySelector('.leftover-placeholder');") == true; }));
    auto& fill = mod().snapshot_fill();
    auto zero = engine_->_dom_probe_zero_implicit_wait();
    // A fill deadline no loaded machine reaches: the item budget alone stops the re-check.
    EXPECT_EQ(fill._verify_required_empty_product_attrs(AttrFormRows::PRODUCT_AREA, {}, Json::array(), Json{{"wait_time", 1}}, 0.8,
                                                        true, 600.0, 3),
              3)
        << run_log();
    Json page = shown();
    int filled = 0;
    for (const char* t : {"属性一", "属性二", "属性三", "属性四", "属性五"}) filled += page.value(t, "").empty() ? 0 : 1;
    EXPECT_EQ(filled, 3) << page.dump();
    EXPECT_EQ(page.value("已选属性", ""), "蓝色");
    // Without the budget the rest; the row with a choice is never listed.
    EXPECT_EQ(fill._verify_required_empty_product_attrs("", {}, Json::array(), Json::object()), 2) << run_log();
    EXPECT_FALSE(in_run_log("已选属性")) << run_log();
    EXPECT_EQ(fill._verify_required_empty_product_attrs("", {}, Json::array(), Json::object()), 0);
}

TEST_F(AttrFillPassesTest, HostedSweepSucceedsOnlyWhenEveryRequiredSelectIsFilled) {
    make_engine("full");
    open("full", "hosted");
    EXPECT_TRUE(mod().loop_fill_empty_selects(mapped_step("required_other_attrs"))) << run_log();
    const Json page = shown();
    EXPECT_EQ(page.value("品牌", ""), "无品牌(NoBrand)") << page.dump();
    EXPECT_EQ(page.value("产地", ""), "中国大陆(Origin)") << page.dump();
    EXPECT_EQ(page.value("高关注化学品", ""), "无(None)") << page.dump();
    EXPECT_EQ(page.value("风格", ""), "简约(Simple)") << page.dump();
    EXPECT_EQ(page.value("中国省份(CN)", ""), "广东省(Guangdong)") << page.dump();
    EXPECT_EQ(count("✅ 必填填选: 中国省份(CN) → 广东省(Guangdong)"), 1) << run_log();
    EXPECT_EQ(engine_->product_data.value(std::string(product_keys::kSavePreflightSkipAttrsReverify), false), true);
    // The learned picks reach the config document.
    EXPECT_NE(document()["profiles"]["full"].value(AttrRules::SETTING, std::string()).find("品牌"), std::string::npos)
        << document().dump() << run_log();

    make_engine("full");
    open("full", "hosted_left");
    EXPECT_FALSE(mod().loop_fill_empty_selects(mapped_step(""))) << run_log();
    EXPECT_TRUE(logs_.has("⚠️ 必填属性仍有未填下拉: 认证类型", LogLevel::Warning)) << run_log();
    EXPECT_FALSE(engine_->product_data.contains(std::string(product_keys::kSavePreflightSkipAttrsReverify)));
    EXPECT_EQ(implicit_ms(), 2000);
}

// The row passes of the hosted sweep read the title, required mark, shape and what every row
// shows with one page script; on a filled required area a pass sends two commands.
TEST_F(AttrFillPassesTest, HostedRowPassesReadTheRowsOnce) {
    make_engine("full");
    open("full", "hosted");
    ASSERT_TRUE(mod().loop_fill_empty_selects(mapped_step("required_other_attrs"))) << run_log();
    const Json before = shown();
    auto zero = engine_->_dom_probe_zero_implicit_wait();
    const int rows = js_json("return document.querySelectorAll('.required-attrs .ant-form-item-row').length;").get<int>();
    ASSERT_GT(rows, 3);
    quorrel::test::CommandCounter sent;
    const int selects = mod().select_rows()._fill_remaining_required_empty_selects(&s(), AttrFormRows::REQUIRED_AREA);
    const int after_selects = sent.count();
    const int numbers = mod().value_rows()._fill_required_empty_numeric_inputs(&s(), AttrFormRows::REQUIRED_AREA, Json::object());
    const int commands = sent.count();
    EXPECT_EQ(selects, 0);
    EXPECT_EQ(numbers, 0);
    EXPECT_EQ(shown(), before);
    // What each row shows (chosen text, red mark, placeholder, value input) is read with the
    // row facts as the pass begins: a filled area costs the row lookup and that one script.
    EXPECT_LE(after_selects, 2) << ::testing::PrintToString(sent.sent());
    EXPECT_LE(commands - after_selects, 2) << ::testing::PrintToString(sent.sent());
}

// The hosted sweep over the edit page's own required area (high-concern row answered before, as
// the listing's stage does): every row filled, the rows read by one script each.
TEST_F(AttrFillPassesTest, HostedSweepOfTheEditPageStaysWithinItsRoundTrips) {
    make_engine("full");
    ASSERT_TRUE(s().navigate(erp_->url("/web/smtChoice/edit?id=F1001&flow=direct")));
    ASSERT_TRUE(wait_for([&] { return js_json("return !!document.querySelector('.attr-form .required-attrs');") == true; }));
    const std::string row_xpath = std::string(AttrFormRows::REQUIRED_AREA) + "//div[contains(@class,'ant-form-item-row')]";
    {
        auto zero = engine_->_dom_probe_zero_implicit_wait();
        auto row = s().find(webdriver::By::xpath(row_xpath + "[.//span[contains(@class,'attr-label')][contains(.,'高关注化学品')]]"));
        ASSERT_TRUE(row);
        ASSERT_FALSE(engine_->page_widgets()._fill_ant_select_multi_in_row(*row, std::string("无(None)"), true).empty());
    }
    quorrel::test::CommandCounter sent;
    ASSERT_TRUE(mod().loop_fill_empty_selects(
        Json{{"name", "循环处理空值选择框"},
             {"locator", "//div[contains(@class,'required-attrs')]//span[contains(@class,'ant-select-selection-placeholder')]"},
             {"optional_empty_select_only_if_mapped", true},
             {"attr_fill_scope", "required_other_attrs"}}))
        << run_log();
    const int commands = sent.count();
    const Json page = shown();
    EXPECT_EQ(page.value("品牌(Brand Name)", ""), "无品牌(NoBrand)") << page.dump();
    EXPECT_EQ(page.value("材质(Material)", ""), "棉(Cotton)") << page.dump();
    EXPECT_EQ(page.value("风格(Style)", ""), "简约(Simple)") << page.dump();
    EXPECT_EQ(page.value("中国省份(CN)", ""), "广东省(Guangdong)") << page.dump();
    // About 140 on an idle machine (it was 330 when every read was a command of its own, 170
    // before the rows' state and the material item's layout were read in one script each); the
    // rest is room for the polls of the dropdown and validation waits on a loaded one.
    EXPECT_LE(commands, 190) << ::testing::PrintToString(sent.sent());

    // What a filled row shows, its red mark included, is one script a row.
    auto zero = engine_->_dom_probe_zero_implicit_wait();
    auto rows = s().find_all(webdriver::By::xpath(row_xpath));
    ASSERT_TRUE(rows);
    std::map<std::string, std::string> read;
    for (const auto& row : *rows) {
        const std::string label = mod().rows()._read_attr_form_row_label(row);
        sent.clear();
        bool red = true;
        read[label] = mod().rows()._read_chosen_from_attr_row(row, &red);
        EXPECT_EQ(sent.count(), 1) << label << ::testing::PrintToString(sent.sent());
        EXPECT_FALSE(red) << label;
    }
    EXPECT_EQ(read["产地(Origin)"], "中国大陆(Origin)");
    EXPECT_EQ(read["最大输出功率"], "1 W");
    EXPECT_EQ(read["规格型号"], "");  // a plain value is no chosen text
    EXPECT_EQ(read["高关注化学品(High-concerned Chemical)"], "无(None)");
}

TEST_F(AttrFillPassesTest, ProvinceRowMatchingItsRuleIsLeftAlone) {
    make_engine("full", Json{{AttrRules::SETTING, "中国省份|浙江"}});
    open("full", "province_set");
    auto zero = engine_->_dom_probe_zero_implicit_wait();
    EXPECT_FALSE(mod().mapped_fill()._fill_china_province_if_present_once());
    EXPECT_EQ(shown().value("中国省份(CN)", ""), "浙江省(Zhejiang)");
    EXPECT_FALSE(in_run_log("中国省份")) << run_log();
    // A rule naming another province re-picks the row.
    engine_->config[AttrRules::SETTING] = "中国省份|福建";
    EXPECT_TRUE(mod().mapped_fill()._fill_china_province_if_present_once()) << run_log();
    EXPECT_EQ(shown().value("中国省份(CN)", ""), "福建省(Fujian)");
}

// A stop requested while a sweep fills its rows ends the step as stopped before the next row:
// the rows after it stay untouched.
TEST_F(AttrFillPassesTest, StopMidSweepEndsTheStepStopped) {
    struct Case {
        const char* mode;
        const char* first_fill;  // the line that reports the first filled row
    };
    const Case cases[] = {
        {"self", "✅ 必填未映射项: "},  // the mapped passes
        {"full", "✅ 必填填选: "},      // the hosted sweep
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(erp_->reset());
        auto& e = make_engine(c.mode);
        open(c.mode, "mapped10");
        const auto forward = e.log_callback;
        e.log_callback = [&e, forward, first = std::string(c.first_fill)](const std::string& m, LogLevel l) {
            if (forward) forward(m, l);
            if (m.rfind(first, 0) == 0) e.is_running = false;
        };
        Json step = mapped_step("required-only");
        step["action"] = "循环处理空值选择框";
        step["locator"] = kRequiredPlaceholders;
        step["wait_time"] = 1;
        EXPECT_EQ(e.execute_step(step, "阶段2-基础信息"), StepResult::stopped) << run_log();
        const Json page = shown();
        EXPECT_FALSE(page.value("必选项1", "").empty()) << page.dump();
        for (int i = 2; i <= 10; ++i) EXPECT_EQ(page.value("必选项" + std::to_string(i), "x"), "") << page.dump();
        EXPECT_FALSE(in_run_log("✅ 属性快速填选完成")) << run_log();
    }
}

// A chemicals answer the page did not take (a wrapped select whose red message stands after the
// chemicals filler's pick) is filled again as a wrapped select, with the same answer. A wrapped
// multiple select that arrives with the answer under a red message that clears only when the row
// loses focus: the answer counts once the row has lost focus, and its tag is never clicked off.
TEST_F(AttrFillPassesTest, HostedSweepCommitsAWrappedChemicalsRow) {
    for (const auto& [form, flags] : std::vector<std::pair<std::string, std::string>>{
             {"hosted_chem_wrapped", ""},
             {"hosted_chem_wrapped_multi", ""},
             {"hosted_chem_wrapped_set", "&dselector_validate=blur"}}) {
        SCOPED_TRACE(form + flags);
        make_engine("full");
        open("full", form, flags);
        EXPECT_TRUE(mod().loop_fill_empty_selects(mapped_step("required-only"))) << run_log();
        EXPECT_EQ(shown().value("高关注化学品", ""), "无(None)") << shown().dump();
        auto r = s().execute("var l = document.querySelectorAll('.attr-form-item');"
                             "for (var i = 0; i < l.length; i++) if (l[i].textContent.indexOf('高关注化学品') >= 0)"
                             "  return l[i].querySelector('.ant-form-item-row'); return null;");
        ASSERT_TRUE(r && r->element());
        EXPECT_FALSE(mod().rows()._attr_form_row_has_product_attr_error(*r->element())) << run_log();
        EXPECT_EQ(js_json("return Number(arguments[0].querySelector('.d-selector').dataset.removals);", {*r->element()}), 0);
        EXPECT_FALSE(in_run_log("⚠️ 必填属性仍有未填下拉")) << run_log();
    }
}

// A chemicals answer the page never takes (its red message stays whatever is committed) is no
// answer: the hosted sweep fails naming the row, the mapped sweep logs no success for it, and
// neither marks the product to skip the re-check before the save.
TEST_F(AttrFillPassesTest, ChemicalsAnswerWhoseRedMessageStandsIsNotDone) {
    for (const std::string mode : {"full", "self"}) {
        SCOPED_TRACE(mode);
        make_engine(mode);
        open(mode, "hosted_chem_wrapped", "&dselector_stuck=1");
        EXPECT_EQ(mod().loop_fill_empty_selects(mapped_step("required-only")), mode == "self") << run_log();
        EXPECT_EQ(shown().value("高关注化学品", ""), "无(None)") << shown().dump();
        EXPECT_FALSE(in_run_log("✅ 必填填选: 高关注化学品")) << run_log();
        EXPECT_FALSE(in_run_log("✅ 必填未映射项: 高关注化学品")) << run_log();
        if (mode == "full") EXPECT_TRUE(in_run_log("⚠️ 必填属性仍有未填下拉: 高关注化学品")) << run_log();
        EXPECT_FALSE(engine_->product_data.contains(std::string(product_keys::kSavePreflightSkipAttrsReverify)));
    }
}

// The seller's chemicals rule in the rule pass, and the re-check before the save, count an answer
// only once the page has taken it: a wrapped row is committed for the same answer, one whose red
// message never clears is reported as not filled.
TEST_F(AttrFillPassesTest, RulePassAndRecheckCountAChemicalsAnswerOnlyOnceItStands) {
    const Json rules = Json::array({{{"title", "高关注化学品"}, {"option", "无(None)"}}});
    for (const bool stuck : {false, true}) {
        SCOPED_TRACE(stuck);
        const std::string flags = stuck ? "&dselector_stuck=1" : "";
        make_engine("full");
        open("full", "hosted_chem_wrapped", flags);
        {
            auto zero = engine_->_dom_probe_zero_implicit_wait();
            auto snap = mod().snapshot_fill()._scan_product_attrs_snapshot(AttrFormRows::REQUIRED_AREA);
            mod().snapshot_fill()._fill_product_attrs_from_snapshot(snap, Json::object(), false, rules, {});
        }
        EXPECT_EQ(shown().value("高关注化学品", ""), "无(None)") << shown().dump();
        EXPECT_EQ(logs_.has("✅ 映射填选: 高关注化学品 → 无(None)", LogLevel::Success), !stuck) << run_log();
        EXPECT_EQ(logs_.has("⚠️ 高关注化学品填选未生效: 高关注化学品", LogLevel::Warning), stuck) << run_log();

        make_engine("full");
        open("full", "hosted_chem_wrapped", flags);
        auto zero = engine_->_dom_probe_zero_implicit_wait();
        // 品牌 gets its first option; the chemicals row its none answer.
        EXPECT_EQ(mod().snapshot_fill()._verify_required_empty_product_attrs(AttrFormRows::REQUIRED_AREA, {}, Json::array(),
                                                                             Json::object()),
                  stuck ? 1 : 2)
            << run_log();
        EXPECT_EQ(logs_.has("✅ 复检兜底首项: 高关注化学品 → 无(None)", LogLevel::Success), !stuck) << run_log();
        EXPECT_EQ(logs_.has("⚠️ 必填项仍为空，填选失败: 高关注化学品", LogLevel::Warning), stuck) << run_log();
    }
}

TEST_F(AttrFillPassesTest, SelfMappedPassesAreCappedAtEight) {
    make_engine("self");
    open("self", "mapped10");
    EXPECT_TRUE(mod().loop_fill_empty_selects(mapped_step("required-only"))) << run_log();
    int filled = 0;
    const Json page = shown();
    for (int i = 1; i <= 10; ++i) filled += page.value("必选项" + std::to_string(i), "").empty() ? 0 : 1;
    EXPECT_EQ(filled, 8) << page.dump() << run_log();
    EXPECT_EQ(learned().size(), 8u);
}

}  // namespace

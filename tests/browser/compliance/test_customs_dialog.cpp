// The customs dialog's field toolkit and option picks on the test ERP's 海关监管 dialog, in
// headless Chromium: the page scripts' label score and "filled" tests against the shared table,
// finding, reading and opening fields by label, and the picks with their strategies.
#include "attributes/attribute_module.h"
#include "browser/engine/engine_browser_fixture.h"
#include "compliance/compliance_module.h"
#include "compliance/customs_scripts.h"
#include "foundation/virtual_list_script.h"
#include "unit/compliance/customs_label_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;
using namespace quorrel::compliance;
using webdriver::By;

namespace {

class CustomsDialogTest : public engine::test::EngineBrowserFixture {
protected:
    void TearDown() override {
        module_ = nullptr;
        EngineBrowserFixture::TearDown();
    }

    // An engine with the attribute and compliance modules on the edit page with the dialog open.
    void open_dialog() {
        make_mode_engine("self", Json::object(), 1.0, [](AutomationEngine& e) {
            attributes::plug_in_attribute_module(e);
            plug_in_compliance_module(e);
        });
        module_ = dynamic_cast<ComplianceModule*>(&engine_->compliance());
        ASSERT_NE(module_, nullptr);
        ASSERT_TRUE(s().navigate(erp_->url("/web/smt/edit?id=S1001&flow=direct&customs_form=full")));
        ASSERT_TRUE(wait_for([&] { return js_true("return !!document.querySelector('#complianceInfo .add-customs-btn');"); }));
        ASSERT_TRUE(s().execute("var b = document.querySelector('#complianceInfo .add-customs-btn');"
                                "b.scrollIntoView({block: 'center'}); b.click(); return true;"));
        ASSERT_TRUE(wait_for([&] {
            return js_true("var f = document.querySelector('.customs-modal .customs-form-full');"
                           "return !!f && f.getBoundingClientRect().height > 0;");
        }));
        clear_log();
    }

    bool js_true(const std::string& script) {
        auto r = s().execute(script);
        return r && r->truthy();
    }
    void clear_log() { (void)s().execute("window.__customsLog = []; return true;"); }
    // The dialog's log entries of one field, as "type:value" texts.
    std::vector<std::string> log_of(const std::string& field) {
        auto r = s().execute(
            "var f = arguments[0];"
            "return (window.__customsLog || []).filter(function (e) { return e.field === f; })"
            ".map(function (e) { return e.type + ':' + (e.value == null ? '' : e.value); });",
            {field});
        std::vector<std::string> out;
        if (r && r->json().is_array())
            for (const auto& v : r->json()) out.push_back(v.get<std::string>());
        return out;
    }
    std::string value_of(const std::string& field) {
        auto r = s().execute("var v = window.__customsValues()[arguments[0]]; return v == null ? '' : String(v);", {field});
        return r ? r->text() : "";
    }
    // The row class (customs-row-<key>) of an element, "" when it is in none.
    std::string row_key(const std::optional<webdriver::Element>& el) {
        if (!el) return "";
        auto r = s().execute(
            "var row = arguments[0].closest('[class*=\"customs-row-\"]');"
            "if (!row) return ''; var m = /customs-row-(\\w+)/.exec(row.className); return m ? m[1] : '';",
            {*el});
        return r ? r->text() : "";
    }
    void close_dropdowns() {
        if (auto body = s().find(By::css("body"))) (void)body->send_keys(webdriver::keys::Escape);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }

    Session* d() { return browser_->driver().get(); }
    CustomsFields& fields() { return module_->fields(); }
    CustomsPicks& picks() { return module_->picks(); }

    ComplianceModule* module_ = nullptr;
};

TEST_F(CustomsDialogTest, PageScriptsScoreAndTestFilledAsTheirTwins) {
    ASSERT_NO_FATAL_FAILURE(open_dialog());
    Json scores = Json::array(), filled = Json::array();
    for (const auto& c : compliance::test::page_score_cases()) scores.push_back(Json::array({c.row, c.hint}));
    for (const auto& c : compliance::test::filled_cases())
        filled.push_back(Json::array({c.shown, c.placeholder ? Json(*c.placeholder) : Json()}));
    auto r = s().execute(std::string(scripts::kPrelude) +
                             "return {s: arguments[0].map(function (c) { return __cq_score(c[0], c[1]); }),"
                             "f: arguments[1].map(function (c) { return [__cq_finderFilled(c[0]),"
                             " __cq_openerFilled(c[0], c[1]), __cq_stateFilled(c[0], c[1])]; })};",
                         {scores, filled});
    ASSERT_TRUE(r);
    const Json& got = r->json();
    for (size_t i = 0; i < compliance::test::page_score_cases().size(); ++i) {
        const auto& c = compliance::test::page_score_cases()[i];
        EXPECT_EQ(got["s"][i], c.score) << c.row << " / " << c.hint;
    }
    for (size_t i = 0; i < compliance::test::filled_cases().size(); ++i) {
        const auto& c = compliance::test::filled_cases()[i];
        EXPECT_EQ(got["f"][i], Json::array({c.finder, c.opener, c.state})) << "'" << c.shown << "'";
    }
}

TEST_F(CustomsDialogTest, FindsReadsAndOpensFieldsByLabel) {
    ASSERT_NO_FATAL_FAILURE(open_dialog());
    struct Case {
        const char* hint;
        const char* row;  // "" for none
    };
    const Case cases[] = {
        {"头的种类", "head"},
        {"种类", ""},                          // never the row 头的种类
        {"材质(Material)", "material"},         // the row shows only 材质
        {"适用年龄(Applicable Age)", "age"},
        {"是否手工制作", "handmade"},           // the row adds the bracketed English
        {"Children's 类型", "kids"},            // a quote in the label
        {"税率代码", ""},
        {"款式", "style_a"},                    // two rows alike: the earlier one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(row_key(fields()._customs_find_select_by_label(d(), c.hint)), c.row) << c.hint;
        EXPECT_EQ(row_key(fields()._customs_find_select_by_label_js(d(), c.hint)), c.row) << c.hint;
    }
    // The XPath rows alone find the quoted label: the needle is a proper XPath literal.
    EXPECT_EQ(row_key(fields().find_select_by_label_xpath(d(), "Children's 类型", false)), "kids");

    // The tax code row is never read or opened, whatever it shows.
    const auto tax = fields()._customs_field_state_by_label_js(d(), "税率代码");
    EXPECT_FALSE(tax.filled);
    EXPECT_EQ(tax.value, "");
    EXPECT_FALSE(fields()._customs_open_select_by_label_js(d(), "税率代码").first);

    // A preset field reads filled; the opener passes it over for the next row that matches.
    const auto color = fields()._customs_field_state_by_label_js(d(), "颜色");
    EXPECT_TRUE(color.filled);
    EXPECT_EQ(color.value, "红色");
    EXPECT_EQ(fields()._customs_select_current_value_by_label(d(), "颜色"), "红色");
    EXPECT_TRUE(fields()._customs_field_is_filled_by_label(d(), "颜色"));
    EXPECT_TRUE(fields()._customs_select_is_unfilled_by_label(d(), "款式"));
    auto [opened, id] = fields()._customs_open_select_by_label_js(d(), "颜色");
    EXPECT_TRUE(opened);
    EXPECT_EQ(log_of("color_en"), (std::vector<std::string>{"open:"}));
    EXPECT_TRUE(log_of("color").empty());
    ASSERT_TRUE(wait_for([&] { return CustomsFields::_customs_dropdown_visible(d()); }));
    auto color_en = fields()._customs_find_select_by_label(d(), "颜色(Color)");
    ASSERT_TRUE(color_en);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(CustomsFields::_read_select_dropdown_id(*color_en), id);
    EXPECT_EQ(fields()._customs_visible_dropdown_id_in_modal(d()), id);
    EXPECT_EQ(fields()._customs_dropdown_id(color_en, d(), ""), id);
    close_dropdowns();

    // A filled field is opened through its element.
    auto color_el = fields()._customs_find_select_by_label(d(), "颜色");
    ASSERT_TRUE(color_el);
    clear_log();
    EXPECT_TRUE(fields()._customs_open_ant_select_dropdown(d(), color_el, ""));
    EXPECT_EQ(log_of("color"), (std::vector<std::string>{"open:"}));
    close_dropdowns();

    // A select that left the page is refound by its label.
    auto head = fields()._customs_find_select_by_label(d(), "头的种类");
    ASSERT_TRUE(head);
    ASSERT_TRUE(s().execute("window.__customsRemount(); return true;"));
    ASSERT_TRUE(wait_for([&] { return !CustomsFields::is_displayed(*head); }));
    auto fresh = fields()._customs_fresh_select_root(d(), head, "头的种类");
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(*fresh == *head);
    EXPECT_EQ(row_key(fresh), "head");
    EXPECT_FALSE(fields()._customs_fresh_select_root(d(), head, ""));
}

// The next empty select by elements: the visible dialog's first row without a value (never the
// hidden copy left in the page, never the tax code), then the one after it once answered; a
// label's select polled for, else the next empty one.
TEST_F(CustomsDialogTest, NextEmptySelectByElementsAndPolledByLabel) {
    ASSERT_NO_FATAL_FAILURE(open_dialog());
    auto first = fields()._find_customs_modal_unfilled_select(d());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->label, "头的种类");
    EXPECT_EQ(row_key(first->select), "head");
    auto [el, label] = fields()._resolve_customs_modal_next_unfilled(d());
    EXPECT_EQ(row_key(el), "head");
    EXPECT_EQ(label, "头的种类");
    ASSERT_TRUE(picks()._customs_modal_pick_option(d(), "头的种类", {"圆头(Round)"}).ok);
    auto next = fields()._find_customs_modal_unfilled_select(d());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->label, "适用年龄");
    EXPECT_EQ(row_key(next->select), "age");

    EXPECT_EQ(row_key(fields()._customs_poll_select_for_label(d(), "包装类型", 0.2)), "packing");
    // A label with no empty select of its own (颜色 and 颜色(Color) both answered): the next one.
    ASSERT_TRUE(picks()._customs_modal_pick_option_js(d(), "颜色(Color)", {"蓝色(Blue)"}).ok);
    EXPECT_EQ(row_key(fields()._customs_poll_select_for_label(d(), "颜色", 0.2)), "age");
}

TEST_F(CustomsDialogTest, ElementPickRules) {
    ASSERT_NO_FATAL_FAILURE(open_dialog());
    // A field that already shows a matching value: skipped, nothing clicked.
    auto r = picks()._customs_modal_pick_option(d(), "颜色", {"红色"});
    EXPECT_TRUE(r.ok && r.skipped) << r.reason;
    EXPECT_EQ(r.value, "红色");
    r = picks()._customs_modal_pick_option_js(d(), "颜色", {"红色"});
    EXPECT_TRUE(r.ok && r.skipped) << r.reason;
    EXPECT_TRUE(log_of("color").empty());

    // Age bounds: never typed; the plain bound only, the last one for ">", the first for "<".
    r = picks()._customs_modal_pick_option(d(), "适用年龄", {">12岁"});
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(value_of("age"), "> 12岁");
    r = picks()._customs_modal_pick_option(d(), "适用年龄", {"<3岁"});
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(value_of("age"), "<3岁");
    // An age field with pick_first and no keyword looks for >12岁.
    r = picks()._customs_modal_pick_option(d(), "适用年龄", {}, true);
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(value_of("age"), "> 12岁");
    for (const auto& e : log_of("age")) EXPECT_EQ(e.rfind("search:", 0), std::string::npos) << e;

    // A bare age is searched as its number, and the option that reads the same is confirmed.
    r = picks()._customs_modal_pick_option(d(), "建议年龄", {"3岁"});
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.value, "3岁");
    EXPECT_EQ(value_of("suggest_age"), "3岁");
    auto searches = log_of("suggest_age");
    EXPECT_NE(std::find(searches.begin(), searches.end(), "search:3"), searches.end()) << ::testing::PrintToString(searches);
    EXPECT_EQ(std::find(searches.begin(), searches.end(), "search:3岁"), searches.end());

    // Other-only keywords: nothing typed, and whatever the field ends with is accepted.
    r = picks()._customs_modal_pick_option(d(), "包装类型", {"其他(Other)", "N/A"});
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(value_of("packing"), "其他(Other)");
    for (const auto& e : log_of("packing")) EXPECT_TRUE(e == "search:" || e.rfind("search:", 0) != 0) << e;

    // ... also when the list has no such option: the first one stays, after the 2 s cap.
    clear_log();
    r = picks()._customs_modal_pick_option(d(), "款式", {"其他(Other)", "N/A"});
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.value, "A款");
    EXPECT_EQ(value_of("style_a"), "A款");

    // A configured option that the list lacks: the preferred option is chosen, the pick fails
    // on its time cap.
    r = picks()._customs_modal_pick_option(d(), "用途", {"镀金"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "time-cap");
    EXPECT_EQ(value_of("use"), "N/A (not applicable)");
    EXPECT_EQ(r.value, "N/A (not applicable)");
}

// The virtual list redraws the rows of a new scroll position only once its scroll event is
// handled, late on a busy machine. The case holds the list in that state (its scroll events kept
// from it): scrolled to the end, then sent to the top by the pick, it still holds the last rows.
// A pick of the first option, by page script or by elements, takes none of those; once the list
// has caught up it takes the list's preferred option.
TEST_F(CustomsDialogTest, APickOfTheFirstOptionNeverTakesARowTheListHasNotRedrawn) {
    ASSERT_NO_FATAL_FAILURE(open_dialog());
    auto el = fields()._customs_find_select_by_label(d(), "用途");
    ASSERT_TRUE(el);
    ASSERT_TRUE(fields()._customs_open_ant_select_dropdown(d(), el, "用途"));
    const std::string id = CustomsFields::_read_select_dropdown_id(*el);
    ASSERT_FALSE(id.empty());
    const std::string holder =
        "var el = document.getElementById(arguments[0]); var p = el && el.closest('.ant-select-dropdown');"
        "var h = p && p.querySelector('.rc-virtual-list-holder');";
    // At the end of the list, its last option drawn in view.
    ASSERT_TRUE(s().execute(holder + "h.scrollTop = h.scrollHeight; return true;", {id}));
    ASSERT_TRUE(wait_for([&] {
        auto r = s().execute(holder +
                                 "var o = Array.from(p.querySelectorAll('.ant-select-item-option')).filter(function (o) {"
                                 "  return o.getAttribute('title') === '用途20'; })[0];"
                                 "if (!o) return false; var a = o.getBoundingClientRect(), b = h.getBoundingClientRect();"
                                 "return a.bottom <= b.bottom + 1 && a.top >= b.top - 1;",
                             {id});
        return r && r->truthy();
    }));
    ASSERT_TRUE(s().execute(
        "window.__holdListScroll = true;"
        "window.addEventListener('scroll', function (e) {"
        "  var t = e.target;"
        "  if (window.__holdListScroll && t.classList && t.classList.contains('rc-virtual-list-holder'))"
        "    e.stopImmediatePropagation();"
        "}, true); return true;"));
    const std::string before = value_of("use");

    EXPECT_EQ(picks()._customs_pick_option_with_virtual_scroll(d(), {}, true, id), "");
    EXPECT_EQ(picks()._customs_pick_option_webdriver_fallback(d(), {}, true, id), "");
    EXPECT_EQ(value_of("use"), before);

    // The list catches up: its scroll event reaches it and it draws the top rows, which the
    // helper sees (else every scroll would wait out its bound).
    const std::string list_shows =
        std::string(page_scripts::kVirtualListFns) + holder + "return !!h && __cq_listShows(h);";
    ASSERT_TRUE(s().execute(holder + "window.__holdListScroll = false; h.dispatchEvent(new Event('scroll')); return true;",
                            {id}));
    EXPECT_TRUE(wait_for([&] {
        auto r = s().execute(list_shows, {id});
        return r && r->truthy();
    }));
    EXPECT_EQ(picks()._customs_pick_option_with_virtual_scroll(d(), {}, true, id), "N/A (not applicable)");
    EXPECT_EQ(value_of("use"), "N/A (not applicable)");

    // Held again and sent to the end, the list is not seen drawn there.
    ASSERT_TRUE(fields()._customs_open_ant_select_dropdown(d(), el, "用途"));
    ASSERT_TRUE(s().execute("window.__holdListScroll = true; return true;"));
    auto shows = s().execute_async(std::string(page_scripts::kVirtualListFns) + holder +
                                       "var done = arguments[arguments.length - 1];"
                                       "__cq_listScrollTo(h, h.scrollHeight, 300).then(done);",
                                   {id});
    ASSERT_TRUE(shows);
    EXPECT_FALSE(shows->truthy());
}

TEST_F(CustomsDialogTest, AutoCompleteTriesTheOtherTermsInOrder) {
    ASSERT_NO_FATAL_FAILURE(open_dialog());
    auto r = picks()._customs_modal_pick_option(d(), "材质", {"其他(Other)", "N/A"});
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.value, "N/A");
    EXPECT_EQ(value_of("material"), "N/A");
    std::vector<std::string> typed;
    for (const auto& e : log_of("material"))
        if (e.rfind("search:", 0) == 0 && e.size() > 7) typed.push_back(e.substr(7));
    const std::vector<std::string> want{"其他(Other)", "其他", "Other", "other", "N/A (not applicable)", "N/A(不适用)", "N/A"};
    // Each term is typed in this order (a term may be typed more than once).
    size_t at = 0;
    for (const auto& t : typed)
        if (at < want.size() && t == want[at]) ++at;
        else if (at > 0 && t == want[at - 1]) continue;
    EXPECT_EQ(at, want.size()) << ::testing::PrintToString(typed);
}

TEST_F(CustomsDialogTest, PageScriptPick) {
    ASSERT_NO_FATAL_FAILURE(open_dialog());
    // A search that leaves only 暂无数据: cleared, then the first real option.
    auto r = picks()._customs_modal_pick_option_js(d(), "包装类型", {"木箱"});
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(value_of("packing"), "纸盒");
    auto searches = log_of("packing");
    EXPECT_NE(std::find(searches.begin(), searches.end(), "search:木箱"), searches.end()) << ::testing::PrintToString(searches);

    // The yes/no rescue only for panels of at most 4 options.
    r = picks()._customs_modal_pick_option_js(d(), "是否手工制作(Handmade)", {"否定"});
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(value_of("handmade"), "否(No)");
    r = picks()._customs_modal_pick_option_js(d(), "是否易碎(Fragile)", {"否定"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "no-match");
    EXPECT_EQ(value_of("fragile"), "");
    close_dropdowns();

    // 300 options: the 100th is reached by scrolling, the 250th lies beyond 24 steps.
    r = picks()._customs_modal_pick_option_js(d(), "原产地区", {"地区100"});
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(value_of("region"), "地区100");
    r = picks()._customs_modal_pick_option_js(d(), "原产地区", {"地区250"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(value_of("region"), "地区100");
    close_dropdowns();

    // pick_first: the not-applicable option before the other option before the first.
    r = picks()._customs_modal_pick_option_js(d(), "表面处理", {}, true);
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(value_of("finish"), "N/A (not applicable)");
    r = picks()._customs_modal_pick_option_js(d(), "税率代码", {}, true);
    EXPECT_EQ(r.reason, "no-select");
}

TEST_F(CustomsDialogTest, ScrollAndFallbackStrategies) {
    ASSERT_NO_FATAL_FAILURE(open_dialog());
    auto open = [&](const char* label) {
        auto [ok, id] = fields()._customs_open_select_by_label_js(d(), label);
        EXPECT_TRUE(ok) << label;
        EXPECT_TRUE(wait_for([&] { return CustomsFields::_customs_dropdown_visible(d()); })) << label;
        return id;
    };
    std::string id = open("原产地区");
    EXPECT_EQ(picks()._customs_pick_option_with_virtual_scroll(d(), {"地区250"}, false, id), "");
    EXPECT_EQ(picks()._customs_pick_option_with_virtual_scroll(d(), {"地区100"}, false, id), "地区100");
    EXPECT_EQ(value_of("region"), "地区100");
    close_dropdowns();

    // A dropdown id that names nothing: nothing is clicked, not even in the open panel.
    id = open("用途");
    clear_log();
    EXPECT_EQ(picks()._customs_pick_option_with_virtual_scroll(d(), {"家用"}, true, "no-such-list"), "");
    EXPECT_TRUE(log_of("use").empty());
    // pick_first in a long list: the not-applicable option.
    EXPECT_EQ(picks()._customs_pick_option_with_virtual_scroll(d(), {}, true, id), "N/A (not applicable)");
    close_dropdowns();

    // A short list takes its first visible option; the WebDriver fallback prefers N/A.
    id = open("表面处理");
    EXPECT_EQ(picks()._customs_pick_option_with_virtual_scroll(d(), {}, true, id), "普通");
    close_dropdowns();
    auto finish = fields()._customs_find_select_by_label(d(), "表面处理");
    ASSERT_TRUE(fields()._customs_open_ant_select_dropdown(d(), finish, "表面处理"));
    id = CustomsFields::_read_select_dropdown_id(*finish);
    EXPECT_EQ(picks()._customs_pick_option_webdriver_fallback(d(), {}, true, id), "N/A (not applicable)");
    EXPECT_EQ(value_of("finish"), "N/A (not applicable)");
}

TEST_F(CustomsDialogTest, LoggedOtherOrFirstPick) {
    ASSERT_NO_FATAL_FAILURE(open_dialog());
    EXPECT_TRUE(picks()._open_customs_select_other_or_first(d(), "用途"));
    EXPECT_EQ(value_of("use"), "其他(Other)");
    EXPECT_TRUE(logs_.has("  ✅ 海关「用途」→「其他(Other)」", LogLevel::Success) || logs_.contains("海关「用途」→「其他(Other)」"));
    EXPECT_TRUE(picks()._open_customs_ant_select_pick(d(), "颜色", "红色"));
    EXPECT_TRUE(logs_.contains("海关「颜色」→「红色」（已与配置一致）"));
}

}  // namespace

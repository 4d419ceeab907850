// Select pickers and checkbox groups against real antd 5 widgets of the test ERP's selects page:
// the searchable pick and its step action, the mapped pick through the popup search box,
// open-and-pick with speed profiles and fallbacks, multi-select and auto-complete fills, the fast
// fill of empty selects, and both kinds of checkbox group.
#include "foundation/option_text.h"
#include "page_widgets_fixture.h"
#include "support/command_counter.h"

using namespace quorrel;
using namespace quorrel::test;

class AntSelectPickersTest : public PageWidgetsTest {
protected:
    std::string chips(const std::string& row_id) {
        return script("return Array.from(document.querySelectorAll('#' + arguments[0] + ' .ant-select-selection-item'))"
                      ".map(c => c.getAttribute('title') || c.textContent).join('|');",
                      {row_id});
    }
    webdriver::Element placeholder_in(const std::string& row_id) {
        auto e = css("#" + row_id + " .ant-select-selection-placeholder");
        EXPECT_TRUE(e.has_value()) << "no placeholder in #" << row_id;
        return e.value_or(webdriver::Element());
    }
    std::string listbox_of(const std::string& row_id) {
        return script("const i = document.querySelector('#' + arguments[0] + ' input[role=combobox]');"
                      " return i ? (i.getAttribute('aria-controls') || '') : '';",
                      {row_id});
    }
};

TEST_F(AntSelectPickersTest, SearchablePickTypesIntoThePopupSearchBox) {
    open_page();
    // The option lies far beyond the virtual list's rounds: only the popup search box reaches it.
    ASSERT_TRUE(widgets_->_fast_searchable_ant_select_pick("form_item_template", "", "", "", "特快专线 Alpha", "运费模板"));
    EXPECT_TRUE(wait_for([&] { return shown("row-template") == "特快专线 Alpha"; }));
    EXPECT_TRUE(logged("  ✅ 「运费模板」搜索「特快专线 Alpha」→ 「特快专线 Alpha」", "SUCCESS")) << all_lines();
    // A value that fits is kept without opening anything.
    ASSERT_TRUE(widgets_->_fast_searchable_ant_select_pick("form_item_template", "", "", "", "特快专线", "运费模板"));
    EXPECT_TRUE(logged("  ✅ 「运费模板」已有选项 → 特快专线 Alpha", "SUCCESS")) << all_lines();
    EXPECT_FALSE(widgets_->_searchable_ant_select_is_open(std::nullopt));
    // A different value is replaced.
    ASSERT_TRUE(widgets_->_fast_searchable_ant_select_pick("form_item_template", "", "", "", "运费模板 007", "运费模板"));
    EXPECT_TRUE(wait_for([&] { return shown("row-template") == "运费模板 007"; }));
    // No select: warned.
    EXPECT_FALSE(widgets_->_fast_searchable_ant_select_pick("no_such_input", "", "", "", "x", "无此下拉"));
    EXPECT_TRUE(logged("  ⚠️ 未找到「无此下拉」下拉", "WARNING"));
}

TEST_F(AntSelectPickersTest, SearchableStepActionWords) {
    open_page();
    // An unresolved placeholder counts as no search text; "No" switches first-option picking off.
    Json step{{"name", "选择制造商"},
              {"action", "快速选择可搜索下拉"},
              {"select_input_id", "form_item_manufactureId"},
              {"action_value", "{manufacturer_name}"},
              {"pick_first_if_empty", " No "},
              {"skip_if_not_found", true}};
    EXPECT_EQ(widgets_->run_fast_searchable_select_step(step), PageWidgets::StepOutcome::skipped);
    EXPECT_TRUE(logged("⏭️ 跳过步骤【选择制造商】（未找到匹配选项）", "INFO")) << all_lines();
    EXPECT_EQ(hooks_->compliance_scrolls, 1);  // a compliance select: the section is brought into view first
    EXPECT_EQ(shown("row-maker"), "");
    step.erase("skip_if_not_found");
    EXPECT_EQ(widgets_->run_fast_searchable_select_step(step), PageWidgets::StepOutcome::failure);
    // Without the switch the first option is taken.
    step.erase("pick_first_if_empty");
    EXPECT_EQ(widgets_->run_fast_searchable_select_step(step), PageWidgets::StepOutcome::success);
    EXPECT_TRUE(wait_for([&] { return shown("row-maker") == "深圳制造厂"; }));
    // A search text that no option fits fails with at most 24 characters in the line.
    Json miss{{"name", "发货地"}, {"select_input_id", "form_item_shipFrom"}, {"action_value", "一二三四五六七八九十一二三四五六七八九十一二三四五六"}};
    EXPECT_EQ(widgets_->run_fast_searchable_select_step(miss), PageWidgets::StepOutcome::failure);
    EXPECT_TRUE(logged("  ⚠️ 「发货地」未能选到选项「一二三四五六七八九十一二三四五六七八九十一二三四」", "WARNING")) << all_lines();
    // Text the caller already substituted is not searched for placeholders again.
    Json braces{{"name", "发货地"}, {"select_input_id", "form_item_shipFrom"}, {"action_value", "产地{product_material}"}};
    EXPECT_EQ(widgets_->run_fast_searchable_select_step(braces, false), PageWidgets::StepOutcome::failure);
    EXPECT_TRUE(logged("  ⚠️ 「发货地」未能选到选项「产地{product_material}」", "WARNING")) << all_lines();
    EXPECT_EQ(widgets_->run_fast_searchable_select_step(braces), PageWidgets::StepOutcome::failure);
    EXPECT_TRUE(logged("  ⚠️ 「发货地」未能选到选项「产地棉(Cotton)」", "WARNING")) << all_lines();
}

TEST_F(AntSelectPickersTest, MappedPickGoesThroughThePopupSearch) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    auto root = root_in("row-template");
    auto selector = css("#row-template .ant-select-selector");
    const std::string label =
        widgets_->_pick_mapped_ant_select_option(root, selector, listbox_of("row-template"), "特快专线 Alpha", true);
    EXPECT_EQ(label, "特快专线 Alpha");
    EXPECT_TRUE(wait_for([&] { return shown("row-template") == "特快专线 Alpha"; }));
    close_dropdowns();
    // Typing into the popup search box filters the list.
    ASSERT_TRUE(widgets_->_open_searchable_ant_select_quick(root));
    ASSERT_TRUE(widgets_->_find_dianxiaomi_select_popup_search_input(listbox_of("row-template")).has_value());
    EXPECT_TRUE(widgets_->_type_ant_select_search_text(root, "模板 399"));
    EXPECT_TRUE(logged("  🔍 已在弹层搜索框输入: 模板 399", "INFO")) << all_lines();
    auto dd = widgets_->_find_ant_select_dropdown_for_root(listbox_of("row-template"));
    ASSERT_TRUE(dd.has_value());
    EXPECT_TRUE(widgets_->_wait_dianxiaomi_select_filter_ready(dd, "模板 399", 1.0));
    EXPECT_EQ(widgets_->_js_select_option_keyword_or_first(std::string("模板 399"), listbox_of("row-template")), "运费模板 399");
    close_dropdowns();
    // A mapped text that names no option is never reported, whatever the picker clicked.
    EXPECT_EQ(widgets_->_pick_mapped_ant_select_option(root_in("row-ship-from"), css("#row-ship-from .ant-select-selector"),
                                                       listbox_of("row-ship-from"), "法国(France)", true),
              "");
}

TEST_F(AntSelectPickersTest, OpenAndPickProfilesArrowAndFallbacks) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    PageWidgets::OpenPickOptions fast;
    fast.fast = true;
    // The select opens only from its arrow.
    ASSERT_TRUE(widgets_->_open_ant_select_and_pick_option(root_in("row-arrow"), "蓝色", "箭头", fast));
    EXPECT_TRUE(wait_for([&] { return shown("row-arrow") == "蓝色"; }));

    // Ships-from options are passed over: the terms "from" and "col" pick Color, although Ships
    // From comes first and fits too. (A single letter would fit only an option reading just it.)
    auto ships = root_in("row-ships");
    PageWidgets::OpenPickOptions terms = fast;
    terms.match_terms = std::vector<std::string>{"from", "col"};
    ASSERT_TRUE(widgets_->_open_ant_select_and_pick_option(ships, "", "变种", terms));
    EXPECT_TRUE(wait_for([&] { return shown("row-ships") == "Color"; }));
    close_dropdowns();

    // The normal and the mapped profiles.
    ASSERT_TRUE(widgets_->_open_ant_select_and_pick_option(ships, "Size", "变种", PageWidgets::OpenPickOptions{}));
    EXPECT_TRUE(wait_for([&] { return shown("row-ships") == "Size"; }));
    close_dropdowns();
    PageWidgets::OpenPickOptions mapped;
    mapped.mapped_attr = true;
    ASSERT_TRUE(widgets_->_open_ant_select_and_pick_option(root_in("row-ship-from"), "德国", "发货", mapped));
    EXPECT_TRUE(wait_for([&] { return shown("row-ship-from") == "德国"; }));
    close_dropdowns();

    // Only a weak term and no wanted text: nothing to do, the page is not touched.
    PageWidgets::OpenPickOptions weak = fast;
    weak.match_terms = std::vector<std::string>{"origin"};
    EXPECT_FALSE(widgets_->_open_ant_select_and_pick_option(ships, "", "变种", weak));
    EXPECT_FALSE(widgets_->_searchable_ant_select_is_open(std::nullopt));

    // No match and no fallback: warned, nothing picked.
    EXPECT_FALSE(widgets_->_open_ant_select_and_pick_option(ships, "Weight", "变种", fast));
    EXPECT_TRUE(logged("  ⚠️ 「变种」在弹层内未找到选项「Weight」", "WARNING")) << all_lines();
    EXPECT_EQ(shown("row-ships"), "Size");
    close_dropdowns();

    // The semantic chooser names an option.
    PageWidgets::OpenPickOptions semantic = fast;
    semantic.semantic_fallback_if_no_match = true;
    hooks_->semantic_answer = "Color";
    ASSERT_TRUE(widgets_->_open_ant_select_and_pick_option(ships, "Weight", "变种", semantic));
    EXPECT_TRUE(wait_for([&] { return shown("row-ships") == "Color"; }));
    EXPECT_FALSE(hooks_->semantic_options_seen.empty());
    close_dropdowns();

    // The first-option fallback clicks the first listed option, even a ships-from one.
    PageWidgets::OpenPickOptions first = fast;
    first.pick_first_if_no_match = true;
    ASSERT_TRUE(widgets_->_open_ant_select_and_pick_option(ships, "Weight", "变种", first));
    EXPECT_TRUE(wait_for([&] { return shown("row-ships") == "Ships From"; }));
}

TEST_F(AntSelectPickersTest, MultiSelectChipsAndHighConcernRow) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    // A row that already shows a chip keeps it, keyword or not, without a click.
    auto row = css("#row-multi");
    ASSERT_TRUE(row);
    EXPECT_EQ(widgets_->_fill_ant_select_multi_in_row(*row, std::string("蓝色")), "红色");
    EXPECT_EQ(chips("row-multi"), "红色");

    // On an open dropdown whose option is already a chip, the picker answers without clicking.
    auto multi = root_in("row-multi");
    ASSERT_TRUE(widgets_->_click_open_ant_select_selector(multi, css("#row-multi .ant-select-selector"), true));
    EXPECT_TRUE(widgets_->_wait_ant_select_dropdown_has_options(listbox_of("row-multi"), 1.0));
    EXPECT_EQ(widgets_->_js_pick_multi_select_option(std::string("红色"), listbox_of("row-multi"), multi), "already-selected:红色");
    EXPECT_EQ(chips("row-multi"), "红色");
    EXPECT_EQ(widgets_->_js_pick_multi_select_option(std::string("绿"), listbox_of("row-multi"), multi), "绿色");
    EXPECT_TRUE(wait_for([&] { return chips("row-multi") == "红色|绿色"; })) << chips("row-multi");
    widgets_->_dismiss_ant_select_dropdown(multi);
    EXPECT_FALSE(widgets_->_find_visible_ant_select_dropdown().has_value());

    // The high-concern chemicals row with no keyword picks the none option.
    auto chem = css("#attr-chem");
    ASSERT_TRUE(chem);
    EXPECT_EQ(widgets_->_fill_ant_select_multi_in_row(*chem, std::nullopt), "无(None)");
    EXPECT_EQ(chips("attr-chem"), "无(None)");
    EXPECT_TRUE(widgets_->_ant_select_multi_has_selection(root_in("attr-chem")));
    EXPECT_EQ(widgets_->_wait_ant_select_multi_tag(root_in("attr-chem"), 0.2), "无(None)");
}

TEST_F(AntSelectPickersTest, AutoCompleteFill) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    auto ac = root_in("attr-auto");
    EXPECT_EQ(widgets_->_fill_ant_select_auto_complete(ac, std::string("杭州")), "杭州市青山工艺品厂");
    // A value is kept unless overwriting is asked for.
    EXPECT_EQ(widgets_->_fill_ant_select_auto_complete(ac, std::string("广州")), "杭州市青山工艺品厂");
    EXPECT_EQ(widgets_->_fill_ant_select_auto_complete(ac, std::string("杭州市"), true, true, true), "杭州市青山工艺品厂");
    EXPECT_EQ(widgets_->_fill_ant_select_auto_complete(ac, std::string("广州"), true, true, true), "广州市海风贸易有限公司");
    // Not an auto-complete: nothing.
    EXPECT_EQ(widgets_->_fill_ant_select_auto_complete(root_in("attr-style"), std::string("简约")), "");
}

TEST_F(AntSelectPickersTest, FastFillOfEmptySelects) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    // With a keyword: the option that fits it.
    EXPECT_EQ(widgets_->_fast_fill_empty_select_from_placeholder(placeholder_in("attr-material"), std::string("棉(Cotton)")),
              "棉(Cotton)");
    EXPECT_EQ(shown("attr-material"), "棉(Cotton)");
    // Without a keyword: the first enabled option.
    EXPECT_EQ(widgets_->_fast_fill_empty_select_from_placeholder(placeholder_in("attr-style")), "简约");
    // A keyword no option fits: nothing chosen, no first option as a substitute.
    EXPECT_EQ(widgets_->_fast_fill_empty_select_from_placeholder(placeholder_in("attr-color"), std::string("紫色")), "");
    EXPECT_EQ(shown("attr-color"), "");
    EXPECT_FALSE(widgets_->_find_visible_ant_select_dropdown().has_value());
    // A multi-select goes through the row fill: the high-concern row takes its none option.
    EXPECT_EQ(widgets_->_fast_fill_empty_select_from_placeholder(placeholder_in("attr-chem")), "无(None)");
    EXPECT_EQ(chips("attr-chem"), "无(None)");
    // An empty auto-complete is filled through the auto-complete fill.
    EXPECT_EQ(widgets_->_fast_fill_empty_select_from_placeholder(placeholder_in("attr-auto"), std::string("广州")),
              "广州市海风贸易有限公司");
    EXPECT_EQ(hooks_->finalize_calls, 0);
}

// Round trips, counted (no clock): the fill of an empty single select whose dropdown is already
// open reads the placeholder's select, its state and kind and the opener's answer in one script,
// picks in one and closes the dropdown with Escape on the known body and one script.
TEST_F(AntSelectPickersTest, FastFillOfAnOpenSelectInFourRoundTrips) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    ASSERT_TRUE(widgets_->escape_body());
    script("document.querySelector('#attr-material .ant-select-selector')"
           ".dispatchEvent(new MouseEvent('mousedown', {bubbles: true, cancelable: true})); return '';");
    ASSERT_TRUE(wait_for([&] { return script("return String(!!document.querySelector('#attr-material .ant-select-open'));") == "true"; }));
    const auto ph = placeholder_in("attr-material");
    std::vector<std::string> sent;
    {
        test::CommandCounter commands;
        EXPECT_EQ(widgets_->_fast_fill_empty_select_from_placeholder(ph, std::string("棉(Cotton)")), "棉(Cotton)");
        sent = commands.sent();
    }
    EXPECT_EQ(shown("attr-material"), "棉(Cotton)");
    EXPECT_LE(sent.size(), 4u) << ::testing::PrintToString(sent);
}

TEST_F(AntSelectPickersTest, ShortYesNoTermsNeverPickByContainment) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    // The material list has no yes or no answer: 否's "N" must not take 棉(Cotton), 是's "Y" not
    // 涤纶(Polyester), whichever picker looks.
    PageWidgets::OpenPickOptions o;
    o.match_terms = option_text::_customs_option_match_terms("否");
    EXPECT_FALSE(widgets_->_open_ant_select_and_pick_option(root_in("attr-material"), "否", "材质", o));
    widgets_->_dismiss_ant_select_dropdown(root_in("attr-material"), true);
    EXPECT_EQ(shown("attr-material"), "");
    EXPECT_EQ(widgets_->_fast_fill_empty_select_from_placeholder(placeholder_in("attr-material"), std::string("是")), "");
    EXPECT_EQ(shown("attr-material"), "");
}

TEST_F(AntSelectPickersTest, ALetterSizeTakesItsChineseWordedOptionAfterEquality) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    // "L" fits "L码" (not "XL" nor "Large"); where an option is "L" itself, that one wins
    // though "L码" comes first. The open-and-pick and the keyword picker alike.
    ASSERT_TRUE(widgets_->_open_ant_select_and_pick_option(root_in("size-letter"), "L", "尺码", {})) << all_lines();
    EXPECT_TRUE(wait_for([&] { return shown("size-letter") == "L码"; }, 10000)) << shown("size-letter");
    ASSERT_TRUE(widgets_->_open_ant_select_and_pick_option(root_in("size-letter-plain"), "L", "尺码", {})) << all_lines();
    EXPECT_TRUE(wait_for([&] { return shown("size-letter-plain") == "L"; }, 10000)) << shown("size-letter-plain");
    close_dropdowns();

    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(root_in("size-letter"), true));
    EXPECT_EQ(widgets_->_js_pick_ant_select_in_virtual_list({"M"}, listbox_of("size-letter")), "M码");
    EXPECT_TRUE(wait_for([&] { return shown("size-letter") == "M码"; }, 10000)) << shown("size-letter");
    close_dropdowns();
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(root_in("size-letter-plain"), true));
    EXPECT_EQ(widgets_->_js_select_option_keyword_or_first(std::string("l"), listbox_of("size-letter-plain")), "L");
    close_dropdowns();
    // "X" leads no option before a CJK word or a sign: the keyword picker falls to the first.
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(root_in("size-letter"), true));
    EXPECT_EQ(widgets_->_js_pick_ant_select_in_virtual_list({"X"}, listbox_of("size-letter")), "");
    close_dropdowns();
    // A letter searched for another wanted value (the bracketed "M" of 中号(M), the "N" of 否)
    // fits by equality only: it leads no option, so the search finds nothing and the keyword
    // picker falls to the first option.
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(root_in("size-letter"), true));
    EXPECT_EQ(widgets_->_js_pick_ant_select_in_virtual_list({"M"}, listbox_of("size-letter"), false, 36, "中号(M)"), "");
    EXPECT_EQ(widgets_->_js_select_option_keyword_or_first(std::string("m"), listbox_of("size-letter"), false, "中号(M)"),
              "XL");
    EXPECT_TRUE(wait_for([&] { return shown("size-letter") == "XL"; }, 10000)) << shown("size-letter");
    close_dropdowns();
}

TEST_F(AntSelectPickersTest, FastFillOfASelectFilledMeanwhile) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    auto ph = placeholder_in("attr-color");
    EXPECT_TRUE(widgets_->_ant_select_placeholder_still_empty(ph));
    auto row = css("#attr-color");
    EXPECT_TRUE(widgets_->_row_ant_select_still_needs_fill(row));
    // Someone picks a value: antd unmounts the placeholder, so the handle the caller holds goes
    // stale. A placeholder gone from the page means a filled select: "already-filled", and the
    // value stays.
    ASSERT_TRUE(widgets_->_open_ant_select_and_pick_option(root_in("attr-color"), "蓝色", "颜色", {}));
    EXPECT_TRUE(wait_for([&] { return shown("attr-color") == "蓝色"; }));
    EXPECT_FALSE(widgets_->_ant_select_placeholder_still_empty(ph));
    EXPECT_EQ(widgets_->_fast_fill_empty_select_from_placeholder(ph, std::string("绿色")), "already-filled");
    EXPECT_EQ(shown("attr-color"), "蓝色");
    EXPECT_FALSE(widgets_->_row_ant_select_still_needs_fill(row));
    EXPECT_TRUE(widgets_->_ant_select_has_real_selection(root_in("attr-color")));
    EXPECT_FALSE(widgets_->_ant_select_has_real_selection(root_in("attr-style")));
}

TEST_F(AntSelectPickersTest, AntDesignCheckboxGroups) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    auto sizes = css(".sel-ant-checks .ant-checkbox-group");
    auto extra = css(".sel-ant-checks-blank .ant-checkbox-group");
    auto bare = css("#sel-bare-checks .ant-checkbox-group");
    ASSERT_TRUE(sizes && extra && bare);
    EXPECT_EQ(widgets_->_checkbox_group_row_label(*sizes), "尺码");
    EXPECT_TRUE(widgets_->_is_required_attr_checkbox_group(*sizes));
    EXPECT_EQ(widgets_->_checkbox_group_should_auto_fill(*sizes), std::make_pair(true, std::optional<std::string>()));
    const Json rules = Json::parse(R"([{"title":"尺码","option":" 39 "},{"title":"附加","option":"其他"}])");
    EXPECT_EQ(widgets_->_checkbox_group_should_auto_fill(*sizes, Json(), rules),
              std::make_pair(true, std::optional<std::string>("39")));
    // An optional group is never ticked automatically, also when a rule names it.
    EXPECT_EQ(widgets_->_checkbox_group_should_auto_fill(*extra, Json(), rules),
              std::make_pair(false, std::optional<std::string>()));

    // Containment only: 37 is in no item text, so the first item is ticked.
    EXPECT_FALSE(widgets_->_checkbox_group_has_any_checked(sizes));
    EXPECT_EQ(widgets_->_click_checkbox_group_item(*sizes, std::string("37")), "36-38");
    EXPECT_TRUE(widgets_->_checkbox_group_has_any_checked(sizes));
    EXPECT_EQ(widgets_->_click_checkbox_group_item(*sizes, std::string("39-41")), "39-41");
    EXPECT_EQ(script("return document.querySelectorAll('.sel-ant-checks .ant-checkbox-checked').length;"), "2");
    // A first item without text, and a bare checkbox input.
    EXPECT_EQ(widgets_->_click_checkbox_group_item(*extra), "(首项)");
    EXPECT_EQ(widgets_->_click_checkbox_group_item(*bare), "(input)");
    EXPECT_EQ(script("return document.getElementById('sel-bare-input').checked;"), "true");
}

TEST_F(AntSelectPickersTest, ErpCheckboxGroup) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    auto group = css("#sel-erp-checks");
    ASSERT_TRUE(group);
    auto state = [&] { return script("return document.getElementById('sel-erp-checks-state').textContent;"); };
    // 37 lies in the range 36-38 (95); the disabled EU 37.5 (85) is passed over.
    EXPECT_EQ(widgets_->_click_custom_checkbox_group_item(group, std::string("37")), "36-38");
    EXPECT_TRUE(wait_for([&] { return state() == "36-38"; })) << state();
    // White space and letter case are ignored.
    EXPECT_EQ(widgets_->_click_checkbox_group_item(*group, std::string("onesize")), "One Size");
    // Nothing scores: the first enabled item (S is disabled).
    EXPECT_EQ(widgets_->_click_custom_checkbox_group_item(group, std::string("XXL")), "M");
    // Only a disabled item matches: the first enabled item instead.
    widgets_->_uncheck_all_in_checkbox_group(group);
    EXPECT_TRUE(wait_for([&] { return state().empty(); })) << state();
    EXPECT_EQ(widgets_->_click_custom_checkbox_group_item(group, std::string("S")), "One Size");
    // Ticking an item already ticked leaves it ticked in the page's own state, read once the
    // page has handled every event of the tick.
    EXPECT_EQ(widgets_->_click_custom_checkbox_group_item(group, std::string("One Size")), "One Size");
    auto settled_state = [&] {
        auto r = browser_->driver()->execute_async(
            "const done = arguments[arguments.length - 1];"
            "setTimeout(() => setTimeout(() => done(document.getElementById('sel-erp-checks-state').textContent), 0), 0);",
            {});
        return r ? r->text() : std::string("<script failed>");
    };
    EXPECT_EQ(settled_state(), "One Size");
    auto items = browser_->driver()->execute("return Array.from(document.querySelectorAll('#sel-erp-checks label.checkbox-item'));");
    ASSERT_TRUE(items);
    auto els = items->elements();
    ASSERT_EQ(els.size(), 6u);
    EXPECT_TRUE(widgets_->_is_custom_checkbox_label_checked(els[2]));
    EXPECT_EQ(widgets_->_read_custom_checkbox_item_text(els[2]), "One Size One Size");
    // Setting items: a disabled one refuses, an enabled one follows.
    EXPECT_FALSE(widgets_->_set_custom_checkbox_item_checked(els[0], true));
    EXPECT_TRUE(widgets_->_set_custom_checkbox_item_checked(els[1], true));
    EXPECT_TRUE(widgets_->_set_custom_checkbox_item_checked(els[2], false));
    EXPECT_TRUE(wait_for([&] { return state() == "M"; })) << state();
    EXPECT_TRUE(widgets_->_checkbox_group_has_any_checked(group));
}

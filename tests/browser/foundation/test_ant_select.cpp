// Select anatomy, state reads, openers and in-page pickers against real antd 5 selects of the
// test ERP's selects page.
#include "page_widgets_fixture.h"
#include "support/command_counter.h"

#include <chrono>

using namespace quorrel;
using namespace quorrel::test;
using Clock = std::chrono::steady_clock;

class AntSelectTest : public PageWidgetsTest {};

TEST_F(AntSelectTest, PlaceholderRulesAndChosenLabels) {
    open_page("auto_value=%E8%AF%B7%E8%BE%93%E5%85%A5");  // auto_value=请输入
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    // "PLEASE Select" as the chosen item is placeholder state; "请选择颜色" is a value.
    auto w1 = root_in("row-wording1");
    auto w2 = root_in("row-wording2");
    EXPECT_TRUE(widgets_->_ant_select_selection_is_placeholder(w1));
    EXPECT_FALSE(widgets_->_ant_select_selection_is_placeholder(w2));
    EXPECT_EQ(widgets_->_get_ant_select_chosen_label(w1), "PLEASE Select");
    EXPECT_EQ(widgets_->_read_ant_select_chosen_label(w1), "");
    EXPECT_EQ(widgets_->_read_ant_select_chosen_label(w2), "请选择颜色");
    // ... while the same text read from an input counts as placeholder text.
    EXPECT_TRUE(PageWidgets::_is_select_placeholder_text("请选择颜色"));

    auto empty = root_in("row-ship-from");
    EXPECT_TRUE(widgets_->_ant_select_selection_is_placeholder(empty));
    EXPECT_EQ(widgets_->_get_ant_select_chosen_label(empty), "");
    // A time-out of 0 still tests once and waits about 0.06 s.
    auto t0 = Clock::now();
    EXPECT_FALSE(widgets_->_wait_ant_select_non_placeholder(empty, 0));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(55));
    // A chosen value answers at the first test.
    {
        test::CommandCounter commands;
        EXPECT_TRUE(widgets_->_wait_ant_select_non_placeholder(w2, 2.0));
        EXPECT_EQ(commands.count(), 1) << ::testing::PrintToString(commands.sent());
    }

    // A select gone from the page (its table rendered anew by a pick, say) counts as placeholder
    // state; the wait asks the page once and still runs out its time.
    {
        auto clone = browser_->driver()->execute(
            "const c = document.querySelector('#row-wording2 .ant-select').cloneNode(true); document.body.appendChild(c); return c;");
        ASSERT_TRUE(clone && clone->element());
        const webdriver::Element gone = *clone->element();
        script("arguments[0].remove(); return '';", {gone});
        test::CommandCounter commands;
        const auto t0 = Clock::now();
        EXPECT_FALSE(widgets_->_wait_ant_select_non_placeholder(gone, 0.3));
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(290));
        EXPECT_EQ(commands.count(), 1) << ::testing::PrintToString(commands.sent());
        EXPECT_TRUE(widgets_->_ant_select_selection_is_placeholder(gone));
    }

    // An auto-complete whose value reads "请输入" has no value.
    auto ac = root_in("row-auto");
    EXPECT_TRUE(widgets_->_is_ant_select_auto_complete(ac));
    EXPECT_FALSE(widgets_->_is_ant_select_auto_complete(empty));
    EXPECT_EQ(widgets_->_read_ant_select_combobox_value(ac), "");
    EXPECT_EQ(widgets_->_read_ant_select_chosen_label(ac), "");

    // The chosen label of a multi-select is its chip.
    auto multi = root_in("row-multi");
    EXPECT_TRUE(widgets_->_is_ant_select_multiple_container(multi));
    EXPECT_EQ(widgets_->_read_ant_select_chosen_label(multi), "红色");
}

// The chosen label of any kind of select is read by one page script.
TEST_F(AntSelectTest, ChosenLabelIsOneCommandForEveryKind) {
    open_page("auto_value=%E6%B7%B1%E5%9C%B3");  // auto_value=深圳
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    const struct {
        const char* row;
        const char* label;
    } cases[] = {{"row-wording2", "请选择颜色"}, {"row-wording1", ""}, {"row-multi", "红色"}, {"row-auto", "深圳"}, {"row-ship-from", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        auto root = root_in(c.row);
        test::CommandCounter commands;
        EXPECT_EQ(widgets_->_read_ant_select_chosen_label(root), c.label);
        EXPECT_EQ(commands.count(), 1) << ::testing::PrintToString(commands.sent());
    }
}

TEST_F(AntSelectTest, AutoCompleteValueIsItsLabel) {
    open_page("auto_value=%E6%B7%B1%E5%9C%B3");  // auto_value=深圳
    auto ac = root_in("row-auto");
    EXPECT_EQ(widgets_->_read_ant_select_combobox_value(ac), "深圳");
    EXPECT_EQ(widgets_->_read_ant_select_chosen_label(ac), "深圳");
}

TEST_F(AntSelectTest, VisibleDropdownIsTheLastOneLargerThanTheEdge) {
    open_page("edge_width=40");
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    // A stale hidden dropdown and an unhidden one exactly 40 px wide: the rectangle test passes
    // both over, so no select counts as open ...
    EXPECT_FALSE(widgets_->_searchable_ant_select_is_open(std::nullopt));
    EXPECT_FALSE(widgets_->_searchable_ant_select_is_open(root_in("row-ship-from")));
    // ... and the dropdown lookup falls back to WebDriver's displayed test, which takes the
    // unhidden one and never the hidden one.
    auto fallback = widgets_->_find_visible_ant_select_dropdown();
    ASSERT_TRUE(fallback.has_value());
    EXPECT_NE(fallback->attribute("class")->value_or("").find("sel-edge"), std::string::npos);
    script("document.querySelector('.sel-edge').classList.add('ant-select-dropdown-hidden');");
    EXPECT_FALSE(widgets_->_find_visible_ant_select_dropdown().has_value());

    open_page("edge_width=41");
    EXPECT_TRUE(widgets_->_searchable_ant_select_is_open(std::nullopt));
    auto edge = widgets_->_find_visible_ant_select_dropdown();
    ASSERT_TRUE(edge.has_value());
    EXPECT_NE(edge->attribute("class")->value_or("").find("sel-edge"), std::string::npos);

    // Open a real select: its popup comes later in the document and wins.
    open_page();
    auto style = root_in("row-ships");
    auto shipfrom = root_in("row-ship-from");
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(style, true));
    close_dropdowns();
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(shipfrom, true));
    // The select counts as open from its aria-expanded; its popup shows a frame later.
    std::optional<webdriver::Element> dd;
    ASSERT_TRUE(wait_for([&] { return (dd = widgets_->_find_visible_ant_select_dropdown()).has_value(); }));
    // (Its text read by script: WebDriver's text is empty while the opening motion fades it in.)
    EXPECT_NE(script("return arguments[0].textContent;", {*dd}).find("德国"), std::string::npos);
    // The page still holds the first select's popup, hidden once its leave motion ends.
    EXPECT_TRUE(wait_for([&] { return script("return document.querySelectorAll('.ant-select-dropdown-hidden').length >= 2;") == "true"; }));
    // Another select's open dropdown does not make this one open.
    EXPECT_FALSE(widgets_->_ant_select_is_expanded(style));
    EXPECT_FALSE(widgets_->_searchable_ant_select_is_open(style));
    EXPECT_TRUE(widgets_->_ant_select_is_expanded(shipfrom));
    // The dropdown of a root by its listbox id.
    const std::string lid = script(
        "return document.querySelector('#row-ship-from input[role=combobox]').getAttribute('aria-controls');");
    auto by_lid = widgets_->_find_ant_select_dropdown_for_root(lid);
    ASSERT_TRUE(by_lid.has_value());
    EXPECT_TRUE(*by_lid == *dd);
}

TEST_F(AntSelectTest, ResolvesByInputIdFormLabelAndQuotedHints) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    auto ship = root_in("row-ship-from");
    auto maker = root_in("row-maker");
    EXPECT_EQ(widgets_->_ant_select_form_item_text(ship).rfind("发货地", 0), 0u);
    EXPECT_TRUE(widgets_->_ant_select_matches_form_label(ship, "发货地"));
    EXPECT_FALSE(widgets_->_ant_select_matches_form_label(ship, "制造商"));
    EXPECT_TRUE(widgets_->_ant_select_matches_form_label(ship, "  "));

    // The id's form item reads 发货地, the hint 制造商: warned, then found by label.
    auto r = widgets_->_resolve_ant_select_root_for_pick("form_item_shipFrom", "制造商");
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(*r == maker);
    EXPECT_TRUE(logged("  ⚠️ input#form_item_shipFrom 所在表单项与「制造商」不符，尝试按标签重定位…", "WARNING")) << all_lines();

    // No hint: the first displayed select holding the id.
    auto plain = widgets_->_resolve_ant_select_root_for_pick(" form_item_shipFrom ");
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(*plain == ship);

    // By XPath, checked against the hint.
    auto by_xpath = widgets_->_resolve_ant_select_root_for_pick("", "发货地", "//div[@id='row-ship-from']//div[contains(@class,'ant-select')]");
    ASSERT_TRUE(by_xpath.has_value());
    EXPECT_TRUE(*by_xpath == ship);

    // A hint holding a quote is a proper XPath literal and finds its row.
    auto quoted = widgets_->_find_ant_select_by_form_label("O'Neil 品牌");
    ASSERT_TRUE(quoted.has_value());
    EXPECT_TRUE(*quoted == root_in("row-quote"));
    // Crafted text cannot widen the query.
    EXPECT_FALSE(widgets_->_find_ant_select_by_form_label("x') or ('1'='1").has_value());
    EXPECT_FALSE(widgets_->_find_ant_select_by_form_label("").has_value());
    // An id holding a quote is no broken query either: it simply matches nothing.
    EXPECT_FALSE(widgets_->_resolve_ant_select_root_for_pick("a'b\"c").has_value());
}

TEST_F(AntSelectTest, OpenersAndSearchableOpenTest) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    auto ship = root_in("row-ship-from");
    EXPECT_FALSE(widgets_->_searchable_ant_select_is_open(ship));
    auto selector = css("#row-ship-from .ant-select-selector");
    ASSERT_TRUE(selector.has_value());
    ASSERT_TRUE(widgets_->_click_open_ant_select_selector(ship, selector, true));
    EXPECT_TRUE(widgets_->_searchable_ant_select_is_open(ship));
    EXPECT_TRUE(widgets_->_ant_select_is_expanded(ship));
    // The fallback without a search text takes the first option.
    auto label = widgets_->_ant_select_fallback_after_no_match(ship, selector, "", "", true);
    ASSERT_TRUE(label.has_value());
    EXPECT_EQ(*label, "中国大陆(Origin)");
    EXPECT_TRUE(wait_for([&] { return shown("row-ship-from") == "中国大陆(Origin)"; }));
    close_dropdowns();

    // The normal-mode opener and the combobox search of an auto-complete.
    auto ac = root_in("row-auto");
    EXPECT_TRUE(widgets_->_search_ant_select_combobox_text(ac, "广州", true));
    EXPECT_TRUE(wait_for([&] { return widgets_->_read_ant_select_combobox_value(ac) == "广州"; }));
    close_dropdowns();
    auto maker = root_in("row-maker");
    EXPECT_TRUE(widgets_->_open_ant_select_dropdown(maker, false));
}

namespace {
// The protected helpers of the drivers, for the tests.
class ExposedWidgets : public PageWidgets {
public:
    using PageWidgets::PageWidgets;
    using PageWidgets::wait_dropdown_settled;
};
}  // namespace

// The wait for a dropdown's opening motion: the reading that finds it ended scrolls the option
// the caller clicks next in the same command; a time left that the caller read already is waited
// before the page is asked.
TEST_F(AntSelectTest, SettledDropdownReadingScrollsTheOptionToClick) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    ExposedWidgets widgets(*probes_);
    auto ship = root_in("row-ship-from");
    ASSERT_TRUE(widgets._open_ant_select_dropdown(ship, true));
    auto dd = css("#" + listbox_of("row-ship-from"));
    ASSERT_TRUE(dd.has_value());
    auto dropdown = browser_->driver()->execute("return arguments[0].closest('.ant-select-dropdown');", {*dd});
    ASSERT_TRUE(dropdown && dropdown->element());
    auto option = browser_->driver()->execute("return arguments[0].querySelector('.ant-select-item-option');", {*dropdown->element()});
    ASSERT_TRUE(option && option->element());
    ASSERT_TRUE(wait_for([&] {
        return script("return /ant-slide-(up|down)-(enter|appear)/.test(arguments[0].className) ? 'moving' : 'still';",
                      {*dropdown->element()}) == "still";
    }));
    for (double known : {0.0, 0.03}) {
        SCOPED_TRACE(known);
        test::CommandCounter commands;
        EXPECT_TRUE(widgets.wait_dropdown_settled(*dropdown->element(), 0.5, known, option->element()));
        EXPECT_EQ(commands.count(), 1) << ::testing::PrintToString(commands.sent());
    }
    // Without an option to scroll the answer is false: the caller scrolls on its own.
    EXPECT_FALSE(widgets.wait_dropdown_settled(*dropdown->element()));
    close_dropdowns();
}

TEST_F(AntSelectTest, VirtualListPicksFarOptionsWithinTheRounds) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    auto longsel = root_in("row-long");
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(longsel, true));
    // Only the first screen is rendered.
    EXPECT_EQ(script("return !!Array.from(document.querySelectorAll('.ant-select-item-option')).find(o => o.title === '选项 150');"), "false");
    EXPECT_EQ(widgets_->_js_pick_ant_select_in_virtual_list({"选项 150"}), "选项 150");
    EXPECT_TRUE(wait_for([&] { return shown("row-long") == "选项 150"; }));
    close_dropdowns();

    // The 300th lies beyond what 36 rounds reach.
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(longsel, true));
    EXPECT_EQ(widgets_->_js_pick_ant_select_in_virtual_list({"选项 300"}), "");
    EXPECT_EQ(shown("row-long"), "选项 150");
    // Nothing to search for and no first-option pick: nothing happens.
    EXPECT_EQ(widgets_->_js_pick_ant_select_in_virtual_list({" ，, "}), "");
    // Pick-first with no match in view takes the first enabled option in view, without scrolling
    // (the list still stands where the last search left it).
    const std::string first_in_view = script(
        "const ds = document.querySelectorAll('.ant-select-dropdown:not(.ant-select-dropdown-hidden)');"
        " return ds[ds.length - 1].querySelector('.ant-select-item-option').getAttribute('title');");
    EXPECT_NE(first_in_view, "选项 001");
    EXPECT_EQ(widgets_->_js_pick_ant_select_in_virtual_list({"不存在"}, "", true), first_in_view);
    EXPECT_TRUE(wait_for([&] { return shown("row-long") == first_in_view; }));
    close_dropdowns();

    // A listbox id restricts the search to that select's dropdown.
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(root_in("row-ship-from"), true));
    const std::string lid = script(
        "return document.querySelector('#row-ship-from input[role=combobox]').getAttribute('aria-controls');");
    EXPECT_EQ(widgets_->_js_pick_ant_select_in_virtual_list({"德国,美国"}, lid), "美国(Origin)");
}

TEST_F(AntSelectTest, KeywordOrFirstPicker) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    // No open dropdown and no virtual list: nothing to click.
    EXPECT_EQ(widgets_->_js_select_option_keyword_or_first("德国"), "no-option-found");

    auto ship = root_in("row-ship-from");
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(ship, true));
    // Exact text beats a longer one.
    EXPECT_EQ(widgets_->_js_select_option_keyword_or_first(std::string("德国")), "德国");
    EXPECT_TRUE(wait_for([&] { return shown("row-ship-from") == "德国"; }));
    close_dropdowns();

    // A keyword that matches nothing still clicks the first option.
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(ship, true));
    EXPECT_EQ(widgets_->_js_select_option_keyword_or_first(std::string("法国")), "中国大陆(Origin)");
    EXPECT_TRUE(wait_for([&] { return shown("row-ship-from") == "中国大陆(Origin)"; }));
    close_dropdowns();

    // A far option of the virtual list is reached by the keyword's list search.
    auto longsel = root_in("row-long");
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(longsel, true));
    EXPECT_EQ(widgets_->_js_select_option_keyword_or_first(std::string("选项 120")), "选项 120");
    EXPECT_TRUE(wait_for([&] { return shown("row-long") == "选项 120"; }));
    close_dropdowns();

    // A blank keyword clicks the first option; the first-option click as well.
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(root_in("row-maker"), true));
    EXPECT_EQ(widgets_->_js_select_option_keyword_or_first(std::string("  ")), "深圳制造厂");
    close_dropdowns();
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(root_in("row-ships"), true));
    EXPECT_TRUE(widgets_->_js_click_first_ant_select_option());
    EXPECT_TRUE(wait_for([&] { return shown("row-ships") == "Ships From"; }));
}

// With Ant Design's motion a closed dropdown stays unhidden for its leave motion, and a select
// that opens again reuses its own popup, which may stand before or after the others in the
// document. Each step below starts while the previous select's dropdown is still closing.
TEST_F(AntSelectTest, BackToBackPicksTakeEachSelectsOwnDropdown) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    auto ship = root_in("row-ship-from");
    auto maker = root_in("row-maker");
    auto ships = root_in("row-ships");
    // Open each once, so that their popups exist; the reopened ones are reused, not appended.
    for (auto* r : {&ships, &maker, &ship}) {
        ASSERT_TRUE(widgets_->_open_ant_select_dropdown(*r, true));
        close_dropdowns();
    }
    const PageWidgets::OpenPickOptions fast{.fast = true};
    struct Pick {
        webdriver::Element* root;
        const char* row;
        const char* want;
    };
    for (const auto& round : {std::vector<Pick>{{&ships, "row-ships", "Size"}, {&ship, "row-ship-from", "德国"}, {&maker, "row-maker", "广州工厂"}},
                              std::vector<Pick>{{&maker, "row-maker", "深圳制造厂"}, {&ships, "row-ships", "Color"}, {&ship, "row-ship-from", "美国"}}}) {
        for (const auto& p : round) {
            SCOPED_TRACE(p.row);
            EXPECT_TRUE(widgets_->_open_ant_select_and_pick_option(*p.root, p.want, p.row, fast)) << all_lines();
            EXPECT_TRUE(wait_for([&] { return text::contains(shown(p.row), p.want); })) << shown(p.row);
        }
    }

    // The opener does not take a closing dropdown for this select's: it clicks, and the picker
    // reads this select's options through its listbox.
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(ship, true));
    EXPECT_EQ(widgets_->_js_select_option_keyword_or_first(std::string("德国"), listbox_of("row-ship-from")), "德国");
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(maker, true));
    EXPECT_TRUE(widgets_->_wait_ant_select_dropdown_has_options(listbox_of("row-maker"), 0.5, true));
    EXPECT_EQ(widgets_->_js_select_option_keyword_or_first(std::nullopt, listbox_of("row-maker")), "深圳制造厂");
    EXPECT_TRUE(wait_for([&] { return shown("row-ship-from") == "德国" && shown("row-maker") == "深圳制造厂"; }));
    // A closed select's listbox gives no options and no pick, whatever else is open.
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(ships, true));
    EXPECT_FALSE(widgets_->_wait_ant_select_dropdown_has_options(listbox_of("row-maker"), 0.1, true));
    EXPECT_EQ(widgets_->_js_select_option_keyword_or_first(std::string("广州"), listbox_of("row-maker")), "no-option-found");
    EXPECT_FALSE(widgets_->_find_ant_select_dropdown_for_root(listbox_of("row-maker")).has_value());
    close_dropdowns();
}

TEST_F(AntSelectTest, ClosingDropdownIsNoVisibleDropdown) {
    open_page();
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    auto ship = root_in("row-ship-from");
    ASSERT_TRUE(widgets_->_open_ant_select_dropdown(ship, true));
    // The opening motion ends first: its last render would replace the classes set below.
    ASSERT_TRUE(wait_for([&] {
        return script("const d = document.querySelector('#' + arguments[0]).closest('.ant-select-dropdown');"
                      " return /ant-slide-(up|down)-(enter|appear)/.test(d.className) ? 'moving' : 'still';",
                      {listbox_of("row-ship-from")}) == "still";
    }));
    // Freeze the leave motion so the closing state can be looked at.
    script("const d = document.querySelector('#' + arguments[0]).closest('.ant-select-dropdown');"
           " d.classList.add('ant-slide-up-leave', 'ant-slide-up-leave-active');",
           {listbox_of("row-ship-from")});
    EXPECT_FALSE(widgets_->_find_visible_ant_select_dropdown().has_value());
    EXPECT_FALSE(widgets_->_searchable_ant_select_is_open(std::nullopt));
    EXPECT_FALSE(widgets_->_js_click_first_ant_select_option());
    EXPECT_EQ(shown("row-ship-from"), "");
    close_dropdowns();
}

// The same on the product edit page: 品牌, 产地 and 材质 picked one after the other with no pause.
TEST_F(AntSelectTest, BackToBackPicksOnTheEditPage) {
    auto d = browser_->driver();
    ASSERT_TRUE(d->navigate(erp_->url("/web/smt/edit?id=S1007&flow=direct")));
    auto attr_root = [&](const std::string& label) -> std::optional<webdriver::Element> {
        auto r = d->execute(
            "for (const row of document.querySelectorAll('.attr-form-item')) {"
            "  const l = row.querySelector('.attr-label');"
            "  if (l && l.textContent.trim().startsWith(arguments[0])) return row.querySelector('.ant-select'); }"
            "return null;",
            {label});
        if (!r) return std::nullopt;
        return r->element();
    };
    ASSERT_TRUE(wait_for([&] { return attr_root("材质").has_value(); }, 10000));
    auto zero = probes_->_dom_probe_zero_implicit_wait();
    auto chosen = [&](const std::string& label) {
        auto root = attr_root(label);
        return root ? widgets_->_get_ant_select_chosen_label(*root) : std::string("<no select>");
    };
    const PageWidgets::OpenPickOptions fast{.fast = true};
    const std::vector<std::pair<std::string, std::string>> picks{
        {"品牌", "OEM"}, {"产地", "日本(Origin)"}, {"材质", "不锈钢(Stainless Steel)"},
        {"产地", "越南(Origin)"}, {"品牌", "Generic"}, {"材质", "木(Wood)"}};
    for (const auto& [label, want] : picks) {
        SCOPED_TRACE(label + " → " + want);
        auto root = attr_root(label);
        ASSERT_TRUE(root.has_value());
        EXPECT_TRUE(widgets_->_open_ant_select_and_pick_option(*root, want, label, fast)) << all_lines();
        EXPECT_TRUE(wait_for([&] { return chosen(label) == want; })) << chosen(label);
    }
    EXPECT_EQ(chosen("品牌"), "Generic");
    EXPECT_EQ(chosen("产地"), "越南(Origin)");
    EXPECT_EQ(chosen("材质"), "木(Wood)");
}

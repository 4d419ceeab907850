// The test ERP as the browser code meets it: the facts that the widget drivers rely on hold in
// the real page, driven through the WebDriver client. Also leaves a picture of every page in
// test-artifacts/erp-pages/, and checks that no page generates Ant Design styles at load.
#include "support/browser_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace quorrel;
using namespace quorrel::webdriver;
using namespace std::chrono_literals;

namespace {

class ErpAnatomy : public test::ErpBrowserTest {
protected:
    static const std::vector<Element> rows() {
        return session().find_all(By::css(".vxe-table--main-wrapper tr.vxe-body--row")).value_or({});
    }
};

// The native value setter of the input prototype, then input and change events: the write that
// a page framework's controlled input keeps. The value arrives as an argument.
constexpr const char* kNativeWrite =
    "var el = arguments[0];"
    "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);"
    "el.dispatchEvent(new Event('input', {bubbles: true}));"
    "el.dispatchEvent(new Event('change', {bubbles: true}));";

}  // namespace

TEST_F(ErpAnatomy, LargeSelectRendersPartOfItsOptionsInABodyPortal) {
    ASSERT_TRUE(session().navigate(erp_url("/web/smtChoice/edit?id=F1007")));
    auto select = wait_for_element(By::css(".freight-template-select"), 15s);
    ASSERT_TRUE(select);
    auto combo = select->find(By::css("input.ant-select-selection-search-input[role=combobox]"));
    ASSERT_TRUE(combo) << combo.error().describe();
    auto list_id = combo->attribute("aria-controls");
    ASSERT_TRUE(list_id && list_id->has_value());
    ASSERT_TRUE(session().execute("arguments[0].scrollIntoView({block: 'center'});", {*select}));
    ASSERT_TRUE(select->find(By::css(".ant-select-selector"))->click());

    auto listbox = wait_for_element(By::id(**list_id), 5s);
    ASSERT_TRUE(listbox) << "no list " << **list_id;
    ASSERT_TRUE(wait_for_element(By::css(".ant-select-dropdown .rc-virtual-list-holder .ant-select-item-option"), 5s, true));
    const char* anatomy =
        "var dd = arguments[0].closest('.ant-select-dropdown'), sel = arguments[1];"
        "var opts = dd.querySelectorAll('.rc-virtual-list-holder .ant-select-item-option');"
        "var up = dd, underBody = false;"
        "while (up.parentElement) { if (up.parentElement === document.body) { underBody = true; break; } up = up.parentElement; }"
        "return {dropdown: dd, insideSelect: sel.contains(dd), underBody: underBody,"
        "        search: !!dd.querySelector('input.ant-input[placeholder=\"输入搜索值\"]'),"
        "        rendered: opts.length, first: opts.length ? opts[0].textContent : ''};";
    auto before = session().execute(anatomy, {*listbox, *select});
    ASSERT_TRUE(before) << before.error().describe();
    EXPECT_TRUE((*before)["underBody"].truthy());
    EXPECT_FALSE((*before)["insideSelect"].truthy());
    EXPECT_TRUE((*before)["search"].truthy());
    const auto rendered = (*before)["rendered"].json().get<int>();
    EXPECT_GT(rendered, 3);
    EXPECT_LT(rendered, 60);  // of 300 options

    // Scrolled to the end, the list renders other options in place of the first ones.
    auto dropdown = (*before)["dropdown"].element();
    ASSERT_TRUE(dropdown);
    auto holder = dropdown->find(By::css(".rc-virtual-list-holder"));
    ASSERT_TRUE(holder);
    ASSERT_TRUE(session().execute("arguments[0].scrollTop = arguments[0].scrollHeight;", {*holder}));
    ASSERT_TRUE(wait_until([&] {
        auto after = session().execute(anatomy, {*listbox, *select});
        return after && (*after)["first"].text() != (*before)["first"].text();
    }));
    auto after = session().execute(anatomy, {*listbox, *select});
    ASSERT_TRUE(after);
    EXPECT_LT((*after)["rendered"].json().get<int>(), 60);
    (void)test::BrowserTest::save_screenshot("erp-pages/freight-template-dropdown.png");
}

TEST_F(ErpAnatomy, ControlledInputKeepsOnlyTheNativeSetterWrite) {
    ASSERT_TRUE(session().navigate(erp_url("/web/smtChoice/edit?id=F1007")));
    auto stock = wait_for_element(By::id("stockInput"), 15s);
    ASSERT_TRUE(stock);
    const std::string initial = stock->property("value").value_or(Json("")).get<std::string>();

    // A plain property write, events or not, is undone by the next render.
    ASSERT_TRUE(session().execute("arguments[0].value = arguments[1];"
                                  "arguments[0].dispatchEvent(new Event('input', {bubbles: true}));",
                                  {*stock, "4321"}));
    EXPECT_TRUE(wait_until([&] { return stock->property("value").value_or(Json()) == initial; }, 5s))
        << "the page's re-render should have put its own value back";

    ASSERT_TRUE(session().execute(kNativeWrite, {*stock, "8765"}));
    std::this_thread::sleep_for(800ms);  // past several re-renders of the page
    EXPECT_EQ(stock->property("value").value_or(Json()), "8765");
}

TEST_F(ErpAnatomy, SavingADraftRemovesItsRow) {
    ASSERT_TRUE(session().navigate(erp_url("/web/smtChoice/edit?id=F1007")));
    auto save = wait_for_element(By::css("button.save-publish-btn"), 15s, true);
    ASSERT_TRUE(save);
    ASSERT_TRUE(save->click());
    ASSERT_TRUE(wait_for_element(By::css(".save-success-modal .save-success-text"), 10s, true));

    auto state = erp().state();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["counts"]["full"], 59);
    ASSERT_EQ((*state)["saves"].size(), 1u);
    EXPECT_EQ((*state)["saves"][0]["id"], "F1007");
    EXPECT_EQ((*state)["saves"][0]["row"], 7);

    // On the list the rows below moved up: row 7 is now the draft that was row 8.
    ASSERT_TRUE(session().navigate(erp_url("/web/smtChoice/draft")));
    ASSERT_TRUE(wait_until([&] { return rows().size() >= 8; }, 15s));
    std::vector<std::string> ids;
    for (const auto& r : rows()) ids.push_back(r.attribute("data-draft-id")->value_or(""));
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "F1007"), ids.end());
    ASSERT_GE(ids.size(), 8u);
    EXPECT_EQ(ids[5], "F1006");
    EXPECT_EQ(ids[6], "F1008");
}

TEST_F(ErpAnatomy, LoginGateRedirectsAndReturns) {
    ASSERT_TRUE(erp().reset("login=0"));
    const std::string list = "/web/smt/smtProductList/draft";
    ASSERT_TRUE(session().navigate(erp_url(list)));
    auto at = session().current_url().value_or("");
    EXPECT_EQ(at.find(erp_url("/login?next=")), 0u) << at;
    EXPECT_EQ(at.find("smtProductList/draft"), std::string::npos) << at;
    EXPECT_FALSE((*erp().state())["logged_in"].get<bool>());

    auto login = wait_for_element(By::id("login-btn"), 10s, true);
    ASSERT_TRUE(login);
    ASSERT_TRUE(login->click());
    ASSERT_TRUE(wait_until([&] { return session().current_url().value_or("") == erp_url(list); }, 10s))
        << session().current_url().value_or("");
    EXPECT_TRUE(wait_until([&] { return !rows().empty(); }, 15s));
    EXPECT_TRUE((*erp().state())["logged_in"].get<bool>());
}

TEST_F(ErpAnatomy, ListRowsRenderOnTheScrollEventUnlessSynchronous) {
    // A script that scrolls the list body and reads the rows in the same task: by default (a
    // virtual table) the rows of the new position are not there yet; with vt_async=0 they are.
    const std::string scroll_and_read =
        "const b = document.querySelector('.vxe-table--main-wrapper .vxe-table--body-wrapper');"
        " b.scrollTop = 30 * 60;"
        " return !!document.querySelector('.vxe-table--main-wrapper tr.vxe-body--row[data-draft-id=\"S1031\"]');";
    for (const auto& [query, same_task] : {std::pair<std::string, bool>{"", false}, {"?vt_async=0", true}}) {
        SCOPED_TRACE(query);
        ASSERT_TRUE(session().navigate(erp_url("/web/smt/smtProductList/draft" + query)));
        ASSERT_TRUE(wait_until([&] { return !rows().empty(); }, 15s));
        EXPECT_EQ(session().execute(scroll_and_read)->truthy(), same_task);
        EXPECT_TRUE(wait_until([&] {
            auto r = session().execute("return !!document.querySelector('tr.vxe-body--row[data-draft-id=\"S1031\"]');");
            return r && r->truthy();
        }, 5s));
    }
}

TEST_F(ErpAnatomy, PictureOfEveryPage) {
    struct Page {
        std::string name, path, ready;
    };
    const std::vector<Page> pages = {
        {"draft-list-self", "/web/smt/smtProductList/draft", ".vxe-table--main-wrapper tr.vxe-body--row"},
        {"draft-list-full", "/web/smtChoice/draft", ".vxe-table--main-wrapper tr.vxe-body--row"},
        {"draft-list-haituo", "/web/smtlocalProduct/draft", ".vxe-table--main-wrapper tr.vxe-body--row"},
        {"category-mapping", "/web/smt/modifyCategory?id=S1003", ".variant-theme-table"},
        {"product-edit", "/web/smtChoice/edit?id=F1007", "button.save-publish-btn"},
        {"category-tip-dialog", "/web/smtlocalProduct/edit?id=H1001&tip_on=edit", ".ant-modal-content"},
        {"toolkit", "/toolkit", "#tk-click-btn"},
        {"login", "/login?next=%2F", "#login-btn"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(session().navigate(erp_url(p.path)));
        EXPECT_TRUE(wait_for_element(By::css(p.ready), 15s, true)) << p.path;
        std::this_thread::sleep_for(300ms);  // let fonts and images settle
        // Ant Design took every widget's styles from the built sheet: none generated at load
        // (a style that came out empty is not kept in the sheet and costs nothing).
        auto generated = session().execute(
            "return [...document.querySelectorAll('style[data-css-hash]')].filter(s => s.textContent).length;");
        ASSERT_TRUE(generated) << generated.error().describe();
        EXPECT_EQ(generated->json(), 0) << "styles generated at run time (the Ant Design sheet misses them)";
        auto png = session().full_page_screenshot_png();
        ASSERT_TRUE(png) << png.error().describe();
        const auto file = test::artifacts_dir() / "erp-pages" / (p.name + ".png");
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(png->data(), static_cast<std::streamsize>(png->size()));
        EXPECT_GT(std::filesystem::file_size(file), 1000u);
    }
}

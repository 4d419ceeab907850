// DomProbes without a browser: the value match by meaning, the zero-wait scope when no
// session exists, and the screenshot file name rule.
#include "foundation/browser_automation.h"
#include "foundation/dom_probes.h"
#include "foundation/shown_value.h"

#include <gtest/gtest.h>

using namespace quorrel;

TEST(InputValueMatchesExpected, Table) {
    struct Case {
        const char* actual;
        const char* expected;
        bool match;
    };
    const Case cases[] = {
        {"12.5", "12.50", true},        // the page drops a trailing zero
        {"12,5", "12.50", true},        // comma as decimal point
        {"1.5", "1,5", true},
        {" 7 ", "7", true},             // trimmed
        {"\u30007\u3000", "7", true},   // ideographic space trimmed too
        {"", "", true},                 // empty against empty
        {"  ", "", true},
        {"0", "", false},               // an empty expectation matches only an empty value
        {"", "0", false},
        {"abc", "abc", true},           // equal texts
        {"abc", "abd", false},          // texts that are no numbers
        {"12.5000001", "12.5", true},   // within 0.000001
        {"12.500002", "12.5", false},
        {"1e3", "1000", true},          // decimal numbers as a number reader takes them
        {"+3", "3", true},
        {"-3", "3", false},
        {"nan", "nan", true},           // equal texts match before any number reading
        {"inf", "1e400", false},
        {"3kg", "3", true},             // the page's unit: the same weight
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DomProbes::_input_value_matches_expected(c.actual, c.expected), c.match)
            << "'" << c.actual << "' vs '" << c.expected << "'";
    }
}

// What an input shows against what was written into it: the same value as the page formats it
// matches, a different value never does.
TEST(ShownValue, SameValueByMeaning) {
    struct Case {
        const char* shown;
        const char* written;
        int maxlength;
        bool match;
    };
    const Case cases[] = {
        // Thousands separators, padded decimals, currency signs and codes, units, percent.
        {"1,000", "1000", -1, true},
        {"1,234.50", "1234.5", -1, true},
        {"12,345,678.9", "12345678.9", -1, true},
        {"¥12.5", "12.5", -1, true},
        {"￥ 12.50", "12.5", -1, true},
        {"US$1,000", "1000", -1, true},
        {"CNY 8", "8", -1, true},
        {"0.5kg", "0.5", -1, true},
        {"0.5 KG", "0.5kg", -1, true},   // a unit in another letter case
        {"12.5元", "12.5", -1, true},
        {"20 千克", "20", -1, true},
        {"15%", "15", -1, true},
        {"12.50", "12.5", -1, true},
        // Different values, however they are dressed.
        {"1.2", "12", -1, false},
        {"12", "1.2", -1, false},
        {"1000", "100", -1, false},
        {"100", "1000", -1, false},
        {"1,000", "1", -1, false},        // a comma before three digits separates thousands
        {"1,000", "100", -1, false},
        {"¥1.25", "12.5", -1, false},
        {"0.5g", "0.5kg", -1, false},     // the written unit must stand
        {"0.5", "0.5kg", -1, false},
        {"$12.5", "¥12.5", -1, false},
        {"-12.5", "12.5", -1, false},
        {"A12", "12", -1, false},         // letters before a number are no currency
        {"12", "A12", -1, false},
        {"12.5.3", "12.5", -1, false},
        {"1,2,3", "1.23", -1, false},
        // Letter case the page changes.
        {"ABC-01", "abc-01", -1, true},
        {"Red Shirt", "red shirt", -1, true},
        {"Red Shirt", "Red Shirts", -1, false},
        // A text cut to the input's maxlength; never a number, never without a maxlength.
        {"A very long custom n", "A very long custom name", 20, true},
        {"A very long custom", "A very long custom name", 20, false},
        {"A very long custom n", "A very long custom name", -1, false},
        {"A very long custom n", "A very long custom name", 0, false},
        {"红色加绒加厚款", "红色加绒加厚款保暖外套", 7, true},
        {"Ab", "Ab😀c", 3, true},         // an emoji counts two units: it does not fit in 3
        {"123", "12345", 3, false},
        {"Short", "Short", 3, true},
        {"", "Short", 3, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_value::same_value(c.shown, c.written, c.maxlength), c.match)
            << "'" << c.shown << "' for '" << c.written << "' (maxlength " << c.maxlength << ")";
    }
}

TEST(ZeroWaitScope, WithoutABrowserTheBodyRunsAndNothingChanges) {
    DomProbes none(DomProbes::BrowserProvider{});
    {
        auto zero = none._dom_probe_zero_implicit_wait();
        EXPECT_FALSE(zero.active());
        EXPECT_EQ(none._implicit_wait_zero_depth, 0);
    }
    EXPECT_EQ(none._implicit_wait_zero_depth, 0);
    // A session object that was never started has no driver either.
    DomProbes throwing([]() -> std::shared_ptr<BrowserAutomation> { throw std::runtime_error("gone"); });
    {
        auto zero = throwing._dom_probe_zero_implicit_wait();
        EXPECT_FALSE(zero.active());
    }
    EXPECT_TRUE(none._find_visible_elements_by_xpath("//div").empty());
    EXPECT_FALSE(none._fill_ant_controlled_input_by_xpath("//input", "3"));
    EXPECT_FALSE(none._fill_ant_controlled_input_try_locators("//input", "//x|//y", "3", 1));
    EXPECT_FALSE(none._input_gform_value(webdriver::Element(), "3"));
}

TEST(TakeScreenshot, FileNameKeepsToTheScreenshotsFolder) {
    struct Case {
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"shot.png", "screenshots/shot.png"},
        {"../../etc/shot.png", "screenshots/shot.png"},
        {"/tmp/abs.png", "screenshots/abs.png"},
        {"..\\..\\win.png", "screenshots/win.png"},
        {"sub/dir/", "screenshots/screenshot.png"},
        {"..", "screenshots/screenshot.png"},
        {"", "screenshots/screenshot.png"},
        {"商品 1.png", "screenshots/商品 1.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(BrowserAutomation::screenshot_path_for(c.name).string(), c.path) << c.name;
}

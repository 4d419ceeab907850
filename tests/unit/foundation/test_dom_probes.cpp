// DomProbes without a browser: the numeric-tolerant value match, the zero-wait scope when no
// session exists, and the screenshot file name rule.
#include "foundation/browser_automation.h"
#include "foundation/dom_probes.h"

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
        {"1,234.5", "1234.5", false},   // a thousands comma is no decimal point
        {"nan", "nan", true},           // equal texts match before any number reading
        {"inf", "1e400", false},
        {"3kg", "3", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DomProbes::_input_value_matches_expected(c.actual, c.expected), c.match)
            << "'" << c.actual << "' vs '" << c.expected << "'";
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

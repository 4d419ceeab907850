// What a failed save's capture reads from the test ERP's edit page: the validation messages,
// the screenshot scrolled to the first error, and the product's source link.
#include "foundation/browser_automation.h"
#include "foundation/text_util.h"
#include "support/erp_automation_suite.h"
#include "support/test_env.h"
#include "tools/bug_report.h"
#include "tools/source_link.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <fstream>
#include <thread>

using namespace quorrel;
using namespace std::chrono_literals;

namespace {

// 8 characters plus 40 repeats of 7 make 288, so the exact comparison below also shows that a long
// message comes back uncut.
const std::string kLong = "变体属性值重复：" + [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "颜色-尺码组合";
    return s;
}();

class SaveFailureCapture : public ::testing::Test {
protected:
    // One ERP and browser serve all the tests here, so SetUp resets the ERP before each one to
    // keep a test's changes from reaching the next.
    static void SetUpTestSuite() { suite_.start(); }
    static void TearDownTestSuite() { suite_.stop(); }
    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(suite_.error);
        ASSERT_TRUE(suite_.erp->reset());
    }
    webdriver::Session& s() { return *suite_.browser->driver(); }
    // Opens self-mode draft S1003's edit page with the flags and waits until `ready` holds.
    void open(const std::string& flags, const std::string& ready) {
        // ASSERT_TRUE returns from the enclosing function without a value, so this helper has to
        // stay void.
        ASSERT_TRUE(suite_.open_until("/web/smt/edit?id=S1003&flow=direct&" + flags, ready))
            << "the page never showed: " << ready;
    }

    static quorrel::test::ErpAutomationSuite suite_;
};

quorrel::test::ErpAutomationSuite SaveFailureCapture::suite_;

}  // namespace

TEST_F(SaveFailureCapture, ValidationMessagesInOrderWithoutRepeats) {
    // Waits for both the notification and the red probe, so the messages aren't read from a
    // half-rendered page.
    open("save_errors=1", "document.querySelector('.ant-notification-notice-message') && "
                          "document.querySelector('.probe-red')");
    EXPECT_EQ(tools::collect_page_validation_errors(&s()),
              (std::vector<std::string>{"商品编码重复", "请输入英文标题", kLong, "请选择风格", "字段「商品编码」校验失败",
                                        "保存失败，请检查表单", "SKU属性值重复"}));
    // Without a session the result is an empty list.
    EXPECT_TRUE(tools::collect_page_validation_errors(nullptr).empty());
}

TEST_F(SaveFailureCapture, PackageSizeCheckNamesItsField) {
    // The edit page's own size check: an empty size refuses the save under the titled label.
    open("", "document.querySelector('.package-size-form-item')");
    // The prototype's setter writes past any `value` property a UI framework has put on the input
    // itself; the bubbling event then lets the page's handlers see the change.
    ASSERT_TRUE(s().execute("document.querySelectorAll('.package-size-form-item input').forEach(i => {"
                            "  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
                            "  set.call(i, ''); i.dispatchEvent(new Event('input', {bubbles: true})); });"));
    ASSERT_TRUE(s().execute("[...document.querySelectorAll('button')].find(b => b.textContent.includes('保存并移入待发布')).click();"));
    std::vector<std::string> errors;
    // The errors appear some time after the click, so this polls up to 100 times at 50 ms, about 5
    // s, and stops at the first non-empty read.
    for (int i = 0; i < 100 && errors.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        errors = tools::collect_page_validation_errors(&s());
    }
    ASSERT_GE(errors.size(), 2u);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "字段「包装后尺寸」校验失败"), errors.end())
        << ::testing::PrintToString(errors);
}

TEST_F(SaveFailureCapture, ScreenshotShowsTheFirstError) {
    test::TempDir dir;
    open("save_errors=1&tall=1", "document.querySelector('.probe-red')");
    // Starting at the top means that the scroll offset checked below comes from taking the
    // screenshot.
    EXPECT_EQ(s().execute("return window.scrollY;")->text(), "0");
    const auto png = dir / "save_failed_x.png";
    ASSERT_TRUE(tools::save_viewport_screenshot(&s(), png));
    std::ifstream in(png, std::ios::binary);
    // A missing or short file leaves zero bytes here, so the signature comparison fails.
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
    // The rectangle is relative to the viewport, so these bounds require the whole first error
    // item to be visible.
    auto inside = s().execute(
        "const r = document.querySelector('.ant-form-item-has-error').getBoundingClientRect();"
        "return window.scrollY > 1000 && r.top >= 0 && r.bottom <= window.innerHeight;");
    ASSERT_TRUE(inside);
    EXPECT_TRUE(inside->truthy());
    EXPECT_FALSE(tools::save_viewport_screenshot(nullptr, dir / "none.png"));
}

TEST_F(SaveFailureCapture, SourceLinkFromTheNamedInputOrTheRecord) {
    // An empty value is falsy in JavaScript, so this also waits for the link to be filled in.
    open("source_input=name", "document.querySelector('input[name=\"sourceUrl\"]') && "
                              "document.querySelector('input[name=\"sourceUrl\"]').value");
    const std::string shown = s().execute("return document.querySelector('input[name=\"sourceUrl\"]').value;")->text();
    EXPECT_FALSE(shown.empty());
    // The record carries a different link, which proves that the page's input wins.
    EXPECT_EQ(tools::collect_product_source_url(&s(), Json{{"采集链接", "https://other"}}), shown);

    open("source_input=none", "document.querySelector('.title-input')");
    const std::string long_link = "https://detail.example/item?id=" + std::string(500, '9');
    // Empty, blank and null entries are passed over; the 531-character link is then cut to its
    // first 400.
    const Json record{{"商品原链接", ""}, {"采集商品链接", " "}, {"source_url", nullptr}, {"采集链接", long_link}};
    EXPECT_EQ(tools::collect_product_source_url(&s(), record), long_link.substr(0, 400));
}

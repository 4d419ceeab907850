// The product's source link: read from the edit page's supply-channel field of the test ERP,
// else from the product record; and the batch's failed-link keys built from it.
#include "engine/automation_engine.h"
#include "support/neighbour_standins.h"
#include "foundation/browser_automation.h"
#include "support/erp_automation_suite.h"
#include "tools/diagnostics_module.h"
#include "tools/source_link.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quorrel;
using namespace std::chrono_literals;

namespace {

class SourceLinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { suite_.start(); }
    static void TearDownTestSuite() { suite_.stop(); }
    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(suite_.error);
        ASSERT_TRUE(suite_.erp->reset());
    }
    webdriver::Session& s() { return *suite_.browser->driver(); }
    // The edit page of self-mode draft S1003 (its own page, no mapping step), once its
    // supply-channel field shows the draft's link.
    std::string open_edit_page() {
        EXPECT_TRUE(s().navigate(suite_.erp->url("/web/smt/edit?id=S1003&flow=direct")));
        for (int i = 0; i < 100; ++i) {
            auto r = s().execute("const el = document.getElementById('sourceList_0_path'); return el ? el.value : '';");
            if (r && !r->text().empty()) return r->text();
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the supply-channel field stayed empty";
        return "";
    }

    static quorrel::test::ErpAutomationSuite suite_;
};

quorrel::test::ErpAutomationSuite SourceLinkTest::suite_;

}  // namespace

TEST_F(SourceLinkTest, PageFieldFirstThenTheRecord) {
    const Json record{{"商品原链接", "  "}, {"source_url", "https://detail.example/item?id=1"}, {"采集链接", "x"}};
    const std::string shown = open_edit_page();
    ASSERT_NE(shown.find("/source/item.html?id=600000000003"), std::string::npos) << shown;
    EXPECT_EQ(tools::collect_product_source_url(&s(), record), shown);
    EXPECT_EQ(tools::collect_product_source_url(&s(), record, 10), shown.substr(0, 10));

    // A page without the field: the first non-blank record key, in the keys' order.
    ASSERT_TRUE(s().navigate(suite_.erp->url("/")));
    EXPECT_EQ(tools::collect_product_source_url(&s(), record), "https://detail.example/item?id=1");
    EXPECT_EQ(tools::collect_product_source_url(nullptr, Json{{"货源链接", 7}}), "7");
    EXPECT_EQ(tools::collect_product_source_url(nullptr, Json::object()), "");
    EXPECT_EQ(tools::collect_product_source_url(nullptr, Json(nullptr)), "");
}

TEST_F(SourceLinkTest, AFailedProductIsRecognisedByItsLink) {
    Json cfg{{"erp_base_url", suite_.erp->base_url()}, {"selected_mode", "self"}};
    engine::EngineOptions o;
    o.browser_factory = [](const std::string&, const std::string&) { return suite_.browser; };
    o.module_installers.push_back(tools::plug_in_diagnostics_module);
    engine::test::LogCatcher logs;
    engine::AutomationEngine e(cfg, logs.callback(), quorrel::test::with_standins(std::move(o)));
    e.browser = suite_.browser;

    const std::string shown = open_edit_page();
    EXPECT_EQ(e._source_url_already_failed(), "");
    e._remember_failed_list_row();
    EXPECT_EQ(e.product_data["product_url"], shown);
    EXPECT_TRUE(logs.contains("⏭️ 已标记失败链接，本轮不再重跑"));
    // The same product seen again is known by its link.
    EXPECT_EQ(e._source_url_already_failed(), shown);
}

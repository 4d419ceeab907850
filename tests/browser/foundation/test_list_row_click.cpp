// The draft list's edit-row click against the test ERP's 60-row virtual list in headless Chromium:
// rows far below the first screen (also when rows render only on the scroll event), the fixed
// right column, skip keys from the requested row on, and the failure reasons.
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"
#include "support/browser_harness.h"
#include "support/short_pauses.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quorrel;
namespace fs = std::filesystem;

namespace {

class ListRowClickTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        browser_wait::set_pause_span(quorrel::test::PauseShortening{});
        std::string error;
        erp_ = quorrel::test::ErpServer::start(&error).release();
        if (!erp_) {
            setup_error_ = error;
            return;
        }
        dir_ = new quorrel::test::TempDir();
        Json cfg{{"chrome_profile_dir", (dir_->path() / "chrome_profile").string()},
                 {"_test_browser_headless", true},
                 {"_test_browser_quiet_network", true}};
        browser_ = BrowserAutomation::from_config(cfg).release();
        if (!browser_->start_browser()) setup_error_ = quorrel::test::browser_start_failure(browser_->last_startup_hint);
    }
    static void TearDownTestSuite() {
        browser_wait::set_pause_span({});
        if (browser_) browser_->close_browser();
        delete browser_;
        browser_ = nullptr;
        delete erp_;
        erp_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(setup_error_);
        ASSERT_TRUE(erp_->reset());
        auto d = browser_->driver();
        ASSERT_TRUE(d);
        auto handles = d->window_handles();
        ASSERT_TRUE(handles);
        for (size_t i = 1; i < handles->size(); ++i) {
            (void)d->switch_to_window((*handles)[i]);
            (void)d->close_window();
        }
        ASSERT_TRUE(d->switch_to_window(handles->front()));
        log_file_ = dir_->path() / ("diag_" + std::to_string(++counter_) + ".log");
        diag::set_log_file(log_file_);
    }
    void TearDown() override { diag::set_log_file(""); }

    webdriver::Session& s() { return *browser_->driver(); }
    void open_list(const std::string& query) {
        ASSERT_TRUE(s().navigate(erp_->url("/web/smt/smtProductList/draft?edit_same_tab=1&" + query)));
        // The list renders its first rows and stays (a late navigation of the previous case's
        // click must not leave a page under the next click).
        int steady = 0;
        for (int i = 0; i < 150; ++i) {
            auto r = s().execute(
                "return location.pathname.indexOf('/draft') >= 0 && !!document.querySelector('.vxe-table') ? "
                "document.querySelectorAll('tr.vxe-body--row').length : 0;");
            if (r && r->json().is_number() && r->json().get<int>() > 0) {
                if (++steady >= 3) return;
            } else {
                steady = 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "list did not render";
    }
    // The row key of self-mode row n (its product link without tracking parameters).
    std::string row_key(int n) {
        return erp_->base_url() + "/source/item.html?id=" + std::to_string(600000000000LL + n);
    }
    // The address the edit click opened (same tab), once it shows the draft id.
    std::string opened_draft() {
        for (int i = 0; i < 100; ++i) {
            auto u = s().current_url();
            if (u && u->find("id=S") != std::string::npos) {
                const auto p = u->find("id=S");
                return u->substr(p + 3, 5);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }
    std::string diag_text() {
        std::ifstream in(log_file_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static quorrel::test::ErpServer* erp_;
    static quorrel::test::TempDir* dir_;
    static BrowserAutomation* browser_;
    static std::string setup_error_;
    static int counter_;
    fs::path log_file_;
};

quorrel::test::ErpServer* ListRowClickTest::erp_ = nullptr;
quorrel::test::TempDir* ListRowClickTest::dir_ = nullptr;
BrowserAutomation* ListRowClickTest::browser_ = nullptr;
std::string ListRowClickTest::setup_error_;
int ListRowClickTest::counter_ = 0;

struct FarRowCase {
    std::string query;
    int row;
};

class ListRowFarRowTest : public ListRowClickTest, public ::testing::WithParamInterface<FarRowCase> {};

TEST_P(ListRowFarRowTest, ReachesARowFarBelowTheFirstScreen) {
    const auto& c = GetParam();
    open_list(c.query);
    ASSERT_TRUE(browser_->click_vxe_product_edit_row(c.row, 1));
    ASSERT_TRUE(browser_->last_vxe_edit.is_object());
    EXPECT_EQ(browser_->last_vxe_edit["index"], c.row);
    EXPECT_EQ(browser_->last_vxe_edit["key"], row_key(c.row));
    EXPECT_EQ(opened_draft(), "S" + std::to_string(1000 + c.row));
    EXPECT_NE(diag_text().find("✅ vxe-table 编辑点击成功（请求第 " + std::to_string(c.row) + " 行，实际第 " +
                               std::to_string(c.row) + " 行"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ListRowFarRowTest,
    ::testing::Values(
        // Buttons only in the fixed right column; rows render only on the scroll event.
        FarRowCase{"edit_in=fixed&vt_async=1", 40},
        FarRowCase{"edit_in=main&vt_async=1", 57},
        FarRowCase{"edit_in=both", 25},
        // Rows rendered in the same task as a script's scroll.
        FarRowCase{"edit_in=fixed&vt_async=0", 33},
        // A busy page: the rows of a new place come half a second after the scroll event, later
        // than the scan's own pause between scrolls.
        FarRowCase{"edit_in=fixed&vt_render_delay=500", 40},
        FarRowCase{"edit_in=both&vt_render_delay=500", 25},
        // Row elements reused by place: a row element shows another draft after each scroll.
        FarRowCase{"edit_in=fixed&vt_reuse=1", 17},
        FarRowCase{"edit_in=main&vt_reuse=1&vt_render_delay=500", 30}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ListRowClickTest, SkipKeysApplyFromTheRequestedRowOn) {
    open_list("vt_async=1");
    // Rows 1 and 2 are before the requested row: they are only counted. Row 3's key is given
    // in another letter case and with runs of blanks, row 4's as it is.
    std::string row3 = row_key(3);
    for (auto& ch : row3) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::vector<std::string> skip = {row_key(1), row_key(2), "  " + row3 + "  ", row_key(4), "", "   "};
    ASSERT_TRUE(browser_->click_vxe_product_edit_row(3, 1, skip));
    EXPECT_EQ(browser_->last_vxe_edit["index"], 5);
    EXPECT_EQ(browser_->last_vxe_edit["key"], row_key(5));
    EXPECT_EQ(opened_draft(), "S1005");

    open_list("");
    ASSERT_TRUE(browser_->click_vxe_product_edit_row(1, 1, std::vector<std::string>{row_key(2)}));
    EXPECT_EQ(browser_->last_vxe_edit["index"], 1);
}

TEST_F(ListRowClickTest, SkipKeysMatchRowKeysWhoseIdsHoldCapitals) {
    // The row key keeps the id as the page writes it; the skip list arrives lower-cased.
    ASSERT_TRUE(erp_->post("/__config", Json{{"flags", {{"source_ids", "mixed"}}}}));
    open_list("");
    ASSERT_TRUE(browser_->click_vxe_product_edit_row(3, 1));
    const std::string key3 = browser_->last_vxe_edit["key"].get<std::string>();
    ASSERT_NE(key3.find("id=Ab"), std::string::npos) << key3;
    // The click's edit page has opened before the list is opened again.
    EXPECT_EQ(opened_draft(), "S1003");
    std::string lowered = key3;
    for (auto& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

    open_list("");
    ASSERT_TRUE(browser_->click_vxe_product_edit_row(3, 1, std::vector<std::string>{lowered}));
    EXPECT_EQ(browser_->last_vxe_edit["index"], 4);
    EXPECT_EQ(opened_draft(), "S1004");
}

TEST_F(ListRowClickTest, FailuresLeaveNoRecordAndNameTheirReason) {
    open_list("vt_async=1");
    // A successful click first, so that the failures below must empty the record.
    ASSERT_TRUE(browser_->click_vxe_product_edit_row(2, 1));
    open_list("vt_async=1");
    EXPECT_FALSE(browser_->click_vxe_product_edit_row(61, 1));
    EXPECT_TRUE(browser_->last_vxe_edit.is_null());
    std::string log = diag_text();
    EXPECT_NE(log.find("❌ vxe-table 编辑点击失败: "), std::string::npos) << log;
    EXPECT_NE(log.find("\"reason\":\"row-not-found\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"seen\":60"), std::string::npos) << log;
    // Nothing was opened.
    EXPECT_NE(s().current_url()->find("smtProductList/draft"), std::string::npos);

    // Below 1: false without running the script.
    EXPECT_FALSE(browser_->click_vxe_product_edit_row(0, 1));
    EXPECT_TRUE(browser_->last_vxe_edit.is_null());

    ASSERT_TRUE(s().navigate(erp_->url("/toolkit")));
    EXPECT_FALSE(browser_->click_vxe_product_edit_row(1, 1));
    EXPECT_NE(diag_text().find("\"reason\":\"no-main-wrapper\""), std::string::npos);
}

TEST_F(ListRowClickTest, AListDrawnInFullEndsWithRowNotFound) {
    // Every row is drawn from the start: scrolling brings no new rows, and the scan must not wait
    // for rows after every scroll (tall rows make the list long) but end with the reason.
    open_list("vt_full=1&vt_row_height=80");
    EXPECT_FALSE(browser_->click_vxe_product_edit_row(61, 1));
    const std::string log = diag_text();
    EXPECT_NE(log.find("\"reason\":\"row-not-found\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"seen\":60"), std::string::npos) << log;
    EXPECT_EQ(log.find("编辑点击异常"), std::string::npos) << log;

    open_list("vt_full=1&vt_row_height=80");
    ASSERT_TRUE(browser_->click_vxe_product_edit_row(58, 1, std::vector<std::string>{row_key(58)}));
    EXPECT_EQ(browser_->last_vxe_edit["index"], 59);
    EXPECT_EQ(opened_draft(), "S1059");
}

TEST_F(ListRowClickTest, AButtonDrawnAnewBeforeTheClickIsFoundAgain) {
    open_list("edit_in=fixed");
    // The list draws its rows anew (new elements, the same drafts) once the scan has found the
    // row, as its answer is read: the 编辑 button the scan found has left the page. Only the
    // first scan is caught; the hook goes with its answer.
    ASSERT_TRUE(s().execute(R"JS(
var cur;
Object.defineProperty(window, '__quorrelRowScan', {configurable: true,
  get: function () {
    if (cur && cur.result && cur.result.ok && !window.__rowsRedrawn) {
      window.__rowsRedrawn = true;
      document.querySelectorAll('tr.vxe-body--row').forEach(function (tr) { tr.replaceWith(tr.cloneNode(true)); });
    }
    return cur;
  },
  set: function (v) { cur = v; }});
)JS"));
    ASSERT_TRUE(browser_->click_vxe_product_edit_row(5, 1));
    EXPECT_EQ(browser_->last_vxe_edit["index"], 5);
    EXPECT_EQ(opened_draft(), "S1005");
    const std::string log = diag_text();
    EXPECT_NE(log.find("⚠️ 列表重绘后找不到第 5 行，重新定位"), std::string::npos) << log;
    EXPECT_EQ(log.find("编辑点击异常"), std::string::npos) << log;
}

TEST_F(ListRowClickTest, AStopEndsTheScanAndItsTimer) {
    open_list("vt_async=0");
    // The stop comes once the scan has scrolled the list.
    const std::string top = "return document.querySelector('.vxe-table--main-wrapper .vxe-table--body-wrapper').scrollTop;";
    browser_->abort_check = [&] {
        auto r = s().execute(top);
        return r && r->json().is_number() && r->json().get<double>() > 0;
    };
    const bool ok = browser_->click_vxe_product_edit_row(61, 1);
    browser_->abort_check = nullptr;
    EXPECT_FALSE(ok);
    EXPECT_TRUE(browser_->last_vxe_edit.is_null());
    EXPECT_NE(diag_text().find("\"reason\":\"stopped\""), std::string::npos) << diag_text();
    // The scan's next pass was due within 160 ms; a page timer set later for a second fires
    // after it, and the list has not moved since the stop.
    auto before = s().execute(top);
    ASSERT_TRUE(before);
    auto after = s().execute_async(
        "var done = arguments[arguments.length - 1];"
        "setTimeout(function () { done(document.querySelector('.vxe-table--main-wrapper .vxe-table--body-wrapper').scrollTop); }, 1000);",
        {});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->json(), before->json());
}

}  // namespace

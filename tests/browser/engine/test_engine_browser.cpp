// The engine's browser-facing operations against the test ERP in headless Chromium: run
// start-up with the login wait, the shop tag, list recovery, tab and window tools, clean-up.
// One browser session serves the suite; the engine's waits run on a scaled clock.
#include "engine_browser_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace quorrel;
using namespace quorrel::engine;
namespace fs = std::filesystem;

namespace {

class EngineBrowserTest : public engine::test::EngineBrowserFixture {
protected:
    // An engine on the suite's browser; `scale` real seconds per engine second.
    std::unique_ptr<AutomationEngine> make_engine(Json cfg = Json::object(), double scale = 0.02) {
        return build_engine(std::move(cfg), {fs::path(QUORREL_TEST_ERP_DIR) / "stages" / "self"}, scale);
    }

    std::shared_ptr<webdriver::Session> session() { return browser_->driver(); }
    std::string list_url(const std::string& path = "/web/smt/smtProductList/draft") { return erp_->url(path); }
    std::string current_url() {
        auto u = session()->current_url();
        return u ? *u : "";
    }
    // Replaces the list's shop tags with the given ones; a click makes a tag the active one.
    void set_shop_tags(const std::vector<std::string>& labels, int active) {
        const auto r = session()->execute(R"JS(
var labels = arguments[0], active = arguments[1];
var group = document.querySelector('div.d-tag-group');
if (!group) { group = document.createElement('div'); group.className = 'd-tag-group'; document.body.prepend(group); }
group.innerHTML = '';
labels.forEach(function (text, i) {
  var item = document.createElement('div');
  item.className = 'd-tag-group-item' + (i === active ? ' active' : '');
  item.textContent = text;
  item.addEventListener('click', function () {
    group.querySelectorAll('.d-tag-group-item').forEach(function (x) { x.classList.remove('active'); });
    item.classList.add('active');
  });
  group.appendChild(item);
});
return group.querySelectorAll('.d-tag-group-item').length;
)JS",
                                          {labels, active});
        ASSERT_TRUE(r) << r.error().describe();
    }
    std::string active_shop_tag() {
        auto r = session()->execute(
            "var a = document.querySelector('.d-tag-group-item.active'); return a ? a.textContent : '';");
        return r ? r->text() : "";
    }
};

// ---- start-up and the login wait ----

TEST_F(EngineBrowserTest, StartUpOnALoggedInProfileOpensTheListAndCreatesTheClients) {
    auto e = make_engine(Json{{"deepseek_enabled", true}});
    // The engine starts the session itself; a cleanly closed one restarts without a stale Chrome.
    browser_->close_browser();
    ASSERT_TRUE(e->initialize_components()) << e->get_run_log_text();
    EXPECT_TRUE(logs_.has("✅ 已登录，直接开始执行", LogLevel::Success));
    EXPECT_TRUE(logs_.has("✅ 准备开始自动化流程", LogLevel::Success));
    EXPECT_FALSE(logs_.contains("检测到未登录"));
    EXPECT_TRUE(logs_.has("所有组件初始化完成", LogLevel::Success));
    EXPECT_NE(current_url().find("smtProductList/draft"), std::string::npos);
    EXPECT_TRUE(e->deepseek);
    EXPECT_TRUE(e->tessaly);
    EXPECT_TRUE(e->image_processor);
    EXPECT_EQ(fakes_->calls->count("create_chat_client"), 1);
    EXPECT_EQ(fakes_->calls->count("create_tessaly_client"), 1);
    // The start's steps in their order (detail lines: the run log only).
    const std::string run_log = e->get_run_log_text();
    std::size_t at = 0;
    for (const std::string line : {"正在初始化组件...", "已登录，直接开始执行", "初始化DeepSeek AI...", "初始化Tessaly计算器...",
                                   "初始化图片处理器...", "所有组件初始化完成"}) {
        const std::size_t found = run_log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " after position " << at << ":\n" << run_log;
        at = found + line.size();
    }
    // The browser's stop check follows the run flag.
    EXPECT_FALSE(browser_->stop_requested());
    e->is_running = false;
    EXPECT_TRUE(browser_->stop_requested());
    e.reset();
    EXPECT_FALSE(browser_->stop_requested()) << "a dropped engine leaves no stop check behind";

    // With the chat switch off no chat client is created.
    auto quiet = make_engine(Json{{"deepseek_enabled", false}});
    browser_->close_browser();
    ASSERT_TRUE(quiet->initialize_components()) << quiet->get_run_log_text();
    EXPECT_FALSE(quiet->deepseek);
    EXPECT_EQ(quiet->get_run_log_text().find("初始化DeepSeek AI..."), std::string::npos);
    EXPECT_EQ(fakes_->calls->count("create_chat_client"), 0);
    EXPECT_TRUE(quiet->tessaly);
}

TEST_F(EngineBrowserTest, LoginCompletedAfterAFewSecondsIsDetected) {
    ASSERT_TRUE(erp_->reset("login=0"));
    // On virtual time: the user logs in 3 s into the 30 s login wait and the page has reached the
    // list before the wait looks again, whatever the machine's load.
    auto clock = std::make_shared<ManualClock>();
    auto e = build_engine(Json{{"login_wait_time", 30}}, {fs::path(QUORREL_TEST_ERP_DIR) / "stages" / "self"}, clock);
    double after_first_second = 0;
    bool logged_in = false;
    clock->on_sleep([&](double now) {
        if (after_first_second == 0 && logs_.has("⏸️ 检测到未登录，请先登录", LogLevel::Warning))
            after_first_second = now;
        if (after_first_second == 0 || logged_in || now - after_first_second < 2.0) return;
        logged_in = true;
        (void)session()->execute("document.querySelector('#login-btn').click();");
        EXPECT_TRUE(wait_for([&] { return current_url().find("smtProductList/draft") != std::string::npos; }));
    });
    const bool ok = e->_navigate_to_product_list_page(true);
    const double returned_at = clock->now();
    EXPECT_TRUE(ok);
    ASSERT_TRUE(logged_in);
    EXPECT_TRUE(logs_.has("✅ 检测到已登录，立即开始", LogLevel::Success));
    // The address test after the 6th second saw the list: the wait ended there.
    EXPECT_NEAR(returned_at - after_first_second, 5.0, 1e-9);
    EXPECT_TRUE(logs_.has("✅ 准备开始自动化流程", LogLevel::Success));
    EXPECT_NE(e->get_run_log_text().find("⏱️ 等待 30 秒以便您登录..."), std::string::npos);
    EXPECT_TRUE(e->_is_on_product_list_page());
}

TEST_F(EngineBrowserTest, StopDuringTheLoginWaitEndsItWithinASecond) {
    ASSERT_TRUE(erp_->reset("login=0"));
    // On virtual time: the user stops the run 7 s into the login wait, and the engine seconds
    // from the stop to the return are counted exactly, whatever the machine's load.
    auto clock = std::make_shared<ManualClock>();
    auto e = build_engine(Json{{"login_wait_time", 60}}, {fs::path(QUORREL_TEST_ERP_DIR) / "stages" / "self"}, clock);
    double waiting_since = 0;
    double stopped_at = 0;
    clock->on_sleep([&](double now) {
        if (waiting_since == 0 && logs_.has("⏸️ 检测到未登录，请先登录", LogLevel::Warning)) waiting_since = now;
        if (waiting_since > 0 && stopped_at == 0 && now - waiting_since >= 7.0) {
            stopped_at = now;
            e->is_running = false;
        }
    });
    const bool ok = e->_navigate_to_product_list_page(true);
    const double returned_at = clock->now();
    EXPECT_FALSE(ok);
    ASSERT_GT(stopped_at, 0);
    EXPECT_LE(returned_at - stopped_at, 1.05) << "engine seconds between the stop and the return";
    EXPECT_FALSE(logs_.contains("检测到已登录"));
}

TEST_F(EngineBrowserTest, WithoutTheLoginWaitAFailedOpenAnswersFalse) {
    // Both login pages: `next` encoded, and `next` holding the raw list path, so that the login
    // page's own address names the list.
    for (const bool raw_next : {false, true}) {
        SCOPED_TRACE(raw_next ? "raw next" : "encoded next");
        ASSERT_TRUE(erp_->reset("login=0"));
        if (raw_next) {
            ASSERT_TRUE(erp_->post("/__config", Json{{"flags", {{"login_raw_next", "1"}}}}));
        }
        auto e = make_engine();
        EXPECT_FALSE(e->_navigate_to_product_list_page(false));
        EXPECT_NE(current_url().find("/login?next="), std::string::npos);
        EXPECT_EQ(current_url().find("smtProductList/draft") != std::string::npos, raw_next) << current_url();
        EXPECT_FALSE(e->_is_on_product_list_page());
        EXPECT_FALSE(logs_.contains("已登录"));
    }
    EXPECT_FALSE(logs_.contains("检测到未登录"));
    // A login wait that is not a whole number fails the opening with a warning.
    auto bad = make_engine(Json{{"login_wait_time", "半分钟"}});
    EXPECT_FALSE(bad->_navigate_to_product_list_page(true));
    EXPECT_TRUE(logs_.contains("⚠️ 打开列表页失败: "));
}

// ---- shop tag ----

TEST_F(EngineBrowserTest, ExactShopTagWinsOverALongerName) {
    auto e = make_engine(Json{{"shop_name", "ShopA"}});
    ASSERT_TRUE(session()->navigate(list_url()));
    ASSERT_TRUE(wait_for([&] { return e->_count_vxe_visible_edit_rows() > 0; }));
    set_shop_tags({"全部(15)", "ShopA2 (3)", "ShopA (12)"}, 1);

    EXPECT_FALSE(e->_is_configured_shop_selected_on_list_page()) << "an active ShopA2 is not ShopA";
    EXPECT_TRUE(e->_ensure_configured_shop_on_list_page("点击编辑前"));
    EXPECT_EQ(active_shop_tag(), "ShopA (12)");
    EXPECT_TRUE(logs_.has("🔄 点击编辑前：目标店铺「ShopA」未选中，尝试点击店铺标签…", LogLevel::Warning));
    EXPECT_TRUE(logs_.has("✅ 点击编辑前：已确认选中店铺「ShopA」", LogLevel::Success));
    EXPECT_TRUE(e->_is_configured_shop_selected_on_list_page());

    // Without an exact tag, containment still applies, either way round; 全部 never matches.
    set_shop_tags({"全部(15)", "ShopA2 (3)"}, 1);
    EXPECT_TRUE(e->_is_configured_shop_selected_on_list_page());
    set_shop_tags({"全部(15)", "ShopA2 (3)"}, 0);
    EXPECT_FALSE(e->_is_configured_shop_selected_on_list_page());
    EXPECT_TRUE(e->_click_configured_shop_tag_on_list_page());
    EXPECT_EQ(active_shop_tag(), "ShopA2 (3)");
}

TEST_F(EngineBrowserTest, ShopTagOfTheErpListIsClickedAndAMissingShopIsReported) {
    auto e = make_engine(Json{{"shop_name", "数码配件店"}});
    ASSERT_TRUE(session()->navigate(list_url()));
    ASSERT_TRUE(wait_for([&] { return e->_count_vxe_visible_edit_rows() > 0; }));
    EXPECT_FALSE(e->_is_configured_shop_selected_on_list_page());
    EXPECT_TRUE(e->_ensure_configured_shop_on_list_page());
    EXPECT_EQ(active_shop_tag().find("数码配件店"), 0u);

    auto missing = make_engine(Json{{"shop_name", "不存在的店"}});
    EXPECT_FALSE(missing->_ensure_configured_shop_on_list_page("选择店铺后校验"));
    EXPECT_TRUE(logs_.has("❌ 选择店铺后校验：未能选中配置店铺「不存在的店」（继续编辑可能点到其它店商品，属性模板会失效）",
                          LogLevel::Error));
}

// ---- list recovery and the list tools ----

TEST_F(EngineBrowserTest, ListRecoveryReloadsTheListAndChecksTheShop) {
    auto e = make_engine(Json{{"shop_name", "家居优选店"}});
    EXPECT_FALSE(e->_is_on_product_list_page());
    EXPECT_TRUE(e->_recover_product_list_page("保存失败后", 14));
    EXPECT_TRUE(e->_is_on_product_list_page());
    EXPECT_EQ(active_shop_tag().find("家居优选店"), 0u);
    EXPECT_NE(e->get_run_log_text().find("🔄 保存失败后：重新打开采集箱并等待列表…"), std::string::npos);
    EXPECT_TRUE(logs_.has("✅ 产品列表已恢复，可继续点击「编辑」", LogLevel::Success));

    const int visible = e->_count_vxe_visible_edit_rows();
    EXPECT_GT(visible, 0);
    EXPECT_LT(visible, 60);
    EXPECT_EQ(e->_clamp_start_position_to_visible_rows(Json("50")), 50);
    EXPECT_NE(e->get_run_log_text().find("📍 列表第 50 行超出当前屏 " + std::to_string(visible) +
                                         " 行，滚动加载后再点，不退回已失败的行"),
              std::string::npos);
    EXPECT_FALSE(e->find_elements_safe("//tr[contains(@class,'vxe-body--row')]", 2).empty());

    auto missing = make_engine(Json{{"shop_name", "不存在的店"}});
    EXPECT_FALSE(missing->_recover_product_list_page());
    EXPECT_TRUE(logs_.has("❌ 列表恢复但店铺未选中，禁止继续点编辑", LogLevel::Error));
}

TEST_F(EngineBrowserTest, EditLinkWaitEndsAtTheDeadlineOrOnStop) {
    auto e = make_engine();
    const double t0 = clock_->now();
    EXPECT_FALSE(e->_wait_vxe_edit_links_visible(2));
    EXPECT_GE(clock_->now() - t0, 2.0);
    e->is_running = false;
    ASSERT_TRUE(session()->navigate(list_url()));
    EXPECT_FALSE(e->_wait_vxe_edit_links_visible(5));
    e->is_running = true;
    EXPECT_TRUE(e->_wait_vxe_edit_links_visible(10));
}

TEST_F(EngineBrowserTest, PruningTabsKeepsTheListRoot) {
    auto e = make_engine();
    ASSERT_TRUE(session()->navigate(list_url()));
    auto d = session();
    const std::string root = *d->window_handle();
    ASSERT_TRUE(d->new_tab());
    auto last = d->new_tab();
    ASSERT_TRUE(last);
    ASSERT_TRUE(d->switch_to_window(*last));
    ASSERT_TRUE(d->navigate(erp_->url("/toolkit")));

    EXPECT_EQ(e->_prune_browser_tabs_keep_list_root(), 2);
    EXPECT_EQ(d->window_handles()->size(), 1u);
    EXPECT_EQ(*d->window_handle(), root);
    EXPECT_TRUE(e->_is_on_product_list_page());
    EXPECT_NE(e->get_run_log_text().find("🧹 已关闭 2 个遗留编辑标签，回到列表页"), std::string::npos);
    EXPECT_EQ(e->_prune_browser_tabs_keep_list_root(), 0);
}

TEST_F(EngineBrowserTest, NewTabIsFollowedAndAClosedWindowIsRecovered) {
    auto e = make_engine();
    ASSERT_TRUE(session()->navigate(list_url()));
    EXPECT_FALSE(e->_switch_to_new_tab_and_wait_ready());  // one tab only
    EXPECT_FALSE(logs_.contains("已切换到新标签页"));

    ASSERT_TRUE(session()->execute("window.open(arguments[0], '_blank');", {erp_->url("/toolkit")}));
    ASSERT_TRUE(wait_for([&] { return session()->window_handles()->size() == 2; }));
    EXPECT_TRUE(e->_switch_to_new_tab_and_wait_ready(5));
    EXPECT_TRUE(logs_.has("✅ 已切换到新标签页", LogLevel::Success));
    EXPECT_TRUE(logs_.has("✅ 新页面加载完成", LogLevel::Success));
    EXPECT_NE(current_url().find("/toolkit"), std::string::npos);

    // The current tab closes under the engine: the newest remaining one becomes current.
    auto d = session();
    const auto handles = *d->window_handles();
    ASSERT_TRUE(d->close_window());
    EXPECT_TRUE(e->_ensure_valid_browser_window());
    EXPECT_EQ(*d->window_handle(), handles.front());
    EXPECT_TRUE(logs_.has("✅ 已切换到有效窗口（共1个窗口，使用最新窗口）", LogLevel::Success));
    EXPECT_TRUE(e->_ensure_valid_browser_window());
}

// ---- clean-up ----

TEST_F(EngineBrowserTest, CleanUpAfterAStopKeepsTheWindowAndANormalEndClosesIt) {
    auto e = make_engine(Json{{"jilupaicha", "1"}});
    e->_setup_jilupaicha_recorder();
    ASSERT_TRUE(session()->navigate(list_url()));

    e->is_running = false;  // the user stopped the run
    e->cleanup();
    EXPECT_TRUE(browser_->is_browser_connected());
    EXPECT_TRUE(logs_.has("⚠️ 用户主动停止，保留浏览器窗口", LogLevel::Warning));
    EXPECT_NE(e->get_run_log_text().find("💡 提示：您可以手动关闭浏览器窗口"), std::string::npos);
    EXPECT_EQ(fakes_->calls->count("recorder.stop"), 1);

    // A run that ends by itself closes the browser (the next test starts it again).
    e->is_running = true;
    e->cleanup();
    EXPECT_FALSE(browser_->has_driver());
    EXPECT_NE(e->get_run_log_text().find("资源清理完成"), std::string::npos);
}

}  // namespace

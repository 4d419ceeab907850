// Blocking notice dismissal against the test ERP's notice dialogs in headless Chromium: notices
// close (close icon, 我知道了, 关闭), workflow-looking and other dialogs stay, hidden and tiny
// dialogs are ignored.
#include "engine_browser_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Each test calls _dismiss_blocking_notice_modals() and, where there is a browser, also checks the
// page and the run log, because the bool alone does not say which dialogs were closed.
class NoticeDismissalTest : public engine::test::EngineBrowserFixture {
protected:
    void SetUp() override {
        EngineBrowserFixture::SetUp();
        // A skip or fatal failure in the base SetUp() only returns from that function, so it is
        // checked here before browser_ is used.
        if (IsSkipped() || HasFatalFailure()) return;
        test_engine_ = std::make_unique<engine::test::TestEngine>();
        (*test_engine_)->browser = browser_;
        (*test_engine_)->is_running = true;
    }

    // Valid once SetUp() has run to its end; test_engine_ stays null when it returns early.
    AutomationEngine& engine() { return **test_engine_; }
    std::shared_ptr<webdriver::Session> session() { return browser_->driver(); }

    void open_list(const std::string& query) {
        // A failed ASSERT_TRUE leaves just this helper, and navigation does not prove that the
        // dialogs are up, so tests that need notices wait for them.
        ASSERT_TRUE(session()->navigate(erp_->url("/web/smt/smtProductList/draft?" + query)));
    }
    // The kinds of the ERP notices that are shown (wrap displayed).
    std::vector<std::string> open_notices() {
        // A closed notice stays in the page with its wrap set to display none, so the computed
        // style decides, not the presence of the element. Sorting makes the answer comparable with
        // a fixed list, whatever the document order.
        auto r = session()->execute(R"JS(
var out = [];
document.querySelectorAll('.erp-notice').forEach(function (m) {
  var wrap = m.closest('.ant-modal-wrap');
  if (!wrap || getComputedStyle(wrap).display === 'none') return;
  var k = (m.className.match(/erp-notice-(\w+)/) || [])[1];
  if (k) out.push(k);
});
return out.sort();
)JS");
        std::vector<std::string> out;
        if (r && r->json().is_array())
            for (const auto& v : r->json()) out.push_back(v.get<std::string>());
        return out;
    }
    bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds within = 8s) {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            if (cond()) return true;
            std::this_thread::sleep_for(50ms);
        }
        // One more test after the deadline, so a condition that came true during the last 50 ms
        // sleep still counts.
        return cond();
    }
    bool run_log_has(const std::string& part) { return engine().get_run_log_text().find(part) != std::string::npos; }

    std::unique_ptr<engine::test::TestEngine> test_engine_;
};

TEST_F(NoticeDismissalTest, ClosesEveryNoticeInOneCallAndLeavesWorkflowDialogsOpen) {
    open_list("notices=system,version,details,vip,ignore,plan,workflow,other");
    // In alphabetical order, as open_notices() sorts. All eight must be up before the single call
    // below, or it could miss one that renders later.
    const std::vector<std::string> all{"details", "ignore", "other", "plan", "system", "version", "vip", "workflow"};
    ASSERT_TRUE(wait_for([&] { return open_notices() == all; })) << testing::PrintToString(open_notices());

    EXPECT_TRUE(engine()._dismiss_blocking_notice_modals());
    // Topmost first; a notice without a title is named 公告; blanks inside a title are kept.
    EXPECT_TRUE(run_log_has("ℹ️ 已关闭店小秘公告弹窗「到期提醒、公告、温馨提示、店铺提醒、版 本 更 新、系统公告」"))
        << engine().get_run_log_text();
    const std::vector<std::string> left{"other", "workflow"};
    EXPECT_TRUE(wait_for([&] { return open_notices() == left; })) << testing::PrintToString(open_notices());
    // Closed as antd closes a dialog: after its closing motion it stays in the page, hidden.
    auto kept = session()->execute("return document.querySelectorAll('.erp-notice').length;");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->json(), 8);

    // Nothing left to close: false, no line; the workflow dialogs stay.
    const std::string before = engine().get_run_log_text();
    EXPECT_FALSE(engine()._dismiss_blocking_notice_modals());
    EXPECT_EQ(engine().get_run_log_text(), before);
    // Gives a closing motion started by mistake the time to hide its dialog; checked at once, that
    // dialog would still look open.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(open_notices(), left);
}

TEST_F(NoticeDismissalTest, WithoutACloseIconTheKnowButtonCloses) {
    open_list("notices=details");
    ASSERT_TRUE(wait_for([&] { return open_notices() == std::vector<std::string>{"details"}; }));
    EXPECT_TRUE(engine()._dismiss_blocking_notice_modals());
    EXPECT_TRUE(run_log_has("ℹ️ 已关闭店小秘公告弹窗「店铺提醒」"));
    EXPECT_TRUE(wait_for([&] { return open_notices().empty(); }));
}

TEST_F(NoticeDismissalTest, HiddenTinyAndWorkflowDialogsAreLeftAlone) {
    open_list("");
    // Injected dialogs: each records a click on its close control.
    auto r = session()->execute(R"JS(
window.__clicked = [];
function dialog(id, opts) {
  var wrap = document.createElement('div');
  wrap.className = 'ant-modal-wrap' + (opts.hidden ? ' ant-modal-wrap-hidden' : '');
  wrap.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:400px;z-index:3000' +
    (opts.hidden ? ';display:none' : '');
  var box = document.createElement('div');
  box.className = 'ant-modal-content';
  box.style.cssText = 'width:' + (opts.w || 500) + 'px;height:' + (opts.h || 300) + 'px;overflow:hidden';
  box.innerHTML = '<button class="ant-modal-close">x</button><div class="ant-modal-title">' + opts.title +
    '</div><div class="body">' + opts.body + '</div>';
  box.querySelector('.ant-modal-close').addEventListener('click', function () {
    if (window.__clicked.indexOf(id) < 0) window.__clicked.push(id);
  });
  if (opts.bare) {
    box.style.position = 'fixed';
    document.body.appendChild(box);
    return;
  }
  wrap.appendChild(box);
  document.body.appendChild(wrap);
}
var filler = new Array(520).join('x');
dialog('hidden', { title: '系统公告', body: '维护', hidden: true });
dialog('tiny', { title: '系统公告', body: '维护', w: 80, h: 300, bare: true });
dialog('flat', { title: '系统公告', body: '维护', w: 300, h: 40, bare: true });
dialog('workflow-title', { title: '系统公告 操作成功', body: '好' });
dialog('late-keyword', { title: '平台公告', body: filler + '待发布' });
return true;
)JS");
    // The two small dialogs each miss on one side only: 80 px wide but 300 high, and 300 wide but
    // 40 high. In 'late-keyword', new Array(520).join('x') yields 519 characters, so 待发布 starts at
    // offset 519 of the body.
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_TRUE(engine()._dismiss_blocking_notice_modals());
    // The click listener only records the id, once per dialog, and hides nothing, so this list
    // shows which dialogs were clicked, not how often.
    auto clicked = session()->execute("return window.__clicked;");
    ASSERT_TRUE(clicked);
    // A workflow keyword beyond the first 500 characters of the body is not seen.
    EXPECT_EQ(clicked->json(), Json::array({"late-keyword"}));
    // The closing bracket right after the title proves that no second title was joined to it.
    EXPECT_TRUE(run_log_has("ℹ️ 已关闭店小秘公告弹窗「平台公告」"));
}

TEST_F(NoticeDismissalTest, WithoutABrowserItAnswersFalse) {
    (*test_engine_)->browser.reset();
    // Only the engine's handle was dropped; the fixture keeps its own browser_.
    EXPECT_FALSE(engine()._dismiss_blocking_notice_modals());
}

}  // namespace

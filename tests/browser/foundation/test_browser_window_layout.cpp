// The window layout of a visible Chrome: off-screen and normal (maximised) modes and the live
// switch between them, on a virtual X display of its own with a window manager.
#include "foundation/browser_automation.h"
#include "foundation/browser_cleanup.h"
#include "platform/child_process.h"
#include "platform/platform.h"
#include "support/browser_harness.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quorrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

// Xvfb on a display number it picks itself, and openbox on it.
class VirtualDisplay {
public:
    static std::unique_ptr<VirtualDisplay> start(std::string* error) {
        auto d = std::unique_ptr<VirtualDisplay>(new VirtualDisplay());
        platform::ChildOptions xo;
        xo.pipe_stdout = true;
        xo.new_process_group = true;
        d->xvfb_ = platform::ChildProcess::start(
            "Xvfb",
            {"-displayfd", "1", "-screen", "0", std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
             "-nolisten", "tcp"},
            xo, error);
        if (!d->xvfb_) return nullptr;
        auto line = d->xvfb_->read_line(15s);
        if (!line || line->empty()) {
            if (error) *error = "Xvfb gave no display number";
            return nullptr;
        }
        d->display_ = ":" + *line;
        platform::watch_process_group(d->xvfb_->process_group());
        platform::ChildOptions wo;
        wo.new_process_group = true;
        wo.env = {{"DISPLAY", d->display_}};
        d->wm_ = platform::ChildProcess::start("openbox", {"--sm-disable"}, wo, error);
        if (!d->wm_) return nullptr;
        platform::watch_process_group(d->wm_->process_group());
        std::this_thread::sleep_for(1500ms);  // let the window manager take the screen
        return d;
    }
    ~VirtualDisplay() {
        if (wm_) {
            int g = wm_->process_group();
            wm_->stop(0ms, 2000ms);
            platform::unwatch_process_group(g);
        }
        if (xvfb_) {
            int g = xvfb_->process_group();
            xvfb_->stop(0ms, 2000ms);
            platform::unwatch_process_group(g);
        }
    }
    const std::string& display() const { return display_; }

private:
    VirtualDisplay() = default;
    std::unique_ptr<platform::ChildProcess> xvfb_;
    std::unique_ptr<platform::ChildProcess> wm_;
    std::string display_;
};

webdriver::WindowRect rect_of(BrowserAutomation& b) { return b.driver()->window_rect().value(); }

template <class F>
bool poll_until(std::chrono::milliseconds limit, F&& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

}  // namespace

TEST(BrowserWindowLayout, OffscreenAndNormalModesUnderAWindowManager) {
    std::string error;
    auto display = VirtualDisplay::start(&error);
    ASSERT_TRUE(display) << error;
    test::ScopedEnv env("DISPLAY", display->display());
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    test::TempDir dir;

    BrowserLaunchOptions quiet;
    quiet.quiet_network = true;
    const WindowSize size{1280, 800};
    BrowserAutomation browser(dir / "chrome_profile", false, size, "offscreen", quiet);
    ASSERT_TRUE(browser.start_browser()) << browser.last_startup_hint;
    EXPECT_FALSE(browser.headless);

    // Off screen: far to the left (the window manager may clamp -2000 somewhat), at the size.
    auto r = rect_of(browser);
    EXPECT_LE(r.x, -1000) << r.x;
    EXPECT_EQ(r.width, size.width);
    EXPECT_EQ(r.height, size.height);

    // Live switch to normal: maximised on the screen.
    EXPECT_TRUE(browser.apply_live_display_mode("normal"));
    EXPECT_EQ(browser.display_mode(), "normal");
    r = rect_of(browser);
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.width, kScreenWidth - 20);
    EXPECT_GE(r.height, kScreenHeight - 80);

    // An unknown mode changes nothing.
    EXPECT_FALSE(browser.apply_live_display_mode("hidden"));
    EXPECT_EQ(browser.display_mode(), "normal");

    // And back off screen.
    EXPECT_TRUE(browser.apply_live_display_mode("offscreen"));
    r = rect_of(browser);
    EXPECT_LE(r.x, -1000);
    EXPECT_EQ(r.width, size.width);
    // Each switch replaced the window guard; the replaced guards' threads are joined, not piled up.
    for (const char* mode : {"normal", "offscreen", "normal", "offscreen"})
        EXPECT_TRUE(browser.apply_live_display_mode(mode)) << mode;
    EXPECT_LE(browser.guard_thread_count(), 2u);

    // Minimised: the list's asynchronous scan (page timers, no animation frames) still reaches
    // a row far below the first screen within its wait, and the guard brings the window back.
    std::string erp_error;
    auto erp = test::ErpServer::start(&erp_error);
    ASSERT_TRUE(erp) << erp_error;
    auto s = browser.driver();
    ASSERT_TRUE(s->navigate(erp->url("/web/smt/smtProductList/draft?edit_same_tab=1&vt_async=1")));
    ASSERT_TRUE(poll_until(20s, [&] {
        auto n = s->execute("return document.querySelectorAll('tr.vxe-body--row').length;");
        return n && n->json().is_number() && n->json().get<int>() > 0;
    }));
    ASSERT_TRUE(s->minimize_window());
    EXPECT_TRUE(browser.click_vxe_product_edit_row(57, 3));
    ASSERT_TRUE(browser.last_vxe_edit.is_object());
    EXPECT_EQ(browser.last_vxe_edit["index"], 57);
    EXPECT_TRUE(poll_until(20s, [&] { return s->window_state().value_or("") == "normal"; }))
        << s->window_state().value_or("?");
    r = rect_of(browser);
    EXPECT_LE(r.x, -1000) << "laid out off screen again";

    browser.close_browser();
    EXPECT_FALSE(browser.driver());
}

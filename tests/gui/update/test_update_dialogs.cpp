// The update client's windows (offscreen): the offer dialog and the progress window, and the
// main window's two checks against a fake HTTPS gateway, with their outcomes shown on the UI
// thread.
#include "app/main_window.h"
#include "app/update_ui.h"
#include "fakes/fake_server.h"
#include "support/settings_hooks_standins.h"
#include "support/test_env.h"
#include "unit/app/fake_prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::app;
using quorrel::app::test::FakePrompter;
using quorrel::test::FakeServer;
using quorrel::test::ScopedEnv;
using quorrel::test::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

// The version on offer sits in "current_version": the dialog shows 2.2.0 as the latest version,
// while the installed one, 2.1.5, is passed to it separately. The tags in the tool name are there
// to show whether a label would render them.
Json offer_info() {
    return Json{{"has_update", true},
                {"current_version", "2.2.0"},
                {"download_url", "https://example.invalid/p.zip"},
                {"file_size", 12.5},
                {"release_date", "2026-12-01"},
                {"tool_name", "<b>Quorrel</b>"},
                {"update_notes", Json::array({"修复保存失败", "新增区域调价"})}};
}

// Pumps the event loop until the condition holds or 10 s pass.
bool wait_until(const std::function<bool()>& cond) {
    // The steady clock keeps the limit right even if the system time is changed during a run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() alone does not deliver deferred deletions, so an object released with
        // deleteLater() would stay alive here and a wait for its end would run out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, for a condition that came true during the final sleep.
    return cond();
}

}  // namespace

TEST(UpdateOfferDialog, ShowsTheOfferAndTheDismissBox) {
    UpdateOfferDialog d(offer_info(), "2.1.5", [] { return false; });
    EXPECT_EQ(d.windowTitle().toStdString(), "发现新版本");
    EXPECT_EQ(d.size(), QSize(480, 420));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    EXPECT_TRUE(d.isModal());
    EXPECT_FALSE(d.forced());
    EXPECT_EQ(d.heading()->text().toStdString(), "🚀 发现新版本");
    EXPECT_TRUE(d.heading()->font().bold());
    EXPECT_EQ(d.label_texts(), (std::vector<std::string>{"🚀 发现新版本", "当前版本: 2.1.5", "最新版本: 2.2.0",
                                                          "软件名称: <b>Quorrel</b>", "文件大小: 12.5 MB",
                                                          "发布时间: 2026-12-01", "更新说明:"}));
    // Index 3 is the tool name's label, the fourth in the list above. As plain text it shows its
    // tags literally.
    EXPECT_EQ(d.findChildren<QLabel*>()[3]->textFormat(), Qt::PlainText) << "the gateway's text is not markup";
    EXPECT_TRUE(d.new_version_label()->font().bold());
    EXPECT_THAT(d.new_version_label()->styleSheet().toStdString(), ::testing::HasSubstr("#d93025"));
    EXPECT_EQ(d.notes()->toPlainText().toStdString(), "• 修复保存失败\n• 新增区域调价");
    EXPECT_TRUE(d.notes()->isReadOnly());
    EXPECT_EQ(d.notes()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    ASSERT_NE(d.dismiss_box(), nullptr);
    EXPECT_EQ(d.dismiss_box()->text().toStdString(), "当前版本不再提醒");
    EXPECT_FALSE(d.dismiss_box()->isChecked());
    EXPECT_EQ(d.update_button()->text().toStdString(), "一键在线更新");
    EXPECT_EQ(d.update_button()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_THAT(d.update_button()->styleSheet().toStdString(), ::testing::HasSubstr("#28a745"));
}

TEST(UpdateOfferDialog, ForcedOfferHasNoticeAndNoDismissBox) {
    // Leaves out the version, tool name and release date and gives a size of 0 with no notes. The
    // expected labels below follow from that: the version reads as unknown, the rows for name,
    // size and date are absent, and a stock sentence stands in for the notes.
    Json info = {{"has_update", true}, {"force_update", true}, {"file_size", 0}, {"update_notes", Json::array()}};
    UpdateOfferDialog d(info, "2.1.5", [] { return false; });
    EXPECT_TRUE(d.forced());
    EXPECT_EQ(d.size(), QSize(480, 460));
    EXPECT_EQ(d.dismiss_box(), nullptr);
    EXPECT_EQ(d.label_texts(), (std::vector<std::string>{"⚠️ 强制更新 - 发现新版本", "当前版本: 2.1.5", "最新版本: 未知",
                                                          "⚠️ 这是强制更新，必须升级后才能继续使用！", "更新说明:"}));
    EXPECT_EQ(d.notes()->toPlainText().toStdString(), "本次更新包含功能改进和问题修复。");
}

TEST(UpdateOfferDialog, ButtonClosesOnlyWhenTheUpdateMayStart) {
    int presses = 0;
    bool allow = false;
    // run_update_offer_dialog() returns only once the dialog is closed, so the clicks are queued
    // beforehand and run inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        // The call hands out no pointer to its dialog, so it is looked up among the visible
        // top-level widgets.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<UpdateOfferDialog*>(w);
            if (!d || !d->isVisible()) continue;
            d->dismiss_box()->setChecked(true);
            d->update_button()->click();  // refused: stays open
            EXPECT_TRUE(d->isVisible());
            allow = true;
            d->update_button()->click();
        }
    });
    OfferOutcome o = run_update_offer_dialog(nullptr, offer_info(), "2.1.5", [&] {
        ++presses;
        return allow;
    });
    // One press was refused and one accepted. Each click asks the callback afresh, so a refusal
    // does not disable the button.
    EXPECT_EQ(presses, 2);
    EXPECT_TRUE(o.update);

    // Closed by the frame with the box ticked.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<UpdateOfferDialog*>(w);
            if (!d || !d->isVisible()) continue;
            d->dismiss_box()->setChecked(true);
            d->close();
        }
    });
    // The callback would agree to an update, so a false outcome shows that closing the frame does
    // not count as pressing the button. The tick is reported all the same.
    o = run_update_offer_dialog(nullptr, offer_info(), "2.1.5", [] { return true; });
    EXPECT_FALSE(o.update);
    EXPECT_TRUE(o.dismiss_ticked);
}

TEST(UpdateProgressWindow, ShowsAndFollowsTheProgress) {
    auto view = open_update_progress_window(nullptr);
    UpdateProgressWindow* w = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<UpdateProgressWindow*>(top)) w = p;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle().toStdString(), "正在在线更新");
    EXPECT_EQ(w->size(), QSize(450, 250));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->bar()->minimum(), 0);
    EXPECT_EQ(w->bar()->maximum(), 100);
    EXPECT_EQ(w->bar()->width(), 350);
    EXPECT_EQ(w->status()->text().toStdString(), "准备下载…");
    view->set_progress(42, "已下载 1 MB / 3 MB");
    EXPECT_EQ(w->bar()->value(), 42);
    EXPECT_EQ(w->status()->text().toStdString(), "已下载 1 MB / 3 MB");
    // Turns null when the window is destroyed, whereas w would be left dangling; after close()
    // only the guard and the view may be used.
    QPointer<UpdateProgressWindow> guard(w);
    view->close();
    EXPECT_TRUE(wait_until([&] { return guard.isNull(); }));
    view->set_progress(50, "after close");  // harmless
}

// ---- The window's checks ----

namespace {

// A main window wired to a fake gateway, with its prompts, log lines and offers recorded instead
// of shown. The mutex guards body and hold, which the server's threads read while a test changes
// them. The window is declared after the server, folders, prompter and records that its callbacks
// use, so it is destroyed before them.
struct WindowFixture {
    FakeServer server{FakeServer::Scheme::Https};
    TempDir configs;
    TempDir install;
    FakePrompter prompter;
    std::mutex mutex;
    std::atomic<int> requests{0};
    std::string body = R"({"has_update": false})";
    std::vector<Json> offers;
    std::vector<std::pair<std::string, LogLevel>> lines;
    std::unique_ptr<AutomationGUI> window;

    // While held, the gateway answers no check until released (or a hang guard passes).
    bool hold = false;
    std::condition_variable released;

    WindowFixture() {
        server.server().Get("/api/check_update.php", [this](const httplib::Request&, httplib::Response& res) {
            // Counted before the wait, so a test can see that a held request has arrived although
            // it has no answer yet.
            ++requests;
            std::unique_lock lock(mutex);
            // Waiting gives up the mutex, so several requests can be held at once and release()
            // can still take the lock.
            released.wait_for(lock, std::chrono::seconds(60), [this] { return !hold; });
            res.set_content(body, "application/json");
        });
        // Started after the route is registered, so no request can find it missing.
        server.start();
    }
    // A test that ends early on a failed ASSERT may leave hold set; this frees the waiting
    // handlers before the members are torn down.
    ~WindowFixture() { release(); }
    void release() {
        {
            // The flag changes under the lock, so a handler between testing it and going to sleep
            // cannot miss the wake-up.
            std::lock_guard lock(mutex);
            hold = false;
        }
        released.notify_all();
    }

    AutomationGUI& make(bool with_client) {
        MainWindowOptions o;
        o.store.configs_dir = configs.path();
        o.store.preset_dirs = std::vector<fs::path>{};
        o.prompter = &prompter;
        o.parts.log = [this](AutomationGUI&, const std::string& m, LogLevel l) { lines.emplace_back(m, l); };
        if (with_client) {
            o.parts.create_upgrade_client = [this](AutomationGUI& w) {
                // Starts from the window's own dependencies and replaces those that would reach
                // the network, wait, open a dialog or end the process.
                UpgradeClientDeps d = window_update_deps(w);
                http::ClientOptions co;
                // The client has to trust the fake server's certificate, or the HTTPS requests
                // would fail.
                co.ca_bundle = server.ca_file();
                d.http = std::make_shared<http::HttpClient>(co);
                d.sleeper = [](double) {};
                // Records the offer and returns a default outcome at once, so no modal dialog
                // blocks the test.
                d.offer_dialog = [this](const Json& info, const std::string&, const std::function<bool()>&) {
                    offers.push_back(info);
                    return OfferOutcome{};
                };
                d.install_dir = install.path();
                d.main_exe = "Corvella-Quorrel";
                d.exit_program = [] { ADD_FAILURE() << "no exit expected"; };
                attach_upgrade_client(w, std::make_shared<UpgradeClient>("2.1.5", std::nullopt, std::nullopt, 1,
                                                                         server.base_url(), d));
            };
        }
        install_update_parts(o.parts);
        o.install_settings_pages = quorrel::test::standin_settings_pages();
        // The options are moved into the window, so every hook must be set before this point.
        window = std::make_unique<AutomationGUI>(1, std::move(o));
        return *window;
    }
};

}  // namespace

TEST(UpdateWindowChecks, WithoutGatewayTheWindowRunsWithoutUpdates) {
    // Names a settings file that nobody created, and must be set before the window is built.
    ScopedEnv no_settings("QUORREL_INSTALL_SETTINGS", (TempDir().path() / "none.json").string());
    WindowFixture f;
    AutomationGUI& w = f.make(false);
    EXPECT_EQ(upgrade_client_of(w), nullptr);
    auto init_warning = [&] {
        for (const auto& [m, l] : f.lines)
            if (m.rfind("升级模块初始化失败: ", 0) == 0 && l == LogLevel::Warning) return true;
        return false;
    };
    // The warning may be logged after the constructor has returned, hence the wait.
    EXPECT_TRUE(wait_until(init_warning));
    check_for_updates(w, true);
    ASSERT_EQ(f.prompter.boxes.size(), 1u);
    EXPECT_EQ(f.prompter.boxes[0].kind, "warning");
    EXPECT_EQ(f.prompter.boxes[0].title + "|" + f.prompter.boxes[0].text, "升级功能|升级模块未安装，无法检查更新");
    check_updates_on_startup(w);  // nothing
    EXPECT_EQ(f.requests, 0);
}

TEST(UpdateWindowChecks, ManualCheckShowsItsOutcomeOnTheUiThread) {
    WindowFixture f;
    AutomationGUI& w = f.make(true);
    ASSERT_NE(upgrade_client_of(w), nullptr);
    manual_check_update(w);
    ASSERT_TRUE(wait_until([&] { return !f.prompter.boxes.empty(); }));
    EXPECT_EQ(f.prompter.boxes[0].kind, "info");
    EXPECT_EQ(f.prompter.boxes[0].text, "当前已是最新版本！\n客户端版本: 2.1.5");

    // A dismissed version is offered anyway by the button.
    {
        std::lock_guard lock(f.mutex);
        f.body = offer_info().dump();
    }
    // The file names the installed version, 2.1.5, not the offered 2.2.0: a dismissal belongs to
    // the version in use. The temporary stream closes at the end of the statement, so the file is
    // complete before the check starts.
    std::ofstream(f.install / "update_dismissed.json") << R"({"dismissed_version": "2.1.5"})";
    manual_check_update(w);
    ASSERT_TRUE(wait_until([&] { return !f.offers.empty(); }));
    EXPECT_EQ(f.offers[0]["current_version"], "2.2.0");
}

TEST(UpdateWindowChecks, StartUpCheckHonoursDismissalAndTheSwitch) {
    WindowFixture f;
    {
        std::lock_guard lock(f.mutex);
        f.body = offer_info().dump();
    }
    AutomationGUI& w = f.make(true);
    {
        ScopedEnv off("DISABLE_AUTO_UPDATE", "1");
        check_updates_on_startup(w);
        QApplication::processEvents();
        // A check that must not happen cannot be waited for, so a wrongly started one gets 200 ms
        // to reach the gateway.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(f.requests, 0);
    }
    // Clears the switch for the rest of the test, even if the surrounding environment sets it.
    ScopedEnv on("DISABLE_AUTO_UPDATE", std::nullopt);
    check_updates_on_startup(w);
    ASSERT_TRUE(wait_until([&] { return !f.offers.empty(); }));
    EXPECT_TRUE(f.prompter.boxes.empty());

    std::ofstream(f.install / "update_dismissed.json") << R"({"dismissed_version": "2.1.5"})";
    const int before = f.requests;
    check_updates_on_startup(w);
    // The gateway is asked despite the dismissal; only the offer is held back. Once the request is
    // in, the passes below give a wrong offer the chance to show.
    ASSERT_TRUE(wait_until([&] { return f.requests > before; }));
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(f.offers.size(), 1u);
    EXPECT_TRUE(f.prompter.boxes.empty());
}

TEST(UpdateWindowChecks, ChecksEndWithTheWindowAndLeaveNoThreadBehind) {
    WindowFixture f;
    AutomationGUI& w = f.make(true);
    // Finished checks are joined when the next one starts.
    for (int i = 1; i <= 3; ++i) {
        check_updates_on_startup(w);
        ASSERT_TRUE(wait_until([&] { return f.requests == i; }));
        // The request is counted before it is answered, so the count alone does not prove that the
        // check is over. A running check would hold a third reference.
        ASSERT_TRUE(wait_until([&] {
            const std::shared_ptr<UpgradeClient> c = upgrade_client_of(w);
            return c.use_count() == 2;  // the holder's and this one: the check's thread is through
        }));
    }
    // The last finished check may still await its join, since no later check has started.
    EXPECT_LE(update_thread_count(w), 1u);

    // Two checks stand inside their requests when the window goes: the window's end cancels
    // them and joins both threads, so nothing holds the client afterwards.
    {
        std::lock_guard lock(f.mutex);
        f.hold = true;
    }
    const int before = f.requests;
    // A weak pointer, because a shared one would itself keep the client alive and defeat the
    // expiry test below.
    std::weak_ptr<UpgradeClient> client = upgrade_client_of(w);
    check_updates_on_startup(w);
    manual_check_update(w);
    // Three checks came before, so this waits for the fifth request; both new ones are then held
    // by the gateway.
    ASSERT_TRUE(wait_until([&] { return f.requests == before + 2; }));
    EXPECT_EQ(update_thread_count(w), 2u);
    // From here on w is dangling.
    f.window.reset();
    EXPECT_TRUE(client.expired()) << "a check's thread outlived its window";
    // The checks were cancelled, not left to time out: neither tried again (a check that ran
    // into its time-out would ask the gateway once more before giving up).
    EXPECT_EQ(f.requests.load(), before + 2);
    // Comes last on purpose: had the gateway answered earlier, the checks could have ended by
    // themselves and the test would not show that they were cancelled.
    f.release();
}

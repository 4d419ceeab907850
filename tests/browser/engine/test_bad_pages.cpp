// Whole batches against a hostile test ERP: pages that never get ready, notice dialogs, slow
// pages, a tab that closes itself, a session that expires, saves that fail in every visible
// form. Each batch runs short stage files (open the draft from the list, read the title, save
// and detect the result) over two drafts that open straight on their edit page. Whatever the
// page does, every product ends with one verdict line, a product that did not save says so and
// the batch goes on, and the number of products reported saved is exactly the number of saves
// the ERP recorded.
#include "attributes/attribute_module.h"
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "foundation/browser_automation.h"
#include "foundation/json_util.h"
#include "support/browser_harness.h"
#include "support/hurrying_clock.h"
#include "support/short_pauses.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace quorrel;
using namespace quorrel::engine;
namespace fs = std::filesystem;

namespace {

constexpr int kProducts = 2;

// The stage files of the batch, in self mode's names; with `success_path`, the save-result step
// looks for success through that one path in place of its built-in ones.
void write_short_stages(const fs::path& dir, const char* success_path = nullptr) {
    fs::create_directories(dir);
    const Json stage1{{"阶段1-导航选择产品",
                       Json::array({Json{{"name", "点击产品编辑按钮"}, {"action", "点击"}, {"element_type", "新窗口元素"},
                                         {"wait_time", 2}},
                                    Json{{"name", "识别是否成功跳转"}, {"action", "点击"}, {"wait_time", 8}}})}};
    const Json stage2{{"阶段2-基础信息",
                       Json::array({Json{{"name", "获取原标题"},
                                         {"action", "获取文本"},
                                         {"locator", "//div[contains(@class,'inputContainer')]/span/span/input"},
                                         {"wait_time", 4},
                                         {"wait_until_title_nonempty", true},
                                         {"title_wait_seconds", 6}}})}};
    Json detect{{"name", "检测保存结果"}, {"action", "检测保存结果"}, {"wait_time", 8}};
    if (success_path) detect["success_selectors"] = Json::array({success_path});
    const Json stage9{
        {"阶段9-发布保存",
         Json::array({Json{{"name", "点击保存并移入待发布"},
                           {"action", "点击"},
                           {"locator", "//button[contains(@class,'ant-btn-primary')][.//span[normalize-space(.)='保存并移入待发布']]"},
                           {"wait_time", 4}},
                      detect})}};
    for (const auto& [name, doc] : {std::pair{"阶段1.json", stage1}, {"阶段2.json", stage2}, {"阶段9.json", stage9}}) {
        std::ofstream out(dir / name);
        out << doc.dump(2);
    }
}

struct BadPageCase {
    std::string name;
    Json flags;             // the ERP's page flags for the whole batch
    int saved = -1;         // drafts the ERP must record as saved (-1: any number)
    std::string line;       // a line (part) the run log must hold, when not empty
    bool logged_out = false;  // the session is logged out from the start
    // The ERP refuses every save, so no success can come and the length of the save-result polls
    // is not what the case checks: they look through one path that covers the built-in ones and
    // pass on a fast clock (each still reads the page).
    bool refused = false;
};

void PrintTo(const BadPageCase& c, std::ostream* os) { *os << c.name; }

class BadPagesTest : public ::testing::TestWithParam<BadPageCase> {
protected:
    static void SetUpTestSuite() {
        std::string error;
        erp_ = quorrel::test::ErpServer::start(&error).release();
        if (!erp_) setup_error_ = error;
        dir_ = new quorrel::test::TempDir();
        write_short_stages(dir_->path() / "stages");
        write_short_stages(dir_->path() / "stages_refused", quorrel::test::kSaveSuccessPath);
    }
    static void TearDownTestSuite() {
        delete erp_;
        erp_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(setup_error_);
        ASSERT_TRUE(erp_->reset());
    }
    void TearDown() override {
        if (browser_) browser_->close_browser();
        // The run log of every batch, for a look at what a page made the run do.
        if (engine_) {
            const fs::path artifacts = fs::path(QUORREL_TEST_ARTIFACTS_DIR) / "engine";
            fs::create_directories(artifacts);
            std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            name = name.substr(name.rfind('/') + 1);
            std::ofstream(artifacts / ("bad_pages_" + name + ".run.log")) << engine_->get_run_log_text();
        }
    }

    // One batch of kProducts drafts from row 1 under the given flags; the run's result.
    RunResult run_batch(const Json& flags, const std::string& tag, bool refused) {
        Json cfg{{"erp_base_url", erp_->base_url()},
                 {"selected_mode", "self"},
                 {"start_position", "1"},
                 {"product_count", std::to_string(kProducts)},
                 {"step_wait_time", "0"},
                 {"smart_category_auto", true},  // no attribute template to apply in stage 2
                 {"login_wait_time", "2"},
                 {"browser_recovery_max", "3"},
                 {"chrome_profile_dir", (dir_->path() / ("profile_" + tag)).string()},
                 {"_test_browser_headless", true},
                 {"_test_browser_quiet_network", true}};
        browser_ = std::shared_ptr<BrowserAutomation>(BrowserAutomation::from_config(cfg));
        EngineOptions o;
        auto clock = std::make_shared<quorrel::test::HurryingClock>(0.6);
        clock->shorten_pauses({});  // as the toolkit's (see short_toolkit_pauses_)
        o.clock = clock;
        o.stage_folders = std::vector<fs::path>{dir_->path() / (refused ? "stages_refused" : "stages")};
        o.erp_base_url = erp_->base_url();
        auto [fake, modules] = engine::test::FakeNeighbours::make();
        fakes_ = fake;
        fakes_->calls->set_result("_preflight_compliance_before_save", true);
        o.neighbours = modules;
        auto b = browser_;
        o.browser_factory = [b](const std::string&, const std::string&) { return b; };
        o.module_installers.push_back(attributes::plug_in_attribute_module);
        // Every draft opens straight on its edit page; the whole-centimetre check is off, so a
        // save fails only where the case makes it fail.
        Json all = flags;
        all["flow"] = "direct";
        all["validate"] = "0";
        EXPECT_TRUE(erp_->post("/__config", Json{{"flags", all}}));
        LogCallback log = logs_.callback();
        if (refused)
            log = [log, clock](const std::string& message, LogLevel level) {
                // The pause (short) and the poll: the waits after it keep their length.
                clock->hurry_after_save_click(message, clock->pause_span(2) + 24);
                log(message, level);
            };
        engine_ = std::make_unique<AutomationEngine>(cfg, std::move(log), std::move(o));
        return engine_->run();
    }

    int saves_recorded() {
        auto st = erp_->state();
        if (!st) return -1;
        int n = 0;
        for (const auto& s : (*st)["saves"]) n += s["mode"] == "self";
        return n;
    }
    int lines_matching(const std::string& pattern) {
        const std::regex re(pattern);
        int n = 0;
        for (const auto& l : logs_.snapshot()) n += std::regex_search(l.message, re);
        return n;
    }

    static quorrel::test::ErpServer* erp_;
    static quorrel::test::TempDir* dir_;
    static std::string setup_error_;
    std::shared_ptr<BrowserAutomation> browser_;
    std::shared_ptr<engine::test::FakeNeighbours> fakes_;
    std::unique_ptr<AutomationEngine> engine_;
    engine::test::LogCatcher logs_;
    // The verdicts are what the cases check, not the length of a fixed pause: the toolkit's are short.
    quorrel::test::ShortToolkitPauses short_toolkit_pauses_;
};

quorrel::test::ErpServer* BadPagesTest::erp_ = nullptr;
quorrel::test::TempDir* BadPagesTest::dir_ = nullptr;
std::string BadPagesTest::setup_error_;

TEST_P(BadPagesTest, EveryProductEndsWithAVerdictThatMatchesTheErp) {
    const BadPageCase& c = GetParam();
    if (c.logged_out) ASSERT_TRUE(erp_->reset("login=0"));
    const RunResult r = run_batch(c.flags, c.name, c.refused);
    const std::string run_log = engine_->get_run_log_text();
    EXPECT_NE(r, RunResult::stopped) << run_log;
    EXPECT_FALSE(engine_->is_running.load());

    // The batch went through every product, each ending with exactly one verdict.
    EXPECT_TRUE(logs_.has("🎉 批量处理完成！共处理 " + std::to_string(kProducts) + " 个产品")) << run_log;
    const int ok = lines_matching("^✅ 第 \\d+/\\d+ 个产品处理完成$");
    const int failed = lines_matching("^❌ 第 \\d+ 个产品(发布/保存失败|前置条件未满足|未打开编辑页|处理失败)");
    EXPECT_EQ(ok + failed, kProducts) << run_log;
    EXPECT_EQ(lines_matching("^⚠️ 本商品未成功保存，批量仍继续"), failed) << run_log;

    // Never a failed save reported as saved, nor a save left unreported.
    const int saved = saves_recorded();
    EXPECT_EQ(ok, saved) << run_log;
    EXPECT_EQ(fakes_->calls->count("report_save_success"), saved) << run_log;
    if (c.saved >= 0) EXPECT_EQ(saved, c.saved) << run_log;
    if (!c.line.empty()) EXPECT_NE(run_log.find(c.line), std::string::npos) << c.line << "\n" << run_log;
}

INSTANTIATE_TEST_SUITE_P(
    Flags, BadPagesTest,
    ::testing::Values(
        // Notices the rule closes over every page: both drafts save.
        BadPageCase{"closable_notices", Json{{"notices", "system,version,details,vip,ignore,plan"}, {"notice_delay", "300"}}, 2},
        // Notices the rule leaves open (a workflow word, a campaign) cover the page: whatever
        // gets through, the verdicts match the ERP.
        BadPageCase{"notices_left_open", Json{{"notices", "workflow,other"}}, -1},
        // Slow list and edit pages: both drafts save.
        BadPageCase{"slow_pages", Json{{"slow", "2500"}}, 2},
        // An edit page that never gets ready: nothing is saved.
        BadPageCase{"edit_never_ready", Json{{"edit.never_ready", "1"}}, 0},
        // A list that never gets ready: no draft is opened.
        BadPageCase{"list_never_ready", Json{{"list.never_ready", "1"}}, 0},
        // Refused saves: a toast that leaves at once, an error dialog under open notices.
        BadPageCase{"refused_save_short_toast", Json{{"fail_save", "1"}, {"error_toast_ms", "200"}}, 0,
                    "❌ 第 1 个产品发布/保存失败", false, true},
        BadPageCase{"refused_save_modal", Json{{"fail_save", "modal"}, {"notices", "system,other"}}, 0, "", false, true},
        // The edit tab closes itself while the save is still pending.
        BadPageCase{"tab_closed", Json{{"edit.close_tab", "1500"}, {"save_delay", "4000"}}, 0},
        // The session expires with the first save: the second draft cannot be opened.
        BadPageCase{"session_expires", Json{{"session_expires_after_saves", "1"}}, 1},
        // Logged out from the start: the run waits for a login, then no draft opens.
        BadPageCase{"logged_out", Json::object(), 0, "⏸️ 检测到未登录，请先登录", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace

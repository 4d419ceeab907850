// Whole batches against the test ERP in headless Chromium: run() starts the browser, opens the
// mode's draft list and edits three drafts with the example stage files of the mode, where the
// middle draft always fails to save. The failed draft stays in the list, so the third product
// edits the row below it; the two good drafts leave the list; the failed save restarts the
// browser once. Each draft reaches the edit page through the category-mapping page, where the
// category is picked (self mode also applies its attribute template in stage 2); stage 4 detects
// the SKU table and collects its prices. Neighbours not built yet answer through the engine's
// stand-ins.
#include "attributes/attribute_module.h"
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "foundation/browser_automation.h"
#include "foundation/json_util.h"
#include "pricing/pricing_module.h"
#include "sku/sku_module.h"
#include "support/browser_harness.h"
#include "support/test_env.h"
#include "tools/diagnostics_module.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
using namespace quorrel::engine;
namespace fs = std::filesystem;

namespace {

const fs::path kStages = fs::path(QUORREL_TEST_ERP_DIR) / "stages";

Json example_config(const std::string& mode) {
    std::ifstream in(kStages / "example_config.json");
    Json doc = Json::parse(in);
    return doc.at(mode);
}

class BatchE2eTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        std::string error;
        erp_ = quorrel::test::ErpServer::start(&error).release();
        if (!erp_) setup_error_ = error;
        dir_ = new quorrel::test::TempDir();
    }
    static void TearDownTestSuite() {
        delete erp_;
        erp_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!setup_error_.empty()) GTEST_SKIP() << setup_error_;
        ASSERT_TRUE(erp_->reset());
    }
    void TearDown() override {
        if (browser_) browser_->close_browser();
    }

    std::optional<Json> ids_in_list(const std::string& mode) {
        auto st = erp_->state();
        if (!st) return std::nullopt;
        Json ids = Json::array();
        for (const auto& d : (*st)["drafts"][mode]) ids.push_back(d["id"]);
        return ids;
    }

    static quorrel::test::ErpServer* erp_;
    static quorrel::test::TempDir* dir_;
    static std::string setup_error_;
    std::shared_ptr<BrowserAutomation> browser_;
};

quorrel::test::ErpServer* BatchE2eTest::erp_ = nullptr;
quorrel::test::TempDir* BatchE2eTest::dir_ = nullptr;
std::string BatchE2eTest::setup_error_;

bool contains(const Json& arr, const std::string& v) {
    for (const auto& x : arr)
        if (x == v) return true;
    return false;
}

TEST_P(BatchE2eTest, MiddleDraftFailsToSaveAndTheNextProductTakesTheRowBelow) {
    const std::string mode = GetParam();
    const std::string letter = mode == "self" ? "S" : mode == "full" ? "F" : "H";
    Json cfg = example_config(mode);
    const fs::path profile = dir_->path() / ("profile_" + mode);
    cfg["erp_base_url"] = erp_->base_url();
    cfg["selected_mode"] = mode;
    cfg["start_position"] = "9";  // row 10 (…1010) is the draft that always fails to save
    cfg["product_count"] = "3";
    cfg["browser_recovery_max"] = "3";
    cfg["chrome_profile_dir"] = profile.string();
    cfg["_test_browser_headless"] = true;
    cfg["_test_browser_quiet_network"] = true;
    browser_ = std::shared_ptr<BrowserAutomation>(BrowserAutomation::from_config(cfg));

    engine::test::LogCatcher logs;
    EngineOptions o;
    o.clock = std::make_shared<ScaledClock>(0.6);
    o.stage_folders = std::vector<fs::path>{kStages / mode};
    o.erp_base_url = erp_->base_url();
    auto b = browser_;
    o.browser_factory = [b](const std::string&, const std::string&) { return b; };
    o.module_installers.push_back(attributes::plug_in_attribute_module);
    o.module_installers.push_back(sku::plug_in_sku_module);
    o.module_installers.push_back(tools::plug_in_diagnostics_module);
    o.module_installers.push_back([](AutomationEngine& e) { pricing::plug_in_pricing_module(e); });
    AutomationEngine engine(cfg, logs.callback(), std::move(o));

    const RunResult r = engine.run();
    const std::string run_log = engine.get_run_log_text();
    EXPECT_EQ(r, RunResult::ok) << run_log;
    EXPECT_FALSE(engine.is_running.load());

    auto st = erp_->state();
    ASSERT_TRUE(st);
    // Saved: row 9, then (after the failure at row 9, which the failed draft moved into) row 10.
    Json saved = Json::array();
    Json rows = Json::array();
    for (const auto& s : (*st)["saves"]) {
        if (s["mode"] != mode) continue;
        saved.push_back(s["id"]);
        rows.push_back(s["row"]);
    }
    EXPECT_EQ(saved, Json::array({letter + "1009", letter + "1011"})) << run_log;
    EXPECT_EQ(rows, Json::array({9, 10})) << run_log;
    // The category was settled on the mapping page for every product before its edit page.
    Json mapped = Json::array();
    for (const auto& c : (*st)["category_saves"])
        if (c["mode"] == mode && !c["category"].get<std::string>().empty()) mapped.push_back(c["id"]);
    EXPECT_EQ(mapped, Json::array({letter + "1009", letter + "1010", letter + "1011"})) << run_log;
    if (mode == "self") {
        for (const auto& s : (*st)["saves"])
            if (s["mode"] == mode) EXPECT_EQ(s["form"]["attr_template"], "家居通用模板") << run_log;
    }
    bool failed_attempt = false;
    for (const auto& a : (*st)["save_attempts"])
        if (a["mode"] == mode && a["id"] == letter + "1010" && a["ok"] == false) failed_attempt = true;
    EXPECT_TRUE(failed_attempt) << run_log;

    auto ids = ids_in_list(mode);
    ASSERT_TRUE(ids);
    EXPECT_FALSE(contains(*ids, letter + "1009"));
    EXPECT_FALSE(contains(*ids, letter + "1011"));
    EXPECT_TRUE(contains(*ids, letter + "1010"));
    EXPECT_EQ(ids->size(), 58u);

    EXPECT_TRUE(logs.has("✅ 第 1/3 个产品处理完成", LogLevel::Success)) << run_log;
    EXPECT_TRUE(logs.has("❌ 第 2 个产品发布/保存失败，跳过当前链接并重启浏览器", LogLevel::Error)) << run_log;
    EXPECT_TRUE(logs.has("🔄 发布/保存失败，强制重启浏览器（第 1/3 次）…", LogLevel::Warning)) << run_log;
    EXPECT_TRUE(logs.has("✅ 浏览器已重启并回到产品列表，继续下一个商品", LogLevel::Success)) << run_log;
    EXPECT_TRUE(logs.has("⚠️ 本商品未成功保存，批量仍继续（下一任务: 第 3/3 个，列表起始行: 第 10 个）",
                         LogLevel::Warning))
        << run_log;
    EXPECT_NE(run_log.find("📍 当前起始位置: 第 10 个"), std::string::npos) << run_log;
    EXPECT_TRUE(logs.has("✅ 第 3/3 个产品处理完成", LogLevel::Success)) << run_log;
    EXPECT_TRUE(logs.has("🎉 批量处理完成！共处理 3 个产品", LogLevel::Success)) << run_log;
    // Stage 4 finds the SKU table and collects its prices.
    EXPECT_NE(run_log.find("📦 检测到 SKU 价格/库存表，走多 SKU 流程"), std::string::npos) << run_log;
    EXPECT_TRUE(logs.contains("✅ 采集到 ")) << run_log;
    // Stage 4 writes the computed prices (self: free shipping with the fee, and cargo values at
    // 80 % of them; hosted: the supply formula), which the saved form carries.
    EXPECT_NE(run_log.find("💾 已缓存算出的零售价 "), std::string::npos) << run_log;
    for (const auto& s : (*st)["saves"]) {
        if (s["mode"] != mode) continue;
        const Json& rows = s["form"]["sku_rows"];
        ASSERT_FALSE(rows.empty()) << s.dump();
        for (const auto& row : rows) {
            const double price = std::stod(row["price"].get<std::string>());
            EXPECT_GT(price, 20.0) << row.dump();  // the collected prices are below 18
            if (mode == "self") {
                const double cargo = std::stod(row["cargo_value"].get<std::string>());
                EXPECT_NEAR(cargo, price * 0.8, 0.011) << row.dump();
            }
        }
        // The first row's collected price is 9.9 + n / 2 for draft n (the digits of its id).
        const double n = std::stod(s["id"].get<std::string>().substr(1)) - 1000;
        const double first = std::stod(rows[0]["price"].get<std::string>());
        const double collected = 9.9 + n * 0.5;
        if (mode == "full") EXPECT_NEAR(first, (collected + 2) * 1.2 / 0.85, 0.006) << rows[0].dump();
        if (mode == "haituo") EXPECT_NEAR(first, (collected + 3) * 1.15 / 0.9, 0.006) << rows[0].dump();
    }
    // A batch that ends by itself closes the browser.
    EXPECT_FALSE(browser_->is_browser_connected());
}

INSTANTIATE_TEST_SUITE_P(Modes, BatchE2eTest, ::testing::Values("self", "full", "haituo"),
                         [](const auto& info) { return info.param; });

}  // namespace

// Whole listings as the program runs them: the batch is built by the program's own engine
// factory (every module the program installs, the live service clients) and lists three drafts
// of a mode on the test ERP in headless Chromium with the example stage files, each draft going
// through its category-mapping page. The services are the local stand-ins, reached through an
// installation settings file and a certificate bundle exactly as a user's installation reaches
// the real ones. The only swap is the clipboard: headless Chromium shares none with the desktop,
// so the pricing module pastes through the page's own clipboard. The save records of the test
// ERP are checked section by section; a last case kills Chromium in the middle of the second
// product and expects the batch to restart it and list the rest.
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "fakes/demo_services.h"
#include "foundation/browser_cleanup.h"
#include "platform/platform.h"
#include "support/browser_harness.h"
#include "support/listing_batch.h"
#include "support/test_env.h"
#include "unit/services/image_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <set>

using namespace quorrel;
namespace fs = std::filesystem;

namespace {

// The GPSR label of stage 8 is drawn with text, as in the program.
[[maybe_unused]] auto* const gui_env = ::testing::AddGlobalTestEnvironment(new quorrel::test::GuiAppEnvironment);

// A finished batch and the test ERP's records after it.
struct Batch : test::ListingBatch {
    Json state;
    std::vector<Json> saves(const std::string& mode) const {
        std::vector<Json> out;
        for (const auto& s : state["saves"])
            if (s["mode"] == mode) out.push_back(s);
        return out;
    }
};

class ListingE2eTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        erp_ = test::ErpServer::start(&error).release();
        if (!erp_) {
            setup_error_ = error;
            return;
        }
        dir_ = new test::TempDir();
        services_ = new test::DemoServices();
        // The test ERP's detail pictures stand for the supplier marketplace's image host.
        const auto files = services_->write(dir_->path() / "services", "/static/pic/");
        // Read once per process, on the first use of a service record: set before any run.
        ::setenv("QUORREL_INSTALL_SETTINGS", files.install_settings.c_str(), 1);
        ::setenv("CURL_CA_BUNDLE", files.ca_bundle.c_str(), 1);
        ::setenv("SSL_CERT_FILE", files.ca_bundle.c_str(), 1);
        fs::create_directories(dir_->path() / "data");
        ::setenv("QUORREL_DATA_DIR", (dir_->path() / "data").c_str(), 1);
        // The run's working folder holds its image cache and per-product folders.
        fs::create_directories(dir_->path() / "work");
        fs::current_path(dir_->path() / "work");
    }
    static void TearDownTestSuite() {
        delete services_;
        services_ = nullptr;
        delete erp_;
        erp_ = nullptr;
        if (dir_) fs::current_path(dir_->path().parent_path());
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!setup_error_.empty()) GTEST_SKIP() << setup_error_;
        ASSERT_TRUE(erp_->reset());
        // 保存，下一步 refuses while a variant theme is unmapped; the save refuses an empty
        // required attribute.
        ASSERT_TRUE(erp_->post("/__config", Json{{"flags", {{"require_variant", "1"}, {"edit.validate_attrs", "1"}}}}));
    }

    static fs::path profile(const std::string& name) { return dir_->path() / ("profile_" + name); }

    // Three drafts from row 1 with the mode's example settings; on_line sees every line first.
    Batch run(const std::string& mode, const std::string& name,
              const std::function<void(const std::string&)>& on_line = {}) {
        const Json cfg = test::listing_batch_config(mode, erp_->base_url(), profile(name),
                                                    dir_->path() / ("config_" + name + ".json"));
        Batch b;
        static_cast<test::ListingBatch&>(b) =
            test::run_listing_batch(mode, cfg, std::make_shared<engine::ScaledClock>(0.6), on_line);
        if (auto st = erp_->state()) b.state = *st;
        const fs::path artifacts = fs::path(QUORREL_TEST_ARTIFACTS_DIR) / "engine";
        fs::create_directories(artifacts);
        std::ofstream(artifacts / ("listing_e2e_" + name + ".log")) << b.log;
        std::ofstream(artifacts / ("listing_e2e_" + name + ".state.json")) << b.state.dump(2);
        return b;
    }

    static test::ErpServer* erp_;
    static test::TempDir* dir_;
    static test::DemoServices* services_;
    static std::string setup_error_;
};

test::ErpServer* ListingE2eTest::erp_ = nullptr;
test::TempDir* ListingE2eTest::dir_ = nullptr;
test::DemoServices* ListingE2eTest::services_ = nullptr;
std::string ListingE2eTest::setup_error_;

std::string letter_of(const std::string& mode) { return mode == "self" ? "S" : mode == "full" ? "F" : "H"; }

double num(const Json& v) { return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>(); }

// Every section of one saved draft that the example stage files fill.
void expect_listing_saved(const std::string& mode, const Json& save, const Json& state, const std::string& bed,
                          const std::string& log) {
    const std::string id = save["id"];
    const Json& form = save["form"];
    SCOPED_TRACE(id);
    // Category and variant themes, settled on the mapping page before the edit page.
    bool mapped = false;
    for (const auto& c : state["category_saves"]) {
        if (c["mode"] != mode || c["id"] != id) continue;
        mapped = !c["category"].get<std::string>().empty();
        ASSERT_FALSE(c["variant_map"].empty()) << c.dump();
        for (const auto& [theme, target] : c["variant_map"].items()) {
            EXPECT_FALSE(target.get<std::string>().empty()) << theme << " " << c.dump();
            EXPECT_FALSE(c["variant_values"].value(theme, "").empty()) << theme << " " << c.dump();
            EXPECT_TRUE(c["variant_ticks"].value(theme, false)) << theme << " " << c.dump();
        }
    }
    EXPECT_TRUE(mapped) << log;
    // Basic information and attributes: the title the chat service made of the page's one, the
    // required attributes answered.
    EXPECT_EQ(form["title"], test::DemoServices::kTitle);
    EXPECT_EQ(form["attr_high_concern"], Json::array({"无(None)"}));
    EXPECT_EQ(form["attr_style"], "现代(Modern)");
    EXPECT_FALSE(form.value("attr_brand", "").empty());
    EXPECT_FALSE(form.value("attr_origin", "").empty());
    if (mode == "self") EXPECT_EQ(form["attr_template"], "家居通用模板");
    // The lining item is never picked by the fills: the hosted pages' carried-over value stays.
    if (mode != "self") EXPECT_EQ(form["attr_lining"], "棉(Cotton)");
    // Pictures: six processed main pictures from the image bed, the marketing pictures, and a
    // detail page whose supply-side pictures became a strip on the bed.
    ASSERT_FALSE(form["net_urls"].empty());
    EXPECT_LE(form["net_urls"].size(), 6u);
    // Every picture slot (six at most) holds a processed picture; self also hands the numbered
    // files to the file input.
    EXPECT_EQ(form["images"].size(), std::min<std::size_t>(6, form["net_urls"].size() + form["local_files"].size()));
    if (mode == "self") EXPECT_EQ(form["local_files"].size(), form["net_urls"].size());
    for (const auto& u : form["net_urls"]) EXPECT_EQ(u.get<std::string>().rfind(bed + "/", 0), 0u) << u;
    EXPECT_EQ(form["market_images"].size(), 2u);
    const std::string detail = form["detail_html"];
    EXPECT_EQ(detail.find("/static/pic/" + id + "_d"), std::string::npos) << detail;
    EXPECT_FALSE(form.value("mobile_desc", "").empty());
    // SKU table: codes valid and unique within the draft, the configured stock, computed prices
    // (the first row's collected price is 9.9 + n / 2 for draft n, the digits of its id).
    const Json& rows = form["sku_rows"];
    ASSERT_FALSE(rows.empty());
    const char* price_key = mode == "haituo" ? "cargo_value" : "price";
    const double collected = 9.9 + (std::stod(id.substr(1)) - 1000) * 0.5;
    const double first = num(rows[0][price_key]);
    if (mode == "self") EXPECT_GT(first, collected) << rows[0].dump();
    if (mode == "full") EXPECT_NEAR(first, (collected + 2) * 1.2 / 0.85, 0.006) << rows[0].dump();
    if (mode == "haituo") EXPECT_NEAR(first, (collected + 3) * 1.15 / 0.9, 0.006) << rows[0].dump();
    std::set<std::string> codes;
    for (const auto& row : rows) {
        const std::string code = row["code"];
        EXPECT_TRUE(std::regex_match(code, std::regex(R"([0-9A-Za-z\-\\/_.:]{1,50})"))) << code;
        if (mode == "haituo") EXPECT_LE(code.size(), 45u) << code;
        codes.insert(code);
        EXPECT_EQ(row["stock"], "300") << row.dump();
        EXPECT_GT(num(row[price_key]), collected) << row.dump();
        if (mode == "self") EXPECT_NEAR(num(row["cargo_value"]), num(row["price"]) * 0.8, 0.011) << row.dump();
        if (mode == "haituo") EXPECT_EQ(row["logistics"], "2.0") << row.dump();
        // The hosted modes overwrite weights and sizes with the configured ones; self keeps the
        // link's (the package section's sizes, so its rows' size cells stay as they are).
        if (mode != "self") {
            EXPECT_EQ(row["weight"], "0.02") << row.dump();
            for (const char* k : {"length", "width", "height"}) EXPECT_EQ(row[k], "10") << row.dump();
        }
    }
    EXPECT_EQ(codes.size(), rows.size());
    // Packaging (self fills the packaging-after-size form) and the customs dialog.
    if (mode == "self") {
        for (const char* k : {"package_length", "package_width", "package_height"}) EXPECT_NE(form.value(k, ""), "") << k;
        EXPECT_EQ(form["regional"]["method"], "直接报价");
        EXPECT_EQ(form["choice"]["saved"], true);
    }
    EXPECT_EQ(form["customs"].size(), 3u) << form["customs"].dump();
    // SKU attributes: every required one ticked, the first material, one size type left.
    const Json& a = form["sku_attrs"];
    EXPECT_FALSE(a["color"].empty()) << a.dump();
    EXPECT_FALSE(a["capacity"].empty()) << a.dump();
    EXPECT_EQ(a["material"], Json::array({"cotton"})) << a.dump();
    int size_types = 0;
    for (const char* row : {"size_regular", "size_onesize", "size_old", "size_asian"}) size_types += a[row].empty() ? 0 : 1;
    EXPECT_EQ(size_types, 1) << a.dump();
    // SKU names in every mode, the classification in full.
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["custom_name"], i == 0 ? "Classic" : i == 1 ? "Deluxe" : "Standard") << rows[i].dump();
        if (mode == "full") EXPECT_EQ(rows[i]["class_type"], "2") << rows[i].dump();
    }
    // Tariff option (self), ship-from places and freight template (haituo), SKU logistics
    // attributes (self and full).
    if (mode == "self") EXPECT_EQ(form["tax_quote"], "2");
    if (mode == "haituo") {
        EXPECT_FALSE(form["ship_from"].empty());
        EXPECT_EQ(form["freight_template"], "tpl_003");
    } else {
        EXPECT_EQ(form["sku_logistics"], Json::array({"普货"}));
    }
    // Qualifications (texts and the drawn GPSR label on the bed) and the specification PDF.
    const Json& q = form["qualifications"];
    EXPECT_EQ(q.value("KC认证编号（EMC）", ""), "KC-EMC-2024") << q.dump();
    EXPECT_EQ(q.value("欧盟GPSR合规标签", "").rfind(bed + "/", 0), 0u) << q.dump();
    ASSERT_EQ(form["spec_file_urls"].size(), 1u) << log;
    EXPECT_EQ(form["spec_file_urls"][0].get<std::string>().rfind(bed + "/", 0), 0u);
    EXPECT_EQ(form["eu_qual_switch"], mode == "self");
}

class ListingModesTest : public ListingE2eTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ListingModesTest, ThreeDraftsListedWithEverySectionFilled) {
    const std::string mode = GetParam();
    const std::string l = letter_of(mode);
    const Batch b = run(mode, mode);
    EXPECT_EQ(b.outcome, app::RunOutcome::ok) << b.log;
    EXPECT_TRUE(b.has("🎉 批量处理完成！共处理 3 个产品")) << b.log;
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(b.has("✅ 第 " + std::to_string(i) + "/3 个产品处理完成")) << b.log;
    // No step failed and nothing was reported as an error.
    EXPECT_EQ(b.at_level("ERROR"), std::vector<std::string>{}) << b.log;
    int step_failures = 0;
    for (const auto& [m, level] : b.lines) step_failures += m == "⚠️ 步骤执行失败，但继续后续步骤" ? 1 : 0;
    EXPECT_EQ(step_failures, 0) << b.log;
    // The hosted attribute sweep finds every required select of the required area filled.
    if (mode != "self") {
        int swept = 0;
        for (const auto& [m, level] : b.lines) swept += m.rfind("✅ 属性快速填选完成（处理 ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(swept, 3) << b.log;
    }

    const auto saves = b.saves(mode);
    Json ids = Json::array(), rows = Json::array();
    for (const auto& s : saves) {
        ids.push_back(s["id"]);
        rows.push_back(s["row"]);
    }
    EXPECT_EQ(ids, Json::array({l + "1001", l + "1002", l + "1003"})) << b.log;
    EXPECT_EQ(rows, Json::array({1, 1, 1})) << b.log;
    for (const auto& s : saves) expect_listing_saved(mode, s, b.state, services_->bed().base_url(), b.log);
    // The AI title came from the chat service the installation settings name (haituo asks it
    // more than once per draft).
    EXPECT_GE(services_->chat().prompts().size(), 3u) << b.log;
}

INSTANTIATE_TEST_SUITE_P(Modes, ListingModesTest, ::testing::Values("self", "full", "haituo"),
                         [](const auto& info) { return info.param; });

// Chrome's processes of one profile folder (the browser and its helpers, not ChromeDriver).
std::vector<int> chrome_of(const fs::path& profile) {
    std::vector<int> out;
    const std::string p = browser_cleanup::absolute_profile(profile).string();
    for (const auto& proc : platform::list_processes())
        if (!proc.cmdline.empty() && browser_cleanup::command_line_names_profile(browser_cleanup::command_text(proc), p))
            out.push_back(proc.pid);
    return out;
}

TEST_F(ListingE2eTest, ChromiumKilledDuringTheSecondProductIsRestartedAndTheRestListed) {
    const std::string mode = "full";
    bool second = false;
    std::vector<int> killed;
    const Batch b = run(mode, "killed", [&](const std::string& line) {
        if (line.rfind("🎯 开始处理第 2/3 个产品", 0) == 0) second = true;
        // The second product's attributes are done, its pictures come next: Chromium goes away.
        if (!second || !killed.empty() || line.rfind("✅ 阶段2", 0) != 0 || line.find("完成") == std::string::npos) return;
        for (int pid : chrome_of(profile("killed")))
            if (::kill(pid, SIGKILL) == 0) killed.push_back(pid);
    });
    ASSERT_FALSE(killed.empty()) << b.log;
    EXPECT_EQ(b.outcome, app::RunOutcome::ok) << b.log;
    EXPECT_TRUE(b.has("✅ 第 1/3 个产品处理完成")) << b.log;
    EXPECT_FALSE(b.has("✅ 第 2/3 个产品处理完成")) << b.log;
    // The next stage finds no browser and ends the product; the batch restarts the browser
    // before it reopens the list.
    EXPECT_TRUE(b.has("❌ 没有可用的窗口句柄，浏览器可能已关闭")) << b.log;
    EXPECT_TRUE(b.has("❌ 第 2 个产品处理失败")) << b.log;
    EXPECT_TRUE(b.has("⚠️ 浏览器已断开（流程未完成），重启浏览器后继续")) << b.log;
    EXPECT_TRUE(b.has("🔄 浏览器连接已断开，强制重启浏览器（第 1/")) << b.log;
    EXPECT_TRUE(b.has("✅ 浏览器已重启并回到产品列表，继续下一个商品")) << b.log;
    EXPECT_TRUE(b.has("✅ 第 3/3 个产品处理完成")) << b.log;
    // The second draft stays in the list at row 1, so the third product takes row 2.
    EXPECT_TRUE(b.has("⚠️ 本商品未成功保存，批量仍继续（下一任务: 第 3/3 个，列表起始行: 第 2 个）")) << b.log;
    const auto saves = b.saves(mode);
    Json ids = Json::array(), rows = Json::array();
    for (const auto& s : saves) {
        ids.push_back(s["id"]);
        rows.push_back(s["row"]);
    }
    EXPECT_EQ(ids, Json::array({"F1001", "F1003"})) << b.log;
    EXPECT_EQ(rows, Json::array({1, 2})) << b.log;
    for (const auto& s : saves) expect_listing_saved(mode, s, b.state, services_->bed().base_url(), b.log);
    // The restarted browser was closed at the end like any other.
    EXPECT_TRUE(chrome_of(profile("killed")).empty());
}

}  // namespace

// Whole listings as the program runs them: the batch is built by the program's own engine
// factory (every module the program installs, the live service clients) and lists four drafts
// of a mode on the test ERP in headless Chromium with the example stage files, each draft going
// through its category-mapping page. The second draft (row 10) always fails to save: it stays in
// the list, so the next product edits the row below it, the failed save restarts the browser
// once and the diagnostics module keeps a failure bundle and reports it. The services are the
// local stand-ins (and a fake bug-report gateway), reached through an installation settings file
// and a certificate bundle exactly as a user's installation reaches the real ones. The only swap
// is the clipboard: headless Chromium shares none with the desktop, so the pricing module pastes
// through the page's own clipboard. The save records of the test ERP are checked section by
// section; a batch on an ERP that closes the edit tab after each save saves every draft, and a
// last case kills Chromium in the middle of the second product and expects the batch to restart
// it and list the rest.
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "fakes/demo_services.h"
#include "fakes/fake_bug_gateway.h"
#include "foundation/browser_cleanup.h"
#include "foundation/text_util.h"
#include "platform/platform.h"
#include "support/browser_harness.h"
#include "support/hurrying_clock.h"
#include "support/listing_batch.h"
#include "support/short_pauses.h"
#include "support/test_env.h"
#include "unit/services/image_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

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
    // The ERP and the services start with the program's first suite and serve all its suites: the
    // installation settings that name the services are read once per process, so services
    // started again for a later suite would sit on ports the run no longer learns.
    static void SetUpTestSuite() {
        if (erp_ || !setup_error_.empty()) return;
        std::string error;
        erp_ = test::ErpServer::start(&error).release();
        if (!erp_) {
            setup_error_ = error;
            return;
        }
        dir_ = new test::TempDir();
        services_ = new test::DemoServices();
        gateway_ = new test::FakeBugGateway();
        // The test ERP's detail pictures stand for the supplier marketplace's image host.
        const auto files = services_->write(dir_->path() / "services", "/static/pic/");
        // The installation also names the bug-report gateway, whose CA the bundle trusts.
        {
            std::ifstream in(files.install_settings);
            Json settings = Json::parse(in);
            settings["BUG_REPORT_CONFIG"] = {{"api_url", gateway_->api_url()}};
            replace_file(files.install_settings, settings.dump(2) + "\n");
            std::ifstream bundle(files.ca_bundle), ca(gateway_->ca_file());
            std::stringstream pem;
            pem << bundle.rdbuf() << "\n" << ca.rdbuf();
            replace_file(files.ca_bundle, pem.str());
        }
        // Read once per process, on the first use of a service record: set before any run.
        ::setenv("QUORREL_INSTALL_SETTINGS", files.install_settings.c_str(), 1);
        ::setenv("CURL_CA_BUNDLE", files.ca_bundle.c_str(), 1);
        ::setenv("SSL_CERT_FILE", files.ca_bundle.c_str(), 1);
        fs::create_directories(dir_->path() / "data");
        ::setenv("QUORREL_DATA_DIR", (dir_->path() / "data").c_str(), 1);
        // The account token the reports carry.
        replace_file(dir_->path() / "data" / "auth_config.json", Json{{"token", kToken}}.dump());
        // The run's working folder holds its image cache and per-product folders.
        fs::create_directories(dir_->path() / "work");
        fs::current_path(dir_->path() / "work");
        ::testing::UnitTest::GetInstance()->listeners().Append(new ProgramEnd());
    }
    // Ends the services and the ERP after the program's last test.
    struct ProgramEnd : ::testing::EmptyTestEventListener {
        void OnTestProgramEnd(const ::testing::UnitTest&) override { shut_down(); }
    };
    static void shut_down() {
        delete gateway_;
        gateway_ = nullptr;
        delete services_;
        services_ = nullptr;
        delete erp_;
        erp_ = nullptr;
        if (dir_) fs::current_path(dir_->path().parent_path());
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(setup_error_);
        ASSERT_TRUE(erp_->reset());
        // 保存，下一步 refuses while a variant theme is unmapped; the save refuses an empty
        // required attribute. The batches check what the run fills, not how it copes with a slow
        // ERP: the ERP's own delays are off.
        ASSERT_TRUE(erp_->configure_without_delays({{"require_variant", "1"}, {"edit.validate_attrs", "1"}}));
    }

    static constexpr const char* kToken = "tok-e2e";

    // Writes an owner-only file through a temporary one (the settings hold service keys).
    static void replace_file(const fs::path& file, const std::string& text) {
        const fs::path tmp = file.string() + ".tmp";
        std::ofstream(tmp, std::ios::binary) << text;
        fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write);
        fs::rename(tmp, file);
    }

    static fs::path profile(const std::string& name) { return dir_->path() / ("profile_" + name); }
    static fs::path config_doc(const std::string& name) { return dir_->path() / ("config_" + name + ".json"); }
    static fs::path failure_reports() { return dir_->path() / "data" / "failure_reports"; }

    // `count` drafts from row `start` with the mode's example settings.
    static Json config(const std::string& mode, const std::string& name, int count = 3, int start = 1) {
        Json cfg = test::listing_batch_config(mode, erp_->base_url(), profile(name), config_doc(name), count, start);
        // The pause between two steps is a setting no case here tests: none, so each step follows
        // the one before at once (every step still waits for what it needs on the page).
        cfg["step_wait_time"] = "0";
        return cfg;
    }

    // Runs the batch; on_line sees every line first.
    Batch run(const std::string& mode, const std::string& name,
              const std::function<void(const std::string&)>& on_line = {}) {
        return run_with(mode, name, config(mode, name), on_line);
    }
    // `refused` names the product (from 1) whose save the ERP always refuses: no success can come,
    // so the length of its save-result poll is not what a case checks. The pause and the poll
    // after its save click (the 2-second pause, short here, and 27 engine seconds: the example
    // stage 9 waits 15 seconds, which gives a 27-second poll) pass on a fast clock; the poll still
    // reads the page. The window ends with the poll: the waits after it keep their length.
    Batch run_with(const std::string& mode, const std::string& name, const Json& cfg,
                   const std::function<void(const std::string&)>& on_line = {}, int refused = 0) {
        Batch b;
        auto clock = std::make_shared<test::HurryingClock>(0.6);
        // No case here tests the length of a fixed pause: the engine's and the toolkit's long ones
        // (a step's own wait, the pause after a save click) are short. The settle pauses of half a
        // second or less, with which the batch lets a dialog finish opening before it picks in
        // it, keep their length.
        clock->shorten_pauses({});
        const test::ShortToolkitPauses short_toolkit_pauses;
        int product = 0;
        static_cast<test::ListingBatch&>(b) = test::run_listing_batch(mode, cfg, clock, [&](const std::string& line) {
            static const std::string start = "🎯 开始处理第 ";
            if (line.rfind(start, 0) == 0) product = std::atoi(line.c_str() + start.size());
            if (refused > 0 && product == refused) clock->hurry_after_save_click(line, clock->pause_span(2) + 27);
            if (on_line) on_line(line);
        });
        if (auto st = erp_->state()) b.state = *st;
        const fs::path artifacts = fs::path(QUORREL_TEST_ARTIFACTS_DIR) / "engine";
        fs::create_directories(artifacts);
        std::ofstream(artifacts / ("listing_e2e_" + name + ".log")) << b.log;
        std::ofstream(artifacts / ("listing_e2e_" + name + ".run.log")) << b.run_log;
        std::ofstream(artifacts / ("listing_e2e_" + name + ".state.json")) << b.state.dump(2);
        return b;
    }

    static test::ErpServer* erp_;
    static test::TempDir* dir_;
    static test::DemoServices* services_;
    static test::FakeBugGateway* gateway_;
    static std::string setup_error_;
};

test::ErpServer* ListingE2eTest::erp_ = nullptr;
test::TempDir* ListingE2eTest::dir_ = nullptr;
test::DemoServices* ListingE2eTest::services_ = nullptr;
test::FakeBugGateway* ListingE2eTest::gateway_ = nullptr;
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
    // The runs name no title prompt: the built-in one asks for 100 to 128 characters, and the
    // stand-in chat service lengthens its title to fit.
    const std::string title = form.value("title", "");
    EXPECT_EQ(title.rfind(test::DemoServices::kTitle, 0), 0u) << title;
    EXPECT_GE(title.size(), 100u) << title;
    EXPECT_LE(title.size(), 128u) << title;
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

// Chrome's processes of one profile folder (the browser and its helpers, not ChromeDriver).
std::vector<int> chrome_of(const fs::path& profile) {
    std::vector<int> out;
    const std::string p = browser_cleanup::absolute_profile(profile).string();
    for (const auto& proc : platform::list_processes())
        if (!proc.cmdline.empty() && browser_cleanup::command_line_names_profile(browser_cleanup::command_text(proc), p))
            out.push_back(proc.pid);
    return out;
}

// The names of the failure bundles (their .json records) in the data folder.
std::set<std::string> bundles_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".json") && !name.ends_with(".config.json")) out.insert(name);
    }
    return out;
}

// The variant themes of a draft of rows 9 to 12: 规格 on odd rows, 电压 on row 10.
Json themes_of(const std::string& id) {
    const int n = std::stoi(id.substr(1)) - 1000;
    return n % 2 == 1 ? Json::array({"颜色", "规格"}) : n % 4 == 2 ? Json::array({"颜色", "电压"}) : Json::array({"颜色"});
}

class ListingModesTest : public ListingE2eTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ListingModesTest, FourDraftsWithTheSecondFailingToSaveEverySavedSectionFilled) {
    const std::string mode = GetParam();
    const std::string l = letter_of(mode);
    // The refused save's toast stays until the failure capture reads it. The edit pages show no
    // package length and height and a width that is not a whole number.
    ASSERT_TRUE(erp_->configure_without_delays({{"require_variant", "1"},
                                                 {"edit.validate_attrs", "1"},
                                                 {"error_toast_ms", "0"},
                                                 {"edit.pkg_size", ",12.5,"}}));
    // Rows 9 to 12; row 10 always fails to save.
    Json cfg = config(mode, mode, 4, 9);
    cfg["browser_recovery_max"] = "3";
    // A configured qualification picture (the example settings add texts and the drawn GPSR label).
    const fs::path rohs = dir_->path() / ("rohs_" + mode + ".jpg");
    std::ofstream(rohs, std::ios::binary) << test::solid_jpeg(Qt::darkCyan);
    cfg["rohs_report"] = rohs.string();
    const std::set<std::string> bundles_before = bundles_in(failure_reports());
    const std::size_t reports_before = gateway_->requests().size();
    const std::size_t prompts_before = services_->chat().prompts().size();

    const Batch b = run_with(mode, mode, cfg, {}, 2);
    const std::string& log = b.log;
    const std::string bed = services_->bed().base_url();
    EXPECT_EQ(b.outcome, app::RunOutcome::ok) << log;
    EXPECT_FALSE(b.still_running);

    // The batch: the failed save skips its draft and restarts the browser once; the failed draft
    // moved into row 9, so the rest start from row 10.
    EXPECT_TRUE(b.has_line("🎉 批量处理完成！共处理 4 个产品", "SUCCESS")) << log;
    for (int i : {1, 3, 4})
        EXPECT_TRUE(b.has_line("✅ 第 " + std::to_string(i) + "/4 个产品处理完成", "SUCCESS")) << log;
    EXPECT_FALSE(b.has("✅ 第 2/4 个产品处理完成")) << log;
    EXPECT_TRUE(b.has_line("❌ 第 2 个产品发布/保存失败，跳过当前链接并重启浏览器", "ERROR")) << log;
    EXPECT_TRUE(b.has_line("🔄 发布/保存失败，强制重启浏览器（第 1/3 次）…", "WARNING")) << log;
    EXPECT_FALSE(b.has("强制重启浏览器（第 2/3 次）")) << log;
    EXPECT_TRUE(b.has_line("✅ 浏览器已重启并回到产品列表，继续下一个商品", "SUCCESS")) << log;
    EXPECT_TRUE(b.has_line("⚠️ 本商品未成功保存，批量仍继续（下一任务: 第 3/4 个，列表起始行: 第 10 个）", "WARNING"))
        << log;
    EXPECT_TRUE(b.in_run_log("📍 当前起始位置: 第 10 个")) << log;
    // Outside the failing draft no step failed and nothing was reported as an error.
    {
        int product = 0, step_failures = 0;
        std::vector<std::string> errors;
        for (const auto& [m, level] : b.lines) {
            if (m.rfind("🎯 开始处理第 ", 0) == 0) product = std::stoi(m.substr(std::string("🎯 开始处理第 ").size()));
            if (product == 2) continue;
            if (level == "ERROR") errors.push_back(m);
            step_failures += m == "⚠️ 步骤执行失败，但继续后续步骤" ? 1 : 0;
        }
        EXPECT_EQ(errors, std::vector<std::string>{}) << log;
        EXPECT_EQ(step_failures, 0) << log;
    }
    // The hosted attribute sweep finds every required select of the required area filled.
    if (mode != "self") {
        int swept = 0;
        for (const auto& [m, level] : b.lines) swept += m.rfind("✅ 属性快速填选完成（处理 ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(swept, 4) << log;
    }

    // Saved: row 9, then (the failed draft moved into row 9) row 10 twice.
    const auto saves = b.saves(mode);
    Json ids = Json::array(), rows = Json::array();
    for (const auto& s : saves) {
        ids.push_back(s["id"]);
        rows.push_back(s["row"]);
    }
    EXPECT_EQ(ids, Json::array({l + "1009", l + "1011", l + "1012"})) << log;
    EXPECT_EQ(rows, Json::array({9, 10, 10})) << log;
    bool failed_attempt = false;
    for (const auto& a : b.state["save_attempts"])
        if (a["mode"] == mode && a["id"] == l + "1010" && a["ok"] == false) failed_attempt = true;
    EXPECT_TRUE(failed_attempt) << log;
    // The saved drafts left the list, the failed one stayed.
    Json listed = Json::array();
    for (const auto& d : b.state["drafts"][mode]) listed.push_back(d["id"]);
    for (const char* gone : {"1009", "1011", "1012"})
        EXPECT_EQ(std::count(listed.begin(), listed.end(), Json(l + gone)), 0) << gone;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), Json(l + "1010")), 1);
    EXPECT_EQ(listed.size(), 57u);

    // The category was settled on the mapping page for every product before its edit page, and
    // every variant theme mapped (规格 by the built-in table, 电压 by the seller's rule), its value
    // chosen and its box ticked.
    Json mapped = Json::array();
    for (const auto& c : b.state["category_saves"]) {
        if (c["mode"] != mode) continue;
        const std::string id = c["id"];
        if (!c["category"].get<std::string>().empty()) mapped.push_back(id);
        const Json themes = themes_of(id);
        ASSERT_EQ(c["variant_map"].size(), themes.size()) << id << " " << c.dump();
        for (const auto& t : themes) {
            EXPECT_NE(c["variant_map"].value(t.get<std::string>(), "").find(t == "颜色" ? "Color" : "Specifications"),
                      std::string::npos)
                << id << " " << c.dump();
            EXPECT_FALSE(c["variant_values"].value(t.get<std::string>(), "").empty()) << id << " " << c.dump();
            EXPECT_TRUE(c["variant_ticks"].value(t.get<std::string>(), false)) << id << " " << c.dump();
        }
    }
    EXPECT_EQ(mapped, Json::array({l + "1009", l + "1010", l + "1011", l + "1012"})) << log;

    // Every section of the saved drafts, then what this batch's settings and page flags add.
    for (const auto& s : saves) expect_listing_saved(mode, s, b.state, bed, log);
    std::map<std::string, int> codes;  // code: rows carrying it
    for (const auto& s : saves) {
        const std::string id = s["id"];
        const Json& form = s["form"];
        SCOPED_TRACE(id);
        // Stage 2: the 中国省份 row by the example rules.
        EXPECT_EQ(form["attr_province"], "浙江省(Zhejiang)");
        // Stage 8: the configured qualification picture on the bed beside the GPSR label.
        const Json& q = form["qualifications"];
        EXPECT_EQ(q.value("英国Maker's声明", ""), "Declared") << q.dump();
        for (const char* pic : {"实物检测_RoHS检测报告", "欧盟GPSR合规标签"})
            EXPECT_EQ(q.value(pic, "").rfind(bed, 0), 0u) << pic << " " << q.dump();
        // Stage 6: haituo ticks these ship-from places.
        if (mode == "haituo") EXPECT_EQ(form["ship_from"], Json::array({"英国", "德国", "英国海外仓"}));
        // Stage 2's SKU attribute steps: in self the listed POP variants (the regular M and L lock
        // the size type); legacy XL and XXL mapped to the regular row in the hosted modes.
        const Json& a = form["sku_attrs"];
        if (mode == "self") {
            EXPECT_EQ(a["color"], Json::array({"wine", "black"})) << a.dump();
            EXPECT_EQ(a["package"], Json::array({"p1"})) << a.dump();
            EXPECT_EQ(a["size_regular"], Json::array({"S", "M", "L"})) << a.dump();
        } else {
            EXPECT_EQ(a["size_regular"], Json::array({"S", "M", "1XL", "2XL"})) << a.dump();
        }
        if (mode == "self") {
            // Stage 4 imports the regional sheet (Spain 5 % below Russia's price, the US 10 %
            // above); stage 8 runs the semi-hosted edit to its save link.
            const auto lines = text::split(form["regional_import"].get<std::string>(), "\n");
            ASSERT_GE(lines.size(), 2u) << log;
            const auto header = text::split(lines[0], "\t");
            const auto row = text::split(lines[1], "\t");
            const auto at = [&](const char* name) {
                const auto i = static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
                return i < row.size() ? std::stod(row[i]) : -1.0;
            };
            EXPECT_NEAR(at("西班牙"), at("俄罗斯") * 0.95, 0.006) << lines[1];
            EXPECT_NEAR(at("美国"), at("俄罗斯") * 1.10, 0.006) << lines[1];
            EXPECT_EQ(form["choice"]["original_box"], "否");
            EXPECT_EQ(form["choice"]["logistics"], Json::array({"普货"}));
            for (const auto& p : form["choice"]["prices"]) EXPECT_FALSE(p.get<std::string>().empty());
            for (const auto& j : form["choice"]["jit"]) EXPECT_EQ(j, "999");
        }
        // Stage 3: a draft with five pictures (odd rows) fills all six slots from the bed; self
        // also hands the numbered files to the file input.
        const bool five_pictures = (std::stoi(id.substr(1)) - 1000) % 2 == 1;
        if (five_pictures) {
            EXPECT_EQ(form["net_urls"].size(), 6u);
            if (mode == "self") EXPECT_EQ(form["local_files"], Json({"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg"}));
        }
        // The detail source is fetched and the page of the mode's detail setting written back:
        // self the cleaned page (original) between head and tail text, full the main pictures,
        // haituo the custom page.
        const std::string detail = form["detail_html"].get<std::string>();
        for (const char* gone : {"全球第一", "微信", "<style", "referrerpolicy=\"no-referrer\" src=\"/", "apm-brand-story-carousel"})
            EXPECT_EQ(detail.find(gone), std::string::npos) << gone << " in " << detail;
        if (mode == "self") {
            EXPECT_NE(detail.find("src=\"" + bed + "/smt/"), std::string::npos) << detail;
            EXPECT_EQ(detail.find("referrerpolicy"), std::string::npos) << detail;
            EXPECT_EQ(detail.rfind("<div class=\"detailmodule_text\">\n", 0), 0u) << detail;
            EXPECT_NE(detail.find(">首部说明：品质保证</p>"), std::string::npos) << detail;
            EXPECT_NE(detail.find(">尾部说明：感谢惠顾</p>\n</div>"), std::string::npos) << detail;
        } else if (mode == "full") {
            // The listing's own picture addresses, read back after 一键生成, six slots at most
            // (all six for a draft with five pictures).
            EXPECT_EQ(detail.rfind("<div id=\"offer-template-0\">&nbsp;</div>", 0), 0u) << detail;
            if (five_pictures)
                EXPECT_NE(detail.find("cke-id=\"img86\" referrerpolicy=\"no-referrer\" src=\"http"), std::string::npos) << detail;
            EXPECT_EQ(detail.find("img87"), std::string::npos) << detail;
        } else {
            EXPECT_NE(detail.find(">自定义详情：精选好物</p>"), std::string::npos) << detail;
            EXPECT_NE(detail.find("src=\"https://cdn.example.com/detail/custom-1.jpg\""), std::string::npos) << detail;
        }
        // Stage 4: computed prices above the collected ones (below 18); the SKU codes unique
        // across the batch; self fills the empty size cells; full's classification unit.
        for (const auto& row : form["sku_rows"]) {
            ++codes[row["code"].get<std::string>()];
            EXPECT_GT(num(row[mode == "haituo" ? "cargo_value" : "price"]), 20.0) << row.dump();
            for (const char* k : {"length", "width", "height"}) EXPECT_NE(row[k], "") << row.dump();
            if (mode == "full") {
                EXPECT_EQ(row["class_count"], "2") << row.dump();
                EXPECT_EQ(row["class_unit"], "100000017") << row.dump();
            }
        }
        // Stage 6: the packaging-after-size form in whole centimetres (self), the customs dialog
        // with no rules (the first option).
        if (mode == "self") {
            EXPECT_EQ(form["package_length"], "10");
            EXPECT_EQ(form["package_width"], "12");
            EXPECT_EQ(form["package_height"], "10");
        }
        EXPECT_EQ(form["customs"], Json({{"battery", "是(Yes)"}, {"magnetic", "是(Yes)"}, {"liquid", "是(Yes)"}}));
    }
    // Codes are unique across the batch, but for the one made of the title: the stand-in chat
    // service gives every product the same title.
    std::string title_code = test::DemoServices::kTitle;
    std::erase(title_code, ' ');
    for (const auto& [code, n] : codes)
        if (title_code.rfind(code, 0) != 0) EXPECT_EQ(n, 1) << code << " " << log;

    // Stage 3's pictures and detail page; stage 4's SKU table, prices, package and names.
    if (mode == "self") EXPECT_TRUE(b.in_run_log("📄 保持原详情页：读取源码 ")) << log;
    EXPECT_TRUE(b.has_line("✅ 已写回源码（共 1 组拼接图）", "SUCCESS")) << log;
    EXPECT_TRUE(b.in_run_log("📦 检测到 SKU 价格/库存表，走多 SKU 流程")) << log;
    EXPECT_TRUE(b.has("✅ 采集到 ")) << log;
    EXPECT_TRUE(b.has(mode == "haituo" ? "✅ 【海托SKU编码超长优化】已优化并写入 " : "✅ SKU 编码已按规则写入 ")) << log;
    EXPECT_TRUE(b.in_run_log("💾 已缓存算出的零售价 ")) << log;
    EXPECT_TRUE(b.in_run_log("📦 页面长为空或0，使用已配置包装长: 10 cm")) << log;
    EXPECT_TRUE(b.in_run_log(mode == "self" ? "✅ 保存数据: 采集包装重量 = " : "📦 页面重量为空或0，使用已配置重量: 0.02 kg")) << log;
    EXPECT_TRUE(b.in_run_log("AI编辑SKU名称 - 跳过 — 请在 💰价格信息 勾选「AI编辑SKU名称」")) << log;
    // Stage 6's customs values are learned into the run's settings; the pre-save check runs
    // before each save.
    auto learned = json::parse(b.config.value("customs_supervision_rules", std::string()));
    ASSERT_TRUE(learned) << log;
    std::set<std::string> titles;
    for (const auto& rule : *learned) titles.insert(rule.value("title", std::string()));
    EXPECT_EQ(titles, (std::set<std::string>{"是否含电池", "是否带磁", "是否含液体"})) << log;
    EXPECT_TRUE(b.in_run_log("✅ 保存前快检完成 (")) << log;
    // What the hosted sweep learned (the brand's first option) is written to the run's config
    // document; self's loop takes 风格 and 中国省份 from the rules and never learns a lining title.
    if (mode != "self") {
        std::ifstream in(config_doc(mode));
        std::stringstream text;
        text << in.rdbuf();
        const Json doc = Json::parse(text.str(), nullptr, false);
        Json profile;
        if (doc.is_object() && doc.contains("profiles") && doc["profiles"].is_object() && doc["profiles"].contains(mode))
            profile = doc["profiles"][mode];
        const std::string rules = profile.is_object() ? profile.value("empty_attr_select_rules", "") : "";
        EXPECT_NE(rules.find("品牌"), std::string::npos) << text.str();
    }
    // The AI title came from the chat service the installation settings name (haituo asks it
    // more than once per draft).
    EXPECT_GE(services_->chat().prompts().size() - prompts_before, 3u) << log;

    // One failure bundle, for the failing draft, with the refusal's toast and the draft's source
    // link; one failure report and a success count per saved product, each with the account token.
    std::vector<Json> metas;
    for (const auto& name : bundles_in(failure_reports())) {
        if (bundles_before.count(name)) continue;
        std::ifstream in(failure_reports() / name);
        metas.push_back(Json::parse(in));
    }
    ASSERT_EQ(metas.size(), 1u) << log;
    bool toast = false;
    for (const auto& m : metas[0]["page_errors"])
        if (m.get<std::string>().find("重复") != std::string::npos) toast = true;
    EXPECT_TRUE(toast) << metas[0].dump(2);
    EXPECT_NE(metas[0]["extra"]["product_url"].get<std::string>().find("/source/item.html?id="), std::string::npos)
        << metas[0].dump(2);
    EXPECT_NE(metas[0]["screenshot"], "");
    const auto reports = gateway_->requests();
    int fails = 0, successes = 0;
    for (std::size_t i = reports_before; i < reports.size(); ++i) {
        const auto& req = reports[i];
        const bool fail = req.multipart ? req.parts.at("report_result").content == "fail" : req.json["report_result"] == "fail";
        (fail ? fails : successes)++;
        if (req.multipart) EXPECT_EQ(req.parts.at("token").content, kToken);
        else EXPECT_EQ(req.json["token"], kToken);
    }
    EXPECT_EQ(fails, 1);
    EXPECT_EQ(successes, 3);
    // A batch that ends by itself closes the browser.
    EXPECT_TRUE(chrome_of(profile(mode)).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ListingModesTest, ::testing::Values("self", "full", "haituo"),
                         [](const auto& info) { return info.param; });

TEST_F(ListingE2eTest, EverySaveClosingItsEditTabSavesEveryDraftAndSkipsNone) {
    const std::string mode = "self";
    ASSERT_TRUE(erp_->configure_without_delays(
        {{"require_variant", "1"}, {"edit.validate_attrs", "1"}, {"edit.save_result", "close"}}));
    const Batch b = run(mode, "tab_closing");
    EXPECT_EQ(b.outcome, app::RunOutcome::ok) << b.log;
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(b.has("✅ 第 " + std::to_string(i) + "/3 个产品处理完成")) << b.log;
    EXPECT_FALSE(b.has("保存失败")) << b.log;
    EXPECT_FALSE(b.has("❌ 保存未完成")) << b.log;
    EXPECT_FALSE(b.has("强制重启浏览器")) << b.log;
    // Each saved draft leaves the list, so every product edits row 1.
    Json ids = Json::array(), rows = Json::array();
    for (const auto& s : b.saves(mode)) {
        ids.push_back(s["id"]);
        rows.push_back(s["row"]);
    }
    EXPECT_EQ(ids, Json::array({"S1001", "S1002", "S1003"})) << b.log;
    EXPECT_EQ(rows, Json::array({1, 1, 1})) << b.log;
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

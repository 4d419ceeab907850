// Whole batches against the test ERP in headless Chromium: run() starts the browser, opens the
// mode's draft list and edits three drafts with the example stage files of the mode, where the
// middle draft always fails to save. The failed draft stays in the list, so the third product
// edits the row below it; the two good drafts leave the list; the failed save restarts the
// browser once. Each draft reaches the edit page through the category-mapping page, where the
// category is picked and every variant theme mapped (the page refuses 保存，下一步 otherwise; self
// mode also applies its attribute template in stage 2, and every mode answers the high-concern
// chemicals with the none option); stage 4 detects the SKU table, collects the package weight
// and sizes and the SKU prices; self mode's stage 6 fills the packaging-after-size form; every
// mode's stage 6 fills and confirms the customs dialog, learning its values, and the pre-save
// check runs before each save. Stage 3 processes the main pictures through a fake image
// bed and puts them on the page; the mobile description is generated and saved. Neighbours not
// built yet answer through the engine's stand-ins.
#include "attributes/attribute_module.h"
#include "compliance/compliance_module.h"
#include "fakes/fake_chat_endpoint.h"
#include "fakes/fake_image_bed.h"
#include "images/image_module.h"
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "fakes/fake_bug_gateway.h"
#include "foundation/browser_automation.h"
#include "foundation/json_util.h"
#include "pricing/pricing_module.h"
#include "sku/sku_module.h"
#include "support/browser_harness.h"
#include "support/page_clipboard.h"
#include "foundation/text_util.h"
#include "support/test_env.h"
#include "tools/diagnostics_module.h"
#include "unit/engine/engine_test_support.h"
#include "unit/services/image_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <regex>
#include <set>

using namespace quorrel;
using namespace quorrel::engine;
namespace fs = std::filesystem;

namespace {

// The GPSR label of stage 8 is drawn with text.
[[maybe_unused]] auto* const gui_env = ::testing::AddGlobalTestEnvironment(new quorrel::test::GuiAppEnvironment);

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
    // The run's config document, where learned attribute rules land.
    const fs::path config_doc = dir_->path() / ("config_" + mode + ".json");
    {
        std::ofstream out(config_doc);
        out << "{}";
    }
    cfg["_config_persist_path"] = config_doc.string();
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
    o.module_installers.push_back([](AutomationEngine& e) {
        images::plug_in_image_module(e);
        // The test ERP's detail pictures stand for the supplier marketplace's image host.
        dynamic_cast<images::ImageModule&>(e.images()).detail_page().supply_markers =
            std::vector<std::string>{"/static/pic/"};
    });
    quorrel::test::FakeImageBed bed;
    // The chat service writes the specification sheet; other requests get an error answer.
    quorrel::test::FakeChatEndpoint chat([](const std::string& prompt) {
        return prompt.find("Product Specification") != std::string::npos
                   ? std::string(R"({"features": ["Sturdy"], "params": {"Material": "Metal"}, "package": "1x Product"})")
                   : std::string();
    });
    o.neighbours.clients = quorrel::test::bed_clients(bed, dir_->path() / ("image_cache_" + mode), chat.client());
    // A configured qualification picture (the example settings add texts and the drawn GPSR label).
    const fs::path rohs = dir_->path() / ("rohs_" + mode + ".jpg");
    std::ofstream(rohs, std::ios::binary) << quorrel::test::solid_jpeg(Qt::darkCyan);
    cfg["rohs_report"] = rohs.string();
    // The refused save's toast stays until the capture reads it; 保存，下一步 refuses while a
    // variant theme is unmapped. The edit pages show no package length and height and a width
    // that is not a whole number.
    ASSERT_TRUE(erp_->post("/__config", Json{{"flags", {{"error_toast_ms", "0"}, {"require_variant", "1"}, {"edit.pkg_size", ",12.5,"}, {"edit.validate_attrs", "1"}}}}));
    // The diagnostics module reports to a fake gateway and keeps its bundles in a folder of its own.
    quorrel::test::FakeBugGateway gateway;
    const fs::path data = dir_->path() / ("data_" + mode);
    tools::DiagnosticsOptions diag;
    diag.report_settings = [&gateway] { return Json{{"api_url", gateway.api_url()}}; };
    diag.token = [] { return std::string("tok-e2e"); };
    diag.deps.http = std::make_shared<http::HttpClient>(http::ClientOptions{.ca_bundle = gateway.ca_file()});
    diag.data_dir = data;
    diag.config_dir = data;
    o.module_installers.push_back(tools::diagnostics_module_installer(diag));
    o.module_installers.push_back([clip = std::make_shared<quorrel::test::PageClipboard>(browser_)](AutomationEngine& e) {
        pricing::plug_in_pricing_module(e, clip);
    });
    o.module_installers.push_back(compliance::plug_in_compliance_module);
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
    // Every variant theme was mapped (规格 by the built-in table, 电压 by the seller's rule), its
    // value chosen and its box ticked.
    for (const auto& c : (*st)["category_saves"]) {
        if (c["mode"] != mode) continue;
        const std::string id = c["id"];
        const Json themes = id == letter + "1010" ? Json::array({"颜色", "电压"}) : Json::array({"颜色", "规格"});
        ASSERT_EQ(c["variant_map"].size(), themes.size()) << id << " " << c.dump();
        for (const auto& t : themes) {
            EXPECT_NE(c["variant_map"].value(t.get<std::string>(), "").find(t == "颜色" ? "Color" : "Specifications"),
                      std::string::npos)
                << id << " " << c.dump();
            EXPECT_FALSE(c["variant_values"].value(t.get<std::string>(), "").empty()) << id << " " << c.dump();
            EXPECT_TRUE(c["variant_ticks"].value(t.get<std::string>(), false)) << id << " " << c.dump();
        }
    }
    // Stage 2 answers the high-concern chemicals with the none option and fills the required
    // attributes (the save refuses an empty one): 风格 and the 中国省份 row by the example rules.
    for (const auto& s : (*st)["saves"]) {
        if (s["mode"] != mode) continue;
        EXPECT_EQ(s["form"]["attr_high_concern"], Json::array({"无(None)"})) << run_log;
        EXPECT_EQ(s["form"]["attr_style"], "现代(Modern)") << run_log;
        EXPECT_EQ(s["form"]["attr_province"], "浙江省(Zhejiang)") << run_log;
        EXPECT_FALSE(s["form"].value("attr_brand", "").empty()) << run_log;
        // Stage 8: the configured qualifications (the drawn GPSR label among the pictures, all on
        // the bed) and the specification PDF's link; self turns on the EU switch.
        const Json& q = s["form"]["qualifications"];
        EXPECT_EQ(q.value("KC认证编号（EMC）", ""), "KC-EMC-2024") << run_log;
        EXPECT_EQ(q.value("英国Maker's声明", ""), "Declared") << run_log;
        for (const char* pic : {"实物检测_RoHS检测报告", "欧盟GPSR合规标签"})
            EXPECT_EQ(q.value(pic, "").rfind(bed.base_url(), 0), 0u) << pic << " " << run_log;
        ASSERT_EQ(s["form"]["spec_file_urls"].size(), 1u) << run_log;
        EXPECT_EQ(s["form"]["spec_file_urls"][0].get<std::string>().rfind(bed.base_url(), 0), 0u);
        EXPECT_EQ(s["form"]["eu_qual_switch"], mode == "self") << run_log;
    }
    // Stage 6: self sets 报价是否含关税 (include_tax on: value 2), haituo ticks the ship-from
    // places and picks the freight template, self and full set the SKU logistics attributes.
    for (const auto& s : (*st)["saves"]) {
        if (s["mode"] != mode) continue;
        const Json& form = s["form"];
        if (mode == "self") EXPECT_EQ(form["tax_quote"], "2") << run_log;
        if (mode == "haituo") {
            EXPECT_EQ(form["ship_from"], Json::array({"英国", "德国", "英国海外仓"})) << run_log;
            EXPECT_EQ(form["freight_template"], "tpl_003") << run_log;  // 运费模板003-俄罗斯专线
        } else {
            EXPECT_EQ(form["sku_logistics"], Json::array({"普货"})) << run_log;
        }
    }
    // Stage 2's SKU attribute steps: every required SKU attribute ticked, the first material,
    // one size type left (legacy XL and XXL mapped to the regular row in the hosted modes), and
    // in self the listed POP variants (the regular M and L lock the size type).
    for (const auto& s : (*st)["saves"]) {
        if (s["mode"] != mode) continue;
        const Json& a = s["form"]["sku_attrs"];
        EXPECT_FALSE(a["color"].empty()) << a.dump();
        EXPECT_FALSE(a["capacity"].empty()) << a.dump();
        EXPECT_EQ(a["material"], Json::array({"cotton"})) << a.dump();
        int size_types = 0;
        for (const char* row : {"size_regular", "size_onesize", "size_old", "size_asian"}) size_types += a[row].empty() ? 0 : 1;
        EXPECT_EQ(size_types, 1) << a.dump();
        if (mode == "self") {
            EXPECT_EQ(a["color"], Json::array({"wine", "black"})) << a.dump();
            EXPECT_EQ(a["package"], Json::array({"p1"})) << a.dump();
            EXPECT_EQ(a["size_regular"], Json::array({"S", "M", "L"})) << a.dump();
        } else {
            EXPECT_EQ(a["size_regular"], Json::array({"S", "M", "1XL", "2XL"})) << a.dump();
        }
    }
    EXPECT_FALSE(chat.prompts().empty());
    // What the hosted sweep learned (the brand's first option) is written to the run's config
    // document; self's loop takes 风格 and 中国省份 from the rules and never learns a lining title.
    if (mode != "self") {
        std::ifstream in(config_doc);
        std::stringstream text;
        text << in.rdbuf();
        const Json doc = Json::parse(text.str(), nullptr, false);
        Json profile;
        if (doc.is_object() && doc.contains("profiles") && doc["profiles"].is_object() && doc["profiles"].contains(mode))
            profile = doc["profiles"][mode];
        const std::string learned = profile.is_object() ? profile.value("empty_attr_select_rules", "") : "";
        EXPECT_NE(learned.find("品牌"), std::string::npos) << text.str();
    }
    if (mode == "self") {
        for (const auto& s : (*st)["saves"])
            if (s["mode"] == mode) EXPECT_EQ(s["form"]["attr_template"], "家居通用模板") << run_log;
        // Stage 4 imports the regional sheet (Spain 5 % below Russia's price, the US 10 % above);
        // stage 8 runs the semi-hosted edit to its save link.
        for (const auto& s : (*st)["saves"]) {
            if (s["mode"] != mode) continue;
            const Json& form = s["form"];
            EXPECT_EQ(form["regional"]["method"], "直接报价") << run_log;
            const auto lines = text::split(form["regional_import"].get<std::string>(), "\n");
            ASSERT_GE(lines.size(), 2u) << run_log;
            const auto header = text::split(lines[0], "\t");
            const auto row = text::split(lines[1], "\t");
            const auto at = [&](const char* name) {
                const auto i = static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
                return i < row.size() ? std::stod(row[i]) : -1.0;
            };
            EXPECT_NEAR(at("西班牙"), at("俄罗斯") * 0.95, 0.006) << lines[1];
            EXPECT_NEAR(at("美国"), at("俄罗斯") * 1.10, 0.006) << lines[1];
            EXPECT_EQ(form["choice"]["saved"], true) << run_log;
            EXPECT_EQ(form["choice"]["original_box"], "否") << run_log;
            EXPECT_EQ(form["choice"]["logistics"], Json::array({"普货"})) << run_log;
            for (const auto& p : form["choice"]["prices"]) EXPECT_FALSE(p.get<std::string>().empty()) << run_log;
            for (const auto& j : form["choice"]["jit"]) EXPECT_EQ(j, "999") << run_log;
        }
    }
    // Stage 3 puts the processed pictures (uploaded to the image bed) on the page through the
    // network-picture dialog (self also hands the numbered files to the file input) and waits for
    // the marketing pictures; the mobile description is generated and saved.
    for (const auto& s : (*st)["saves"]) {
        if (s["mode"] != mode) continue;
        const Json& form = s["form"];
        ASSERT_EQ(form["net_urls"].size(), 6u) << run_log;
        for (const auto& u : form["net_urls"]) EXPECT_EQ(u.get<std::string>().rfind(bed.base_url() + "/", 0), 0u) << u;
        EXPECT_EQ(form["market_images"].size(), 2u) << run_log;
        EXPECT_FALSE(form["mobile_desc"].get<std::string>().empty()) << run_log;
        if (mode == "self")
            EXPECT_EQ(form["local_files"], Json({"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg"})) << run_log;
        // The detail source is fetched and the page of the mode's detail setting written back:
        // self the cleaned page (original) between head and tail text, full the main pictures,
        // haituo the custom page.
        const std::string detail = form["detail_html"].get<std::string>();
        for (const char* gone : {"全球第一", "微信", "<style", "referrerpolicy=\"no-referrer\" src=\"/", "apm-brand-story-carousel"})
            EXPECT_EQ(detail.find(gone), std::string::npos) << gone << " in " << detail;
        // The supply-side pictures were stitched into a strip on the image bed first.
        EXPECT_EQ(detail.find("/static/pic/" + s["id"].get<std::string>() + "_d"), std::string::npos) << detail;
        if (mode == "self") {
            EXPECT_NE(detail.find("src=\"" + bed.base_url() + "/smt/"), std::string::npos) << detail;
            EXPECT_EQ(detail.find("referrerpolicy"), std::string::npos) << detail;
            EXPECT_EQ(detail.rfind("<div class=\"detailmodule_text\">\n", 0), 0u) << detail;
            EXPECT_NE(detail.find(">首部说明：品质保证</p>"), std::string::npos) << detail;
            EXPECT_NE(detail.find(">尾部说明：感谢惠顾</p>\n</div>"), std::string::npos) << detail;
        } else if (mode == "full") {
            // The listing's own picture addresses, read back after 一键生成, six slots.
            EXPECT_EQ(detail.rfind("<div id=\"offer-template-0\">&nbsp;</div>", 0), 0u) << detail;
            EXPECT_NE(detail.find("cke-id=\"img86\" referrerpolicy=\"no-referrer\" src=\"http"), std::string::npos) << detail;
            EXPECT_EQ(detail.find("img87"), std::string::npos) << detail;
        } else {
            EXPECT_NE(detail.find(">自定义详情：精选好物</p>"), std::string::npos) << detail;
            EXPECT_NE(detail.find("src=\"https://cdn.example.com/detail/custom-1.jpg\""), std::string::npos) << detail;
        }
    }
    if (mode == "self") EXPECT_NE(run_log.find("📄 保持原详情页：读取源码 "), std::string::npos) << run_log;
    EXPECT_TRUE(logs.has("✅ 已写回源码（共 1 组拼接图）", LogLevel::Success)) << run_log;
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
    // Every saved SKU row carries a valid code, unique across the batch; haituo codes fit 45.
    std::set<std::string> codes;
    int rows_saved = 0;
    for (const auto& s : (*st)["saves"]) {
        if (s["mode"] != mode) continue;
        for (const auto& row : s["form"]["sku_rows"]) {
            const std::string code = row["code"].get<std::string>();
            ++rows_saved;
            EXPECT_TRUE(std::regex_match(code, std::regex(R"([0-9A-Za-z\-\\/_.:]{1,50})"))) << code << run_log;
            if (mode == "haituo") EXPECT_LE(code.size(), 45u) << code;
            codes.insert(code);
        }
    }
    EXPECT_GT(rows_saved, 0);
    EXPECT_EQ(codes.size(), static_cast<size_t>(rows_saved)) << run_log;
    if (mode == "haituo") {
        EXPECT_TRUE(logs.contains("✅ 【海托SKU编码超长优化】已优化并写入 ")) << run_log;
    } else {
        EXPECT_TRUE(logs.contains("✅ SKU 编码已按规则写入 ")) << run_log;
    }
    // One bundle for the failing draft, with the refusal's toast and the draft's source link; one
    // failure report and a success count per saved product.
    std::vector<Json> metas;
    for (const auto& e : fs::directory_iterator(data / "failure_reports")) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".json") && !name.ends_with(".config.json")) {
            std::ifstream in(e.path());
            metas.push_back(Json::parse(in));
        }
    }
    ASSERT_EQ(metas.size(), 1u) << run_log;
    bool toast = false;
    for (const auto& m : metas[0]["page_errors"])
        if (m.get<std::string>().find("重复") != std::string::npos) toast = true;
    EXPECT_TRUE(toast) << metas[0].dump(2);
    EXPECT_NE(metas[0]["extra"]["product_url"].get<std::string>().find("/source/item.html?id="), std::string::npos)
        << metas[0].dump(2);
    EXPECT_NE(metas[0]["screenshot"], "");
    int fails = 0, successes = 0;
    for (const auto& req : gateway.requests()) {
        const bool fail = req.multipart ? req.parts.at("report_result").content == "fail" : req.json["report_result"] == "fail";
        (fail ? fails : successes)++;
        if (!req.multipart && !fail) EXPECT_EQ(req.json["token"], "tok-e2e");
    }
    EXPECT_EQ(fails, 1);
    EXPECT_EQ(successes, 2);
    // Stage 4 writes the computed prices (self: free shipping with the fee, and cargo values at
    // 80 % of them; hosted: the supply formula, haituo into its goods-value column with the
    // logistics fee beside it), which the saved form carries.
    const char* price_key = mode == "haituo" ? "cargo_value" : "price";
    EXPECT_NE(run_log.find("💾 已缓存算出的零售价 "), std::string::npos) << run_log;
    for (const auto& s : (*st)["saves"]) {
        if (s["mode"] != mode) continue;
        const Json& rows = s["form"]["sku_rows"];
        ASSERT_FALSE(rows.empty()) << s.dump();
        for (const auto& row : rows) {
            const double price = std::stod(row[price_key].get<std::string>());
            if (mode == "haituo") EXPECT_EQ(row["logistics"], "2.0") << row.dump();
            EXPECT_GT(price, 20.0) << row.dump();  // the collected prices are below 18
            if (mode == "self") {
                const double cargo = std::stod(row["cargo_value"].get<std::string>());
                EXPECT_NEAR(cargo, price * 0.8, 0.011) << row.dump();
            }
        }
        // The first row's collected price is 9.9 + n / 2 for draft n (the digits of its id).
        const double n = std::stod(s["id"].get<std::string>().substr(1)) - 1000;
        const double first = std::stod(rows[0][price_key].get<std::string>());
        const double collected = 9.9 + n * 0.5;
        if (mode == "full") EXPECT_NEAR(first, (collected + 2) * 1.2 / 0.85, 0.006) << rows[0].dump();
        if (mode == "haituo") EXPECT_NEAR(first, (collected + 3) * 1.15 / 0.9, 0.006) << rows[0].dump();
    }
    // Stage 4 collects the package weight and sizes (the configured ones where the page has
    // none); in self mode stage 6 fills the packaging-after-size form in whole centimetres.
    EXPECT_NE(run_log.find("📦 页面长为空或0，使用已配置包装长: 10 cm"), std::string::npos) << run_log;
    EXPECT_NE(run_log.find(mode == "self" ? "✅ 保存数据: 采集包装重量 = " : "📦 页面重量为空或0，使用已配置重量: 0.02 kg"),
              std::string::npos)
        << run_log;
    for (const auto& s : (*st)["saves"]) {
        if (s["mode"] != mode || mode != "self") continue;
        EXPECT_EQ(s["form"]["package_length"], "10") << run_log;
        EXPECT_EQ(s["form"]["package_width"], "12") << run_log;
        EXPECT_EQ(s["form"]["package_height"], "10") << run_log;
    }
    // Stage 6 fills the customs dialog (no rules: the first option) and confirms it; its values
    // are learned into the run's settings and the pre-save check runs before each save.
    for (const auto& s : (*st)["saves"]) {
        if (s["mode"] != mode) continue;
        EXPECT_EQ(s["form"]["customs"], Json({{"battery", "是(Yes)"}, {"magnetic", "是(Yes)"}, {"liquid", "是(Yes)"}}))
            << run_log;
    }
    auto learned = json::parse(engine.config.value("customs_supervision_rules", std::string()));
    ASSERT_TRUE(learned) << run_log;
    std::set<std::string> titles;
    for (const auto& rule : *learned) titles.insert(rule.value("title", std::string()));
    EXPECT_EQ(titles, (std::set<std::string>{"是否含电池", "是否带磁", "是否含液体"})) << run_log;
    EXPECT_NE(run_log.find("✅ 保存前快检完成 ("), std::string::npos) << run_log;
    // Stage 4's smart steps: the configured stock in every row; the hosted modes overwrite weights
    // and sizes with the configured ones, self fills the empty size cells.
    for (const auto& s : (*st)["saves"]) {
        if (s["mode"] != mode) continue;
        for (const auto& row : s["form"]["sku_rows"]) {
            EXPECT_EQ(row["stock"], "300") << row.dump();
            for (const char* k : {"length", "width", "height"}) EXPECT_NE(row[k], "") << row.dump();
            if (mode == "self") continue;
            EXPECT_EQ(row["weight"], "0.02") << row.dump();
            EXPECT_EQ(row["length"], "10") << row.dump();
        }
    }
    // Stage 4 names the SKUs from the settings in every mode (the AI names skip: no chat model),
    // and full mode sets the classification of every row through the header's batch dialog.
    for (const auto& s : (*st)["saves"]) {
        if (s["mode"] != mode) continue;
        const Json& rows = s["form"]["sku_rows"];
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]["custom_name"], i == 0 ? "Classic" : i == 1 ? "Deluxe" : "Standard") << rows[i].dump();
            if (mode == "full") EXPECT_EQ(rows[i]["class_type"], "2") << rows[i].dump();
            if (mode == "full") EXPECT_EQ(rows[i]["class_count"], "2") << rows[i].dump();
            if (mode == "full") EXPECT_EQ(rows[i]["class_unit"], "100000017") << rows[i].dump();
        }
    }
    EXPECT_NE(run_log.find("AI编辑SKU名称 - 跳过 — 请在 💰价格信息 勾选「AI编辑SKU名称」"), std::string::npos) << run_log;
    // A batch that ends by itself closes the browser.
    EXPECT_FALSE(browser_->is_browser_connected());
}

INSTANTIATE_TEST_SUITE_P(Modes, BatchE2eTest, ::testing::Values("self", "full", "haituo"),
                         [](const auto& info) { return info.param; });

}  // namespace

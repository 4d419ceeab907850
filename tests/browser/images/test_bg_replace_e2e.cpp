// A whole self-mode batch of one draft against the test ERP in headless Chromium with AI
// background replacement switched on for three main-picture slots: slot 1 on the white-background
// workflow, slot 2 on gemini (whose batch fails, so Seedream stands in), slot 3 on Pellamo. The
// program's own service clients reach the fake workflow service, the fake Pellamo channel and the
// fake image bed through the installation settings and the account file; the saved form's
// network pictures must show the services' pictures in those slots and the draft's own picture
// in the others.
#include "attributes/attribute_module.h"
#include "compliance/compliance_module.h"
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "fakes/fake_image_bed.h"
#include "fakes/fake_pellamo.h"
#include "fakes/fake_workflow_service.h"
#include "foundation/browser_automation.h"
#include "foundation/json_util.h"
#include "images/image_module.h"
#include "pricing/pricing_module.h"
#include "sku/sku_module.h"
#include "support/browser_harness.h"
#include "support/neighbour_standins.h"
#include "support/short_pauses.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <QImage>

#include "support/listing_modules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::test::FakePellamo;
using quorrel::test::FakeWorkflowService;
namespace fs = std::filesystem;

namespace {

const fs::path kStages = fs::path(QUORREL_TEST_ERP_DIR) / "stages";



void write_private(const fs::path& p, const Json& doc) {
    {
        std::ofstream out(p);
        out << doc.dump();
    }
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
}

// The picture's colour at its centre.
QColor centre_of(const std::string& bytes) {
    QImage img;
    img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
    return img.isNull() ? QColor() : img.pixelColor(img.width() / 2, img.height() / 2);
}

bool near(const QColor& a, const QColor& b) {
    return a.isValid() && std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

const QColor kWhiteBg(20, 200, 20), kSeedream(20, 20, 220), kPellamo(220, 20, 220);

class BgReplaceE2eTest : public ::testing::Test {
protected:
    // The case checks the saved pictures, not the length of a fixed pause: the long ones of the
    // engine and the toolkit are short; the settle pauses of half a second or less, with which
    // the batch lets a dialog finish opening before it picks in it, keep their length.
    quorrel::test::ShortToolkitPauses short_toolkit_pauses_;
    // The program's service clients read the installation settings, the account file and the CA
    // bundle once per process: everything points at the fakes before the first use.
    static void SetUpTestSuite() {
        std::string error;
        erp_ = quorrel::test::ErpServer::start(&error).release();
        if (!erp_) setup_error_ = error;
        dir_ = new quorrel::test::TempDir();
        bed_ = new quorrel::test::FakeImageBed();
        svc_ = new FakeWorkflowService();
        pel_ = new FakePellamo();
        white_url_ = bed_->host("white.jpg", quorrel::test::solid_jpeg(kWhiteBg, 120, 120));
        seedream_url_ = bed_->host("seedream.jpg", quorrel::test::solid_jpeg(kSeedream, 120, 120));
        pellamo_url_ = bed_->host("pellamo.jpg", quorrel::test::solid_jpeg(kPellamo, 120, 120));
        svc_->on_run = [](const Json& body, httplib::Response& res) {
            const std::string wid = body.value("workflow_id", "");
            auto ok = [&](const Json& data) { FakeWorkflowService::json_reply(quorrel::test::workflow_ok(data.dump()))(res); };
            if (wid == FakeWorkflowService::kWhitebgId) ok({{"output", white_url_}});
            else if (wid == FakeWorkflowService::kSeedreamId) ok({{"image_url", seedream_url_}});
            else ok({{"output", "no picture"}});  // the gemini workflow gives nothing
        };
        pel_->on_request = [](const FakePellamo::Seen& s, httplib::Response& res) {
            Json images = Json::array();
            for (size_t i = 0; i < s.body["items"].size(); ++i) images.push_back({{"url", pellamo_url_}});
            FakePellamo::json_reply({{"code", 200}, {"data", {{"status", "done"}, {"result_images", images}}}})(res);
        };

        const fs::path data = dir_->path() / "data";
        fs::create_directories(data);
        Json install = svc_->install_settings();
        install.update(pel_->install_settings());
        install["IMAGEBED_CONFIG"] = {{"base_url", bed_->base_url()}};
        write_private(data / "install_settings.json", install);
        write_private(data / "auth_config.json", {{"username", "seller"}, {"gateway_user_id", 42}});
        quorrel::test::write_ca_bundle(dir_->path() / "ca.pem", {bed_->ca_file(), svc_->ca_file(), pel_->ca_file()});
        ::setenv("QUORREL_DATA_DIR", data.c_str(), 1);
        ::setenv("QUORREL_INSTALL_SETTINGS", (data / "install_settings.json").c_str(), 1);
        ::setenv("CURL_CA_BUNDLE", (dir_->path() / "ca.pem").c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete erp_;
        delete pel_;
        delete svc_;
        delete bed_;
        delete dir_;
    }
    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(setup_error_);
        ASSERT_TRUE(erp_->reset());
        // The batch checks the pictures, not how the run copes with a slow ERP.
        ASSERT_TRUE(erp_->configure_without_delays());
    }
    void TearDown() override {
        if (browser_) browser_->close_browser();
    }

    static quorrel::test::ErpServer* erp_;
    static quorrel::test::TempDir* dir_;
    static quorrel::test::FakeImageBed* bed_;
    static FakeWorkflowService* svc_;
    static FakePellamo* pel_;
    static std::string setup_error_, white_url_, seedream_url_, pellamo_url_;
    std::shared_ptr<BrowserAutomation> browser_;
};

quorrel::test::ErpServer* BgReplaceE2eTest::erp_ = nullptr;
quorrel::test::TempDir* BgReplaceE2eTest::dir_ = nullptr;
quorrel::test::FakeImageBed* BgReplaceE2eTest::bed_ = nullptr;
FakeWorkflowService* BgReplaceE2eTest::svc_ = nullptr;
FakePellamo* BgReplaceE2eTest::pel_ = nullptr;
std::string BgReplaceE2eTest::setup_error_, BgReplaceE2eTest::white_url_, BgReplaceE2eTest::seedream_url_,
    BgReplaceE2eTest::pellamo_url_;

}  // namespace

TEST_F(BgReplaceE2eTest, ChosenSlotsCarryTheServicesPicturesIntoTheSavedForm) {
    std::ifstream in(kStages / "example_config.json");
    Json cfg = Json::parse(in).at("self");
    cfg["erp_base_url"] = erp_->base_url();
    cfg["selected_mode"] = "self";
    cfg["start_position"] = "9";
    cfg["product_count"] = "1";
    cfg["step_wait_time"] = "0";  // no pause between steps: every step still waits for its page
    cfg["chrome_profile_dir"] = (dir_->path() / "profile").string();
    cfg["_config_persist_path"] = (dir_->path() / "config_self.json").string();
    cfg["_test_browser_headless"] = true;
    cfg["_test_browser_quiet_network"] = true;
    cfg["grid_processing_enabled"] = false;  // no grid: slot n is the form's picture n
    cfg["bg_replace_enabled"] = true;
    cfg["bg_replace_image_1"] = true;
    cfg["bg_replace_image_2"] = true;
    cfg["bg_replace_image_3"] = true;
    cfg["bg_replace_channel"] = "gemini";
    cfg["self__bg_replace_slot_channel_1"] = "抠图换背景";
    cfg["self__bg_replace_slot_channel_3"] = "Pellamo";
    browser_ = std::shared_ptr<BrowserAutomation>(BrowserAutomation::from_config(cfg));

    engine::test::LogCatcher logs;
    EngineOptions o;
    o.clock = std::make_shared<quorrel::test::ShortPauseClock>(0.6);
    o.stage_folders = std::vector<fs::path>{kStages / "self"};
    o.erp_base_url = erp_->base_url();
    auto b = browser_;
    o.browser_factory = [b](const std::string&, const std::string&) { return b; };
    quorrel::test::install_listing_modules(o, b);
    o.neighbours.clients = quorrel::test::bed_clients(*bed_, dir_->path() / "image_cache");
    AutomationEngine engine(cfg, logs.callback(), quorrel::test::with_standins(std::move(o)));

    const RunResult r = engine.run();
    const std::string run_log = engine.get_run_log_text();
    EXPECT_EQ(r, RunResult::ok) << run_log;
    EXPECT_TRUE(logs.has("✅ AI改图完成（AI 2 张，抠图 1 张）", LogLevel::Success)) << run_log;
    EXPECT_TRUE(logs.has("✅ 图片2 备用通道改图成功", LogLevel::Success)) << run_log;

    // The services saw the program's own requests: the white background, gemini (failing), then
    // Seedream from the uploaded file; Pellamo with the account's identity. The detail page's OCR
    // filter later in the run talks to the same workflow service.
    std::vector<std::string> ids;
    for (const auto& run : svc_->runs_snapshot()) {
        const std::string id = run.body.value("workflow_id", "");
        if (id != FakeWorkflowService::kOcrId) ids.push_back(id);
    }
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), FakeWorkflowService::kWhitebgId);
    EXPECT_EQ(ids.back(), FakeWorkflowService::kSeedreamId);
    const auto posts = pel_->seen_snapshot();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].secret, FakePellamo::kSecret);
    EXPECT_EQ(posts[0].body["username"], "seller");
    EXPECT_EQ(posts[0].body["gateway_user_id"], 42);

    auto st = erp_->state();
    ASSERT_TRUE(st);
    const Json* form = nullptr;
    for (const auto& s : (*st)["saves"])
        if (s["mode"] == "self") form = &s["form"];
    ASSERT_NE(form, nullptr) << run_log;
    const Json& urls = (*form)["net_urls"];
    ASSERT_EQ(urls.size(), 5u) << run_log;  // the draft has five pictures
    std::vector<QColor> colours;
    for (const auto& u : urls) {
        const std::string url = u.get<std::string>();
        ASSERT_EQ(url.rfind(bed_->base_url() + "/", 0), 0u) << url;
        colours.push_back(centre_of(bed_->stored(url.substr(bed_->base_url().size() + 1))));
    }
    EXPECT_TRUE(near(colours[0], kWhiteBg)) << colours[0].name().toStdString();
    EXPECT_TRUE(near(colours[1], kSeedream)) << colours[1].name().toStdString();
    EXPECT_TRUE(near(colours[2], kPellamo)) << colours[2].name().toStdString();
    for (size_t i = 3; i < colours.size(); ++i) {
        EXPECT_TRUE(colours[i].isValid()) << i;
        EXPECT_FALSE(near(colours[i], kWhiteBg) || near(colours[i], kSeedream) || near(colours[i], kPellamo)) << i;
    }
}

// A whole batch of one draft in each listing mode (one shard each) against the test ERP in
// headless Chromium with image translation, SKU variant pictures (translate mode) and the slide
// video switched on: the main and variant pictures go through the fake translation service, the
// video is built with the system's ffmpeg from the listing's pictures and uploaded by the
// program's own image-bed client, configured by the installation settings, to the fake image bed;
// the saved form must carry the translated pictures on the SKU rows and the uploaded video in the
// video area.
#include "attributes/attribute_module.h"
#include "compliance/compliance_module.h"
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "fakes/fake_image_bed.h"
#include "fakes/fake_translate_service.h"
#include "fakes/test_tls.h"
#include "foundation/browser_automation.h"
#include "images/image_module.h"
#include "pricing/pricing_module.h"
#include "services/image_processor.h"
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

using namespace quorrel;
using namespace quorrel::engine;
namespace fs = std::filesystem;

namespace {

const fs::path kStages = fs::path(QUORREL_TEST_ERP_DIR) / "stages";
const QColor kTranslated(230, 120, 10);

QColor centre_of(const std::string& bytes) {
    QImage img;
    img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
    return img.isNull() ? QColor() : img.pixelColor(img.width() / 2, img.height() / 2);
}

bool near(const QColor& a, const QColor& b) {
    return a.isValid() && std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// The image bed of the whole program: the program's image-bed client reads the installation
// settings and the CA bundle once per process, so they point at this bed before its first use.
class MediaE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new quorrel::test::TempDir();
        bed_ = new quorrel::test::FakeImageBed();
        const fs::path install = dir_->path() / "install_settings.json";
        {
            std::ofstream out(install);
            const std::string base = bed_->base_url();
            out << Json{{"IMAGEBED_CONFIG",
                         {{"base_domain", base.substr(base.find("://") + 3)},
                          {"tencent_cos",
                           {{"secret_id", quorrel::test::FakeImageBed::kSecretId},
                            {"secret_key", quorrel::test::FakeImageBed::kSecretKey},
                            {"bucket", "shop-1250000000"},
                            {"public_domain", base},
                            {"endpoint", base}}}}}}
                       .dump();
        }
        fs::permissions(install, fs::perms::owner_read | fs::perms::owner_write);
        quorrel::test::write_ca_bundle(dir_->path() / "ca.pem", {bed_->ca_file()});
        ::setenv("QUORREL_INSTALL_SETTINGS", install.c_str(), 1);
        ::setenv("CURL_CA_BUNDLE", (dir_->path() / "ca.pem").c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete bed_;
        delete dir_;
    }
    void run_media_batch(const std::string& mode);

    // The cases check the saved media, not the length of a fixed pause: the long ones of the
    // engine and the toolkit are short; the settle pauses of half a second or less, with which
    // the batch lets a dialog finish opening before it picks in it, keep their length.
    quorrel::test::ShortToolkitPauses short_toolkit_pauses_;

    static quorrel::test::TempDir* dir_;
    static quorrel::test::FakeImageBed* bed_;
};

quorrel::test::TempDir* MediaE2e::dir_ = nullptr;
quorrel::test::FakeImageBed* MediaE2e::bed_ = nullptr;

}  // namespace

// One batch of one draft in the mode; the checks of the saved form.
void MediaE2e::run_media_batch(const std::string& mode) {
    std::string error;
    auto erp = quorrel::test::ErpServer::start(&error);
    ASSERT_TRUE(erp) << error;
    // The batch checks the media, not how the run copes with a slow ERP.
    ASSERT_TRUE(erp->configure_without_delays());
    quorrel::test::TempDir dir;
    // The run keeps its product folders under the working folder: a temporary one here.
    struct Cwd {
        fs::path old = fs::current_path();
        explicit Cwd(const fs::path& p) { fs::current_path(p); }
        ~Cwd() { fs::current_path(old); }
    } cwd(dir.path());
    quorrel::test::FakeImageBed& bed = *bed_;
    quorrel::test::FakeTranslateService tr;
    // Every picture comes back as a translated copy hosted on the bed under its own name.
    tr.set_rule([&bed](const std::string& u) {
        const std::string name = "tr-" + u.substr(u.rfind('/') + 1);
        return std::optional<std::string>(bed.host(name, quorrel::test::solid_jpeg(kTranslated, 200, 200)));
    });

    std::ifstream in(kStages / "example_config.json");
    Json cfg = Json::parse(in).at(mode);
    cfg["erp_base_url"] = erp->base_url();
    cfg["selected_mode"] = mode;
    cfg["start_position"] = "9";
    cfg["product_count"] = "1";
    // The pause between two steps is a setting the batch does not test: none.
    cfg["step_wait_time"] = "0";
    cfg["chrome_profile_dir"] = (dir.path() / "profile").string();
    cfg["_config_persist_path"] = (dir.path() / ("config_" + mode + ".json")).string();
    cfg["_test_browser_headless"] = true;
    cfg["_test_browser_quiet_network"] = true;
    cfg["grid_processing_enabled"] = false;
    cfg["xiangji_image_translate_enabled"] = true;
    cfg["xiangji_translate_main_images"] = true;
    cfg["xiangji_api_base"] = tr.base_url();
    cfg["main_ocr_precheck_enabled"] = false;
    cfg["sku_variant_image_enabled"] = true;
    cfg["sku_variant_image_mode"] = "translate";
    cfg["generate_image_video_enabled"] = true;
    auto browser = std::shared_ptr<BrowserAutomation>(BrowserAutomation::from_config(cfg));

    engine::test::LogCatcher logs;
    EngineOptions o;
    o.clock = std::make_shared<quorrel::test::ShortPauseClock>(0.6);
    o.stage_folders = std::vector<fs::path>{kStages / mode};
    o.erp_base_url = erp->base_url();
    o.browser_factory = [browser](const std::string&, const std::string&) { return browser; };
    quorrel::test::install_listing_modules(o, browser);
    o.neighbours.clients = quorrel::test::bed_clients(bed, dir.path() / "image_cache");
    AutomationEngine engine(cfg, logs.callback(), quorrel::test::with_standins(std::move(o)));

    auto& images = dynamic_cast<images::ImageModule&>(engine.images());
    images.detail().xiangji_account = tr.account();
    images.detail().ocr.available = [] { return false; };
    images.translator().xiangji_deps = tr.deps();

    const RunResult r = engine.run();
    browser->close_browser();
    const std::string run_log = engine.get_run_log_text();
    EXPECT_EQ(r, RunResult::ok) << run_log;
    EXPECT_TRUE(tr.refused() == 0);

    auto st = erp->state();
    ASSERT_TRUE(st);
    const Json* form = nullptr;
    for (const auto& s : (*st)["saves"])
        if (s["mode"] == mode) form = &s["form"];
    ASSERT_NE(form, nullptr) << run_log;

    // Main pictures: the translated copies, re-hosted on the bed.
    const Json& urls = (*form)["net_urls"];
    ASSERT_FALSE(urls.empty()) << run_log;
    for (const auto& u : urls) {
        const std::string url = u.get<std::string>();
        ASSERT_EQ(url.rfind(bed.base_url() + "/", 0), 0u) << url;
        EXPECT_TRUE(near(centre_of(bed.stored(url.substr(bed.base_url().size() + 1))), kTranslated)) << url;
    }

    // SKU rows: each row's picture is the translation of the picture it had.
    const Json& rows = (*form)["sku_pictures"];
    ASSERT_FALSE(rows.empty());
    for (const auto& p : rows) {
        const std::string url = p.get<std::string>();
        EXPECT_EQ(url.rfind(bed.base_url() + "/img/tr-", 0), 0u) << url << "\n" << run_log;
    }
    EXPECT_TRUE(logs.contains("✅ 已写入 sku_variant_uploaded_image_urls：" + std::to_string(rows.size()) + " 条"))
        << run_log;

    // The video area holds the uploaded slide video.
    const std::string video = (*form)["video_url"].get<std::string>();
    EXPECT_EQ(video, engine.product_data.value("main_slide_video_cos_url", "<none>")) << run_log;
    ASSERT_EQ(video.rfind(bed.base_url() + "/", 0), 0u) << video;
    EXPECT_EQ(video.substr(video.size() - 4), ".mp4");
    const std::string key = video.substr(bed.base_url().size() + 1);
    EXPECT_EQ(bed.stored(key).substr(4, 4), "ftyp");
    EXPECT_EQ(bed.stored_type(key), "video/mp4");
    EXPECT_TRUE(bed.refused().empty());
}

TEST_F(MediaE2e, SelfModeSavesTranslatedPicturesAndTheVideo) { run_media_batch("self"); }
TEST_F(MediaE2e, FullModeSavesTranslatedPicturesAndTheVideo) { run_media_batch("full"); }
TEST_F(MediaE2e, SeaHostedModeSavesTranslatedPicturesAndTheVideo) { run_media_batch("haituo"); }

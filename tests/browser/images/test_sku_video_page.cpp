// SKU variant pictures and the product-video area on the test ERP's /widgets/sku-video page, with
// the image module plugged in: the variant table detection in its forms, collection in page
// order (repeats kept, placeholders and data URIs left out) and per sea-hosted row, translation
// through the fake translation service, the gate of a collect step without locators, the wait for
// a fading dialog before the price stage, and the video area's probe, delete, dialog closer,
// upload wait and file input.
#include "engine/automation_engine.h"
#include "fakes/fake_translate_service.h"
#include "foundation/browser_automation.h"
#include "images/image_module.h"
#include "support/erp_automation_suite.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

using namespace quorrel;
using namespace quorrel::engine;
using namespace quorrel::images;
namespace fs = std::filesystem;

namespace {

// Every test here shares one suite-wide ERP and browser, while the fake translation service, stage
// folder, log catcher and engine are fresh for each test. A test calls start() first, because
// wait_js() and logged() go through engine_, which is null until then. From there it drives the
// image module directly and checks three places: the product data, the run log and the live page.
class SkuVideoPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { suite_.start(); }
    static void TearDownTestSuite() { suite_.stop(); }
    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(suite_.error);
        // The translated address is the source plus a marker, so an expected value shows both
        // which picture a row holds and whether it was translated: pic("a") becomes pic("a") +
        // "?en=1".
        tr_.set_rule([](const std::string& u) { return std::optional<std::string>(u + "?en=1"); });
    }
    void TearDown() override {
        // engine_ is still null when a test ended before start(), hence the check. The running
        // flag is cleared before the engine is destroyed; the browser belongs to the suite and
        // stays open for the next test.
        if (engine_) engine_->is_running = false;
        engine_.reset();
    }
    // Builds the engine for one page variant and returns its image module. A test may call this
    // repeatedly: the new engine is made before the assignment destroys the old one, and
    // references taken from the earlier module dangle from then on. The flags become the query
    // string of the test page and decide what it shows; the mode goes into both the config and the
    // engine.
    ImageModule& start(Json config, const std::string& flags, const std::string& mode = "self") {
        config["selected_mode"] = mode;
        config["xiangji_api_base"] = tr_.base_url();
        engine_ = suite_.make_engine(config, {stage_dir_.path()}, {plug_in_image_module}, logs_.callback());
        engine_->mode_key = mode;
        // The reference cast throws if the engine holds another image module. The account and
        // dependencies of the fake service are set before the page opens, so no test step can run
        // without them.
        auto& m = dynamic_cast<ImageModule&>(engine_->images());
        m.detail().xiangji_account = tr_.account();
        m.translator().xiangji_deps = tr_.deps();
        m.sku_images().second_pass_pause = 0.05;
        // This has to be EXPECT: an ASSERT returns without a value, which a function returning a
        // reference cannot do. A page that fails to open is therefore recorded and the test body
        // still runs.
        EXPECT_TRUE(suite_.open_until("/widgets/sku-video?" + flags, "document.getElementById('sku-video-page')"));
        return m;
    }
    // The script needs its own return statement to give a value. A failed execution yields a null
    // Json, which is not equal to false, so a comparison with false also notices a script that
    // never ran.
    Json js(const std::string& script) {
        auto r = suite_.browser->driver()->execute(script);
        return r ? r->json() : Json();
    }
    // The condition must be a single JavaScript expression, since it is wrapped in return !!(...).
    // It is tried up to 100 times with a pause of 0.05 on the engine's clock, about five seconds
    // of pauses in total.
    bool wait_js(const std::string& cond) {
        for (int i = 0; i < 100; ++i) {
            if (json::truthy(js("return !!(" + cond + ");"))) return true;
            engine_->clock().sleep(0.05);
        }
        return false;
    }
    // Searches the whole log so far for a substring, so a line written by an earlier step of the
    // same test also matches.
    bool logged(const std::string& line) { return engine_->get_run_log_text().find(line) != std::string::npos; }
    std::string pic(const std::string& name) { return suite_.erp->url("/static/pic/" + name + ".png"); }

    static quorrel::test::ErpAutomationSuite suite_;
    quorrel::test::FakeTranslateService tr_;
    quorrel::test::TempDir stage_dir_;
    engine::test::LogCatcher logs_;
    // Declared last, so it would be destroyed before the log catcher, stage folder and translation
    // service it was given, even without the reset in TearDown.
    std::unique_ptr<AutomationEngine> engine_;
};

quorrel::test::ErpAutomationSuite SkuVideoPage::suite_;

// Base settings that the tests copy and adjust. Choosing the translate mode for SKU pictures is
// not enough: the general translation switch must be on as well, and one test below turns just
// that off and expects the original links.
const Json kTranslate = {{"sku_variant_image_enabled", true},
                         {"sku_variant_image_mode", "translate"},
                         {"xiangji_image_translate_enabled", true},
                         {"main_ocr_precheck_enabled", false}};

// The ancestors match on part of their class, but the picture's class must be exactly img-css, so
// an img carrying a second class is not matched.
const std::string kBatchPictures =
    "//div[contains(@class,'batch-table-wrap')]//div[contains(@class,'single-image')]//img[@class='img-css']";

}  // namespace

TEST_F(SkuVideoPage, VariantTableDetectionInEveryForm) {
    struct Case {
        std::string flags;
        bool table;
        std::string line;
    };
    // An empty line means no log check. The last three forms all give false, so only their
    // differing messages show which reason the detection found.
    const std::vector<Case> cases = {
        {"form=batch", true, ""},
        {"form=cur", true, ""},
        {"form=sku", true, ""},
        {"form=single", false, "📦 检测到无 SKU（单零售价/库存输入框），跳过 SKU 变种图流程"},
        {"form=noslots", false, "📦 有 SKU 变种表结构但未发现图片槽位，跳过 SKU 变种图流程"},
        {"form=none", false, "📦 未检测到 SKU 变种图区域，跳过 SKU 变种图流程"},
    };
    for (const auto& c : cases) {
        auto& m = start(kTranslate, c.flags);
        EXPECT_EQ(m.sku_images()._detect_has_sku_variant_table(), c.table) << c.flags;
        EXPECT_EQ(engine_->product_data["has_sku_variant_table"], c.table);
        if (!c.line.empty()) EXPECT_TRUE(logged(c.line)) << c.flags << "\n" << engine_->get_run_log_text();
    }
}

// Eight rows, four showing the same picture, at most six processed: every row keeps its entry.
TEST_F(SkuVideoPage, EightRowsWithRepeatsTranslateTheFirstSix) {
    Json config = kTranslate;
    config["sku_variant_image_max_count"] = "6";
    auto& m = start(config, "form=batch&pics=a,a,b,a,c,a,d,e");
    const Json step = {{"name", "变种图采集"}, {"locator", kBatchPictures}};
    // Asked before anything is collected, the gate lets the step through because the page has
    // picture slots.
    EXPECT_FALSE(m.sku_images()._should_skip_sku_variant_image_step(
        Json{{"skip_unless_sku_variant_image_flow", true}, {"locator", kBatchPictures}}, "变种SKU图采集并处理", "变种图采集"));
    ASSERT_TRUE(m.sku_images()._run_sku_variant_image_collect_and_process(step, "变种图采集"));
    std::vector<std::string> collected;
    for (const char* n : {"a", "a", "b", "a", "c", "a", "d", "e"}) collected.push_back(pic(n));
    const auto urls = m.sku_images()._get_sku_variant_upload_url_list();
    ASSERT_EQ(urls.size(), 8u) << engine_->get_run_log_text();
    // With the limit at 6, rows 0 to 5 (a, a, b, a, c, a) carry the marker, while rows 6 and 7 (d,
    // e) keep their original links. The list still has eight entries, one for each row.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(urls[i], i < 6 ? collected[i] + "?en=1" : collected[i]) << i;
    // Picture a is expected four times among the six requests: repeats are sent row by row, not
    // merged.
    EXPECT_EQ(tr_.sent_urls(), std::vector<std::string>(collected.begin(), collected.begin() + 6));
    EXPECT_TRUE(logged("✅ 已采集 8 张变种 SKU 原图（按 DOM 顺序，不去重）"));
    EXPECT_TRUE(logged("✅ 已写入 sku_variant_uploaded_image_urls：8 条"));
    EXPECT_EQ(engine_->product_data["sku_variant_collect_done"], true);
}

// A source that is no web address keeps its row but is never sent anywhere.
TEST_F(SkuVideoPage, NonUrlSourcesKeepTheirRowUntranslated) {
    auto& m = start(kTranslate, "form=batch&pics=a,path:C:/Users/x/v.jpg,b");
    ASSERT_TRUE(m.sku_images()._run_sku_variant_image_collect_and_process(Json{{"locator", kBatchPictures}}, "变种图"));
    EXPECT_EQ(m.sku_images()._get_sku_variant_upload_url_list(),
              (std::vector<std::string>{pic("a") + "?en=1", "C:/Users/x/v.jpg", pic("b") + "?en=1"}));
    EXPECT_EQ(tr_.sent_urls(), (std::vector<std::string>{pic("a"), pic("b")}));
}

// A row showing the add-picture placeholder between rows with pictures keeps its place in the
// list (an empty line for the batch dialog), so the translations after it stay on their rows.
TEST_F(SkuVideoPage, ARowWithoutAPictureKeepsItsPlace) {
    auto& m = start(kTranslate, "form=batch&pics=a,ph,b,ph");
    ASSERT_TRUE(m.sku_images()._run_sku_variant_image_collect_and_process(Json{{"locator", kBatchPictures}}, "变种图"));
    // Four rows give three entries: the placeholder between a and b becomes an empty string, and
    // the one after b, with no picture behind it, leaves nothing. The two log lines count
    // pictures, so they say 2 and not 3.
    EXPECT_EQ(engine_->product_data["sku_variant_uploaded_image_urls"],
              Json::array({pic("a") + "?en=1", "", pic("b") + "?en=1"}));
    EXPECT_TRUE(logged("✅ 已采集 2 张变种 SKU 原图（按 DOM 顺序，不去重）"));
    EXPECT_TRUE(logged("✅ 已写入 sku_variant_uploaded_image_urls：2 条"));
}

TEST_F(SkuVideoPage, PlaceholdersAndDataUrisAreNoPictures) {
    Json config = kTranslate;
    config["xiangji_image_translate_enabled"] = false;  // translation wanted, service switched off
    auto& m = start(config, "form=cur&pics=a,ph,lazy:b,data");
    const Json step = {{"locator", "//div[contains(@class,'cur-table')]//img[@class='img-css']"}};
    // The step still succeeds when the service is switched off: it falls back to the original
    // links and posts nothing to the service.
    ASSERT_TRUE(m.sku_images()._run_sku_variant_image_collect_and_process(step, "变种图"));
    // Of the four entries only two give a picture: a directly and b from its lazy form.
    EXPECT_EQ(m.sku_images()._get_sku_variant_upload_url_list(), (std::vector<std::string>{pic("a"), pic("b")}));
    EXPECT_TRUE(logged("⚠️ 已选 SKU 图翻译但未开启象寄总开关，将使用原图链接"));
    EXPECT_TRUE(logged("⚠️ SKU 图处理模式「translate」无法执行，将使用原图链接"));
    EXPECT_TRUE(tr_.posts().empty());
}

TEST_F(SkuVideoPage, SeaHostedRowsGiveTheirFirstPictureAndAllAreProcessed) {
    Json config = kTranslate;
    config["sku_variant_image_max_count"] = "6";
    auto& m = start(config, "form=haituo&pics=r1,r2,r3,r4,r5", "haituo");
    // The step is empty on purpose: in this mode the pictures are gathered by variant row and need
    // no locator, unlike the self mode in the next test. The five rows stay below the limit of 6,
    // so all of them are translated.
    ASSERT_TRUE(m.sku_images()._run_sku_variant_image_collect_and_process(Json::object(), "变种图"));
    const auto urls = m.sku_images()._get_sku_variant_upload_url_list();
    ASSERT_EQ(urls.size(), 5u) << engine_->get_run_log_text();
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(urls[i - 1], pic("r" + std::to_string(i)) + "?en=1");
    EXPECT_TRUE(logged("ℹ️ 海托 SKU 图：按变种行采集 5 张（每行最多 1 张）"));
}

// The gate sees slots through the built-in XPaths, but the collection uses only the step's own
// locators: nothing is found, and the rest of the flow is skipped.
TEST_F(SkuVideoPage, ACollectStepWithoutLocatorsFindsNothing) {
    auto& m = start(kTranslate, "form=batch&pics=a,b");
    const Json gated = {{"skip_unless_sku_variant_image_flow", true}};
    EXPECT_FALSE(m.sku_images()._should_skip_sku_variant_image_step(gated, "变种SKU图采集并处理", "采集"));
    // Finding nothing is not a failure: the call returns true so the batch can go on, and the
    // skipping is left to the gate.
    ASSERT_TRUE(m.sku_images()._run_sku_variant_image_collect_and_process(Json::object(), "采集"));
    EXPECT_TRUE(logged("📦 未采集到变种 SKU 图，跳过后续变种图批量传图步骤"));
    EXPECT_TRUE(logged("⏭️ 【采集】未采集到可处理图片，后续变种图步骤将自动跳过"));
    // The same gated step was let through before the collection; the empty result is what turns
    // the answer to skip.
    EXPECT_TRUE(m.sku_images()._should_skip_sku_variant_image_step(gated, "点击", "批量传图"));
    EXPECT_TRUE(tr_.posts().empty());
}

TEST_F(SkuVideoPage, PriceStageWaitsForTheFadingDialog) {
    // The dialog fades out 1.5 s after the page showed it: long enough that it still blocks when
    // the call starts on a loaded machine.
    auto& m = start(kTranslate, "form=batch&mask_ms=1500");
    // The dialog must be on the page before the call, otherwise there would be nothing to wait
    // for.
    ASSERT_TRUE(wait_js("document.querySelector('.ant-modal-wrap')"));
    const double t0 = engine_->clock().now();
    m.sku_images()._prepare_price_stage_after_sku_variant_images();
    // The bound is far below the 1.5 s fade because part of that time has already passed while the
    // page opened and was polled.
    EXPECT_GE(engine_->clock().now() - t0, 0.3);
    // When it returned, no dialog wrap still blocked the page.
    const Json blocking = js(R"JS(
      return Array.from(document.querySelectorAll('div.ant-modal-wrap')).some((w) => {
        if (w.classList.contains('ant-modal-wrap-hidden')) return false;
        const cs = getComputedStyle(w);
        return cs.display !== 'none' && cs.visibility !== 'hidden' && parseFloat(cs.opacity) >= 0.05;
      });)JS");
    // A wrap may still be in the page if it is marked hidden, not displayed, or faded below an
    // opacity of 0.05; none of these counts as blocking.
    EXPECT_EQ(blocking, false);
    EXPECT_TRUE(logged("⏳ 变种图处理完成，等待弹窗关闭并定位价格区…"));
    EXPECT_TRUE(logged("✅ 价格与库存区已就绪"));
}

TEST_F(SkuVideoPage, ExistingVideoIsFoundOnceAndCanBeDeleted) {
    auto& m = start({{"generate_image_video_enabled", true}, {"main_slide_video_mode", "skip"}}, "form=none&video=1");
    auto& v = m.slide_video();
    EXPECT_TRUE(v._main_slide_product_video_exists_on_page());
    EXPECT_TRUE(v._should_skip_main_slide_video_due_to_existing());
    EXPECT_EQ(engine_->product_data["_main_slide_video_skip_existing_flow"], true);

    EXPECT_TRUE(v._main_slide_video_delete_if_exists());
    EXPECT_TRUE(logged("✅ 已尝试删除原有商品视频（若存在）"));
    // The removal is polled for, so that the existence check after it does not look at the page
    // too early.
    ASSERT_TRUE(wait_js("window.__skuVideo.video === ''"));
    EXPECT_FALSE(v._main_slide_product_video_exists_on_page());
    // The answer of the product stands.
    EXPECT_TRUE(v._should_skip_main_slide_video_due_to_existing());
    // Having nothing to delete also counts as success; only the log line tells the two outcomes
    // apart.
    EXPECT_TRUE(v._main_slide_video_delete_if_exists());
    EXPECT_TRUE(logged("ℹ️ 未检测到已有商品视频，继续下一步"));
}

// The video card's cover re-renders after every script the program runs on the page (as a card
// whose player reloads when scrolled to): the click on the cover's 删除, found just before, fails
// on the stale handle, and the next 删除 link found is clicked.
TEST_F(SkuVideoPage, DeleteMovesToTheNextLinkAfterAFailedClick) {
    auto& m = start({{"generate_image_video_enabled", true}}, "form=none&video=1&video_cover_links=1");
    auto& v = m.slide_video();
    ASSERT_TRUE(wait_js("typeof window.__skuVideo.rerenderCover === 'function' && "
                        "document.querySelector('.video-cover-delete')"));
    auto driver = suite_.browser->driver();
    std::atomic<int> rerenders{0};
    // The observer's own execute is also a POST to /execute/sync and would set it off again
    // without end. The flag stops that, and being thread_local it guards each thread separately.
    thread_local bool inside = false;
    webdriver::set_command_observer([&](std::string_view method, const std::string& path, double) {
        if (inside || method != "POST" || path.find("/execute/sync") == std::string::npos) return;
        inside = true;
        if (driver->execute("window.__skuVideo.rerenderCover(); return true;")) ++rerenders;
        inside = false;
    });
    const bool done = v._main_slide_video_delete_if_exists();
    // The observer holds references to locals of this test, so it is removed before they go out of
    // scope. Nothing between setting and clearing it may return early, which is why no ASSERT
    // stands there.
    webdriver::set_command_observer({});
    EXPECT_TRUE(done);
    // Shows that the cover really was replaced during the deletion; without this the test could
    // pass on an undisturbed page.
    EXPECT_GE(rerenders.load(), 2);
    EXPECT_TRUE(logged("✅ 已尝试删除原有商品视频（若存在）")) << engine_->get_run_log_text();
    EXPECT_FALSE(logged("ℹ️ 未检测到已有商品视频，继续下一步"));
    EXPECT_TRUE(wait_js("window.__skuVideo.video === ''"));
}

// The dialog's 取消 unspaced or spaced ("取 消"), as the ERP may write it.
TEST_F(SkuVideoPage, VideoUrlDialogClosedOncePerProductUnlessForced) {
    for (const std::string spaced : {"0", "1"}) {
        SCOPED_TRACE("btn_space=" + spaced);
        auto& m = start({{"generate_image_video_enabled", true}}, "form=none&btn_space=" + spaced);
        auto& v = m.slide_video();
        // An ASSERT inside this lambda leaves only the lambda, not the test. The menu is awaited
        // through offsetParent, which is null for entries that exist but are not displayed.
        auto open_dialog = [&] {
            js("document.querySelector('.add-video-btn').click();");
            ASSERT_TRUE(wait_js("Array.from(document.querySelectorAll('.ant-dropdown-menu-item')).some((e) => e.offsetParent)"));
            js("Array.from(document.querySelectorAll('.ant-dropdown-menu-item')).find((e) => e.textContent.includes('网络上传')).click();");
            ASSERT_TRUE(wait_js("document.querySelector('.ant-modal-wrap textarea') && "
                                "document.querySelector('.ant-modal-wrap textarea').offsetParent"));
        };
        auto closed = [&] {
            return wait_js("!document.querySelector('.ant-modal-wrap textarea') || "
                           "!document.querySelector('.ant-modal-wrap textarea').offsetParent");
        };
        open_dialog();
        // Confirms that the page really wrote the button in the requested spacing, so that each
        // round tests its own form.
        EXPECT_EQ(js("return document.querySelector('.ant-modal-wrap .ant-modal-footer .ant-btn:not(.ant-btn-primary)').textContent;"),
                  spaced == "1" ? "取 消" : "取消");
        EXPECT_TRUE(v._dismiss_main_slide_video_url_modal());
        EXPECT_TRUE(logged("ℹ️ 已关闭「视频地址」弹窗"));
        ASSERT_TRUE(closed());
        engine_->clock().sleep(0.4);  // the close animation
        open_dialog();
        EXPECT_FALSE(v._dismiss_main_slide_video_url_modal());  // already tried for this product
        // The refused call left the dialog open, so the forced one has something to close.
        EXPECT_TRUE(v._dismiss_main_slide_video_url_modal(true));
        EXPECT_TRUE(closed());
    }
}

TEST_F(SkuVideoPage, UploadWaitSeesALateVideo) {
    auto& m = start({{"generate_image_video_enabled", true}}, "form=none&video_delay=1500");
    auto& v = m.slide_video();
    js("document.querySelector('.add-video-btn').click();");
    ASSERT_TRUE(wait_js("Array.from(document.querySelectorAll('.ant-dropdown-menu-item')).some((e) => e.offsetParent)"));
    js("Array.from(document.querySelectorAll('.ant-dropdown-menu-item')).find((e) => e.textContent.includes('网络上传')).click();");
    ASSERT_TRUE(wait_js("document.querySelector('.ant-modal-wrap textarea')"));
    auto ta = suite_.browser->find_element_safe(Locator::by_xpath("//textarea[contains(@placeholder,'视频')]"), 3);
    ASSERT_TRUE(ta);
    ASSERT_TRUE(ta->send_keys("https://videos.example/new.mp4"));
    // All whitespace is stripped from the button text before comparing, so a spaced label is found
    // too.
    js("Array.from(document.querySelectorAll('.ant-modal-wrap button')).find((b) => b.textContent.replace(/\\s+/g, '').includes('确定')).click();");
    // The confirmed video appears only after the page's delay of 1500, so the wait begins while
    // the video area is still empty.
    EXPECT_TRUE(v._main_slide_video_wait_upload_done(20));
    EXPECT_EQ(js("return window.__skuVideo.video;"), "https://videos.example/new.mp4");
}

TEST_F(SkuVideoPage, TheLocalVideoGoesToTheFileInput) {
    auto& m = start({{"generate_image_video_enabled", true}}, "form=none");
    quorrel::test::TempDir dir;
    const fs::path mp4 = dir.path() / "main_slide.mp4";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is uploaded. Its content is no real video: the page is checked only for the file
    // name.
    std::ofstream(mp4, std::ios::binary) << std::string(1024, 'v');
    auto& v = m.slide_video();
    // The path comes from the product data, not from an argument, so the call fails while that
    // entry is missing. The next call has a path but a locator that matches nothing, and the last
    // one, with an empty locator, finds the page's file input.
    EXPECT_FALSE(v._main_slide_video_upload_file("", 1));
    EXPECT_TRUE(logged("❌ 无有效路径（main_slide_video_mp4_path）"));
    engine_->product_data["main_slide_video_mp4_path"] = mp4.string();
    EXPECT_FALSE(v._main_slide_video_upload_file("//input[@id='no-such-input']", 0.5));
    EXPECT_TRUE(logged("❌ 未找到文件上传控件: //input[@id='no-such-input']"));
    EXPECT_TRUE(v._main_slide_video_upload_file("", 1));
    EXPECT_TRUE(wait_js("window.__skuVideo.video === 'main_slide.mp4'"));
    EXPECT_TRUE(logged("✅ 已提交本地 MP4：" + fs::absolute(mp4).string()));
}

// The listing picture actions and the mobile description on the test ERP's edit page in headless
// Chromium: main picture collection narrowed to the 产品主图 module, the marketing-image wait,
// reading the listing's URLs back, local files for the multi-file input, the new mobile editor
// (select, generate from the PC description, save) with the stage gates around it, and the SKU
// variant picture steps on pictures shown in the SKU table's own rows.
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "fakes/fake_translate_service.h"
#include "foundation/browser_automation.h"
#include "images/image_module.h"
#include "browser/engine/engine_browser_fixture.h"
#include "support/browser_harness.h"
#include "support/command_counter.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class ListingImagesTest : public engine::test::EngineBrowserFixture {
protected:
    void TearDown() override {
        module_ = nullptr;
        EngineBrowserFixture::TearDown();
    }

    // An engine on the suite's browser with the image module; `scale` real seconds per engine second.
    AutomationEngine& make_engine(const std::string& mode, Json cfg = Json::object(), double scale = 1.0) {
        make_mode_engine(mode, std::move(cfg), scale, images::plug_in_image_module);
        module_ = dynamic_cast<images::ImageModule*>(&engine_->images());
        return *engine_;
    }

    void open(const std::string& path) {
        ASSERT_TRUE(s().navigate(erp_->url(path)));
        ASSERT_TRUE(wait_for([&] { return js_int("return document.querySelectorAll('#imageInfo .productMainImgModule img.img-css').length;") > 0; }))
            << path;
    }
    int js_int(const std::string& script) {
        auto r = s().execute(script);
        return r && r->json().is_number() ? r->json().get<int>() : -1;
    }
    Json js(const std::string& script) {
        auto r = s().execute(script);
        return r ? r->json() : Json();
    }
    bool logged(const std::string& line) { return engine_->get_run_log_text().find(line) != std::string::npos; }

    // An engine whose SKU variant pictures are translated by the fake service (extra settings added).
    AutomationEngine& translating_engine(const std::string& mode, quorrel::test::FakeTranslateService& tr,
                                         const Json& extra = Json::object()) {
        tr.set_rule([](const std::string& u) { return std::optional<std::string>(u + "?en=1"); });
        Json cfg = {{"sku_variant_image_enabled", true},
                    {"sku_variant_image_mode", "translate"},
                    {"xiangji_image_translate_enabled", true},
                    {"main_ocr_precheck_enabled", false},
                    {"xiangji_api_base", tr.base_url()}};
        cfg.update(extra);
        auto& e = make_engine(mode, std::move(cfg));
        e.mode_key = mode;
        module_->detail().xiangji_account = tr.account();
        module_->translator().xiangji_deps = tr.deps();
        module_->sku_images().second_pass_pause = 0.05;
        return e;
    }

    // The stage file's four variant picture steps (collect, 批量网络图片, the URLs, 确定).
    static std::vector<Json> variant_picture_steps(const std::string& mode, const std::string& file,
                                                   const std::string& stage) {
        std::ifstream in(fs::path(QUORREL_TEST_ERP_DIR) / "stages" / mode / file);
        const Json stages = Json::parse(in);
        std::vector<Json> steps;
        for (const auto& st : stages.at(stage))
            if (st.value("name", "").rfind("变种图", 0) == 0) steps.push_back(st);
        return steps;
    }

    images::ImageModule* module_ = nullptr;
};

const char* const kListingSrcs =
    "return Array.from(document.querySelectorAll('.productMainImgModule img.img-css'))"
    ".map((i) => i.src).filter((s) => !s.includes('addImg'));";

}  // namespace

TEST_F(ListingImagesTest, MainPictureCollectionStaysInTheMainModule) {
    auto& e = make_engine("self");
    open("/web/smt/edit?id=S1001&flow=direct");
    ASSERT_NE(module_, nullptr);
    // A broad legacy locator would also reach the source view and the description's decoy list.
    EXPECT_TRUE(module_->collect_and_process_main_images("//div[contains(@class,'img-list')]//img", "src", 3, 6));
    const Json listing = js(kListingSrcs);
    ASSERT_EQ(listing.size(), 5u);
    EXPECT_EQ(e.product_data["collected_main_image_urls"], listing);  // the add-picture slot is no URL
    EXPECT_TRUE(logs_.has("⚠️ 图片处理模块未初始化"));
    EXPECT_FALSE(e.product_data.contains("uploaded_image_urls"));
}

TEST_F(ListingImagesTest, MarketingWaitEndsWhenTheGeneratedPicturesLoad) {
    auto& e = make_engine("self");
    open("/web/smt/edit?id=S1001&flow=direct&market_delay=600");
    e.product_data["uploaded_image_urls"] = {"https://a/1.jpg", "https://a/2.jpg", "https://a/3.jpg"};
    ASSERT_TRUE(js("document.querySelector('.market-img-module button').click(); return true;").is_boolean());
    EXPECT_TRUE(module_->_run_wait_one_click_market_generate_complete(10));
    EXPECT_TRUE(logged("（最多 15s）"));
    EXPECT_TRUE(logged("期望约 3 张"));
    // The sixth slot (the four-grid's) still shows the add-picture placeholder: only noted.
    EXPECT_TRUE(logs_.has("✅ 一键生成完成：营销图 2/2 张就绪，主图 3 张有效（四宫格第6槽未生成，已按「有图就行」继续）"));
    // A pass reads the module, the listing and the four-grid slot with one page script.
    quorrel::test::CommandCounter commands;
    EXPECT_TRUE(module_->_run_wait_one_click_market_generate_complete(10));
    EXPECT_EQ(commands.count(), 1) << ::testing::PrintToString(commands.sent());
}

TEST_F(ListingImagesTest, MarketingWaitWithoutAnyPictureTimesOutWithAWarning) {
    auto& e = make_engine("self", Json::object(), 0.02);
    open("/web/smt/edit?id=S1001&flow=direct");
    js("document.querySelector('.market-img-module').remove(); document.querySelector('.productMainImgModule').remove();"
       "return true;");
    EXPECT_TRUE(module_->_run_wait_one_click_market_generate_complete(1));
    EXPECT_TRUE(logs_.contains("⚠️ 等待一键生成超时（15s）：营销图 0/0，主图有效 0/5，四宫格位未生成(可忽略)，仍占位: "
                               "未找到 market-img-module 营销图槽位；主图/营销图均无有效图，但继续执行后续步骤"));
    e.is_running = false;
    EXPECT_FALSE(module_->_run_wait_one_click_market_generate_complete(1));
}

TEST_F(ListingImagesTest, ListingUrlsAreReadBackUpToTheMaximum) {
    auto& e = make_engine("self");
    open("/web/smt/edit?id=S1001&flow=direct");
    const Json listing = js(kListingSrcs);
    struct Case {
        Json step;
        size_t stored;
    };
    const std::vector<Case> cases = {
        {{{"max_count", "4"}}, 4},
        {{{"max_count", "{listing_max}"}, {"listing_main_image_max", 2}}, 2},
        {{{"max_count", "abc"}, {"listing_main_image_max", 2}}, 5},  // the expected count (the kept 5) stands
    };
    for (const auto& c : cases) {
        e.product_data = Json::object();
        ASSERT_TRUE(module_->collect_listing_main_image_links(c.step, 2)) << c.step.dump();
        ASSERT_EQ(e.product_data["uploaded_image_urls"].size(), c.stored) << c.step.dump();
        EXPECT_EQ(e.product_data["uploaded_image_urls"][0], listing[0]);
        EXPECT_EQ(e.product_data["collected_main_image_urls"], e.product_data["uploaded_image_urls"]);
    }
    EXPECT_TRUE(logs_.has("✅ 已写入 uploaded_image_urls：4 张（刊登页/平台 CDN 链接）"));
}

TEST_F(ListingImagesTest, LocalFilesReachTheInputInNumberOrder) {
    auto& e = make_engine("self");
    open("/web/smt/edit?id=S1001&flow=direct");
    quorrel::test::TempDir dir;
    for (const char* n : {"2.jpg", "3.jpg", "1.jpg"}) std::ofstream(dir / n) << "jpeg";
    e.product_data["main_image_local_dir"] = dir.path().string();
    Json step{{"name", "上传本地主图"}, {"action", "提交本地文件"}, {"action_value", "{main_image_local_paths}"},
              {"locator", "//div[contains(@class,'productMainImgModule')]//input[@type='file']"}, {"wait_time", 3}};
    EXPECT_EQ(e._execute_step_impl(step, "阶段3-图片信息"), StepResult::ok);
    EXPECT_TRUE(logs_.has("✅ 已提交 3 个本地文件到浏览器（顺序与列表一致）"));
    EXPECT_EQ(js("return Array.from(document.querySelectorAll('.chosen-files li')).map((l) => l.textContent);"),
              Json({"1.jpg", "2.jpg", "3.jpg"}));
}

// The editor's 保存 and 关闭 as the ERP may write them: unspaced or spaced ("保 存"). Either way
// 保存 gets a real click (the page records a trusted click) and the description is stored.
TEST_F(ListingImagesTest, NewMobileEditorGeneratesAndSavesTheDescription) {
    for (const std::string spaced : {"0", "1"}) {
        SCOPED_TRACE("btn_space=" + spaced);
        make_engine("self");
        open("/web/smt/edit?id=S1001&flow=direct&mobile_link_delay=300&mobile_generate_delay=400&btn_space=" + spaced);
        EXPECT_TRUE(module_->_select_new_mobile_desc_editor(3));
        EXPECT_TRUE(logs_.has("✅ 已选中「使用新版编辑器」"));
        EXPECT_TRUE(logs_.has("✅ 新版编辑器 UI 已加载"));
        // Selected already: nothing to click.
        logs_.clear();
        EXPECT_TRUE(module_->_select_new_mobile_desc_editor(3));
        EXPECT_TRUE(engine_->get_run_log_text().find("ℹ️ 「使用新版编辑器」UI 已就绪") != std::string::npos);
        EXPECT_FALSE(logs_.contains("已选中"));

        EXPECT_TRUE(module_->_click_mobile_desc_generate_from_pc(3));
        EXPECT_TRUE(logs_.has("✅ 已点击「根据PC端描述一键生成」"));
        ASSERT_TRUE(wait_for([&] { return js_int("return document.querySelectorAll('.editor-modules img').length;") == 1; }));
        EXPECT_EQ(js("return document.querySelector('.title-right .btn-orange').textContent;"),
                  spaced == "1" ? "保 存" : "保存");
        EXPECT_TRUE(module_->_click_mobile_desc_editor_save(3));
        EXPECT_TRUE(logs_.has("✅ 已点击新版编辑器「保存」"));
        EXPECT_TRUE(wait_for([&] { return js_int("return document.querySelectorAll('#wirelessDescContentBox img').length;") == 1; }));
        EXPECT_EQ(js("return document.querySelector('#wirelessDescContentBox').getAttribute('data-save-trusted');"), "true");
        logs_.clear();
    }
}

TEST_F(ListingImagesTest, MissingEditorPartsFailTheirSteps) {
    make_engine("self", Json::object(), 0.05);
    open("/web/smt/edit?id=S1001&flow=direct");
    EXPECT_FALSE(module_->_click_mobile_desc_generate_from_pc(1));  // the old editor shows no link
    EXPECT_TRUE(logs_.has("❌ 未找到「根据PC端描述一键生成」"));
    EXPECT_FALSE(module_->_click_mobile_desc_editor_save(1));
    EXPECT_TRUE(logs_.has("❌ 未找到新版编辑器「保存」按钮"));
    js("document.querySelector('.mobile-desc .ant-radio-group').remove(); return true;");
    EXPECT_FALSE(module_->_select_new_mobile_desc_editor(3));
    EXPECT_TRUE(logs_.has("❌ 未找到「使用新版编辑器」（not-found）"));
}

TEST_F(ListingImagesTest, PresentDescriptionSkipsTheGroupOnlyInSelfMode) {
    const std::vector<std::string> group = {"点击使用新版编辑器", "点击根据PC端描述一键生成", "点击保存"};
    auto run_group = [&](const std::string& stage) {
        std::vector<StepResult> out;
        for (const auto& name : group) {
            Json step{{"name", name}, {"action", "点击"}, {"locator", "//span[@class='none']"}, {"wait_time", 1}};
            out.push_back(engine_->execute_step(step, stage));
        }
        return out;
    };
    make_engine("self", Json::object(), 0.05);
    open("/web/smt/edit?id=S1001&flow=direct&mobile_desc_present=1");
    ASSERT_TRUE(wait_for([&] { return js_int("return document.querySelectorAll('#wirelessDescContentBox img').length;") == 1; }));
    for (auto r : run_group("阶段5-描述信息")) EXPECT_EQ(r, StepResult::step_skipped);
    EXPECT_TRUE(logs_.contains("⏭️ 跳过步骤【点击使用新版编辑器】（进入阶段5前无线端描述已存在）") ||
                logged("⏭️ 跳过步骤【点击使用新版编辑器】（进入阶段5前无线端描述已存在）"));

    make_engine("full", Json::object(), 0.05);
    open("/web/smtChoice/edit?id=F1001&flow=direct&mobile_desc_present=1");
    EXPECT_NE(run_group("阶段6-描述生成")[0], StepResult::step_skipped);  // the group runs anyway

    make_engine("self", Json{{"adv_opt_mobile_desc", "0"}}, 0.05);
    open("/web/smt/edit?id=S1001&flow=direct");
    for (auto r : run_group("阶段5-描述信息")) EXPECT_EQ(r, StepResult::step_skipped);
}

// Variant pictures in the SKU table's own rows, the last row showing the add-picture placeholder:
// the stage's variant picture steps collect them in row order (in page order, or per row in the
// sea-hosted mode; repeats kept, the placeholder no picture), translate them through the fake
// service and write them back with the batch 网络图片 dialog, each onto its own row; the
// placeholder row keeps its placeholder.
TEST_F(ListingImagesTest, SkuTablePicturesAreTranslatedBackOntoTheirRows) {
    struct Case {
        std::string mode, stage_file, stage;
    };
    for (const Case& c : {Case{"self", "阶段3.json", "阶段3-图片信息"}, Case{"haituo", "海托阶段4.json", "阶段4-价格库存"}}) {
        SCOPED_TRACE(c.mode);
        quorrel::test::FakeTranslateService tr;
        auto& e = translating_engine(c.mode, tr);
        open(first_draft_edit_path(c.mode) + "&flow=direct&sku_rows=4&sku_pic_cell=1&sku_pics=pa,pb,pa,");
        const char* const kRowPictures =
            "return Array.from(document.querySelectorAll('#skuEditTable tbody tr'))"
            ".map((r) => { const i = r.querySelector('div.single-image img.img-css'); return i ? i.src : null; });";
        ASSERT_TRUE(wait_for([&] { return js(kRowPictures).size() == 4; }));
        EXPECT_EQ(js("return document.querySelectorAll('.batch-table-wrap img').length;"), 0);
        const std::string pa = erp_->url("/static/pic/pa.png"), pb = erp_->url("/static/pic/pb.png");
        const std::string add = erp_->url("/static/pic/addImg.png");
        ASSERT_EQ(js(kRowPictures), Json({pa, pb, pa, add}));

        // The stage file's variant picture steps; the self-operated collection pointed at the SKU
        // table's pictures, the sea-hosted one left pointing at the batch table.
        auto steps = variant_picture_steps(c.mode, c.stage_file, c.stage);
        ASSERT_EQ(steps.size(), 4u);
        if (c.mode == "self") steps[0]["locator"] = images::sku_variant_image_xpaths()[2];
        for (auto& st : steps)
            EXPECT_EQ(e.execute_step(st, c.stage), StepResult::ok) << st.dump() << "\n" << e.get_run_log_text();

        EXPECT_EQ(tr.sent_urls(), (std::vector<std::string>{pa, pb, pa}));
        EXPECT_EQ(module_->sku_images()._get_sku_variant_upload_url_list(),
                  (std::vector<std::string>{pa + "?en=1", pb + "?en=1", pa + "?en=1"}));
        EXPECT_TRUE(wait_for([&] { return js(kRowPictures)[0] == pa + "?en=1"; }));
        EXPECT_EQ(js(kRowPictures), Json({pa + "?en=1", pb + "?en=1", pa + "?en=1", add}));
        EXPECT_TRUE(logs_.has("✅ 已采集 3 张变种 SKU 原图（按 DOM 顺序，不去重）"));
        if (c.mode == "haituo") EXPECT_TRUE(logged("ℹ️ 海托 SKU 图：按变种行采集 3 张（每行最多 1 张）")) << e.get_run_log_text();
    }
}

// A SKU list longer than its view (the hand-made windowed table and antd's virtual one, only the
// rows on screen mounted; render-container rows, in a body of their own or scrolled by the window,
// drawing their fields and pictures only on screen) with a picture in each row's cell and two rows
// without one: every row's picture is collected, in row order, and each translation is written
// back onto its own row, the rows without a picture staying so. The sea-hosted stage's collect
// step, pointed at the batch table, reads the pictures where the page shows them.
TEST_F(ListingImagesTest, WindowedSkuListPicturesStayOnTheirRows) {
    struct Case {
        std::string mode, stage_file, stage, table;
    };
    const int rows = 24;
    std::vector<std::string> names;
    for (int i = 0; i < rows; ++i) names.push_back(i == 1 || i == 17 ? "" : "w" + std::to_string(i));
    std::string flag;
    for (const auto& n : names) flag += (flag.empty() ? "" : ",") + n;
    for (const Case& c : {Case{"self", "阶段3.json", "阶段3-图片信息", "virtual"},
                          Case{"self", "阶段3.json", "阶段3-图片信息", "antd_virtual"},
                          Case{"self", "阶段3.json", "阶段3-图片信息", "render"},
                          Case{"self", "阶段3.json", "阶段3-图片信息", "render&sku_render_scroll=window"},
                          Case{"haituo", "海托阶段4.json", "阶段4-价格库存", "virtual"},
                          Case{"haituo", "海托阶段4.json", "阶段4-价格库存", "antd_virtual"},
                          Case{"haituo", "海托阶段4.json", "阶段4-价格库存", "render"}}) {
        SCOPED_TRACE(c.mode + " " + c.table);
        quorrel::test::FakeTranslateService tr;
        auto& e = translating_engine(c.mode, tr, {{"sku_variant_image_max_count", "100"}});
        // Short translated links: the step types every row's link into the dialog.
        const std::string pics = erp_->url("/static/pic/");
        tr.set_rule([&](const std::string& u) {
            if (u.rfind(pics, 0) != 0) return std::optional<std::string>();
            return std::optional<std::string>(erp_->url("/t/" + u.substr(pics.size(), u.size() - pics.size() - 4)));
        });
        open(first_draft_edit_path(c.mode) + "&flow=direct&sku_rows=" + std::to_string(rows) + "&sku_table=" + c.table +
             "&sku_pic_cell=1&sku_pics=" + flag);
        ASSERT_TRUE(wait_for([&] { return js_int("return document.querySelectorAll('#skuEditTable [data-row-key]').length;") > 0; }));
        // Windowed: fewer rows drawn with their fields than the list holds.
        EXPECT_LT(js_int("return Array.from(document.querySelectorAll('#skuEditTable [data-row-key]'))"
                         ".filter((r) => r.querySelector('input')).length;"),
                  rows);

        auto steps = variant_picture_steps(c.mode, c.stage_file, c.stage);
        ASSERT_EQ(steps.size(), 4u);
        if (c.mode == "self")
            steps[0]["locator"] = "//div[@id='skuEditTable']//div[contains(@class,'single-image')]//img[@class='img-css']";
        // The page at the variant picture area, where the stage's steps before these left it (a
        // smooth scroll from the top of a long page outlasts the click's settle pause).
        js("document.querySelector('.batch-table-wrap').scrollIntoView({block: 'center'}); return true;");
        ASSERT_TRUE(wait_for([&] {
            return js_int("const r = document.querySelector('.batch-table-wrap').getBoundingClientRect();"
                          "return r.top >= 0 && r.top < window.innerHeight ? 1 : 0;") == 1;
        }));
        for (auto& st : steps)
            EXPECT_EQ(e.execute_step(st, c.stage), StepResult::ok) << st.dump() << "\n" << e.get_run_log_text();

        std::vector<std::string> sent;
        Json want = Json::array();
        for (const auto& n : names) {
            if (!n.empty()) sent.push_back(erp_->url("/static/pic/" + n + ".png"));
            want.push_back(n.empty() ? "" : erp_->url("/t/" + n));
        }
        EXPECT_EQ(tr.sent_urls(), sent);
        EXPECT_TRUE(wait_for([&] { return js("return window.__skuPictures;") == want; }))
            << js("return window.__skuPictures;").dump() << "\n" << e.get_run_log_text();
        EXPECT_TRUE(logs_.has("✅ 已采集 22 张变种 SKU 原图（按 DOM 顺序，不去重）"));
    }
}

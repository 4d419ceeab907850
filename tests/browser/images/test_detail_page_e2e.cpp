// The detail page steps on the test ERP's edit page in headless Chromium, with the fake image bed:
// the supply-side stitch step (strips on the bed written back into the source view, a page
// already on the bed skipped, no target to write back), and the build step in every detail mode
// with head and tail content, as the editor then holds it.
#include "engine/automation_engine.h"
#include "fakes/fake_image_bed.h"
#include "fakes/fake_translate_service.h"
#include "foundation/text_util.h"
#include "images/image_module.h"
#include "browser/images/detail_editor_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::images::test::kDetailData;

namespace {

class DetailPageE2e : public images::test::DetailEditorFixture {
protected:
    images::ImageModule& make_engine(Json cfg = Json::object()) {
        make_mode_engine("self", std::move(cfg), 0.2, images::plug_in_image_module);
        engine_->image_processor = quorrel::test::bed_clients(bed_, cache_.path())->create_image_processor();
        module_ = dynamic_cast<images::ImageModule*>(&engine_->images());
        // The test ERP's own picture path stands for the supplier marketplace's image host.
        module_->detail_page().supply_markers = std::vector<std::string>{supply_marker()};
        return *module_;
    }
    std::string supply_marker() const {
        return text::to_lower(erp_->base_url().substr(erp_->base_url().find("://") + 3)) + "/static/pic/";
    }
    std::string picture_file(const std::string& name) {
        const auto p = files_.path() / name;
        std::ofstream(p, std::ios::binary) << quorrel::test::solid_jpeg(QColor(10, 160, 60));
        return p.string();
    }
    size_t count(const std::string& hay, const std::string& needle) {
        size_t n = 0;
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
        return n;
    }

    quorrel::test::FakeImageBed bed_;
    quorrel::test::FakeTranslateService translate_;
    quorrel::test::TempDir cache_;
    quorrel::test::TempDir files_;
};

}  // namespace

TEST_F(DetailPageE2e, StitchStepPutsSupplyImagesOnTheBedAsStrips) {
    make_engine();
    open("&detail_view=source");
    Json step{{"name", "1688详情图拼接上传"}, {"action", "1688详情图拼接上传"}, {"action_value", "2"}, {"wait_time", 1}};
    ASSERT_EQ(engine_->execute_step(step, "阶段3-图片信息"), StepResult::ok) << engine_->get_run_log_text();
    EXPECT_TRUE(logs_.has("✅ 已写回源码（共 2 组拼接图）", LogLevel::Success)) << engine_->get_run_log_text();
    EXPECT_TRUE(logged("📷 开始【1688详情图拼接上传】（每 2 张拼成纵向长图并上传图床）"));
    ASSERT_EQ(bed_.stored_keys().size(), 2u);
    const std::string page = js_text(kDetailData);
    EXPECT_EQ(page.find("/static/pic/"), std::string::npos) << page;
    EXPECT_EQ(count(page, "src=\"" + bed_.base_url() + "/smt/"), 2u) << page;
    EXPECT_NE(page.find("detailmodule_text"), std::string::npos);  // the text stays

    // Now every image lies on the bed: the step is skipped and succeeds.
    logs_.clear();
    ASSERT_EQ(engine_->execute_step(step, "阶段3-图片信息"), StepResult::ok);
    EXPECT_TRUE(logged("跳过本步以免重复拼接"));
    EXPECT_EQ(bed_.stored_keys().size(), 2u);
    EXPECT_EQ(js_text(kDetailData), page);
}

TEST_F(DetailPageE2e, StitchStepWithoutAWriteBackTarget) {
    make_engine();
    open("&detail=textarea");
    const std::string before = js_text("return document.getElementById('ckeditor_detail').value;");
    Json step{{"name", "1688详情图拼接上传"},
              {"action", "1688详情图拼接上传"},
              {"locator", "//textarea[@id='ckeditor_detail']"},
              {"action_value", "abc"},
              {"wait_time", 1}};
    EXPECT_EQ(engine_->execute_step(step, "阶段3-图片信息"), StepResult::failed);
    EXPECT_TRUE(logs_.has("❌ 写回源码失败（CKEDITOR 未就绪）", LogLevel::Error)) << engine_->get_run_log_text();
    EXPECT_TRUE(logged("（每 3 张拼成纵向长图并上传图床）"));
    EXPECT_EQ(js_text("return document.getElementById('ckeditor_detail').value;"), before);
}

TEST_F(DetailPageE2e, BuildStepWritesEveryModeWithHeadAndTail) {
    const std::string tail_pic = picture_file("tail.jpg");
    struct Case {
        std::string mode;
        std::vector<std::string> present;  // parts of the written page
        std::vector<std::string> absent;
        size_t bed_uploads;                // strips and the tail picture
    };
    const std::vector<Case> cases = {
        {"main", {"cke-id=\"img81\"", "cke-id=\"img82\"", "S1001_d1.png"}, {"img83"}, 1},
        {"original", {"好品质", "S1001_d3.png"}, {"全球第一", "微信"}, 1},
        {"custom", {">自定义段落</p>", "src=\"https://cdn.example/c.png\""}, {"S1001_d"}, 1},
        {"xiangji", {"好品质"}, {"/static/pic/"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const size_t stored_before = bed_.stored_keys().size();
        auto& m = make_engine({{"detail_optimize_mode", c.mode},
                               {"detail_insert_head_tail_enabled", true},
                               {"detail_head_text", "首部说明"},
                               {"detail_tail_image_path", tail_pic},
                               {"detail_custom_content", "自定义段落\n[图片: https://cdn.example/c.png]"},
                               {"xiangji_image_translate_enabled", true},
                               {"xiangji_api_base", translate_.base_url()}});
        // The translation service hands back its own address for every picture.
        translate_.set_rule([](const std::string& u) {
            return std::optional<std::string>("https://cdn.example/tr/" + u.substr(u.rfind('/') + 1));
        });
        m.detail().xiangji_account = translate_.account();
        m.translator().xiangji_deps = translate_.deps();
        open("&detail_view=source");
        engine_->product_data["uploaded_image_urls"] = Json::array({pic(1), pic(2)});
        Json step{{"name", "详情页优化-清空并输入6张主图"}, {"action", "输入文本"}, {"wait_time", 1}};
        ASSERT_EQ(engine_->execute_step(step, "阶段3-图片信息"), StepResult::ok) << engine_->get_run_log_text();
        const std::string page = js_text(kDetailData);
        EXPECT_EQ(page.rfind("<div class=\"detailmodule_text\">\n", 0), 0u) << page;
        EXPECT_NE(page.find(">首部说明</p>"), std::string::npos) << page;
        const size_t tail = page.rfind("<div class=\"detailmodule_image\">");
        ASSERT_NE(tail, std::string::npos) << page;
        EXPECT_NE(page.find("src=\"" + bed_.base_url() + "/smt/", tail), std::string::npos) << page;
        EXPECT_EQ(page.substr(page.size() - 13), "</div>\n</div>");
        for (const auto& p : c.present) EXPECT_NE(page.find(p), std::string::npos) << p << " in " << page;
        for (const auto& p : c.absent) EXPECT_EQ(page.find(p), std::string::npos) << p << " in " << page;
        EXPECT_EQ(bed_.stored_keys().size() - stored_before, c.bed_uploads);
        // The form value follows the editor.
        EXPECT_EQ(js_text("return document.querySelector('div.cke_contents textarea.cke_source').value;"), page);
    }
}

TEST_F(DetailPageE2e, OriginalPageKeepsItsImagesWhenFinalisingWouldDropThem) {
    make_engine({{"detail_optimize_mode", "original"}});
    open("&detail_view=source");
    // An HTML module of pictures only: the finalising clean-up takes it for useless text.
    const std::string page =
        "<div class=\"detailmodule_html\"><div><img src=\"" + pic(1) + "\"/><img src=\"" + pic(2) + "\"/></div></div>";
    ASSERT_TRUE(s().execute("CKEDITOR.instances.ckeditor_detail.setData(arguments[0]);", {webdriver::Arg(page)}));
    Json step{{"name", "详情页优化-清空并输入主图"}, {"action", "输入文本"}, {"wait_time", 1}};
    ASSERT_EQ(engine_->execute_step(step, "阶段3-图片信息"), StepResult::ok) << engine_->get_run_log_text();
    EXPECT_TRUE(logs_.has("⚠️ 文字清理后详情图丢失，已改回清理前的图片内容", LogLevel::Warning));
    const std::string written = js_text(kDetailData);
    EXPECT_NE(written.find(pic(1)), std::string::npos) << written;
    EXPECT_NE(written.find(pic(2)), std::string::npos) << written;
}

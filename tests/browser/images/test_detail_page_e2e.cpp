// The detail page steps on the test ERP's edit page in headless Chromium, with the fake image bed:
// the supply-side stitch step (strips on the bed written back into the source view, a page
// already on the bed skipped, no target to write back), the build step in every detail mode
// with head and tail content, as the editor then holds it, and the steps with the OCR workflow
// configured (the fake workflow service reads the pictures' text, the fake translation service
// translates, the bed keeps what the page then shows), and a stop during the supply-side merge.
#include "engine/automation_engine.h"
#include "fakes/fake_image_bed.h"
#include "fakes/fake_server.h"
#include "fakes/fake_translate_service.h"
#include "fakes/fake_workflow_service.h"
#include "foundation/http_client.h"
#include "foundation/text_util.h"
#include "images/image_module.h"
#include "services/coze_ocr.h"
#include "services/coze_workflow.h"
#include "browser/images/detail_editor_fixture.h"

#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::images::test::kDetailData;
using quorrel::test::FakeWorkflowService;

namespace {

QColor centre_of(const std::string& bytes) {
    QImage img;
    img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
    return img.isNull() ? QColor() : img.pixelColor(img.width() / 2, img.height() / 2);
}

bool near(const QColor& a, const QColor& b) {
    return a.isValid() && b.isValid() && std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// The img sources of a page, in order.
std::vector<std::string> img_sources(const std::string& html) {
    static const std::regex re(R"re(<img\b[^>]*\bsrc="([^"]*)")re", std::regex::icase);
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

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

TEST_F(DetailPageE2e, WithOcrConfiguredKeywordPicturesGoAndTextPicturesAreTranslatedOnTheBed) {
    // The OCR workflow reads each picture's text, known here by the picture's name: the first
    // carries a banned keyword, the next four Chinese text, the last none.
    FakeWorkflowService svc;
    const std::map<std::string, std::string> text_of = {{"S1001_d1", "扫码加微信领红包"}, {"S1001_d2", "纯棉面料"},
                                                        {"S1001_d3", "尺码对照表"},       {"S1001_d4", "洗涤说明"},
                                                        {"S1001_d5", "细节展示"},         {"S1001_d6", ""}};
    svc.on_run = [&text_of](const Json& body, httplib::Response& res) {
        Json items = Json::array();
        std::istringstream lines(json::get_string(json::get_or_null(body, "parameters"), "input"));
        for (std::string u; std::getline(lines, u);) {
            std::string name = u.substr(u.rfind('/') + 1);
            name = name.substr(0, name.find('.'));
            items.push_back({{"url", u}, {"text", text_of.count(name) ? text_of.at(name) : "?"}});
        }
        FakeWorkflowService::json_reply(quorrel::test::workflow_ok(Json{{"output", items}}.dump()))(res);
    };
    http::ClientOptions opts;
    opts.ca_bundle = svc.ca_file();
    services::ClientDeps deps;
    deps.http = std::make_shared<http::HttpClient>(opts);
    deps.sleeper = [](double) {};
    services::CozeWorkflowClient coze(svc.settings(bed_.config()), deps);
    ASSERT_FALSE(coze.settings().ocr_workflow_id.empty());

    // The translated picture lies on a host of its own (the ERP's picture path), so it must be
    // brought onto the bed before the page may show it.
    const std::string translated = erp_->url("/static/pic/TRgrid.png");
    translate_.set_rule([translated](const std::string&) { return std::optional<std::string>(translated); });
    http::HttpClient plain;
    auto colour_at = [&](const std::string& url) { return centre_of(plain.get(url).body); };
    const std::string bed_host = bed_.base_url().substr(bed_.base_url().find("://") + 3);
    auto bed_key = [&](const std::string& url) {
        return url.rfind(bed_.base_url() + "/", 0) == 0 ? url.substr(bed_.base_url().size() + 1) : std::string();
    };

    const Json stitch{{"name", "1688详情图拼接上传"}, {"action", "1688详情图拼接上传"}, {"wait_time", 1}};
    const Json build{{"name", "详情页优化-清空并输入主图"}, {"action", "输入文本"}, {"wait_time", 1}};
    struct Case {
        std::string name;
        Json step;
        std::string mode;
        bool translates;  // else the keyword picture only goes and the rest stay where they are
    };
    for (Case c : {Case{"stitch step", stitch, "main", true}, Case{"translated page", build, "xiangji", true},
                          Case{"original page", build, "original", false}}) {
        SCOPED_TRACE(c.name);
        auto& m = make_engine({{"detail_optimize_mode", c.mode},
                               {"detail_optimize_enabled", true},
                               {"xiangji_image_translate_enabled", true},
                               {"xiangji_translate_detail_images", true},
                               {"xiangji_api_base", translate_.base_url()}});
        m.detail().xiangji_account = translate_.account();
        m.translator().xiangji_deps = translate_.deps();
        m.detail().bed_domain = bed_host;
        m.detail().ocr.available = [&coze] { return services::ocr_available_for(coze.settings().ocr_workflow_id); };
        m.detail().ocr.batch = [&](const std::vector<std::string>& urls) {
            return services::fetch_detail_ocr_map(
                urls, [&](const std::string& line, const std::string&) { engine_->log(line); }, &coze);
        };
        {
            std::lock_guard<std::mutex> lock(svc.mu);
            svc.runs.clear();
        }
        const size_t posts_before = translate_.posts().size();
        const size_t stored_before = bed_.stored_keys().size();

        open("&detail_view=source");
        std::string source = "<div class=\"detailmodule_text\"><p>纯棉短袖，支持微信下单。</p></div>\n"
                             "<div class=\"detailmodule_image\"><div style=\"width: 790.0px;\">";
        for (int k = 1; k <= 6; ++k) source += "<img src=\"" + pic(k) + "\"/>";
        source += "</div></div>";
        ASSERT_TRUE(s().execute("CKEDITOR.instances.ckeditor_detail.setData(arguments[0]);", {webdriver::Arg(source)}));

        ASSERT_EQ(engine_->execute_step(c.step, "阶段3-图片信息"), StepResult::ok) << engine_->get_run_log_text();
        const std::string page = js_text(kDetailData);
        EXPECT_EQ(js_text("return document.querySelector('div.cke_contents textarea.cke_source').value;"), page);
        EXPECT_NE(page.find("纯棉短袖"), std::string::npos) << page;
        const auto srcs = img_sources(page);

        // One OCR run of the signed-in app over the six pictures, one address a line.
        const auto runs = svc.runs_snapshot();
        ASSERT_EQ(runs.size(), 1u) << engine_->get_run_log_text();
        EXPECT_EQ(runs[0].body.value("workflow_id", ""), FakeWorkflowService::kOcrId);
        EXPECT_EQ(runs[0].authorization.rfind("Bearer tok-", 0), 0u) << runs[0].authorization;
        std::vector<std::string> six;
        for (int k = 1; k <= 6; ++k) six.push_back(pic(k));
        EXPECT_EQ(json::get_string(runs[0].body["parameters"], "input"), text::join(six, "\n"));
        EXPECT_EQ(page.find(pic(1)), std::string::npos) << page;  // the keyword picture is gone

        const auto keys = bed_.stored_keys();
        const std::vector<std::string> uploaded(keys.begin() + static_cast<long>(stored_before), keys.end());
        EXPECT_TRUE(bed_.refused().empty());
        EXPECT_EQ(translate_.refused(), 0);
        const auto posts = translate_.posts();
        if (!c.translates) {
            EXPECT_EQ(srcs, (std::vector<std::string>{pic(2), pic(3), pic(4), pic(5), pic(6)})) << page;
            EXPECT_TRUE(uploaded.empty());
            EXPECT_EQ(posts.size(), posts_before);
            continue;
        }
        // Pictures 2-5 went to the bed as one four-cell grid and were translated as one picture;
        // the translation and picture 6 (no text: not translated) were re-hosted on the bed.
        ASSERT_EQ(uploaded.size(), 3u) << engine_->get_run_log_text();
        ASSERT_EQ(posts.size(), posts_before + 1);
        EXPECT_EQ(posts.back().urls, (std::vector<std::string>{bed_.base_url() + "/" + uploaded[0]}));
        QImage grid;
        const std::string grid_bytes = bed_.stored(uploaded[0]);
        ASSERT_TRUE(grid.loadFromData(reinterpret_cast<const uchar*>(grid_bytes.data()), static_cast<int>(grid_bytes.size())));
        EXPECT_GT(grid.width(), 200);
        EXPECT_GT(grid.height(), 200);
        ASSERT_EQ(srcs.size(), 2u) << page;
        EXPECT_EQ(bed_key(srcs[0]), uploaded[1]) << page;
        EXPECT_EQ(bed_key(srcs[1]), uploaded[2]) << page;
        EXPECT_TRUE(near(centre_of(bed_.stored(uploaded[1])), colour_at(translated)));
        EXPECT_TRUE(near(centre_of(bed_.stored(uploaded[2])), colour_at(pic(6))));
    }
}

// A stop pressed while the supply-side merge fetches its pictures ends the step as stopped, for
// the stitch step and the translated page alike: the merge fetches nothing more, nothing reaches
// the bed or the translation service, no failure is logged and the editor keeps its source.
TEST_F(DetailPageE2e, AStopDuringTheSupplyMergeEndsTheStepAsStopped) {
    quorrel::test::FakeServer pics;
    std::mutex mu;
    AutomationEngine* running = nullptr;
    std::vector<std::string> asked;
    pics.server().Get(R"(/p(\d)\.jpg)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mu);
        asked.push_back(req.matches[1]);
        if (asked.size() == 1) running->is_running = false;  // the user presses stop while it arrives
        res.set_content(quorrel::test::solid_jpeg(QColor(60, 90, 120)), "image/jpeg");
    });
    pics.start();
    const std::string host = text::to_lower(pics.base_url().substr(pics.base_url().find("://") + 3));
    std::string source = "<div class=\"detailmodule_text\"><p>纯棉短袖</p></div>\n<div class=\"detailmodule_image\">";
    for (int k = 1; k <= 4; ++k) source += "<img src=\"" + pics.base_url() + "/p" + std::to_string(k) + ".jpg\"/>";
    source += "</div>";

    const Json stitch{{"name", "1688详情图拼接上传"}, {"action", "1688详情图拼接上传"}, {"action_value", "2"}, {"wait_time", 1}};
    const Json build{{"name", "详情页优化-清空并输入主图"}, {"action", "输入文本"}, {"wait_time", 1}};
    struct Case {
        std::string name;
        Json step;
        std::string mode;
    };
    for (const Case& c : {Case{"stitch step", stitch, "main"}, Case{"translated page", build, "xiangji"}}) {
        SCOPED_TRACE(c.name);
        auto& m = make_engine({{"detail_optimize_mode", c.mode},
                               {"detail_stitch_batch_size", 2},
                               {"xiangji_image_translate_enabled", true},
                               {"xiangji_api_base", translate_.base_url()}});
        m.detail_page().supply_markers = std::vector<std::string>{host + "/p"};
        m.detail().xiangji_account = translate_.account();
        m.translator().xiangji_deps = translate_.deps();
        m.detail().ocr.available = [] { return false; };  // the merge's path, whatever an earlier case set up
        {
            std::lock_guard<std::mutex> lock(mu);
            running = engine_.get();
            asked.clear();
        }
        const size_t stored_before = bed_.stored_keys().size();
        const size_t posts_before = translate_.posts().size();
        open("&detail_view=source");
        ASSERT_TRUE(s().execute("CKEDITOR.instances.ckeditor_detail.setData(arguments[0]);", {webdriver::Arg(source)}));
        const std::string before = js_text(kDetailData);

        engine_->log_buffers().clear_run();  // the engine's start-up lines
        Json run = c.step;
        EXPECT_EQ(engine_->execute_step(run, "阶段3-图片信息"), StepResult::stopped);
        {
            // Groups go from the last: the stop met the first picture of the group p3, p4.
            std::lock_guard<std::mutex> lock(mu);
            EXPECT_EQ(asked, std::vector<std::string>{"3"});
        }
        EXPECT_EQ(bed_.stored_keys().size(), stored_before);
        EXPECT_EQ(translate_.posts().size(), posts_before);
        const std::string log = engine_->get_run_log_text();
        EXPECT_EQ(log.find("⚠️"), std::string::npos) << log;
        EXPECT_EQ(log.find("❌"), std::string::npos) << log;
        EXPECT_TRUE(logged("⏹️ [")) << log;
        EXPECT_EQ(js_text(kDetailData), before);
    }
}

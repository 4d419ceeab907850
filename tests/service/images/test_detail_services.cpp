// The detail clean-ups that reach services, against the fake image bed (HTTPS with the test CA)
// and a scripted OCR: the original page's OCR keyword filter, and re-hosting image URLs that are
// not on the bed yet (a web address of another host is downloaded and uploaded; a local path
// written in a page is never read).
#include "fakes/fake_image_bed.h"
#include "foundation/automation_aborted.h"
#include "images/detail_editor.h"
#include "services/image_processor.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
using namespace quorrel::images;

namespace {

std::string jpeg_bytes() {
    QImage img(40, 30, QImage::Format_RGB888);
    img.fill(QColor(30, 120, 200));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG");
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}

bool in_run_log(engine::test::TestEngine& t, const std::string& line) {
    return t->get_run_log_text().find(line) != std::string::npos;
}

class DetailServices : public ::testing::Test {
protected:
    std::unique_ptr<engine::test::TestEngine> engine(Json config = Json::object()) {
        auto t = std::make_unique<engine::test::TestEngine>(std::move(config));
        (*t)->image_processor = test::bed_clients(bed_, cache_.path())->create_image_processor();
        (*t)->is_running = true;
        return t;
    }
    // The bed's domain as the run's setting names it (host and port of the fake).
    std::string bed_domain() const { return bed_.base_url().substr(std::string("https://").size()); }

    test::FakeImageBed bed_;
    test::TempDir cache_;
};

const std::string kPage = R"(<div class="detailmodule_image"><img src="https://cdn.example/1.jpg"/>)"
                          R"(<img src="https://cdn.example/2.jpg"/><img src="//cdn.example/3.jpg"/></div>)";

}  // namespace

TEST_F(DetailServices, OcrKeywordFilterOfTheOriginalPage) {
    struct Case {
        Json config;
        services::UrlTextMap texts;
        bool available;
        std::vector<std::string> gone;  // sources removed from the page
        std::string line;
        int batches;
    };
    const std::vector<Case> cases = {
        {Json::object(),
         {{"https://cdn.example/1.jpg", "加微信领优惠"}, {"https://cdn.example/2.jpg", "纯棉"}, {"https://cdn.example/3.jpg", ""}},
         true,
         {"https://cdn.example/1.jpg"},
         "🗑️ 保持原详情页：OCR 关键词剔除 1 张，保留 2 张",
         1},
        // The user's keywords replace the default ones.
        {{{"detail_ocr_keywords", "纯棉；批发"}},
         {{"https://cdn.example/1.jpg", "加微信"}, {"https://cdn.example/2.jpg", "纯棉"}, {"https://cdn.example/3.jpg", "工厂批发"}},
         true,
         {"https://cdn.example/2.jpg", "//cdn.example/3.jpg"},
         "🗑️ 保持原详情页：OCR 关键词剔除 2 张，保留 1 张",
         1},
        {Json::object(), {{"https://cdn.example/1.jpg", "风景"}}, true, {}, "✅ 详情图未命中 OCR 关键词", 1},
        // Every image would go: the filter is not applied.
        {Json::object(),
         {{"https://cdn.example/1.jpg", "QQ"}, {"https://cdn.example/2.jpg", "仿品"}, {"https://cdn.example/3.jpg", "假货"}},
         true,
         {},
         "⚠️ 保持原详情页：OCR 关键词会剔光全部 3 张详情图，已跳过剔除以保留图片（请收窄关键词，如去掉「工厂/批发/商家」）",
         1},
        {Json::object(), {}, false, {}, "⚠️ OCR 服务不可用，保持原详情页跳过关键词剔除", 0},
        {{{"detail_ocr_filter_enabled", "0"}}, {}, true, {}, "", 0},
    };
    for (const auto& c : cases) {
        auto t = engine(c.config);
        DetailEditor ed(**t);
        int batches = 0;
        std::vector<std::string> sent;
        ed.ocr.available = [&] { return c.available; };
        ed.ocr.batch = [&](const std::vector<std::string>& urls) {
            ++batches;
            sent = urls;
            return c.texts;
        };
        const std::string out = ed._strip_original_detail_images_by_ocr_keywords(kPage);
        EXPECT_EQ(batches, c.batches) << c.config.dump();
        if (batches > 0) EXPECT_EQ(sent.size(), 3u);  // one batch of every image, absolute
        for (const std::string& src : {"https://cdn.example/1.jpg", "https://cdn.example/2.jpg", "//cdn.example/3.jpg"}) {
            const bool gone = std::find(c.gone.begin(), c.gone.end(), src) != c.gone.end();
            EXPECT_EQ(out.find("src=\"" + src + "\"") == std::string::npos, gone) << src << " in " << out;
        }
        if (c.gone.empty()) EXPECT_EQ(out, kPage);
        if (!c.line.empty()) EXPECT_TRUE(in_run_log(*t, c.line)) << (*t)->get_run_log_text();
    }

    // The user stops the run while the OCR works: the step ends as stopped, without a verdict on
    // the page (the answer, no keyword in it, would otherwise read as a clean page).
    auto t = engine();
    DetailEditor ed(**t);
    ed.ocr.available = [] { return true; };
    ed.ocr.batch = [&](const std::vector<std::string>&) {
        (*t)->is_running = false;
        return services::UrlTextMap{{"https://cdn.example/1.jpg", "风景"}};
    };
    EXPECT_THROW(ed._strip_original_detail_images_by_ocr_keywords(kPage), AutomationAborted);
    EXPECT_FALSE(in_run_log(*t, "详情图未命中 OCR 关键词")) << (*t)->get_run_log_text();
}

TEST_F(DetailServices, UrlsOffTheBedAreRehostedAndLocalPathsLeftAlone) {
    const std::string hosted = bed_.host("p.jpg", jpeg_bytes());
    auto t = engine();
    DetailEditor ed(**t);
    ed.bed_domain = bed_domain();

    // Another host, protocol-relative: downloaded and uploaded; the bed's address comes back.
    const std::string other = "//localhost:" + hosted.substr(hosted.rfind(':') + 1);
    const std::string got = ed._smt_upload_url_to_cos_if_needed(other, "详情图");
    EXPECT_EQ(got.rfind(bed_.base_url() + "/smt/", 0), 0u) << got;
    ASSERT_EQ(bed_.stored_keys().size(), 1u);
    EXPECT_TRUE(bed_.refused().empty());

    // Already on the bed (in capitals): unchanged, nothing uploaded.
    std::string upper = got;
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_EQ(ed._smt_upload_url_to_cos_if_needed(upper, "详情图"), upper);

    // A local file named in the page is never read or uploaded.
    test::TempDir dir;
    const auto file = dir.path() / "secret.jpg";
    std::ofstream(file, std::ios::binary) << jpeg_bytes();
    EXPECT_EQ(ed._smt_upload_url_to_cos_if_needed(file.string(), "详情图"), file.string());
    EXPECT_EQ(ed._smt_upload_url_to_cos_if_needed("file://" + file.string(), ""), "file://" + file.string());
    EXPECT_EQ(bed_.stored_keys().size(), 1u);
    EXPECT_TRUE(t->logs.has("⚠️ 详情图无法转 COS 直链，保留原链", engine::LogLevel::Warning));

    // A download that fails keeps the address; the list keeps order and drops blanks.
    const std::string missing = bed_.base_url() + "/img/missing.jpg";
    ed.bed_domain = "bed.example";
    const auto list = ed._smt_ensure_publishable_urls({"", missing, "https://x.bed.example/a.jpg"}, "详情图");
    EXPECT_EQ(list, (std::vector<std::string>{missing, "https://x.bed.example/a.jpg"}));
}

// The detail page builders against the fake image bed (HTTPS with the test CA) and a fake chat
// model: the main-image page with its fallbacks and the stitch of main images into strips, the
// polish flow, the custom page, head and tail content, and the build step's choice and fallback
// as the engine runs it.
#include "fakes/fake_chat_endpoint.h"
#include "fakes/fake_image_bed.h"
#include "foundation/automation_aborted.h"
#include "images/image_module.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

using namespace quorrel;
using namespace quorrel::images;
using engine::LogLevel;

namespace {

// Counts regular files at every depth. The error_code overloads don't throw: a directory that
// cannot be opened gives 0, and an error midway ends the walk with the count so far. An expected 0
// therefore also passes when the directory does not exist.
int files_under(const std::filesystem::path& dir) {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != decltype(it)(); it.increment(ec))
        if (it->is_regular_file()) ++n;
    return n;
}

// Indexes of the lines in the run log, in order; -1 for a missing line.
std::vector<int> positions(engine::test::TestEngine& t, const std::vector<std::string>& lines) {
    // One snapshot serves every lookup, so the indexes refer to the same list and can be compared
    // with each other.
    const auto got = t.logs.snapshot();
    std::vector<int> out;
    for (const auto& l : lines) {
        int at = -1;
        // The whole message must match, and the first match wins. A line logged twice reports its
        // earliest place.
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i].message == l) {
                at = static_cast<int>(i);
                break;
            }
        out.push_back(at);
    }
    return out;
}

// Searches for a substring of the joined log text, unlike positions(), which needs the full
// message. That lets a test rule out a whole family of lines with a fragment such as "❌".
bool in_run_log(engine::test::TestEngine& t, const std::string& line) {
    return t->get_run_log_text().find(line) != std::string::npos;
}

// Strictly rising, with -1 counted as a failure: {3, 7, 9} passes, {3, -1, 9} and {3, 3} do not.
// One call thus proves both that the lines exist and that they came in this order. An empty list
// passes.
bool ascending(const std::vector<int>& v) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] < 0 || (i > 0 && v[i] <= v[i - 1])) return false;
    return true;
}

// GoogleTest builds a new fixture for each test, so uploads and cache files do not carry over. The
// engines are locals of the test bodies and are destroyed before the bed and directories that
// their image processors were built on.
class DetailPageBuilders : public ::testing::Test {
protected:
    // Builds an engine whose image processor talks to bed_ and works in cache_. The processor is
    // put in after construction, so a test that makes several engines has them all share one bed
    // and one cache directory.
    std::unique_ptr<engine::test::TestEngine> engine(Json config = Json::object()) {
        auto t = std::make_unique<engine::test::TestEngine>(std::move(config));
        (*t)->image_processor = test::bed_clients(bed_, cache_.path())->create_image_processor();
        (*t)->is_running = true;  // steps run inside a run
        return t;
    }
    std::vector<std::string> hosted(int n, const std::string& prefix = "m") {
        std::vector<std::string> out;
        // Each picture gets its own height, 41 for the first, 42 for the second and so on, so the
        // height of a stitched strip tells how many pictures went in. The red value is 20 * i,
        // which keeps n to 12 at most, since 13 would give 260 and an invalid colour.
        for (int i = 1; i <= n; ++i)
            out.push_back(bed_.host(prefix + std::to_string(i) + ".jpg",
                                    test::solid_jpeg(QColor(20 * i, 100, 200), 60, 40 + i)));
        return out;
    }
    std::string picture(const std::string& name) {
        const auto p = files_.path() / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before its path is returned.
        std::ofstream(p, std::ios::binary) << test::solid_jpeg(QColor(200, 30, 30));
        return p.string();
    }

    test::FakeImageBed bed_;
    // Kept apart from files_, so that counting files here shows what the processor left behind and
    // not the input pictures a test wrote.
    test::TempDir cache_;
    test::TempDir files_;
};

// Passed as the config of the tests that stitch; the main page is expected to log its "not
// enabled" line without these two switches.
const Json kTranslateDetail{{"xiangji_image_translate_enabled", true}, {"xiangji_translate_detail_images", true}};
const Json kAccount{{"user_key", "u"}, {"img_trans_key", "k"}};

}  // namespace

TEST_F(DetailPageBuilders, MainPageUsesTheSlotCountOfUploadedUrls) {
    auto t = engine();
    ImageModule mod(**t);
    std::vector<std::string> urls;
    // Seven links against a default of six slots, so one has to be dropped.
    for (int i = 1; i <= 7; ++i) urls.push_back("https://bed.example/" + std::to_string(i) + ".jpg");
    (*t)->product_data["uploaded_image_urls"] = urls;
    const auto html = mod._build_detail_page_simple_html();
    ASSERT_TRUE(html);
    // The id is "img8" followed by the slot number, so slot 1 is img81 and slot 6 is img86.
    for (int i = 1; i <= 6; ++i) EXPECT_NE(html->find("cke-id=\"img8" + std::to_string(i) + "\""), std::string::npos);
    EXPECT_EQ(html->find("img87"), std::string::npos);
    EXPECT_EQ(html->find("7.jpg"), std::string::npos);
    EXPECT_TRUE(in_run_log(*t, "📷 详情页将插入图床主图 6 张（未启用详情拼接+翻译）"));
    EXPECT_TRUE(t->logs.has("✅ 详情页简化HTML构建完成", LogLevel::Success));

    // Fewer than wanted: a warning, and what there is.
    (*t)->product_data["uploaded_image_urls"] = Json::array({"https://bed.example/1.jpg", " "});
    // The blank second entry is not counted as a link: two entries give "1 张" in the warning. Too
    // few links still yield a page.
    ASSERT_TRUE(mod._build_detail_page_simple_html());
    EXPECT_TRUE(t->logs.has("⚠️ 主图链接 1 张，少于期望 6 张，将使用已有链接", LogLevel::Warning));
}

TEST_F(DetailPageBuilders, MainPageFallsBackToCollectedLinksThenFails) {
    auto t = engine();
    ImageModule mod(**t);
    (*t)->product_data["collected_main_image_urls"] = Json::array({"https://src.example/a.jpg"});
    const auto html = mod._build_detail_page_simple_html();
    ASSERT_TRUE(html);
    EXPECT_NE(html->find("https://src.example/a.jpg"), std::string::npos);
    // The fallback links are written back to uploaded_image_urls, so code that reads that key
    // later sees the links the page was built from.
    EXPECT_EQ((*t)->product_data["uploaded_image_urls"], Json::array({"https://src.example/a.jpg"}));

    // A new engine is needed because the first one now has its uploaded list filled by the
    // fallback.
    auto bare = engine();
    ImageModule none(**bare);
    EXPECT_FALSE(none._build_detail_page_simple_html());
    // Both fallbacks must be tried, in this order, before the error is logged.
    EXPECT_TRUE(ascending(positions(*bare, {"⚠️ uploaded_image_urls 为空，尝试回退货源页原图链接…",
                                            "⚠️ uploaded_image_urls 为空，从页面 img-list 重新采集主图链接…",
                                            "❌ 无图床/刊登主图链接，无法构建详情页"})));
}

TEST_F(DetailPageBuilders, TranslatedMainPageStitchesGroupsOnTheBed) {
    // Seven pictures at three to a strip make groups of 3, 3 and 1, so the last group is a short
    // one.
    const auto urls = hosted(7);
    auto t = engine(kTranslateDetail);
    (*t)->config["main_image_keep_count"] = "7";
    ImageModule mod(**t);
    mod.detail().xiangji_account = kAccount;
    (*t)->product_data["uploaded_image_urls"] = urls;
    const auto html = mod._build_detail_page_simple_html();
    ASSERT_TRUE(html);
    EXPECT_TRUE(in_run_log(*t, "📷 详情页象寄翻译：主图按每 3 张纵向拼接后，再批量请求象寄 API"));
    EXPECT_TRUE(in_run_log(*t, "   📎 详情拼接第 3/3 组（本组 1 张）…"));
    EXPECT_TRUE(t->logs.has("✅ 主图已按每 3 张拼接上传，共 3 张长图", LogLevel::Success));
    // Pictures placed with hosted() do not appear in stored_keys(), so this counts the uploaded
    // strips alone.
    ASSERT_EQ(bed_.stored_keys().size(), 3u);
    EXPECT_TRUE(bed_.refused().empty());
    // The strips replace the single pictures: no original link may remain, and the page has three
    // image slots instead of seven.
    for (const auto& u : urls) EXPECT_EQ(html->find(u), std::string::npos);
    EXPECT_NE(html->find("cke-id=\"img83\""), std::string::npos);
    EXPECT_EQ(html->find("cke-id=\"img84\""), std::string::npos);
    // Downloads and strips are temporary and must be gone from the cache once the page is built.
    EXPECT_EQ(files_under(cache_.path()), 0);

    // A stitch group of 3 whose strip is 3 pictures high.
    QImage strip;
    const std::string bytes = bed_.stored(bed_.stored_keys()[0]);
    ASSERT_TRUE(strip.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())));
    // The first group's heights add up to 41 + 42 + 43 = 126, while any two of these pictures at
    // their own size reach at most 85.
    EXPECT_GE(strip.height(), 41 + 42 + 43);
}

// The user stops the run while a picture of the second group downloads: the stitch ends as
// stopped at once, without a failure line, without fetching the group's other pictures and
// without uploading anything more.
TEST_F(DetailPageBuilders, AStopDuringTheMainImageStitchEndsItAsStopped) {
    const auto urls = hosted(7);
    auto t = engine(kTranslateDetail);
    // Guards fetched, which the bed's hook writes while requests are served and the test body
    // reads afterwards.
    std::mutex mu;
    std::vector<std::string> fetched;
    // m4 is the first picture of group 2. Clearing the flag while it is being served means group 1
    // is already uploaded and m5 and m6 are still to come.
    bed_.on_get = [&](const std::string& path) {
        std::lock_guard lock(mu);
        fetched.push_back(path);
        if (path == "/img/m4.jpg") (*t)->is_running = false;
    };
    ImageModule mod(**t);
    // A stop leaves as an exception, whereas a failed download returns an empty result. The caller
    // would answer an empty result by falling back to single images, which must not happen after a
    // stop.
    EXPECT_THROW(mod.detail_page()._stitch_main_urls_to_detail_bed_urls(urls, 3), AutomationAborted);
    EXPECT_FALSE(in_run_log(*t, "❌")) << (*t)->get_run_log_text();
    // Just the start of the success line, so it matches whatever group size or strip count
    // follows.
    EXPECT_FALSE(in_run_log(*t, "主图已按每"));
    EXPECT_EQ(bed_.stored_keys().size(), 1u);  // group 1 only
    std::lock_guard lock(mu);
    // The last request being m4 shows that nothing was fetched after the flag changed.
    EXPECT_EQ(fetched.back(), "/img/m4.jpg");
    EXPECT_EQ(files_under(cache_.path()), 0);
}

TEST_F(DetailPageBuilders, AFailedStitchTranslatesTheSingleImages) {
    auto urls = hosted(7);
    // Index 4 is the fifth picture; group 2 covers indexes 3 to 5, so group 1 succeeds before the
    // failure.
    urls[4] = bed_.base_url() + "/img/missing.jpg";  // group 2 cannot be downloaded
    auto t = engine(kTranslateDetail);
    (*t)->config["main_image_keep_count"] = "7";
    ImageModule mod(**t);
    mod.detail().xiangji_account = kAccount;
    // One bad group fails the whole stitch. No partial list is returned, although the strip of
    // group 1 stays on the bed.
    EXPECT_FALSE(mod.detail_page()._stitch_main_urls_to_detail_bed_urls(urls, 3));
    EXPECT_TRUE(t->logs.has("❌ 下载原图失败，无法拼接", LogLevel::Error));
    EXPECT_EQ(bed_.stored_keys().size(), 1u);  // group 1 only
    EXPECT_EQ(files_under(cache_.path()), 0);

    (*t)->product_data["uploaded_image_urls"] = urls;
    // The page build runs into the same broken link, then goes on with the seven single links.
    // With the keep count at 7, the seventh gets slot img87, which the default of six would leave
    // out.
    const auto html = mod._build_detail_page_simple_html();
    ASSERT_TRUE(html);
    EXPECT_TRUE(t->logs.has("⚠️ 拼接后主图上传自建图床失败（如 HTTP 500 / 返回不可用 URL），改为「不拼接」直接用语张主图外链逐张走象寄",
                            LogLevel::Warning));
    EXPECT_NE(html->find(urls[6]), std::string::npos);
    EXPECT_NE(html->find("img87"), std::string::npos);
}

TEST_F(DetailPageBuilders, PolishFlowThroughTheChatModel) {
    int replies = 0;
    // The first reply carries tags and a line break and the second an ampersand, to show how model
    // text is turned into HTML.
    test::FakeChatEndpoint chat([&](const std::string&) {
        return ++replies == 1 ? std::string("Cosy <i>wool</i>\nfor winter") : std::string("Light & airy");
    });

    // Two text modules with an HTML module between them. Only the text modules go to the model,
    // which gives two prompts in document order.
    const std::string source =
        R"(<div class="detailmodule_text"><p class="detail-desc-decorate-content">Warm wool coat</p></div>)"
        R"(<div class="detailmodule_html"><p>stays</p></div>)"
        R"(<div class="detailmodule_text"><p class="detail-desc-decorate-content">Second&nbsp;module</p></div>)";
    auto t = engine({{"detail_clean_useless_text", "0"}});
    ImageModule mod(**t);
    (*t)->deepseek = chat.client();
    (*t)->product_data["详情页优化-获取源码"] = source;
    (*t)->product_data["uploaded_image_urls"] = Json::array({"https://bed/1.jpg", "https://bed/2.jpg", "https://bed/3.jpg",
                                                             "https://bed/4.jpg"});
    const auto html = mod._process_detail_page_optimization(Json::object());
    ASSERT_TRUE(html);
    const auto asked = chat.prompts();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("Warm wool coat"), std::string::npos);
    // The source has &nbsp; between these words; the prompt holds the decoded text, not the
    // entity.
    EXPECT_NE(asked[1].find("Second module"), std::string::npos);
    // The reply is escaped before it is inserted, so <i> shows as text instead of becoming a tag.
    // The line break is turned into <br /> rather than lost.
    EXPECT_NE(html->find(R"(<span style="font-size:16px;font-family:arial, helvetica, sans-serif">Cosy &lt;i&gt;wool&lt;/i&gt;<br />for winter</span>)"),
              std::string::npos)
        << *html;
    EXPECT_NE(html->find("Light &amp; airy</span>"), std::string::npos);
    EXPECT_NE(html->find(R"(<div class="detailmodule_html"><p>stays</p></div>)"), std::string::npos);
    // Four links are short of six, which is a warning and does not stop the flow.
    EXPECT_TRUE(t->logs.has("⚠️ 主图链接不足6张（当前4张），详情将少用或沿用已有图", LogLevel::Warning));
    EXPECT_TRUE(t->logs.has("✅ 详情页优化处理完成", LogLevel::Success));

    // Without a chat client nothing is polished; the image row still becomes the main images.
    auto plain = engine({{"detail_clean_useless_text", "0"}});
    ImageModule other(**plain);
    (*plain)->product_data["详情页优化-获取源码"] =
        R"(<div class="detailmodule_html"><p>Keep this text exactly as it was written here.</p>)"
        R"(<div><img src="https://old/1.jpg"/></div></div></div></div>)";
    (*plain)->product_data["uploaded_image_urls"] = Json::array({"https://bed/1.jpg"});
    const auto kept = other._process_detail_page_optimization(Json::object());
    ASSERT_TRUE(kept);
    EXPECT_NE(kept->find("Keep this text exactly as it was written here."), std::string::npos);
    EXPECT_NE(kept->find(R"(slate-data-type="image" src="https://bed/1.jpg")"), std::string::npos);
    EXPECT_EQ(kept->find("old/1.jpg"), std::string::npos);
    // Still the two prompts from the first engine, so the second run did not reach the model.
    EXPECT_EQ(chat.prompts().size(), 2u);

    // No fetched source.
    (*plain)->product_data.erase("详情页优化-获取源码");
    EXPECT_FALSE(other._process_detail_page_optimization(Json::object()));
    EXPECT_TRUE(plain->logs.has("⚠️ 未获取到详情页源码，跳过优化", LogLevel::Warning));
}

TEST_F(DetailPageBuilders, CustomPageFromTextAndPictures) {
    const std::string pic = picture("a.jpg");
    // The text mixes the forms a line can take: plain text, a marked picture, a bare picture path
    // and a blank line. Text, picture, text and missing path make four blocks, and the link in the
    // extra images makes five; the blank lines and the # line are not counted.
    auto t = engine({{"detail_custom_content", "标题行\n\n[图片: " + pic + "]\n说明\nC:/x/missing.jpg"},
                     {"self__detail_custom_images", "# 注释\n\nhttps://cdn.example/extra.png"}});
    ImageModule mod(**t);
    const auto html = mod._build_detail_page_custom_html();
    ASSERT_TRUE(html);
    EXPECT_TRUE(in_run_log(*t, "📝 自定义详情页：共 5 个内容块（文字/图片）"));
    EXPECT_TRUE(t->logs.has("⚠️ 详情页首尾图：文件不存在，已跳过 — C:/x/missing.jpg", LogLevel::Warning));
    EXPECT_TRUE(t->logs.has("  ⚠️ 图片上传失败，已跳过: C:/x/missing.jpg", LogLevel::Warning));
    EXPECT_TRUE(in_run_log(*t, "  📤 处理详情图片: a.jpg"));
    // Only the local file is uploaded. The https link goes into the page as it stands.
    ASSERT_EQ(bed_.stored_keys().size(), 1u);
    const size_t title = html->find(">标题行</p>");
    const size_t first_pic = html->find("cke-id=\"img1000000001\" referrerpolicy=\"no-referrer\" src=\"" + bed_.base_url());
    const size_t note = html->find(">说明</p>");
    // The skipped picture uses up no number, so the ids run on from 1000000001 to 1000000002
    // without a gap.
    const size_t extra = html->find("cke-id=\"img1000000002\" referrerpolicy=\"no-referrer\" src=\"https://cdn.example/extra.png\"");
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(html->rfind("<div id=\"offer-template-0\">&nbsp;</div>\n\n<div class=\"detailmodule_text\">", 0), 0u);
    // npos is the largest size_t, so a missing earlier piece would already break the "less than"
    // chain. Only the last piece needs its own check.
    EXPECT_TRUE(title < first_pic && first_pic < note && note < extra && extra != std::string::npos) << *html;
    EXPECT_EQ(html->find("missing"), std::string::npos);
    EXPECT_TRUE(t->logs.has("✅ 自定义详情页 HTML 构建完成", LogLevel::Success));

    auto empty = engine();
    ImageModule none(**empty);
    EXPECT_FALSE(none._build_detail_page_custom_html());
    EXPECT_TRUE(empty->logs.has("❌ 自定义详情页：请在「文字内容」或「附加图片」中至少填写一项", LogLevel::Error));

    // Here something is filled in, but nothing is left once the missing file is skipped. That is a
    // different error from having no input.
    auto only_missing = engine({{"detail_custom_content", "D:/gone.png"}});
    ImageModule gone(**only_missing);
    EXPECT_FALSE(gone._build_detail_page_custom_html());
    EXPECT_TRUE(only_missing->logs.has("❌ 自定义详情页：无有效文字或图片可写入", LogLevel::Error));
}

TEST_F(DetailPageBuilders, HeadAndTailAroundEveryPage) {
    const std::string head_pic = picture("head.jpg");
    const std::string tail_pic = picture("tail.jpg");
    auto t = engine({{"detail_insert_head_tail_enabled", true},
                     {"detail_head_text", "第一行\n第二行"},
                     {"detail_head_image_path", head_pic},
                     {"detail_tail_text_top", "尾部"},
                     {"detail_tail_image_path", tail_pic}});
    ImageModule mod(**t);
    auto& page = mod.detail_page();
    // The spaces around the body are deliberate: the result is expected to hold the body trimmed,
    // with line breaks joining it to head and tail.
    const auto first = page._apply_detail_head_tail_images(std::string("  <p>body</p> "));
    ASSERT_TRUE(first);
    const std::string head =
        "<div class=\"detailmodule_text\">\n"
        R"(<p style="font-family: Arial; font-size: 14px; color: rgb(0, 0, 0);">第一行</p>)"
        R"(<p style="font-family: Arial; font-size: 14px; color: rgb(0, 0, 0);">第二行</p>)"
        "\n</div>\n<div class=\"detailmodule_image\">";
    EXPECT_EQ(first->rfind(head, 0), 0u) << *first;
    EXPECT_NE(first->find("cke-id=\"img1000000001\""), std::string::npos);
    EXPECT_NE(first->find("</div>\n</div>\n<p>body</p>\n<div class=\"detailmodule_text\">\n"), std::string::npos);
    EXPECT_NE(first->find(">尾部</p>"), std::string::npos);
    EXPECT_NE(first->find("cke-id=\"img1000000002\""), std::string::npos);
    EXPECT_TRUE(t->logs.has("✅ 已在详情源码前部插入首部内容（文字在前、图在后）", LogLevel::Success));
    EXPECT_TRUE(t->logs.has("✅ 已在详情源码尾部插入尾部内容（文字在前、图在后）", LogLevel::Success));

    // The next product's head picture carries on counting.
    (*t)->product_data = Json::object();
    // The picture number continues at 3 although product_data was cleared, so the count does not
    // live there. An empty body is valid and gives the head directly followed by the tail.
    const auto second = page._apply_detail_head_tail_images(std::string(""));
    ASSERT_TRUE(second);
    EXPECT_NE(second->find("cke-id=\"img1000000003\""), std::string::npos);
    EXPECT_EQ(second->find("<p>body</p>"), std::string::npos);
    EXPECT_NE(second->find("</div>\n</div>\n<div class=\"detailmodule_text\">"), std::string::npos);  // head, tail
    // No page at all stays no page, unlike the empty string above; head and tail are not built
    // around nothing.
    EXPECT_FALSE(page._apply_detail_head_tail_images(std::nullopt));

    // A missing tail picture without tail text: the tail goes, the head stays.
    auto missing = engine({{"detail_insert_head_tail_enabled", "1"},
                           {"detail_head_text", "头"},
                           {"detail_tail_image_path", (files_.path() / "none.jpg").string()}});
    ImageModule m2(**missing);
    const auto out = m2.detail_page()._apply_detail_head_tail_images(std::string("<p>x</p>"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->rfind("<div class=\"detailmodule_text\">", 0), 0u);
    // "<p>x</p>" is 8 characters long, so the output must end with the body and nothing may follow
    // it.
    EXPECT_EQ(out->substr(out->size() - 8), "<p>x</p>");
    EXPECT_TRUE(missing->logs.has("⚠️ 尾图上传失败且无尾部文字，跳过尾部", LogLevel::Warning));
    // A partial match, because the path at the end of the line lies in a temporary directory.
    EXPECT_TRUE(missing->logs.contains("⚠️ 详情页首尾图：文件不存在，已跳过 — "));

    // Switched on with nothing set; switched off.
    for (const Json& cfg : {Json{{"detail_insert_head_tail_enabled", true}}, Json{{"detail_head_text", "头"}}}) {
        auto plain = engine(cfg);
        ImageModule m3(**plain);
        EXPECT_EQ(m3.detail_page()._apply_detail_head_tail_images(std::string("<p>x</p>")), "<p>x</p>");
        // Both configs have one entry, so the key decides: the hint is expected when the switch is
        // on with nothing to insert, and not when a text is set with the switch off.
        EXPECT_EQ(in_run_log(*plain, "📷 已勾选插入首尾，但未设置首部/尾部文字或图片，跳过"), cfg.size() == 1 && cfg.contains("detail_insert_head_tail_enabled"));
    }
}

TEST_F(DetailPageBuilders, BuildStepChoosesByModeAndFallsBack) {
    // No browser: the translated-editor builder cannot read the editor, the step falls back to
    // the main page, whose write then fails without a browser.
    auto t = engine({{"detail_optimize_mode", "xiangji"}});
    // Connects the image module to the engine, so the builders are reached through the step and
    // not called directly as in the other tests.
    images::plug_in_image_module(**t);
    (*t)->is_running = true;
    Json step{{"name", "详情页优化-清空并输入6张主图"}, {"action", "输入文本"}, {"locator", "//textarea"}};
    (*t)->product_data["uploaded_image_urls"] = Json::array({"https://bed/1.jpg"});
    EXPECT_EQ((*t)->_execute_step_impl(step, "阶段3"), engine::StepResult::failed);
    // The order shows the whole path: the editor cannot be read, the step falls back, the main
    // page is built, and only the write into the field fails.
    EXPECT_TRUE(ascending(positions(
        *t, {"❌ 象寄详情页：无法读取当前详情源码（请确认上一步已切到源码模式且编辑器内有内容）",
             "⚠️ 象寄详情（源码插图）未生成完整 HTML；全托管等场景常无 1688 式详情块，已自动降级为「最多 6 张主图纵向拼接 + 象寄」写入详情。",
             "✅ 详情页简化HTML构建完成", "❌ 详情页优化-清空并输入6张主图输入失败：浏览器未连接"})));

    auto bare = engine({{"detail_optimize_mode", "main"}});
    images::plug_in_image_module(**bare);
    (*bare)->is_running = true;
    // In main mode without any link the build itself fails, so the log ends with the build error
    // and not with the missing browser.
    EXPECT_EQ((*bare)->_execute_step_impl(step, "阶段3"), engine::StepResult::failed);
    EXPECT_TRUE(ascending(positions(*bare, {"⚠️ uploaded_image_urls 为空，尝试回退货源页原图链接…",
                                            "⚠️ uploaded_image_urls 为空，从页面 img-list 重新采集主图链接…",
                                            "❌ 无图床/刊登主图链接，无法构建详情页", "❌ 详情页源码HTML构建失败"})));
}

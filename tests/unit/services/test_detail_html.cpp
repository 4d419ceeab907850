// Detail HTML helpers and the adaptive detail grid: image URLs of the editor source, rewrites and
// removals through a URL map, the images-only page, the text-module clean-up, keywords, the
// download de-duplication, grouping, the size filter and the grid geometry.
#include "services/detail_grid.h"
#include "services/detail_html.h"
#include "services/image_io.h"
#include "support/test_env.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>

using namespace quorrel;
using namespace quorrel::services;
namespace fs = std::filesystem;

namespace {

// Collects log lines so that a test can look for them afterwards.
struct Logged {
    std::vector<std::pair<std::string, std::string>> lines;
    // The callback keeps a pointer to this object, so the Logged must outlive every use of it and
    // must not be moved or copied in between.
    MediaLogFn fn() {
        return [this](const std::string& m, const std::string& l) { lines.emplace_back(m, l); };
    }
    // Looks for a part of the message and ignores the level, so a test using it does not notice a
    // line logged at the wrong level.
    bool has(const std::string& needle) const {
        for (const auto& [m, l] : lines)
            if (m.find(needle) != std::string::npos) return true;
        return false;
    }
};

// Writes a one-coloured PNG and returns its path. A failed save marks the test as failed, but the
// path is returned all the same and the test runs on.
std::string write_image(const fs::path& file, int w, int h, QColor c = Qt::red) {
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(c);
    EXPECT_TRUE(img.save(QString::fromStdString(file.string()), "PNG"));
    return file.string();
}

// The end of an image tag, from the style on. The rebuild tests expect it back byte for byte after
// the replaced source, and the same text alone appears below as a block without useful text.
const char* const kImgTail = R"( style="display: block;width: 100.0%;height: auto;" />)";

}  // namespace

TEST(DetailHtmlUrls, ParsesSourcesInOrderWithFallbackToBareUrls) {
    EXPECT_TRUE(parse_html_image_urls("  \n ").empty());
    EXPECT_EQ(parse_html_image_urls(R"(<p><img src="//cdn.example.com/a.jpg"><IMG SRC='https://x.test/b.png?x=1'>)"
                                    R"(<img src="//cdn.example.com/a.jpg"></p>)"),
              (std::vector<std::string>{"https://cdn.example.com/a.jpg", "https://x.test/b.png?x=1"}));
    // The last src= of a tag wins, data-src included.
    EXPECT_EQ(parse_html_image_urls(R"(<img src="https://x.test/lazy.gif" data-src="https://x.test/real.jpg">)"),
              (std::vector<std::string>{"https://x.test/real.jpg"}));
    // No img source at all: bare image URLs of the text.
    EXPECT_EQ(parse_html_image_urls("见 https://x.test/p/1.JPG?w=2 和 http://y.test/2.webp 以及 https://x.test/p/1.JPG?w=2"),
              (std::vector<std::string>{"https://x.test/p/1.JPG?w=2", "http://y.test/2.webp"}));
}

TEST(DetailHtmlUrls, RebuildReplacesKeepsQuotesAndRemovesWholeTags) {
    // The two tags differ in quotes and in the form of the address, and four line breaks stand
    // between them, so one source covers all three rules.
    const std::string html = std::string("<div>\n<img cke-id=\"img1\" src=\"//a.test/1.jpg\"") + kImgTail +
                             "\n\n\n\n<img src='https://a.test/2.jpg'" + kImgTail + "<p>文字</p></div>";
    const std::string mapped =
        rebuild_html_with_url_map(html, {{"https://a.test/1.jpg", "https://bed.test/n1.jpg"},
                                         {"https://a.test/2.jpg", "https://bed.test/n2.jpg"}});
    // The page has //a.test/1.jpg while the map's key has https:, so the lookup must use a common
    // form. Each tag keeps its own quotes, and the four line breaks shrink to two.
    EXPECT_EQ(mapped, std::string("<div>\n<img cke-id=\"img1\" src=\"https://bed.test/n1.jpg\"") + kImgTail +
                          "\n\n<img src='https://bed.test/n2.jpg'" + kImgTail + "<p>文字</p></div>");

    // Removal takes the whole tag to its ">", leaving nothing of it on the page.
    const std::string removed = rebuild_html_with_url_map(html, {}, {"https://a.test/1.jpg"});
    // With the tag gone, the one line break before it meets the four after it; these five shrink
    // to two as well.
    EXPECT_EQ(removed, std::string("<div>\n\n<img src='https://a.test/2.jpg'") + kImgTail + "<p>文字</p></div>");

    EXPECT_EQ(rebuild_html_with_url_map("", {{"a", "b"}}), "");
}

TEST(DetailHtmlUrls, OnlySafeWebUrlsAreWrittenIntoSources) {
    const std::string html = R"(<img src="https://a.test/1.jpg">)";
    // Each of these is turned down as a replacement, and the tag then keeps its old address
    // instead of losing it. A quote inside the value would end the src attribute early and turn
    // the rest into attributes of the tag.
    for (const std::string bad : {"https://x.test/a.jpg\" onerror=\"alert(1)", "javascript:alert(1)",
                                  "/etc/passwd", "https://x.test/a b.jpg", "https://x.test/<b>.jpg", "https://",
                                  "data:image/png;base64,AAAA"}) {
        EXPECT_EQ(rebuild_html_with_url_map(html, {{"https://a.test/1.jpg", bad}}), html) << bad;
    }
    // A scheme in capitals is accepted, and the value is written as given: the & is not turned
    // into an entity.
    EXPECT_EQ(rebuild_html_with_url_map(html, {{"https://a.test/1.jpg", "HTTPS://b.test/x.jpg?a=1&b=2"}}),
              R"(<img src="HTTPS://b.test/x.jpg?a=1&b=2">)");

    // The paragraph and the data: image are both left out, so one image module remains, with its
    // id numbered from 1.
    EXPECT_EQ(rebuild_detail_html_images_only(R"(<p>x</p><img src="https://a.test/1.jpg"><img src="data:image/png;base64,AA">)"),
              std::string(R"(<div id="offer-template-0">&nbsp;</div>)") +
                  "\n\n<div class=\"detailmodule_image\">\n<div style=\"width: 790.0px;\">\n"
                  "<img cke-id=\"img1\" referrerpolicy=\"no-referrer\" src=\"https://a.test/1.jpg\" "
                  "style=\"display: block;width: 100.0%;height: auto;\" />\n</div>\n</div>");
    const std::string no_images = "<p>只有文字</p>";
    // A page without images comes back unchanged; rebuilding it would leave nothing but the empty
    // frame.
    EXPECT_EQ(rebuild_detail_html_images_only(no_images), no_images);
}

TEST(DetailHtmlUrls, NormalisedFormsShareOneDownloadAndOnlyWebSourcesAreFetched) {
    EXPECT_EQ(normalize_image_url(" https://a.test/p/%E5%9B%BE.jpg?x=1#f "), "https://a.test/p/图.jpg");
    EXPECT_EQ(normalize_image_url("//a.test/x.png;v=2?q"), "https://a.test/x.png");
    // A data: address has a semicolon too, but must not be cut there as the ;v=2 above is, or the
    // image content would be lost.
    EXPECT_EQ(normalize_image_url("data:image/png;base64,AA"), "data:image/png;base64,AA");

    std::vector<std::string> asked;
    DownloadFn dl = [&](const std::string& u) -> std::optional<std::string> {
        asked.push_back(u);
        if (u.find("fail") != std::string::npos) return std::nullopt;
        return "/cache/" + std::to_string(asked.size()) + ".jpg";
    };
    Logged log;
    const UrlLocalMap map = prefetch_urls_to_local(
        {"https://a.test/1.jpg?w=1", "https://a.test/1.jpg?w=2", "//a.test/2.jpg", "/etc/passwd",
         "file:///etc/passwd", "data:image/png;base64,AA", "C:\\x.jpg", "https://a.test/fail.jpg",
         "https://a.test/fail.jpg#again"},
        dl, log.fn());
    // The four sources that are not web addresses do not reach the download. A success is shared
    // by both forms of 1.jpg, but a failure is not remembered: fail.jpg is asked for again under
    // its second form.
    EXPECT_EQ(asked, (std::vector<std::string>{"https://a.test/1.jpg?w=1", "//a.test/2.jpg", "https://a.test/fail.jpg",
                                               "https://a.test/fail.jpg#again"}));
    // Three entries from two files: both forms of 1.jpg point to one file, and 2.jpg has its own.
    // Failed and skipped sources have no entry, so a caller must expect addresses missing from the
    // map.
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("https://a.test/1.jpg?w=1"), map.at("https://a.test/1.jpg?w=2"));
    // The 2 counts files downloaded, not map entries; the 9 counts the sources as given, before
    // repeats and unusable ones drop out.
    EXPECT_TRUE(log.has("📥 详情图预下载完成 2/9 张（去重后）"));
}

TEST(DetailHtmlKeywords, ListsAndHits) {
    // The ASCII comma, the full-width semicolon, the bar and the line break all separate, and the
    // words keep their order and their capitals.
    EXPECT_EQ(parse_keyword_list("微信,QQ；whatsapp|仿品\n假货"),
              (std::vector<std::string>{"微信", "QQ", "whatsapp", "仿品", "假货"}));
    EXPECT_TRUE(parse_keyword_list("").empty());
    const auto kws = parse_keyword_list("whatsapp,微信");
    // Recognised text often has gaps between letters, so blanks are removed and case is ignored
    // before the search: "W h a t s A p p" has to hit "whatsapp".
    EXPECT_TRUE(image_contains_keywords("联系 W h a t s A p p 123", kws));
    EXPECT_TRUE(image_contains_keywords("加微\u3000信", kws));
    EXPECT_FALSE(image_contains_keywords("纯棉 T 恤", kws));
    EXPECT_FALSE(image_contains_keywords("", kws));
}

TEST(DetailHtmlKeywords, OcrFilterUsesTheMapAndKeepsEverythingWithoutOcr) {
    const std::vector<std::string> urls{"https://a.test/1.jpg?x=1", "https://a.test/2.jpg", "https://a.test/3.jpg"};
    Logged log;
    // Empty hooks mean no OCR. The filter then keeps every address and logs a warning, since
    // removing images unread could empty the page.
    EXPECT_EQ(filter_urls_by_ocr_keywords(urls, {"微信"}, {}, std::nullopt, std::nullopt, log.fn(), {}), urls);
    EXPECT_TRUE(log.has("⚠️ OCR 服务不可用，跳过关键词剔除"));

    OcrHooks ocr;
    ocr.available = [] { return true; };
    // The answer covers three cases: 1.jpg is keyed without the ?x=1 it was sent with, 2.jpg has
    // blanks for text, and 3.jpg is missing. The first must still be found and removed; the other
    // two are kept.
    ocr.batch = [](const std::vector<std::string>&) {
        return UrlTextMap{{"https://a.test/1.jpg", "加 微信 购买"}, {"https://a.test/2.jpg", "  "}};
    };
    Logged log2;
    EXPECT_EQ(filter_urls_by_ocr_keywords(urls, {"微信"}, {}, std::nullopt, std::nullopt, log2.fn(), ocr),
              (std::vector<std::string>{"https://a.test/2.jpg", "https://a.test/3.jpg"}));
    // The blank text of 2.jpg and the missing 3.jpg both count as without text, which gives 2.
    // They are part of the 2 kept, so the three counts do not add up to the 3 scanned.
    EXPECT_TRUE(log2.has("🔍 OCR 完成：保留 2 张，剔除 1 张，无文字 2 张（共扫描 3 张），示例: 加微信购买…"));
}

// Ten addresses in fours make 4, 4 and 2. The short last group is kept as it is, so whoever
// composes a grid must be ready for fewer than four.
TEST(DetailHtmlGroups, GroupsOfFourOrSingles) {
    std::vector<std::string> urls;
    for (int i = 0; i < 10; ++i) urls.push_back("u" + std::to_string(i));
    const auto g4 = group_urls_for_detail_grid(urls, 4);
    ASSERT_EQ(g4.size(), 3u);
    EXPECT_EQ(g4[0].size(), 4u);
    EXPECT_EQ(g4[2], (std::vector<std::string>{"u8", "u9"}));
    EXPECT_EQ(group_urls_for_detail_grid(urls, 1).size(), 10u);
}

TEST(DetailHtmlClean, TextBlocksThatCarryNoUsefulText) {
    // A size line in Chinese is useful while the same line in English is not. Remains of a cut
    // image tag, such as a lone style attribute, do not count as text, nor does the content of a
    // script: its Chinese is ignored and just "ok." is judged.
    struct Case {
        const char* block;
        bool useless;
    } cases[] = {
        {"<p>Size: 10 cm</p>", true},
        {"<p>尺寸：10cm</p>", false},
        {"<p>Hello, world</p>", false},
        {"<p>abc</p>", true},
        {"", true},
        {R"(<p>&nbsp;<img src="https://a.test/1.jpg"></p>)", true},
        {R"( style="display: block;width: 100.0%;height: auto;" />)", true},
        {R"(<p>style="display: block;width: 100%" /> style="display:block" </p>)", true},
        {"<script>var a='很长的中文';</script><p>ok.</p>", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_useless_detail_text_block(c.block), c.useless) << c.block;
    // The image tag between b and c turns into a space, so the words on either side do not run
    // together. Quotes and the no-break space are decoded, but &amp; stays as written.
    EXPECT_EQ(extract_detail_visible_text("<p>a&nbsp;b<img src='x'>c &#39;q&#39; &quot;d&quot; &amp;</p>"),
              "a b c 'q' \"d\" &amp;");
}

TEST(DetailHtmlClean, ModulesRemovedByTheRules) {
    const std::string useful = "<div class=\"detailmodule_html\"><div><div><p>真实的文字内容</p></div></div></div>";
    const std::string empty = "<div class=\"detailmodule_html\"><div><div><p>&nbsp;</p></div></div></div>";
    const std::string img = "<div class=\"detailmodule_image\"><img src=\"https://a.test/1.jpg\"></div>";
    Logged log;
    // The order of the modules matters. With the useful one first, the source returns unchanged,
    // the empty module included; with the empty one first, as in the next check, it is removed and
    // its line break stays behind.
    EXPECT_EQ(clean_detail_html_text_modules(useful + "\n" + empty + "\n" + img, false, true, log.fn()),
              useful + "\n" + empty + "\n" + img);
    EXPECT_EQ(clean_detail_html_text_modules(empty + "\n" + useful + "\n" + img, false, true, log.fn()),
              "\n" + useful + "\n" + img);
    EXPECT_TRUE(log.has("🧹 已清理无用文字模块 1 个"));

    const std::string texts = "<div class=\"detailmodule_text\"><p>Size: 10 cm</p></div>\n\n\n"
                              "<div class=\"detailmodule_text\"><p>尺寸：10cm</p></div>";
    // The English size module goes and the Chinese one stays, by the same test as in the table
    // above. The three line breaks between them shrink to two.
    EXPECT_EQ(clean_detail_html_text_modules(texts), "\n\n<div class=\"detailmodule_text\"><p>尺寸：10cm</p></div>");
    // With both switches off the source is returned as it is, line breaks included.
    EXPECT_EQ(clean_detail_html_text_modules(texts, false, false), texts);

    Logged warn;
    // The second argument asks for all text to go. Without an image that would leave an empty
    // page, so the source is kept and a warning logged.
    EXPECT_EQ(clean_detail_html_text_modules(texts, true, true, warn.fn()), texts);
    EXPECT_TRUE(warn.has("⚠️ 不要文字内容：源码里没有可保留的图片，跳过清空以免详情变空"));
    Logged all;
    const std::string rebuilt = clean_detail_html_text_modules(texts + img, true, true, all.fn());
    // Comparing with a page rebuilt from the image module alone shows that the text modules leave
    // no trace.
    EXPECT_EQ(rebuilt, rebuild_detail_html_images_only(img));
    EXPECT_TRUE(all.has("🧹 已移除全部文字模块，重建为纯图片详情（1 张）"));

    const auto [without, n] = _remove_detailmodule_html_blocks(useful + empty + img);
    // This helper goes by the class of the module and not by its content: the useful one is
    // removed and counted along with the empty one.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(without, img);
}

TEST(DetailGrid, BannerAndTinyRules) {
    struct Case {
        int w, h;
        bool tiny;
    } cases[] = {{1920, 150, true}, {600, 90, true}, {110, 110, true}, {700, 170, true},
                 {600, 170, false}, {0, 500, true}, {800, 800, false}};
    // Height alone does not decide: 170 px is a banner at 700 wide (about 4.1 to 1) but not at 600
    // (about 3.5 to 1). A zero width counts as tiny.
    for (const auto& c : cases) EXPECT_EQ(is_tiny_detail_banner(c.w, c.h), c.tiny) << c.w << "x" << c.h;

    test::TempDir dir;
    // "u-none" is left out of the map and "u-broken" names a file that does not exist. Neither can
    // be measured, and both must survive the filter, which drops an image only on a known size.
    const UrlLocalMap map{{"u-banner", write_image(dir.path() / "b.png", 1920, 150)},
                          {"u-ok", write_image(dir.path() / "k.png", 600, 170)},
                          {"u-broken", (dir.path() / "missing.png").string()}};
    Logged log;
    EXPECT_EQ(filter_urls_by_image_dimensions({"u-banner", "u-none", "u-ok", "u-broken"}, map, log.fn()),
              (std::vector<std::string>{"u-none", "u-ok", "u-broken"}));
    EXPECT_TRUE(log.has("剔除过小/横栏详情图 1920×150: …u-banner"));
    EXPECT_TRUE(log.has("📐 尺寸过滤：剔除 1 张横栏/过小图，保留 3 张"));
}

TEST(DetailGrid, AdaptiveGeometry) {
    const GridGeometry squares = adaptive_grid_geometry({{800, 800}, {800, 800}, {800, 800}, {800, 800}});
    // At a width of 1920 the two rows would be 960 high and, with the 2 px gap between them, 1922
    // in total. To stay within 1920 the rows shrink to (1920 - 2) / 2 = 959, and the width follows
    // as 959 + 959 = 1918; there is no gap between columns.
    EXPECT_EQ(std::tie(squares.width, squares.height), std::make_tuple(1918, 1920));
    EXPECT_EQ(std::tie(squares.row1_left, squares.row1_right, squares.row1_height), std::make_tuple(959, 959, 959));
    const GridGeometry wide = adaptive_grid_geometry({{1000, 500}, {1000, 500}, {1000, 500}, {1000, 500}});
    // Two 2:1 images share 1920 px as 960 each, 480 high. The height is 480 + 2 + 480 = 962,
    // within the limit, so nothing shrinks.
    EXPECT_EQ(std::tie(wide.width, wide.height, wide.row2_left, wide.row2_height), std::make_tuple(1920, 962, 960, 480));
    const GridGeometry mixed = adaptive_grid_geometry({{800, 1200}, {800, 800}, {1000, 500}, {750, 750}});
    EXPECT_EQ(std::tie(mixed.width, mixed.height), std::make_tuple(1920, 1794));
    // Both images of a row get one height: 1920 / (800/1200 + 1) = 1152, so the widths are 768 and
    // 1152. The second row gives 1920 / (2 + 1) = 640, and the total is 1152 + 2 + 640 = 1794.
    EXPECT_EQ(std::tie(mixed.row1_left, mixed.row1_right, mixed.row1_height), std::make_tuple(768, 1152, 1152));
    EXPECT_EQ(std::tie(mixed.row2_left, mixed.row2_right, mixed.row2_height), std::make_tuple(1280, 640, 640));
    // An image without height has no usable ratio, so the row is halved. The odd pixel goes to the
    // right, and 500 + 501 still fill the 1001.
    EXPECT_EQ(_pair_row_layout(10, 0, 5, 5, 1001), std::make_tuple(500, 501, 5));
}

TEST(DetailGrid, ComposesUploadsAndRefusesIncompleteSets) {
    test::TempDir dir;
    std::vector<std::string> paths;
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (int i = 0; i < 4; ++i)
        paths.push_back(write_image(dir.path() / (std::to_string(i) + ".png"), 800, 800, colours[i]));
    auto grid = compose_adaptive_grid_4(paths);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->size(), QSize(1918, 1920));
    // The colours prove the order: left to right, then down. The columns meet at x = 959. The
    // first row ends at y = 958 and the second begins at 961, so y = 960 lies in the gap.
    EXPECT_EQ(grid->pixelColor(480, 480), QColor(Qt::red));
    EXPECT_EQ(grid->pixelColor(1400, 480), QColor(Qt::green));
    EXPECT_EQ(grid->pixelColor(1000, 960), QColor(Qt::white));  // the gap between the rows
    EXPECT_EQ(grid->pixelColor(1400, 1500), QColor(Qt::yellow));

    std::vector<std::string> five{paths[0], (dir.path() / "gone.png").string(), paths[1], paths[2], paths[3]};
    // Four of the five files can be read, yet the missing second one is not skipped to make up a
    // grid; the whole set is refused.
    EXPECT_FALSE(compose_adaptive_grid_4(five));

    std::string uploaded;
    Logged log;
    auto url = create_smt_detail_grid_and_upload(
        paths,
        [&](const std::string& p) -> std::optional<std::string> {
            uploaded = p;
            // The size is checked inside the callback because the composed file exists only for
            // the upload; after the call it is gone.
            EXPECT_EQ(open_image(p)->size(), QSize(1918, 1920));
            return "https://bed.test/grid.jpg";
        },
        SMT_GRID_MAX_SIZE, log.fn());
    EXPECT_EQ(url, "https://bed.test/grid.jpg");
    EXPECT_FALSE(fs::exists(uploaded));
    EXPECT_TRUE(log.has("🧩 自适应四宫格 1918×1920px"));
    // An upload counts only if it returns a web address. A file: address is refused even in
    // capitals, and no address at all gives no result either.
    EXPECT_FALSE(create_smt_detail_grid_and_upload(paths, [](const std::string&) { return std::string("FILE:///x.jpg"); }));
    EXPECT_FALSE(create_smt_detail_grid_and_upload(paths, [](const std::string&) { return std::nullopt; }));
}

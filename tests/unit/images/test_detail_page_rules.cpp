// Text rules of the detail page builders: the main-image page, the polish flow's rewriting, the
// custom content's blocks and picture lines, the modules, the stitch group sizes and the
// supply-side image test.
#include "images/detail_page_rules.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
using namespace quorrel::images;

namespace {

// Expected markup for one picture of the main-image page. The id is the fixed prefix img8 followed
// by n as text, so picture 1 is img81 and picture 10 is img810. The source goes in as given, so a
// caller passes it in the form the finished page should show.
std::string img81(const std::string& n, const std::string& src) {
    return R"(<img cke-id="img8)" + n + R"(" referrerpolicy="no-referrer" src=")" + src +
           R"(" style="display: block;width: 100.0%;height: auto;" />)";
}

}  // namespace

TEST(DetailPageRules, MainPageIsTheTemplateWithEncodedSources) {
    // Compares the whole page character by character: one blank between pictures, none before the
    // closing div. The & between the query parameters stays a bare &, while the image module
    // tested further down writes it as &amp;.
    EXPECT_EQ(build_main_detail_page_html({"https://b.example/1.jpg?a=1&b=2", "https://b.example/2.jpg"}),
              "<div id=\"offer-template-0\">&nbsp;</div>\n\n<div style=\"width: 790.0px;\">\n" +
                  img81("1", "https://b.example/1.jpg?a=1&b=2") + " " + img81("2", "https://b.example/2.jpg") +
                  "</div>");

    // The tenth picture shows that the number is appended to the prefix and not added to it: its
    // id must be img810.
    std::vector<std::string> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back("https://b.example/" + std::to_string(i) + ".jpg");
    const std::string page = build_main_detail_page_html(ten);
    EXPECT_NE(page.find(img81("10", "https://b.example/10.jpg")), std::string::npos);

    // A quote or a blank in a URL cannot end the attribute.
    const std::string bad = build_main_detail_page_html({"https://b.example/a b\".jpg\" onerror=\"x<>"});
    // The blank becomes %20, the quote %22 and the angle brackets %3C and %3E. The = may stay,
    // because without a raw quote the text after it is still part of the src value.
    EXPECT_NE(bad.find(R"(src="https://b.example/a%20b%22.jpg%22%20onerror=%22x%3C%3E")"), std::string::npos) << bad;
}

TEST(DetailPageRules, PolishRewritesEveryTextModuleAndKeepsHtmlModules) {
    const std::string html_module = R"(<div class="detailmodule_html"><p>keep me</p></div>)";
    // Two text modules stand around an html module, so the result shows both the order of the
    // modules and the untouched middle one. The first paragraph carries a style attribute, which
    // has to survive the rewriting of its text.
    const std::string page =
        R"(<div class="detailmodule_text"><p class="detail-desc-decorate-content" style="x">Soft &amp; warm&nbsp;cotton &lt;3</p>)"
        R"(</div>)" +
        html_module +
        R"(<div class="detailmodule_text"><p class="detail-desc-decorate-content">It&#39;s light</p></div>)";
    std::vector<std::string> asked;
    int n = 0;
    // Stands in for the chat model. It records each question and answers by call number: the first
    // answer holds markup, an ampersand and a line feed, the later ones are plain. Text modules
    // must ask with richtext off; the html paragraph in a later test asks with it on.
    const PolishFn polish = [&](const std::string& text, bool richtext) -> std::optional<std::string> {
        EXPECT_FALSE(richtext);
        asked.push_back(text);
        return ++n == 1 ? std::string("<b>Warm</b> & soft\ncotton") : std::string("Light");
    };
    std::vector<std::string> lines;
    // Two main pictures are passed, yet the html module has no picture to swap, so neither link
    // may turn up in the expected page.
    const auto out = polish_detail_page(page, {"https://bed/a.jpg", "https://bed/b.jpg"}, polish,
                                        [&](const std::string& l) { lines.push_back(l); });
    // The model reads the text a buyer reads; its answer is escaped once.
    EXPECT_EQ(asked, (std::vector<std::string>{"Soft & warm cotton <3", "It's light"}));
    // Counts the rewritten text modules only; the html module between them does not add to it.
    EXPECT_EQ(out.blocks, 2);
    // The <b> from the model ends up as visible text, its line feed becomes <br />, and the
    // opening p tag keeps its attributes. A rewritten module also gets a line feed after its
    // opening div and one before its closing div, which the untouched html module does not.
    const std::string expected =
        "<div class=\"detailmodule_text\">\n"
        R"(<p class="detail-desc-decorate-content" style="x"><span style="font-size:16px;font-family:arial, helvetica, sans-serif">&lt;b&gt;Warm&lt;/b&gt; &amp; soft<br />cotton</span></p>)"
        "\n</div>" +
        html_module +
        "<div class=\"detailmodule_text\">\n"
        R"(<p class="detail-desc-decorate-content"><span style="font-size:16px;font-family:arial, helvetica, sans-serif">Light</span></p>)"
        "\n</div>";
    EXPECT_EQ(out.html, expected);
    // One progress line per text module and nothing else: no line about replaced pictures may
    // appear here.
    EXPECT_EQ(lines, std::vector<std::string>(2, "🤖 正在使用DeepSeek润色文字模块..."));
}

// One pass: a reference that decodes to "&" does not start another one.
TEST(DetailPageRules, CharacterReferencesDecodeOnce) {
    // Decimal and hexadecimal forms both decode, the latter with x or X. The last row must come
    // back unchanged: unknown names, references without digits, zero, the surrogate D800, 1114112
    // (one past the last code point, 0x10FFFF) and a reference without its semicolon.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Tom &amp; Jerry", "Tom & Jerry"},
        {"&amp;amp; &amp;lt;", "&amp; &lt;"},
        {"&lt;b&gt; &quot;x&quot; &apos;y&#39; &#x27;z&#X27;", "<b> \"x\" 'y' 'z'"},
        {"a&nbsp;b&#160;c", "a b c"},
        {"&#20013;&#x6587;", "中文"},
        {"AT&T; a & b; &unknown; &#; &#xZZ; &#0; &#xD800; &#1114112; &amp", "AT&T; a & b; &unknown; &#; &#xZZ; &#0; &#xD800; &#1114112; &amp"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(decode_character_references(in), want) << in;
    // Tags go, references are decoded and the blanks at both ends are trimmed, in one call.
    EXPECT_EQ(paragraph_plain_text(" <b>Fish &amp;</b>&nbsp;chips "), "Fish & chips");
}

TEST(DetailPageRules, PolishWithoutChatStillReplacesImageRows) {
    // The paragraph is well over 30 characters and the three pictures share one div, which makes
    // them a row. The shared host part old/ lets one search prove that none is left. The page
    // closes four divs but opens two, so the row has to be handled on unbalanced markup as well.
    const std::string page =
        R"(<div class="detailmodule_html"><p>A long paragraph with more than thirty characters in it.</p>)"
        R"(<div><img src="https://old/1.jpg"/><img src="https://old/2.jpg"/><img src="https://old/3.jpg"/></div></div></div></div>)";
    std::vector<std::string> lines;
    // An empty PolishFn means no chat model, so the paragraph stays as it is. The logged count is
    // that of the links put in, 1 here, and not of the three old pictures.
    const auto out = polish_detail_page(page, {"https://bed/a.jpg"}, {}, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(lines, (std::vector<std::string>{"   ✅ 已替换为主图链接（1 张）"}));
    EXPECT_NE(out.html.find("A long paragraph with more than thirty characters in it."), std::string::npos);
    EXPECT_EQ(out.html.find("old/"), std::string::npos) << out.html;
    EXPECT_NE(out.html.find(R"(src="https://bed/a.jpg")"), std::string::npos);

    // With a chat model the first paragraph over 30 characters becomes the richtext span.
    const auto polished = polish_detail_page(
        page, {}, [](const std::string&, bool richtext) -> std::optional<std::string> {
            // The callback is the same type for both kinds of text; this flag is what tells it
            // that an html paragraph is being rewritten.
            EXPECT_TRUE(richtext);
            return std::string("New words");
        },
        [](const std::string&) {});
    // Html paragraphs get a span of their own, 20px in times new roman, where text modules get
    // 16px in arial.
    EXPECT_NE(polished.html.find(R"(<p><span style="font-size:20px;font-family:times new roman">New words</span></p>)"),
              std::string::npos)
        << polished.html;
    EXPECT_NE(polished.html.find("old/1.jpg"), std::string::npos);  // no main images: rows stay
}

TEST(DetailPageRules, PolishFallsBackToTheFirstHtmlModule) {
    // Neither of the usual targets is here: the only paragraph holds nothing but &nbsp;, and there
    // is a single picture instead of a row. The image module after it must not be taken for the
    // html module.
    const std::string page =
        R"(<div id="offer-template-0">&nbsp;</div><div class="detailmodule_html"><div><div><div>)"
        R"(<p>&nbsp;</p><div><img src="https://old/1.jpg"/></div></div></div></div></div>)"
        R"(<div class="detailmodule_image"><img src="https://keep/2.jpg"/></div>)";
    const auto out = polish_detail_page(page, {"https://bed/a.jpg"}, {}, [](const std::string&) {});
    // True when the first html module as a whole was exchanged for the main pictures; the page
    // without such a module below gives false.
    EXPECT_TRUE(out.replaced_module);
    EXPECT_EQ(out.html.find("old/1.jpg"), std::string::npos) << out.html;
    EXPECT_NE(out.html.find("https://bed/a.jpg"), std::string::npos);
    EXPECT_NE(out.html.find(R"(<div class="detailmodule_image"><img src="https://keep/2.jpg"/></div>)"), std::string::npos);
    // With a start position of 0, rfind can only match at the very beginning, so this is a prefix
    // test. The template div stays in front and the new module takes the old one's place.
    EXPECT_EQ(out.html.rfind("<div id=\"offer-template-0\">&nbsp;</div><div class=\"detailmodule_html\">\n", 0), 0u);

    // Without an html module there is nothing to exchange, and the page comes back unchanged
    // although a picture was offered.
    const auto none = polish_detail_page("<p>plain</p>", {"https://bed/a.jpg"}, {}, [](const std::string&) {});
    EXPECT_FALSE(none.replaced_module);
    EXPECT_EQ(none.html, "<p>plain</p>");
}

TEST(DetailPageRules, CustomContentBlocks) {
    test::TempDir dir;
    // A file that really exists, for the row with a quoted path. The stream is a temporary and
    // closes at the end of its statement, so the file is complete before the parser looks for it.
    const auto pic = dir.path() / "a.png";
    std::ofstream(pic) << "x";
    using B = std::vector<std::pair<bool, std::string>>;
    // In each expected pair the flag is true for a picture and false for text.
    struct Case {
        std::string content;
        B blocks;
    };
    // With its extension the line has 605 characters. A line that long is taken as text, even
    // though it ends in .jpg.
    const std::string long_line(601, 'x');
    // A single line feed stays inside a text block, while blank lines split it: 一 and 二 form one
    // block, 三 the next. A web link alone on its line is a picture even without a picture
    // extension. A missing file counts as a picture when its path is absolute, with a drive letter
    // or a leading slash, but not when it is relative.
    const std::vector<Case> cases = {
        {"标题行\n\n[图片: D:/a.png]\n说明", {{false, "标题行"}, {true, "D:/a.png"}, {false, "说明"}}},
        {"[IMAGE : https://x/1.jpg ]  ", {{true, "https://x/1.jpg"}}},
        // A full-width colon is no marker.
        {"[图片：D:/a.png]", {{false, "[图片：D:/a.png]"}}},
        {"一\n二\n\n\n三\n  http://host/pic?id=1  ", {{false, "一\n二"}, {false, "三"}, {true, "http://host/pic?id=1"}}},
        {"C:/x/missing.jpg", {{true, "C:/x/missing.jpg"}}},
        {"/no/such/dir/missing.PNG", {{true, "/no/such/dir/missing.PNG"}}},
        {"relative/missing.png", {{false, "relative/missing.png"}}},
        {"\"" + pic.string() + "\"", {{true, std::filesystem::absolute(pic).string()}}},
        {long_line + ".jpg", {{false, long_line + ".jpg"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        B got;
        // Flattens the blocks into pairs so that one comparison covers kind, value and order.
        for (const auto& b : parse_detail_custom_content_blocks(c.content)) got.emplace_back(b.image, b.value);
        EXPECT_EQ(got, c.blocks) << c.content.substr(0, 80);
    }
    // The path list has its own rules: a line starting with # is skipped even if it looks like a
    // file name, and single or double quotes around a path are taken off.
    EXPECT_EQ(parse_detail_custom_image_paths("# note\n\n 'D:/b.jpg' \n\"https://x/2.png\"\n#x.jpg"),
              (std::vector<std::string>{"D:/b.jpg", "https://x/2.png"}));
}

TEST(DetailPageRules, ModulesEscapeTheirText) {
    // Each non-blank line becomes a trimmed paragraph of its own, and the blank line between them
    // leaves no empty one. Quotes are escaped too, the single one as &#x27;.
    EXPECT_EQ(build_detail_text_module_html(" 第一行 \n\n<b>\"two\" & 'x'</b>"),
              "<div class=\"detailmodule_text\">\n"
              R"(<p style="font-family: Arial; font-size: 14px; color: rgb(0, 0, 0);">第一行</p>)"
              R"(<p style="font-family: Arial; font-size: 14px; color: rgb(0, 0, 0);">&lt;b&gt;&quot;two&quot; &amp; &#x27;x&#x27;&lt;/b&gt;</p>)"
              "\n</div>");
    // Blank text gives an empty string and not a module without content.
    EXPECT_EQ(build_detail_text_module_html(" \n  "), "");
    // The second argument becomes the tail of the cke-id. The URL is trimmed first and then
    // escaped as an attribute value, so its & and quotes turn into references.
    EXPECT_EQ(build_detail_image_module_html(" https://b/x.jpg?a=1&b=\"2\" ", 1000000001),
              "<div class=\"detailmodule_image\">\n<div style=\"width: 790.0px;\">\n<p>&nbsp;</p>\n"
              R"(<img alt="" border="0" cke-id="img1000000001" referrerpolicy="no-referrer" src="https://b/x.jpg?a=1&amp;b=&quot;2&quot;" style="display: block; width: 100.0%; height: auto;" />)"
              "\n</div>\n</div>");
}

TEST(DetailPageRules, StitchGroupSizes) {
    // Zero is raised to 1, but -2 is not: like text, a fraction or nothing at all it is no valid
    // number and gives the default of 3. 20 passes unchanged, since a step value has no cap at 12
    // as the setting below has.
    for (const auto& [value, size] : std::vector<std::pair<std::string, int>>{
             {"5", 5}, {"0", 1}, {"20", 20}, {" 7 ", 7}, {"abc", 3}, {"", 3}, {"-2", 3}, {"2.5", 3}})
        EXPECT_EQ(stitch_group_size_from_step_value(value), size) << value;

    struct Case {
        Json config;
        int size;
    };
    // Here the result is kept within 1 to 12, so 20 becomes 12 and 0 becomes 1. An empty or
    // unreadable value does not end the search: "abc" leads on to the self__ key with 4, an empty
    // plain key to the full__ key with 5. Only when no key helps is it 3.
    const std::vector<Case> cases = {
        {{{"detail_stitch_batch_size", "20"}}, 12},
        {{{"detail_stitch_batch_size", 0}}, 1},
        {{{"detail_stitch_batch_size", "abc"}, {"self__detail_stitch_batch_size", "4"}}, 4},
        {{{"detail_stitch_batch_size", ""}, {"full__detail_stitch_batch_size", "5"}}, 5},
        {Json::object(), 3},
    };
    for (const auto& c : cases) EXPECT_EQ(detail_stitch_batch_size(c.config), c.size) << c.config.dump();
}

TEST(DetailPageRules, SupplySideImages) {
    // A marker is a piece of a URL and may include a path. The second one therefore accepts the
    // host only together with img/ibank, and the same host with kf is refused.
    const std::vector<std::string> markers = {"supply.test", "cdn.test/img/ibank"};
    // Tag and attribute names in capitals, blanks around the equals sign, single quotes and a host
    // in mixed case must all still match.
    EXPECT_TRUE(detail_html_has_supply_domain_images(R"(<IMG alt="" SRC = 'https://X.Supply.Test/1.jpg'>)", markers));
    EXPECT_TRUE(detail_html_has_supply_domain_images("<p></p><img\nsrc=\"//cdn.test/img/ibank/2.jpg\"/>", markers));
    EXPECT_FALSE(detail_html_has_supply_domain_images(R"(<img src="https://cdn.test/kf/2.jpg"/>)", markers));
    // Only the first src of a tag counts; data-src is another attribute.
    EXPECT_FALSE(detail_html_has_supply_domain_images(R"(<img data-src="https://supply.test/1.jpg" src="https://bed/1.jpg">)", markers));
    // A marker in the text of the page says nothing about its pictures, so only img sources are
    // looked at.
    EXPECT_FALSE(detail_html_has_supply_domain_images("<p>supply.test</p>", markers));
    EXPECT_FALSE(detail_html_has_supply_domain_images("", markers));
    // Pins just the number of built-in markers; adding or removing one means changing this figure
    // too.
    EXPECT_EQ(default_supply_image_markers().size(), 8u);
}

// Detail HTML rules and the detail settings: violation words, the image limit, the content test,
// the boilerplate clean-up with balanced <div> removal, publishable image-bed URLs, the
// detail-translation decision, the finalising switches and the title wait, the last ones on an
// engine without a browser.
#include "images/detail_editor.h"
#include "images/detail_rules.h"
#include "foundation/config.h"
#include "foundation/text_util.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::images;

namespace {

// Takes the words from the configuration itself, so the tests run on the list the program uses.
// Each entry has to be a JSON string, because get<std::string>() throws on anything else.
std::vector<std::string> builtin_words() {
    std::vector<std::string> out;
    for (const auto& w : config::DETAIL_PAGE_CONFIG()["violation_words"]) out.push_back(w.get<std::string>());
    return out;
}

// Counts matches that do not overlap, going on after the end of each one. The part must not be
// empty: the search would then find it at the same place again and never end.
int count(const std::string& s, const std::string& part) {
    int n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
    return n;
}

// Searches the whole run log for a piece of text, so a caller may pass only a part of a logged
// line.
bool in_run_log(engine::test::TestEngine& t, const std::string& line) {
    return t->get_run_log_text().find(line) != std::string::npos;
}

}  // namespace

TEST(DetailRules, ViolationWordsComeOutOfTheTextOnly) {
    // Merging with an empty user list still matters, because it folds the spellings that differ
    // only in case.
    const auto words = merge_violation_words(builtin_words(), {});
    struct Case {
        std::string html;
        std::string want;
        std::vector<std::string> found;
    };
    // The found words come longest first and not in page order, and each is listed once: in the
    // last row 微信 comes first in the text and occurs twice, yet 全网最低 leads the list. They are
    // given in the list's own spelling, so REPLICA is recorded as replica. The two blanks left
    // between the removed words shrink to one.
    const std::vector<Case> cases = {
        // Longest first: 全球第一 goes as a whole and 第一 is not recorded.
        {"<p>全球第一 quality</p>", "<p> quality</p>", {"全球第一"}},
        // ASCII words in any case; the blank before bag stays.
        {"<p>REPLICA bag</p>", "<p> bag</p>", {"replica"}},
        {"<p>QQ号</p>", "<p>号</p>", {"QQ"}},
        // Attributes are never touched.
        {R"(<img alt="全球第一 replica" src="https://x/1.jpg">)", R"(<img alt="全球第一 replica" src="https://x/1.jpg">)", {}},
        {"<p>加微信  全网最低</p><p>微信</p>", "<p>加 </p><p></p>", {"全网最低", "微信"}},
    };
    for (const auto& c : cases) {
        auto [html, found] = remove_violation_words_from_html(c.html, words);
        EXPECT_EQ(html, c.want) << c.html;
        EXPECT_EQ(found, c.found) << c.html;
    }
}

TEST(DetailRules, UserViolationWordsJoinTheBuiltInListWithoutRepeats) {
    const auto builtin = builtin_words();
    // The counts below depend on this figure: 40 entries less four folded pairs make 36. If the
    // configured list changes, both numbers have to follow.
    ASSERT_EQ(builtin.size(), 40u);
    const auto base = merge_violation_words(builtin, {});
    EXPECT_EQ(base.size(), 36u);  // WeChat/wechat, QQ/qq, whatsapp/WhatsApp, VX/vx fold into one each
    // Full-width and ASCII commas and semicolons separate words, and so do line feeds. Blanks
    // around a word are trimmed, and empty pieces, as between two semicolons, are dropped.
    EXPECT_EQ(split_user_violation_words("WeChat；代购\n\n ,仿冒;; 刷单，"),
              (std::vector<std::string>{"WeChat", "代购", "仿冒", "刷单"}));
    const auto merged = merge_violation_words(builtin, split_user_violation_words("WeChat；代购"));
    // WeChat is already in the built-in list in some casing, so just one of the two user words is
    // new.
    ASSERT_EQ(merged.size(), base.size() + 1);
    EXPECT_EQ(merged.back(), "代购");

    // The same rule read from the settings through the editor: the full__ key is found, and WECHAT
    // is again no new word.
    engine::test::TestEngine t(Json{{"full__detail_violation_words", "代购,WECHAT"}});
    DetailEditor ed(*t);
    const auto got = ed._get_detail_violation_words();
    EXPECT_EQ(got.size(), base.size() + 1);
    EXPECT_EQ(got.back(), "代购");
}

TEST(DetailRules, ImageLimitDeletesTagsBeyondItAndKeepsWrappers) {
    std::string html;
    // Every picture has a wrapper and a number of its own, so the checks can tell which ones went.
    // Capitals and a line feed inside the tag make sure that the tag search copes with both.
    for (int i = 1; i <= 45; ++i) html += "<div class=\"w\"><IMG src=\"https://x/" + std::to_string(i) + ".jpg\"\n/></div>";
    auto [out, removed] = limit_detail_html_images(html, 40);
    // 45 pictures less the limit of 40 leave 5 to delete, taken from the end: picture 40 stays and
    // 41 goes, while all 45 wrappers remain.
    EXPECT_EQ(removed, 5);
    EXPECT_EQ(count_img_tags(out), 40);
    EXPECT_EQ(count(out, "<div class=\"w\">"), 45);
    EXPECT_NE(out.find("/40.jpg"), std::string::npos);
    EXPECT_EQ(out.find("/41.jpg"), std::string::npos);
    // A page with exactly as many pictures as allowed loses none.
    EXPECT_EQ(limit_detail_html_images(html, 45).second, 0);

    struct Case {
        Json config;
        int want;
    };
    // Numbers below 1 are raised to 1, as with 0 and -3, whereas text and fractions count as
    // unreadable and give the default of 40. An empty plain key passes the search on to the self__
    // key, whose value is trimmed before it is read.
    const std::vector<Case> cases = {
        {Json::object(), 40},
        {{{"detail_max_images", "0"}}, 1},
        {{{"detail_max_images", "abc"}}, 40},
        {{{"detail_max_images", "2.5"}}, 40},
        {{{"detail_max_images", ""}, {"self__detail_max_images", " 12 "}}, 12},
        {{{"full__detail_max_images", "-3"}}, 1},
        {{{"haituo__detail_max_images", "7"}}, 40},  // only the plain, self__ and full__ forms count
    };
    for (const auto& c : cases) {
        engine::test::TestEngine t(c.config);
        EXPECT_EQ(DetailEditor(*t)._get_detail_max_images(), c.want) << c.config.dump();
    }
}

TEST(DetailRules, MeaningfulContent) {
    // A page has content if there is text outside the tags or a picture with a usable source.
    // Embedded data, the addImg placeholder and a blank source do not make a picture usable.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"  \n ", false},
        {"<p>&nbsp;</p>", true},  // the entity counts as text
        {"<div> <br/> </div>", false},
        {R"(<div><img src="data:image/png;base64,AAAA"></div>)", false},
        {R"(<img src="https://erp.example/static/pic/addImg.png">)", false},
        {R"(<img src="  ">)", false},
        {R"(<img class="a" src='https://cdn.example/1.jpg'/>)", true},
        {"<div>\n<span>好</span></div>", true},
    };
    for (const auto& [html, want] : cases) EXPECT_EQ(detail_source_has_meaningful_content(html), want) << html;
}

TEST(DetailRules, BalancedDivRemoval) {
    // The block starts at index 1, after the a. Its nested divs, in mixed case, raise and lower
    // the depth, so the third end tag is the one that closes it; b and the next div must stay.
    const std::string html = R"(a<div id="x"><DIV>1</div><div>2</Div></div>b<div>c</div>)";
    EXPECT_EQ(remove_balanced_div_block(html, 1), "ab<div>c</div>");
    // When the start tag is never finished or the matching end tag is missing, the input comes
    // back unchanged instead of losing everything up to its end.
    EXPECT_EQ(remove_balanced_div_block("a<div id=\"x\"<p>", 1), "a<div id=\"x\"<p>");          // no ">"
    EXPECT_EQ(remove_balanced_div_block("a<div><div>x</div>", 1), "a<div><div>x</div>");        // no end tag
    // The pattern is matched without regard to case and across the line break inside the tag, so
    // class="K" is found as well. The count is 2 because the div nested in the second block goes
    // with it and is not counted on its own.
    auto [out, n] = remove_div_blocks_matching(R"(<div class="k">1</div><p>m</p><div
 class="K">2<div>3</div></div>)",
                                               R"(<div\b[^>]*class="k"[^>]*>)");
    EXPECT_EQ(out, "<p>m</p>");
    EXPECT_EQ(n, 2);
}

TEST(DetailRules, BoilerplateCleanUp) {
    // Eight levels are as many as the clean-up can clear, since each pass takes off one level from
    // the inside. This block must therefore vanish completely, while the ninth level added below
    // remains.
    std::string nested;
    for (int i = 0; i < 8; ++i) nested += "<div>";
    nested += " ";
    for (int i = 0; i < 8; ++i) nested += "</div>";
    // One sample of each kind of boilerplate, mixed with the three things that must survive: the
    // list item 好, the paragraph 文字 and the picture. The last two lose only an attribute each and
    // keep class and src.
    const std::string html = "<STYLE>\n.a{}\n</style><script>x()</script>" + std::string(R"(<hr class="a-divider bucketDivider">)") +
                             R"(<input type="hidden" autocomplete='on'>)" +
                             R"(<span class="aok-hidden">
hidden</span>)" + R"(<div id="apm-brand-story-carousel"><div>card</div></div>)" +
                             R"(<div cel_widget_id="aplus-brand-story-card-1"><p>c</p></div>)" +
                             R"(<ol class="a-carousel"><li>1</li></ol>)" +
                             "<ul><li>&nbsp;</li><li>好</li></ul><p> </p><p>\u00a0</p>" +
                             R"(<div role="listitem"> </div><div style="clear: both"></div>)" + nested +
                             R"(<p class="t" data-a-carousel-options='{"a":1}'>文字</p>)" +
                             R"(<img referrerpolicy="no-referrer" src="https://x/1.jpg">)" + "\n\n\n\n";
    auto [out, st] = clean_aplus_boilerplate_html(html);
    // Nothing is left between the survivors, and the line feeds at the end of the page are gone
    // too.
    EXPECT_EQ(out, R"(<ul><li>好</li></ul><p class="t">文字</p><img src="https://x/1.jpg">)");
    EXPECT_EQ(st.styles, 1);
    EXPECT_EQ(st.scripts, 1);
    EXPECT_EQ(st.hr_dividers, 1);
    EXPECT_EQ(st.hidden_inputs, 1);
    EXPECT_EQ(st.hidden_spans, 1);
    // The three are recognised in different ways: one by its id, one by its cel_widget_id and one
    // as a list with the carousel class.
    EXPECT_EQ(st.carousel_blocks, 3);
    // This is not the number of elements that went: one list item, two paragraphs and ten divs
    // were empty and are all gone from the result. Do not read the figure as a count of single
    // elements.
    EXPECT_EQ(st.empty_nodes, 5);
    EXPECT_GT(st.chars_removed, 0);

    // Nine levels of empty divs: eight passes leave the outermost one.
    std::string deep = "<div>" + nested + "</div>";
    EXPECT_EQ(clean_aplus_boilerplate_html(deep).first, "<div></div>");
    // A carousel without its end tag stays where it is.
    const std::string open = R"(<div id="apm-brand-story-carousel"><p>x</p>)";
    EXPECT_EQ(clean_aplus_boilerplate_html(open).first, open);
    // A blank page is returned as it is, without trimming, and the statistics stay at zero.
    auto [blank, none] = clean_aplus_boilerplate_html("  ");
    EXPECT_EQ(blank, "  ");
    EXPECT_EQ(none.chars_removed, 0);
}

TEST(DetailRules, PublishableUrls) {
    // The host is taken out of the base URL without scheme, port and path, and in lower case.
    EXPECT_EQ(imagebed_base_domain(Json{{"base_url", "https://Img.Example.com:8443/smt/"}}), "img.example.com");
    // An explicit base_domain wins over the host of base_url and is trimmed and lowered in the
    // same way.
    EXPECT_EQ(imagebed_base_domain(Json{{"base_url", "https://a.example"}, {"base_domain", " Example.COM "}}), "example.com");
    EXPECT_EQ(imagebed_base_domain(Json::object()), "");
    const std::string d = "img.example.com";
    // Both http and https are accepted, in any case. The scheme has to be there: the next links
    // have the right host but start with // or ftp and are refused.
    EXPECT_TRUE(is_publishable_bed_url("HTTPS://IMG.EXAMPLE.COM/SMT/A.JPG", d));
    EXPECT_TRUE(is_publishable_bed_url("http://img.example.com/a.jpg", d));
    EXPECT_FALSE(is_publishable_bed_url("//img.example.com/a.jpg", d));
    EXPECT_FALSE(is_publishable_bed_url("ftp://img.example.com/a.jpg", d));
    EXPECT_FALSE(is_publishable_bed_url("https://cdn.other.com/a.jpg", d));
    EXPECT_FALSE(is_publishable_bed_url("https://img.example.com/a.jpg", ""));

    engine::test::TestEngine t;
    DetailEditor ed(*t);
    // The domain is set on the editor directly, because this engine was given no image-bed
    // settings.
    ed.bed_domain = "img.example.com";
    EXPECT_TRUE(ed._smt_is_publishable_cos_url("HTTPS://IMG.EXAMPLE.COM/a.jpg"));
    // Without an image processor nothing is uploaded: the URL is made absolute and returned.
    EXPECT_EQ(ed._smt_upload_url_to_cos_if_needed(" //cdn.other.com/a.jpg ", "详情图"), "https://cdn.other.com/a.jpg");
    // Blank entries are dropped, and a link that is already publishable passes through unchanged.
    EXPECT_EQ(ed._smt_ensure_publishable_urls({"", "  ", "https://img.example.com/b.jpg"}, "详情图"),
              std::vector<std::string>{"https://img.example.com/b.jpg"});
}

TEST(DetailRules, DetailTranslationDecision) {
    // Both credentials are needed. The third row blanks the second one, which turns the decision
    // off although the switch is on.
    const Json account{{"user_key", "u"}, {"img_trans_key", "k"}};
    struct Case {
        Json config;
        std::string mode;
        Json account;
        bool want;
    };
    // Three things must hold together: the translation switch is on, both credentials are filled,
    // and either the mode is xiangji or the separate switch for detail images is on. Thus original
    // with the first switch alone gives false, while main with both gives true. The last row finds
    // both switches under their self__ keys.
    const std::vector<Case> cases = {
        {{{"xiangji_image_translate_enabled", true}}, "xiangji", account, true},  // detail_optimize_enabled is always on
        {{{"xiangji_image_translate_enabled", "0"}}, "xiangji", account, false},
        {{{"xiangji_image_translate_enabled", "1"}}, "xiangji", Json{{"user_key", "u"}, {"img_trans_key", " "}}, false},
        {{{"xiangji_image_translate_enabled", "1"}}, "original", account, false},
        {{{"xiangji_image_translate_enabled", "1"}, {"xiangji_translate_detail_images", "on"}}, "main", account, true},
        {{{"self__xiangji_image_translate_enabled", "yes"}, {"self__xiangji_translate_detail_images", true}},
         "original",
         account,
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(should_use_xiangji_detail_translate(c.config, "self", c.mode, c.account), c.want)
            << c.config.dump() << " " << c.mode;

    // The engine's gate and the OCR pipeline ask the same decision (mode from the settings).
    engine::test::TestEngine t(Json{{"xiangji_image_translate_enabled", "1"}, {"detail_optimize_mode", "XJ_DETAIL"}});
    DetailEditor ed(*t);
    // The account is set on the editor and not through the settings. The switch for detail images
    // is not set here either, so the gate can open only because XJ_DETAIL, in capitals, is
    // accepted as a translating mode.
    ed.xiangji_account = account;
    ed.ocr.available = [] { return true; };
    EXPECT_TRUE(ed._should_use_xiangji_detail_translate());
    EXPECT_TRUE(ed._smt_use_detail_ocr_pipeline());
    // The decision itself does not change here; the pipeline also needs a working OCR, and without
    // it the answer is false.
    ed.ocr.available = [] { return false; };
    EXPECT_FALSE(ed._smt_use_detail_ocr_pipeline());
}

TEST(DetailRules, FinaliseSwitches) {
    // Two text modules, one with the meaningless abc and one with a real sentence, let the rows
    // tell the clean-up of useless text from the removal of all text.
    const std::string page = "<div id=\"offer-template-0\">&nbsp;</div>\n"
                             "<div class=\"detailmodule_text\"><p>abc</p></div>\n"
                             "<div class=\"detailmodule_text\"><p>纯棉面料，柔软透气</p></div>\n"
                             "<div class=\"detailmodule_image\"><img src=\"https://x/1.jpg\"/></div>";
    struct Case {
        Json config;
        bool useless_gone;
        bool text_gone;
    };
    // The flags say whether abc and whether the real sentence must be gone. By default just abc
    // goes, with the clean-up off both stay, and with images only both go. The picture has to
    // survive in every row.
    const std::vector<Case> cases = {
        {Json::object(), true, false},  // clean-up of useless text is on by default
        {{{"detail_images_only", false}, {"detail_clean_useless_text", "0"}}, false, false},
        {{{"self__detail_images_only", "1"}}, true, true},
    };
    for (const auto& c : cases) {
        engine::test::TestEngine t(c.config);
        const std::string out = DetailEditor(*t)._finalize_detail_html(page);
        // Comparing absence with the flag checks both directions: text that should go must be
        // missing, and text that should stay must still be there.
        EXPECT_EQ(out.find("<p>abc</p>") == std::string::npos, c.useless_gone) << c.config.dump() << out;
        EXPECT_EQ(out.find("纯棉面料") == std::string::npos, c.text_gone) << c.config.dump() << out;
        EXPECT_NE(out.find("https://x/1.jpg"), std::string::npos) << out;
    }
    engine::test::TestEngine t;
    // A blank page comes back as it is and gets no modules or wrappers.
    EXPECT_EQ(DetailEditor(*t)._finalize_detail_html("  "), "  ");
}

TEST(DetailRules, TitleWaitIsClampedAndLocatorsExpand) {
    // Waits are kept within 10 to 120 seconds, but 0 counts as not set and gives 30, not the lower
    // limit.
    EXPECT_EQ(clamp_title_wait_seconds(5), 10);
    EXPECT_EQ(clamp_title_wait_seconds(300), 120);
    EXPECT_EQ(clamp_title_wait_seconds(0), 30);
    // Both arguments are split at the bar and trimmed, and joined in order; b occurs in both and
    // is kept once, at its first place.
    EXPECT_EQ(engine::AutomationEngine::_expand_step_locators("a | b", "b|c"), (std::vector<std::string>{"a", "b", "c"}));

    // No browser: every pass reads nothing, and the wait of 5 s lasts 10 s of engine time.
    engine::test::TestEngine t;
    // No run is started in this test, so the flag is set by hand before the wait.
    t->is_running = true;
    DetailEditor ed(*t);
    const double start = t.clock->now();
    EXPECT_FALSE(ed._wait_and_get_product_title("//input[@id='t']", "", 5));
    EXPECT_TRUE(in_run_log(t, "⏳ 等待原标题加载（最多 10 秒，每 0.5 秒检测一次）…"));
    EXPECT_TRUE(in_run_log(t, "   … 标题仍为空，继续等待（已等待约 0 秒）"));
    // The time is read from the test engine's clock. The tolerance is a little more than one
    // checking step of 0.5 s, so one pass more or less does not matter.
    EXPECT_NEAR(t.clock->now() - start, 10.0, 0.6);
    // A locator made only of a separator expands to nothing. That is reported as an error for the
    // missing locator, apart from the case of a title that stays empty.
    EXPECT_FALSE(ed._wait_and_get_product_title(" | ", "", 5));
    EXPECT_TRUE(t.logs.has("❌ 未配置标题输入框定位器", engine::LogLevel::Error));
}

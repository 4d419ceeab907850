// Pure rules of the workflow client: retry classes, harvesting image addresses from workflow
// output, the asset and success tests, the token's host rule, and the OCR reply reading and
// text tests.
#include "services/coze_ocr.h"
#include "services/coze_workflow.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::services;

using Urls = std::vector<std::string>;

// The lists sit on both sides of the limits: 499 is refused and 500 retried, and 599 still counts
// as a server error. Of the 4xx codes tried, only 408 and 429 earn a retry; a refused login (401,
// 403) does not.
TEST(CozeRules, RetryClasses) {
    for (int s : {408, 429, 500, 502, 503, 599}) EXPECT_TRUE(_should_retry_http(s)) << s;
    for (int s : {200, 400, 401, 403, 404, 499}) EXPECT_FALSE(_should_retry_http(s)) << s;
    // The same code may come as a number, as a whole-valued float or as padded text, and each form
    // has to match: " 700012006 " is trimmed and 5001.0 equals 5001. Text is held to stricter
    // rules than numbers, since "5000.0" is refused below.
    for (const Json& c : {Json(5000), Json(5001), Json("5000"), Json(" 700012006 "), Json(700012007), Json(5001.0)})
        EXPECT_TRUE(_coze_business_code_retryable(c)) << c.dump();
    // A number beyond the whole numbers (2.2e28 from a damaged reply) is no code.
    for (const Json& c : {Json(4000), Json("busy"), Json(nullptr), Json("5000.0"), Json(true), Json::array({5000}),
                          Json(2.2222222222222222e28), Json(-1e19)})
        EXPECT_FALSE(_coze_business_code_retryable(c)) << c.dump();
    // The hint is one fixed sentence. Neither the code 4000 nor the detail after the colon is
    // passed on to the user.
    EXPECT_EQ(_coze_error_user_hint("工作流业务错误 code=4000: x"), "改图失败，请稍候重试");
}

TEST(CozeRules, NumberedLineCleaning) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://a.example/x.png", "https://a.example/x.png"},
        {"  https://a.example/x.png, next", "https://a.example/x.png"},
        {"https://a.example/x.png；", "https://a.example/x.png"},
        {"1. https://a.example/1.png", "https://a.example/1.png"},
        {"2、https://a.example/2.png", "https://a.example/2.png"},
        {"（1）https://a.example/p.png，", "https://a.example/p.png"},
        {"(12) - https://a.example/q.png.", "https://a.example/q.png"},
        {"① https://a.example/c1.png", "https://a.example/c1.png"},
        {"⑫：https://a.example/c12.png", "https://a.example/c12.png"},
        {"【图片】 链接 https://a.example/r.png] 其余", "https://a.example/r.png"},
        {"3. 结果见 <https://a.example/s.png>", "https://a.example/s.png"},
        {"see 'http://a.example/t.png'", "http://a.example/t.png"},
        {"⑬ https://a.example/x.png", "https://a.example/x.png"},  // not a numbering, but rule 4 finds it
        {"HTTPS://A.EXAMPLE/X.PNG", ""},                            // the scheme is matched as written
        {"1. no address", ""},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(_clean_numbered_url_line(in), want) << in;
}

// One function takes whatever shape the output member has: lines of text, a list, a map, or JSON
// text of either. Values that can hold no address give an empty list, not an error.
TEST(CozeRules, OutputValues) {
    const std::string u1 = "https://a.example/1.png", u2 = "https://a.example/2.png";
    // Both kinds of line break split the text, each line is cleaned of its own number, and the
    // blank lines at the end add no empty entries.
    EXPECT_EQ(_extract_urls_from_output_value("1. " + u1 + "\r\n2、" + u2 + "\n\n"), (Urls{u1, u2}));
    EXPECT_EQ(_extract_urls_from_output_value(" " + u1 + " "), Urls{u1});
    // Entries that are no address are passed over and do not end the reading: of the five, the
    // number, the empty text and "x" drop out, and u2 behind them is still found.
    EXPECT_EQ(_extract_urls_from_output_value(Json::array({u1, 5, "", "x", u2})), (Urls{u1, u2}));
    // `url` is read ahead of `imageUrl`. The map writes `imageUrl` first, and it also sorts first,
    // so the order u1, u2 can only come from a fixed order of member names. The second map has an
    // empty `output` and adds nothing.
    EXPECT_EQ(_extract_urls_from_output_value(Json::array({{{"imageUrl", u2}, {"url", u1}}, {{"output", ""}}})),
              (Urls{u1, u2}));
    // JSON text of a list, and of a map (deep search).
    EXPECT_EQ(_extract_urls_from_output_value(Json::array({u1, u2}).dump()), (Urls{u1, u2}));
    // The repeat stays in the result. Dropping repeats is left to extract_bg_workflow_urls and
    // extract_image_urls_from_workflow_response, which return an address once.
    EXPECT_EQ(_extract_urls_from_output_value(Json({{"x", {{"images", Json::array({u1})}}}}).dump()), (Urls{u1, u1}));
    // Any web address counts in text, only image addresses in maps.
    EXPECT_EQ(_extract_urls_from_output_value("https://a.example/page"), Urls{"https://a.example/page"});
    EXPECT_TRUE(_extract_urls_from_output_value(Json({{"k", "https://a.example/page"}})).empty());
    EXPECT_TRUE(_extract_urls_from_output_value(nullptr).empty());
    EXPECT_TRUE(_extract_urls_from_output_value(42).empty());

    // Deep collection visits a listed member twice.
    Urls out;
    _collect_urls_from_obj(Json({{"output", Json::array({u1})}}), out);
    EXPECT_EQ(out, (Urls{u1, u1}));
    out.clear();
    // The list entry is text that itself holds a JSON map, so the search has to parse it on the
    // way down. "x" under `url` is no address and is dropped, while the padded value under `data`
    // comes out trimmed.
    _collect_urls_from_obj(Json({{"a", {{"b", Json::array({"{\"url\": \"x\", \"data\": \" " + u2 + " \"}"})}}}}), out);
    EXPECT_EQ(out, Urls{u2});

    // Text that parses is replaced by its value, even with blanks around it. Text that does not
    // parse, and any value that is not text, comes back unchanged, so a caller can pass any member
    // through without checking it first.
    EXPECT_EQ(_parse_nested_json(" [1] "), Json::array({1}));
    EXPECT_EQ(_parse_nested_json("{broken}"), Json("{broken}"));
    EXPECT_EQ(_parse_nested_json(7), Json(7));
}

// An address passes by its file ending, by a marker in its path or host, or by an id in UUID form.
// The ending is looked for before the query, as in a.JPG?x=1. Without an http or https scheme even
// a .png is refused.
TEST(CozeRules, ImageAddressTest) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://x.example/a.JPG?x=1", true},
        {"http://x.example/a.webp", true},
        {"https://x.example/smt/abc", true},
        {"https://bucket-1.cos.ap-guangzhou.example/k", true},
        {"https://x.example/api/file_download/9", true},
        {"https://x.example/download/9", true},
        {"https://cdn.myqcloud.com/k", true},
        {"https://x.example/f/0a1b2c3d-0000-4abc-8def-0123456789ab", true},
        {"https://x.example/f/0A1B2C3D-0000-4ABC-8DEF-0123456789AB", true},  // lower-cased first
        {"https://x.example/page", false},
        {"ftp://x.example/a.png", false},
        {"x.example/a.png", false},
    };
    for (const auto& [u, want] : cases) EXPECT_EQ(_looks_like_image_url(u, {}), want) << u;
    // Nothing in /v/1 fits the shapes in the table, so this address passes through the host list
    // given as second argument.
    EXPECT_TRUE(_looks_like_image_url("https://relay.example/v/1", {"relay.example"}));
}

TEST(CozeRules, AssetTestAndTokenHosts) {
    EXPECT_TRUE(is_coze_workflow_asset_url(" HTTPS://S.COZE.CN/x "));
    EXPECT_TRUE(is_coze_workflow_asset_url("https://evil.example/file_download/1"));
    EXPECT_TRUE(is_coze_workflow_asset_url("https://p3-sign.byteimg.com/a"));
    EXPECT_FALSE(is_coze_workflow_asset_url("https://img.example/a.png"));
    // The host is one that passes with a scheme, so the missing scheme alone makes the difference.
    EXPECT_FALSE(is_coze_workflow_asset_url("//s.coze.cn/a"));

    CozeClientSettings s;
    // Set before the client is built from the settings. The img.relay.example row depends on it
    // and shows that a subdomain of the relay counts too.
    s.relay_domain = "relay.example";
    CozeWorkflowClient c(s);
    // A host matches when it equals a listed domain or ends in a dot and that domain. So
    // evilcoze.cn fails although it ends in "coze.cn", and coze.cn.evil.example fails because the
    // domain stands at the front. Capitals and a final dot, as in S.COZE.CN., do not matter.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://s.coze.cn/a.png", true},
        {"https://coze.com/a", true},
        {"https://p9-sign.byteimg.com/obj", true},
        {"https://ark-content.volces.com/x", true},
        {"https://img.relay.example/x", true},
        {"https://S.COZE.CN./a", true},
        {"http://s.coze.cn/a.png", false},                       // plain http never gets it
        {"https://evil.example/file_download/1", false},         // the marker alone is not enough
        {"https://coze.cn.evil.example/a", false},
        {"https://evilcoze.cn/a", false},
        {"https://evil.example/?u=https://s.coze.cn/", false},
        {"https://s.coze.cn@evil.example/a", false},             // user part, then the real host
        {"https://evil.example#@s.coze.cn", false},
        {"not a url", false},
    };
    for (const auto& [u, want] : cases) EXPECT_EQ(c.sends_token_to(u), want) << u;
    // The user part, the port and everything from the path on are cut away, and what is left is
    // lower-cased. The host rule above needs exactly this bare form to compare.
    EXPECT_EQ(url_host("https://User:pw@Img.Example:8443/p?q#f"), "img.example");
}

TEST(CozeRules, SuccessTest) {
    // The public domain is written with capitals, a scheme and a final slash, while the rows below
    // use the plain lower-case host. Both sides must be brought to one form before they are
    // compared.
    const Json bed = {{"base_url", "https://fallback.example/"}, {"tencent_cos", {{"public_domain", "HTTPS://Img.Shop.Example/"}}}};
    const std::string src = "https://src.example/a.jpg";
    struct Case {
        std::string result, source;
        bool want;
    };
    // A result must differ from its source as well as lie on an accepted host. The row with r.jpg/
    // is on the public domain and still fails, because a final slash does not make it a new
    // address. An empty source leaves nothing to compare with, so the host decides. Hosts with a
    // "cos" part pass without being the public domain.
    for (const Case& k : std::vector<Case>{
             {"https://img.shop.example/smt/r.jpg", src, true},
             {" https://img.shop.example/smt/r.jpg ", "", true},
             {"https://b-1.cos.ap-guangzhou.myqcloud.com/r.jpg", src, true},
             {"https://x.cos.example/r.jpg", src, true},
             {"https://img.shop.example/smt/r.jpg/", "https://img.shop.example/smt/r.jpg", false},
             {src, src, false},
             {"https://other.example/r.jpg", src, false},
             {"", src, false},
             {"img.shop.example/r.jpg", src, false},
         })
        EXPECT_EQ(is_coze_bg_success_url(k.result, k.source, bed), k.want) << k.result;
    // Without a public domain the image bed's base address serves.
    const Json only_base = {{"base_url", "https://fallback.example/"}};
    EXPECT_TRUE(is_coze_bg_success_url("https://fallback.example/x.jpg", src, only_base));
    // An empty image bed record accepts nothing by domain.
    EXPECT_FALSE(is_coze_bg_success_url("https://other.example/r.jpg", src, Json::object()));
}

// Here `data` is JSON text, not a map, so its `output` appears after a second parse. The batch
// reader drops the repeated u1 and keeps the order of first sight; the cutout reader keeps the
// repeat.
TEST(CozeRules, BatchAndCutoutReaders) {
    const std::string u1 = "https://img.example/1.png", u2 = "https://img.example/2.png";
    const Json gemini = {{"code", 0}, {"data", Json({{"output", "1. " + u1 + "\n2. " + u2 + "\n" + u1}}).dump()}};
    EXPECT_EQ(extract_bg_workflow_urls(gemini, "gemini"), (Urls{u1, u2}));
    // The third argument limits the number of addresses; the first one found is kept.
    EXPECT_EQ(extract_bg_workflow_urls(gemini, "gemini", 1), Urls{u1});
    EXPECT_EQ(extract_sku_cutout_output_urls(gemini, 0), (Urls{u1, u2, u1}));
    EXPECT_EQ(extract_sku_cutout_output_urls(gemini, 2), (Urls{u1, u2}));
    // A limit below zero acts like 0, which means no limit: all three entries return, the repeat
    // included.
    EXPECT_EQ(extract_sku_cutout_output_urls(gemini, -4), (Urls{u1, u2, u1}));
    // gpt-image reads `url` first, Gemini `output` first.
    const Json both = {{"data", {{"output", u1}, {"url", u2}}}};
    // The provider name settles only the order here. Both members are read in either case, so a
    // caller that takes just the first address gets a different image for each provider.
    EXPECT_EQ(extract_bg_workflow_urls(both, "gemini"), (Urls{u1, u2}));
    EXPECT_EQ(extract_bg_workflow_urls(both, "gpt_image_2"), (Urls{u2, u1}));
    // Nothing under the members: the deep search of `data`, then of the whole reply.
    EXPECT_EQ(extract_bg_workflow_urls({{"data", {{"nested", {{"images", Json::array({u2})}}}}}}, "seedream"), Urls{u2});
    // Empty text under `data` yields no address, so the search moves on to the whole reply and
    // finds `result`.
    EXPECT_EQ(extract_bg_workflow_urls({{"data", ""}, {"result", u1}}, "gemini"), Urls{u1});
    EXPECT_EQ(extract_bg_workflow_urls({{"data", Json::array({u1, u2})}}, "gemini"), (Urls{u1, u2}));
    EXPECT_TRUE(extract_bg_workflow_urls({{"code", 0}}, "gemini").empty());
    EXPECT_EQ(extract_image_urls_from_workflow_response({{"data", {{"images", Json::array({u1, u1, u2})}}}}),
              (Urls{u1, u2}));
}

// The values fit 90 s an image from two images on: 2 give 180 and 4 give 360, while 10 would give
// 900 and are held at 600. A timeout passed by the caller wins over this (45 stays 45), but 0
// counts as not given.
TEST(CozeRules, CutoutCallTimeout) {
    EXPECT_EQ(cutout_call_timeout(1, std::nullopt), std::nullopt);  // the client's 300 s
    EXPECT_EQ(cutout_call_timeout(2, std::nullopt), 180.0);
    EXPECT_EQ(cutout_call_timeout(4, std::nullopt), 360.0);
    EXPECT_EQ(cutout_call_timeout(10, std::nullopt), 600.0);
    EXPECT_EQ(cutout_call_timeout(4, 45.0), 45.0);
    EXPECT_EQ(cutout_call_timeout(4, 0.0), 360.0);
}

// ------------------------------------------------------------------------ OCR

TEST(OcrRules, ReplyShapes) {
    const std::string a = "https://img.example/a.jpg", b = "https://img.example/b.jpg", c = "https://img.example/c.jpg";
    // Wraps an output value the way the Gemini reply above has it: `data` is JSON text of a map
    // with `output`, so each row built with it also goes through the second parse.
    auto data_of = [](const Json& output) { return Json{{"code", 0}, {"data", Json({{"output", output}}).dump()}}; };
    // `sent` holds the addresses in the order of the request, which is what pairs a text without
    // an address to its image. `want` is compared as a whole map, so an extra entry fails the row
    // too.
    struct Case {
        const char* name;
        Json reply;
        Urls sent;
        UrlTextMap want;
    };
    // Entries go to the sent addresses by position unless they name a web address. In the third
    // row the first entry names b and is filed there, though b was not sent; the second has an ftp
    // address, so it falls to position two, which is c. Lines of text count only when their number
    // equals that of the addresses: two lines for three images give nothing, as no line can be
    // tied to an image.
    const std::vector<Case> cases = {
        {"list of texts", data_of(Json::array({" 你好 ", "Hello"})), {a, b}, {{a, "你好"}, {b, "Hello"}}},
        {"list longer than sent", data_of(Json::array({"x", "y", "z"})), {a, b}, {{a, "x"}, {b, "y"}}},
        {"list of objects with addresses",
         data_of(Json::array({{{"image", b}, {"ocr_text", Json::array({" l1 ", "", "l2"})}}, {{"src", "ftp://no"}, {"文字", "t"}}})),
         {a, c},
         {{b, "l1\nl2"}, {c, "t"}}},
        {"text lines matching", data_of(std::string("一\r\n\r\n二\n三 ")), {a, b, c}, {{a, "一"}, {b, "二"}, {c, "三"}}},
        {"text lines not matching", data_of(std::string("一\n二")), {a, b, c}, {}},
        {"object for one address", data_of(Json({{"content", " 单张 "}})), {a}, {{a, "单张"}}},
        {"object for two addresses", data_of(Json({{"content", "x"}})), {a, b}, {}},
        {"plain data text is not read as lines", {{"data", "一\n二"}}, {a, b}, {}},
        {"results member", {{"data", {{"output", Json::array()}, {"results", Json::array({"r"})}}}}, {a}, {{a, "r"}}},
        {"reply's own output", {{"data", nullptr}, {"output", Json::array({"o"})}}, {a}, {{a, "o"}}},
        {"data as a list", {{"data", Json::array({"p", "q"})}}, {a, b}, {{a, "p"}, {b, "q"}}},
        {"service form",
         data_of(Json::array({{{"code", 0}, {"msg", "ok"},
                               {"data", {{"results", Json::array({{{"words", Json::array({{{"text", "A"}}, " B "})}},
                                                                  {{"words", Json::array({{{"text", ""}}})}}})}}}}})),
         {a},
         {{a, "A B"}}},
    };
    for (const auto& k : cases) EXPECT_EQ(parse_ocr_reply(k.reply, k.sent), k.want) << k.name;

    // `data` encoded twice: JSON text of JSON text of a map with `output`.
    const Json twice = {{"data", Json(Json({{"output", Json::array({"twice"})}}).dump()).dump()}};
    EXPECT_EQ(parse_ocr_reply(twice, {a}), (UrlTextMap{{a, "twice"}}));

    // An address sent with a query string is found again without it, and both forms are entered.
    const std::string q = "https://img.example/d%E5%9B%BE.jpg?x-oss-process=1#f";
    const UrlTextMap m = parse_ocr_reply(data_of(Json::array({{{"url", q}, {"text", "字"}}})), {q});
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(get_ocr_text("https://img.example/d图.jpg", m), "字");
    EXPECT_EQ(get_ocr_text(q, m), "字");
    // An unknown address gives empty text, the same answer as an image without writing.
    EXPECT_EQ(get_ocr_text("https://img.example/other.jpg", m), "");
}

TEST(OcrRules, NormalFormsAndLanguages) {
    // In turn: blanks trimmed, https: put before the leading //, everything from the first ; ? or
    // # cut, and %20 decoded to a space.
    EXPECT_EQ(normalize_ocr_url(" //img.example/a%20b.jpg;p=1?q=2#f "), "https://img.example/a b.jpg");
    EXPECT_EQ(normalize_ocr_url("https://img.example?q=1"), "https://img.example");
    EXPECT_EQ(normalize_ocr_url("C:/x/a.jpg"), "C:/x/a.jpg");
    // Blanks of every kind in the sample go, also between letters: the plain and no-break space,
    // the zero-width space, the ideographic space and the line break. Text made of nothing else
    // therefore becomes empty, which the has-text checks below rely on.
    EXPECT_EQ(normalize_ocr_text(" a \u00a0b\u200b\u3000c\n"), "abc");

    struct Lang {
        const char* in;
        const char* code;
        const char* label;
    };
    // A language may be given as a code, a short form or its Chinese name, and empty input means
    // Chinese. "fra" comes back upper-cased as both code and label.
    for (const Lang& l : std::vector<Lang>{{"zh-cn", "CHS", "中文"}, {"", "CHS", "中文"}, {" cn ", "CHS", "中文"},
                                           {"简体中文", "CHS", "中文"}, {"中文（繁体）", "CHT", "繁体中文"},
                                           {"英文", "ENG", "英语"}, {"kor", "KOR", "韩语"}, {"fra", "FRA", "FRA"},
                                           {"葡萄牙语", "PT", "葡萄牙语"}}) {
        EXPECT_EQ(normalize_source_lang_code(l.in), l.code) << l.in;
        EXPECT_EQ(source_lang_display_label(l.in), l.label) << l.in;
    }

    struct Script {
        const char* text;
        const char* lang;
        bool want;
    };
    // The match goes by script, not by words. Han characters count for Japanese as well as
    // Chinese, but not for Korean, which needs Hangul. The unknown code XYZ takes letters of any
    // script tried here, yet still refuses blanks and digits.
    for (const Script& s : std::vector<Script>{
             {"包邮", "CHS", true},        {"FREE", "CHS", false},   {"包邮", "ENG", false},
             {"FREE", "eng", true},        {"包邮", "JPN", true},    {"セール", "JPN", true},
             {"包邮", "KOR", false},       {"세일", "KOR", true},    {"ᄀ", "KOR", true},
             {"Скидка", "RUS", true},      {"sale", "RUS", false},   {"É", "DEU", true},
             {"Ñ", "ESP", true},           {"fra", "FRA", true},     {"Скидка", "XYZ", true},
             {" \u200b\u3000 ", "CHS", false}, {" \u200b ", "XYZ", false}, {"１２３", "XYZ", false},
         })
        EXPECT_EQ(ocr_text_matches_source_lang(s.text, s.lang), s.want) << s.text << " / " << s.lang;

    const UrlTextMap map = {{"https://a.example/1.jpg", "Hello"}, {"https://a.example/2.jpg", "\u200b"}};
    EXPECT_TRUE(ocr_map_has_text(map));
    EXPECT_FALSE(url_has_ocr_text("https://a.example/2.jpg", map));
    // One matching member is enough for the group; the address holding just a zero-width space
    // neither helps nor blocks it.
    EXPECT_TRUE(group_has_source_lang_ocr_text({"https://a.example/2.jpg", "https://a.example/1.jpg"}, map, "ENG"));
    EXPECT_FALSE(group_has_chinese_ocr_text({"https://a.example/1.jpg"}, map));
    EXPECT_FALSE(ocr_map_has_chinese(map));
    // "Hello" passes for German because both languages use Latin letters; the check cannot tell
    // them apart.
    EXPECT_TRUE(ocr_map_has_source_lang(map, "DEU"));
}

TEST(OcrRules, AvailabilityNeedsOnlyTheWorkflowId) {
    // Runs in a process of its own (one test program), so the flag starts unset.
    EXPECT_FALSE(ocr_available_for("  "));
    EXPECT_FALSE(ocr_available_for(""));
    // This call sets the flag, so the two refusals have to stay above it. The empty id refused
    // there is accepted on the next line.
    EXPECT_TRUE(ocr_available_for("7000000000000000005"));
    EXPECT_TRUE(ocr_available_for(""));  // once ready, ready for the process
}

TEST(CozeRules, DeeplyNestedRepliesAreSearchedWithinBounds) {
    const std::string url = "https://img.example/deep.png";
    // 200000 levels of {"data": ...}: far past any stack, and doubling at every level.
    Json deep = url;
    // Each level is moved into the next. Copying, as the small loop further down does, would
    // duplicate the whole tree at every step, about 20 billion levels in total.
    for (int i = 0; i < 200000; ++i) {
        Json next = Json::object();
        next["data"] = std::move(deep);
        deep = std::move(next);
    }
    std::vector<std::string> out;
    _collect_urls_from_obj(deep, out);
    // Past the bound the address at the bottom is given up quietly: an empty list, no exception
    // and no crash.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(_extract_urls_from_output_value(deep).empty());

    // Within the bound, the address is found (once per way of reaching it).
    Json shallow = url;
    for (int i = 0; i < 3; ++i) shallow = Json{{"data", shallow}};
    out.clear();
    _collect_urls_from_obj(shallow, out);
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(out.front(), url);

    // A wide reply within the bound is searched whole.
    Json wide = Json::array();
    for (int i = 0; i < 5000; ++i) wide.push_back("https://img.example/" + std::to_string(i) + ".png");
    out.clear();
    _collect_urls_from_obj(Json{{"items", wide}}, out);
    // Exactly one entry for each address: `items` is not doubled the way `output` was above, and
    // the bound on the search must leave room for 5000 entries side by side.
    EXPECT_EQ(out.size(), 5000u);
}

// Rules of the image-translation, toolbox and image-model clients that need no server.
#include "foundation/text_util.h"
#include "services/edit_result.h"
#include "services/gemini_native_api.h"
#include "services/image_model_clients.h"
#include "services/image_model_common.h"
#include "services/toolbox_client.h"
#include "services/xiangji_translate.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <set>

using namespace quorrel;
using namespace quorrel::services;

TEST(PromptCleaning, ControlCharactersBracesAndBlanks) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Runs of blanks, including the ideographic space U+3000, shrink to one space, while other
    // control characters vanish without leaving a gap, so "a" and "b" join. Text with nothing left
    // falls back to the default sentence. The second input is built from two literals because
    // "\x7fb" in one literal would be read as a single, longer hex escape.
    const std::vector<Case> cases = {
        {"  Put {the} cup\ton a\n\n table  ", "Put the cup on a table"},
        {std::string("a\x01\x08\x0b\x0c\x0e\x1f\x7f") + "b", "ab"},
        {"{ }\x01", "Edit the image as requested."},
        {"", "Edit the image as requested."},
        {"白底\u3000 商品图", "白底 商品图"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_image_prompt(c.in), c.out) << c.in;

    const std::string long_prompt(5000, 'x');
    // The limit is 2000 unless the second argument changes it; the third argument replaces the
    // fallback sentence.
    EXPECT_EQ(clean_image_prompt(long_prompt).size(), 2000u);
    EXPECT_EQ(clean_image_prompt(long_prompt, 4000, "G").size(), 4000u);
    EXPECT_EQ(clean_image_prompt("{}", 4000, "Generate image as described."), "Generate image as described.");
    // Characters, not bytes, are counted.
    const std::string cut = clean_image_prompt(std::string(1999, 'a') + "中文字", 2001);
    // The input has 1999 + 3 = 2002 characters but 1999 + 9 = 2008 bytes. Cutting at 2001
    // characters keeps two whole Chinese characters, where a cut at 2001 bytes would split the
    // first one.
    EXPECT_EQ(text::char_length(cut), 2001u);
    EXPECT_EQ(cut.substr(1999), "中文");
}

TEST(TimeoutPairs, ConstructorArgumentAndReadSetting) {
    EXPECT_EQ(timeout_pair_from(nullptr), (TimeoutPair{30, 300}));
    EXPECT_EQ(timeout_pair_from(nullptr, {30, 180}), (TimeoutPair{30, 180}));
    // A single number replaces only the second value and leaves the first at 30; a two-element
    // array replaces both.
    EXPECT_EQ(timeout_pair_from(90), (TimeoutPair{30, 90}));
    EXPECT_EQ(timeout_pair_from(Json::array({5, 45.5})), (TimeoutPair{5, 45.5}));
    // Text is not parsed here, unlike in timeout_from_read_setting below, and an array of the
    // wrong length is ignored as a whole. Both fall back to the default pair.
    EXPECT_EQ(timeout_pair_from("60"), (TimeoutPair{30, 300}));
    EXPECT_EQ(timeout_pair_from(Json::array({1, 2, 3})), (TimeoutPair{30, 300}));

    EXPECT_EQ(timeout_from_read_setting(nullptr), (TimeoutPair{30, 300}));
    EXPECT_EQ(timeout_from_read_setting(""), (TimeoutPair{30, 300}));
    EXPECT_EQ(timeout_from_read_setting("abc"), (TimeoutPair{30, 300}));
    // A setting of 20 is raised to 60, while 400 and 120.5 pass unchanged. Unparsable or empty
    // text gives the default 300, not the lower bound.
    EXPECT_EQ(timeout_from_read_setting("20"), (TimeoutPair{30, 60}));
    EXPECT_EQ(timeout_from_read_setting(" 400 "), (TimeoutPair{30, 400}));
    EXPECT_EQ(timeout_from_read_setting(120.5), (TimeoutPair{30, 120.5}));
}

TEST(LoggedUrls, KeyParameterIsRedacted) {
    EXPECT_EQ(redact_url_key("https://relay/v1beta/models/m:generateContent?key=AIzaSECRET"),
              "https://relay/v1beta/models/m:generateContent?key=***");
    // Neighbouring parameters and the fragment must survive, so that the logged address stays
    // useful.
    EXPECT_EQ(redact_url_key("https://r/p?a=1&key=SECRET&b=2#f"), "https://r/p?a=1&key=***&b=2#f");
    // The name is compared as a whole and without regard to case: KEY is hidden, monkey is not,
    // and a second key in the same address is hidden too.
    EXPECT_EQ(redact_url_key("https://r/p?KEY=S1&monkey=2&key=S2"), "https://r/p?KEY=***&monkey=2&key=***");
    // There is no query string here, so "key=" is part of the path and stays.
    EXPECT_EQ(redact_url_key("https://r/key=x"), "https://r/key=x");
    EXPECT_EQ(redact_url_key("https://r/p?key="), "https://r/p?key=");
}

TEST(ResultFiles, NamesCarryPrefixTimeIndexAndAUniqueSuffix) {
    test::TempDir dir;
    const auto a = result_file_path(dir.path(), "gpt_image", 0);
    const auto b = result_file_path(dir.path(), "gpt_image", 0);
    EXPECT_NE(a, b);  // same client, same second: no overwrite
    EXPECT_EQ(a.parent_path(), dir.path());
    EXPECT_TRUE(text::regex_full_match(a.filename().string(), R"(gpt_image_\d{8}_\d{6}_0_[0-9a-f]{8}\.png)"))
        << a.filename();
    // Without an index, both the number and its underscore are left out.
    EXPECT_TRUE(text::regex_full_match(result_file_path(dir.path(), "seedream_edit").filename().string(),
                                       R"(seedream_edit_\d{8}_\d{6}_[0-9a-f]{8}\.png)"));

    // Calls this close together largely share the same time stamp, so the random suffix has to
    // tell the names apart. The set drops duplicates, so 200 entries mean no collision.
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) names.insert(result_file_path(dir.path(), "qwen_edit").string());
    EXPECT_EQ(names.size(), 200u);

    // The folder "sub" does not exist yet, so saving has to create it.
    ASSERT_TRUE(save_result_bytes(dir.path() / "sub" / "x.png", "bytes"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "sub" / "x.png"));
}

TEST(EditResultRecord, ShapeAndReader) {
    Json r = make_edit_result({{std::string("https://cdn/x.png"), "/tmp/a.png"}, {std::nullopt, "/tmp/b.png"}},
                              Json{{"data", 1}});
    // Comparing the dumped text also fixes the key order, which follows insertion and not the
    // alphabet. An image without an address keeps its "url" key with null.
    EXPECT_EQ(r.dump(),
              R"({"success":true,"images":[{"url":"https://cdn/x.png","local_path":"/tmp/a.png"},)"
              R"({"url":null,"local_path":"/tmp/b.png"}],"raw_data":{"data":1}})");
    EXPECT_EQ(edit_result_local_path(r), "/tmp/a.png");
    // result_url is added only when one is given; it is not written as null.
    EXPECT_FALSE(make_edit_result({}, nullptr).contains("result_url"));
    EXPECT_EQ(make_edit_result({}, nullptr, std::string("https://pub/r.png"))["result_url"], "https://pub/r.png");
    // A record without images and a null record both read as an empty path, so callers need no
    // check of their own first.
    EXPECT_EQ(edit_result_local_path(make_edit_result({}, nullptr)), "");
    EXPECT_EQ(edit_result_local_path(nullptr), "");
}

TEST(GptImageSize, ByNameRatioAndResolution) {
    GptImageGenerationsAPI api("k", "https://relay");
    struct Case {
        std::string resolution, ratio;
        std::optional<std::string> size;
        std::string want;
    };
    // An explicit size wins over everything. Otherwise the three portrait ratios share one size
    // and the three landscape ratios another, whatever the resolution: 2K with 2:3 is still
    // 1024x1536. Resolution matters only for the square, and 5:4 is treated as square.
    const std::vector<Case> cases = {
        {"0.5K", "9:16", std::nullopt, "1024x1536"}, {"2K", "2:3", std::nullopt, "1024x1536"},
        {"1K", "3:4", std::nullopt, "1024x1536"},    {"0.5K", "16:9", std::nullopt, "1536x1024"},
        {"0.5K", "3:2", std::nullopt, "1536x1024"},  {"0.5K", "4:3", std::nullopt, "1536x1024"},
        {"2K", "1:1", std::nullopt, "2048x2048"},    {"0.5K", "1:1", std::nullopt, "1024x1024"},
        {"1K", "5:4", std::nullopt, "1024x1024"},    {"2K", "16:9", std::string("800x600"), "800x600"},
    };
    for (const auto& c : cases) EXPECT_EQ(api._pick_size(c.resolution, c.ratio, c.size), c.want) << c.ratio;
    EXPECT_EQ(api.model, "gpt-image-2-all");
    EXPECT_EQ(api.timeout, (TimeoutPair{30, 180}));
    // The retry count is held between 1 and 5, so 9 becomes 5 and 0 still allows one attempt.
    EXPECT_EQ(GptImageGenerationsAPI("k", "b", "", 9).max_retries, 5);
    EXPECT_EQ(GptImageGenerationsAPI("k", "b", "", 0).max_retries, 1);
}

TEST(ImageModelDefaults, ModelsAndForms) {
    EXPECT_EQ(SeedreamImageAPI("k", "https://x").model, "doubao-seedream-5-0-260128");
    EXPECT_EQ(QwenImageEditAPI("k", "https://x").model, "qwen-image-edit-2509");
    GeminiNativeImageAPI g("k", "https://relay.example/");
    EXPECT_EQ(g.model, "gemini-3.1-flash-image-preview");
    // The base address above ends in a slash, which must not turn into a double slash here.
    EXPECT_EQ(g.endpoint(), "https://relay.example/v1beta/models/gemini-3.1-flash-image-preview:generateContent");
    EXPECT_EQ(g.timeout, (TimeoutPair{30, 300}));
    EXPECT_EQ(g.request_delay, 2);
    EXPECT_EQ(GeminiNativeImageAPI::image_size_for("0.5K"), "512");
    EXPECT_EQ(GeminiNativeImageAPI::image_size_for("2K"), "2K");

    struct Case {
        std::string base, domain;
        bool official;
    };
    // The official form needs both a host inside the domain and the /api/v3 path. The second row
    // fails on the path and the fourth on the host. The third only ends in the same letters: a
    // subdomain has to follow a dot. In the last row the host equals the domain, and the port does
    // not count.
    const std::vector<Case> cases = {
        {"https://ark.cn-beijing.volces.com/api/v3/", "volces.com", true},
        {"https://ark.cn-beijing.volces.com/v1", "volces.com", false},
        {"https://evilvolces.com/api/v3", "volces.com", false},
        {"https://relay.example/api/v3", "volces.com", false},
        {"https://127.0.0.1:4443/api/v3", "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        SeedreamImageAPI s("k", c.base);
        s.official_domain = c.domain;
        EXPECT_EQ(s.uses_official_form(), c.official) << c.base;
        EXPECT_EQ(s.endpoint(), (text::trim(c.base).back() == '/' ? c.base.substr(0, c.base.size() - 1) : c.base) +
                                    (c.official ? "/images/generations" : "/v1/images/generations"));
    }
}

TEST(GeminiAuth, StylesAndDualHosts) {
    GeminiNativeImageAPI g("k", "https://relay.example:8443");
    EXPECT_EQ(g.effective_auth_style(), "bearer");
    // The list is consulted at each call, so setting it after construction takes effect. Its entry
    // has no port, yet it matches an address with port 8443.
    g.dual_auth_hosts = {"relay.example"};
    EXPECT_EQ(g.effective_auth_style(), "dual");
    for (std::string style : {"query", "bearer", "dual"}) {
        GeminiNativeImageAPI s("k", "https://relay.example", "", 1, 5, 2, nullptr, style);
        EXPECT_EQ(s.effective_auth_style(), style);
    }
    // The style is trimmed and lowercased before use.
    EXPECT_EQ(GeminiNativeImageAPI("k", "https://r", "", 1, 5, 2, nullptr, " QUERY ").effective_auth_style(), "query");
}

TEST(GeminiInputImages, ShrunkToJpegOfAtMost768PixelsASide) {
    // The long side of 1600 shrinks to 768, a factor of 0.48, so the height becomes 800 * 0.48 =
    // 384. Alpha 128 makes the flattening visible in the result.
    QImage img(1600, 800, QImage::Format_ARGB32);
    img.fill(QColor(10, 200, 30, 128));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(img.save(&buf, "PNG"));
    auto out = prepare_image_for_model({"image/png", std::string(png.constData(), static_cast<size_t>(png.size()))});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->mime_type, "image/jpeg");
    QImage back;
    // Naming the format makes the decoder insist on JPEG data, so a correct MIME label on PNG
    // bytes would not pass.
    ASSERT_TRUE(back.loadFromData(reinterpret_cast<const uchar*>(out->data.data()), static_cast<int>(out->data.size()),
                                  "JPEG"));
    EXPECT_EQ(back.width(), 768);
    EXPECT_EQ(back.height(), 384);
    EXPECT_FALSE(back.hasAlphaChannel());
    // Half-transparent green laid over white, not over black: about (132, 227, 142).
    const QColor c = back.pixelColor(384, 192);
    // With alpha 128 each channel is c * 128 / 255 + 127: red 5 + 127 = 132, green 100 + 127 =
    // 227, blue 15 + 127 = 142. The tolerance of 8 leaves room for JPEG loss.
    EXPECT_NEAR(c.red(), 132, 8);
    EXPECT_NEAR(c.green(), 227, 8);
    EXPECT_NEAR(c.blue(), 142, 8);

    // A small image keeps its size; bytes that are no image give nothing (sent as they came).
    QImage small(300, 500, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray jpg;
    QBuffer b2(&jpg);
    b2.open(QIODevice::WriteOnly);
    small.save(&b2, "JPEG");
    auto kept = prepare_image_for_model({"image/jpeg", std::string(jpg.constData(), static_cast<size_t>(jpg.size()))});
    ASSERT_TRUE(kept);
    QImage k;
    k.loadFromData(reinterpret_cast<const uchar*>(kept->data.data()), static_cast<int>(kept->data.size()));
    // Both sides are below 768, and small pictures are not enlarged.
    EXPECT_EQ(k.size(), QSize(300, 500));
    EXPECT_FALSE(prepare_image_for_model({"image/png", "not an image"}));
}

TEST(XiangjiSigning, Md5OfTimeAndKeysAndPlusEncoding) {
    XiangjiImageTranslateAPI api(" 1234567890 ", "0987654321 ", "https://tr.example/");
    // The time is passed in, so the digest is fixed. The keys were given with blanks around them,
    // which the constructor trims before they are used.
    EXPECT_EQ(api._sign(1700000000), "a518625db5f49694d2ea76152da71bdf");
    EXPECT_EQ(api.base_url, "https://tr.example");
    EXPECT_EQ(api.user_key, "1234567890");
    // This is form encoding: a space becomes "+", and the comma is escaped too.
    EXPECT_EQ(xiangji_quote_plus("https://a.example/x y.jpg?w=1&h=2,3"),
              "https%3A%2F%2Fa.example%2Fx+y.jpg%3Fw%3D1%26h%3D2%2C3");
    // This is the well-known MD5 of empty input. It checks the hash by itself, so a failure in the
    // signature alone points to how its input is put together.
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(XiangjiBatch, MissingKeysOrNothingToSendMakeNoRequest) {
    // The base address points nowhere: any request would fail with a network error.
    auto r = XiangjiImageTranslateAPI("", "0987654321", "http://127.0.0.1:1").translate_batch_urls({"https://a/x.jpg"},
                                                                                                    "CHS", "ENG");
    // Absent urls mean failure, with the reason in error. The blank list below instead returns an
    // empty list and no error, because having nothing to translate counts as success.
    EXPECT_FALSE(r.urls);
    EXPECT_EQ(r.error, "未配置 UserKey 或 ImgTransKey");
    auto blank = XiangjiImageTranslateAPI("1234567890", "0987654321", "http://127.0.0.1:1")
                     .translate_batch_urls({"", "   ", "\u3000"}, "CHS", "ENG");
    ASSERT_TRUE(blank.urls);
    EXPECT_TRUE(blank.urls->empty());
    EXPECT_EQ(blank.error, "");
}

TEST(ToolboxRules, RequestIdsTimeoutsAndErrorTexts) {
    const std::string id = ToolboxClientAPI::new_client_request_id();
    // The suffix is 20 hex digits whose 13th is always 4, the version digit of a random UUID
    // written without dashes.
    EXPECT_TRUE(text::regex_full_match(id, "smt-pellamo-[0-9a-f]{12}4[0-9a-f]{7}")) << id;
    EXPECT_NE(id, ToolboxClientAPI::new_client_request_id());
    EXPECT_TRUE(text::regex_full_match(ToolboxClientAPI::new_client_request_id("x"), "x-[0-9a-f]{20}"));

    const Json settings = {{"base_url", "https://tb.example/"}, {"secret", "s"}, {"timeout_sec", 60}};
    ToolboxClientAPI def("", "", std::nullopt, {}, settings);
    EXPECT_EQ(def.base_url, "https://tb.example");
    // The total of 60 comes from the settings, and the first value stays at 20.
    EXPECT_EQ(def._request_timeout(), (std::pair<double, double>{20, 60}));
    ToolboxClientAPI five("", "", 5.0, {}, settings);
    // The constructor argument of 5 beats the 60 in the settings, but it is raised to 15, and the
    // first value is then no longer than the total.
    EXPECT_EQ(five._request_timeout(), (std::pair<double, double>{15, 15}));
    ToolboxClientAPI none("", "", std::nullopt, {}, Json{{"base_url", "https://tb.example"}, {"secret", "s"}});
    EXPECT_EQ(none.timeout, 60);
    EXPECT_EQ(def._headers(), (http::Headers{{"Content-Type", "application/json"}, {"X-Client-Api-Secret", "s"}}));

    const std::string site = "https://tb.example";
    // Only time-outs get the long advice, which names the host taken from the address. With no
    // address, the next check expects a general name in its place.
    EXPECT_EQ(ToolboxClientAPI::_format_network_error("Operation timed out after 20001 ms", "https://tb.example/", site),
              "无法连接 tb.example（网络超时）。请检查本机网络、防火墙/杀毒是否拦截程序联网，并在浏览器打开 "
              "https://tb.example 确认可访问。");
    EXPECT_TRUE(text::contains(ToolboxClientAPI::_format_network_error("ConnectTimeoutError", "", ""), "无法连接 AI 工具箱（"));
    // Connection failures that are not time-outs keep their raw text behind a prefix. Other
    // errors, such as the certificate one, pass through unchanged, and an empty text gets a
    // general message.
    EXPECT_EQ(ToolboxClientAPI::_format_network_error("Recv failure: Connection reset by peer", site, site),
              "无法连接 AI 工具箱：Recv failure: Connection reset by peer");
    EXPECT_EQ(ToolboxClientAPI::_format_network_error("connection refused", site, site),
              "无法连接 AI 工具箱：connection refused");
    EXPECT_EQ(ToolboxClientAPI::_format_network_error("SSL certificate problem", site, site), "SSL certificate problem");
    EXPECT_EQ(ToolboxClientAPI::_format_network_error("", site, site), "网络请求失败");
}

TEST(ToolboxRules, AccountSettingsOverlayAndHttpsRequirement) {
    const Json table = {{"base_url", "https://built.example"}, {"secret", "table-secret"}, {"timeout_sec", 60}};
    config::AuthConfig auth;
    // An account record with nothing filled in must leave the table exactly as it is.
    Json same = resolve_toolbox_client_api_config(table, auth);
    EXPECT_EQ(same, table);
    auth.client_api_secret = " account-secret ";
    auth.toolbox_api_base_url = "https://account.example/";
    // Account values replace the table's after trimming, and the address loses its trailing slash.
    // The timeout, for which no account value is set, stays as the table has it.
    Json over = resolve_toolbox_client_api_config(table, auth);
    EXPECT_EQ(over["secret"], "account-secret");
    EXPECT_EQ(over["base_url"], "https://account.example");
    EXPECT_EQ(over["timeout_sec"], 60);

    // Unconfigured clients send nothing (the address would refuse a connection anyway).
    for (const Json& s : {Json{{"base_url", "https://127.0.0.1:1"}, {"secret", ""}},
                          Json{{"base_url", ""}, {"secret", "s"}},
                          Json{{"base_url", "http://127.0.0.1:1"}, {"secret", "s"}}}) {
        ToolboxClientAPI api("", "", std::nullopt, {}, s);
        // Each row breaks one condition: no secret, no address, or an address that is not https.
        // The last has both fields filled and is still refused.
        EXPECT_FALSE(api.configured());
        // Both calls return this same ready-made 500 answer instead of throwing, so callers handle
        // a missing configuration like any other failed reply.
        const Json want = make_toolbox_response(500, "工具箱 API 未配置");
        EXPECT_EQ(api.run_pellamo_image_gen(7, "u", nullptr, "https://a/x.jpg", "p"), want);
        EXPECT_EQ(api.get_image_gen_status(7, "u", "t"), want);
    }
}

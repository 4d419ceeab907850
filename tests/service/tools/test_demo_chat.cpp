// The demo's stand-in chat service answers the program's own prompts as a model following them
// would: the program's chat client, over HTTPS, gets a usable answer to each kind it sends.
#include "fakes/demo_services.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/api_helper.h"
#include "services/spec_pdf.h"
#include "settings_pages/advanced_page.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

using namespace quorrel;

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
// ASCII. An empty string counts as ASCII.
bool ascii_only(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

class DemoChat : public ::testing::Test {
protected:
    // The services are started once for the whole suite, while SetUp takes a client for each test;
    // no test may stop or replace them.
    static void SetUpTestSuite() { services_ = new test::DemoServices(); }
    static void TearDownTestSuite() {
        delete services_;
        services_ = nullptr;
    }
    void SetUp() override {
        client_ = services_->chat().client();
        // A plain pointer taken from the client, which is why the fixture keeps client_ beside it
        // for the length of the test.
        api_ = client_->api();
        // A fatal failure in SetUp skips the test body, so the tests can use api_ without checking
        // it.
        ASSERT_NE(api_, nullptr);
    }

    static test::DemoServices* services_;
    std::shared_ptr<engine::ChatClient> client_;
    services::DeepSeekAPI* api_ = nullptr;
};

test::DemoServices* DemoChat::services_ = nullptr;

TEST_F(DemoChat, TheSpecificationPromptGetsTheJsonSpecificationItAsksFor) {
    const Json attrs = {{"品牌", "无品牌(NoBrand)"}, {"产地", "中国大陆(Origin)"}, {"中国省份", "浙江省(Zhejiang)"},
                        {"材质 (Material)", "陶瓷(Ceramic)"}, {"高关注化学品", "无(None)"}, {"风格", "现代(Modern)"},
                        {"主体颜色", "红色"}};
    const auto spec = services::generate_spec_with_deepseek(attrs, *api_, api_->client_deps());
    ASSERT_TRUE(spec.has_value());
    ASSERT_TRUE((*spec)["features"].is_array());
    EXPECT_GE((*spec)["features"].size(), 2u);
    EXPECT_LE((*spec)["features"].size(), 5u);
    for (const auto& f : (*spec)["features"]) EXPECT_TRUE(ascii_only(f.get<std::string>())) << f;
    // Every listed attribute under its English name (the program drops one-word values itself).
    const std::string raw = test::DemoServices::answer(services::_build_spec_prompt(attrs));
    // Cuts from the first opening brace to the last closing one, so text around the JSON does no
    // harm. With braces at 3 and 10 the length is 10 - 3 + 1 = 8.
    const Json params = Json::parse(raw.substr(raw.find('{'), raw.rfind('}') - raw.find('{') + 1))["params"];
    // value() with a default turns a missing name into a failed comparison that prints all
    // parameters, where at() would throw.
    EXPECT_EQ(params.value("Material", ""), "Ceramic") << params.dump();
    EXPECT_EQ(params.value("Style", ""), "Modern") << params.dump();
    EXPECT_EQ(params.value("Main Color", ""), "Red") << params.dump();
    // Seven attributes must give seven parameters, so none may be dropped or merged under the same
    // English name.
    EXPECT_EQ(params.size(), attrs.size()) << params.dump();
    for (const auto& [k, v] : params.items()) EXPECT_TRUE(ascii_only(k) && ascii_only(v.get<std::string>())) << k << v;
    EXPECT_EQ((*spec)["package"], "1x Product");
    EXPECT_EQ((*spec)["notes"], Json::array({services::SPEC_NOTE_1, services::SPEC_NOTE_2}));
}

TEST_F(DemoChat, TitlesKeepToTheLengthTheirPromptStates) {
    const test::TempDir dir;
    // The log goes to a file of this test so that it can be searched at the end, and the former
    // target is put back before the file is read.
    const auto previous = diag::log_file();
    diag::set_log_file(dir / "diag.log");
    struct Case {
        std::optional<std::string> prompt;
        size_t lo, hi;
    };
    // Each range must match what its prompt states; the last prompt names 40-50 in its own text,
    // so a fixed title would not satisfy all three.
    const std::vector<Case> cases = {
        {std::string(settings_pages::DEFAULT_AI_TITLE_PROMPT), 60, 80},  // the program's default setting
        {std::nullopt, 100, 128},                                        // the built-in prompt
        {std::string("请把标题翻译成英文：{title}，长度40-50个字符"), 40, 50},
    };
    for (const auto& c : cases) {
        const auto title = api_->optimize_title("简约陶瓷马克杯 跨境热卖款 编号S1001", "en", c.prompt);
        ASSERT_TRUE(title.has_value());
        SCOPED_TRACE(*title);
        // size() counts bytes, which equals characters here because the title must be ASCII.
        EXPECT_GE(title->size(), c.lo);
        EXPECT_LE(title->size(), c.hi);
        EXPECT_TRUE(ascii_only(*title));
    }
    EXPECT_EQ(api_->optimize_title("简约陶瓷马克杯", "en", std::string(settings_pages::DEFAULT_AI_TITLE_PROMPT)),
              test::DemoServices::kTitle);
    diag::set_log_file(previous);
    std::ifstream in(dir / "diag.log");
    std::stringstream log;
    log << in.rdbuf();
    // The length checks alone would also pass for a title the client had to extend. Neither log
    // phrase may appear, so the service's first answer must already be long enough.
    EXPECT_EQ(log.str().find("低于提示词下限"), std::string::npos) << log.str();
    EXPECT_EQ(log.str().find("补全"), std::string::npos) << log.str();
}

TEST_F(DemoChat, SkuPromptsGetOneLineAPerInputWithinTheirLength) {
    // Both codes are well over 30 characters and differ only in the colour near the front, which
    // the shortened forms must keep.
    const std::vector<std::string> codes = {"H1-RED-United States-Orange-Single-Seat-Cushion-PatternXXXXXXXX",
                                            "H1-BLK-United States-Orange-Single-Seat-Cushion-PatternXXXXXXXX"};
    const auto shortened = api_->shorten_sku_codes(codes, 30);
    ASSERT_TRUE(shortened.has_value());
    ASSERT_EQ(shortened->size(), 2u);
    // rfind with position 0 looks only at the start, so this is a prefix test.
    EXPECT_EQ((*shortened)[0].rfind("H1-RED-US-Org", 0), 0u) << (*shortened)[0];
    EXPECT_EQ((*shortened)[1].rfind("H1-Blk", 0) == 0 || (*shortened)[1].rfind("H1-BLK", 0) == 0, true)
        << (*shortened)[1];
    for (const auto& c : *shortened) EXPECT_LE(c.size(), 30u) << c;

    const auto names = api_->translate_sku_custom_names_to_english({"红色 标准款", "蓝色 加大款", "黑色 M"}, 20);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (std::vector<std::string>{"Red Standard", "Blue Large", "Black M"}));

    const auto polished = api_->polish_text("陶瓷马克杯，全球第一的好品质。\n\n不是Replica。", "仿写润色");
    ASSERT_TRUE(polished.has_value());
    EXPECT_TRUE(ascii_only(*polished)) << *polished;
    // Two paragraphs with an empty line between them split into three pieces, so the polished text
    // must keep that layout.
    EXPECT_EQ(text::split(*polished, "\n").size(), 3u) << *polished;
}

}  // namespace

// The specification sheet's pure rules: the empty-value table, reading the page script's answer,
// the request text with its length cut, and reading the model's reply.
#include "services/spec_pdf.h"

#include "foundation/text_util.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::services;

// A value counts as empty when nothing but one plain English word, a unit or a lone sign is left
// after trimming, so "Plastic" goes but "Stainless Steel" stays. A digit ("m2", "100%"), a second
// word or Chinese text keeps it, and so does a JSON number; null is empty.
TEST(SpecSheetRules, EmptyValueTable) {
    struct Case {
        Json value;
        bool empty;
    } cases[] = {
        {"", true},          {"   ", true},       {"kg", true},         {"KG", true},
        {"-", true},         {"mW", true},        {"%", true},          {"Plastic", true},
        {"NoBrand", true},   {" - Yes - ", true}, {"abc%", true},       {nullptr, true},
        {"500 g", false},    {"100%", false},     {"Stainless Steel", false}, {"Red, Blue", false},
        {"不锈钢", false},   {"--", false},        {12, false},          {"m2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(_is_empty_value(c.value), c.empty) << c.value.dump();

    Json params = {{"Brand", "NoBrand"}, {"Weight", "500 g"}, {"Unit", "kg"}, {"材质", "不锈钢"}};
    // Only the value decides: "Unit" goes because "kg" is empty, whatever its label says.
    EXPECT_EQ(_filter_empty_params(params).dump(), R"({"Weight":"500 g","材质":"不锈钢"})");
}

TEST(SpecSheetRules, ScriptAnswerKeepsPageOrderAndLastValue) {
    // The repeated label keeps its first place but takes its last value. Entries with a missing or
    // empty label, an empty value or an empty-table value such as "NoBrand" are dropped.
    const Json attrs = attrs_from_script_result(
        R"([{"label":"颜色","value":"红色"},{"label":"品牌","value":"NoBrand"},{"label":"重量","value":"500 g"},)"
        R"({"label":"","value":"x"},{"label":"空","value":""},{"label":"颜色","value":"蓝色"},{"value":"y"}])");
    EXPECT_EQ(attrs.dump(), R"({"颜色":"蓝色","重量":"500 g"})");
    EXPECT_TRUE(attrs_from_script_result("not json").empty());
    // Valid JSON that is not an array is treated like unreadable text: the result is empty, with
    // no exception.
    EXPECT_TRUE(attrs_from_script_result(R"({"label":"a"})").empty());
    // Only single English words: nothing to print.
    EXPECT_TRUE(attrs_from_script_result(R"([{"label":"品牌","value":"NoBrand"},{"label":"材质","value":"Plastic"}])").empty());
}

TEST(SpecSheetRules, PromptLayoutAndCut) {
    const std::string prompt = _build_spec_prompt(Json{{"材质", "不锈钢"}, {"重量", "500 g"}});
    EXPECT_EQ(text::split(prompt, "\n").front(),
              "请根据以下产品属性（仅包含已填写项），生成英文产品说明书（Product Specification）。");
    EXPECT_NE(prompt.find("\n\n属性列表（中文标签: 值）：\n材质: 不锈钢\n重量: 500 g\n\n请只返回一个 JSON 对象，不要其他说明：\n{\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("  \"package\": \"1x Product\",\n"), std::string::npos);
    EXPECT_TRUE(prompt.ends_with("}\n\n要求：features 为 2-5 条英文卖点；params 的 key 用英文；package 简短。\n"));

    // A very long list is shortened; the template and the instructions still arrive.
    Json many = Json::object();
    // The lines have 14 to 18 characters, about 6980 in all, enough to force the cut.
    for (int i = 0; i < 400; ++i) many["属性" + std::to_string(i)] = "很长的属性值 " + std::to_string(i);
    const std::string cut = _build_spec_prompt(many);
    // The limit counts characters, not bytes; a Chinese character takes three bytes in UTF-8. The
    // lower bound shows that the space is nearly used up.
    EXPECT_LE(text::char_length(cut), SPEC_PROMPT_MAX_CHARS);
    EXPECT_GE(text::char_length(cut), SPEC_PROMPT_MAX_CHARS - 40);
    EXPECT_TRUE(cut.ends_with("package 简短。\n"));
    EXPECT_NE(cut.find("属性0: 很长的属性值 0\n"), std::string::npos);
    // Lines are lost from the end of the list, so the first attributes survive.
    EXPECT_EQ(cut.find("属性399"), std::string::npos);
}

TEST(SpecSheetRules, ReplyParsing) {
    auto spec = _parse_spec_reply("好的，结果如下：\n```json\n{\"features\":[\"A\"],\"params\":{\"Brand\":\"NoBrand\",\"Size\":\"20 cm\"},"
                                  "\"package\":\"1x Watch\",\"extra\":1}\n```\n以上。");
    ASSERT_TRUE(spec);
    // The params go through the same empty-value filter, while unknown keys such as "extra" are
    // passed on.
    EXPECT_EQ((*spec)["params"].dump(), R"({"Size":"20 cm"})");
    EXPECT_EQ((*spec)["extra"], 1);
    // Taking everything from the first opening to the last closing brace spans both objects, which
    // is not valid JSON.
    EXPECT_FALSE(_parse_spec_reply(R"({"a":1} and {"b":2})"));
    EXPECT_FALSE(_parse_spec_reply("no json here"));
    EXPECT_FALSE(_parse_spec_reply("} {"));

    const Json fb = spec_fallback_record(Json{{"材质", "不锈钢"}});
    // The fallback needs no reply from the model, yet has the same keys.
    EXPECT_EQ(fb["package"], "1x Product");
    EXPECT_TRUE(fb["features"].empty());
    EXPECT_EQ(fb["notes"].size(), 2u);
}

// Reading config archive texts.
#include "tools/config_archive.h"

#include <gtest/gtest.h>

using namespace quorrel;
using quorrel::tools::parse_config_archive_text;

TEST(ConfigArchive, ReadsEveryForm) {
    const Json record = Json::parse(R"({"selected_mode":"full","shop_name":"店铺A","n":3})");
    const std::string json_form = record.dump(2);
    const std::string text_form = "=== SMT 配置存档 (TXT) ===\n导出时间: 2024-05-01 10:00:00\n软件版本: 2.1.5\n店铺: 店铺A\n\n"
                                  "--- 配置内容 (JSON) ---\n" + json_form;
    const std::pair<const char*, std::string> cases[] = {
        {"json form", json_form},
        {"text form", text_form},
        {"bom and other header lines", "\xEF\xBB\xBF# exported by support\n# keep this\n" + json_form + "\n# end"},
        {"two boms and blanks", "\xEF\xBB\xBF\xEF\xBB\xBF  \n" + json_form + "\n"},
        {"marker line first", "--- 配置内容 (JSON) ---\n" + json_form},
    };
    for (const auto& [name, text] : cases) {
        std::string error;
        auto parsed = parse_config_archive_text(text, &error);
        ASSERT_TRUE(parsed) << name << ": " << error;
        EXPECT_EQ(*parsed, record) << name;
    }
    // Key order survives.
    auto ordered = parse_config_archive_text(R"({"b":1,"a":2})");
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->begin().key(), "b");
}

TEST(ConfigArchive, EmptyTextGivesAnEmptyRecord) {
    for (const char* text : {"", "   \n\t", "\xEF\xBB\xBF", "\xEF\xBB\xBF  "}) {
        auto parsed = parse_config_archive_text(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, Json::object());
    }
}

TEST(ConfigArchive, FailsWithItsMessage) {
    const std::string json_form = Json::parse(R"({"k":"v","long":"xxxxxxxxxxxxxxxxxxxx"})").dump(2);
    const std::string cut = "--- 配置内容 (JSON) ---\n" + json_form.substr(0, json_form.size() / 2) +
                            "\n\n...(配置过长已截断)...";
    for (const std::string& text : {std::string("[1, 2, 3]"), std::string("no json at all"), cut,
                                    std::string("} backwards {"), std::string("--- 配置内容 (JSON) ---\n[1]")}) {
        std::string error;
        EXPECT_FALSE(parse_config_archive_text(text, &error)) << text;
        EXPECT_EQ(error, "无法从配置存档中解析 JSON（请确认含完整 { ... } 配置块）");
    }
}

TEST(ConfigArchive, ListBeforeTheObjectDoesNotStopTheSearch) {
    auto parsed = parse_config_archive_text("[1]\n--- 配置内容 (JSON) ---\n{\"a\": [1, {\"b\": 2}]}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, Json::parse(R"({"a":[1,{"b":2}]})"));
}

// Reading config archive texts.
#include "tools/config_archive.h"

#include "engine/automation_engine.h"
#include "support/neighbour_standins.h"
#include "foundation/text_util.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
using quorrel::tools::parse_config_archive_text;

TEST(ConfigArchive, ReadsEveryForm) {
    // The non-ASCII shop name and the number show that values come back with their text and type
    // intact.
    const Json record = Json::parse(R"({"selected_mode":"full","shop_name":"店铺A","n":3})");
    const std::string json_form = record.dump(2);
    const std::string text_form = "=== SMT 配置存档 (TXT) ===\n导出时间: 2024-05-01 10:00:00\n软件版本: 2.1.5\n店铺: 店铺A\n\n"
                                  "--- 配置内容 (JSON) ---\n" + json_form;
    // The same record in different wrappings: bare, behind the header, behind byte order marks and
    // foreign comment lines, and with text after the closing brace. The reader has to find the
    // object without relying on the marker line.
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
        // ASSERT ends the test here, since the next line dereferences the result.
        ASSERT_TRUE(parsed) << name << ": " << error;
        EXPECT_EQ(*parsed, record) << name;
    }
    // Key order survives.
    auto ordered = parse_config_archive_text(R"({"b":1,"a":2})");
    ASSERT_TRUE(ordered);
    // An object that sorted its keys would give "a" first.
    EXPECT_EQ(ordered->begin().key(), "b");
}

TEST(ConfigArchive, EmptyTextGivesAnEmptyRecord) {
    // Blank text, with or without a byte order mark, is a valid empty record and not a failure,
    // unlike text that holds something other than an object.
    for (const char* text : {"", "   \n\t", "\xEF\xBB\xBF", "\xEF\xBB\xBF  "}) {
        auto parsed = parse_config_archive_text(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, Json::object());
    }
}

TEST(ConfigArchive, FailsWithItsMessage) {
    const std::string json_form = Json::parse(R"({"k":"v","long":"xxxxxxxxxxxxxxxxxxxx"})").dump(2);
    // The object is 48 bytes long and is cut at 24, just before the long value, so its opening
    // brace has no closing partner. The marker after it adds none.
    const std::string cut = "--- 配置内容 (JSON) ---\n" + json_form.substr(0, json_form.size() / 2) +
                            "\n\n...(配置过长已截断)...";
    // A list is valid JSON but not a settings record, so it is refused both bare and behind the
    // marker line. The braces in the wrong order must not be taken for a block.
    for (const std::string& text : {std::string("[1, 2, 3]"), std::string("no json at all"), cut,
                                    std::string("} backwards {"), std::string("--- 配置内容 (JSON) ---\n[1]")}) {
        std::string error;
        EXPECT_FALSE(parse_config_archive_text(text, &error)) << text;
        EXPECT_EQ(error, "无法从配置存档中解析 JSON（请确认含完整 { ... } 配置块）");
    }
}

TEST(ConfigArchive, ListBeforeTheObjectDoesNotStopTheSearch) {
    // The text starts with a complete JSON list, so the search has to go on past it. The object's
    // own list, with another object inside, must come back whole.
    auto parsed = parse_config_archive_text("[1]\n--- 配置内容 (JSON) ---\n{\"a\": [1, {\"b\": 2}]}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, Json::parse(R"({"a":[1,{"b":2}]})"));
}

// ---- Writing archives ----

TEST(ConfigArchiveBuild, TextFormRoundTripsAndNamesTheShop) {
    test::TempDir dir;
    // The blanks around the name test two things: the header line shows the trimmed name, while
    // the JSON below must equal the engine's config as it stands.
    engine::AutomationEngine with_shop(Json{{"shop_name", "  店铺A "}, {"selected_mode", "full"}, {"n", 3}}, {},
                                       quorrel::test::with_standins());
    const std::string text = tools::build_config_archive_text(&with_shop, 500000, dir.path());
    const auto lines = text::split(text, "\n");
    // Guards the fixed indexes below, which would read past the end of a shorter text.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "=== SMT 配置存档 (TXT) ===");
    // Only the label is compared, because the time changes with each run.
    EXPECT_TRUE(lines[1].starts_with("导出时间: ")) << lines[1];
    EXPECT_EQ(lines[2], "软件版本: 2.1.5");
    EXPECT_EQ(lines[3], "店铺: 店铺A");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "--- 配置内容 (JSON) ---");
    EXPECT_FALSE(text.ends_with("\n"));
    auto parsed = parse_config_archive_text(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, with_shop.config);
    // The JSON form has no header: it is exactly the config printed with an indent of 2, as long
    // as the cap is not reached.
    EXPECT_EQ(tools::build_config_archive_json_text(&with_shop, 500000, 2, dir.path()), json::dump(with_shop.config, 2));

    // No shop line for a blank shop name or without an engine.
    engine::AutomationEngine blank_shop(Json{{"shop_name", "  "}, {"k", 1}}, {}, quorrel::test::with_standins());
    EXPECT_FALSE(text::contains(tools::build_config_archive_text(&blank_shop, 500000, dir.path()), "店铺: "));
    EXPECT_FALSE(text::contains(tools::build_config_archive_text(nullptr, 500000, dir.path()), "店铺: "));
}

TEST(ConfigArchiveBuild, WithoutEngineReadsTheStoredDocumentElseEmpty) {
    test::TempDir dir;
    // The folder holds no user_config.json yet, and a missing document counts as an empty record.
    EXPECT_EQ(tools::build_config_archive_json_text(nullptr, 500000, 2, dir.path()), "{}");
    EXPECT_TRUE(tools::build_config_archive_text(nullptr, 500000, dir.path()).ends_with("---\n{}"));

    // A stored list is treated like a missing document. Each of these streams closes at the end of
    // its statement, and opening the file again replaces its content.
    std::ofstream(dir.path() / "user_config.json") << "[1, 2]";
    EXPECT_EQ(tools::build_config_archive_json_text(nullptr, 500000, 2, dir.path()), "{}");
    std::ofstream(dir.path() / "user_config.json") << R"({"profiles": {"a": {"x": "中"}}})";
    EXPECT_EQ(tools::build_config_archive_json_text(nullptr, 500000, 2, dir.path()),
              "{\n  \"profiles\": {\n    \"a\": {\n      \"x\": \"中\"\n    }\n  }\n}");
}

TEST(ConfigArchiveBuild, SecretSettingsStayBehind) {
    test::TempDir dir;
    // Secrets sit at the top level and two levels down, so a filter that looks only at the outer
    // keys would let t-1 through.
    const Json settings{{"shop_name", "店"},
                        {"erp_password", "pw-1"},
                        {"qwen_image_api_key", "k-1"},
                        {"profiles", {{"full", {{"user_token", "t-1"}, {"price", 3}}}}}};
    engine::AutomationEngine e(settings, {}, quorrel::test::with_standins());
    // The stored document gets the same settings as the engine, so that one set of checks can
    // serve both sources.
    std::ofstream(dir.path() / "user_config.json") << settings.dump();
    // Both entries are cast because a braced list in a range-for needs a single element type,
    // which a bare nullptr would not give.
    for (const engine::AutomationEngine* source : {static_cast<const engine::AutomationEngine*>(&e),
                                                   static_cast<const engine::AutomationEngine*>(nullptr)}) {
        const Json kept = tools::extract_engine_config_dict(source, dir.path());
        EXPECT_EQ(kept.value("shop_name", ""), "店");
        // The profile itself stays and loses only its token.
        EXPECT_EQ(kept["profiles"], Json({{"full", {{"price", 3}}}}));
        EXPECT_FALSE(kept.contains("erp_password") || kept.contains("qwen_image_api_key")) << kept;
        // Searches the finished texts for the secret values, which would also catch one that had
        // turned up under a different key or in the header.
        for (const std::string& text : {tools::build_config_archive_text(source, 500000, dir.path()),
                                        tools::build_config_archive_json_text(source, 500000, 2, dir.path())})
            for (const char* secret : {"pw-1", "k-1", "t-1"}) EXPECT_FALSE(text::contains(text, secret)) << text;
    }
}

TEST(ConfigArchiveBuild, LongFormsAreCutWithTheirMarkers) {
    test::TempDir dir;
    // The blob alone is 3600 characters, well over the cap of 2000. Its change from x to y shows
    // where a cut falls.
    engine::AutomationEngine big(Json{{"blob", std::string(3000, 'x') + std::string(600, 'y')}, {"中", "文"}}, {},
                                 quorrel::test::with_standins());
    const std::string text = tools::build_config_archive_text(&big, 2000, dir.path());
    // 80 characters of the cap are set aside for the marker: 1920 characters of the text are kept,
    // then the marker's 17 are added, 1937 in all.
    EXPECT_EQ(text::char_length(text), 2000u - 80u + text::char_length("\n\n...(配置过长已截断)..."));
    EXPECT_TRUE(text.ends_with("\n\n...(配置过长已截断)..."));
    // The cut falls within the blob, so the closing brace is lost and the text can no longer be
    // read back as a record.
    EXPECT_FALSE(parse_config_archive_text(text));

    const std::string json_text = tools::build_config_archive_json_text(&big, 2000, 2, dir.path());
    // The JSON form has a shorter ending: 1920 characters and one newline. Position 1920 still
    // lies among the first 3000 letters of the blob, hence the x before the newline.
    EXPECT_EQ(text::char_length(json_text), 2000u - 80u + 1u);
    EXPECT_TRUE(json_text.ends_with("x\n"));
    // A cap under 1000 acts as 1000.
    EXPECT_EQ(text::char_length(tools::build_config_archive_json_text(&big, 10, 2, dir.path())), 1000u - 80u + 1u);
}

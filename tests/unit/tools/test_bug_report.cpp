// The save-failure bundle on disk, the report's log text and reason, the settings record and
// the secret filter.
#include "tools/bug_report.h"
#include "tools/config_archive.h"

#include "foundation/text_util.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace quorrel;
using namespace quorrel::tools;
namespace fs = std::filesystem;

namespace {

// Reads the file byte for byte. A file that cannot be opened gives an empty string, not an error,
// so a comparison with "" cannot tell a missing file from an empty one.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Keeps only the permission bits of st_mode. The struct is zeroed first, so a failing stat gives
// 0, which matches neither of the modes expected below.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Returns the keys in iteration order, not sorted, so that comparing the result as a vector also
// fixes the order in which the fields were written.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

// One ordinary and one secret setting: the bundle test needs the secret to show that the local
// copy is not filtered.
const std::string kArchive = config_archive_text_of(Json{{"shop_name", "店"}, {"qwen_image_api_key", "k1"}}, "店");

}  // namespace

TEST(FailureBundle, WritesItsFilesAndMetaInOrder) {
    test::TempDir data;
    const fs::path shot = data / "shot.png";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the bundle call uses its path.
    std::ofstream(shot) << "png";
    const Json extra{{"app_version", "2.1.5"}, {"shop_name", "店"}};
    const auto meta_file =
        save_failure_bundle_local("未检测到保存成功弹窗", "日志一行", shot, {"错一", "错二"}, extra, kArchive, data.path());
    const fs::path dir = data / "failure_reports";
    EXPECT_EQ(meta_file.parent_path(), dir);
    // Owner-only access. The folder needs the execute bit to be entered, hence 0700 here and 0600
    // for the files in it.
    EXPECT_EQ(mode_of(dir), 0700u);

    const Json meta = Json::parse(slurp(meta_file));
    EXPECT_EQ(keys_of(meta), (std::vector<std::string>{"time", "reason", "page_errors", "screenshot", "extra",
                                                       "has_config_txt", "log_file", "config_file", "config_json_file"}));
    EXPECT_EQ(meta["reason"], "未检测到保存成功弹窗");
    EXPECT_EQ(meta["page_errors"], Json::array({"错一", "错二"}));
    EXPECT_EQ(meta["screenshot"], shot.string());
    EXPECT_EQ(meta["extra"], extra);
    EXPECT_EQ(meta["has_config_txt"], true);
    EXPECT_TRUE(text::contains(slurp(meta_file), "未检测到保存成功弹窗"));  // non-ASCII kept

    const std::string stem = meta_file.stem().string();
    // Eight digits, an underscore and six digits, with no number after them: the folder is new, so
    // no earlier bundle can hold the same stamp.
    EXPECT_TRUE(text::regex_full_match(stem, R"(save_failed_\d{8}_\d{6})")) << stem;
    EXPECT_EQ(meta["log_file"], (dir / (stem + ".log")).string());
    EXPECT_EQ(slurp(dir / (stem + ".log")), "日志一行");
    // The local archive keeps every setting, secrets included.
    EXPECT_EQ(slurp(meta["config_file"].get<std::string>()), kArchive);
    // The JSON copy is a file of its own that must parse from its first byte, whereas config_file
    // holds the archive text with its header.
    EXPECT_EQ(Json::parse(slurp(meta["config_json_file"].get<std::string>()))["qwen_image_api_key"], "k1");
    // Walks whatever the call left in the folder, so a new kind of bundle file is checked too. The
    // screenshot lies outside this folder and is not covered.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
}

TEST(FailureBundle, WithoutScreenshotOrArchiveAndWithAnUnreadableArchive) {
    test::TempDir data;
    const Json bare = Json::parse(slurp(save_failure_bundle_local("r", "", std::nullopt, {}, Json::object(), "", data.path())));
    EXPECT_EQ(keys_of(bare), (std::vector<std::string>{"time", "reason", "page_errors", "screenshot", "extra",
                                                       "has_config_txt", "log_file"}));
    // A missing screenshot keeps its key with an empty value, while the two config keys disappear
    // when there is no archive text.
    EXPECT_EQ(bare["screenshot"], "");
    EXPECT_EQ(bare["has_config_txt"], false);
    EXPECT_EQ(slurp(bare["log_file"].get<std::string>()), "");

    // An archive without a JSON block is still stored word for word, but there is nothing to write
    // as a JSON copy, so config_file becomes the last key.
    const Json cut = Json::parse(slurp(save_failure_bundle_local("r", "l", std::nullopt, {}, {}, "no json here", data.path())));
    EXPECT_EQ(keys_of(cut).back(), "config_file");
    EXPECT_EQ(slurp(cut["config_file"].get<std::string>()), "no json here");
}

TEST(FailureBundle, AnExistingStampGetsANumber) {
    test::TempDir data;
    std::vector<std::string> stems;
    for (int i = 0; i < 3; ++i)
        stems.push_back(save_failure_bundle_local("r", "l", std::nullopt, {}, {}, kArchive, data.path()).stem().string());
    // All three within a second or two: a later bundle never reuses a name.
    EXPECT_NE(stems[0], stems[1]);
    EXPECT_NE(stems[1], stems[2]);
    EXPECT_NE(stems[0], stems[2]);
    // Names are stamped to the second: claim again in a fresh folder when the clock ticked
    // between the claims.
    std::string base, second, third;
    // The second and third claims are numbered only when they fall in the same second as the
    // first. Each attempt has its own folder, so names claimed in an earlier round cannot shift
    // the numbers.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto dir = data / ("claims" + std::to_string(attempt));
        std::filesystem::create_directories(dir);
        base = claim_failure_name(dir, ".probe");
        second = claim_failure_name(dir, ".probe");
        third = claim_failure_name(dir, ".probe");
        // rfind with position 0 is a starts-with test: the third name begins with the first one
        // only if the stamp is still the same, and then the loop has a usable set of names.
        if (third.rfind(base, 0) == 0) break;
    }
    // The first claim has no suffix and counting starts at 2. The test writes nothing between the
    // claims, so claiming alone is enough to take a name.
    EXPECT_EQ(second, base + "_2");
    EXPECT_EQ(third, base + "_3");
}

TEST(FailureBundle, AWriteFailureIsPassedToTheCaller) {
    test::TempDir data;
    // A regular file with the folder's name makes it impossible to create the folder or to write
    // in it. Only the fact of an exception is fixed here, not its type.
    std::ofstream(data / "failure_reports") << "a file where the folder belongs";
    EXPECT_ANY_THROW(save_failure_bundle_local("r", "l", std::nullopt, {}, {}, "", data.path()));
}

TEST(ReportLogText, SectionsInOrderAndOnlyWithContent) {
    // The two empty values must vanish from the product section, and page_errors must not be
    // listed there, since the messages have their own section.
    const Json info{{"app_version", "2.1.5"}, {"shop_name", "店A"}, {"product_title", ""},
                    {"product_url", "https://x/1"}, {"product_index", "3"}, {"start_position", ""},
                    {"page_errors", Json::array({"e"})}};
    EXPECT_EQ(build_report_log_text("  原因 ", {"错一", "错二"}, info, "\n 日志 \n", 80000),
              "【软件版本】2.1.5\n\n【失败原因】原因\n\n【页面校验】\n错一\n错二\n\n"
              "【产品信息】\napp_version: 2.1.5\nshop_name: 店A\nproduct_url: https://x/1\nproduct_index: 3\n\n"
              "【本条运行日志】\n日志");
    // With nothing supplied, the version still appears although the record does not carry it, and
    // the log heading stays without text. The reason, page check and product sections drop out.
    EXPECT_EQ(build_report_log_text("", {}, Json::object(), "", 80000), "【软件版本】2.1.5\n\n【本条运行日志】\n");
}

TEST(ReportLogText, LongTextKeepsHeadAndTail) {
    // 6001 characters, but more bytes than that, because the middle one takes several bytes in
    // UTF-8. The limits below count characters.
    const std::string log = std::string(3000, 'a') + "中" + std::string(3000, 'z');
    for (int cap : {2000, 500}) {  // 500 acts as 1000
        const int eff = std::max(cap, 1000);
        const std::string full = build_report_log_text("r", {}, {}, log, 1000000);
        const std::string cut = build_report_log_text("r", {}, {}, log, cap);
        // The head is 800 characters and the tail is the cap less 840. For 2000 that is 800 + 1160
        // + 19 for the marker = 1979; for 500, raised to 1000, it is 800 + 160 + 19 = 979.
        EXPECT_EQ(cut, text::char_prefix(full, 800) + "\n\n...(中间日志已截断)...\n\n" +
                           text::char_slice(full, text::char_length(full) - (eff - 840)))
            << cap;
        EXPECT_LT(text::char_length(cut), static_cast<size_t>(eff));
    }
}

TEST(ReportLogText, ReasonListsFiveMessagesAndTheSectionAll) {
    const std::vector<std::string> seven{"m1", "m2", "m3", "m4", "m5", "m6", "m7"};
    const std::string why = report_reason("未检测到保存成功弹窗", seven);
    // Only the first five messages go into the one-line reason; m6 and m7 can be found only in the
    // page check section tested below.
    EXPECT_EQ(why, "未检测到保存成功弹窗 | m1；m2；m3；m4；m5");
    EXPECT_EQ(report_reason("r", {}), "r");
    const std::string log = build_report_log_text(why, seven, {}, "", 80000);
    EXPECT_TRUE(text::contains(log, "【页面校验】\nm1\nm2\nm3\nm4\nm5\nm6\nm7\n\n"));
}

TEST(BugReportSettingsRecord, DefaultsAndFloors) {
    const auto d = BugReportSettings::from_record(Json::object());
    EXPECT_TRUE(d.enabled);
    EXPECT_TRUE(d.prefer_multipart);
    EXPECT_EQ(d.screenshot_wait_sec, 1.0);
    EXPECT_EQ(d.log_max_chars, 80000);
    EXPECT_EQ(d.config_max_chars, 500000);

    // Values below the floor are raised, not replaced by the default: 500 becomes 1000, and the
    // text "20" is read as a number and then becomes 1000 as well. The wait of 0 becomes 1.0, and
    // the URL loses its blanks.
    const auto s = BugReportSettings::from_record(Json{{"enabled", false}, {"prefer_multipart", false},
                                                       {"api_url", " https://g/api "}, {"screenshot_wait_sec", 0},
                                                       {"log_max_chars", 500}, {"config_max_chars", "20"}});
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(s.prefer_multipart);
    EXPECT_EQ(s.api_url, "https://g/api");
    EXPECT_EQ(s.screenshot_wait_sec, 1.0);
    EXPECT_EQ(s.log_max_chars, 1000);
    EXPECT_EQ(s.config_max_chars, 1000);
    // A blank text counts as not set and gives the default of 80000; reading it as 0 would have
    // given the floor of 1000.
    EXPECT_EQ(BugReportSettings::from_record(Json{{"log_max_chars", ""}}).log_max_chars, 80000);
}

TEST(SecretSettings, LeftOutAtAnyDepth) {
    // Case does not matter, and one telling word within the name is enough.
    for (const char* key : {"qwen_image_api_key", "GEMINI_IMAGE_API_KEY", "user_token", "client_secret", "Password",
                            "ftp_passwd", "credentials", "private_path", "img_trans_key", "user_key", "key"})
        EXPECT_TRUE(is_secret_setting_name(key)) << key;
    // keyword, keywords_max and monkey_mode contain the letters "key" only inside a longer word,
    // so a plain substring search would wrongly drop them.
    for (const char* key : {"shop_name", "keyword", "keywords_max", "monkey_mode", "start_position"})
        EXPECT_FALSE(is_secret_setting_name(key)) << key;

    // Covers an object within an object and an object within a list. Only the secret entries go;
    // the containers around them stay, here with y still in the list.
    const Json in = Json::parse(R"({"a":1,"api_key":"s","nested":{"user_token":"t","keep":[{"img_trans_key":"x","y":2}]}})");
    EXPECT_EQ(without_secret_settings(in), Json::parse(R"({"a":1,"nested":{"keep":[{"y":2}]}})"));
}

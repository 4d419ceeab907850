/*
 * Checks the configuration code against small inputs with known results: cleaning of stored
 * documents, lenient number parsing, lookup of border images, built-in tables, service records and
 * account settings. The tests mostly run a table of cases through one function and print the
 * case's name or input on failure. The file-based ones write JSON into a temporary folder, load it
 * while the diagnostic log goes to a private file, and then look at both the values and the log.
 * Log and printed output are searched for the planted secrets, which must not turn up there.
 * Environment overrides have to be in place before the call that reads them.
 */
#include "foundation/config.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "platform/platform.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

using namespace quorrel;
namespace fs = std::filesystem;

namespace {

// The default mode 0600 keeps the file private to its owner, so that loading it does not log the
// message about other users. Only a test about permissions needs to pass another mode.
void write_text(const fs::path& file, const std::string& text, mode_t mode = 0600) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. The text is therefore on disk before chmod runs, and chmod sets the exact mode
    // whatever the umask left.
    std::ofstream(file, std::ios::binary) << text;
    ::chmod(file.c_str(), mode);
}

// A file that cannot be opened yields an empty string, not an error. A search in a log that was
// never written therefore finds nothing, as the "no warning" checks expect.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sends the diagnostic log of one test to a private file.
class DiagCapture {
public:
    DiagCapture() : file_(dir_ / "diag.log") { diag::set_log_file(file_); }
    // The destructor body runs before the members are destroyed, so logging has left file_ by the
    // time dir_ goes away.
    ~DiagCapture() { diag::set_log_file({}); }
    // Reads the file again on each call, so a test sees what has been logged up to that moment.
    std::string text() const { return read_text(file_); }

private:
    // Must stay declared before file_: members are initialised in declaration order, and the path
    // of file_ is built from dir_.
    test::TempDir dir_;
    fs::path file_;
};

const char* const kObsoleteA = "smart_category_keep_custom_attrs";
const char* const kObsoleteB = "enable_ai_custom_attr_optimize";

}  // namespace

// ---------------------------------------------------------------- sanitize_config_document

TEST(SanitizeConfigDocument, RemovesObsoleteKeysByDocumentShape) {
    struct Case { const char* name; Json in; Json out; };
    // The mere presence of "profiles" decides about the top level: with it the obsolete keys there
    // stay, even if its value is a text or an array; without it they go. An object under "shared"
    // is cleaned in either shape. Key order matters in the expected documents, so keep the
    // remaining keys in their input order when adding a case.
    const std::vector<Case> cases = {
        {"flat document: top level cleaned, order kept",
         {{"a", 1}, {kObsoleteA, true}, {"b", 2}, {kObsoleteB, false}, {"c", 3}},
         {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"flat document with shared: both cleaned",
         {{"shared", {{"x", 1}, {kObsoleteB, 1}, {"y", 2}}}, {kObsoleteA, 1}},
         {{"shared", {{"x", 1}, {"y", 2}}}}},
        {"object profiles: top level kept, shared and every profile object cleaned",
         {{"_saved_at", "t"},
          {kObsoleteA, true},
          {"active_mode", "self"},
          {"profiles", {{"self", {{"z", 1}, {kObsoleteA, 1}, {"a", 2}}},
                        {"full", "text profile"},
                        {"haituo", {{kObsoleteB, 0}, {"inner", {{kObsoleteA, 1}}}}},
                        {"odd", Json::array({1, 2})}}},
          {"shared", {{kObsoleteB, 1}, {"c", 3}}}},
         {{"_saved_at", "t"},
          {kObsoleteA, true},
          {"active_mode", "self"},
          {"profiles", {{"self", {{"z", 1}, {"a", 2}}},
                        {"full", "text profile"},
                        {"haituo", {{"inner", {{kObsoleteA, 1}}}}},  // deeper levels are never looked at
                        {"odd", Json::array({1, 2})}}},
          {"shared", {{"c", 3}}}}},
        {"array profiles: profiles and top level untouched, shared cleaned",
         {{"profiles", Json::array({{{kObsoleteA, 1}}})}, {kObsoleteA, 1}, {"shared", {{kObsoleteA, 1}, {"k", 1}}}},
         {{"profiles", Json::array({{{kObsoleteA, 1}}})}, {kObsoleteA, 1}, {"shared", {{"k", 1}}}}},
        {"text profiles: untouched",
         {{"profiles", "x"}, {kObsoleteB, 1}},
         {{"profiles", "x"}, {kObsoleteB, 1}}},
        {"shared that is not an object stays",
         {{"profiles", Json::object()}, {"shared", "text"}},
         {{"profiles", Json::object()}, {"shared", "text"}}},
        {"array argument", Json::array({{{kObsoleteA, 1}}}), Json::array({{{kObsoleteA, 1}}})},
        {"text argument", "smart_category_keep_custom_attrs", "smart_category_keep_custom_attrs"},
        {"number argument", 5, 5},
        {"null argument", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // An independent copy taken before the call, to compare with c.in afterwards.
        const Json before = c.in;
        Json result = config::sanitize_config_document(c.in);
        // dump() compares with key order.
        EXPECT_EQ(result.dump(), c.out.dump()) << c.name;
        EXPECT_EQ(c.in.dump(), before.dump()) << c.name << ": the argument changed";
    }
}

// ---------------------------------------------------------------- parse_config_float

TEST(ParseConfigFloat, AcceptsOnlyFiniteDecimalNumbers) {
    struct Case { Json value; double expected; };
    // None of the parsed results below equals 3.5, so a fallback to the default cannot be mistaken
    // for a number that was read.
    const double d = 3.5;  // the default in every case
    // The whole trimmed text must be a decimal number: a valid start is not enough, so "12,5" and
    // "1e" give the default. The ideographic space is trimmed like a blank, yet full-width digits
    // are refused. Booleans are not read as 0 or 1. The last case, 2 to the power 63, is exactly
    // representable as a double, which is why an exact comparison works.
    const std::vector<Case> cases = {
        {nullptr, d},         {"", d},           {"   ", d},         {"\u3000\t", d},
        {"abc", d},           {"12,5", d},       {true, d},         {false, d},
        {" 12.5 ", 12.5},     {"1e3", 1000.0},   {7, 7.0},          {7.25, 7.25},
        {"-3", -3.0},         {"+2.5E-1", 0.25}, {"\u3000 8 \n", 8.0}, {"007", 7.0},
        {"inf", d},           {"-Infinity", d},  {"nan", d},        {"1_0", d},
        {"1e999", d},         {".5", 0.5},       {"5.", 5.0},       {"1e", d},
        {"-.5", -0.5},        {".", d},          {"+.", d},         {".e1", d},
        {"5.e1", 50.0},
        {"0x10", d},          {"1.2.3", d},      {"- 1", d},        {"１２", d},
        {Json::array(), d},   {Json::object(), d}, {-0.0, -0.0},    {static_cast<std::uint64_t>(1) << 63, 9223372036854775808.0},
    };
    for (const auto& c : cases) {
        // Compares with ==, for which -0.0 and 0.0 are equal, so the sign of a zero is not tested
        // here; the next test does that with signbit.
        EXPECT_EQ(config::parse_config_float(c.value, d), c.expected) << c.value.dump();
    }
    // Without a second argument the default is 0.0.
    EXPECT_EQ(config::parse_config_float("x"), 0.0);
    EXPECT_EQ(config::parse_config_float(nullptr, 2), 2.0);
}

TEST(ParseConfigFloat, DecimalsBelowTheRangeReadAsZero) {
    struct Case { std::string text; double expected; };
    const double d = 3.5;
    // The value counts, not the exponent alone. The smallest positive double is about 4.9e-324 and
    // anything below half of it rounds to zero: 2e-324 does, and so does 0.00001e-320, which is
    // 1e-325. 1e-310 is subnormal but still a number and must survive. At the other end 0.1e310 is
    // 1e309, above the maximum of about 1.8e308. A zero mantissa stays zero however large its
    // exponent, and exponents too long for a 32-bit integer must work too.
    const std::vector<Case> cases = {
        {"1e-400", 0.0},  {"-1e-400", -0.0},  {" 2.5E-999999999999 ", 0.0},  {"0.00001e-320", 0.0},
        {"2e-324", 0.0},  {"1e-310", 1e-310},  {"0e999999", 0.0},
        // Above the range a decimal has no number: the default.
        {"1e400", d},     {"-1e400", d},      {"100000e-5000000000000", 0.0},  {"0.1e310", d},
    };
    for (const auto& c : cases) {
        const double got = config::parse_config_float(c.text, d);
        EXPECT_EQ(got, c.expected) << c.text;
        // EXPECT_EQ accepts 0.0 for -0.0, so the sign needs its own check: "-1e-400" has to keep
        // its minus.
        EXPECT_EQ(std::signbit(got), std::signbit(c.expected)) << c.text;
    }
}

// ---------------------------------------------------------------- border presets

TEST(MainImageBorder, PresetFolderLiesInTheResources) {
    EXPECT_EQ(config::main_image_border_preset_dir(), platform::resource_dir() / "assets/main_image_borders");
}

// Expected order of the lookup: trim the text, take an existing file by that path, else a file of
// that name in the preset folder, else return the trimmed text unchanged.
TEST(MainImageBorder, ResolvesExistingFilesThenPresetsThenKeepsTheText) {
    test::TempDir tmp;
    const fs::path presets = tmp / "presets";
    const fs::path work = tmp / "work";
    fs::create_directories(presets);
    fs::create_directories(work);
    write_text(presets / "3.png", "png");
    write_text(presets / "8.png", "png");
    // The same name exists in both folders, so the "8.png" case shows which one is preferred.
    write_text(work / "8.png", "local");
    write_text(tmp / "real.png", "png");
    fs::create_symlink(tmp / "real.png", tmp / "link.png");

    const fs::path old_cwd = fs::current_path();
    // A bare name such as "8.png" is looked up relative to the process's current folder, so the
    // test has to move there. This is state of the whole process and is put back after the loop,
    // before tmp is destroyed.
    fs::current_path(work);
    struct Case { std::optional<std::string> in; std::string expected; };
    // Expected paths of existing files go through canonical() because the temporary folder may
    // itself be reached by a symbolic link. Preset results are expected as plain joined paths,
    // without that step.
    const std::vector<Case> cases = {
        {std::nullopt, ""},
        {" \u3000 ", ""},
        {"3.png", (presets / "3.png").string()},                      // preset folder
        {" 3.png ", (presets / "3.png").string()},                    // trimmed first
        {"8.png", fs::canonical(work / "8.png").string()},            // the working folder wins
        {(tmp / "link.png").string(), fs::canonical(tmp / "real.png").string()},  // links resolved
        {(tmp / "missing.png").string(), (tmp / "missing.png").string()},
        {"nosuch.png", "nosuch.png"},
        {"presets", "presets"},  // a folder is not a border file
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config::resolve_main_image_border_path(c.in, presets), c.expected) << c.in.value_or("<null>");
    }
    fs::current_path(old_cwd);
}

// ---------------------------------------------------------------- product type

TEST(ProductType, MapsKnownWordsAndFallsBack) {
    // Words are matched exactly, with no trimming: " 带电" with its leading blank is an unknown word
    // and gets the fallback "55以上", while "带电" maps to itself.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"普货", "55以上"}, {"带电", "带电"}, {"特货", "特货"}, {"2KG以上", "2KG以上"},
        {"", "55以上"},     {"其他", "55以上"}, {" 带电", "55以上"},
    };
    for (const auto& [word, api] : cases) EXPECT_EQ(config::get_product_type_for_api(word), api) << word;
}

// ---------------------------------------------------------------- built-in tables

TEST(ConfigTables, AreConsistent) {
    const Json& words = config::DETAIL_PAGE_CONFIG()["violation_words"];
    // ASSERT leaves the test on a wrong size, so front() and back() below never run on an empty
    // list.
    ASSERT_EQ(words.size(), 40u);
    std::set<std::string> unique;
    for (const auto& w : words) unique.insert(w.get<std::string>());
    // The set drops duplicates, so 40 entries here as well means that no word is listed twice.
    EXPECT_EQ(unique.size(), 40u);
    EXPECT_EQ(words.front(), "仿品");
    EXPECT_EQ(words.back(), "毒品");

    // The two tables run in parallel: entry i of the workflow table has to carry channel i as its
    // key. Equal sizes are asserted first because the loop indexes both with the same i.
    ASSERT_EQ(config::BG_REPLACE_CLIENT_WORKFLOW.size(), config::BG_REPLACE_CHANNELS.size());
    for (size_t i = 0; i < config::BG_REPLACE_CHANNELS.size(); ++i)
        EXPECT_EQ(config::BG_REPLACE_CLIENT_WORKFLOW[i].first, config::BG_REPLACE_CHANNELS[i]);

    const Json& stages = config::AUTOMATION_STAGES();
    ASSERT_EQ(stages.size(), 8u);
    for (size_t i = 0; i < stages.size(); ++i) {
        // Ids count from 1 in list order: index 0 is "stage_1" and index 7 is "stage_8".
        EXPECT_EQ(stages[i]["id"], "stage_" + std::to_string(i + 1));
        EXPECT_EQ(stages[i]["enabled"], true);
        EXPECT_FALSE(stages[i]["description"].get<std::string>().empty());
    }
}

// ---------------------------------------------------------------- installation settings

namespace {

// The values differ in form on purpose of the checks below: a key padded with blanks, addresses
// with no path, with one or three trailing slashes, and one with its full path. The public domain
// appears only inside tencent_cos, and there is no entry for the cutout workflow, since those
// values are derived.
const char* const kCompleteSettings = R"({
  "DEEPSEEK_CONFIG": {"api_key": " sk-deepseek-SECRET ", "base_url": "https://chat.example"},
  "TESSALY_CONFIG": {"base_url": "https://calc.example"},
  "IMAGEBED_CONFIG": {
    "upload_url": "https://old-bed.example/",
    "base_domain": "example",
    "tencent_cos": {"secret_id": "AKID-SECRET", "secret_key": "COSKEY-SECRET", "bucket": "bucket-123",
                    "public_domain": "https://cdn.example", "endpoint": "https://cos.example"}
  },
  "XIANGJI_IMAGE_TRANSLATE_CONFIG": {"user_key": "XJUSER-SECRET", "img_trans_key": "XJKEY-SECRET",
                                     "base_url": "https://translate.example"},
  "TOOLBOX_CLIENT_API": {"base_url": "https://toolbox.example", "secret": "TOOLBOX-SECRET"},
  "COZE_CONFIG": {"app_id": "app-1", "kid": "KID-SECRET", "private_key_url": "/etc/quorrel/coze.pem",
                  "token_url": "https://coze.example",
                  "workflow_api_url": "https://coze.example/v1/workflow/run",
                  "file_upload_url": "https://coze.example///"},
  "COZE_BG_WORKFLOW_IDS": {"gemini": "wf-gemini", "gpt_image2": "wf-gpt", "seedream": "wf-seed",
                           "whitebg": "wf-white"},
  "COZE_OCR_WORKFLOW_ID": "wf-ocr",
  "BUG_REPORT_CONFIG": {"api_url": "https://gateway.example"}
})";

// Holds each value of kCompleteSettings that ends in SECRET; a new secret there has to be added
// here too, or the leak checks will not look for it. The first one is written without its padding,
// so it is found in padded and trimmed output alike.
const std::vector<std::string> kSecrets = {"sk-deepseek-SECRET", "AKID-SECRET", "COSKEY-SECRET", "XJUSER-SECRET",
                                           "XJKEY-SECRET",       "TOOLBOX-SECRET", "KID-SECRET"};

}  // namespace

TEST(InstallSettings, MissingFileGivesBuiltInRecordsWithEmptySettings) {
    DiagCapture diag_log;
    test::TempDir tmp;
    auto r = config::load_service_records(tmp / "install_settings.json");
    // Comparing the dumps fixes the complete record: a missing, additional or reordered key fails
    // as well as a changed value.
    EXPECT_EQ(r.deepseek_config.dump(),
              Json({{"api_key", ""}, {"base_url", ""}, {"model", "deepseek-v4-flash"}, {"thinking_enabled", false},
                    {"timeout", 30}, {"enabled", true}}).dump());
    EXPECT_EQ(r.imagebed_config["provider"], "tencent_cos");
    EXPECT_EQ(r.imagebed_config["upload_url"], "");  // no fixed path without its host
    EXPECT_EQ(r.imagebed_config["tencent_cos"]["region"], "ap-guangzhou");
    EXPECT_EQ(r.coze_config["token_url"], "");
    EXPECT_EQ(r.coze_config["timeout_sec"], 300);
    EXPECT_EQ(r.coze_config["max_retries"], 2);
    EXPECT_EQ(r.bug_report_config["api_url"], "");
    EXPECT_EQ(r.bug_report_config["log_max_chars"], 80000);
    EXPECT_FALSE(r.bug_report_config.contains("tool_id"));
    EXPECT_EQ(r.coze_ocr_workflow_id, "");
    EXPECT_EQ(r.coze_sku_cutout_workflow_id, "");
    // A missing settings file is an accepted state: the built-in records are used and neither an
    // error nor a warning is logged.
    EXPECT_EQ(diag_log.text().find("[ERROR]"), std::string::npos);
    EXPECT_EQ(diag_log.text().find("[WARNING]"), std::string::npos);
}

TEST(InstallSettings, CompleteFileFillsEverySettingAndLogsNoSecret) {
    DiagCapture diag_log;
    test::TempDir tmp;
    write_text(tmp / "s.json", kCompleteSettings, 0600);
    auto r = config::load_service_records(tmp / "s.json");

    EXPECT_EQ(r.deepseek_config["api_key"], "sk-deepseek-SECRET");  // trimmed
    EXPECT_EQ(r.deepseek_config["base_url"], "https://chat.example");
    EXPECT_EQ(r.deepseek_config["model"], "deepseek-v4-flash");
    EXPECT_EQ(r.tessaly_config["base_url"], "https://calc.example");
    // The image bed's address and the bucket's public domain are one address.
    EXPECT_EQ(r.imagebed_config["base_url"], "https://cdn.example");
    // An address given as a host gets the service's fixed path, with trailing slashes removed
    // first so that none is doubled: one slash here, three in file_upload_url. An address that
    // already carries its path, like workflow_api_url, stays as given.
    EXPECT_EQ(r.imagebed_config["upload_url"], "https://old-bed.example/api/upload.php");
    EXPECT_EQ(r.imagebed_config["base_domain"], "example");
    const Json& cos = r.imagebed_config["tencent_cos"];
    EXPECT_EQ(cos.dump(), Json({{"secret_id", "AKID-SECRET"}, {"secret_key", "COSKEY-SECRET"},
                                {"region", "ap-guangzhou"}, {"bucket", "bucket-123"}, {"folder", "smt"},
                                {"name_prefix", "smt"}, {"public_domain", "https://cdn.example"},
                                {"scheme", "https"}, {"endpoint", "https://cos.example"}}).dump());
    EXPECT_EQ(r.xiangji_image_translate_config["img_trans_key"], "XJKEY-SECRET");
    EXPECT_EQ(r.xiangji_image_translate_config["base_url"], "https://translate.example");
    EXPECT_EQ(r.toolbox_client_api["secret"], "TOOLBOX-SECRET");
    EXPECT_EQ(r.toolbox_client_api["timeout_sec"], 60);
    EXPECT_EQ(r.coze_config["private_key_url"], "/etc/quorrel/coze.pem");
    EXPECT_EQ(r.coze_config["token_url"], "https://coze.example/api/permission/oauth2/token");
    EXPECT_EQ(r.coze_config["workflow_api_url"], "https://coze.example/v1/workflow/run");  // given in full
    EXPECT_EQ(r.coze_config["file_upload_url"], "https://coze.example/v1/files/upload");
    EXPECT_EQ(r.coze_config["main_workflow_id"], "wf-gemini");  // same workflow as the gemini channel
    EXPECT_EQ(r.coze_bg_workflow_ids["sku_cutout"], "wf-white");  // same workflow as whitebg
    EXPECT_EQ(r.coze_sku_cutout_workflow_id, "wf-white");
    EXPECT_EQ(r.coze_ocr_workflow_id, "wf-ocr");
    EXPECT_EQ(r.bug_report_config["api_url"], "https://gateway.example/api/bug_report.php");

    const std::string log = diag_log.text();
    EXPECT_EQ(log.find("[WARNING]"), std::string::npos) << log;
    for (const auto& secret : kSecrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// A refused entry must not spoil its neighbours: api_key and bucket are still taken from records
// that also hold refused keys. Known settings of the wrong type, such as the number 42 for
// base_url, fall back to the built-in value. Names like "model" or "region" exist in the records
// but cannot be set from the file.
TEST(InstallSettings, UnknownKeysAndWrongTypesAreIgnoredByName) {
    DiagCapture diag_log;
    test::TempDir tmp;
    write_text(tmp / "s.json", R"({
      "DEEPSEEK_CONFIG": {"api_key": "sk-KEEP", "model": "MODEL-VALUE", "base_url": 42},
      "EXTRA_RECORD": "EXTRA-VALUE",
      "IMAGEBED_CONFIG": {"tencent_cos": {"region": "REGION-VALUE", "bucket": "b"}, "provider": "PROVIDER-VALUE"},
      "COZE_BG_WORKFLOW_IDS": "NOT-AN-OBJECT",
      "COZE_SKU_CUTOUT_WORKFLOW_ID": "CUTOUT-VALUE"
    })");
    auto r = config::load_service_records(tmp / "s.json");
    EXPECT_EQ(r.deepseek_config["api_key"], "sk-KEEP");
    EXPECT_EQ(r.deepseek_config["model"], "deepseek-v4-flash");
    EXPECT_EQ(r.deepseek_config["base_url"], "");
    EXPECT_EQ(r.imagebed_config["provider"], "tencent_cos");
    EXPECT_EQ(r.imagebed_config["tencent_cos"]["region"], "ap-guangzhou");
    EXPECT_EQ(r.imagebed_config["tencent_cos"]["bucket"], "b");
    EXPECT_EQ(r.coze_bg_workflow_ids["gemini"], "");
    EXPECT_EQ(r.coze_sku_cutout_workflow_id, "");

    const std::string log = diag_log.text();
    // Nested keys have to be named by their full dotted path, so that the log tells where in the
    // file the ignored entry is.
    for (const char* key : {"DEEPSEEK_CONFIG.model", "DEEPSEEK_CONFIG.base_url", "EXTRA_RECORD",
                            "IMAGEBED_CONFIG.tencent_cos.region", "IMAGEBED_CONFIG.provider", "COZE_BG_WORKFLOW_IDS",
                            "COZE_SKU_CUTOUT_WORKFLOW_ID"}) {
        EXPECT_NE(log.find(key), std::string::npos) << key << "\n" << log;
    }
    // The log may name keys but not quote values, whether they were refused or, like "sk-KEEP",
    // accepted.
    for (const char* value : {"sk-KEEP", "MODEL-VALUE", "EXTRA-VALUE", "REGION-VALUE", "PROVIDER-VALUE",
                              "NOT-AN-OBJECT", "CUTOUT-VALUE"}) {
        EXPECT_EQ(log.find(value), std::string::npos) << value;
    }
}

TEST(InstallSettings, BrokenOrMisshapenFileGivesAnErrorAndNoSettings) {
    test::TempDir tmp;
    // In "broken" the unquoted secret stands right where parsing fails, so a message quoting the
    // text near the error would reveal it. "array" is valid JSON and fails only because the top
    // level is not an object.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"broken", R"({"DEEPSEEK_CONFIG": {"api_key": sk-BROKEN-SECRET}})"},
        {"truncated", R"({"DEEPSEEK_CONFIG": {"api_key": "sk-BROKEN-SECRET")"},
        {"array", R"(["sk-BROKEN-SECRET"])"},
    };
    for (const auto& [name, content] : files) {
        // A new capture for each file, so an error logged for one cannot satisfy the check for the
        // next.
        DiagCapture diag_log;
        write_text(tmp / name, content);
        Json settings = config::load_install_settings(tmp / name);
        EXPECT_EQ(settings, Json::object()) << name;
        EXPECT_EQ(config::build_service_records(settings).deepseek_config["api_key"], "") << name;
        const std::string log = diag_log.text();
        EXPECT_NE(log.find("[ERROR]"), std::string::npos) << name;
        EXPECT_NE(log.find((tmp / name).string()), std::string::npos) << name;
        // Searches without the "sk-" prefix, so a message that quotes only the rest of the key is
        // caught too.
        EXPECT_EQ(log.find("BROKEN-SECRET"), std::string::npos) << name << "\n" << log;
    }
}

TEST(InstallSettings, WarnsWhenOtherUsersCanReadTheFile) {
    test::TempDir tmp;
    // Mode 0644 adds read permission for group and others; the content is the same as in
    // private.json, so only the mode can cause the message.
    write_text(tmp / "open.json", kCompleteSettings, 0644);
    write_text(tmp / "private.json", kCompleteSettings, 0600);
    {
        DiagCapture diag_log;
        config::load_install_settings(tmp / "open.json");
        EXPECT_NE(diag_log.text().find("can be read by other users"), std::string::npos);
    }
    {
        // A separate log, in which the message about open.json cannot appear.
        DiagCapture diag_log;
        config::load_install_settings(tmp / "private.json");
        EXPECT_EQ(diag_log.text().find("other users"), std::string::npos);
    }
}

// The only test that builds the process-wide records: it points them at its own file first.
TEST(InstallSettings, ProcessRecordsComeFromTheNamedFileAndTheSelfCheckShowsNoKey) {
    DiagCapture diag_log;
    test::TempDir tmp;
    write_text(tmp / "install.json", kCompleteSettings);
    // Has to come before the first accessor such as DEEPSEEK_CONFIG(): the records are built once,
    // so a path set later would not reach them.
    test::ScopedEnv env("QUORREL_INSTALL_SETTINGS", (tmp / "install.json").string());
    EXPECT_EQ(config::install_settings_path(), tmp / "install.json");

    EXPECT_EQ(config::DEEPSEEK_CONFIG()["api_key"], "sk-deepseek-SECRET");
    // Equal addresses show that both calls return the same object and not two equal copies.
    EXPECT_EQ(&config::DEEPSEEK_CONFIG(), &config::DEEPSEEK_CONFIG());  // built once
    EXPECT_EQ(config::COZE_OCR_WORKFLOW_ID(), "wf-ocr");
    EXPECT_EQ(config::COZE_SKU_CUTOUT_WORKFLOW_ID(), config::COZE_BG_WORKFLOW_IDS()["sku_cutout"]);
    EXPECT_EQ(config::TOOLBOX_CLIENT_API()["base_url"], "https://toolbox.example");

    std::ostringstream out;
    // The result is false although the service settings are complete, because the shop name,
    // category and templates are not filled in.
    EXPECT_FALSE(config::run_config_self_check(out));
    const std::string text = out.str();
    const std::string rule(60, '=');
    // Fragments of the report in the order they must appear. The line of 60 "=" is listed twice:
    // once for the opening and once for the rule after the stages.
    const std::vector<std::string> in_order = {
        rule, "【API配置】", "✅ 启用", "https://calc.example", "https://cdn.example", "tencent_cos",
        "【基本信息】", "（未配置）", "10", "【模板信息】", "【价格信息】", "7.1", "30.0%", "50.0%", "普货",
        "【自动化阶段】", "8/8", "✅ 导航选择产品阶段", "✅ 资质类目阶段", rule, "\n\n【配置验证】\n",
        "⚠️ 以下必填项未配置: 店铺名称, 产品分类, 属性模板, 服务模板, 运费模板\n",
        "❌ 配置验证失败，请补全必填项\n"};
    size_t pos = 0;
    for (const auto& fragment : in_order) {
        // Each search starts behind the previous match, which enforces the order and lets a
        // repeated fragment match only a later occurrence. ASSERT has to stop the test on npos,
        // since adding the fragment's length to it would wrap round to a small position.
        size_t found = text.find(fragment, pos);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << fragment << "\n" << text;
        pos = found + fragment.size();
    }
    for (const auto& secret : kSecrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(diag_log.text().find(secret), std::string::npos) << secret;
    }
}

TEST(ConfigSelfCheck, SummaryOfAnUnconfiguredInstallation) {
    std::ostringstream out;
    // A local set of records, so the changes below do not touch the process-wide ones.
    config::ServiceRecords records = config::build_service_records(Json::object());
    records.imagebed_config["provider"] = "";
    // The built-in value is true, so the "禁用" mark is printed only after this change.
    records.deepseek_config["enabled"] = false;
    config::print_config_summary(out, records);
    const std::string text = out.str();
    EXPECT_NE(text.find("❌ 禁用"), std::string::npos);
    EXPECT_NE(text.find("（legacy）"), std::string::npos) << text;
    std::ostringstream verdict;
    EXPECT_FALSE(config::validate_config(verdict));
    // validate_config writes the list of unfilled fields and nothing more. The closing "❌" line
    // seen in the full self-check is not part of its output.
    EXPECT_EQ(verdict.str(), "⚠️ 以下必填项未配置: 店铺名称, 产品分类, 属性模板, 服务模板, 运费模板\n");
}

// ---------------------------------------------------------------- account settings file

TEST(AuthConfig, ReadsTheAccountFileLeniently) {
    test::TempDir tmp;
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        config::AuthConfig expected;
    };
    // An expected value of {} means empty texts and no id. An unusable gateway_user_id is not
    // replaced by user_id: 12.5 beside a user_id of 3 gives no id. 12.0 counts as 12 and " +15 "
    // as 15, while true is no number. 99999999999999999999 is just under 1e20 and exceeds even an
    // unsigned 64-bit integer, whose maximum is about 1.8e19, so it gives no id instead of a
    // wrapped one.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, {}},
        {"broken", R"({"token": "TOKEN-SECRET", )", {}},
        {"not an object", R"(["TOKEN-SECRET"])", {}},
        {"empty object", "{}", {}},
        {"complete",
         R"({"token": "TOKEN-SECRET", "client_api_secret": "CLIENT-SECRET",
             "toolbox_api_base_url": "https://tb.example//", "toolbox_client_api_base_url": "https://other.example",
             "username": "seller01", "gateway_user_id": "1024", "user_id": 7})",
         {"TOKEN-SECRET", "CLIENT-SECRET", "https://tb.example", "seller01", 1024}},
        {"fallback keys",
         R"({"toolbox_api_base_url": "", "toolbox_client_api_base_url": "https://other.example/",
             "gateway_user_id": "", "user_id": 77})",
         {"", "", "https://other.example", "", 77}},
        {"id as a whole float", R"({"gateway_user_id": 12.0})", {"", "", "", "", 12}},
        {"id as a signed text", R"({"gateway_user_id": " +15 "})", {"", "", "", "", 15}},
        {"id with a fraction", R"({"gateway_user_id": 12.5, "user_id": 3})", {}},
        {"id as a word", R"({"gateway_user_id": "12a", "user_id": 3})", {}},
        {"id as a flag", R"({"gateway_user_id": true})", {}},
        {"id too large", R"({"user_id": "99999999999999999999"})", {}},
        {"values that are not texts", R"({"token": 5, "username": null})", {}},
    };
    for (const auto& c : cases) {
        DiagCapture diag_log;
        // The case name becomes the file name, so names must be unique; otherwise "missing" could
        // find a file left by another case.
        const fs::path file = tmp / (std::string(c.name) + ".json");
        if (c.content) write_text(file, *c.content);
        config::AuthConfig got = config::read_auth_config(file);
        EXPECT_EQ(got.token, c.expected.token) << c.name;
        EXPECT_EQ(got.client_api_secret, c.expected.client_api_secret) << c.name;
        EXPECT_EQ(got.toolbox_api_base_url, c.expected.toolbox_api_base_url) << c.name;
        EXPECT_EQ(got.username, c.expected.username) << c.name;
        EXPECT_EQ(got.gateway_user_id, c.expected.gateway_user_id) << c.name;
        // One search covers both planted values, TOKEN-SECRET and CLIENT-SECRET, including in the
        // broken files, where a parse error could quote them.
        EXPECT_EQ(diag_log.text().find("SECRET"), std::string::npos) << c.name;
        if (c.content) EXPECT_EQ(read_text(file), *c.content) << c.name << ": the file must stay as it was";
    }
}

TEST(AuthConfig, PathLiesInTheDataFolderEvenWithoutAFile) {
    test::TempDir tmp;
    // Points the data folder at tmp, so that the read without an argument further down looks
    // there.
    test::ScopedEnv env("QUORREL_DATA_DIR", tmp.path().string());
    EXPECT_EQ(config::get_app_data_dir(), tmp.path());
    EXPECT_EQ(config::get_auth_config_path(), tmp / "auth_config.json");
    // Asking for the path must not create the file; the read that follows then meets a missing
    // file and returns empty settings without throwing.
    EXPECT_FALSE(fs::exists(config::get_auth_config_path()));
    config::AuthConfig got = config::read_auth_config();
    EXPECT_TRUE(got.token.empty());
    EXPECT_FALSE(got.gateway_user_id.has_value());
}

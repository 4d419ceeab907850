// Loading, merging and ordering the stage files of a mode.
#include "engine/stage_files.h"
#include "foundation/diag_log.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::engine::test::TestEngine;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as given, with no newline translation. The stream closes when the
// function returns, so the text is on disk before an engine reads it.
void write(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

void write_json(const fs::path& file, const Json& doc) { write(file, json::dump(doc)); }

Json step(const std::string& name) { return Json{{"name", name}, {"action", "点击"}}; }

std::vector<std::string> order_of(AutomationEngine& e) {
    std::vector<std::string> keys;
    for (const auto& [key, steps] : e._iter_stages_in_order()) keys.push_back(key);
    return keys;
}

// Works on stages whose steps are objects, because value() needs one; a step without a name gives
// an empty text.
std::vector<std::string> names_of(const Json& stage) {
    std::vector<std::string> out;
    for (const auto& s : stage) out.push_back(s.value("name", ""));
    return out;
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder. Files
// must be written before load(), since the engine takes its stages from the folder while it is
// being built.
class StageFilesTest : public ::testing::Test {
protected:
    quorrel::test::TempDir dir;
    TestEngine load(const Json& config = Json::object()) { return TestEngine(config, dir.path()); }
};

TEST_F(StageFilesTest, SelfModeMergesBaseDocumentAndNumberedFiles) {
    // The base document mixes what must survive with what must not: a stage that a numbered file
    // replaces, detail steps to carry over, two unnumbered stages, an empty stage and metadata.
    write_json(dir / "automation_steps.json",
               Json{{"version", "3"},
                    {"阶段2-基础信息", Json::array({step("旧步骤")})},
                    {"阶段3-产品图片处理", Json::array({step("详情页优化-获取源码"), step("旧图片"),
                                                       step("详情页优化-输入文本和插入图片")})},
                    {"收尾检查", Json::array({step("检查")})},
                    {"附加", Json::array({step("附加步骤")})},
                    {"空阶段", Json::array()}});
    write_json(dir / "阶段1.json", Json{{"阶段1-导航选择产品", Json::array({step("点击产品编辑按钮")})}});
    write_json(dir / "阶段2.json", Json{{"阶段2-基础信息", Json::array({step("新步骤")})},
                                        {"阶段5-描述信息", Json::array({step("描述")})},
                                        {"说明", "not a stage"}});
    write_json(dir / "阶段3.json", Json{{"阶段3-产品图片处理", Json::array({step("上传图片")})}});

    TestEngine t = load();
    auto& e = *t;
    // The numbered file replaces the base document's stage and gives it its number.
    EXPECT_EQ(names_of(e.steps["阶段2-基础信息"]), std::vector<std::string>{"新步骤"});
    EXPECT_EQ(e.stage_order_map.at("阶段2-基础信息"), 2);
    // "阶段5-…" inside 阶段2.json sorts as 2; stage 3 gains the base document's detail steps.
    EXPECT_EQ(e.stage_order_map.at("阶段5-描述信息"), 2);
    // Stage 3 comes from its own file, then the base steps whose names start with 详情页优化 are
    // appended in their old order. 旧图片 lacks that prefix and is lost with the replaced stage.
    EXPECT_EQ(names_of(e.steps["阶段3-产品图片处理"]),
              (std::vector<std::string>{"上传图片", "详情页优化-获取源码", "详情页优化-输入文本和插入图片"}));
    // Metadata and empty stages are dropped; unnumbered stages sort last, by their text.
    EXPECT_FALSE(e.steps.contains("version"));
    EXPECT_FALSE(e.steps.contains("空阶段"));
    EXPECT_FALSE(e.steps.contains("说明"));
    // Sorting goes by number and then by key text: 1, then the two stages numbered 2, then 3, then
    // both unnumbered ones at 999.
    EXPECT_EQ(order_of(e), (std::vector<std::string>{"阶段1-导航选择产品", "阶段2-基础信息", "阶段5-描述信息",
                                                     "阶段3-产品图片处理", "收尾检查", "附加"}));
    EXPECT_EQ(e._get_stage_sort_key("收尾检查"), 999);
    EXPECT_EQ(e._get_stage_sort_key("阶段5-描述信息"), 2);
    // This key is not in the order map, so the number is read from its text. The key above is in
    // the map, and there the file's 2 wins over the 5 in its name.
    EXPECT_EQ(e._get_stage_sort_key("阶段7-其他"), 7);
}

TEST_F(StageFilesTest, StageThreeWithItsOwnDetailStepsIsNotMerged) {
    write_json(dir / "automation_steps.json",
               Json{{"阶段3-产品图片处理", Json::array({step("详情页优化-获取源码"), step("详情页优化-旧")})}});
    // A single detail step in the numbered file is enough to stop the carry-over, so neither base
    // step appears, not even 获取源码, which has no counterpart here.
    write_json(dir / "阶段3.json",
               Json{{"阶段3-产品图片处理", Json::array({step("上传图片"), step("详情页优化-新")})}});
    TestEngine t = load();
    EXPECT_EQ(names_of(t->steps["阶段3-产品图片处理"]), (std::vector<std::string>{"上传图片", "详情页优化-新"}));
}

TEST_F(StageFilesTest, HostedModesReadOnlyTheirOwnFiles) {
    // The base document belongs to self mode; its stage must not show up in the two hosted modes,
    // which pick their files by name prefix.
    write_json(dir / "automation_steps.json", Json{{"阶段1-x", Json::array({step("不应出现")})}});
    write_json(dir / "阶段1.json", Json{{"阶段1-自营", Json::array({step("自营")})}});
    write_json(dir / "全托管阶段1.json", Json{{"阶段1-全托管", Json::array({step("全托管")})}});
    write_json(dir / "海托阶段2.json", Json{{"阶段2-海托", Json::array({step("海托")})}});

    TestEngine full = load(Json{{"selected_mode", "full"}});
    EXPECT_EQ(order_of(*full), std::vector<std::string>{"阶段1-全托管"});
    TestEngine haituo = load(Json{{"selected_mode", "haituo"}});
    EXPECT_EQ(order_of(*haituo), std::vector<std::string>{"阶段2-海托"});
    TestEngine self = load();
    EXPECT_EQ(order_of(*self), (std::vector<std::string>{"阶段1-x", "阶段1-自营"}));
}

TEST_F(StageFilesTest, BadFilesContributeNothing) {
    // Four kinds of bad input: broken syntax, a list at the top level, a stage that is not a list,
    // and plain text. The fifth file still loads, so neither a bad file nor the missing 阶段3.json
    // ends the search.
    write(dir / "automation_steps.json", "{ broken");
    write(dir / "阶段1.json", "[1, 2]");
    write(dir / "阶段2.json", "{\"阶段2-a\": 5}");
    write(dir / "阶段4.json", "not json");
    write_json(dir / "阶段5.json", Json{{"阶段5-b", Json::array({step("ok")})}});
    TestEngine t = load();
    EXPECT_EQ(order_of(*t), std::vector<std::string>{"阶段5-b"});
}

TEST_F(StageFilesTest, FilesNestedTooDeepAreRefusedAndTheOthersLoad) {
    // In the base document the deep list is itself a step, but in 阶段2.json it hides inside a
    // proper step object, where a check of step types would let it through. The depth has to be
    // refused on its own.
    const std::string deep = quorrel::test::nested_json_arrays(90000);
    write(dir / "automation_steps.json", R"({"阶段9-x": [)" + deep + "]}");
    write(dir / "阶段1.json", R"({"阶段1-a": [{"name": "ok"}]})");
    write(dir / "阶段2.json", R"({"阶段2-b": [{"name": "deep", "value": )" + deep + "}]}");
    TestEngine t = load();
    EXPECT_EQ(order_of(*t), std::vector<std::string>{"阶段1-a"});
}

TEST_F(StageFilesTest, ManyStagesLoadInLinearTime) {
    const int n = 40000;
    std::string base = "{", numbered = "{";
    // Even numbers get a step and odd ones an empty list, so half of the numbered stages are
    // dropped. The closing member written later ends the trailing comma in both texts.
    for (int i = 0; i < n; ++i) {
        base += "\"附加" + std::to_string(i) + "\": [{\"name\": \"a\"}], ";
        numbered += "\"阶段2-" + std::to_string(i) + "\": " + (i % 2 ? "[]" : "[{\"name\": \"b\"}]") + ", ";
    }
    write(dir / "automation_steps.json", base + "\"说明\": 1}");
    write(dir / "阶段2.json", numbered + "\"阶段3-图\": [{\"name\": \"c\"}]}");
    // CPU time of this thread is measured rather than elapsed time, so a busy machine does not
    // fail the test.
    const double cpu = quorrel::test::thread_cpu_seconds();
    TestEngine t = load();
    const auto stages = t->_iter_stages_in_order();
    EXPECT_LT(quorrel::test::thread_cpu_seconds() - cpu, 5.0);
    // Every non-empty stage, numbered file first (by key text), the rest after by key text.
    ASSERT_EQ(stages.size(), static_cast<size_t>(n + n / 2 + 1));
    // 20000 stages from 阶段2-0 onwards fill positions 0 to 19999, and 阶段3-图 follows at 20000
    // because its file also gives it number 2. Keys sort as text, which puts 附加9999 after 附加39999.
    EXPECT_EQ(stages.front().first, "阶段2-0");
    EXPECT_EQ(stages[n / 2].first, "阶段3-图");
    EXPECT_EQ(stages.back().first, "附加9999");
}

TEST_F(StageFilesTest, NonObjectStepInAMergedStageStopsThatFile) {
    write_json(dir / "automation_steps.json", Json{{"阶段3-图片", Json::array({step("详情页优化-x")})}});
    // Members are taken in written order. Sorted by text, 阶段3-图片 would come before 阶段3a-前 and the
    // first check below would fail. The bad stage is also one that would receive base detail
    // steps, so the failure happens during that merge.
    write_json(dir / "阶段3.json", Json{{"阶段3a-前", Json::array({step("前")})},
                                        {"阶段3-图片", Json::array({"not a step"})},
                                        {"阶段3b-后", Json::array({step("后")})}});
    TestEngine t = load();
    // Members taken before the failing one stay; the failing stage keeps the earlier list.
    EXPECT_TRUE(t->steps.contains("阶段3a-前"));
    EXPECT_FALSE(t->steps.contains("阶段3b-后"));
    EXPECT_EQ(names_of(t->steps["阶段3-图片"]), std::vector<std::string>{"详情页优化-x"});
}

TEST_F(StageFilesTest, NonObjectStepIsRejectedWithFileAndStageNamed) {
    quorrel::test::TempDir logs;
    // The log file must be set before the engine is built, because the rejections are written
    // during loading.
    diag::set_log_file(logs / "diag.log");
    write_json(dir / "automation_steps.json", Json{{"阶段1-基础", Json::array({step("基础")})},
                                                   {"阶段6-坏", Json::array({step("好"), Json::array({1})})}});
    // Step 7 is the second in its list and is reported as number 2, counting from 1. The rejection
    // ends this file, so 阶段2-c is lost although it is well formed.
    write_json(dir / "阶段2.json", Json{{"阶段2-a", Json::array({step("a")})},
                                        {"阶段2-b", Json::array({step("b1"), 7})},
                                        {"阶段2-c", Json::array({step("c")})}});
    TestEngine t = load();
    EXPECT_EQ(order_of(*t), (std::vector<std::string>{"阶段1-基础", "阶段2-a"}));
    std::ifstream in(logs / "diag.log");
    // The extra parentheses around the first iterator keep this line from being read as a function
    // declaration.
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("阶段2.json"), std::string::npos) << log;
    EXPECT_NE(log.find("阶段 阶段2-b 第 2 个步骤不是对象"), std::string::npos) << log;
    EXPECT_NE(log.find("automation_steps.json 的阶段 阶段6-坏 第 2 个步骤不是对象"), std::string::npos) << log;
}

TEST_F(StageFilesTest, NothingFoundLeavesStepsEmpty) {
    TestEngine t = load();
    EXPECT_TRUE(t->steps.empty());
    EXPECT_TRUE(t->_iter_stages_in_order().empty());
}

TEST(StageFileFolders, FirstFolderWins) {
    quorrel::test::TempDir program, shipped;
    write_json(program / "阶段1.json", Json{{"阶段1-a", Json::array({step("程序目录")})}});
    write_json(shipped / "阶段1.json", Json{{"阶段1-a", Json::array({step("数据目录")})}});
    write_json(shipped / "阶段2.json", Json{{"阶段2-b", Json::array({step("只在数据目录")})}});
    // The order of the folders is their precedence, applied file by file: 阶段1.json comes from the
    // first folder, and 阶段2.json is found in the second because the first has none.
    const auto loaded = load_stage_files("self", {program.path(), shipped.path()});
    EXPECT_EQ(loaded.steps["阶段1-a"][0]["name"], "程序目录");
    EXPECT_EQ(loaded.steps["阶段2-b"][0]["name"], "只在数据目录");
}

TEST(StageNumbers, ExtractAndName) {
    // The digits must follow 阶段 directly, but the word may stand anywhere in the key. 阶段-3 has a
    // dash in between and gets 999, the number for unnumbered stages.
    EXPECT_EQ(extract_stage_number("阶段12-x"), 12);
    EXPECT_EQ(extract_stage_number("前缀阶段3"), 3);
    EXPECT_EQ(extract_stage_number("阶段-3"), 999);
    EXPECT_EQ(extract_stage_number("收尾"), 999);
    EXPECT_EQ(stage_file_name("self", 4), "阶段4.json");
    EXPECT_EQ(stage_file_name("full", 9), "全托管阶段9.json");
    EXPECT_EQ(stage_file_name("haituo", 1), "海托阶段1.json");
}

}  // namespace

namespace {

TEST(ExampleStages, EveryModeLoadsInStageOrder) {
    for (const char* mode : {"self", "full", "haituo"}) {
        const fs::path folder = fs::path(QUORREL_TEST_ERP_DIR) / "stages" / mode;
        const auto loaded = load_stage_files(mode, {folder});
        const auto stages = stages_in_order(loaded.steps, loaded.stage_order_map);
        // Guards the front() and back() calls below, which are undefined on an empty list. Being
        // an ASSERT, it ends the whole test, so later modes are not tried after a failure.
        ASSERT_GE(stages.size(), 2u) << mode;
        EXPECT_EQ(stages.front().first, "阶段1-导航选择产品") << mode;
        EXPECT_EQ(stages.front().second[0]["name"], "点击产品编辑按钮") << mode;
        EXPECT_EQ(stages.back().first, "阶段9-发布保存") << mode;
        EXPECT_EQ(stages.back().second.back()["action"], "检测保存结果") << mode;
        for (const auto& [key, steps] : stages)
            for (const auto& s : steps) EXPECT_TRUE(s.is_object() && s.contains("name")) << mode << " " << key;
    }
}

}  // namespace

// The step editor's window (offscreen): the tree and form over a stage file in a temporary
// folder, the saves, additions, deletions, imports and exports, and its two logs.
#include "engine/automation_engine.h"
#include "foundation/json_util.h"
#include "support/test_env.h"
#include "tools/step_editor/step_editor.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace quorrel;
using quorrel::test::TempDir;
using tools::StepEditor;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Checks a step editor by driving its widgets and methods and comparing three places where the
// result shows: the Json in memory, the stage file on disk, and the log pane and file log. A test
// writes the stage file first and then calls open(), because the tree is already filled when the
// constructor returns. Each dialog goes to a RecordingPrompter, which the editor owns, while its
// Recorded state is shared with the fixture, so a test can queue answers beforehand and read the
// boxes afterwards. The helper tests at the end need no window and call the free functions, the
// wait field and the engine's action list directly.
struct Box {
    // The kind is the prompter method that was called, with "question" for both yes/no and
    // ok/cancel. For "save_file" the title is empty and the text holds the suggested file name.
    std::string kind, title, text;
};

struct Recorded {
    std::vector<Box> boxes;
    // Answers are used up from the front, so {false} refuses the next question and accepts the one
    // after it.
    std::deque<bool> answers;  // for questions; yes when empty
    // An empty path stands for a cancelled file dialog.
    std::string open_answer, save_answer;
};

// Replaces the modal dialogs, which would otherwise block a test that has nobody to click them. It
// holds no state of its own beyond the shared pointer, so the record outlives the editor that owns
// the prompter.
class RecordingPrompter : public tools::StepEditorPrompter {
public:
    explicit RecordingPrompter(std::shared_ptr<Recorded> r) : r_(std::move(r)) {}
    void info(const std::string& t, const std::string& x) override { r_->boxes.push_back({"info", t, x}); }
    void warning(const std::string& t, const std::string& x) override { r_->boxes.push_back({"warning", t, x}); }
    void error(const std::string& t, const std::string& x) override { r_->boxes.push_back({"error", t, x}); }
    bool ask_yes_no(const std::string& t, const std::string& x) override { return answer(t, x); }
    bool ask_ok_cancel(const std::string& t, const std::string& x) override { return answer(t, x); }
    std::string open_file(const std::string&, const std::string&) override { return r_->open_answer; }
    std::string save_file(const std::string&, const std::string&, const std::string& suggested,
                          const std::string&) override {
        // The suggested name is kept as the box text so that the export test can check its
        // pattern. open_file records nothing.
        r_->boxes.push_back({"save_file", "", suggested});
        return r_->save_answer;
    }

private:
    // Records the question before answering it, so a refused question leaves a box as well.
    bool answer(const std::string& t, const std::string& x) {
        r_->boxes.push_back({"question", t, x});
        if (r_->answers.empty()) return true;
        bool a = r_->answers.front();
        r_->answers.pop_front();
        return a;
    }
    std::shared_ptr<Recorded> r_;
};

// Reads in binary mode, so comparing two results compares the exact bytes. A file that can't be
// opened gives an empty string instead of an error.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The sample holds the shapes the editor has to tell apart: a step with a nested sub_steps list
// the form doesn't show, a fractional wait, a stage that is a string instead of a list, and a list
// whose first element is not a record. The steps that count are 2 + 3 + 1 = 6.
Json stage_file() {
    return json::parse_or_throw(R"({
      "阶段1-导航选择产品": [
        {"name": "打开列表", "locator": "//a[@id='list']", "wait_time": 5, "action": "点击",
         "skip_if_not_found": true, "sub_steps": [{"name": "内层"}]},
        {"name": "第二步", "locator_type": "css_selector", "locator": "#x", "action": "选择下拉选项",
         "wait_time": 2.5}
      ],
      "阶段2-基础信息": [{"name": "一"}, {"name": "二"}, {"name": "三"}],
      "说明": "不是步骤列表",
      "阶段3-产品图片处理": ["不是记录", {"name": "图片"}]
    })");
}

class StepEditorTest : public ::testing::Test {
protected:
    // A fresh record for each test keeps boxes and queued answers from leaking into the next one.
    void SetUp() override { recorded = std::make_shared<Recorded>(); }

    // The options are moved into the editor, and with them the prompter. What the test still sees
    // of the prompter is the shared record.
    std::unique_ptr<StepEditor> open() {
        tools::StepEditorOptions options;
        options.working_dir = dir.path();
        options.prompter = std::make_unique<RecordingPrompter>(recorded);
        return std::make_unique<StepEditor>(std::move(options));
    }
    // A failed assertion here ends this helper but not the calling test, which goes on without the
    // file.
    void write_stage_file(const Json& j) { ASSERT_TRUE(json::write_file_atomic(file(), j)); }
    fs::path file() const { return dir.path() / "automation_steps.json"; }
    // Throws when the file is not valid JSON, which fails the test at that point.
    Json read_stage_file() const { return json::parse_or_throw(read_text(file())); }
    std::string file_log(const StepEditor& e) const { return read_text(e.log_file()); }

    // Finds a stage by its whole label, folder icon included, and answers null when the tree
    // doesn't show it. Tree items are replaced when the tree is rebuilt, so look the item up again
    // after an add, a delete or an import.
    QTreeWidgetItem* stage_item(StepEditor& e, const std::string& stage) {
        for (int i = 0; i < e.tree()->topLevelItemCount(); ++i) {
            auto* item = e.tree()->topLevelItem(i);
            if (item->text(0).toStdString() == "📁 " + stage) return item;
        }
        return nullptr;
    }
    // Selecting the item is what loads the step into the form. The child number counts the rows
    // shown under the stage, which differs from the index in the Json list when that list holds
    // elements that are not records.
    void select_step(StepEditor& e, const std::string& stage, int child) {
        auto* item = stage_item(e, stage);
        ASSERT_NE(item, nullptr);
        e.tree()->setCurrentItem(item->child(child));
    }
    // Keeps the order in which the boxes came, so back() is the latest of its kind. Calling back()
    // needs at least one such box.
    std::vector<Box> boxes_of(const std::string& kind) const {
        std::vector<Box> out;
        for (const auto& b : recorded->boxes)
            if (b.kind == kind) out.push_back(b);
        return out;
    }
    // Compares the whole text, not a part of it, and looks through the boxes since the last clear.
    bool has_box(const std::string& kind, const std::string& title, const std::string& text) const {
        return std::any_of(recorded->boxes.begin(), recorded->boxes.end(),
                           [&](const Box& b) { return b.kind == kind && b.title == title && b.text == text; });
    }

    // The folder belongs to the fixture and the editors are locals of the test bodies, so each
    // editor is gone before its folder is removed.
    TempDir dir;
    std::shared_ptr<Recorded> recorded;
};

TEST_F(StepEditorTest, FormSaveWritesTheTenFieldsAndKeepsEverythingElse) {
    const Json before = stage_file();
    write_stage_file(before);
    auto editor = open();
    select_step(*editor, "阶段1-导航选择产品", 0);
    ASSERT_EQ(editor->form().name->text().toStdString(), "打开列表");
    // The file holds the number 5, and the form hands it out as text.
    EXPECT_EQ(editor->form().wait_time->text_value().toStdString(), "5");

    editor->form().name->setText("打开草稿列表");
    editor->form().wait_time->set_text_value("7");
    QTest::mouseClick(editor->form().save, Qt::LeftButton);

    const Json after = read_stage_file();
    const Json& step = after["阶段1-导航选择产品"][0];
    EXPECT_EQ(step["name"], "打开草稿列表");
    // The typed text "7" is written back as a number, not as a string.
    EXPECT_EQ(step["wait_time"], 7);
    EXPECT_EQ(step["locator"], "//a[@id='list']");
    EXPECT_EQ(step["skip_if_not_found"], true);
    // sub_steps has no field in the form, so it survives only if the save changes the existing
    // record instead of building a new one.
    EXPECT_EQ(step["sub_steps"], before["阶段1-导航选择产品"][0]["sub_steps"]);
    // A field that showed its hint is written empty, never as the hint.
    EXPECT_EQ(step["description"], "");
    EXPECT_EQ(step["action_value"], "");
    // The save writes the whole map, so the other stages must come back equal, including the
    // string stage and the list element that is not a record.
    for (const char* other : {"阶段2-基础信息", "说明", "阶段3-产品图片处理"}) EXPECT_EQ(after[other], before[other]) << other;
    EXPECT_EQ(after["阶段1-导航选择产品"][1], before["阶段1-导航选择产品"][1]);

    // The mark appears twice because the pane puts the level's icon before a message that already
    // begins with one.
    EXPECT_THAT(editor->log_text().toStdString(), HasSubstr("✅ ✅ 步骤已保存: 打开草稿列表"));
    EXPECT_TRUE(has_box("info", "成功", "步骤已保存！"));
    // The non-list entry and the non-record element are not counted.
    EXPECT_TRUE(has_box("info", "成功", "步骤已保存到: " + file().string() + "\n总计 6 个步骤"));
    const std::string log = file_log(*editor);
    // The change list shows old and new values as quoted text, numbers included, with " | "
    // between the fields.
    EXPECT_THAT(log, HasSubstr("[修改步骤] 阶段: 阶段1-导航选择产品 | 步骤: 打开草稿列表 | 变更: name: '打开列表' → '打开草稿列表' | "));
    EXPECT_THAT(log, HasSubstr("wait_time: '5' → '7'"));
    EXPECT_THAT(log, HasSubstr("description: '' → ''"));  // missing fields count as changed

    // Saved again untouched: nothing changed.
    QTest::mouseClick(editor->form().save, Qt::LeftButton);
    // The first save filled in the missing fields, so the second one compares equal values
    // throughout.
    EXPECT_THAT(file_log(*editor), HasSubstr("| 变更: 无变化"));
}

TEST_F(StepEditorTest, StoredDomainActionAndFractionalWaitAreShownAndTheFractionBlocksTheSave) {
    write_stage_file(stage_file());
    // Kept as raw text, so that even a rewrite with the same content but other formatting would
    // show.
    const std::string original = read_text(file());
    auto editor = open();
    select_step(*editor, "阶段1-导航选择产品", 1);
    EXPECT_EQ(editor->form().wait_time->text_value().toStdString(), "2.5");
    EXPECT_EQ(editor->form().action->currentText().toStdString(), "选择下拉选项");
    EXPECT_EQ(editor->form().locator_type->currentText().toStdString(), "css_selector");

    // The name is valid and the wait is not. If the name reached memory or disk, the save would
    // have stored fields before checking the wait.
    editor->form().name->setText("改过");
    QTest::mouseClick(editor->form().save, Qt::LeftButton);
    EXPECT_TRUE(has_box("warning", "警告", "等待时间(秒)须为整数"));
    EXPECT_EQ(read_text(file()), original);
    // The refusal has to leave the map in memory alone too, since a later save of all steps would
    // write a half-taken edit.
    EXPECT_EQ(editor->steps_data()["阶段1-导航选择产品"][1]["name"], "第二步");

    editor->form().wait_time->set_text_value("3");
    QTest::mouseClick(editor->form().save, Qt::LeftButton);
    const Json step = read_stage_file()["阶段1-导航选择产品"][1];
    EXPECT_EQ(step["wait_time"], 3);
    EXPECT_EQ(step["action"], "选择下拉选项");
    EXPECT_EQ(step["name"], "改过");
}

TEST_F(StepEditorTest, EmptyFolderShowsTheNineDefaultStagesAndWritesNothing) {
    auto editor = open();
    ASSERT_EQ(editor->tree()->topLevelItemCount(), 9);
    EXPECT_EQ(editor->tree()->topLevelItem(0)->text(0).toStdString(), "📁 阶段1-导航选择产品");
    EXPECT_EQ(editor->tree()->topLevelItem(8)->text(0).toStdString(), "📁 阶段9-发布保存");
    for (int i = 0; i < 9; ++i) EXPECT_EQ(editor->tree()->topLevelItem(i)->childCount(), 0);
    // The defaults live in memory until something saves them. Merely opening the editor in an
    // empty folder must not create the file.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_THAT(file_log(*editor), HasSubstr(" - WARNING - [加载步骤] 步骤配置文件不存在，使用默认配置"));

    QTest::mouseClick(editor->form().save, Qt::LeftButton);  // no current step
    EXPECT_TRUE(has_box("warning", "警告", "请先选择一个步骤"));
    ASSERT_TRUE(editor->save_steps());
    EXPECT_TRUE(has_box("info", "成功", "步骤已保存到: " + file().string() + "\n总计 0 个步骤"));
    // All nine stages are written although they are empty, so the file has 9 keys while the
    // message counts 0 steps.
    EXPECT_EQ(read_stage_file().size(), 9u);
}

TEST_F(StepEditorTest, AddingLoadsTheNewStepAndClosingLeavesTheFile) {
    write_stage_file(stage_file());
    const std::string original = read_text(file());
    auto editor = open();

    editor->add_step();  // nothing selected
    EXPECT_TRUE(has_box("info", "提示", "请先在左侧列表中选择一个阶段（如：阶段1-导航选择产品）"));
    EXPECT_THAT(editor->log_text().toStdString(), HasSubstr("❌ ❌ 请先在左侧选择一个阶段"));

    editor->tree()->setCurrentItem(stage_item(*editor, "阶段2-基础信息"));
    editor->add_step();
    // The new step is named after its position: the stage held 3 steps, so this is number 4.
    EXPECT_EQ(editor->form().name->text().toStdString(), "新步骤4");
    EXPECT_EQ(editor->form().wait_time->text_value().toStdString(), "10");
    ASSERT_TRUE(editor->current_step());
    // The current step pairs the stage with a zero-based index, so index 3 is the row labelled
    // "4.".
    EXPECT_EQ(*editor->current_step(), std::make_pair(std::string("阶段2-基础信息"), 3));
    auto* stage = stage_item(*editor, "阶段2-基础信息");
    ASSERT_EQ(stage->childCount(), 4);
    EXPECT_EQ(stage->child(3)->text(0).toStdString(), "  4. 新步骤4");
    EXPECT_THAT(editor->log_text().toStdString(), HasSubstr("✅ ✅ 已添加新步骤到: 阶段2-基础信息"));
    EXPECT_THAT(file_log(*editor), HasSubstr("[添加步骤] 阶段: 阶段2-基础信息 | 步骤名称: 新步骤4"));

    // One refusal is queued. The first closing question takes it, and the second finds the queue
    // empty and gets a yes.
    recorded->answers = {false};
    EXPECT_FALSE(editor->on_closing());
    EXPECT_TRUE(editor->on_closing());
    EXPECT_THAT(file_log(*editor), HasSubstr("[系统退出] 用户关闭步骤编辑器"));
    // The editor is destroyed before the file is read, so a write made during destruction would be
    // caught as well.
    editor.reset();
    EXPECT_EQ(read_text(file()), original);
}

TEST_F(StepEditorTest, TreeHidesNonListStagesAndNumbersAroundNonRecords) {
    write_stage_file(stage_file());
    auto editor = open();
    EXPECT_EQ(editor->tree()->topLevelItemCount(), 3);
    EXPECT_EQ(stage_item(*editor, "说明"), nullptr);
    auto* images = stage_item(*editor, "阶段3-产品图片处理");
    ASSERT_EQ(images->childCount(), 1);
    // The label counts positions in the Json list: element 0 is the bare string and is hidden, so
    // the picture step at index 1 is shown as 2.
    EXPECT_EQ(images->child(0)->text(0).toStdString(), "  2. 图片");
    select_step(*editor, "阶段3-产品图片处理", 0);
    // Row 0 of the tree maps to list index 1. Using the row number as the index would edit or
    // delete the wrong element.
    EXPECT_EQ(*editor->current_step(), std::make_pair(std::string("阶段3-产品图片处理"), 1));
}

TEST_F(StepEditorTest, DeletingRenumbersAndClearsTheCurrentStep) {
    write_stage_file(stage_file());
    auto editor = open();
    editor->tree()->setCurrentItem(stage_item(*editor, "阶段2-基础信息"));
    editor->delete_step();
    EXPECT_TRUE(has_box("warning", "警告", "请选择一个步骤（不是阶段）"));

    select_step(*editor, "阶段2-基础信息", 0);
    // The first deletion is refused and must keep all 3 steps. The next call finds no queued
    // answer, gets a yes and deletes.
    recorded->answers = {false};
    editor->delete_step();
    EXPECT_EQ(editor->steps_data()["阶段2-基础信息"].size(), 3u);

    editor->delete_step();
    auto* stage = stage_item(*editor, "阶段2-基础信息");
    ASSERT_EQ(stage->childCount(), 2);
    // The remaining steps move up, so "二" goes from number 2 to number 1.
    EXPECT_EQ(stage->child(0)->text(0).toStdString(), "  1. 二");
    EXPECT_EQ(stage->child(1)->text(0).toStdString(), "  2. 三");
    // A deletion is written to disk at once, unlike an added or imported step, which waits for a
    // save.
    EXPECT_EQ(read_stage_file()["阶段2-基础信息"].size(), 2u);
    EXPECT_THAT(editor->log_text().toStdString(), HasSubstr("✅ ✅ 已删除步骤: 一"));
    EXPECT_THAT(file_log(*editor), HasSubstr(" - WARNING - [删除步骤] 阶段: 阶段2-基础信息 | 步骤名称: 一"));
    // After the deletion the old index would point at the step that moved up, so the current step
    // is emptied and a form save can't overwrite that step by accident.
    EXPECT_FALSE(editor->current_step());

    recorded->boxes.clear();
    editor->save_current_step();
    EXPECT_TRUE(has_box("warning", "警告", "请先选择一个步骤"));
}

TEST_F(StepEditorTest, FailedWriteAfterAFormSaveShowsOnlyTheError) {
    // A folder at this path makes both the load and the later write fail, whatever rights the test
    // runs with. After the failed load the editor falls back to the nine default stages.
    fs::create_directory(file());  // the stage file's path is a folder
    auto editor = open();
    EXPECT_EQ(editor->tree()->topLevelItemCount(), 9);
    EXPECT_THAT(file_log(*editor), HasSubstr(" - ERROR - [加载步骤] 加载步骤失败"));
    editor->tree()->setCurrentItem(stage_item(*editor, "阶段1-导航选择产品"));
    editor->add_step();
    editor->form().name->setText("留在内存");
    // Cleared so that the size check below counts the boxes of this save alone.
    recorded->boxes.clear();
    editor->save_current_step();

    ASSERT_EQ(recorded->boxes.size(), 1u);
    EXPECT_EQ(recorded->boxes[0].kind, "error");
    EXPECT_THAT(recorded->boxes[0].text, HasSubstr("保存失败: "));
    const std::string pane = editor->log_text().toStdString();
    EXPECT_THAT(pane, HasSubstr("❌ ❌ 保存失败: "));
    // The success line must wait for the write. The edit itself stays in memory, so the user can
    // try the save again.
    EXPECT_THAT(pane, Not(HasSubstr("步骤已保存: ")));
    EXPECT_EQ(editor->steps_data()["阶段1-导航选择产品"][0]["name"], "留在内存");
    EXPECT_THAT(file_log(*editor), HasSubstr(" - ERROR - [保存步骤] 保存失败: " + file().string()));
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(StepEditorTest, ImportReplacesTheMapOnlyWhenTheFileIsAnObjectAndExportWritesMemory) {
    write_stage_file(stage_file());
    auto editor = open();
    select_step(*editor, "阶段2-基础信息", 0);
    const Json before = editor->steps_data();

    // The three contents fail in different ways: valid JSON that is a list, text that does not
    // parse, and an empty file.
    for (const char* bad : {"[1, 2]", "{not json", ""}) {
        const fs::path f = dir.path() / "bad.json";
        std::ofstream(f) << bad;
        recorded->open_answer = f.string();
        editor->import_steps();
        EXPECT_EQ(editor->steps_data(), before) << bad;
        EXPECT_EQ(boxes_of("error").back().title, "错误");
        EXPECT_THAT(boxes_of("error").back().text, HasSubstr("导入失败: "));
    }
    // The step selected before the bad imports is still current, so a failed import leaves the
    // selection as well as the map.
    EXPECT_TRUE(editor->current_step());

    recorded->open_answer.clear();  // cancelled
    editor->import_steps();
    EXPECT_EQ(editor->steps_data(), before);

    const fs::path good = dir.path() / "good.json";
    ASSERT_TRUE(json::write_file_atomic(good, json::parse_or_throw(R"({"新阶段": [{"name": "甲"}]})")));
    recorded->open_answer = good.string();
    editor->import_steps();
    EXPECT_TRUE(has_box("info", "成功", "步骤导入成功！"));
    // The old stage and index may not exist in the imported map, so the current step is dropped
    // along with the old tree.
    EXPECT_FALSE(editor->current_step());
    EXPECT_EQ(editor->tree()->topLevelItemCount(), 1);
    EXPECT_EQ(read_stage_file(), stage_file());  // the stage file waits for a save

    // With nothing selected this call must add nothing. The next one then names its step "新步骤2",
    // after the one imported step; had this call added a step, the number would be 3.
    editor->add_step();  // the selection went with the rebuilt tree
    editor->tree()->setCurrentItem(editor->tree()->topLevelItem(0));
    editor->add_step();
    const fs::path out = dir.path() / "out" / "export.json";
    fs::create_directory(out.parent_path());
    recorded->save_answer = out.string();
    editor->export_steps();
    // The suggested name carries a date of 8 digits and a time of 6. The dialog's answer decides
    // where the file really goes.
    EXPECT_THAT(boxes_of("save_file").back().text, testing::MatchesRegex("automation_steps_[0-9]{8}_[0-9]{6}\\.json"));
    EXPECT_EQ(json::parse_or_throw(read_text(out)), editor->steps_data());
    EXPECT_THAT(read_text(out), HasSubstr("\"新步骤2\""));  // non-ASCII written as such, indent 2
    EXPECT_THAT(read_text(out), HasSubstr("\n  \"新阶段\": ["));

    // Writing to a path that is a folder fails, which reaches the export's error box.
    recorded->save_answer = out.parent_path().string();  // a folder
    editor->export_steps();
    EXPECT_THAT(boxes_of("error").back().text, HasSubstr("导出失败: "));
}

TEST_F(StepEditorTest, LogPaneIconsAndFileLogLines) {
    auto editor = open();
    editor->log("一般", tools::EditorLogLevel::Info);
    editor->log("好", tools::EditorLogLevel::Success);
    editor->log("注意", tools::EditorLogLevel::Warning);
    editor->log("❌ 坏", tools::EditorLogLevel::Error);
    editor->log("无级别", tools::EditorLogLevel::Plain);
    const QStringList lines = editor->log_text().split('\n');
    ASSERT_GE(lines.size(), 5);
    // The pane already has lines from the start of the editor, so just the last five are compared.
    const QStringList last = lines.mid(lines.size() - 5);
    // An error message that brings its own icon shows two. A plain line has no icon, which leaves
    // two spaces in a row.
    const std::vector<std::string> tails = {" ℹ️ 一般", " ✅ 好", " ⚠️ 注意", " ❌ ❌ 坏", "  无级别"};
    for (int i = 0; i < 5; ++i) {
        const std::string line = last[i].toStdString();
        EXPECT_THAT(line, testing::MatchesRegex("\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\].*")) << line;
        // The time stamp "[HH:MM:SS]" takes 1 + 8 + 1 = 10 characters, so the tail begins at
        // offset 10.
        EXPECT_EQ(line.substr(10), tails[i]) << line;
    }

    // The fourth argument adds a second line at the same level, so this one call gives both ERROR
    // lines checked below.
    editor->write_log("ERROR", "测试动作", "细节", "原因");
    const std::string log = file_log(*editor);
    EXPECT_THAT(editor->log_file().filename().string(), testing::MatchesRegex("step_editor_[0-9]{8}\\.log"));
    EXPECT_THAT(log, HasSubstr(" - INFO - " + std::string(60, '=') + "\n"));
    EXPECT_THAT(log, HasSubstr(" - INFO - 步骤编辑器启动\n"));
    EXPECT_THAT(log, HasSubstr(" - INFO - 日志文件: " + editor->log_file().string() + "\n"));
    EXPECT_THAT(log, HasSubstr(" - INFO - [步骤编辑器启动] 系统启动成功\n"));
    EXPECT_THAT(log, HasSubstr(" - ERROR - [测试动作] 细节\n"));
    EXPECT_THAT(log, HasSubstr(" - ERROR - 错误详情: 原因\n"));
    EXPECT_THAT(log, testing::ContainsRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} - INFO"));

    editor->show_welcome();
    EXPECT_THAT(editor->log_text().toStdString(), HasSubstr("ℹ️   7️⃣  所有步骤配置完成后，点击顶部 '💾 保存所有步骤'"));
}

TEST_F(StepEditorTest, ChoosingAnActionEmptiesTheParameterAndShowsItsHint) {
    auto editor = open();
    EXPECT_EQ(editor->form().action_value->placeholderText().toStdString(), "例如: 要输入的文本、要获取的属性名等...");
    editor->form().action_value->setText("旧参数");
    // The first three actions have a hint of their own. "双击" stands for the actions that get the
    // general one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"获取属性", "要获取的属性名，例如: value, href, class"}, {"输入文本", "要输入的文本内容"},
        {"切换窗口", "窗口索引或窗口句柄"},                          {"双击", "操作参数 (如需要)"}};
    for (const auto& [action, hint] : cases) {
        editor->form().action->setCurrentText(QString::fromStdString(action));
        // Called directly, so the check doesn't depend on which of the combo box's signals the
        // editor listens to.
        editor->on_action_changed();
        EXPECT_EQ(editor->form().action_value->text().toStdString(), "");
        EXPECT_EQ(editor->form().action_value->placeholderText().toStdString(), hint);
    }
}

TEST_F(StepEditorTest, LogViewerShowsRefreshesAndOpensTheLogFolder) {
    // The hook below keeps a reference to this list, so it is declared before the editor and
    // outlives it.
    std::vector<fs::path> opened;
    tools::StepEditorOptions options;
    options.working_dir = dir.path();
    options.prompter = std::make_unique<RecordingPrompter>(recorded);
    options.open_folder = [&](const fs::path& folder) {
        opened.push_back(folder);
        return true;
    };
    auto editor = std::make_unique<StepEditor>(std::move(options));
    const fs::path log = editor->log_file();

    // Moving the log away makes the viewer find no file. Moving it back, instead of deleting it,
    // keeps the start lines that the viewer has to show later.
    fs::rename(log, dir.path() / "moved.log");
    editor->view_log();
    EXPECT_TRUE(has_box("info", "提示", "日志文件不存在"));
    EXPECT_EQ(editor->log_viewer(), nullptr);
    fs::rename(dir.path() / "moved.log", log);

    editor->view_log();
    QWidget* viewer = editor->log_viewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle().toStdString(), "📋 日志查看器");
    auto* text = viewer->findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_THAT(text->toPlainText().toStdString(), HasSubstr("[步骤编辑器启动] 系统启动成功"));
    EXPECT_THAT(file_log(*editor), HasSubstr("[查看日志] 打开日志查看器"));

    // Written while the viewer is open, so its text can hold this line only after a refresh.
    editor->write_log("INFO", "新动作", "刷新后可见");
    for (auto* button : viewer->findChildren<QPushButton*>()) {
        if (button->text() == "🔄 刷新" || button->text() == "📂 打开日志文件夹") button->click();
    }
    EXPECT_THAT(text->toPlainText().toStdString(), HasSubstr("[新动作] 刷新后可见"));
    EXPECT_THAT(editor->log_text().toStdString(), HasSubstr("ℹ️ ✅ 日志已刷新"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], dir.path() / "logs");
}

// Surrounding spaces and a sign are accepted, so " 7 " gives 7 and "+5" gives 5. A fraction, an
// exponent, a lone sign and empty text give no value, which is different from zero.
TEST(StepEditorHelpers, WholeSecondsAndTheWaitField) {
    const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
        {"10", 10}, {" 7 ", 7}, {"+5", 5}, {"-1", -1}, {"75", 75}, {"2.5", std::nullopt}, {"", std::nullopt},
        {"abc", std::nullopt}, {"1e3", std::nullopt}, {"-", std::nullopt}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(tools::parse_whole_seconds(text), expected) << text;

    tools::WaitTimeBox box;
    box.set_text_value("59");
    // Stepping stops at the upper end: 59 + 3 would be 62, and the field shows 60.
    box.stepBy(3);
    EXPECT_EQ(box.text_value().toStdString(), "60");
    // The field keeps text that is not a whole number, so a stored fraction can be shown unchanged
    // and refused later, when it is saved.
    box.set_text_value("2.5");
    EXPECT_EQ(box.text_value().toStdString(), "2.5");
    box.set_text_value("75");  // typed numbers outside the steps stay as typed
    EXPECT_EQ(box.text_value().toStdString(), "75");
}

// The words are written out here on purpose: dropping one of the six from the engine's list, or
// adding one of the eight, fails the test and calls for a look at the editor's side.
TEST(StepEditorHelpers, TheRunKnowsSixOfTheOfferedActions) {
    const auto& words = engine::AutomationEngine::DISPATCH_ACTION_WORDS();
    auto known = [&](const std::string& a) { return std::find(words.begin(), words.end(), a) != words.end(); };
    for (const char* a : {"点击", "输入文本", "获取文本", "获取属性", "鼠标悬停", "JS点击"}) EXPECT_TRUE(known(a)) << a;
    for (const char* a : {"清空输入", "右键点击", "双击", "滚动到元素", "等待元素", "切换iframe", "切换窗口", "无操作"})
        EXPECT_FALSE(known(a)) << a;
}

TEST(StepEditorHelpers, ErpAddressPrefersTheSelfProfile) {
    TempDir dir;
    // Without a config file the answer is an empty string, not an error.
    EXPECT_EQ(tools::editor_erp_base_url(dir.path()), "");
    const fs::path f = dir.path() / "user_config.json";
    ASSERT_TRUE(json::write_file_atomic(f, json::parse_or_throw(R"({"shared": {"erp_base_url": "http://shared/"}})")));
    // The trailing slash is cut off, so a path that begins with a slash can be appended.
    EXPECT_EQ(tools::editor_erp_base_url(dir.path()), "http://shared");
    ASSERT_TRUE(json::write_file_atomic(f, json::parse_or_throw(
        R"({"profiles": {"self": {"erp_base_url": " http://self "}}, "shared": {"erp_base_url": "http://shared"}})")));
    // The self profile wins over the shared entry, and the spaces around its address are trimmed.
    EXPECT_EQ(tools::editor_erp_base_url(dir.path()), "http://self");
}

TEST(StepEditorHelpers, LocalDriverIsUsedOnlyWhenNobodyElseCanWriteIt) {
    TempDir dir;
    // Sets the folder's rights outright, so the result doesn't depend on the umask or on how the
    // folder was made.
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path driver = dir.path() / "chromedriver";
    std::ofstream(driver) << "#!/bin/sh\n";
    fs::permissions(driver, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_TRUE(tools::trusted_local_program(driver));

    fs::permissions(driver, fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(tools::trusted_local_program(driver));
    // Each right is taken back before the next check, so every refusal has a single cause.
    fs::permissions(driver, fs::perms::group_write, fs::perm_options::remove);

    // The file itself is private again here. A folder that others can write to is refused too,
    // because they could put another file under the same name.
    fs::permissions(dir.path(), fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(tools::trusted_local_program(driver));
    fs::permissions(dir.path(), fs::perms::others_write, fs::perm_options::remove);

    const fs::path link = dir.path() / "link";
    fs::create_symlink(driver, link);
    // The link points at the driver that was accepted above, so it is refused for being a link and
    // not for its target.
    EXPECT_FALSE(tools::trusted_local_program(link));
    EXPECT_FALSE(tools::trusted_local_program(dir.path() / "missing"));
}

}  // namespace

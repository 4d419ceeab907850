// The product stage loop and the batch loop with a scripted action table and virtual time:
// result words, gaps, merged steps, aborts and the batch's reaction to each product result.
#include "foundation/automation_aborted.h"
#include "foundation/json_util.h"
#include "services/coze_workflow.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::engine::test::TestEngine;

namespace {

// Stage file names are Chinese, so the UTF-8 name goes through u8path instead of the narrow
// constructor, which on Windows would read it in the local code page. The directory must already
// exist.
void write_stage(const std::filesystem::path& dir, const std::string& file, const Json& doc) {
    std::ofstream out(dir / std::filesystem::u8path(file), std::ios::binary);
    out << doc.dump(2);
}

// Builds one step object. Keys in `extra` are written last, so they can add settings such as
// wait_time and would also replace name or action.
Json step(const std::string& name, const std::string& action, Json extra = Json::object()) {
    Json s = {{"name", name}, {"action", action}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
}

// An engine whose stage folder holds the given stages (file name -> stage key -> steps).
struct Harness {
    // Declared before the engine, so it is destroyed after it: the stage folder outlives the
    // engine that reads from it.
    quorrel::test::TempDir dir;
    std::unique_ptr<TestEngine> t;
    std::vector<std::string> ran;  // step names in the order their handler ran

    // The stage files are written before the engine is built over the folder. Unless a case sets
    // its own step_wait_time, the ordinary gap is 2 seconds, which the timing checks count on.
    // is_running is raised by hand because these tests enter below run().
    Harness(const std::vector<std::pair<std::string, Json>>& files, Json config = Json::object()) {
        for (const auto& [file, doc] : files) write_stage(dir.path(), file, doc);
        if (!config.contains("step_wait_time")) config["step_wait_time"] = 2;
        t = std::make_unique<TestEngine>(std::move(config), dir.path());
        (*t)->is_running = true;
    }
    AutomationEngine& e() { return **t; }
    // Registers `action`: records the step name and returns the next scripted word.
    void script(const std::string& action, std::function<StepResult(const StepCall&)> fn) {
        // The stored handler captures `this`, so a Harness must stay where it was built. Some
        // batch tests script an action a second time and rely on the new handler taking the place
        // of the old one.
        e().action_table().add(
            action,
            [this, fn](const StepCall& c) {
                // Recorded before the scripted function runs, so a handler that throws still shows
                // up in `ran`.
                ran.push_back(c.step_name);
                return fn(c);
            },
            true);
    }
    // Every line of the run log (INFO lines included).
    bool logged(const std::string& needle) { return e().get_run_log_text().find(needle) != std::string::npos; }
    int count_logged(const std::string& needle) {
        const std::string text = e().get_run_log_text();
        int n = 0;
        // The search resumes one character after each hit, so overlapping matches would count
        // separately.
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
};

// Any word not listed, including a misspelt one, comes back as ok, so a new result word needs its
// own line here.
StepResult word(const std::string& w) {
    if (w == "true") return StepResult::ok;
    if (w == "false") return StepResult::failed;
    if (w == "skip_next") return StepResult::skip_next;
    if (w == "skip_remaining") return StepResult::skip_remaining;
    if (w == "step_skipped") return StepResult::step_skipped;
    if (w == "save_failed") return StepResult::save_failed;
    return StepResult::ok;
}

// ------------------------------------------------------------------------------------ stage loop

TEST(StageLoop, SkipNextSkipsTheFollowingStepAndNoGapFollowsTheLast) {
    Harness h({{"阶段5.json",
                {{"阶段5-属性",
                  Json::array({step("甲", "脚本"), step("乙", "脚本"), step("丙", "脚本")})}}}});
    // 乙 answers skip_next, which drops 丙 alone: 丙 never reaches its handler and leaves only a log
    // line.
    h.script("脚本", [](const StepCall& c) { return c.step_name == "乙" ? StepResult::skip_next : StepResult::ok; });
    h.e().product_data["_product_save_ok"] = true;  // removed at product start: the product ends false
    const double t0 = h.t->clock->now();
    EXPECT_EQ(h.e().run_single_product(), ProductResult::failed);
    EXPECT_EQ(h.ran, (std::vector<std::string>{"甲", "乙"}));
    EXPECT_TRUE(h.logged("⏭️ 跳过步骤【丙】（前一步未找到元素，已有值）"));
    EXPECT_TRUE(h.logged("ℹ️ 未找到元素（可能不存在），将跳过下一步"));
    // 甲 → step wait 2 s; 乙 → skipped gap 0.1 s; 丙 is last: no gap.
    EXPECT_NEAR(h.t->clock->now() - t0, 2.1, 1e-6);
}

TEST(StageLoop, GapTable) {
    struct Case {
        Json step;
        std::string result;
        double gap;
        bool announced;
    };
    // Each row is the first step of a two-step stage. The gap depends on the action, the step
    // name, the short_step_gap flag and the result: 点击 waits 0.15 s when named 点击保存 or flagged
    // short, 0.1 s when skipped, and otherwise the full 2 s, even after a failure. Only the full
    // wait is announced in the log.
    const std::vector<Case> cases = {
        {step("下拉", "快速选择可搜索下拉"), "true", 0.0, false},
        {step("读属性", "获取属性"), "true", 0.15, false},
        {step("点击保存", "点击"), "true", 0.15, false},
        {step("短间隔", "点击", {{"short_step_gap", true}}), "true", 0.15, false},
        {step("跳过的", "点击"), "step_skipped", 0.1, false},
        {step("普通点击", "点击"), "true", 2.0, true},
        {step("失败点击", "点击"), "false", 2.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step.dump());
        Json first = c.step;
        // The closing step is there because no gap follows the last step. With the tested step
        // alone in the stage, every row would measure 0.
        Harness h({{"阶段5.json", {{"阶段5-x", Json::array({first, step("收尾", "收尾")})}}}});
        const std::string action = first["action"];
        h.script(action, [&](const StepCall&) { return word(c.result); });
        h.script("收尾", [](const StepCall&) { return StepResult::ok; });
        const double t0 = h.t->clock->now();
        h.e().run_single_product();
        // The handlers do not move the virtual clock and 收尾 adds no gap, so the elapsed time is
        // exactly the gap after the first step.
        EXPECT_NEAR(h.t->clock->now() - t0, c.gap, 1e-6);
        EXPECT_EQ(h.logged("⏳ 步骤间延迟 2秒..."), c.announced);
    }
}

// Three ways stage 1 ends a product: the edit click fails, a key step fails, or the stage finishes
// without leaving the edit mark. The first and last give edit_failed, the middle one
// prerequisite_failed.
TEST(StageLoop, StageOneKeyStepFailures) {
    {
        // The edit click is routed by its name; without a browser it fails.
        Harness h({{"阶段1.json", {{"阶段1-导航", Json::array({step("点击产品编辑按钮", "点击"), step("后续", "脚本")})}}}});
        h.script("脚本", [](const StepCall&) { return StepResult::ok; });
        EXPECT_EQ(h.e().run_single_product(), ProductResult::edit_failed);
        EXPECT_FALSE(h.logged("⚠️ 步骤执行失败，但继续后续步骤"));
        EXPECT_TRUE(h.ran.empty());
    }
    {
        // The same 脚本 handler would fail both steps, but only one run is recorded: the key step's
        // failure ends the product before 后续 starts.
        Harness h({{"阶段1.json", {{"阶段1-导航", Json::array({step("等待编辑分类页加载", "脚本"), step("后续", "脚本")})}}}});
        h.script("脚本", [](const StepCall&) { return StepResult::failed; });
        EXPECT_EQ(h.e().run_single_product(), ProductResult::prerequisite_failed);
        EXPECT_TRUE(h.logged("❌ 【等待编辑分类页加载】前置失败，终止本商品后续阶段（阶段1-导航；避免错店/空属性级联到海关与保存）"));
        EXPECT_EQ(h.ran.size(), 1u);
    }
    {
        // Stage 1 ran through without the edit click's mark: edit_failed.
        Harness h({{"阶段1.json", {{"阶段1-导航", Json::array({step("随便", "脚本")})}}}});
        h.script("脚本", [](const StepCall&) { return StepResult::ok; });
        EXPECT_EQ(h.e().run_single_product(), ProductResult::edit_failed);
        EXPECT_TRUE(h.logged("❌ 未进入产品编辑页，终止本商品后续阶段（避免在列表页空跑）"));
    }
}

TEST(StageLoop, AttributeTemplateFailureAbortsOnlyInTemplateMode) {
    const Json stages = {{"阶段2-属性", Json::array({step("引用属性信息模板", "脚本"), step("后续", "脚本")})}};
    {
        // In full mode the stage comes from the file with the 全托管 prefix, and a failed template
        // step is only a warning: 后续 still runs, so two steps are recorded. The self mode
        // counterpart is the first case of the next test.
        Harness h({{"全托管阶段2.json", stages}}, {{"selected_mode", "full"}});
        h.script("脚本", [](const StepCall& c) {
            return c.step_name == "引用属性信息模板" ? StepResult::failed : StepResult::ok;
        });
        h.e().run_single_product();
        EXPECT_TRUE(h.logged("⚠️ 步骤执行失败，但继续后续步骤"));
        EXPECT_EQ(h.ran.size(), 2u);
    }
}

// Every handler in this test answers ok, so each early end comes from a check the loop makes on
// the product's state, not from a failed step.
TEST(StageLoop, LoopLevelAborts) {
    {
        // Self mode with the attribute template: a stage 2 that ends without the template applied
        // stops the product, even when no step of the stage failed.
        Harness h({{"阶段2.json", {{"阶段2-属性", Json::array({step("引用属性信息模板", "脚本"), step("后续", "脚本")})}}}},
                  {{"selected_mode", "self"}, {"smart_category_auto", false}});
        // Both steps run before the product ends, hence the size of 2 below: the missing template
        // mark is noticed at the end of the stage, not at the template step.
        h.script("脚本", [](const StepCall&) { return StepResult::ok; });
        EXPECT_EQ(h.e().run_single_product(), ProductResult::prerequisite_failed);
        EXPECT_TRUE(h.logged("❌ 【引用属性信息模板】前置失败，终止本商品后续阶段（阶段2-属性；避免错店/空属性级联到海关与保存）"
                             "：模板模式但未成功引用属性信息模板"));
        EXPECT_EQ(h.ran.size(), 2u);
    }
    {
        // The same stage with the template applied goes on.
        Harness h({{"阶段2.json", {{"阶段2-属性", Json::array({step("引用属性信息模板", "脚本")})}}},
                   {"阶段5.json", {{"阶段5-后", Json::array({step("后续", "后")})}}}},
                  {{"selected_mode", "self"}, {"smart_category_auto", false}});
        h.script("脚本", [&](const StepCall&) {
            h.e().product_data["_attr_template_applied"] = true;
            return StepResult::ok;
        });
        h.script("后", [](const StepCall&) { return StepResult::ok; });
        h.e().run_single_product();
        EXPECT_EQ(h.ran, (std::vector<std::string>{"引用属性信息模板", "后续"}));
    }
    {
        // Stage 1 clicked 编辑 but no edit page was confirmed: the end check runs and fails.
        Harness h({{"阶段1.json", {{"阶段1-导航", Json::array({step("进入编辑", "脚本")})}}},
                   {"阶段5.json", {{"阶段5-后", Json::array({step("不该跑", "脚本")})}}}});
        h.script("脚本", [&](const StepCall&) {
            // Only the list mark is set and _edit_page_ready is left out. Having clicked edit is
            // not enough to pass the end of stage 1.
            h.e().product_data["_product_list_edit_ok"] = true;
            return StepResult::ok;
        });
        EXPECT_EQ(h.e().run_single_product(), ProductResult::edit_failed);
        EXPECT_TRUE(h.logged("❌ 阶段1 虽点了编辑，但未进入分类/编辑页，终止后续阶段"));
        // The failed end check also withdraws the list mark, so later code cannot take the edit
        // page for opened.
        EXPECT_FALSE(h.e().product_data.contains("_product_list_edit_ok"));
        EXPECT_EQ(h.ran, std::vector<std::string>{"进入编辑"});
    }
    {
        // Stage 1 on an edit page whose source link already failed this run: not run again.
        Harness h({{"阶段1.json", {{"阶段1-导航", Json::array({step("进入编辑", "脚本")})}}},
                   {"阶段5.json", {{"阶段5-后", Json::array({step("不该跑", "脚本")})}}}});
        h.t->fakes->calls->set_result("collect_product_source_url", "https://detail.example.test/offer?id=77&spm=x");
        // The remembered key is built from the link without its spm parameter, while the page
        // reports it with `&spm=x`. The match works only because both normalise to the same key,
        // so a tracking suffix does not let a failed link run again.
        h.e()._failed_list_row_keys().insert(AutomationEngine::_normalize_list_row_key("https://detail.example.test/offer?id=77"));
        h.script("脚本", [&](const StepCall&) {
            h.e().product_data["_product_list_edit_ok"] = true;
            h.e().product_data["_edit_page_ready"] = true;
            return StepResult::ok;
        });
        // The result is save_failed although no save was tried in this product; stage 5 never
        // starts.
        EXPECT_EQ(h.e().run_single_product(), ProductResult::save_failed);
        EXPECT_TRUE(h.logged("⏭️ 该链接本轮已保存失败，不再重跑: https://detail.example.test/offer?id=77&spm=x"));
        EXPECT_EQ(h.ran, std::vector<std::string>{"进入编辑"});
    }
    {
        // 选择店铺 that reports success while the configured shop is not selected: the product
        // ends before the edit click.
        Harness h({{"阶段1.json", {{"阶段1-导航", Json::array({step("选择店铺", "脚本"), step("点击编辑", "脚本")})}}}},
                  {{"shop_name", "店铺A"}});
        h.script("脚本", [](const StepCall&) { return StepResult::ok; });
        EXPECT_EQ(h.e().run_single_product(), ProductResult::edit_failed);
        EXPECT_TRUE(h.logged("❌ 选择店铺后校验：未能选中配置店铺「店铺A」"));
        EXPECT_EQ(h.ran, std::vector<std::string>{"选择店铺"});
    }
}

TEST(StageLoop, ModulesHearOfTheRunAndOfEveryProduct) {
    // Gives neutral answers to the diagnostics calls and counts product starts. The empty source
    // link also means no link can match the failed rows of a run.
    struct Counting : public DiagnosticsServices {
        int products = 0;
        void on_product_start() override { ++products; }
        std::shared_ptr<ScreenRecorder> create_recorder(RecorderLog) override { return nullptr; }
        std::string collect_product_source_url(Session*, const Json&, int) override { return ""; }
        void capture_and_report_save_failure(const std::string&) override {}
        void report_save_success() override {}
    };
    auto diagnostics = std::make_shared<Counting>();
    Harness h({{"阶段5.json", {{"阶段5-x", Json::array({step("甲", "脚本")})}}}});
    h.e().plug_in(Neighbours{.diagnostics = diagnostics});
    h.script("脚本", [](const StepCall&) { return StepResult::ok; });
    // The same engine runs twice, so a count of 2 shows one notice per product and not one per
    // engine.
    h.e().run_single_product();
    h.e().run_single_product();
    EXPECT_EQ(diagnostics->products, 2);
    // The SKU module's default product start drops the link-priority snapshots.
    EXPECT_EQ(h.t->fakes->calls->count("_reset_link_priority_page_prefill_snapshots"), 2);
}

TEST(StageLoop, MergedStepStopsAtSkipRemainingAndClampsWaits) {
    // The five sub-steps cover a wait above the limit, absent waits and a wait of 0. 四 ends the
    // merged step, so 五 must not run and only four waits are collected.
    Json merged = step("合并", "合并执行步骤",
                       {{"wait_time", 2},
                        {"sub_steps", Json::array({step("一", "子", {{"wait_time", 10}}), step("二", "子"),
                                                   step("三", "子", {{"wait_time", 0}}), step("四", "子"),
                                                   step("五", "子")})}});
    Harness h({{"阶段5.json", {{"阶段5-x", Json::array({merged})}}}});
    std::vector<double> waits;
    h.script("子", [&](const StepCall& c) {
        waits.push_back(c.wait);
        EXPECT_TRUE(json::truthy(c.record().value("merged_sub_step", Json(false))));
        return c.step_name == "四" ? StepResult::skip_remaining : StepResult::ok;
    });
    // skip_remaining still counts as success for the merged step as a whole. The last argument, 5,
    // is the dispatcher's wait and goes unused here because the parent has its own wait of 2.
    EXPECT_TRUE(h.e()._run_merged_sub_steps(merged, "阶段5-x", 5));
    EXPECT_EQ(h.ran, (std::vector<std::string>{"一", "二", "三", "四"}));
    // 10 limited to 3; absent and 0 take the parent's 2.
    EXPECT_EQ(waits, (std::vector<double>{3, 2, 2, 2}));

    Json empty = step("合并", "合并执行步骤", {{"sub_steps", Json::array()}});
    // An empty list is a failure, not a step with nothing to do, so a badly written stage file
    // shows up in the log.
    EXPECT_FALSE(h.e()._run_merged_sub_steps(empty, "阶段5-x", 5));
    EXPECT_TRUE(h.logged("❌ 合并执行步骤：sub_steps 为空"));
}

TEST(StageLoop, MergedParentWaitFallsBackToTheDispatchersWait) {
    struct Case {
        Json parent_wait;  // null: absent
        double dispatcher_wait;
        double expected;
    };
    // The parent's wait is settled first and then handed to sub-steps without one of their own. A
    // positive parent value wins; otherwise the dispatcher's is used, cut to whole seconds and
    // kept between 1 and 3. So 7 becomes 3, and 0.4 is cut to 0 and raised to 1.
    const std::vector<Case> cases = {
        {0, 2, 2},             // 0: the dispatcher's
        {Json(), 2, 2},        // absent: the dispatcher's
        {0, 7, 3},             // the dispatcher's, limited to 3
        {0, 0, 1},             // neither: 1
        {Json(), 0.4, 1},      // the dispatcher's cut to 0: 1
        {3, 1, 3},             // the parent's own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parent_wait.dump() + " / " + std::to_string(c.dispatcher_wait));
        Json merged = step("合并", "合并执行步骤",
                           {{"sub_steps", Json::array({step("零", "子", {{"wait_time", 0}}), step("无", "子")})}});
        // A null case leaves the key out altogether, so an absent wait is tested apart from an
        // explicit 0.
        if (!c.parent_wait.is_null()) merged["wait_time"] = c.parent_wait;
        Harness h({{"阶段5.json", {{"阶段5-x", Json::array({merged})}}}});
        std::vector<double> waits;
        h.script("子", [&](const StepCall& call) {
            waits.push_back(call.wait);
            return StepResult::ok;
        });
        EXPECT_TRUE(h.e()._run_merged_sub_steps(merged, "阶段5-x", c.dispatcher_wait));
        EXPECT_EQ(waits, (std::vector<double>{c.expected, c.expected}));
    }
}

TEST(StageLoop, StopInsideAHandlerEndsTheStepAndTheProductAsStopped) {
    Harness h({{"阶段5.json", {{"阶段5-x", Json::array({step("停", "脚本"), step("不跑", "脚本")})}}}});
    // The return type has to be spelled out: the body only throws, so it would be deduced as void
    // and would not fit the handler signature.
    h.script("脚本", [&](const StepCall&) -> StepResult {
        h.e().is_running = false;
        throw AutomationAborted();
    });
    EXPECT_EQ(h.e().run_single_product(), ProductResult::stopped);
    EXPECT_TRUE(h.logged("停 - 已停止"));
    EXPECT_EQ(h.ran.size(), 1u);
}

// A failure of any of these steps would normally end the product as failed. With the stop flag
// down, the stop has to win over the false result, or the batch would treat a user's stop as a
// broken product.
TEST(StageLoop, AKeyStepThatGivesUpOnAStopEndsTheProductStopped) {
    // The handler sees the stop itself and answers false, as the page waits do.
    for (const std::string key_step : {"等待编辑分类页加载", "点击保存，下一步", "选择店铺"}) {
        SCOPED_TRACE(key_step);
        Harness h({{"阶段1.json", {{"阶段1-导航", Json::array({step(key_step, "脚本"), step("后续", "脚本")})}}}});
        h.script("脚本", [&](const StepCall&) {
            h.e().is_running = false;
            return StepResult::failed;
        });
        EXPECT_EQ(h.e().run_single_product(), ProductResult::stopped);
        EXPECT_TRUE(h.logged(key_step + " - 已停止"));
        EXPECT_FALSE(h.logged(key_step + " - 失败"));
        EXPECT_FALSE(h.logged("前置失败"));
        EXPECT_EQ(h.ran.size(), 1u);
    }
}

TEST(StageLoop, OutcomeLinesOfTheStepWrapper) {
    Harness h({{"阶段5.json", {{"阶段5-x", Json::array({step("成", "成"), step("败", "败"), step("略", "略")})}}}});
    h.script("成", [](const StepCall&) { return StepResult::ok; });
    h.script("败", [](const StepCall&) { return StepResult::failed; });
    h.script("略", [](const StepCall& c) {
        // The reason travels in the step's own record, and the wrapper appends it to the skip line
        // after the dash. The 0.0s in all three lines holds because the handlers do not advance
        // the virtual clock.
        c.record()["__step_skip_reason"] = "没有可做的";
        return StepResult::step_skipped;
    });
    h.e().run_single_product();
    EXPECT_TRUE(h.logged("✅ [0.0s] 成 - 成功"));
    EXPECT_TRUE(h.logged("❌ [0.0s] 败 - 失败"));
    EXPECT_TRUE(h.logged("⏭️ [0.0s] 略 - 跳过 — 没有可做的"));
}

// ------------------------------------------------------------------------------------ batch loop

// A batch whose products follow a script of result words: "ok", "save_failed", "edit_failed",
// "false" (the stages end without a confirmed save).
struct BatchHarness : Harness {
    // One word per product, taken from the front: edit_failed is used up in the edit handler,
    // every other word in the save handler. A plan must cover each product that starts, since
    // front() on an empty deque is undefined.
    std::deque<std::string> plan;
    std::vector<std::string> rows;  // start_position seen by each product

    // The base is built first, then the plan is filled, and the handlers that use it are
    // registered last in the body.
    explicit BatchHarness(std::vector<std::string> words, Json config)
        : Harness({{"阶段1.json", {{"阶段1-导航", Json::array({step("打开草稿", "编辑")})}}},
                   {"阶段9.json", {{"阶段9-保存", Json::array({step("检测保存结果", "保存")})}}}},
                  std::move(config)),
          plan(words.begin(), words.end()) {
        script("编辑", [this](const StepCall&) {
            // Read as text because cases give start_position as a string, as a number or not at
            // all.
            rows.push_back(json::to_text(e().config["start_position"]));
            if (plan.front() == "edit_failed") {
                plan.pop_front();
                return StepResult::ok;  // the stage ends without the edit mark: edit_failed
            }
            // Both marks are needed to get past the end of stage 1 and on to the save step.
            e().product_data["_product_list_edit_ok"] = true;
            e().product_data["_edit_page_ready"] = true;
            return StepResult::ok;
        });
        script("保存", [this](const StepCall&) {
            // Copied, not referenced, because pop_front destroys the element.
            const std::string w = plan.front();
            plan.pop_front();
            if (w == "ok") {
                e().product_data["_product_save_ok"] = true;
                return StepResult::ok;
            }
            if (w == "save_failed") return StepResult::save_failed;
            // This is the "false" word: the step succeeds but leaves no _product_save_ok, so the
            // product still counts as failed.
            return StepResult::ok;
        });
    }
};

TEST(BatchLoop, RowMovesAfterFailuresAndStaysAfterSuccess) {
    BatchHarness b({"ok", "save_failed", "false", "ok"}, {{"product_count", 4}, {"start_position", "3"}});
    b.e()._run_product_batch();
    // Product 1 is saved at row 3 and the row stays. Product 2 fails at row 3 and moves it to 4,
    // product 3 fails at row 4 and moves it to 5, where product 4 is saved. Both kinds of failure
    // move the row, but the restart line belongs to save_failed.
    EXPECT_EQ(b.rows, (std::vector<std::string>{"3", "3", "4", "5"}));
    EXPECT_TRUE(b.logged("❌ 第 2 个产品发布/保存失败，跳过当前链接并重启浏览器"));
    EXPECT_TRUE(b.logged("🔄 发布/保存失败，强制重启浏览器（第 1/10 次）…"));
    EXPECT_TRUE(b.logged("❌ 第 3 个产品处理失败"));
    EXPECT_TRUE(b.logged("⚠️ 本商品未成功保存，批量仍继续（下一任务: 第 3/4 个，列表起始行: 第 4 个）"));
    EXPECT_TRUE(b.logged("✅ 第 4/4 个产品处理完成"));
    EXPECT_TRUE(b.logged("🎉 批量处理完成！共处理 4 个产品"));
}

TEST(BatchLoop, EightEditFailuresEndTheBatchWithoutMovingTheRow) {
    BatchHarness b(std::vector<std::string>(10, "edit_failed"), {{"product_count", 10}, {"start_position", 1}});
    b.e()._run_product_batch();
    EXPECT_EQ(b.rows.size(), 8u);
    // The first seven failures take the row from 1 to 8. The eighth ends the batch before another
    // move, so 8 is also what stays in the configuration.
    EXPECT_EQ(b.rows.back(), "8");
    EXPECT_TRUE(b.logged("⚠️ 连续 8 次打不开编辑页，停止批量。不再回到第 1 行，避免把已失败的链接再跑一遍"));
    EXPECT_EQ(json::to_text(b.e().config["start_position"]), "8");
    // The closing line gives the configured number of products, not the eight that were started.
    EXPECT_TRUE(b.logged("🎉 批量处理完成！共处理 10 个产品"));
}

TEST(BatchLoop, ASuccessResetsTheEditFailureCount) {
    // Fourteen edit failures in all, but never more than seven in a row. Without the reset, the
    // first failure after the success would be the eighth and end the batch at product 9.
    std::vector<std::string> words(7, "edit_failed");
    words.push_back("ok");
    for (int i = 0; i < 7; ++i) words.push_back("edit_failed");
    BatchHarness b(words, {{"product_count", 15}});
    b.e()._run_product_batch();
    EXPECT_EQ(b.rows.size(), 15u);
    EXPECT_FALSE(b.logged("连续 8 次打不开编辑页"));
}

TEST(BatchLoop, RestartLimit) {
    BatchHarness b({"save_failed", "save_failed", "save_failed"}, {{"product_count", 3}, {"browser_recovery_max", 2}});
    b.e()._run_product_batch();
    // Two failures use up the limit of 2; the third only logs that the limit is reached. The rows
    // below show that the batch and its row keep moving without the restart.
    EXPECT_EQ(b.count_logged("强制重启浏览器"), 2);
    EXPECT_TRUE(b.logged("⚠️ 已达浏览器自动重启上限（2 次），请手动重启任务或检查 Chrome"));
    EXPECT_EQ(b.rows, (std::vector<std::string>{"1", "2", "3"}));
}

TEST(BatchLoop, StopInTheGapEndsTheBatchAtOnce) {
    BatchHarness b({"ok", "ok", "ok"}, {{"product_count", 3}});
    // Replaces the plan-driven save handler, so no word is taken from the plan. The sleep hook is
    // set in the last step of the product, which has no step gap after it, so the first sleep to
    // hit it is the wait between products.
    b.script("保存", [&](const StepCall&) {
        b.e().product_data["_product_save_ok"] = true;
        // Stop as soon as the gap after this product starts.
        b.t->clock->on_sleep([&](double) { b.e().is_running = false; });
        return StepResult::ok;
    });
    b.e()._run_product_batch();
    EXPECT_EQ(b.rows.size(), 1u);
    EXPECT_TRUE(b.logged("⏹️ 用户停止，批量任务已结束"));
}

TEST(BatchLoop, AStopInsideAProductEndsTheBatchWithoutFailureHandling) {
    BatchHarness b({"edit_failed", "ok"}, {{"product_count", 2}, {"start_position", "4"}});
    b.script("编辑", [&](const StepCall&) {
        b.rows.push_back(json::to_text(b.e().config["start_position"]));
        b.e().is_running = false;  // the stop lands while the edit flow opens
        return StepResult::ok;      // ... and the stage ends without the edit mark
    });
    b.e()._run_product_batch();
    EXPECT_EQ(b.rows, std::vector<std::string>{"4"});
    EXPECT_TRUE(b.logged("⏹️ 用户停止，批量任务已结束"));
    // Without the stop, the missing edit mark would mean edit_failed, with its own log line and a
    // row move. None of that may happen, so the start row stays at 4 for the next run.
    EXPECT_FALSE(b.logged("未打开编辑页"));
    EXPECT_FALSE(b.logged("[起始行追踪]"));
    EXPECT_EQ(json::to_text(b.e().config["start_position"]), "4");
}

TEST(BatchLoop, InvalidSettingsAndZeroProducts) {
    {
        // The plan can be empty because no product starts. Zero is a valid count and, unlike the
        // unreadable text in the next case, does not fall back to 1.
        BatchHarness b({}, {{"product_count", 0}});
        b.e()._run_product_batch();
        EXPECT_TRUE(b.rows.empty());
        EXPECT_TRUE(b.logged("🎉 批量处理完成！共处理 0 个产品"));
    }
    {
        BatchHarness b({"ok"}, {{"product_count", "x"}, {"start_position", "abc"}});
        b.e()._run_product_batch();
        EXPECT_TRUE(b.logged("⚠️ 产品编辑数量配置无效，默认处理1个产品"));
        EXPECT_TRUE(b.logged("⚠️ 起始位置配置无效，默认从第1个开始"));
        EXPECT_EQ(b.rows, (std::vector<std::string>{"1"}));
    }
}

// The process-wide workflow client, which every image and OCR call of the run goes through,
// answers the run's stop while the run lasts, and gets its previous check back afterwards.
TEST(BatchRun, TheWorkflowClientStopsWithTheRun) {
    auto& client = services::coze_workflow_client();
    bool own_check_asked = false;
    // set_stop_check returns the check it replaces. The client is shared by the whole process, so
    // the original is kept here and put back at the end of the test.
    const auto original = client.set_stop_check([&] {
        own_check_asked = true;
        return false;
    });
    std::function<bool()> during;
    TestEngine t(Json::object(), std::nullopt, [&](EngineOptions& o) {
        // The factory is called from inside run(), which makes it the place to see the check
        // installed for the run. Returning nullptr then ends the run as failed without a browser.
        o.browser_factory = [&](const std::string&, const std::string&) {
            during = client.set_stop_check({});  // look at the check the run installed
            client.set_stop_check(during);
            return nullptr;
        };
    });
    EXPECT_EQ(t->run(), RunResult::failed);
    ASSERT_TRUE(during);
    // The check reads the engine's live flag and not a copy: it answers true while the flag is
    // down and false once the flag is raised again. It is called after the run, so the engine must
    // still exist.
    EXPECT_TRUE(during());  // the run has ended: its stop flag is down
    t->is_running = true;
    EXPECT_FALSE(during());
    // The check in place before the run is back once it has ended.
    const auto after = client.set_stop_check(original);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after());
    // Calling the returned function sets this flag, which proves it is the very check installed
    // above and not just another one that answers false.
    EXPECT_TRUE(own_check_asked);
}

TEST(BatchRun, NoBrowserMeansFalseAndTheFlagIsCleared) {
    Harness h({{"阶段1.json", {{"阶段1-导航", Json::array({step("x", "点击")})}}}});
    EXPECT_EQ(h.e().run(), RunResult::failed);
    // The Harness constructor raised this flag, so finding it down shows that run() clears it on
    // the failure path too.
    EXPECT_FALSE(h.e().is_running.load());
    EXPECT_TRUE(h.logged("🚀 开始自动化任务"));
}

}  // namespace

// The generic page actions where no page is needed, driven through the dispatcher: the
// value-only entry's missing-value and positive-number tests, the fixed delay, the page-script
// variables, the title input's skips and the click's name-keyed skips.
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::engine::test::TestEngine;

namespace {

// Runs single steps through the engine's dispatcher without a browser and judges them by the step
// result and the run log. A step that gets past its own checks therefore ends as failed at the
// page, and the log lines written before that show how far it came. Delays run on the test clock,
// which counts slept time and can stop the engine in mid-wait. Results alone are not enough, since
// a skipped entry may also report ok.
bool run_log_has(TestEngine& t, const std::string& part) {
    return t->get_run_log_text().find(part) != std::string::npos;
}

// Sets is_running first because a cleared flag means the user has stopped the run, and a wait
// would then end as stopped. The step is taken by value, so the caller's object stays as it was.
StepResult run(TestEngine& t, Json step, const std::string& stage = "阶段2") {
    t->is_running = true;
    return t->_execute_step_impl(step, stage);
}

// ------------------------------------------------------------------------------------ 有值才输入文本

TEST(ValueOnlyEntry, PlaceholderOrEmptyValueIsMissingEvenWithBlanksAround) {
    // Trimmed test: a placeholder with blanks around it is an unresolved setting, not text.
    for (const std::string v : {"", "{x}", " {x}", "{x}\t", "\u3000{unset_name} "}) {
        // The run log keeps growing within an engine, so the check that nothing was typed needs a
        // fresh one for each value.
        TestEngine t;
        Json step{{"name", "输入品牌"}, {"action", "有值才输入文本"}, {"locator", "//input"}, {"action_value", v}};
        // A missing value counts as ok here, not as step_skipped, unlike the title and SKU skips
        // further down.
        EXPECT_EQ(run(t, step), StepResult::ok) << "[" << v << "]";
        EXPECT_TRUE(run_log_has(t, "⏭️ 【输入品牌】配置未填写或变量为空，跳过输入")) << "[" << v << "]";
        EXPECT_FALSE(run_log_has(t, "📝 将要输入")) << "[" << v << "]";
    }
    // A real value is typed (here it fails: no browser).
    TestEngine t;
    // Only a value that is a placeholder as a whole counts as missing; "a{x}" has text before the
    // brace and goes to the input as it stands.
    Json step{{"name", "输入品牌"}, {"action", "有值才输入文本"}, {"locator", "//input"}, {"action_value", "a{x}"}};
    EXPECT_EQ(run(t, step), StepResult::failed);
    EXPECT_TRUE(run_log_has(t, "📝 将要输入: a{x}"));
    EXPECT_TRUE(run_log_has(t, "❌ 输入失败"));
}

struct NumericCase {
    std::string value;
    std::string line;  // the skip line, or "" when the value passes the test
};

TEST(ValueOnlyEntry, SkipIfZeroNumericWritesOnlyPositiveNumbers) {
    // One comma is read as a decimal point, so "1,5" passes as 1.5 and "0,0" is a zero, while
    // "1,2,3" cannot be read. The two skip lines tell these apart: "inf" is readable and gets the
    // must-be-positive line, "abc" gets the unreadable one.
    const std::vector<NumericCase> cases = {
        {"0", "⏭️ 【输入重量】须为正数且不得为 0，当前为 '0'，已跳过写入"},
        {"0,0", "⏭️ 【输入重量】须为正数且不得为 0，当前为 '0,0'，已跳过写入"},
        {"-2", "⏭️ 【输入重量】须为正数且不得为 0，当前为 '-2'，已跳过写入"},
        {"inf", "⏭️ 【输入重量】须为正数且不得为 0，当前为 'inf'，已跳过写入"},
        {"abc", "⚠️ 【输入重量】须为数字且 > 0，无法解析 'abc'，已跳过写入"},
        {"1,2,3", "⚠️ 【输入重量】须为数字且 > 0，无法解析 '1,2,3'，已跳过写入"},
        {"1,5", ""},
        {" 0.2 ", ""},
    };
    for (const auto& c : cases) {
        TestEngine t;
        Json step{{"name", "输入重量"},           {"action", "有值才输入文本"},  {"locator", "//input"},
                  {"action_value", c.value}, {"skip_if_zero_numeric", true}};
        const StepResult r = run(t, step);
        if (c.line.empty()) {
            // Passes the test and is written unchanged (fails here: no browser).
            EXPECT_EQ(r, StepResult::failed) << c.value;
            EXPECT_TRUE(run_log_has(t, "📝 将要输入: " + c.value)) << c.value;
        } else {
            EXPECT_EQ(r, StepResult::ok) << c.value;
            EXPECT_TRUE(run_log_has(t, c.line)) << c.value << "\n" << t->get_run_log_text();
            EXPECT_FALSE(run_log_has(t, "📝 将要输入")) << c.value;
        }
    }
}

// ------------------------------------------------------------------------------------ 延迟等待

struct DelayCase {
    Json step;
    double slept;        // < 0: fails without sleeping
    std::string shown;   // the number in the log line
};

TEST(DelayAction, ValueThenWaitTimeThenOneSecond) {
    // An unreadable or empty action_value hands over to wait_time, and 1 second is left for a
    // wait_time that is unreadable too. A step with neither key waits 10 seconds. "-1" and "nan"
    // do parse as numbers, so they fail the step instead of falling back. The log shows the parsed
    // decimal, so " 3 " appears as 3.0.
    const std::vector<DelayCase> cases = {
        {{{"action_value", "0.5"}}, 0.5, "0.5"},
        {{{"action_value", " 3 "}}, 3, "3.0"},
        {{{"action_value", "等一会"}, {"wait_time", 10}}, 10, "10.0"},
        {{{"action_value", "abc"}, {"wait_time", "2"}}, 2, "2.0"},
        {{{"action_value", ""}, {"wait_time", "不是数字"}}, 1, "1.0"},
        {{{"action_value", "abc"}, {"wait_time", "x"}}, 1, "1.0"},
        {Json::object(), 10, "10.0"},
        {{{"action_value", "1e-1"}}, 0.1, "0.1"},
        {{{"wait_time", 2}}, 2, "2.0"},  // 2 s stays 2 s: the raise of short waits does not apply
        {{{"action_value", "-1"}}, -1, ""},
        {{{"action_value", "nan"}}, -1, ""},
    };
    for (const auto& c : cases) {
        TestEngine t;
        Json step = c.step;
        step["name"] = "等一下";
        step["action"] = "延迟等待";
        // Taking the difference leaves out anything slept before the step, for example during
        // construction.
        const double before = t.clock->total_slept();
        const StepResult r = run(t, step);
        const double slept = t.clock->total_slept() - before;
        if (c.slept < 0) {
            EXPECT_EQ(r, StepResult::failed) << step.dump();
            EXPECT_EQ(slept, 0) << step.dump();
            EXPECT_FALSE(run_log_has(t, "✅ 等待完成"));
        } else {
            EXPECT_EQ(r, StepResult::ok) << step.dump();
            // The total is a floating-point sum, so a value such as 0.1 is compared with a
            // tolerance.
            EXPECT_NEAR(slept, c.slept, 1e-9) << step.dump();
            EXPECT_TRUE(run_log_has(t, "⏳ 延迟等待 " + c.shown + " 秒...")) << step.dump() << t->get_run_log_text();
            EXPECT_TRUE(run_log_has(t, "✅ 等待完成"));
        }
    }
}

TEST(DelayAction, AStopEndsALongDelayAsStopped) {
    TestEngine t;
    Json step{{"name", "等很久"}, {"action", "延迟等待"}, {"action_value", "600"}};
    double stop_at = -1;
    // The hook runs as the engine sleeps, so it can act as a user pressing stop during the wait.
    // The check on stop_at keeps the first moment at or past 5 seconds; later calls must not move
    // it, or the delay measured below would come out too small.
    t.clock->on_sleep([&](double) {
        if (stop_at < 0 && t.clock->total_slept() >= 5) {
            stop_at = t.clock->total_slept();
            t->is_running = false;
        }
    });
    EXPECT_EQ(run(t, step), StepResult::stopped);
    // If the hook never fired, stop_at would still be -1 and the difference below would mean
    // nothing.
    ASSERT_GE(stop_at, 0);
    // Engine time: the wait ends within a second of the stop, not after its 600 s.
    EXPECT_LT(t.clock->total_slept() - stop_at, 1.0);
    EXPECT_FALSE(run_log_has(t, "✅ 等待完成"));
}

// ------------------------------------------------------------------------------------ 执行JS

TEST(RunScript, FillsScriptVariablesFromProductDataThenSettingsEscaped) {
    // The weight is set both here and in the product data with different values, so the logged 1.5
    // proves which source comes first; shop_name exists only in the settings.
    TestEngine t(Json{{"shop_name", "店'铺\\A"}, {"weight", "9"}});
    t->product_data["weight"] = "1.5";
    // A list mixing a text and a number checks that both kinds of item are turned to text before
    // joining.
    t->product_data["unified_stock"] = Json::array({"10", 20});
    t->product_data["product_category"] = "a\"b\nc";
    Json step{{"name", "填店铺"},
              {"action", "执行JS"},
              {"action_value", "var s='{shop_name}', w='{weight}', k='{unified_stock}', c=\"{product_category}\", "
                               "o='{original_box}', x='{not_a_script_name}';"}};
    // No browser: the substitution happens, then the connection check fails the step.
    EXPECT_EQ(run(t, step), StepResult::failed);
    EXPECT_TRUE(run_log_has(t, "🔧 开始执行【执行JS】动作: 填店铺"));
    // Values land inside quoted script literals, so quotes, backslashes and line feeds are
    // escaped. In the log the quote has one backslash before it and the single backslash has
    // become two; without this the shop name would end the literal early.
    EXPECT_TRUE(run_log_has(t, "🔄 替换JS变量: {shop_name} → 店\\'铺\\\\A"));
    EXPECT_TRUE(run_log_has(t, "🔄 替换JS变量: {weight} → 1.5"));                 // product data wins
    // The joining line feed is escaped as well, so the log holds a backslash and an n between 10
    // and 20, not a real line break.
    EXPECT_TRUE(run_log_has(t, "🔄 替换JS变量: {unified_stock} → 10\\n20"));     // list joined by line feeds
    EXPECT_TRUE(run_log_has(t, "🔄 替换JS变量: {product_category} → a\\\"b\\nc"));
    EXPECT_FALSE(run_log_has(t, "{original_box} →"));                            // in neither: left as written
    EXPECT_FALSE(run_log_has(t, "{not_a_script_name} →"));
    EXPECT_TRUE(run_log_has(t, "❌ 浏览器连接已断开，无法执行JS脚本。请检查浏览器是否被关闭或崩溃。"));

    TestEngine empty;
    Json none{{"name", "空脚本"}, {"action", "执行JS"}, {"action_value", ""}};
    // An empty script is an error, whereas an empty value in the value-only entry is an accepted
    // skip.
    EXPECT_EQ(run(empty, none), StepResult::failed);
    EXPECT_TRUE(run_log_has(empty, "⚠️ 执行JS失败：action_value 为空（没有提供要执行的脚本）"));
}

// ------------------------------------------------------------------------------------ name-keyed skips

TEST(TextEntry, AiTitleSkipsWhenTitleReadFailedOrTitleMissing) {
    {
        TestEngine t;
        t->product_data["title_fetch_ok"] = false;
        // A usable title is present on purpose: the failed read of the original title must win
        // over it.
        t->product_data["optimized_title"] = "Nice Mug";
        Json step{{"name", "输入AI优化后的标题"}, {"action", "输入文本"}, {"locator", "//input"},
                  {"action_value", "{optimized_title}"}};
        EXPECT_EQ(run(t, step), StepResult::step_skipped);
        EXPECT_TRUE(run_log_has(t, "⏭️ 原标题获取失败或超时，跳过 AI 标题输入，保留页面原标题"));
        // The truncation helper is still called once on this path, even though the step ends
        // without typing.
        EXPECT_EQ(t.fakes->calls->count("_apply_ai_title_truncate_if_enabled"), 1);
    }
    {
        TestEngine t;  // no optimized_title: the placeholder stays unresolved
        Json step{{"name", "输入AI优化后的标题"}, {"action", "输入文本"}, {"locator", "//input"},
                  {"action_value", " {optimized_title} "}};
        // The blanks around the placeholder must not make it pass as a title. Since title_fetch_ok
        // is not set here and the other message appears, an absent flag does not count as a failed
        // read.
        EXPECT_EQ(run(t, step), StepResult::step_skipped);
        EXPECT_TRUE(run_log_has(t, "⏭️ 优化标题为空或未生成，跳过标题输入，保留页面原标题"));
    }
}

TEST(ClickAction, SkuCodeStepsSkippedAfterOneKeyGeneration) {
    TestEngine t;
    // For the click step the attempt alone is enough to skip; the completed flag is still unset at
    // this point.
    t->_sku_code_gen_attempted = true;
    Json step{{"name", "点击SKU编码设置"}, {"action", "点击"}, {"locator", "//button"}};
    EXPECT_EQ(run(t, step), StepResult::step_skipped);
    EXPECT_TRUE(run_log_has(t, "⏭️ 跳过步骤【点击SKU编码设置】（已由「SKU编码一键生成」合并完成）"));
    // The attempted flag stays set from above, so the prefix entry is checked with both flags on,
    // and it logs a different reason from the click.
    t->_sku_code_gen_completed = true;
    Json entry{{"name", "输入SKU编码前缀"}, {"action", "输入文本"}, {"locator", "//input"}, {"action_value", "QR"}};
    EXPECT_EQ(run(t, entry), StepResult::step_skipped);
    EXPECT_TRUE(run_log_has(t, "⏭️ 跳过步骤【输入SKU编码前缀】（SKU编码已在同流程中完成）"));
}

TEST(GenericActions, EngineRegistersEveryGenericWord) {
    TestEngine t;
    // Steps name their action by these exact words, so a word missing from the table would leave
    // such steps without a handler. Only registration is checked here, not what the handlers do.
    for (const char* word : {"点击", "输入文本", "有值才输入文本", "获取文本", "获取属性", "等待元素出现", "JS点击", "执行JS",
                             "选择下拉选项", "鼠标悬停", "条件输入", "延迟等待", "等待图片加载完成", "等待图片处理完成",
                             "关闭当前标签", "拖动排序", "检测SKU分类区域", "循环点击直到成功", "循环批量编辑",
                             "重复点击首个匹配直到消失", "JS点击最后一个", "依次点击所有匹配元素", "悬停并点击清空图片"})
        EXPECT_TRUE(t->action_table().contains(word)) << word;
}

}  // namespace

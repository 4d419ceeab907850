// The run log: stored lines, what reaches the window, the bounded buffers.
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::engine::test::TestEngine;

namespace {

// Checks the engine's run log at both of its outlets: the log buffers, whose lines carry a time
// prefix, and the captured window lines in logs, which keep the bare message and its level. The
// tests first clear what they are about to measure, because constructing an engine already logs
// lines. The time helper goes through mktime with tm_isdst at -1, so the expected prefix holds in
// the machine's own time zone.
std::time_t local_time_of(int h, int m, int s) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 3;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST(RunLog, StoredLinesAndWindowLines) {
    TestEngine t;
    t.clock->set_wall_time(local_time_of(9, 5, 7));
    t->log_buffers().clear_run();
    t.logs.clear();

    t->log("普通信息");
    t->log("显示的信息", LogLevel::Info, true);
    t->log("完成", LogLevel::Success);
    t->log("✅ 已带标记", LogLevel::Success);
    t->log("小心", LogLevel::Warning);
    t->log("出错", LogLevel::Error);
    t->log("诊断", LogLevel::Debug);

    // Only Success gains a mark in the stored text, and a message that already starts with it does
    // not get a second one.
    const std::vector<std::string> expected_stored = {
        "[09:05:07] 普通信息",  "[09:05:07] 显示的信息", "[09:05:07] ✅ 完成", "[09:05:07] ✅ 已带标记",
        "[09:05:07] 小心",      "[09:05:07] 出错",       "[09:05:07] 诊断",
    };
    EXPECT_EQ(t->log_buffers().run_lines(), expected_stored);

    const auto lines = t.logs.snapshot();
    ASSERT_EQ(lines.size(), 6u);  // the plain INFO line stays in the buffers only
    EXPECT_EQ(lines[0].message, "显示的信息");
    EXPECT_EQ(lines[1].message, "完成");  // no time prefix, no added mark
    EXPECT_EQ(lines[1].level, LogLevel::Success);
    EXPECT_EQ(lines[2].message, "✅ 已带标记");
    EXPECT_EQ(lines[5].level, LogLevel::Debug);
    EXPECT_NE(t->get_run_log_text().find("[09:05:07] 普通信息\n[09:05:07] 显示的信息"), std::string::npos);
}

TEST(RunLog, BuffersAreBounded) {
    TestEngine t;
    t->log_buffers().clear_run();
    t->log_buffers().clear_product();
    // Filling to exactly 5000 must not trigger a cut; the limit has to be passed first.
    for (int i = 1; i <= 5000; ++i) t->log("line " + std::to_string(i));
    EXPECT_EQ(t->log_buffers().run_lines().size(), 5000u);
    EXPECT_EQ(t->log_buffers().product_lines().size(), 5000u);

    t->log("line 5001");  // passes 5000: run keeps 4000, product keeps 2000
    const auto run = t->log_buffers().run_lines();
    ASSERT_EQ(run.size(), 4000u);
    EXPECT_NE(run.front().find("line 1002"), std::string::npos);
    EXPECT_NE(run.back().find("line 5001"), std::string::npos);
    const auto product = t->log_buffers().product_lines();
    ASSERT_EQ(product.size(), 2000u);
    EXPECT_NE(product.front().find("line 3002"), std::string::npos);

    // The product buffer grows again until the next cut.
    t->log("line 5002");
    EXPECT_EQ(t->log_buffers().product_lines().size(), 2001u);
    EXPECT_EQ(t->log_buffers().run_lines().size(), 4001u);
}

TEST(RunLog, FailureLogPrefersTheProductBuffer) {
    TestEngine t;
    t->log_buffers().clear_run();
    for (int i = 1; i <= 1200; ++i) t->log("run " + std::to_string(i));
    t->log_buffers().clear_product();
    std::string text = t->get_failure_log_text();
    // With the product buffer empty the text falls back to the last 800 run lines, 401 to 1200,
    // joined by 799 line feeds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 799);
    EXPECT_NE(text.find("] run 401\n"), std::string::npos);
    EXPECT_EQ(text.find("] run 400\n"), std::string::npos);

    // A single product line is enough to end the fallback, so no run line may appear any more.
    t->log("product line");
    text = t->get_failure_log_text();
    EXPECT_EQ(text.find("run "), std::string::npos);
    EXPECT_NE(text.find("product line"), std::string::npos);

    t->log_buffers().clear_run();
    t->log_buffers().clear_product();
    EXPECT_EQ(t->get_failure_log_text(), "");
    EXPECT_EQ(t->get_run_log_text(), "");
}

TEST(RunLog, StepOutcomeAndImageFailureLines) {
    TestEngine t;
    t.logs.clear();
    t->log_simple("获取原标题", 1.26, true);
    t->log_simple("点击保存", 0.04, false);
    t->_log_bg_replace_fail("HTTP 500 from relay", 3, "（已用原图）");
    t->_log_bg_replace_fail();
    // Durations are shown with one decimal: 1.26 becomes 1.3 and 0.04 becomes 0.0.
    EXPECT_TRUE(t.logs.has("✅ [1.3s] 获取原标题 - 成功", LogLevel::Success));
    EXPECT_TRUE(t.logs.has("❌ [0.0s] 点击保存 - 失败", LogLevel::Error));
    EXPECT_TRUE(t.logs.has("⚠️ 图片3 改图失败，请稍候重试（已用原图）", LogLevel::Warning));
    EXPECT_TRUE(t.logs.has("⚠️ 改图失败，请稍候重试", LogLevel::Warning));
    // The failure reason passed as first argument is kept out of the run log; only the image
    // number and the suffix show.
    EXPECT_EQ(t->get_run_log_text().find("HTTP 500"), std::string::npos);
}

}  // namespace

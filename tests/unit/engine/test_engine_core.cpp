// Run flags and the stop-aware sleep, the desktop-recorder hooks, the neighbours and the action
// table.
#include "foundation/automation_aborted.h"
#include "support/neighbour_standins.h"
#include "support/short_pauses.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::engine::test::TestEngine;

namespace {

// Checks the slicing through the clock's sleep counter: 2.0 s in slices of 0.1 s makes 20 sleeps,
// or 21 if rounding leaves a tiny rest. A single long sleep would also reach the deadline but
// could not notice a stop.
TEST(StopAwareSleep, RunsToTheDeadlineInSlices) {
    TestEngine t;
    t->is_running = true;
    const double start = t.clock->now();
    EXPECT_TRUE(t->_sleep_interruptible(2.0));
    EXPECT_NEAR(t.clock->now() - start, 2.0, 1e-9);
    // 0.1 s slices, the last never past the deadline (one more tiny slice may absorb rounding).
    EXPECT_GE(t.clock->sleeps(), 20);
    EXPECT_LE(t.clock->sleeps(), 21);

    const int before = t.clock->sleeps();
    const double s2 = t.clock->now();
    // 0.25 s in slices of 0.1 s is 0.1 + 0.1 + 0.05, so three sleeps. The fourth that is allowed
    // covers a rounding rest.
    EXPECT_TRUE(t->_sleep_interruptible(0.25, 0.1));
    EXPECT_NEAR(t.clock->now() - s2, 0.25, 1e-9);
    EXPECT_LE(t.clock->sleeps() - before, 4);
}

// The length is checked before the run flag: a zero or negative sleep is complete even on a
// stopped engine, and the clock is not touched. A positive length on the same engine returns
// false.
TEST(StopAwareSleep, ZeroOrNegativeReturnsAtOnceWhateverTheFlags) {
    TestEngine t;
    t->is_running = false;
    EXPECT_TRUE(t->_sleep_interruptible(0));
    EXPECT_TRUE(t->_sleep_interruptible(-3));
    EXPECT_EQ(t.clock->sleeps(), 0);
    EXPECT_FALSE(t->_sleep_interruptible(1));  // stopped already
}

TEST(StopAwareSleep, StopEndsItWithinOneSlice) {
    TestEngine t;
    t->is_running = true;
    const double start = t.clock->now();
    // The hook sees the time after each slice. At 0.5 the run goes on, at 0.6 the flag is cleared,
    // and the sleep must return there and not start another slice.
    t.clock->on_sleep([&](double now) {
        if (now - start >= 0.55) t->is_running = false;
    });
    EXPECT_FALSE(t->_sleep_interruptible(2.0));
    EXPECT_LE(t.clock->now() - start, 0.6 + 1e-9);
}

// The deadline is fixed when the call starts, and a pause does not push it back. A pause can hold
// the call beyond the deadline, but afterwards no remaining time is slept.
TEST(StopAwareSleep, PauseHoldsUntilTheDeadlineThenResumeEndsAtOnce) {
    TestEngine t;
    t->is_running = true;
    t->is_paused = true;
    const double start = t.clock->now();
    // Resume after 5 s of pause: the 2 s deadline has passed, the call ends on resume.
    t.clock->on_sleep([&](double now) {
        if (now - start >= 5.0) t->is_paused = false;
    });
    EXPECT_TRUE(t->_sleep_interruptible(2.0));
    // The tolerance allows one slice of 0.1 s plus rounding, as the engine notices the resume only
    // when its current slice ends.
    EXPECT_NEAR(t.clock->now() - start, 5.0, 0.11);

    // Paused, then stopped while paused: false.
    t->is_paused = true;
    const double s2 = t.clock->now();
    // Replaces the hook that cleared the pause. The flag stays set this time, so only the stop can
    // end the call, well before its 2 s are over.
    t.clock->on_sleep([&](double now) {
        if (now - s2 >= 0.5) t->is_running = false;
    });
    EXPECT_FALSE(t->_sleep_interruptible(2.0));
}

// A fixed pause lasts the span the clock gives it: a test clock that shortens pauses shortens the
// whole sleep, while the engine's clocks keep its length.
TEST(StopAwareSleep, LastsThePauseSpanOfItsLength) {
    // Overrides only the length of a pause and keeps the rest of ManualClock. Sleeping has to ask
    // pause_span for its length, or the override would have no effect.
    struct ShorteningClock : ManualClock {
        double pause_span(double seconds) override { return quorrel::test::PauseShortening{0.2, 0.1}(seconds); }
    };
    auto shortening = std::make_shared<ShorteningClock>();
    // The third argument edits the engine options before construction. The test keeps its own
    // pointer to the clock and reads the time from it.
    TestEngine t(Json::object(), std::nullopt, [&](EngineOptions& o) { o.clock = shortening; });
    t->is_running = true;
    // A pause longer than the floor lasts a fifth of its length, never less than the floor;
    // the floor and shorter keep their length.
    for (const auto& [length, lasts] : std::vector<std::pair<double, double>>{{2.0, 0.4}, {0.3, 0.1}, {0.08, 0.08}}) {
        const double start = shortening->now();
        EXPECT_TRUE(t->_sleep_interruptible(length));
        EXPECT_NEAR(shortening->now() - start, lasts, 1e-9) << length;
    }

    // ScaledClock keeps the whole length (engine seconds; 2 s last 2 ms here).
    auto scaled = std::make_shared<ScaledClock>(0.001);
    TestEngine s(Json::object(), std::nullopt, [&](EngineOptions& o) { o.clock = scaled; });
    s->is_running = true;
    const double start = scaled->now();
    EXPECT_TRUE(s->_sleep_interruptible(2.0));
    // Only a lower bound, because this clock follows real time and a busy machine can overshoot by
    // any amount.
    EXPECT_GE(scaled->now() - start, 2.0);
}

// The other tests move a manual clock from inside the sleep. Here a second thread clears the flag
// while the engine is sleeping, which is how a stop arrives in a real run.
TEST(StopAwareSleep, RealThreadsStopPromptly) {
    // Declared before the engine, so the folder named in its options is removed only after the
    // engine is gone.
    quorrel::test::TempDir stages;
    EngineOptions o;
    o.stage_folders = std::vector<std::filesystem::path>{stages.path()};
    AutomationEngine e(Json::object(), {}, quorrel::test::with_standins(std::move(o)));
    e.is_running = true;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        e.is_running = false;
    });
    const auto t0 = std::chrono::steady_clock::now();
    // A sleep far longer than any delay a loaded machine adds: only a sleep that ends at the
    // stop returns before half of it.
    EXPECT_FALSE(e._sleep_interruptible(120.0));
    // The time is taken before the join, so it measures the sleep alone. The join must still
    // happen before the function ends, as destroying a joinable thread terminates the program.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    stopper.join();
    EXPECT_LT(ms, 60000) << "the 120 s sleep ends at the stop";
}

TEST(RunFlags, AbortIfStopped) {
    TestEngine t;
    t->is_running = false;
    // A try block and not EXPECT_THROW, because the text of the exception is checked too. FAIL
    // covers the case where nothing was thrown.
    try {
        t->_abort_if_stopped();
        FAIL() << "no stop raised";
    } catch (const AutomationAborted& e) {
        EXPECT_STREQ(e.what(), "用户停止自动化");
    }
    t->is_running = true;
    EXPECT_NO_THROW(t->_abort_if_stopped());
}

// Follows one recorder through a whole run, with a fake that logs its calls. The setup comes
// first, since the start, mark and stop hooks work on the recorder it creates.
TEST(Recorder, SetUpStartMarkStopAndDiscard) {
    TestEngine t(Json{{"jilupaicha", "1"}});
    auto& calls = *t.fakes->calls;
    t->_setup_jilupaicha_recorder();
    ASSERT_TRUE(t->_screen_recorder);
    EXPECT_TRUE(t.logs.has("🎬 jilupaicha 已启用：静默录屏，结束后按阶段剪掉空等。原片和流畅成片保存在 /tmp/jilupaicha",
                           LogLevel::Info));
    t->_setup_jilupaicha_recorder();  // once per run
    EXPECT_EQ(calls.count("create_recorder"), 1);

    // Set before the start, because the start call hands the current mode key to the recorder as
    // its first argument.
    t->mode_key = "full";
    t->_start_jilupaicha_recording();
    t->_jilupaicha_mark("阶段2-基础信息");
    t->_stop_jilupaicha_recording();
    // The request only sets a flag, which the next stop reads and clears. The second argument of
    // the three stops is therefore true, false, true: only the recording stopped after the request
    // is discarded.
    t->_request_jilupaicha_discard();
    t->_stop_jilupaicha_recording();
    t->_stop_jilupaicha_recording();  // the discard applied to one stop only
    const auto stops = calls.calls("recorder.stop");
    ASSERT_EQ(stops.size(), 3u);
    EXPECT_EQ(stops[0].args, Json::array({true, true}));
    EXPECT_EQ(stops[1].args, Json::array({true, false}));
    EXPECT_EQ(stops[2].args, Json::array({true, true}));
    EXPECT_EQ(calls.calls("recorder.start")[0].args[0], "full");
    EXPECT_EQ(calls.calls("recorder.mark")[0].args[0], "阶段2-基础信息");
    EXPECT_FALSE(t->_jilupaicha_discard_current);

    // A recorder that throws on start must not take the automation down with it. The exception is
    // caught and appears as a warning with its text.
    t.fakes->recorder->throw_on_start = true;
    t->_start_jilupaicha_recording();
    EXPECT_TRUE(t.logs.has("⚠️ jilupaicha 启动失败，继续自动化: ffmpeg 崩溃", LogLevel::Warning));

    // The recorder's lines go through the engine's log, an INFO line shown only when asked.
    t.fakes->recorder_log("🎬 jilupaicha 正在按 2 个阶段裁掉空等…", LogLevel::Info, true);
    t.fakes->recorder_log("🎬 jilupaicha 录屏已开始 → x.mp4", LogLevel::Info, false);
    EXPECT_TRUE(t.logs.has("🎬 jilupaicha 正在按 2 个阶段裁掉空等…", LogLevel::Info));
    EXPECT_FALSE(t.logs.has("🎬 jilupaicha 录屏已开始 → x.mp4", LogLevel::Info));
    EXPECT_NE(t->get_run_log_text().find("🎬 jilupaicha 录屏已开始 → x.mp4"), std::string::npos);

    // The clean-up stops the recording, then detaches the engine's log from the recorder.
    t->cleanup();
    const auto names = calls.names();
    ASSERT_GE(names.size(), 2u);
    // The order matters: the recorder may still log while it stops, so its connection to the
    // engine's log is cut last. Only the final two calls are compared, as earlier ones depend on
    // the steps above.
    EXPECT_EQ(names[names.size() - 2], "recorder.stop");
    EXPECT_EQ(names.back(), "recorder.detach_log");
}

// Without the config key there is no recorder, and the other hooks must then do nothing. When
// creation fails, the engine logs the error and carries on without a recorder, too.
TEST(Recorder, OffOrFailing) {
    TestEngine off;
    off->_setup_jilupaicha_recorder();
    EXPECT_FALSE(off->_screen_recorder);
    EXPECT_EQ(off.fakes->calls->count("create_recorder"), 0);
    off->_request_jilupaicha_discard();
    off->_stop_jilupaicha_recording();  // nothing to stop
    EXPECT_EQ(off.fakes->calls->count("recorder.stop"), 0);

    TestEngine failing(Json{{"jilupaicha", true}});
    failing.fakes->recorder_creation_fails = true;
    failing->_setup_jilupaicha_recorder();
    EXPECT_FALSE(failing->_screen_recorder);
    EXPECT_TRUE(failing.logs.has("❌ jilupaicha 初始化失败: 无法创建录屏目录", LogLevel::Error));

    // A test engine without the recorder module: the stand-in refuses, and the engine says so.
    quorrel::test::TempDir stages;
    quorrel::engine::test::LogCatcher logs;
    EngineOptions o;
    o.stage_folders = std::vector<std::filesystem::path>{stages.path()};
    AutomationEngine e(Json{{"jilupaicha", "on"}}, logs.callback(), quorrel::test::with_standins(std::move(o)));
    e._setup_jilupaicha_recorder();
    EXPECT_FALSE(e._screen_recorder);
    EXPECT_TRUE(logs.has(std::string("❌ jilupaicha 初始化失败: ") + quorrel::test::RECORDER_MISSING_TEXT,
                         LogLevel::Error));
}

// The constructor refuses to build an engine with a neighbour missing and names every gap in one
// message, so that no call can later meet a null module.
TEST(Neighbours, AnEngineIsBuiltOnlyWithEveryNeighbour) {
    quorrel::test::TempDir stages;
    auto [fake, modules] = quorrel::engine::test::FakeNeighbours::make();
    // Builds new options from the full set of fakes for each case and then lets drop remove some
    // of them. A module removed in one case is thus back in the next.
    auto options = [&](const std::function<void(Neighbours&)>& drop) {
        EngineOptions o;
        o.stage_folders = std::vector<std::filesystem::path>{stages.path()};
        o.neighbours = modules;
        drop(o.neighbours);
        return o;
    };
    struct Case {
        std::function<void(Neighbours&)> drop;
        std::string error;
    };
    // The expected texts fix the order of the names: clients comes before diagnostics, as in the
    // full list of the first row.
    const std::vector<Case> cases = {
        {[](Neighbours& n) { n = Neighbours{}; },
         "引擎模块未接入: attributes, sku, clients, images, pricing, compliance, diagnostics"},
        {[](Neighbours& n) { n.sku = nullptr; }, "引擎模块未接入: sku"},
        {[](Neighbours& n) {
             n.clients = nullptr;
             n.diagnostics = nullptr;
         },
         "引擎模块未接入: clients, diagnostics"},
    };
    for (const Case& c : cases) {
        try {
            AutomationEngine e(Json::object(), {}, options(c.drop));
            ADD_FAILURE() << "built without a neighbour: " << c.error;
        } catch (const std::invalid_argument& err) {
            EXPECT_EQ(std::string(err.what()), c.error);
        }
    }

    // An installer may supply what the options leave empty.
    EngineOptions o = options([](Neighbours& n) { n.sku = nullptr; });
    // The installer fills the gap while the engine is being built. This only works because missing
    // neighbours are checked after the installers have run. With the check first, the constructor
    // below would throw.
    o.module_installers.push_back([sku = modules.sku](AutomationEngine& engine) {
        Neighbours n;
        n.sku = sku;
        engine.plug_in(n);
    });
    AutomationEngine e(Json::object(), {}, std::move(o));
    Json step{{"name", "x"}};
    (void)e.sku().edit_sku_names_with_ai(step);
    // The call went through the engine to the fake, so the installed module is really in use and
    // did more than satisfy the check.
    EXPECT_EQ(fake->calls->count("edit_sku_names_with_ai"), 1);
}

TEST(Neighbours, StandInsAreNeutralAndModulesPlugIn) {
    quorrel::test::TempDir stages;
    EngineOptions o;
    o.stage_folders = std::vector<std::filesystem::path>{stages.path()};
    AutomationEngine e(Json::object(), {}, quorrel::test::with_standins(std::move(o)));
    Json step{{"name", "x"}};
    EXPECT_FALSE(e.attributes()._run_category_pick_if_needed(10));
    EXPECT_TRUE(e.attributes()._category_mapping_ui_js(nullptr).empty());
    EXPECT_EQ(e.sku()._hosted_sku_price_probe_js(), (Json{{"hasTable", false}, {"prices", Json::array()}}));
    EXPECT_EQ(e.sku().edit_sku_names_with_ai(step), StepResult::failed);
    EXPECT_FALSE(e.images()._build_detail_page_simple_html());
    EXPECT_TRUE(e.images()._generate_main_slide_video_from_uploaded_urls());
    EXPECT_EQ(e.compliance()._describe_save_blockers(nullptr), "");
    EXPECT_EQ(e.diagnostics().collect_product_source_url(nullptr, Json::object(), 400), "");
    EXPECT_TRUE(e.pricing().create_tessaly_client(std::nullopt));
    EXPECT_FALSE(e.service_clients().create_chat_client()->optimize_title("t", std::nullopt));
    e.flush_learned_fields_to_disk();  // the stand-in: nothing happens

    auto [fake, modules] = quorrel::engine::test::FakeNeighbours::make();
    Neighbours only_attributes;
    only_attributes.attributes = modules.attributes;
    e.plug_in(only_attributes);
    e.flush_learned_fields_to_disk();
    // The same flush did nothing before. It now reaches the fake, because the call goes to
    // whichever attributes module is plugged in at that moment.
    EXPECT_EQ(fake->calls->count("_flush_learned_fields_to_disk"), 1);
    EXPECT_EQ(e.sku().edit_sku_names_with_ai(step), StepResult::failed);  // still the stand-in
    EXPECT_EQ(fake->calls->count("edit_sku_names_with_ai"), 0);
}

// A word has one handler. A second add returns false and leaves the first in place, unless
// replacement is asked for, so two modules cannot silently take a word from each other.
TEST(ActionTable, RegistersEachWordOnce) {
    // The engine registers its generic words when it is built: a second add is refused there too.
    TestEngine t;
    EXPECT_TRUE(t->action_table().contains("点击"));
    EXPECT_FALSE(t->action_table().add("点击", [](const StepCall&) { return StepResult::ok; }));

    ActionTable table;
    int clicks = 0;
    EXPECT_TRUE(table.add("点击", [&](const StepCall& c) {
        ++clicks;
        // record() gives the caller's own step and not a copy. A handler can leave a note there,
        // which is checked on the original record further down.
        c.record()["__step_skip_reason"] = "已有值";
        return StepResult::skip_next;
    }));
    EXPECT_FALSE(table.add("点击", [](const StepCall&) { return StepResult::ok; }));
    EXPECT_TRUE(table.add("延迟等待", [](const StepCall& c) { return step_result(c.wait > 0); }));
    // An empty handler is refused when it is added, so a lookup that succeeds gives something that
    // can be called.
    EXPECT_FALSE(table.add("空", nullptr));
    // The words come in the order they were added. Neither the refused duplicate nor the refused
    // empty handler left an entry.
    EXPECT_EQ(table.actions(), (std::vector<std::string>{"点击", "延迟等待"}));
    // Lookup is exact: a space inside the word makes it another word, and find answers with a null
    // pointer. Callers must check it before calling through it.
    EXPECT_EQ(table.find("点 击"), nullptr);

    Json record{{"name", "点击提交"}};
    StepCall call;
    // The call only points to the record, so the record has to live as long as the call is used.
    call.step = &record;
    call.action = "点击";
    EXPECT_EQ((*table.find("点击"))(call), StepResult::skip_next);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(record["__step_skip_reason"], "已有值");

    EXPECT_TRUE(table.add("点击", [](const StepCall&) { return StepResult::ok; }, /*replace=*/true));
    EXPECT_EQ((*table.find("点击"))(call), StepResult::ok);
    EXPECT_TRUE(table.remove("延迟等待"));
    EXPECT_FALSE(table.contains("延迟等待"));
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(step_result_word(StepResult::step_skipped), "step_skipped");
    EXPECT_EQ(product_result_word(ProductResult::edit_failed), "edit_failed");
}

// No browser session can be created here. The start must report that through its result and an
// error line, and each browser operation that follows must give false, zero or an empty list
// instead of using a missing session.
TEST(Components, WithoutABrowserTheStartFails) {
    TestEngine t;
    t->is_running = true;
    EXPECT_FALSE(t->initialize_components());
    EXPECT_TRUE(t.logs.has("组件初始化失败: 无法创建浏览器会话", LogLevel::Error));
    EXPECT_TRUE(t->startup_failure_hint.empty());
    EXPECT_FALSE(t->_navigate_to_product_list_page());
    EXPECT_FALSE(t->_recover_product_list_page());
    EXPECT_EQ(t->_prune_browser_tabs_keep_list_root(), 0);
    EXPECT_FALSE(t->_ensure_valid_browser_window());
    EXPECT_FALSE(t->_switch_to_new_tab_and_wait_ready());
    EXPECT_FALSE(t->_wait_vxe_edit_links_visible(5));
    EXPECT_FALSE(t->_is_on_product_list_page());
    EXPECT_TRUE(t->find_elements_safe("//a", 1).empty());
    t->cleanup();  // nothing to close, nothing to say
    EXPECT_FALSE(t.logs.contains("保留浏览器窗口"));
}

// Each mode has its own list page. The address is built from the configured base plus a path for
// the mode, and the keyword is a part of that address.
TEST(Components, ListPagesPerMode) {
    struct Case {
        const char* mode;
        const char* url;
        const char* label;
        const char* keyword;
    };
    const Case cases[] = {
        {"self", "https://erp.example/web/smt/smtProductList/draft", "自营模式", "smtProductList/draft"},
        {"full", "https://erp.example/web/smtChoice/draft", "全托管模式", "smtChoice/draft"},
        {"haituo", "https://erp.example/web/smtlocalProduct/draft", "海托模式", "smtlocalProduct/draft"},
    };
    for (const auto& c : cases) {
        // The base has spaces around it and a slash at its end. Both must be removed before the
        // path is added, or the result would contain a blank or a double slash.
        TestEngine t(Json{{"selected_mode", c.mode}, {"erp_base_url", " https://erp.example/ "}});
        const ListPageInfo info = t->_get_mode_list_page_info();
        EXPECT_EQ(info.url, c.url);
        EXPECT_EQ(info.label, c.label);
        EXPECT_EQ(info.keyword, c.keyword);
    }
}

}  // namespace

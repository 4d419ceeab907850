// AI background replacement settings: the per-product record, channel words, prompts and their
// cleaning, the setting readers; the progress heartbeat and the engine log under two threads.
#include "images/bg_replace.h"
#include "images/bg_replace_progress.h"
#include "foundation/text_util.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace quorrel;
using namespace quorrel::images;
using engine::test::TestEngine;

namespace {

const std::string kGradient = "将背景替换为渐变背景（蓝紫或橙红渐变），主体完全不变且清晰";
const std::string kNature = "将背景替换为自然场景（森林、海滩或城市夜景），主体完全不变且清晰";

Json feature_on(Json extra = Json::object()) {
    Json c = {{"bg_replace_enabled", true}};
    for (auto& [k, v] : extra.items()) c[k] = v;
    return c;
}

}  // namespace

TEST(BgReplaceRules, ChannelWordsAndLabels) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"qwen", "gpt_image2"},       {"seedream", "gpt_image2"},   {"gpt-image2.5（较慢）", "gpt_image2"},
        {"gpt-image-2", "gpt_image2"}, {"GPT-Image-2", "gpt_image2"}, {"Pellamo", "pellamo"},
        {"pellamo-gpt", "pellamo"},   {"抠图换背景", "whitebg"},    {"white-bg", "whitebg"},
        {"Cutout", "whitebg"},        {"grok", "gemini"},           {"GROK", "gemini"},
        {"Coze_Grok", "gemini"},      {"image-2", "gemini"},        {"  ", "gemini"},
        {"", "gemini"},               {"midjourney", "gemini"},     {" gpt_image2 ", "gpt_image2"},
        {"WhiteBG", "whitebg"},
    };
    for (const auto& [raw, want] : cases) EXPECT_EQ(normalize_bg_replace_channel(raw), want) << raw;
}

TEST(BgReplaceRules, RecordCountsSlotsByTheFourGridAndResolvesStyleAndChannels) {
    // Four-grid on (the default): slot 6 does not count.
    {
        TestEngine t(feature_on({{"bg_replace_image_6", true}}));
        EXPECT_FALSE(BgReplace(*t)._get_bg_replace_config());
    }
    {
        TestEngine t(feature_on({{"bg_replace_image_6", true}, {"grid_processing_enabled", false}}));
        auto rec = BgReplace(*t)._get_bg_replace_config();
        ASSERT_TRUE(rec);
        EXPECT_EQ((*rec)["selected_images"], Json::array({6}));
    }
    // Off, or on without a ticked slot: no record.
    {
        TestEngine t(Json{{"bg_replace_image_1", true}});
        EXPECT_FALSE(BgReplace(*t)._get_bg_replace_config());
        TestEngine u(feature_on({{"bg_replace_image_1", false}, {"bg_replace_image_2", ""}}));
        EXPECT_FALSE(BgReplace(*u)._get_bg_replace_config());
    }
    // The older style name, slot channels following the default in any spelling, a slot of its own.
    TestEngine t(feature_on({{"bg_replace_image_1", true},
                             {"bg_replace_image_3", "1"},
                             {"bg_replace_image_4", true},
                             {"bg_replace_style", "简洁场景"},
                             {"bg_replace_channel", "qwen"},
                             {"bg_replace_slot_channel_1", "跟随默认"},
                             {"self__bg_replace_slot_channel_3", "DEFAULT"},
                             {"bg_replace_slot_channel_4", "抠图换背景"},
                             {"bg_replace_custom_prompt", "加一点阴影"}}));
    auto rec = BgReplace(*t)._get_bg_replace_config();
    ASSERT_TRUE(rec);
    EXPECT_EQ(*rec, (Json{{"enabled", true},
                          {"selected_images", {1, 3, 4}},
                          {"style", "渐变背景"},
                          {"prompt", kGradient + "。加一点阴影"},
                          {"channel", "gpt_image2"},
                          {"default_channel", "gpt_image2"},
                          {"per_slot_channels", {{"1", "gpt_image2"}, {"3", "gpt_image2"}, {"4", "whitebg"}}}}));

    // An unknown style stays in the record; its prompt takes the default style's sentence.
    TestEngine u(feature_on({{"bg_replace_image_2", true}, {"bg_replace_style", "赛博朋克"}}));
    rec = BgReplace(*u)._get_bg_replace_config();
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)["style"], "赛博朋克");
    EXPECT_EQ((*rec)["prompt"], kGradient);
    EXPECT_EQ((*rec)["channel"], "gemini");
}

TEST(BgReplaceRules, PromptsOfStylesAndSlots) {
    TestEngine t(Json{{"bg_replace_custom_prompt_2", "木桌上"},
                      {"self__bg_replace_custom_prompt_3", "  "},
                      {"bg_replace_custom_prompt_20", "海边"}});
    BgReplace bg(*t);
    EXPECT_EQ(bg._generate_bg_replace_prompt("自定义背景"), "将背景替换为美观的背景，主体完全不变且清晰");
    EXPECT_EQ(bg._generate_bg_replace_prompt("自定义背景", " 纯白 "), "纯白");
    EXPECT_EQ(bg._generate_bg_replace_prompt("自然场景", "暖光"), kNature + "。暖光");
    EXPECT_EQ(bg._generate_bg_replace_prompt("未知风格"), kGradient);
    // A slot's own text: the style plays no part; an empty slot text falls back to the style.
    EXPECT_EQ(bg._bg_replace_prompt_for_image_slot("自然场景", 2), "木桌上");
    EXPECT_EQ(bg._bg_replace_prompt_for_image_slot("自然场景", 3), kNature);
    EXPECT_EQ(bg._bg_replace_prompt_for_image_slot("自然场景", 20), "海边");
    EXPECT_EQ(bg._bg_replace_prompt_for_image_slot("自然场景", 21), kNature);  // counts as slot 1

    // Joining the general supplement and the slot text.
    struct Case {
        std::string general, want;
    };
    for (const auto& c : std::vector<Case>{{"高级感。", "高级感。木桌上"},
                                           {"高级感!", "高级感!木桌上"},
                                           {"高级感；", "高级感；木桌上"},
                                           {"高级感", "高级感，木桌上"},
                                           {"   ", "木桌上"}}) {
        t->config["bg_replace_custom_prompt"] = c.general;
        EXPECT_EQ(bg._bg_replace_prompt_for_image_slot("渐变背景", 2), c.want) << c.general;
    }
    EXPECT_EQ(join_bg_prompt_parts({"", " a ", "", "b."}), "a，b.");
}

TEST(BgReplaceRules, TitleClauseIsAddedOnlyWithATitle) {
    TestEngine t(Json{{"bg_replace_use_product_title", "on"}});
    BgReplace bg(*t);
    EXPECT_EQ(bg._finalize_bg_replace_prompt("换成白底"), "换成白底");  // no title yet
    t->product_data["title"] = "  ";
    t->product_data["product_title"] = "Men's \"Quartz\"   “Steel” Watch";
    const std::string clause =
        "产品标题是：\"Men s Quartz Steel Watch\"，请根据标题和参考图来生成图片，不要修改商品的用途，材质，形状。";
    EXPECT_EQ(bg._get_current_product_title_for_prompt(), "Men's \"Quartz\"   “Steel” Watch");
    EXPECT_EQ(bg._finalize_bg_replace_prompt("换成白底"), "换成白底。" + clause);
    EXPECT_EQ(bg._finalize_bg_replace_prompt("换成白底！"), "换成白底！" + clause);
    EXPECT_EQ(bg._finalize_bg_replace_prompt(""), clause);
    t->product_data["optimized_title"] = "\"'\"";  // only quotes: no clause
    EXPECT_EQ(bg._get_current_product_title_for_prompt(), "\"'\"");
    EXPECT_EQ(bg._finalize_bg_replace_prompt("换成白底"), "换成白底");
    EXPECT_EQ(bg_replace_title_prompt_clause(""), "");
}

TEST(BgReplaceRules, SanitiserRemovesWhatServicesChokeOn) {
    EXPECT_EQ(sanitize_prompt_for_api(""), "");
    EXPECT_EQ(sanitize_prompt_for_api(std::string("a\x01\x7f{b}\tc\n\nd ", 13)), "ab c d");
    EXPECT_EQ(sanitize_prompt_for_api("前```json\n{\"x\":1}\n```后 ```未闭合"), "前后 ```未闭合");
    EXPECT_EQ(sanitize_prompt_for_api("a```1``` b ```2```c"), "a b c");
    std::string long_text;
    for (int i = 0; i < 2500; ++i) long_text += "图";
    const std::string cut = sanitize_prompt_for_api(long_text);
    EXPECT_EQ(text::char_length(cut), 2000u);
    EXPECT_TRUE(has_chinese("abc图"));
    EXPECT_FALSE(has_chinese("abc ＡＢＣ"));
}

TEST(BgReplaceRules, SettingReaders) {
    struct Case {
        Json config;
        int want;
    };
    for (const auto& c : std::vector<Case>{{{{"coze_timeout_sec", "30"}}, 60},
                                           {{{"coze_timeout_sec", "abc"}}, 600},
                                           {{{"coze_timeout_sec", 900}}, 900},
                                           {{{"coze_timeout_sec", "120.9"}}, 120},
                                           {{{"coze_timeout_sec", ""}, {"self__coze_timeout_sec", "75"}}, 75},
                                           {Json::object(), 600}}) {
        TestEngine t(c.config);
        EXPECT_EQ(BgReplace(*t)._get_coze_timeout_sec(), c.want) << c.config.dump();
    }
    {
        TestEngine t(Json{{"gemini_image_aspect_ratio", " 3:4 "}});
        EXPECT_EQ(BgReplace(*t)._get_bg_replace_aspect_ratio(), "3:4");
        t->config["full__bg_replace_aspect_ratio"] = "16:9";  // another mode's value is a fallback too
        EXPECT_EQ(BgReplace(*t)._get_bg_replace_aspect_ratio(), "16:9");
        TestEngine u;
        EXPECT_EQ(BgReplace(*u)._get_bg_replace_aspect_ratio(), "1:1");
        EXPECT_EQ(BgReplace::_get_seedream_coze_size(), "2K");
    }
    // Background pictures: a web address as it is; a missing file or no processor gives none.
    test::TempDir dir;
    TestEngine t(Json{{"bg_replace_whitebg_url", " https://cdn.example/bg.jpg "},
                      {"sku_variant_whitebg_url", (dir.path() / "missing.png").string()}});
    BgReplace bg(*t);
    EXPECT_EQ(bg._resolve_whitebg_beijing_pub_url(), "https://cdn.example/bg.jpg");
    EXPECT_EQ(bg._resolve_sku_whitebg_beijing_pub_url(), "");
    EXPECT_EQ(bg._resolve_config_pub_url("no_such_key"), "");
}

// The heartbeat on virtual time: a 65-second call logs at 0, 20, 40 and 60. The clock's hook
// lets the call go on only once the heartbeat has caught up with every period passed.
TEST(BgReplaceProgressTest, RepeatsEveryPeriodAndEndsWithItsScope) {
    auto clock = std::make_shared<engine::ManualClock>(0.0);
    std::mutex mu;
    std::vector<double> at;
    auto logger = [&](const std::string& line) {
        EXPECT_EQ(line, "正在批量改图（3 张）…");
        std::lock_guard lock(mu);
        at.push_back(clock->now());
    };
    clock->on_sleep([&](double now) {
        const size_t due = 1 + static_cast<size_t>(now / 20);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            {
                std::lock_guard lock(mu);
                if (at.size() >= due) return;
            }
            if (std::chrono::steady_clock::now() > give_up) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    {
        BgReplaceProgress beat(logger, "  正在批量改图（3 张）…  ", *clock, 20);
        for (int s = 0; s < 65; ++s) clock->sleep(1);
    }
    clock->on_sleep(nullptr);
    const size_t after = at.size();
    ASSERT_EQ(after, 4u);
    EXPECT_EQ(at[0], 0.0);
    EXPECT_GE(at[1], 20.0);
    EXPECT_GE(at[2], 40.0);
    EXPECT_GE(at[3], 60.0);
    EXPECT_LT(at[3], 80.0);
    // An exception leaving the scope also ends the thread; an empty text gets the default.
    std::vector<std::string> seen;
    try {
        BgReplaceProgress beat([&](const std::string& l) { seen.push_back(l); }, " ", *clock, 20);
        throw std::runtime_error("call failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(seen, std::vector<std::string>{"正在改图…"});
    clock->sleep(100);  // no thread is left to log
    EXPECT_EQ(at.size(), after);
}

// A heartbeat line held up inside the log (a busy window) when the scope ends: the end joins the
// thread, so the line has finished by the time the scope is left, and nothing is logged after.
// The line is let go a second after the end began waiting, longer than any bounded wait.
TEST(BgReplaceProgressTest, EndOfScopeJoinsTheThreadAfterALineInFlight) {
    auto clock = std::make_shared<engine::ManualClock>(0.0);
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    bool released = false, gave_up = false, returned = false;
    auto logger = [&](const std::string&) {
        std::unique_lock lock(mu);
        if (++calls == 1) return;  // the scope's first line, on the caller's thread
        cv.notify_all();
        // Held until the test lets go; the give-up only keeps a broken build from hanging.
        gave_up = !cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        returned = true;
    };
    std::thread release;
    {
        BgReplaceProgress beat(logger, "正在改图…", *clock, 20);
        clock->advance(25);
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls == 2; }));
        release = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::lock_guard held(mu);
            released = true;
            cv.notify_all();
        });
    }
    {
        std::lock_guard lock(mu);
        EXPECT_TRUE(returned);  // the scope was left only once the line had finished
        EXPECT_FALSE(gave_up);
    }
    release.join();
    clock->advance(100);
    std::lock_guard lock(mu);
    EXPECT_EQ(calls, 2);
}

// The heartbeat logs from its own thread while the worker logs: every line reaches the run
// buffer and the window's callback.
TEST(BgReplaceProgressTest, EngineLogTakesTwoThreadsAtOnce) {
    TestEngine t;
    t->log_buffers().clear_run();
    const int n = 400;
    auto writer = [&](const std::string& who) {
        for (int i = 0; i < n; ++i) t->log(who + std::to_string(i), engine::LogLevel::Info, true);
    };
    std::thread other(writer, "beat-");
    writer("work-");
    other.join();
    std::set<std::string> stored;
    for (const auto& l : t->log_buffers().run_lines()) stored.insert(l.substr(l.find("] ") + 2));
    std::set<std::string> called;
    for (const auto& l : t.logs.snapshot()) called.insert(l.message);
    for (const std::string who : {"beat-", "work-"})
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(stored.count(who + std::to_string(i))) << who << i;
            ASSERT_TRUE(called.count(who + std::to_string(i))) << who << i;
        }
}

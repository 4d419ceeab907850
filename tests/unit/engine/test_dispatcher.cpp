// The step dispatcher: the effective wait, the route of every action word to its handler (a
// recording fake), module words before and after registration, unknown words, exceptions, the
// stop and the pause.
#include "foundation/automation_aborted.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::engine::test::TestEngine;

namespace {

// Searches the run log text, which is a separate record from the lines caught in t.logs: a line
// can be in one and not in the other. The match is on a substring, so a test can pass a short
// fragment and also assert that it is absent.
bool run_log_has(TestEngine& t, const std::string& part) {
    return t->get_run_log_text().find(part) != std::string::npos;
}

// ------------------------------------------------------------------------------------ effective wait

struct WaitCase {
    Json step;
    std::string action;
    int step_wait;
    double expected;
};

// The rule under test: a wait_time from 1 to 5 is raised to the larger of itself and
// step_wait_time, and other numbers pass unchanged. With step wait 5, a wait of 3 becomes 5, while
// 8 stays 8 and 0 stays 0. With step wait 9, 5.5 stays 5.5, since it lies just outside the range.
TEST(EffectiveWait, RaisesOneToFiveToTheStepWaitUnlessExact) {
    // Each row moves one condition. The exact_wait_time and click_single_attempt_before_fallback
    // flags keep the stored 3, and the word 延迟等待 keeps its 2. A record with no wait_time gets 10,
    // not the step wait. A boolean true counts as 1 and is raised to 4, and -1 is passed on as it
    // is.
    const std::vector<WaitCase> cases = {
        {{{"wait_time", 3}}, "点击", 5, 5},
        {{{"wait_time", 3}, {"exact_wait_time", true}}, "点击", 5, 3},
        {{{"wait_time", 3}, {"click_single_attempt_before_fallback", 1}}, "点击", 5, 3},
        {{{"wait_time", 0}}, "点击", 5, 0},
        {{{"wait_time", 8}}, "点击", 5, 8},
        {{{"wait_time", 1}}, "点击", 5, 5},
        {{{"wait_time", 5.5}}, "点击", 9, 5.5},
        {{{"wait_time", 4}}, "点击", 2, 4},  // raised, never lowered
        {{{"wait_time", 2}}, "延迟等待", 5, 2},
        {Json::object(), "点击", 5, 10},
        {{{"wait_time", true}}, "点击", 4, 4},
        {{{"wait_time", -1}}, "点击", 4, -1},
    };
    for (const auto& c : cases) {
        // The step wait is read from the engine's config, so each row needs its own engine.
        TestEngine t(Json{{"step_wait_time", c.step_wait}});
        EXPECT_DOUBLE_EQ(t->_effective_step_wait(c.step, c.action), c.expected) << c.step.dump() << " " << c.action;
    }
}

// Numeric text is not parsed: "3" throws just like "abc" and null. Under 延迟等待 the same text gives
// NaN instead of an exception, so the step still gets as far as its handler.
TEST(EffectiveWait, TextValuesFailTheStepExceptUnderFixedDelay) {
    TestEngine t;
    for (const Json& v : {Json("3"), Json(nullptr), Json("abc")})
        EXPECT_THROW(t->_effective_step_wait(Json{{"wait_time", v}}, "点击"), std::invalid_argument) << v.dump();
    EXPECT_TRUE(std::isnan(t->_effective_step_wait(Json{{"wait_time", "abc"}}, "延迟等待")));

    // Through the dispatcher: false, the handler never runs, and nothing reaches the run log.
    t->is_running = true;
    int handled = 0;
    // The final true replaces the handler the engine registered when it was built. Without it, add
    // refuses the word and the counter would stay 0 for the wrong reason.
    t->action_table().add("点击", [&](const StepCall&) {
        ++handled;
        return StepResult::ok;
    }, true);
    Json step{{"name", "点击按钮"}, {"wait_time", "3"}};
    // The exception from the wait calculation must come out of the dispatcher as an ordinary
    // failed result. The count below shows that the wait is worked out before the handler is
    // called.
    EXPECT_EQ(t->_execute_step_impl(step), StepResult::failed);
    EXPECT_EQ(handled, 0);
    EXPECT_FALSE(run_log_has(t, "内部步骤执行异常"));
    // Under 延迟等待 the handler gets the record and reads the value itself.
    double seen = 0;
    // This handler looks at both sides: c.wait carries the NaN, while c.record() still holds the
    // stored text "abc". A handler that compares c.wait directly would find each ordering test
    // false, so it has to go back to the record.
    t->action_table().add("延迟等待", [&](const StepCall& c) {
        seen = c.wait;
        return step_result(c.record()["wait_time"] == "abc");
    }, true);
    Json delay{{"name", "等一下"}, {"action", "延迟等待"}, {"wait_time", "abc"}};
    EXPECT_EQ(t->_execute_step_impl(delay), StepResult::ok);
    EXPECT_TRUE(std::isnan(seen));
}

// ------------------------------------------------------------------------------------ routes

// An engine ready to dispatch: running, step wait 3, a few values for placeholders.
struct Bench {
    // The engine is built from the completed config in the constructor's initializer, and
    // is_running is set afterwards. That flag is a precondition of each run, because a stopped
    // engine throws AutomationAborted instead of dispatching.
    TestEngine t;
    explicit Bench(Json config = Json::object()) : t(with_defaults(std::move(config))) { t->is_running = true; }
    // Fills in the step wait only when the test gave none, so a test can pass its own value. With
    // the default of 3, a stored wait of 2 reaches handlers as 3, and one of 4 stays 4.
    static Json with_defaults(Json c) {
        if (!c.contains("step_wait_time")) c["step_wait_time"] = 3;
        return c;
    }
    // Takes the step by value because the dispatcher needs a record it can modify. Whatever a
    // handler writes to that record is lost when run returns, so tests that inspect the record
    // afterwards must call _execute_step_impl themselves.
    StepResult run(Json step, const std::string& stage = "阶段4-价格") { return t->_execute_step_impl(step, stage); }
    std::vector<quorrel::engine::test::CallLog::Call> calls(const std::string& name) { return t.fakes->calls->calls(name); }
};

// One row of the route table: the action word put into the step, the operation that must be
// called, and the exact argument list it must be given.
struct RouteCase {
    std::string action;
    std::string call;  // the fake operation expected
    Json args;         // its arguments; null: not compared
};

TEST(DispatchRoutes, EveryDomainWordReachesItsHandler) {
    // Record used for every word: a substituted locator and the effective wait 3.
    const Json base{{"name", "某步骤"}, {"locator", "//div[@id='{box}']"}, {"fallback_locator", "//span"},
                    {"action_value", "v"}, {"wait_time", 2}};
    // The record as stored: {box} is still in the locator and wait_time is still 2. A route
    // expected to pass this must not hand over a record that was changed on the way.
    auto rec_with = [&](const std::string& action) {
        Json r = base;
        r["action"] = action;
        return r;
    };
    // The record after preparation: {box} replaced by B1, the default locator type written in, and
    // wait_time set to the effective 3.0. Comparing whole records also catches a field that was
    // added or dropped by mistake.
    auto prepared = [&](const std::string& action) {
        Json r = rec_with(action);
        r["locator"] = "//div[@id='B1']";
        r["locator_type"] = "xpath";
        r["wait_time"] = 3.0;
        return r;
    };
    // Json::array() stands for a call without arguments. The 45 comes from the route itself, as
    // nothing in the record supplies it. Two rows with a plain locator differ on purpose: 粘贴剪贴板
    // gets the substituted one, 上传主图生成视频 the stored one.
    const std::vector<RouteCase> cases = {
        {"手动选择分类若未选", "_run_category_pick_if_needed", {3.0}},
        {"必填变种参数补填", "_ensure_required_sku_variant_attrs_filled", {rec_with("必填变种参数补填")}},
        {"循环处理空值选择框", "loop_fill_empty_selects", {prepared("循环处理空值选择框")}},
        {"海托SKU编码超长优化", "_run_haituo_sku_code_length_optimize", {45, 3.0}},
        {"SKU编码一键生成", "_run_sku_code_one_key_gen", {rec_with("SKU编码一键生成"), 3.0}},
        {"POP勾选SKU变种", "_run_pop_sku_variants_step", {rec_with("POP勾选SKU变种"), "某步骤"}},
        {"半托管批量SKU分类", "_run_choice_sku_classification_batch", {rec_with("半托管批量SKU分类"), 3.0}},
        {"选择SKU分类下拉", "_select_sku_classification_dropdown", {rec_with("选择SKU分类下拉"), 3.0}},
        {"批量填写SKU分类", "_run_batch_sku_classification", {rec_with("批量填写SKU分类"), 3.0}},
        {"SKU材质默认首项", "_ensure_sku_attr_material_checkbox_first_if_empty", {rec_with("SKU材质默认首项"), "某步骤"}},
        {"SKU尺寸旧版映射", "_run_sku_size_legacy_mapping_if_needed", {rec_with("SKU尺寸旧版映射"), "某步骤"}},
        {"AI编辑SKU名称", "edit_sku_names_with_ai", {rec_with("AI编辑SKU名称")}},
        {"批量填入SKU自定义名称", "fill_sku_custom_names", {rec_with("批量填入SKU自定义名称")}},
        {"智能输入重量", "smart_input_weight", {prepared("智能输入重量")}},
        {"智能输入库存", "smart_input_stock", {prepared("智能输入库存")}},
        {"智能输入包装尺寸", "smart_input_package_size", {prepared("智能输入包装尺寸")}},
        {"等待一键生成完成", "_run_wait_one_click_market_generate_complete", {3.0}},
        {"采集刊登主图链接", "collect_listing_main_image_links", {rec_with("采集刊登主图链接"), 3.0}},
        {"生成主图视频", "_generate_main_slide_video_from_uploaded_urls", Json::array()},
        {"上传主图生成视频", "_main_slide_video_upload_file", {"//div[@id='{box}']", 3.0}},  // stored locator
        {"上传主图视频到COS", "_main_slide_video_upload_to_cos", Json::array()},
        {"主图视频-若有则删除", "_main_slide_video_delete_if_exists", Json::array()},
        {"变种SKU图采集并处理", "_run_sku_variant_image_collect_and_process", {rec_with("变种SKU图采集并处理"), "某步骤"}},
        {"1688详情图拼接上传", "_run_1688_detail_stitch_upload", {rec_with("1688详情图拼接上传")}},
        {"批量计算并填入价格", "batch_compute_and_fill_prices", {rec_with("批量计算并填入价格"), 3.0}},
        {"批量计算并填入货值", "batch_compute_and_fill_cargo_values", {rec_with("批量计算并填入货值"), 3.0}},
        {"区域调价直接报价", "_run_regional_direct_quote_step", {rec_with("区域调价直接报价"), "某步骤", 3.0}},
        {"批量原箱选择", "_run_batch_original_box_modal_select", {rec_with("批量原箱选择"), 3.0}},
        {"计算价格", "calculate_price_with_tessaly", {"某步骤"}},
        {"复制剪贴板", "copy_to_clipboard", Json::array()},
        {"粘贴剪贴板", "paste_regional_prices", {"//div[@id='B1']", 3.0}},
        {"海关监管智能填写", "_run_customs_supervision_smart_fill", {rec_with("海关监管智能填写"), 3.0}},
        {"海托多选发货地", "_run_haituo_ship_from_checkboxes", {rec_with("海托多选发货地"), 3.0}},
        {"海托物流设置", "_run_haituo_logistics_settings", {3.0}},
        {"批量填写物流属性", "_run_batch_sku_logistics_attrs", {rec_with("批量填写物流属性"), 3.0}},
        {"上传资质", "upload_qualifications", {3.0}},
        {"产品说明书PDF上传", "_run_product_spec_pdf_upload", Json::array()},
    };
    for (const auto& c : cases) {
        // A fresh engine and call log for each word, so the count of exactly one call below cannot
        // include a call left over from an earlier row.
        Bench b;
        b.t->product_data["box"] = "B1";
        // The fake must report success, or a correctly routed step would come out as failed. For
        // the operations that answer with a result word, the next statement overrides this with
        // "step_skipped", which the dispatcher must turn into the matching StepResult.
        b.t.fakes->calls->set_result(c.call, true);
        if (c.call == "_run_sku_size_legacy_mapping_if_needed" || c.call == "edit_sku_names_with_ai" ||
            c.call == "_run_regional_direct_quote_step")
            b.t.fakes->calls->set_result(c.call, "step_skipped");
        const StepResult r = b.run(rec_with(c.action));
        const auto calls = b.calls(c.call);
        // ASSERT rather than EXPECT, because the next check indexes calls[0] and must not run on
        // an empty list.
        ASSERT_EQ(calls.size(), 1u) << c.action;
        EXPECT_EQ(calls[0].args, c.args) << c.action;
        // Repeats the condition used when the fake was set up. A new route that answers with a
        // word has to be added in both places, or the expected result no longer matches what the
        // fake returns.
        const bool word_result = c.call == "_run_sku_size_legacy_mapping_if_needed" ||
                                 c.call == "edit_sku_names_with_ai" || c.call == "_run_regional_direct_quote_step";
        EXPECT_EQ(r, word_result ? StepResult::step_skipped : StepResult::ok) << c.action;
    }
}

// Two checks that keep the word lists and the routes together: a listed word must not fall through
// to the unknown-action branch, and a table word must reach its handler with the placeholders
// filled in and the stage name attached.
TEST(DispatchRoutes, EveryListedWordIsKnownAndTableWordsReachTheirHandler) {
    // A word the dispatcher knows never logs the unknown-action line.
    for (const std::string& word : AutomationEngine::DISPATCH_ACTION_WORDS()) {
        // The result is ignored, since without a browser many words may fail. Only the missing
        // warning counts. The wait of 0 lies outside the raised range and stays 0, and the empty
        // sub_steps leaves nothing nested to run.
        Bench b;
        (void)b.run(Json{{"name", "某步骤"}, {"action", word}, {"wait_time", 0}, {"sub_steps", Json::array()}});
        EXPECT_FALSE(b.t.logs.contains("未知操作类型")) << word;
    }
    // Every word of the built engine's action table: its handler gets the substituted call.
    const std::vector<std::string> words = Bench().t->action_table().actions();
    ASSERT_FALSE(words.empty());
    for (const std::string& word : words) {
        Bench b;
        // Here the placeholder value comes from the config, while the route test above takes it
        // from product_data. Substitution has to look in both.
        b.t->config["target"] = "T";
        Json step{{"name", "步骤"}, {"action", word}, {"locator", "//a[@t='{target}']"}, {"wait_time", 4}};
        // The copy outlives the step: run owns the record only during the call, and StepCall
        // refers to it by pointer. The checks after the run therefore read the fields of the copy
        // and stay away from seen.record().
        StepCall seen;
        // The handler returns skip_next, a result the dispatcher would hardly give by default, so
        // seeing it come back shows that the handler's own answer was passed on.
        ASSERT_TRUE(b.t->action_table().add(word, [&](const StepCall& c) {
            seen = c;
            return StepResult::skip_next;
        }, true));
        EXPECT_EQ(b.run(step), StepResult::skip_next) << word;
        EXPECT_EQ(seen.locator, "//a[@t='T']") << word;
        EXPECT_EQ(seen.action, word);
        EXPECT_EQ(seen.stage_name, "阶段4-价格");
        // 4 lies in the range that can be raised, but the bench's step wait is 3, so the larger 4
        // remains.
        EXPECT_DOUBLE_EQ(seen.wait, 4.0);
    }
}

// An unknown word fails the step with a warning that names it, whereas a missing word falls back
// to a click. The two cases must stay apart.
TEST(DispatchRoutes, UnknownWordsAndDefaults) {
    Bench b;
    // The last entry is a known word with a trailing space. It must be unknown too: action words
    // are compared exactly, without trimming.
    for (const char* word : {"双击", "清空输入", "无操作", "点击 "}) {
        EXPECT_EQ(b.run(Json{{"name", "x"}, {"action", word}}), StepResult::failed) << word;
        EXPECT_TRUE(b.t.logs.has(std::string("⚠️ 未知操作类型: ") + word, LogLevel::Warning)) << word;
    }
    // Without an action a step is a click; without a name it is 未命名步骤; text fields default.
    StepCall seen;
    b.t->action_table().add("点击", [&](const StepCall& c) {
        seen = c;
        return StepResult::ok;
    }, true);
    // An empty record is a valid step: each default checked below comes from the dispatcher. The
    // wait of 10 is the default for a missing wait_time and is not replaced by the bench's step
    // wait of 3.
    EXPECT_EQ(b.run(Json::object()), StepResult::ok);
    EXPECT_EQ(seen.step_name, "未命名步骤");
    EXPECT_EQ(seen.action, "点击");
    EXPECT_EQ(seen.locator_type, "xpath");
    EXPECT_EQ(seen.element_type, "普通元素");
    EXPECT_DOUBLE_EQ(seen.wait, 10);
    // A registered handler wins over a built-in route.
    b.t->action_table().add("上传资质", [](const StepCall&) { return StepResult::skip_remaining; }, true);
    EXPECT_EQ(b.run(Json{{"action", "上传资质"}}), StepResult::skip_remaining);
    EXPECT_EQ(b.t.fakes->calls->count("upload_qualifications"), 0);
}

// Certain step names choose the route before the action is looked at. Each step here carries the
// action 点击, so the click counter reveals any name that was missed.
TEST(DispatchRoutes, NamePreDispatchWinsOverTheAction) {
    Bench b(Json{{"selected_mode", "haituo"}});
    int clicks = 0;
    b.t->action_table().add("点击", [&](const StepCall&) {
        ++clicks;
        return StepResult::ok;
    }, true);
    b.t.fakes->calls->set_result("_run_haituo_sku_code_length_optimize", true);
    // The wait of 7 is above the raised range and arrives as 7.0, next to the route's own 45.
    EXPECT_EQ(b.run(Json{{"name", "海托SKU编码超长优化"}, {"action", "点击"}, {"wait_time", 7}}), StepResult::ok);
    EXPECT_EQ(b.calls("_run_haituo_sku_code_length_optimize")[0].args, Json::array({45, 7.0}));
    // No result was set for this fake, so the step fails. The count on the next line shows that
    // the failure came from the named operation and not from a missing route.
    EXPECT_EQ(b.run(Json{{"name", "SKU编码一键生成"}, {"action", "点击"}}), StepResult::failed);
    EXPECT_EQ(b.t.fakes->calls->count("_run_sku_code_one_key_gen"), 1);
    // The edit click and the navigation recognition go to the edit-flow operations (no browser
    // here: they fail), never to the click handler.
    (void)b.run(Json{{"name", "点击产品编辑按钮"}, {"action", "点击"}});
    (void)b.run(Json{{"name", "识别是否成功跳转"}, {"action", "点击"}, {"wait_time", 0}});
    EXPECT_EQ(clicks, 0);
}

// Braces are ordinary syntax in a script, so the text of 执行JS must reach its handler unchanged.
// The same text under 输入文本 goes through substitution, and {sku} becomes S-1.
TEST(DispatchRoutes, ScriptTextIsPassedAsStoredAndOtherValuesSubstituted) {
    Bench b;
    b.t->product_data["sku"] = "S-1";
    std::vector<std::string> values;
    for (const char* w : {"执行JS", "输入文本"})
        b.t->action_table().add(w, [&](const StepCall& c) {
            // Both words share this handler, so values holds the received texts in the order of
            // the runs. The failed step with the number 5 adds nothing to it.
            values.push_back(c.action_value);
            return StepResult::ok;
        }, true);
    const std::string script = "return document.querySelector('#{sku}') ? 'clicked' : 'not-found';";
    EXPECT_EQ(b.run(Json{{"action", "执行JS"}, {"action_value", script}}), StepResult::ok);
    EXPECT_EQ(b.run(Json{{"action", "输入文本"}, {"action_value", script}}), StepResult::ok);
    EXPECT_EQ(values[0], script);
    EXPECT_EQ(values[1], "return document.querySelector('#S-1') ? 'clicked' : 'not-found';");
    // A value that is a number other than 0 cannot be searched for placeholders: the step fails.
    EXPECT_EQ(b.run(Json{{"action", "输入文本"}, {"action_value", 5}}), StepResult::failed);
    // Zero takes another path than 5: it is not searched for placeholders and reaches the handler
    // as the text "0".
    EXPECT_EQ(b.run(Json{{"action", "输入文本"}, {"action_value", 0}}), StepResult::ok);
    EXPECT_EQ(values.back(), "0");
}

// These words need a live browser. Without one they must fail with the error line before any
// neighbour operation is called, which the empty list of call names confirms.
TEST(DispatchBranches, DriverChecksAndSemiHostedFinish) {
    for (const char* w : {"引用属性信息模板", "自动识别分类若未选", "分类选择若未选", "智能映射变种主题", "填写包装后尺寸",
                          "填写包装重量和尺寸", "编辑半托管信息"}) {
        Bench b;
        EXPECT_EQ(b.run(Json{{"name", "步骤A"}, {"action", w}}), StepResult::failed) << w;
        EXPECT_TRUE(b.t.logs.has("❌ 浏览器未连接", LogLevel::Error)) << w;
        EXPECT_EQ(b.t.fakes->calls->names().size(), 0u) << w;
    }
    // The start lines go to the run log before the browser check, so they are present even though
    // both steps fail.
    Bench info;
    (void)info.run(Json{{"name", "选分类"}, {"action", "分类选择若未选"}});
    EXPECT_TRUE(run_log_has(info.t, "📂 开始【选分类】"));
    (void)info.run(Json{{"name", "映射"}, {"action", "智能映射变种主题"}});
    EXPECT_TRUE(run_log_has(info.t, "🧭 开始【智能映射变种主题】: 映射"));

    // The default config does not switch semi-hosted editing on. The step is then skipped, but the
    // result is ok and not a failure, so the run can go on.
    Bench off;
    EXPECT_EQ(off.run(Json{{"name", "保存返回"}, {"action", "半托管保存并返回"}}), StepResult::ok);
    EXPECT_TRUE(run_log_has(off.t, "📦 开始【半托管保存并返回】: 保存返回"));
    EXPECT_TRUE(run_log_has(off.t, "⏭️ 跳过【保存返回】（未启用半托管编辑）"));
    // The text "1" counts as switched on. The step now gets past the skip and stops at the browser
    // check, with a different error line from the one the words above give.
    Bench on(Json{{"choice_semi_hosted_enabled", "1"}});
    EXPECT_EQ(on.run(Json{{"name", "保存返回"}, {"action", "半托管保存并返回"}}), StepResult::failed);
    EXPECT_TRUE(on.t.logs.has("❌ 浏览器未就绪", LogLevel::Error));
}

// The mode is compared without regard to case or surrounding spaces, so " Template " is
// recognised. The step reports ok with a log line, and the price calculation is not called.
TEST(DispatchBranches, PriceCalculatorSkipsInTemplateShipping) {
    Bench b(Json{{"shipping_mode", " Template "}});
    EXPECT_EQ(b.run(Json{{"name", "算价"}, {"action", "计算价格"}}), StepResult::ok);
    EXPECT_EQ(b.t.fakes->calls->count("calculate_price_with_tessaly"), 0);
    EXPECT_TRUE(run_log_has(b.t, "⏭️ 跳过TessalyAPI计算（运费模板模式应使用批量计算并填入价格）"));
}

// Covers the order of the fallbacks for SKU classification: the row-by-row write, then the JS
// write, and then a click on apply-all, which only 点击SKU分类应用到全部 may use.
TEST(DispatchBranches, SkuClassificationPickersAndApplyAll) {
    Bench b;
    // Stored value empty (even when a placeholder would resolve): the label picker.
    EXPECT_EQ(b.run(Json{{"action", "选择SKU分类下拉"}, {"action_value", ""}}), StepResult::failed);
    EXPECT_EQ(b.t.fakes->calls->count("_pick_sku_ant_select_by_labels"), 1);
    EXPECT_EQ(b.t.fakes->calls->count("_select_sku_classification_dropdown"), 0);

    // Both batch writes fail: 批量SKU分类到全部行 fails with its line, 点击SKU分类应用到全部 clicks.
    EXPECT_EQ(b.run(Json{{"action", "批量SKU分类到全部行"}}), StepResult::failed);
    EXPECT_TRUE(b.t.logs.has("❌ SKU分类 JS 批量写入失败（无 variationGoodsCode 行或未匹配选项）", LogLevel::Error));
    EXPECT_EQ(b.t.fakes->calls->count("_click_sku_classification_apply_all"), 0);
    b.t.fakes->calls->set_result("_click_sku_classification_apply_all", true);
    // Both writes fail again, but this word goes on to the click, which is set to succeed. Its
    // second argument is the effective wait: the stored 2 raised to 3.
    EXPECT_EQ(b.run(Json{{"action", "点击SKU分类应用到全部"}, {"wait_time", 2}}), StepResult::ok);
    EXPECT_EQ(b.calls("_click_sku_classification_apply_all")[0].args[1], 3.0);
    // The JS write succeeding ends it.
    b.t.fakes->calls->set_result("_js_batch_fill_sku_classification_all_rows", true);
    EXPECT_EQ(b.run(Json{{"action", "批量SKU分类到全部行"}}), StepResult::ok);
    // One row-by-row attempt for each of the three batch steps. The last step made it too,
    // although its JS write then succeeded, so the row-by-row write comes first.
    EXPECT_EQ(b.t.fakes->calls->count("write_sku_classification_row_by_row"), 3);
}

// Covers branches that work out their arguments before calling an operation: file lists joined
// into one text, a default key for closing dialogs, and a text value turned into seconds.
TEST(DispatchBranches, LocalFilesDialogsAndVideoUploadWait) {
    Bench b;
    // A whole unresolved placeholder asks for the product's main image paths.
    EXPECT_EQ(b.run(Json{{"name", "提交图片"}, {"action", "提交本地文件"}, {"action_value", "{main_image_local_paths}"}}),
              StepResult::failed);
    EXPECT_TRUE(b.t.logs.has("❌ 【提交图片】无可用本地主图路径", LogLevel::Error));
    b.t.fakes->calls->set_result("_collect_main_image_local_paths_for_upload", Json::array({"/a/1.jpg", "/a/2.jpg"}));
    b.t.fakes->calls->set_result("_submit_multifile_via_input", true);
    EXPECT_EQ(b.run(Json{{"name", "提交图片"}, {"action", "提交本地文件"}, {"locator", "//input"},
                         {"action_value", "{main_image_local_paths}"}, {"wait_time", 6}}),
              StepResult::ok);
    // The arguments in order: locator, the empty fallback locator, the paths joined with a line
    // break, the wait, and the step name. The wait of 6 is above 5 and stays as stored.
    EXPECT_EQ(b.calls("_submit_multifile_via_input")[0].args,
              Json::array({"//input", "", "/a/1.jpg\n/a/2.jpg", 6.0, "提交图片"}));
    b.t->product_data["files"] = Json::array({"/b/1.jpg"});
    // {files} does resolve, to a list in the product data, so the step submits "/b/1.jpg" without
    // collecting anything. The collect count stays at 2, from the two runs before.
    EXPECT_EQ(b.run(Json{{"name", "提交"}, {"action", "提交本地文件"}, {"action_value", "{files}"}}), StepResult::ok);
    EXPECT_EQ(b.calls("_submit_multifile_via_input")[1].args[2], "/b/1.jpg");
    EXPECT_EQ(b.t.fakes->calls->count("_collect_main_image_local_paths_for_upload"), 2);

    // Closing a file dialog: true whatever happened, after 0.35 s.
    const double before = b.t.clock->now();
    // No result is set for the dismiss operation, yet the step is ok: a dialog that could not be
    // closed does not fail the step. Without a value the key is esc, and a given value is trimmed
    // first, so " enter " becomes enter.
    EXPECT_EQ(b.run(Json{{"action", "关闭本地文件对话框"}}), StepResult::ok);
    EXPECT_EQ(b.run(Json{{"action", "关闭Windows文件对话框"}, {"action_value", " enter "}}), StepResult::ok);
    EXPECT_NEAR(b.t.clock->now() - before, 0.7, 1e-9);
    EXPECT_EQ(b.calls("_dismiss_windows_file_open_dialog")[0].args, Json::array({"esc"}));
    EXPECT_EQ(b.calls("_dismiss_windows_file_open_dialog")[1].args, Json::array({"enter"}));

    // Upload wait: the stored value in whole seconds, 120 when empty; other text fails.
    b.t.fakes->calls->set_result("_main_slide_video_wait_upload_done", true);
    EXPECT_EQ(b.run(Json{{"action", "等待主图生成视频上传完成"}}), StepResult::ok);
    EXPECT_EQ(b.run(Json{{"action", "等待主图生成视频上传完成"}, {"action_value", " 60 "}}), StepResult::ok);
    // "2.5" is not a whole number, so the step fails before the wait operation is called. That is
    // why only two calls are recorded below, with 120 and 60 seconds.
    EXPECT_EQ(b.run(Json{{"action", "等待主图生成视频上传完成"}, {"action_value", "2.5"}}), StepResult::failed);
    const auto waits = b.calls("_main_slide_video_wait_upload_done");
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0].args[0], 120.0);
    EXPECT_EQ(waits[1].args[0], 60.0);
}

// Covers which fields supply the hover target and the click target, and that a failed hover does
// not cancel the click.
TEST(DispatchBranches, HoverThenClickUsesTheRecordsOwnLocators) {
    Bench b;
    b.t->config["x"] = "X";
    std::vector<std::string> trail;
    bool hover_ok = false;
    // Both pointer operations are replaced by recorders that write to one trail, so the order
    // between hovers and clicks is checked as well as their arguments. hover_ok is captured by
    // reference, which lets the test change the answer later.
    b.t->pointer_ops.hover = [&](const std::string& xp, double w) {
        trail.push_back("hover " + xp + " " + std::to_string(static_cast<int>(w)));
        return hover_ok;
    };
    b.t->pointer_ops.click = [&](const std::string& xp, double w, int attempts) {
        trail.push_back("click " + xp + " " + std::to_string(static_cast<int>(w)) + " " + std::to_string(attempts));
        return true;
    };
    // A locator alone gives something to hover over but nothing to click. The step must fail
    // before the pointer moves, so the trail stays empty.
    EXPECT_EQ(b.run(Json{{"action", "悬停并点击"}, {"locator", "//menu"}}), StepResult::failed);
    EXPECT_TRUE(b.t.logs.has("❌ 悬停并点击缺少定位器", LogLevel::Error));
    EXPECT_TRUE(trail.empty());

    EXPECT_EQ(b.run(Json{{"action", "悬停并点击"}, {"locator", "//menu"}, {"pre_hover_locator", "//m[@a='{x}']"},
                         {"fallback_pre_hover_locator", "//m2"}, {"action_value", "//item"}, {"wait_time", 2}}),
              StepResult::ok);
    // The first hover shows {x} as stored, although the config has a value for x. It fails, the
    // fallback //m2 is tried and fails too, and the click on the action value still follows. The
    // wait of 2 became 3, and the final 2 is the number of click attempts.
    EXPECT_EQ(trail, (std::vector<std::string>{"hover //m[@a='{x}'] 3", "hover //m2 3", "click //item 3 2"}));
    trail.clear();
    hover_ok = true;
    EXPECT_EQ(b.run(Json{{"action", "悬停并点击"}, {"locator", "//menu"}, {"fallback_pre_hover_locator", "//m2"},
                         {"fallback_locator", "//fb"}, {"wait_time", 8}}),
              StepResult::ok);
    // Without a pre_hover_locator the step's own locator is hovered over. That succeeds, so //m2
    // is not tried, and with no action value the click goes to the fallback locator.
    EXPECT_EQ(trail, (std::vector<std::string>{"hover //menu 8", "click //fb 8 2"}));
}

// ------------------------------------------------------------------------------------ stop, errors, pause

TEST(DispatchFlow, StopRaisesAndOtherErrorsFailTheStep) {
    Bench b;
    // A stop raised in a handler must pass through the dispatcher. If it were turned into a failed
    // result like other exceptions, the caller would take it for a bad step and carry on.
    b.t->action_table().add("点击", [](const StepCall&) -> StepResult { throw AutomationAborted(); }, true);
    b.t->action_table().add("输入文本", [](const StepCall&) -> StepResult { throw std::runtime_error("boom"); }, true);
    Json click{{"name", "点"}};
    EXPECT_THROW(b.t->_execute_step_impl(click), AutomationAborted);
    Json type{{"name", "写"}, {"action", "输入文本"}};
    EXPECT_EQ(b.t->_execute_step_impl(type), StepResult::failed);
    EXPECT_FALSE(run_log_has(b.t, "boom"));
    // A step that is a plain JSON string has no fields to read. It must give failed, not let a
    // JSON type error escape to the caller.
    Json not_a_record = "点击";
    EXPECT_EQ(b.t->_execute_step_impl(not_a_record), StepResult::failed);
    // A stopped run raises before anything else.
    b.t->is_running = false;
    // The same step gave failed a moment ago. With the flag cleared it throws instead, so the stop
    // check comes before the handler is run.
    EXPECT_THROW(b.t->_execute_step_impl(type), AutomationAborted);
}

// A paused step waits before its handler is called. Resuming lets it run once, and stopping ends
// it without running it.
TEST(DispatchFlow, PauseHoldsTheStepUntilResumeOrStop) {
    Bench b;
    int handled = 0;
    b.t->action_table().add("点击", [&](const StepCall&) {
        ++handled;
        return StepResult::ok;
    }, true);
    b.t->is_paused = true;
    const double start = b.t.clock->now();
    // The hook runs each time the engine sleeps on the test clock, so it can end the pause without
    // a second thread. The pause must therefore wait through this clock, or nothing would clear
    // the flag and the test would hang.
    b.t.clock->on_sleep([&](double now) {
        EXPECT_EQ(handled, 0);
        if (now - start >= 3.0) b.t->is_paused = false;
    });
    EXPECT_EQ(b.run(Json{{"name", "点"}}), StepResult::ok);
    EXPECT_EQ(handled, 1);
    EXPECT_GE(b.t.clock->now() - start, 3.0);

    // Stopped during the pause: stopped, the handler never runs.
    b.t->is_paused = true;
    const double s2 = b.t.clock->now();
    // This hook has to take the place of the first one. If that one stayed active, more than 3 s
    // would have passed since start, and it would clear the pause at the first sleep.
    b.t.clock->on_sleep([&](double now) {
        if (now - s2 >= 1.0) b.t->is_running = false;
    });
    // A stop during the pause comes back as the result stopped, unlike a stop before dispatch,
    // which throws. Callers have to deal with both.
    EXPECT_EQ(b.run(Json{{"name", "点"}}), StepResult::stopped);
    EXPECT_EQ(handled, 1);
}

TEST(DispatchFlow, DiagnosticLinesOfTheWatchedSteps) {
    Bench b;
    b.t->action_table().add("点击", [](const StepCall&) { return StepResult::ok; }, true);
    (void)b.run(Json{{"name", "输入统一重量"}, {"locator", std::string(150, 'a')}});
    EXPECT_TRUE(run_log_has(b.t, "🔍 [DEBUG] 准备执行步骤: 输入统一重量"));
    EXPECT_TRUE(run_log_has(b.t, "🔍 [DEBUG] 定位器: " + std::string(100, 'a') + "..."));
    EXPECT_TRUE(run_log_has(b.t, "🔍 [DEBUG] 备用定位器: 无..."));
    (void)b.run(Json{{"name", "清空图片1"}, {"locator", "//x"}});
    // This watched step logs at Debug level, and its lines are looked for in the caught log with
    // their level, not in the run log text.
    EXPECT_TRUE(b.t.logs.has("🔍 [DEBUG] 步骤名称: 清空图片1", LogLevel::Debug));
    EXPECT_TRUE(b.t.logs.has("🔍 [DEBUG] 定位器: //x...", LogLevel::Debug));
}

}  // namespace

// Skip gates and placeholder substitution: every gate with its condition and its line, the
// switch readers the gates share, and the substitution rules (computed variables, product
// values, settings, unresolved names, masked credentials).
#include "foundation/text_util.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::engine::test::TestEngine;

namespace {

// Searches the engine's own run log, which is a different source from the captured entries in
// t.logs; some tests below check both.
bool run_log_has(TestEngine& t, const std::string& part) {
    return t->get_run_log_text().find(part) != std::string::npos;
}

// An engine whose 点击 handler counts its calls.
struct GateBench {
    // The engine sits inside the bench, and its handler holds a pointer to the bench. Do not copy
    // or move a bench once it is built, or calls would be counted in the old object.
    TestEngine t;
    int handled = 0;
    explicit GateBench(Json config) : t(std::move(config)) {
        t->is_running = true;
        // The rows of the table name no action, yet steps that pass must raise the counter, so a
        // step without an action ends up at this handler.
        t->action_table().add("点击", [this](const StepCall&) {
            ++handled;
            return StepResult::ok;
        }, true);
    }
};

// Rows are filled by position, so the order of the fields is part of the table's format. A new
// field in the middle would shift the values of the existing rows.
struct GateCase {
    // Printed with each failed check, as the parameter index alone would not tell which row broke.
    std::string label;
    Json config;
    Json step;
    std::string stage = "阶段3-价格";
    Json product = Json::object();
    Json fake_results = Json::object();  // fake operation -> result
    // Has no default value, so each row should state it: true expects a skip with no handler call,
    // false expects ok with exactly one.
    bool skipped;
    std::string line;  // expected skip line; "" when the gate has none
};

// Builds the common skip line from the step name and the reason, so its fixed wording is kept in
// one place for the table and the tests after it.
std::string line_of(const std::string& step, const std::string& reason) {
    return "⏭️ 跳过步骤【" + step + "】（" + reason + "）";
}

class SkipGates : public ::testing::TestWithParam<GateCase> {};

TEST_P(SkipGates, FireWithTheirLineOrPassTheStepOn) {
    const GateCase& c = GetParam();
    GateBench b(c.config);
    // Values are added one at a time, so entries the engine put in the product record by itself
    // are kept.
    for (auto it = c.product.begin(); it != c.product.end(); ++it) b.t->product_data[it.key()] = it.value();
    for (auto it = c.fake_results.begin(); it != c.fake_results.end(); ++it)
        b.t.fakes->calls->set_result(it.key(), it.value());
    // The call takes a step it could change, while the case is constant. The copy also allows the
    // comparison with the original at the end.
    Json step = c.step;
    const StepResult r = b.t->_execute_step_impl(step, c.stage);
    // Both the result and the counter are checked: a gate that reported a skip after running the
    // action would pass on the result alone.
    if (c.skipped) {
        EXPECT_EQ(r, StepResult::step_skipped) << c.label;
        EXPECT_EQ(b.handled, 0) << c.label;
    } else {
        EXPECT_EQ(r, StepResult::ok) << c.label;
        EXPECT_EQ(b.handled, 1) << c.label;
    }
    if (!c.line.empty()) {
        EXPECT_TRUE(run_log_has(b.t, c.line)) << c.label << "\n" << b.t->get_run_log_text();
    }
    // Gates without a line of their own must stay silent, so the common skip prefix may not appear
    // in the run log at all.
    if (c.skipped && c.line.empty()) {
        EXPECT_FALSE(run_log_has(b.t, "⏭️ 跳过步骤")) << c.label;
    }
    EXPECT_EQ(step, c.step) << c.label << ": the dispatcher keeps the record as it was";
}

// Creates a real file for the row that needs one on disk. The folder is static inside the lambda,
// so it outlives the call and is removed when the program ends rather than before the test runs.
const std::string kTmpMp4 = [] {
    static quorrel::test::TempDir dir;
    const auto p = dir.path() / "main_slide.mp4";
    std::ofstream(p) << "mp4";
    return p.string();
}();

// Switch readers differ between gates. The value 2 counts as on for the adv_opt groups but as off
// in the switch lists: with x on, y at 2 and z missing, the line names y、z. Link priority is the
// default for weight and config for stock, so rows with no setting still skip on those words. For
// the gate on empty settings one filled name in the list is enough to run the step, and a list of
// bare commas names nothing and does not skip.
INSTANTIATE_TEST_SUITE_P(
    Table, SkipGates,
    ::testing::Values(
        // 1. Turkey representative: no line of its own; any mode form of the setting counts.
        GateCase{"turkey blank", {}, {{"name", "输入土耳其负责人"}}, "阶段8", {}, {}, true, ""},
        GateCase{"turkey in full form", {{"full__turkey_representative", "Ali"}}, {{"name", "输入土耳其负责人"}},
                 "阶段8", {}, {}, false, ""},
        GateCase{"turkey by description", {}, {{"name", "输入"}, {"description", "土耳其负责人电话"}}, "阶段8", {}, {}, true, ""},
        // 2. Title steps when the AI title is off (bare name, JSON truth).
        GateCase{"title off", {{"deepseek_enabled", false}}, {{"name", "输入AI优化后的标题"}}, "阶段1", {}, {}, true,
                 line_of("输入AI优化后的标题", "AI标题已禁用")},
        GateCase{"title by description", {{"deepseek_enabled", 0}}, {{"name", "输入文本"}, {"description", "写入标题"}},
                 "阶段1", {}, {}, true, line_of("输入文本", "AI标题已禁用")},
        GateCase{"title text 0 counts as on", {{"deepseek_enabled", "0"}}, {{"name", "获取原标题"}}, "阶段1", {}, {}, false, ""},
        // 3. Optional step groups.
        GateCase{"save off in any stage", {{"adv_opt_mobile_desc", "off"}}, {{"name", "点击保存"}}, "阶段3-价格", {}, {},
                 true, line_of("点击保存", "高级设置已关闭该功能组：adv_opt_mobile_desc")},
        GateCase{"confirm outside the description stage", {{"adv_opt_mobile_desc", false}}, {{"name", "点击确定"}},
                 "阶段3-价格", {}, {}, false, ""},
        GateCase{"confirm in the description stage", {{"adv_opt_mobile_desc", "0"}}, {{"name", "点击确定"}},
                 "阶段5-描述信息", {}, {}, true, line_of("点击确定", "高级设置已关闭该功能组：adv_opt_mobile_desc")},
        GateCase{"switch holding 2 is on", {{"adv_opt_wholesale", "2"}}, {{"name", "点击批发"}}, "阶段4", {}, {}, false, ""},
        GateCase{"tariff group off", {{"adv_opt_tariff", "No"}}, {{"name", "点击关税选项"}}, "阶段8", {}, {}, true,
                 line_of("点击关税选项", "高级设置已关闭该功能组：adv_opt_tariff")},
        // 5. Brand attribute expansion.
        GateCase{"brand expansion off", {}, {{"name", "展开品牌"}, {"skip_unless_expand_brand_attrs_enabled", true}},
                 "阶段2", {}, {}, true, line_of("展开品牌", "未开启品牌信息「展开属性」")},
        GateCase{"brand expansion on", {{"expand_brand_attrs_enabled", "Yes"}},
                 {{"name", "展开品牌"}, {"skip_unless_expand_brand_attrs_enabled", 1}}, "阶段2", {}, {}, false, ""},
        // 6. SKU classification column known to be absent; absent knowledge lets the step run.
        GateCase{"no classification", {}, {{"name", "填分类"}, {"skip_if_no_sku_classification", true}}, "阶段4",
                 {{"has_sku_classification", false}}, {}, true, line_of("填分类", "该链接无 SKU 分类项")},
        GateCase{"classification unknown", {}, {{"name", "填分类"}, {"skip_if_no_sku_classification", true}}, "阶段4",
                 {}, {}, false, ""},
        // 8-10. SKU table.
        GateCase{"no SKU table", {}, {{"name", "填SKU"}, {"skip_if_no_sku", true}}, "阶段4",
                 {{"has_sku_price_table", false}}, {}, true, line_of("填SKU", "该链接无 SKU")},
        GateCase{"SKU table present", {}, {{"name", "填SKU"}, {"skip_unless_sku_table", true}}, "阶段4",
                 {{"has_sku_price_table", true}}, {}, false, ""},
        GateCase{"no-SKU step on a SKU product", {}, {{"name", "无SKU时输入库存"}}, "阶段4",
                 {{"has_sku_price_table", true}}, {}, true, line_of("无SKU时输入库存", "该链接有 SKU，无需无 SKU 步骤")},
        GateCase{"SKU-only step without table", {}, {{"name", "批量填充重量"}}, "阶段4",
                 {{"_used_fallback_locator", true}}, {}, true, line_of("批量填充重量", "该链接无 SKU，跳过 SKU 专属操作")},
        // 11. Four-grid sorting always skips; only the line differs.
        GateCase{"four-grid off", {{"grid_processing_enabled", "0"}}, {{"name", "拖动"}, {"skip_if_four_grid_disabled", true}},
                 "阶段5", {}, {}, true, line_of("拖动", "未启用四宫格")},
        GateCase{"four-grid on", {}, {{"name", "拖动"}, {"skip_if_four_grid_disabled", true}}, "阶段5", {}, {}, true,
                 line_of("拖动", "四宫格已作为首图写入，无需拖动排序")},
        // 12. Variant images: the image module's test decides and logs.
        GateCase{"variant images skipped", {}, {{"name", "变种图"}, {"skip_unless_sku_variant_image_flow", true}}, "阶段5",
                 {}, {{"_should_skip_sku_variant_image_step", true}}, true, ""},
        GateCase{"variant images run", {}, {{"name", "变种图"}, {"skip_unless_sku_variant_table", true}}, "阶段5", {},
                 {{"_should_skip_sku_variant_image_step", false}}, false, ""},
        // 13. Detail translation.
        GateCase{"no detail translation", {}, {{"name", "翻译详情"}, {"skip_unless_xiangji_detail_translate", true}},
                 "阶段6", {}, {}, true, line_of("翻译详情", "未开启象寄图片翻译或未勾选翻译详情页")},
        GateCase{"detail translation", {}, {{"name", "翻译详情"}, {"skip_unless_xiangji_detail_translate", true}}, "阶段6",
                 {}, {{"_should_use_xiangji_detail_translate", true}}, false, ""},
        // 14. Slide video.
        GateCase{"video switch off", {}, {{"name", "生成视频"}, {"skip_unless_generate_image_video", true}}, "阶段5", {},
                 {}, true, line_of("生成视频", "未开启生成主图视频")},
        GateCase{"video already on the page", {{"generate_image_video_enabled", "on"}},
                 {{"name", "生成视频"}, {"skip_unless_generate_image_video", true}}, "阶段5", {},
                 {{"_should_skip_main_slide_video_due_to_existing", true}}, true, line_of("生成视频", "已有原视频，不处理")},
        // 15. Generated file.
        GateCase{"no MP4", {}, {{"name", "上传视频"}, {"skip_if_main_slide_video_missing", true}}, "阶段5",
                 {{"main_slide_video_mp4_path", "/nonexistent/a.mp4"}}, {}, true, line_of("上传视频", "本链接未生成可用的 MP4")},
        GateCase{"detail MP4 present", {}, {{"name", "上传视频"}, {"skip_if_detail_video_missing", true}}, "阶段5",
                 {{"main_slide_video_mp4_path", ""}, {"detail_video_mp4_path", kTmpMp4}}, {}, false, ""},
        // 16. Uploaded video address.
        GateCase{"COS address missing", {}, {{"name", "输入视频链接"}, {"skip_if_main_slide_video_cos_missing", true}},
                 "阶段5", {{"main_slide_video_cos_url", "ftp://x"}}, {}, true,
                 line_of("输入视频链接", "主图视频 COS 链接未就绪，可能 COS 上传失败")},
        GateCase{"COS address ready", {}, {{"name", "输入视频链接"}, {"skip_if_main_slide_video_cos_missing", true}},
                 "阶段5", {{"main_slide_video_cos_url", "HTTPS://cdn/x.mp4"}}, {}, false, ""},
        // 17-20. Smart category and attribute flows.
        GateCase{"self smart category", {{"smart_category_auto", "1"}},
                 {{"name", "选分类"}, {"skip_if_self_smart_category", true}}, "阶段1", {}, {}, true,
                 line_of("选分类", "已开启智能选择分类")},
        GateCase{"smart category in full mode", {{"selected_mode", "full"}, {"smart_category_auto", "1"}},
                 {{"name", "选分类"}, {"skip_if_self_smart_category", true}}, "阶段1", {}, {}, false, ""},
        GateCase{"template flow off", {{"smart_category_auto", true}},
                 {{"name", "引用模板"}, {"skip_if_not_product_attr_template", true}}, "阶段2", {}, {}, true,
                 line_of("引用模板", "已开启智能选择分类，不使用属性信息模板")},
        GateCase{"smart attrs off", {}, {{"name", "智能属性"}, {"skip_if_not_product_attr_smart", true}}, "阶段2", {}, {},
                 true, line_of("智能属性", "未开启智能选择分类")},
        GateCase{"self smart outside self", {{"selected_mode", "haituo"}, {"smart_category_auto", "1"}},
                 {{"name", "智能属性"}, {"skip_if_not_self_smart_category", true}}, "阶段2", {}, {}, true,
                 line_of("智能属性", "未开启智能选择分类")},
        // 21, 22. Priorities.
        GateCase{"weight priority Link", {}, {{"name", "输入重量"}, {"skip_if_weight_package_priority", "Link"}}, "阶段4",
                 {}, {}, true, line_of("输入重量", "重量/包装优先方式=link")},
        GateCase{"weight priority config mismatch", {{"weight_package_priority", "link"}},
                 {{"name", "输入重量"}, {"skip_if_weight_package_priority", " config "}}, "阶段4", {}, {}, false, ""},
        GateCase{"stock priority blank is config", {}, {{"name", "输入库存"}, {"skip_if_stock_priority", "CONFIG"}},
                 "阶段4", {}, {}, true, line_of("输入库存", "库存优先方式=config")},
        // 23, 24. Page values under link priority.
        GateCase{"page had weight", {}, {{"name", "输入重量"}, {"skip_if_link_and_page_has_weight", true}}, "阶段4", {},
                 {{"_link_priority_snapshot_has_weight", true}}, true,
                 line_of("输入重量", "优先原链接且本流程开始时页面已有重量")},
        GateCase{"page weight under config priority", {{"weight_package_priority", "Config"}},
                 {{"name", "输入重量"}, {"skip_if_link_and_page_has_weight", true}}, "阶段4", {},
                 {{"_link_priority_snapshot_has_weight", true}}, false, ""},
        GateCase{"page had sizes", {}, {{"name", "输入尺寸"}, {"skip_if_link_and_page_has_dimensions", true}}, "阶段4", {},
                 {{"_link_priority_snapshot_has_dimensions", true}}, true,
                 line_of("输入尺寸", "优先原链接且本流程开始时包装/SKU尺寸已齐")},
        // 25. Empty settings: no line here.
        GateCase{"config empty", {{"a", ""}}, {{"name", "输入"}, {"skip_if_config_empty", "a, ,b"}}, "阶段4", {}, {}, true, ""},
        GateCase{"config with a choice_ value", {{"choice_b", "x"}}, {{"name", "输入"}, {"skip_if_config_empty", "a, ,b"}},
                 "阶段4", {}, {}, false, ""},
        GateCase{"only commas", {}, {{"name", "输入"}, {"skip_if_config_empty", ", ,"}}, "阶段4", {}, {}, false, ""},
        GateCase{"empty but link priority allowed", {},
                 {{"name", "输入"}, {"skip_if_config_empty", "a"}, {"skip_if_config_empty_allow_link_priority", true}},
                 "阶段4", {}, {}, false, ""},
        // 26, 27. Switch lists.
        GateCase{"not all enabled", {{"x", "on"}, {"y", "2"}}, {{"name", "步骤"}, {"skip_if_not_all_enabled", "x, y,z"}},
                 "阶段4", {}, {}, true, line_of("步骤", "需全部启用：y、z")},
        GateCase{"any enabled", {{"x", "TRUE"}, {"y", 1}}, {{"name", "步骤"}, {"skip_if_any_enabled", "x,y"}}, "阶段4", {},
                 {}, true, line_of("步骤", "已启用：x、y")},
        GateCase{"none enabled", {{"x", "0"}}, {{"name", "步骤"}, {"skip_if_any_enabled", "x,y"}}, "阶段4", {}, {}, false, ""},
        // 28. Deleting custom attributes (blank means on).
        GateCase{"delete attrs off", {{"smart_category_delete_custom_attrs", "0"}},
                 {{"name", "删除自定义属性"}, {"skip_unless_smart_category_delete_custom_attrs", true}}, "阶段2", {}, {},
                 true, line_of("删除自定义属性", "未启用删除自定义属性")},
        GateCase{"delete attrs blank", {{"smart_category_delete_custom_attrs", " "}},
                 {{"name", "删除自定义属性"}, {"skip_unless_smart_category_delete_custom_attrs", true}}, "阶段2", {}, {},
                 false, ""}));

TEST(SkipGateDetails, DetectionRunsOnceForSkuGatesAndNotForSkuOnlyStep) {
    GateBench b(Json::object());
    Json step{{"name", "填SKU"}, {"skip_if_no_sku", true}};
    // The fake detection records no mode, so the product stays unknown and the step runs. What
    // matters is the single detection call that the gate makes first.
    EXPECT_EQ(b.t->_execute_step_impl(step), StepResult::ok);
    EXPECT_EQ(b.t.fakes->calls->count("_ensure_product_sku_mode_detected"), 1);
    // Known mode: no detection.
    b.t->product_data["has_sku_price_table"] = true;
    EXPECT_EQ(b.t->_execute_step_impl(step), StepResult::ok);
    // This step is matched by its name and carries no gate field. Although the mode has been
    // erased again, the gate works with what is recorded, so the count stays at 1.
    Json sku_only{{"name", "批量填充库存"}};
    b.t->product_data.erase("has_sku_price_table");
    EXPECT_EQ(b.t->_execute_step_impl(sku_only), StepResult::ok);
    EXPECT_EQ(b.t.fakes->calls->count("_ensure_product_sku_mode_detected"), 1);
}

TEST(SkipGateDetails, CosGateClosesTheLeftoverVideoDialogForced) {
    GateBench b(Json::object());
    Json step{{"name", "输入视频链接"}, {"skip_if_main_slide_video_cos_missing", true}};
    // The product has no video address, which is enough to close the gate. The skip must still
    // clean up the dialog, since the step that would have used it does not run.
    EXPECT_EQ(b.t->_execute_step_impl(step), StepResult::step_skipped);
    const auto calls = b.t.fakes->calls->calls("_dismiss_main_slide_video_url_modal");
    // Stops the test before calls[0] is read from an empty list, and shows that the dialog is
    // closed once and not repeatedly.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, Json::array({true}));
}

TEST(SkipGateDetails, AGateFiresBeforeAnySubstitution) {
    GateBench b(Json{{"deepseek_enabled", false}});
    // Both fields hold names that cannot be resolved here. If substitution came first, it would
    // leave the missing-variable warning that the two checks below rule out.
    Json step{{"name", "输入标题"}, {"locator", "//input[@id='{missing_var}']"}, {"action_value", "{optimized_title}"}};
    EXPECT_EQ(b.t->_execute_step_impl(step), StepResult::step_skipped);
    EXPECT_FALSE(run_log_has(b.t, "未找到变量"));
    EXPECT_FALSE(b.t.logs.contains("未找到变量"));
}

TEST(SkipGateDetails, ConfigEmptyFieldThatIsNotTextFailsTheStep) {
    GateBench b(Json::object());
    // A list where text is expected makes the step fail without reaching the handler, and the
    // error does not leave the dispatcher. The number in the next step is handled differently: it
    // is converted to text.
    Json step{{"name", "输入"}, {"skip_if_config_empty", Json::array({"a"})}};
    EXPECT_EQ(b.t->_execute_step_impl(step), StepResult::failed);
    EXPECT_EQ(b.handled, 0);
    Json numeric{{"name", "输入"}, {"skip_if_not_all_enabled", 7}};  // turned into text: switch "7" is off
    EXPECT_EQ(b.t->_execute_step_impl(numeric), StepResult::step_skipped);
}

TEST(SkipGateDetails, WirelessDescriptionFlowOnlyInSelfDescriptionStage) {
    // Without a browser the entry step cannot see a description: the flow starts and is never
    // cut short afterwards.
    GateBench b(Json::object());
    const std::string stage = "阶段5-描述信息";
    // The entry step of the flow. Running it sets the started flag, and that flag is what later
    // steps are checked against.
    Json entry{{"name", "点击使用新版编辑器"}};
    EXPECT_EQ(b.t->_execute_step_impl(entry, stage), StepResult::ok);
    EXPECT_TRUE(b.t->_mobile_desc_wireless_flow_started);
    EXPECT_FALSE(b.t->_mobile_desc_wireless_entry_precheck);
    // Sets the skip mark by hand to show which flag is stronger: while the flow is marked as
    // started, 点击保存 still runs.
    b.t->_mobile_desc_wireless_skip_rest = true;  // even so: a started flow runs on
    Json save{{"name", "点击保存"}};
    EXPECT_EQ(b.t->_execute_step_impl(save, stage), StepResult::ok);

    // A description found before the flow: the rest is skipped with its line.
    b.t->_mobile_desc_wireless_flow_started = false;
    EXPECT_EQ(b.t->_execute_step_impl(save, stage), StepResult::step_skipped);
    EXPECT_TRUE(run_log_has(b.t, line_of("点击保存", "进入阶段5前无线端描述已存在")));
    // Not a flow step, or another stage: runs.
    Json other{{"name", "点击其他"}};
    EXPECT_EQ(b.t->_execute_step_impl(other, stage), StepResult::ok);
    EXPECT_EQ(b.t->_execute_step_impl(save, "阶段3-价格"), StepResult::ok);

    // Mode full: gate 4 never fires; its description stage is 阶段6.
    GateBench f(Json{{"selected_mode", "full"}});
    // Same state as the case that skipped above, with the mark set and the flow not started; the
    // mode alone makes the difference.
    f.t->_mobile_desc_wireless_skip_rest = true;
    EXPECT_EQ(f.t->_execute_step_impl(save, "阶段6-描述生成"), StepResult::ok);
    EXPECT_TRUE(f.t->_is_adv_mobile_desc_wireless_stage("阶段6-描述生成"));
    // The stage is recognised by its number for the mode and not by the word 描述: mode full refuses
    // 阶段5-描述信息, while the engine with no mode set accepts 阶段5-基本信息.
    EXPECT_FALSE(f.t->_is_adv_mobile_desc_wireless_stage("阶段5-描述信息"));
    EXPECT_TRUE(b.t->_is_adv_mobile_desc_wireless_stage("阶段5-基本信息"));
}

TEST(SwitchReaders, AdvOptionalFeatureAndNonEmptyValue) {
    // The a names feed the optional-feature reader and the v names the non-empty reader. The two
    // disagree on purpose about false, null and prefixed names.
    TestEngine t(Json{{"a0", "0"}, {"aoff", " OFF "}, {"afalse", false}, {"a2", "2"}, {"anull", nullptr}, {"atrue", true},
                      {"self__adv_only_prefixed", "0"},
                      {"v_false", false}, {"choice_v_choice", "x"}, {"haituo__v_hai", "1"}, {"v_blank", "  "},
                      {"v_null", nullptr}});
    // Just an explicit off value turns a feature off: 0, off in any case with spaces around it, or
    // false. Null, a missing key and an unknown value such as 2 leave it on.
    EXPECT_FALSE(t->_adv_optional_feature_on("a0"));
    EXPECT_FALSE(t->_adv_optional_feature_on("aoff"));
    EXPECT_FALSE(t->_adv_optional_feature_on("afalse"));
    EXPECT_TRUE(t->_adv_optional_feature_on("a2"));
    EXPECT_TRUE(t->_adv_optional_feature_on("anull"));
    EXPECT_TRUE(t->_adv_optional_feature_on("atrue"));
    EXPECT_TRUE(t->_adv_optional_feature_on("absent"));
    // The self__ form holds 0, which would turn the feature off if this reader looked at prefixed
    // names as the other readers do.
    EXPECT_TRUE(t->_adv_optional_feature_on("adv_only_prefixed"));  // bare name only

    EXPECT_TRUE(t->_config_value_is_non_empty("v_false"));  // "False" is not blank
    // The name itself is trimmed, and the value is then found under its choice_ form. The next
    // check finds a haituo__ form although no mode is selected.
    EXPECT_TRUE(t->_config_value_is_non_empty(" v_choice "));
    EXPECT_TRUE(t->_config_value_is_non_empty("v_hai"));
    EXPECT_FALSE(t->_config_value_is_non_empty("v_blank"));
    EXPECT_FALSE(t->_config_value_is_non_empty("v_null"));
    // A blank name counts as having no value rather than raising an error.
    EXPECT_FALSE(t->_config_value_is_non_empty("  "));
}

TEST(SwitchReaders, AttributeFlowPredicates) {
    TestEngine self_smart(Json{{"smart_category_auto", "on"}});
    // Without a selected mode, the smart switch chooses between the two flows, so exactly one of
    // them runs.
    EXPECT_TRUE(self_smart->_should_run_product_attr_smart());
    EXPECT_FALSE(self_smart->_should_run_product_attr_template());
    TestEngine self_plain(Json::object());
    EXPECT_TRUE(self_plain->_should_run_product_attr_template());
    EXPECT_TRUE(self_plain->_smart_category_should_delete_custom_attrs());
    TestEngine full(Json{{"selected_mode", "full"}, {"smart_category_auto", "1"}});
    // In mode full both are off, even with the smart switch on. Neither predicate may therefore be
    // written as the negation of the other.
    EXPECT_FALSE(full->_should_run_product_attr_template());
    EXPECT_FALSE(full->_should_run_product_attr_smart());
    // The full__ form is found without that mode being selected. This check alone would not show
    // it, since a missing setting gives true as well.
    TestEngine del(Json{{"full__smart_category_delete_custom_attrs", "yes"}});
    EXPECT_TRUE(del->_smart_category_should_delete_custom_attrs());

    // The attribute fill mode: the four smart words (any case, spaces around), else template.
    const std::vector<std::pair<Json, std::string>> fill_modes = {
        {Json{{"product_attr_fill_mode", "smart"}}, "smart"},      {Json{{"self__product_attr_fill_mode", " 智能 "}}, "smart"},
        {Json{{"product_attr_fill_mode", "智能填写"}}, "smart"},   {Json{{"full__product_attr_fill_mode", "AUTO"}}, "smart"},
        {Json{{"product_attr_fill_mode", "template"}}, "template"}, {Json{{"product_attr_fill_mode", "智能模板"}}, "template"},
        {Json{{"product_attr_fill_mode", ""}}, "template"},         {Json::object(), "template"},
    };
    // Each row builds its own engine. 智能模板 gives template although it contains the word 智能, so the
    // words are compared whole and not searched for.
    for (const auto& [cfg, want] : fill_modes) {
        TestEngine t(cfg);
        EXPECT_EQ(t->_product_attr_fill_mode(), want) << cfg.dump();
    }

    // Returns a pair: whether to skip, and the names of the switches that are off. enable_sku_gen
    // is absent from the settings and is still not listed as missing.
    auto [off, miss] = self_plain->_should_skip_if_not_all_enabled(Json{{"skip_if_not_all_enabled", "enable_sku_gen"}});
    EXPECT_FALSE(off);  // always on
    EXPECT_EQ(miss, "");
}

// ------------------------------------------------------------------------------------ placeholders

struct Sub {
    // Bundles an engine with a call operator, so that a check reads as text in and text out.
    // Settings and product values are in place before the first substitution.
    TestEngine t;
    explicit Sub(Json config = Json::object(), Json product = Json::object()) : t(std::move(config)) {
        for (auto it = product.begin(); it != product.end(); ++it) t->product_data[it.key()] = it.value();
    }
    std::string operator()(const std::string& s) { return t->replace_config_variables(s); }
    // Looks in the run log, where successful replacements are checked. Warnings about unresolved
    // names are checked through t.logs instead.
    bool logged(const std::string& part) { return run_log_has(t, part); }
};

TEST(Placeholders, ProductValuesSettingsAndUnresolvedNames) {
    // title_prefix appears in both sources to show precedence, and the keys with a self__ or
    // full__ prefix are asked for by their bare names.
    Sub sub(Json{{"shop", "A店"}, {"self__unified_stock", " "}, {"template_name", ""}, {"full__brand", "Acme"},
                 {"title_prefix", "cfg"}, {"_hidden", 1}},
            Json{{"title_prefix", "pd"}, {"urls", Json::array({"u1", "u2", "u3"})}, {"n", 7}, {"f", 0.5}});
    // The placeholder may sit inside a longer text such as an XPath; the quotes and brackets
    // around it are left alone.
    EXPECT_EQ(sub("//a[text()='{shop}']"), "//a[text()='A店']");
    EXPECT_TRUE(sub.logged("🔄 替换变量: {shop} → A店"));
    EXPECT_EQ(sub("{brand}"), "Acme");  // another mode's form
    EXPECT_EQ(sub("{title_prefix}"), "pd");  // the product value shadows the setting
    // A list is joined with line breaks, one item to a line. The log gives the number of items
    // instead of the items themselves.
    EXPECT_EQ(sub("{urls}"), "u1\nu2\nu3");
    EXPECT_TRUE(sub.logged("🔄 替换变量: {urls} → 3个项目"));
    EXPECT_EQ(sub("{n}/{f}"), "7/0.5");
    // Blank template names vanish silently; other blank settings stay with a warning.
    EXPECT_EQ(sub("[{template_name}]"), "[]");
    EXPECT_FALSE(sub.t.logs.contains("{template_name}"));
    // The braces remain so that later code can tell the value was not filled in. Compare
    // template_name above, where a blank is a valid choice and the placeholder turns into nothing.
    EXPECT_EQ(sub("{unified_stock}"), "{unified_stock}");
    EXPECT_TRUE(sub.t.logs.has("⚠️ 变量 {unified_stock} 的值为空，保持原样", LogLevel::Warning));
    // Unknown: left as is with three warnings.
    EXPECT_EQ(sub("x{nope}y"), "x{nope}y");
    EXPECT_TRUE(sub.t.logs.has("⚠️ 未找到变量: {nope}", LogLevel::Warning));
    EXPECT_TRUE(sub.t.logs.has("   可用的product_data键: ['title_prefix', 'urls', 'n', 'f']", LogLevel::Warning));
    EXPECT_TRUE(sub.t.logs.contains("   可用的config键: ['shop', 'self__unified_stock'"));
    // Keys that start with an underscore are left out of the list of available settings.
    EXPECT_FALSE(sub.t.logs.contains("'_hidden'"));
    // Here the whole trimmed text has to be one placeholder; a placeholder with other characters
    // around it does not count.
    EXPECT_TRUE(AutomationEngine::_is_unresolved_placeholder(" {nope} "));
    EXPECT_FALSE(AutomationEngine::_is_unresolved_placeholder("x{nope}"));
    // Not placeholders; no work at all.
    sub.t.logs.clear();
    // An empty pair of braces and a brace without its partner are plain text, so they are returned
    // unchanged and cause no warning.
    for (const std::string s : {"", "{}", "{abc", "abc}", "//div[@class='x']"}) EXPECT_EQ(sub(s), s);
    EXPECT_TRUE(sub.t.logs.snapshot().empty());
}

TEST(Placeholders, RepeatsAndValuesBringingPlaceholders) {
    // The names are collected from the received text before anything is replaced. For {a} that is
    // a alone, so the result {b} stays. For {a}{b} it is a and b: the first replacement gives
    // {b}{b}, the second xx.
    Sub sub(Json::object(), Json{{"a", "{b}"}, {"b", "x"}, {"k", "v"}});
    EXPECT_EQ(sub("{k}-{k}"), "v-v");
    EXPECT_EQ(sub("{a}"), "{b}");  // not searched again
    EXPECT_EQ(sub("{a}{b}"), "xx");  // b is in the received text: replaced everywhere
}

TEST(Placeholders, ComputedVariables) {
    // The setting weight is in grams, while the custom and collected weights are in kilograms. The
    // collected values are text, as the link rules below require.
    Sub sub(Json{{"weight", 1500}, {"custom_weight_kg", "2.2"}, {"custom_package_length_cm", "30"},
                 {"choice_sku_classification_type", "2"}, {"include_tax", true}},
            Json{{"采集包装重量", " 0.50 "}, {"采集包装尺寸_长", "0.8"}, {"采集包装尺寸_宽", "12"},
                 {"tariff_option", "pd"}});
    // 1500 divided by 1000 gives 1.5.
    EXPECT_EQ(sub("{package_weight_kg}"), "1.5");
    EXPECT_TRUE(sub.logged("🔄 替换变量: {package_weight_kg} → 1.5kg (从1500.0g转换)"));
    // The collected weight wins over the configured 2.2. It is trimmed for the log, which shows
    // 0.50, and written as a plain number in the result, 0.5.
    EXPECT_EQ(sub("{custom_weight_kg}"), "0.5");  // link priority by default
    EXPECT_TRUE(sub.logged("🔄 替换变量: {custom_weight_kg} → 0.50 (优先原链接)"));
    EXPECT_EQ(sub("{custom_package_length_cm}"), "30");  // 0.8 cm is not trusted
    // No width is configured, and 12 is large enough to be trusted. It comes back as 12.0, whereas
    // a configured length is passed on as typed.
    EXPECT_EQ(sub("{custom_package_width_cm}"), "12.0");
    // One choice_ setting answers both names, the bare one and the prefixed one.
    EXPECT_EQ(sub("{sku_classification_type}|{choice_sku_classification_type}"), "2|2");
    EXPECT_EQ(sub("{tariff_option}"), "含关税报价");  // the computed value shadows the product's

    // A whole number of kilograms keeps one decimal: 1000 gives 1.0, not 1, while 250 gives 0.25.
    for (const char* w : {"1000", "250"}) {
        Sub s2(Json{{"weight", w}});
        EXPECT_EQ(s2("{package_weight_kg}"), std::string(w) == "1000" ? "1.0" : "0.25");
    }
    Sub none;
    // With no weight setting the placeholder stays in the text and a warning is logged. A weight
    // that exists but cannot be read raises instead, as checked further down.
    EXPECT_EQ(none("{package_weight_kg}"), "{package_weight_kg}");
    EXPECT_TRUE(none.t.logs.has("⚠️ 未找到weight配置，无法计算package_weight_kg", LogLevel::Warning));
    EXPECT_EQ(none("{tariff_option}"), "不含关税报价");
    EXPECT_TRUE(none.logged("🔄 替换变量: {tariff_option} → 不含关税报价 (默认值)"));
    Sub no_tax(Json{{"include_tax", false}});
    // The same words as for a missing setting, but the log must not call them a default, because
    // the choice was made explicitly.
    EXPECT_EQ(no_tax("{tariff_option}"), "不含关税报价");
    EXPECT_FALSE(no_tax.logged("(默认值)"));

    // Only the exact word link (any case, not trimmed) turns the link rules on.
    for (const char* p : {"", "link ", "config"}) {
        Sub s3(Json{{"weight_package_priority", p}, {"custom_weight_kg", "2.2"}}, Json{{"采集包装重量", "0.5"}});
        EXPECT_EQ(s3("{custom_weight_kg}"), "2.2") << p;
    }
    Sub upper(Json{{"weight_package_priority", "LINK"}}, Json{{"采集包装重量", "0.5"}});
    EXPECT_EQ(upper("{custom_weight_kg}"), "0.5");

    // Bad inputs raise (the dispatcher turns that into a failed step).
    Sub bad_weight(Json{{"weight", " "}});
    EXPECT_THROW(bad_weight("{package_weight_kg}"), std::exception);
    // The collected weight must be text. The number 0.5 raises although its value would be
    // acceptable, while the text 0.5 works in the cases above.
    Sub bad_collected(Json::object(), Json{{"采集包装重量", 0.5}});
    EXPECT_THROW(bad_collected("{custom_weight_kg}"), std::exception);
}

TEST(Placeholders, CredentialLikeNamesAreLoggedMasked) {
    // Settings and product values both hold credentials, under names with underscores, inner
    // capitals or a leading capital, with keyword as the harmless one that must stay readable.
    Sub sub(Json{{"deepseek_api_key", "sk-live-123"}, {"cosSecretId", "AKID999"}, {"keyword", "mug"},
                 {"erp_cookie", "sid=c00k1e"}, {"Authorization", "Bearer b3arer"}},
            Json{{"access_token", "tok-456"}, {"password", "hunter2"}, {"session_id", "s3ss10n"}});
    // Masking applies to the log alone. The returned text has to carry the real values, or the
    // fields filled from it would receive asterisks.
    EXPECT_EQ(sub("{deepseek_api_key}|{cosSecretId}|{access_token}|{password}|{keyword}|{erp_cookie}|"
                  "{session_id}|{Authorization}"),
              "sk-live-123|AKID999|tok-456|hunter2|mug|sid=c00k1e|s3ss10n|Bearer b3arer");
    const std::string log = sub.t->get_run_log_text();
    // Some entries are just the telling part of a value, without its prefix, so a log line that
    // hid the start and showed the rest would fail too.
    for (const char* secret : {"sk-live-123", "AKID999", "tok-456", "hunter2", "c00k1e", "s3ss10n", "b3arer"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_TRUE(sub.logged("🔄 替换变量: {deepseek_api_key} → ******"));
    EXPECT_TRUE(sub.logged("🔄 替换变量: {keyword} → mug"));

    // Matching ignores case and accepts underscores, inner capitals and plurals, so apiKey,
    // cos_secret_id and AccessKeys are caught.
    for (const char* n : {"api_key", "apiKey", "SECRET", "refresh_token", "user_password", "cos_secret_id", "AccessKeys",
                          "cookie", "erp_cookies", "sessionId", "authorization", "auth_header"})
        EXPECT_TRUE(AutomationEngine::_placeholder_name_is_secret(n)) << n;
    // The limits of the rule: keyword contains key and author begins like authorization, yet
    // neither is masked. A plain search for key or auth would hide ordinary settings from the log.
    for (const char* n : {"keyword", "sku_classification_type", "template_name", "shop", "author"})
        EXPECT_FALSE(AutomationEngine::_placeholder_name_is_secret(n)) << n;
}

}  // namespace

// The SKU attribute area of the test ERP's edit page in headless Chromium: the material first
// item, one size type at a time, sizes realigned from the custom names, dimension
// specifications, legacy sizes mapped through the 尺寸对应 dialog and the POP SKU variants.
#include "browser/sku/sku_edit_page_fixture.h"
#include "engine/automation_engine.h"
#include "fakes/fake_chat_endpoint.h"
#include "foundation/json_util.h"
#include "sku/sku_module.h"
#include "sku/sku_size_page.h"
#include "support/command_counter.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::engine;

namespace {

class SizeAttrsPageTest : public sku::test::SkuEditPageFixture {
protected:
    // Ticked item texts per attribute label and per size type row label.
    Json ticks() {
        return script(R"JS(
const out = {};
const add = (key, group) => {
  out[key] = Array.from(group.querySelectorAll('label.checkbox-item')).filter((l) => l.querySelector('input').checked)
    .map((l) => l.querySelector('.sku-checkbox').textContent);
};
for (const row of document.querySelectorAll('.sku-attrs-block .flex.mb-20')) add(row.querySelector('.w-90').textContent, row.querySelector('.checkbox-group'));
for (const item of document.querySelectorAll('.sku-attrs-block .ant-form-item')) {
  const l = item.querySelector('.attr-label'), g = item.querySelector('.checkbox-group');
  if (l && g && l.textContent !== '尺寸') add(l.textContent, g);
}
return out;
)JS");
    }
    Json custom_names() {
        return script("return Array.from(document.querySelectorAll('.cur-table tbody tr')).map((tr) => "
                      "[tr.cells[0].textContent, tr.cells[1].querySelector('input').value]);");
    }
    bool modal_shown() {
        return script("return Array.from(document.querySelectorAll('.ant-modal-wrap')).some((w) => "
                      "getComputedStyle(w).display !== 'none');") == true;
    }
    StepResult map_sizes(AutomationEngine& e, Json step = Json::object()) {
        return sku_of(e)._run_sku_size_legacy_mapping_if_needed(step, "SKU尺寸旧版映射");
    }
};

TEST_F(SizeAttrsPageTest, MaterialFirstItemPassesOverLiningAndDeprecatedItems) {
    open_edit("self", "");
    auto e = make_engine("self");
    const Json step{{"wait_time", 1}};
    ASSERT_TRUE(sku_of(*e)._ensure_sku_attr_material_checkbox_first_if_empty(step, "SKU材质默认首项"));
    EXPECT_EQ(ticks()["材质"], Json::array({"棉"}));
    EXPECT_EQ(ticks()["衬里材质"], Json::array());
    EXPECT_TRUE(logs_.has("✅ 【SKU材质默认首项】已默认勾选材质首项：棉 (checked=True)", LogLevel::Success));
    ASSERT_TRUE(sku_of(*e)._ensure_sku_attr_material_checkbox_first_if_empty(step, "SKU材质默认首项"));
    EXPECT_TRUE(in_log(*e, "✅ 【SKU材质默认首项】材质已有勾选项，无需默认首项"));
    EXPECT_EQ(ticks()["材质"], Json::array({"棉"}));

    // Every item disabled: the warning, and the skip_if_not_found value as the result.
    open_edit("self", "sku_attrs_disabled=material");
    auto off = make_engine("self");
    EXPECT_FALSE(sku_of(*off)._ensure_sku_attr_material_checkbox_first_if_empty(step, "材质"));
    EXPECT_TRUE(logs_.has("⚠️ 【材质】未找到可勾选的材质项（可能均为已废弃）", LogLevel::Warning));
    EXPECT_TRUE(sku_of(*off)._ensure_sku_attr_material_checkbox_first_if_empty(
        Json{{"wait_time", 1}, {"skip_if_not_found", true}}, "材质"));

    // No material attribute at all.
    open_edit("self", "sku_attrs=none");
    auto none = make_engine("self");
    EXPECT_TRUE(sku_of(*none)._ensure_sku_attr_material_checkbox_first_if_empty(
        Json{{"wait_time", 1}, {"skip_if_not_found", true}}, "材质"));
    EXPECT_TRUE(in_log(*none, "⏭️ 跳过步骤【材质】（1s 内未找到 SKU 材质复选框组）"));
    EXPECT_FALSE(sku_of(*none)._ensure_sku_attr_material_checkbox_first_if_empty(Json{{"wait_time", 1}}, "材质"));
    EXPECT_TRUE(logs_.has("❌ 【材质】未找到 SKU 材质复选框组（已尝试 3 种定位）", LogLevel::Error));
}

TEST_F(SizeAttrsPageTest, OneSizeTypeKeepsTheWinningRow) {
    struct Case {
        std::string ticks;
        std::string row;            // the row that keeps ticks
        std::vector<std::string> kept;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"regular:M", "均码", {"One Size"}, "ℹ️ 仅 1 个尺码，已改为均码 One Size（取消「常规」下原勾选）"},
        {"regular:S,M,L;old:XL,XXL", "常规", {"S", "M", "L"}, "跨类型尺码不可共选，保留「常规」（3 项），已取消：旧版尺码:XL XL、旧版尺码:XXL XXL"},
        {"regular:S;asian:M", "常规", {"S"}, "已取消：AsianNormal:亚洲M 亚洲M"},
        {"regular:S;onesize:one", "均码", {"One Size"}, "保留「均码」（1 项）"},
        {"old:XL,XXL,XXXL;regular:S,M", "旧版尺码", {"XL", "XXL", "XXXL"}, "保留「旧版尺码」（3 项）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        open_edit("self", "sku_ticks=" + c.ticks);
        auto e = make_engine("self");
        sku_of(*e)._enforce_single_size_type_on_page("");
        const Json t = ticks();
        for (const char* row : {"常规", "均码", "旧版尺码", "AsianNormal"}) {
            const std::string label = std::string(row) == "AsianNormal" ? "Asian Normal" : row;
            if (label == c.row)
                EXPECT_EQ(t[label], Json(c.kept)) << label;
            else
                EXPECT_EQ(t[label], Json::array()) << label;
        }
        EXPECT_TRUE(in_log(*e, c.log)) << e->get_run_log_text();
    }
    // One type with two sizes: nothing to do, and the rows with their ticked counts are read by
    // one script for each of the two rules.
    open_edit("self", "sku_ticks=regular:S,M");
    auto e = make_engine("self");
    auto roots = sku_of(*e)._find_size_sku_attr_roots();
    ASSERT_EQ(roots.size(), 1u);
    quorrel::test::CommandCounter sent;
    EXPECT_FALSE(sku_of(*e)._enforce_single_size_type_selection(roots.front(), ""));
    EXPECT_EQ(sent.count(), 2) << ::testing::PrintToString(sent.sent());
    EXPECT_EQ(ticks()["常规"], Json(std::vector<std::string>{"S", "M"}));
}

TEST_F(SizeAttrsPageTest, CustomNamesMoveTheTicksAndAreCleared) {
    open_edit("self", "sku_ticks=regular:S,M,XS&size_names=S:L码（适合60kg）;M:XXL【大码】;XS:M（大）");
    auto e = make_engine("self");
    EXPECT_EQ(map_sizes(*e), StepResult::ok);
    // Targets in row order: XS's name gives M, S's L and M's 2XL; XS goes.
    EXPECT_EQ(ticks()["常规"], Json::array({"M", "L", "2XL"}));
    EXPECT_EQ(custom_names(), Json::array({Json::array({"M", ""}), Json::array({"L", ""}), Json::array({"2XL", ""})}));
    EXPECT_TRUE(logs_.has("✅ 【SKU尺寸旧版映射】尺寸自定义名称已处理", LogLevel::Success));
    EXPECT_TRUE(in_log(*e, "↩ 取消勾选 XS XS"));

    // A single 均码 name: regular and legacy rows emptied, One Size ticked, the name cleared.
    open_edit("self", "sku_ticks=regular:S;old:L&size_names=S:均码");
    auto one = make_engine("self");
    EXPECT_EQ(map_sizes(*one), StepResult::ok);
    const Json t = ticks();
    EXPECT_EQ(t["常规"], Json::array());
    EXPECT_EQ(t["旧版尺码"], Json::array());
    EXPECT_EQ(t["均码"], Json::array({"One Size"}));
    EXPECT_EQ(custom_names(), Json::array({Json::array({"One Size", ""})}));

    // Names that give no size: cleared, the ticks unchanged, no success.
    open_edit("self", "sku_ticks=regular:S,M&size_names=S:蓝色;M:红色");
    auto bad = make_engine("self");
    EXPECT_EQ(map_sizes(*bad), StepResult::step_skipped);
    EXPECT_TRUE(logs_.has("  ❌ 2 行自定义名均无法解析为尺码，未修正勾选", LogLevel::Error));
    EXPECT_EQ(custom_names(), Json::array({Json::array({"S", ""}), Json::array({"M", ""})}));
    EXPECT_EQ(ticks()["常规"], Json::array({"S", "M"}));
}

TEST_F(SizeAttrsPageTest, DimensionAreaKeepsItsNames) {
    open_edit("self", "size_area=dims&sku_ticks=dims:30*40厘米&size_names=30*40厘米:40x30 cm;20*30厘米:x");
    auto e = make_engine("self");
    EXPECT_EQ(map_sizes(*e), StepResult::ok);
    EXPECT_EQ(ticks()["尺寸规格"], Json::array({"30*40厘米"}));
    EXPECT_EQ(custom_names(), Json::array({Json::array({"30*40厘米", "40x30 cm"})}));
    EXPECT_TRUE(in_log(*e, "📐 【SKU尺寸旧版映射】这是尺寸规格，不按尺码解析，保留 1 行并尝试 AI 填写"));
    EXPECT_TRUE(in_log(*e, "ℹ️ 尺寸规格自定义名保持原样"));
}

// With the chat model on, the dimension rows' custom names are rewritten in English; an
// unchanged or missing answer line leaves the row's name.
TEST_F(SizeAttrsPageTest, DimensionNamesAreRewrittenByTheModel) {
    quorrel::test::FakeChatEndpoint fake([](const std::string&) { return std::string("20x30\n40x30 cm Tote"); });
    open_edit("self", "size_area=dims&sku_ticks=dims:30*40厘米,20*30厘米&size_names=30*40厘米:四十乘三十;20*30厘米:20x30");
    auto e = make_engine("self");
    e->deepseek = fake.client();
    EXPECT_EQ(map_sizes(*e), StepResult::ok);
    ASSERT_EQ(fake.prompts().size(), 1u);
    // The names go to the model in row order, as numbered lines.
    EXPECT_NE(fake.prompts()[0].find("四十乘三十"), std::string::npos);
    EXPECT_EQ(ticks()["尺寸规格"], Json::array({"20*30厘米", "30*40厘米"}));
    EXPECT_EQ(custom_names(), Json::array({Json::array({"20*30厘米", "20x30"}), Json::array({"30*40厘米", "40x30 cm Tote"})}));
    EXPECT_TRUE(logs_.has("  ✅ 尺寸规格「四十乘三十」→ 40x30 cm Tote", LogLevel::Success));
    EXPECT_TRUE(logs_.has("✅ 尺寸规格自定义名已 AI 填写 1 行", LogLevel::Success));
}

TEST_F(SizeAttrsPageTest, LegacySizesMapThroughTheDialog) {
    open_edit("self", "");  // regular S, M; legacy XL, XXL
    auto e = make_engine("self");
    {
        // The roots of the action, the size attribute's and then those holding a size hint, each
        // once: one script.
        std::vector<webdriver::Element> expected = sku::size_page::size_roots(s());
        auto tipped = s().execute("return Array.from(document.querySelectorAll('div.sku-attrs')).filter((r) => !!r.querySelector('div.size-tip'));");
        ASSERT_TRUE(tipped);
        for (const auto& el : tipped->elements())
            if (std::find(expected.begin(), expected.end(), el) == expected.end()) expected.push_back(el);
        ASSERT_FALSE(expected.empty());
        quorrel::test::CommandCounter sent;
        const auto both = sku::size_page::size_and_tipped_roots(s());
        EXPECT_EQ(sent.count(), 1) << ::testing::PrintToString(sent.sent());
        ASSERT_TRUE(both);
        EXPECT_EQ(*both, expected);
    }
    EXPECT_EQ(map_sizes(*e), StepResult::ok);
    Json t = ticks();
    EXPECT_EQ(t["常规"], Json::array({"S", "M", "1XL", "2XL"}));
    EXPECT_EQ(t["旧版尺码"], Json::array());
    EXPECT_TRUE(logs_.has("✅ 已点击「一键对应」", LogLevel::Success));
    EXPECT_TRUE(logs_.has("✅ 【SKU尺寸旧版映射】尺寸旧版映射已完成", LogLevel::Success));
    EXPECT_FALSE(modal_shown());

    // 一键对应 puts 常规-12XL on the XXL row: the row is picked again.
    open_edit("self", "size_map=wrong12");
    auto wrong = make_engine("self");
    EXPECT_EQ(map_sizes(*wrong), StepResult::ok);
    EXPECT_TRUE(logs_.has("  ⚠️ 尺寸映射不符：XXL 当前「常规-12XL」 → 应为「常规-2XL」", LogLevel::Warning));
    EXPECT_TRUE(logs_.has("✅ 尺寸映射已修正 1 行", LogLevel::Success));
    EXPECT_EQ(ticks()["常规"], Json::array({"S", "M", "1XL", "2XL"}));

    // A dialog that stays open after 确定 and Escape: the legacy ticks are dropped.
    open_edit("self", "size_map=stuck");
    auto stuck = make_engine("self");
    EXPECT_EQ(map_sizes(*stuck), StepResult::ok);
    EXPECT_TRUE(logs_.has("⚠️ 【SKU尺寸旧版映射】已点「确定」但弹窗仍未关闭（映射可能已完成，请人工确认页面）", LogLevel::Warning));
    EXPECT_EQ(ticks()["旧版尺码"], Json::array());
}

// A stop that comes while the dialog stays open after 确定: the step ends stopped, not mapped.
TEST_F(SizeAttrsPageTest, AStopWhileTheDialogStaysOpenEndsTheStepStopped) {
    open_edit("self", "size_map=stuck");
    AutomationEngine* running = nullptr;
    auto e = make_engine("self", Json::object(), 1.0, [&](const std::string& line) {
        if (running != nullptr && line == "✅ 已点击「一键对应」") running->is_running = false;
    });
    running = e.get();
    EXPECT_EQ(map_sizes(*e), StepResult::stopped);
    EXPECT_FALSE(logs_.has("✅ 【SKU尺寸旧版映射】尺寸旧版映射已完成", LogLevel::Success));
    EXPECT_TRUE(logs_.has("⏹️ 【SKU尺寸旧版映射】等待「尺寸对应」弹窗关闭时已停止", LogLevel::Warning));
}

TEST_F(SizeAttrsPageTest, LegacySizesWithoutARuleOrLinkAreUnticked) {
    open_edit("self", "sku_ticks=regular:S,M;old:2XL");
    auto e = make_engine("self");
    EXPECT_EQ(map_sizes(*e), StepResult::ok);
    EXPECT_TRUE(in_log(*e, "ℹ️ 【SKU尺寸旧版映射】旧版尺码无新版对应规则（2XL），将取消勾选"));
    EXPECT_FALSE(in_log(*e, "点击「尺寸对应」"));
    EXPECT_EQ(ticks()["旧版尺码"], Json::array());
    EXPECT_EQ(script("return document.querySelectorAll('.ant-modal-wrap').length;"), 0);

    // Unticking the legacy L (no rule) leaves XL, which is mapped.
    open_edit("self", "sku_ticks=regular:S;old:L,XL");
    auto l = make_engine("self");
    EXPECT_EQ(map_sizes(*l), StepResult::ok);
    EXPECT_EQ(ticks()["常规"], Json::array({"S", "1XL"}));
    EXPECT_EQ(ticks()["旧版尺码"], Json::array());

    open_edit("self", "size_tip=none");
    auto nolink = make_engine("self");
    EXPECT_EQ(map_sizes(*nolink), StepResult::ok);
    EXPECT_TRUE(logs_.has("⚠️ 【SKU尺寸旧版映射】旧版尺码已勾选：XL、XXL，但未找到「尺寸对应」链接", LogLevel::Warning));
    EXPECT_EQ(ticks()["旧版尺码"], Json::array());
    EXPECT_EQ(ticks()["常规"], Json::array({"S", "M"}));

    open_edit("self", "sku_attrs=none");
    auto none = make_engine("self");
    Json step = Json::object();
    EXPECT_EQ(sku_of(*none)._run_sku_size_legacy_mapping_if_needed(step, "尺寸"), StepResult::step_skipped);
    EXPECT_EQ(step["__step_skip_reason"], "未找到「尺寸」SKU 属性区（等待 1.2s，root=0）");
}

TEST_F(SizeAttrsPageTest, PopVariantsTickTheListedValues) {
    open_edit("self", "sku_ticks=-&sku_phone=1");
    auto e = make_engine("self", {{"pop_sku_variants_enabled", "1"},
                                  {"pop_sku_color_10", "black"},
                                  {"pop_sku_color_2", "Red"},
                                  {"pop_sku_colors", "Gold"},
                                  {"pop_sku_size_1", "S"},
                                  {"pop_sku_size_2", "One Size"},
                                  {"pop_sku_packages", "套餐二；不存在"},
                                  {"pop_sku_xattr_1_name", "Kid's"},
                                  {"pop_sku_xattr_1_1", "款式B"},
                                  {"pop_sku_phone_brand", "apple"},
                                  {"pop_sku_phone_model_1", "iphone 15 pro"},
                                  {"pop_sku_phone_model_2", "Pixel 9"}});
    ASSERT_TRUE(sku_of(*e)._run_pop_sku_variants_step(Json::object(), "POP勾选SKU变种"));
    const Json t = ticks();
    EXPECT_EQ(t["颜色"], Json::array({"红色", "黑色"}));
    EXPECT_EQ(t["套餐"], Json::array({"套餐二"}));
    EXPECT_EQ(t["Kid's 款式"], Json::array({"款式B"}));
    // S locks the regular row, where One Size is not found; the lone S then becomes One Size.
    EXPECT_TRUE(logs_.has("✅ 【POP勾选SKU变种】尺寸（常规）：已勾选「S」", LogLevel::Success));
    EXPECT_TRUE(in_log(*e, "⚠️ 【POP勾选SKU变种】尺寸：未找到「One Size」"));
    EXPECT_EQ(t["常规"], Json::array());
    EXPECT_EQ(t["均码"], Json::array({"One Size"}));
    EXPECT_TRUE(in_log(*e, "⚠️ 【POP勾选SKU变种】套餐：未找到「不存在」"));
    EXPECT_EQ(script("return Array.from(document.querySelectorAll('.phone-model input.ant-radio-input')).filter((i) => i.checked)"
                     ".map((i) => i.closest('label').textContent);"),
              Json::array({"Apple"}));
    EXPECT_EQ(script("return Array.from(document.querySelectorAll('.model-grid input:checked')).map((i) => i.closest('label').textContent);"),
              Json::array({"iPhone 15 Pro"}));
    EXPECT_TRUE(logs_.has("⚠️ 【POP勾选SKU变种】机型列表未全文匹配「Pixel 9」（须与勾选项文案一致）", LogLevel::Warning));
    EXPECT_TRUE(logs_.has("✅ 【POP勾选SKU变种】已按配置处理 POP SKU 变种（价格表列若有变化，阶段4 仍按 placeholder 定位填价）",
                          LogLevel::Success));

    // A brand without models: only the radio; another mode or the switch off: skipped.
    open_edit("self", "sku_ticks=-&sku_phone=1");
    auto brand = make_engine("self", {{"pop_sku_variants_enabled", "on"}, {"pop_sku_phone_brand", "Nokia"}});
    ASSERT_TRUE(sku_of(*brand)._run_pop_sku_variants_step(Json::object(), "POP"));
    EXPECT_TRUE(logs_.has("✅ 【POP】已选手机品牌：Nokia", LogLevel::Success));
    auto off = make_engine("self", {{"pop_sku_color_1", "Red"}});
    ASSERT_TRUE(sku_of(*off)._run_pop_sku_variants_step(Json::object(), "POP"));
    EXPECT_TRUE(in_log(*off, "⏭️ 跳过【POP】（未启用主菜单「POP SKU 变种」）"));
    auto full = make_engine("full", {{"pop_sku_variants_enabled", "1"}});
    ASSERT_TRUE(sku_of(*full)._run_pop_sku_variants_step(Json::object(), "POP"));
    EXPECT_TRUE(in_log(*full, "⏭️ 跳过【POP】（仅自营/POP 模式可用）"));
    EXPECT_EQ(ticks()["颜色"], Json::array());
}

}  // namespace

// Required SKU variant attributes on the test ERP's edit page in headless Chromium: a rule's
// option, the capacity read from the title, a generic option learned, groups already ticked
// left alone, a group without a usable option failing the step, the hosted area in the light
// form of the check before saving, and one size type left at the end of the full form.
#include "attributes/attribute_module.h"
#include "browser/engine/engine_browser_fixture.h"
#include "engine/automation_engine.h"
#include "foundation/json_util.h"
#include "sku/sku_module.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::engine;

namespace {

class SkuVariantAttrsTest : public engine::test::EngineBrowserFixture {
protected:
    AutomationEngine& make_engine(const std::string& mode, Json cfg = Json::object()) {
        return make_mode_engine(mode, std::move(cfg), 1.0, [](AutomationEngine& e) {
            attributes::plug_in_attribute_module(e);
            sku::plug_in_sku_module(e);
        });
    }
    void open(const std::string& mode, const std::string& flags = "") {
        const std::string base = mode == "self" ? "/web/smt" : mode == "full" ? "/web/smtChoice" : "/web/smtlocalProduct";
        const std::string id = (mode == "self" ? "S" : mode == "full" ? "F" : "H") + std::string("1007");
        ASSERT_TRUE(s().navigate(erp_->url(base + "/edit?id=" + id + "&flow=direct" + flags)));
        ASSERT_TRUE(wait_for([&] { return js("return !!document.querySelector('.sku-attrs-block');") == true; }));
    }
    Json js(const std::string& script) {
        auto r = s().execute(script);
        return r ? r->json() : Json();
    }
    // Ticked item texts of the attribute (a form item's label or a hosted row's label).
    Json ticked(const std::string& label) {
        auto r = s().execute(R"JS(
const rows = Array.from(document.querySelectorAll('.sku-attrs-block .ant-form-item, .sku-attrs-block .flex.mb-20'));
const row = rows.find((r) => { const l = r.querySelector('.attr-label, .w-90'); return l && l.textContent === arguments[0]; });
if (!row) return null;
return Array.from(row.querySelectorAll('label.checkbox-item')).filter((l) => l.querySelector('input').checked)
  .map((l) => l.querySelector('.sku-checkbox').textContent);
)JS",
                             {label});
        return r ? r->json() : Json();
    }
    bool step(AutomationEngine& e, Json record = Json::object()) {
        return e.attributes()._ensure_required_sku_variant_attrs_filled(&record);
    }
};

TEST_F(SkuVariantAttrsTest, RequiredGroupsGetARuleOptionCapacityOrGenericOne) {
    open("self");
    auto& e = make_engine("self");
    e.product_data["title"] = "保温杯 600 ML 大容量";
    ASSERT_TRUE(step(e));
    EXPECT_EQ(ticked("颜色"), Json::array({"多色"}));
    EXPECT_EQ(ticked("容量"), Json::array({"500-700ml"}));
    EXPECT_TRUE(logs_.has("✅ 已补选必填变种参数（通用/首项）「颜色」: Multicolor 多色", LogLevel::Success));
    EXPECT_TRUE(logs_.has("✅ 已补选必填变种参数（映射）「容量」: 500-700ml 500-700ml", LogLevel::Success));
    EXPECT_TRUE(logs_.has("✅ 必填变种参数补填完成，共 2 项", LogLevel::Success));
    // The generic pick is learned, the capacity pick is not; optional groups stay untouched.
    const std::string rules = e.config.value("empty_attr_select_rules", std::string());
    EXPECT_NE(rules.find("Multicolor 多色"), std::string::npos) << rules;
    EXPECT_EQ(rules.find("500-700ml"), std::string::npos) << rules;
    EXPECT_EQ(ticked("材质"), Json::array());
    // The full form ends with one size type: the default page ticks regular S, M and legacy XL, XXL.
    EXPECT_EQ(ticked("常规"), Json::array({"S", "M"}));
    EXPECT_EQ(ticked("旧版尺码"), Json::array());

    // Run again: the groups already ticked are left alone and nothing is reported.
    logs_ = engine::test::LogCatcher();
    ASSERT_TRUE(step(e));
    EXPECT_FALSE(logs_.has("✅ 必填变种参数补填完成，共 2 项", LogLevel::Success));
    EXPECT_EQ(ticked("颜色"), Json::array({"多色"}));
}

TEST_F(SkuVariantAttrsTest, RuleOptionIsMappedAndNotLearned) {
    open("self");
    auto& e = make_engine("self", {{"empty_attr_select_rules", R"([{"title": "颜色", "option": "黑色"}])"}});
    ASSERT_TRUE(step(e));
    EXPECT_EQ(ticked("颜色"), Json::array({"黑色"}));
    EXPECT_TRUE(logs_.has("✅ 已补选必填变种参数（映射）「颜色」: Black 黑色", LogLevel::Success));
    // No capacity keyword: 1L and 500-700ml have no generic term, so the first option.
    EXPECT_EQ(ticked("容量"), Json::array({"500-700ml"}));
    const std::string rules = e.config.value("empty_attr_select_rules", std::string());
    EXPECT_EQ(rules.find("Black 黑色"), std::string::npos) << rules;
}

TEST_F(SkuVariantAttrsTest, GroupWithoutUsableOptionFailsTheStep) {
    open("self", "&sku_attrs_disabled=capacity");
    auto& e = make_engine("self");
    EXPECT_FALSE(step(e));
    EXPECT_TRUE(logs_.has("❌ 仍有未填写的必填变种参数: 容量", LogLevel::Error));
    EXPECT_EQ(ticked("颜色"), Json::array({"多色"}));  // filled before the failure, and kept
}

TEST_F(SkuVariantAttrsTest, HostedAreaInTheLightFormBeforeSaving) {
    open("full");
    auto& e = make_engine("full");
    ASSERT_TRUE(step(e, {{"skip_if_not_found", true}, {"preflight", true}}));
    EXPECT_EQ(js("return Array.from(document.querySelectorAll('#skuAttrsInfo .attr-item')).map((r) => "
                 "Array.from(r.querySelectorAll('input:checked')).length);"),
              Json::array({1, 1}));
    EXPECT_TRUE(logs_.has("✅ 必填变种参数补填完成，共 2 项", LogLevel::Success));
    // The light form leaves the sizes as they are.
    EXPECT_EQ(ticked("旧版尺码"), Json::array({"XL", "XXL"}));
}

}  // namespace

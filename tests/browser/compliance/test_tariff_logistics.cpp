// The tariff radio, the sea-hosted ship-from boxes and freight template, and the SKU logistics
// attribute dialog on the test ERP's edit pages, in headless Chromium with the compliance module.
#include "browser/engine/engine_browser_fixture.h"
#include "compliance/compliance_module.h"
#include "compliance/freight_select.h"
#include "sku/sku_module.h"
#include "support/command_counter.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::engine;
using namespace quorrel::compliance;

namespace {

// Half a real second per engine second, fixed pauses short; after each of the engine's pauses it
// calls the hook (on the engine's thread, between its page calls) with the engine time reached.
class HookedClock : public quorrel::test::ShortPauseClock {
public:
    HookedClock() : ShortPauseClock(0.5) {}
    void sleep(double seconds) override {
        ShortPauseClock::sleep(seconds);
        if (hook) hook(now());
    }
    std::function<void(double)> hook;
};

class TariffLogisticsTest : public engine::test::EngineBrowserFixture {
protected:
    void TearDown() override {
        module_ = nullptr;
        EngineBrowserFixture::TearDown();
    }

    // The mode's edit page with the ERP flags (query text) and an engine of the mode (on the
    // given clock, else at half a real second per engine second).
    void edit_page(const std::string& mode, const std::string& flags, Json cfg = Json::object(),
                   std::shared_ptr<Clock> clock = nullptr) {
        auto install = [](AutomationEngine& e) {
            sku::plug_in_sku_module(e);
            plug_in_compliance_module(e);
        };
        if (clock)
            make_mode_engine(mode, std::move(cfg), std::move(clock), install);
        else
            make_mode_engine(mode, std::move(cfg), 0.5, install);
        engine_->mode_key = mode;
        module_ = dynamic_cast<ComplianceModule*>(&engine_->compliance());
        ASSERT_NE(module_, nullptr);
        ASSERT_TRUE(s().navigate(erp_->url(first_draft_edit_path(mode) + "&flow=direct&" + flags)));
        ASSERT_TRUE(wait_for([&] { return js("return !!document.querySelector('#complianceInfo .add-customs-btn');") == "true"; }));
        // Clicks that land in a watched widget are counted by its class.
        ASSERT_TRUE(s().execute(
            "window.__clicks = {};"
            "document.addEventListener('mousedown', function (e) { count(e, 'down'); }, true);"
            "document.addEventListener('click', function (e) { count(e, 'click'); }, true);"
            "function count(e, kind) {"
            "  for (var c of ['tax-quote-radio', 'ship-from-group', 'freight-template-select']) {"
            "    if (e.target.closest && e.target.closest('.' + c)) {"
            "      var k = c + ':' + kind; window.__clicks[k] = (window.__clicks[k] || 0) + 1; } } }"
            "return true;"));
    }
    void set(const std::string& key, const Json& value) { engine_->config[key] = value; }
    std::string js(const std::string& script) {
        auto r = s().execute(script);
        return r ? r->text() : "<error>";
    }
    int clicks(const std::string& key) {
        auto r = s().execute("return (window.__clicks || {})[arguments[0]] || 0;", {key});
        return r ? std::stoi(r->text()) : -1;
    }
    std::string tax_value() {
        return js("var i = document.querySelector('.tax-quote-radio .ant-radio-wrapper-checked input');"
                  "return i ? i.value : '';");
    }
    std::string ship_from_ticked() {
        return js("return Array.from(document.querySelectorAll('.ship-from-group label'))"
                  ".filter(function (l) { return l.querySelector('input').checked; })"
                  ".map(function (l) { return l.querySelector('span[title]').title; }).join(',');");
    }
    std::string freight_shown() {
        return js("var i = document.querySelector('.freight-template-select .ant-select-selection-item');"
                  "return i ? i.textContent : '';");
    }
    std::string sku_logistics_shown() {
        return js("var c = document.querySelector('.sku-logistics-cell, .single-logistics-attr-value');"
                  "return c ? c.textContent : '';");
    }
    // A line of the run log (INFO lines reach it even when the window's log leaves them out).
    bool logged(const std::string& line) {
        return (engine_->get_run_log_text() + "\n").find("] " + line + "\n") != std::string::npos || logs_.has(line);
    }
    int count_logs(const std::string& line) {
        int n = 0;
        for (const auto& l : logs_.snapshot()) n += l.message == line;
        return n;
    }
    Session* d() { return browser_->driver().get(); }

    ComplianceModule* module_ = nullptr;
};

// ------------------------------------------------------------------ tariff option

TEST_F(TariffLogisticsTest, TariffRadioFollowsIncludeTaxAndAgreesWithThePlaceholder) {
    // One page, the setting changed from case to case: absent and "0" exclude tariffs, "1"
    // and true include them; the radio and {tariff_option} agree each time.
    ASSERT_NO_FATAL_FAILURE(edit_page("self", ""));
    struct Case {
        std::optional<Json> include_tax;
        std::string value, label;
        bool clicked;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, "1", "不含关税报价", true},
                                           {Json("0"), "1", "不含关税报价", false},
                                           {Json("1"), "2", "含关税报价", true},
                                           {Json(true), "2", "含关税报价", false}}) {
        const std::string name = c.include_tax ? c.include_tax->dump() : "absent";
        if (c.include_tax) set("include_tax", *c.include_tax);
        logs_.clear();
        const int before = clicks("tax-quote-radio:click");
        EXPECT_TRUE(module_->_select_tariff_quote_option(d())) << name;
        EXPECT_EQ(tax_value(), c.value) << name;
        EXPECT_EQ(engine_->replace_config_variables("{tariff_option}"), c.label) << name;
        EXPECT_TRUE(logged("📋 关税选项：include_tax=" + std::string(c.value == "2" ? "True" : "False") + " → " +
                              c.label + " (value=" + c.value + ")"))
            << name;
        if (c.clicked) {
            EXPECT_TRUE(logs_.has("✅ 已选择关税报价：" + c.label, LogLevel::Success)) << name;
        } else {
            EXPECT_EQ(clicks("tax-quote-radio:click"), before) << name << ": already chosen, no click";
            EXPECT_EQ(count_logs("✅ 关税报价已是：" + c.label), 1) << name;
        }
    }
}

TEST_F(TariffLogisticsTest, TariffHiddenCopyPassedOverAndARadioThatIgnoresClicks) {
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "tax_hidden_copy=1", Json{{"include_tax", true}}));
    EXPECT_TRUE(module_->_select_tariff_quote_option(d()));
    EXPECT_EQ(tax_value(), "2");
    EXPECT_EQ(js("var i = document.querySelector('.tax-quote-radio-copy .ant-radio-wrapper-checked');"
                 "return i ? 'chosen' : 'none';"),
              "none");

    ASSERT_NO_FATAL_FAILURE(edit_page("self", "tax_radio=stuck", Json{{"include_tax", true}}));
    EXPECT_FALSE(module_->_select_tariff_quote_option(d()));
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_TRUE(logs_.has("⚠️ 第" + std::to_string(attempt) + "次点击后仍为 value=(空)，期望 2", LogLevel::Warning));
    EXPECT_TRUE(logs_.has("❌ 未能切换到「含关税报价」（当前 value=）", LogLevel::Error));
    EXPECT_GE(clicks("tax-quote-radio:click"), 3);
    EXPECT_EQ(tax_value(), "");
}

// ------------------------------------------------------------------ ship-from and freight

TEST_F(TariffLogisticsTest, ShipFromTicksEveryMatchAndCountsOnlyTicksThatTake) {
    // 英国 matches 英国 and 英国海外仓, 德国 is ticked already; 法国 stays as it was.
    ASSERT_NO_FATAL_FAILURE(edit_page("haituo", "ship_from_checked=德国,法国", Json{{"ship_from_keywords", "英国，德国"}}));
    {
        // Round trips, counted: the group and its choices in one script, then per box to tick a
        // scroll and a click that reads the box back in the same script.
        quorrel::test::CommandCounter sent;
        EXPECT_TRUE(module_->_run_haituo_ship_from_checkboxes(Json::object(), 3));
        EXPECT_EQ(sent.count(), 1 + 2 * 2);
    }
    EXPECT_EQ(ship_from_ticked(), "英国,德国,法国,英国海外仓");
    EXPECT_TRUE(logs_.has("  ✅ 发货地已勾选 3 项", LogLevel::Success));
    EXPECT_EQ(clicks("ship-from-group:click"), 2) << "one click for each box not ticked yet";

    struct Case {
        std::string flags, keywords;
        bool ok;
        std::string ticked, line;
    };
    for (const Case& c : std::vector<Case>{
             {"", "uk", true, "英国,英国海外仓", "  ✅ 发货地已勾选 2 项"},
             {"ship_from=stuck", "英国", false, "", "  ⚠️ 未匹配到发货地选项，请检查关键词"},
             {"", "火星\n木星", false, "", "  ⚠️ 未匹配到发货地选项，请检查关键词"},
             {"", " ", true, "", "  ⏭️ 未配置 ship_from_keywords"}}) {
        ASSERT_NO_FATAL_FAILURE(edit_page("haituo", c.flags, Json{{"ship_from_keywords", c.keywords}}));
        EXPECT_EQ(module_->_run_haituo_ship_from_checkboxes(Json::object(), 3), c.ok) << c.flags << c.keywords;
        EXPECT_EQ(ship_from_ticked(), c.ticked) << c.flags << c.keywords;
        EXPECT_TRUE(logged(c.line)) << c.flags << c.keywords;
    }
}

TEST_F(TariffLogisticsTest, FreightTemplateFirstPartialUnknownAndRefused) {
    struct Case {
        std::string flags, name;
        bool ok;
        std::string shown, line;
    };
    for (const Case& c : std::vector<Case>{
             {"freight_short=1", "", true, "运费模板001-美国专线", "  ✅ 「运费模板」→ 首项「运费模板001-美国专线」"},
             {"freight_short=1&freight_disabled=tpl_001", "", true, "运费模板002-欧洲专线",
              "  ✅ 「运费模板」→ 首项「运费模板002-欧洲专线」"},
             {"freight_short=1&freight_preset=tpl_004", "", true, "运费模板004-巴西专线",
              "  ✅ 「运费模板」→ 首项「运费模板004-巴西专线」"},
             {"freight_short=1", "quorrel包邮", true, "Quorrel包邮模板", "  ✅ 「运费模板」→ 「Quorrel包邮模板」"},
             {"freight_short=1", "LOCAL", true, "海外仓发货模板(Local)", "  ✅ 「运费模板」→ 「海外仓发货模板(Local)」"},
             {"freight_short=1", "不存在的模板", false, "", "  ⚠️ 未找到「运费模板」匹配项「不存在的模板」"},
             {"freight_short=1&freight_preset=tpl_001&freight_refuse=tpl_042", "Quorrel", false,
              "运费模板001-美国专线", "  ⚠️ 未找到「运费模板」匹配项「Quorrel」"}}) {
        ASSERT_NO_FATAL_FAILURE(edit_page("haituo", c.flags, Json{{"shipping_template", c.name}}));
        ASSERT_TRUE(wait_for([&] {
            return js("return document.querySelectorAll('.freight-template-select').length") == "1";
        }));
        EXPECT_EQ(module_->_run_haituo_logistics_settings(8), c.ok) << c.flags << " " << c.name;
        EXPECT_EQ(freight_shown(), c.shown) << c.flags << " " << c.name;
        EXPECT_TRUE(logged(c.line)) << c.flags << " " << c.name;
        if (c.name.empty()) EXPECT_TRUE(logged("  ℹ️ 运费模板未配置，将选择下拉首项"));
    }
}

TEST_F(TariffLogisticsTest, FreightSelectAlreadyOpenIsNotClickedToOpen) {
    ASSERT_NO_FATAL_FAILURE(edit_page("haituo", "freight_short=1", Json{{"shipping_template", "Quorrel"}}));
    std::optional<webdriver::Element> select;
    {
        quorrel::test::CommandCounter sent;
        select = module_->haituo()._find_haituo_freight_template_select(d());
        EXPECT_EQ(sent.count(), 1) << "the three paths and the displayed test in one script";
    }
    ASSERT_TRUE(select);
    ASSERT_TRUE(_open_haituo_freight_select_dropdown(*engine_, d(), *select));
    const int downs = clicks("freight-template-select:down");
    const int taps = clicks("freight-template-select:click");
    EXPECT_TRUE(module_->_run_haituo_logistics_settings(8));
    EXPECT_EQ(clicks("freight-template-select:down"), downs);
    EXPECT_EQ(clicks("freight-template-select:click"), taps);
    EXPECT_EQ(freight_shown(), "Quorrel包邮模板");
}

// ------------------------------------------------------------------ SKU logistics attributes

TEST_F(TariffLogisticsTest, LogisticsBatchLinkOfEachModeAndTheSingleIcon) {
    for (const char* mode : {"self", "full"}) {
        ASSERT_NO_FATAL_FAILURE(edit_page(mode, "", Json{{"sku_logistics_attrs", "普货"}}));
        EXPECT_TRUE(module_->_run_batch_sku_logistics_attrs(Json::object(), 8)) << mode;
        EXPECT_TRUE(logs_.has("  ✅ 已点击「物流属性-批量」", LogLevel::Success)) << mode;
        EXPECT_TRUE(logs_.has("  ✅ 已勾选物流属性「普货」", LogLevel::Success)) << mode;
        EXPECT_TRUE(logs_.has("  ✅ 已点击「确定」", LogLevel::Success)) << mode;
        EXPECT_TRUE(wait_for([&] { return sku_logistics_shown() == "普货"; })) << mode << ": " << sku_logistics_shown();
        EXPECT_TRUE(wait_for([&] { return !module_->sku_logistics()._logistics_attr_modal_blocking(d()); })) << mode;
    }
    // A product without a SKU table: the single row's edit icon.
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "sku_form=single", Json{{"sku_logistics_attrs", "普货"}}));
    engine_->product_data["_used_fallback_locator"] = true;
    EXPECT_TRUE(module_->_run_batch_sku_logistics_attrs(Json::object(), 8));
    EXPECT_TRUE(logs_.has("  ✅ 无SKU模式：已点击「物流属性」编辑图标", LogLevel::Success));
    EXPECT_TRUE(wait_for([&] { return sku_logistics_shown() == "普货"; })) << sku_logistics_shown();
}

TEST_F(TariffLogisticsTest, LogisticsLabelsMatchWholeNamesAndSkipDisabledOnes) {
    // "普" is only part of 普货; 纯电 is disabled; 液体 is the last one ticked and stays.
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "", Json{{"sku_logistics_attrs", "普；纯电, 普 货 液体 液体"}}));
    EXPECT_EQ(module_->sku_logistics()._parse_sku_logistics_attrs_config(),
              (std::vector<std::string>{"普", "纯电", "货", "液体"}));
    engine_->config["sku_logistics_attrs"] = "普,普货：,纯电,液体";
    EXPECT_TRUE(module_->_run_batch_sku_logistics_attrs(Json::object(), 8));
    EXPECT_TRUE(logs_.has("  ⚠️ 未找到物流属性「普」", LogLevel::Warning));
    EXPECT_TRUE(logs_.has("  ✅ 已勾选物流属性「普货：」", LogLevel::Success));
    EXPECT_TRUE(logs_.has("  ⚠️ 物流属性「纯电」不可选", LogLevel::Warning));
    EXPECT_TRUE(logs_.has("  ✅ 已勾选物流属性「液体」", LogLevel::Success));
    EXPECT_TRUE(wait_for([&] { return sku_logistics_shown() == "液体"; })) << sku_logistics_shown();
    ASSERT_TRUE(wait_for([&] { return !module_->sku_logistics()._logistics_attr_modal_blocking(d()); }));

    // Everything ticked already: INFO lines, 确定, true.
    logs_.clear();
    engine_->config["sku_logistics_attrs"] = "液体";
    EXPECT_TRUE(module_->_run_batch_sku_logistics_attrs(Json::object(), 8));
    EXPECT_TRUE(logged("  ℹ️ 物流属性「液体」已勾选"));
    EXPECT_TRUE(logs_.has("  ✅ 已点击「确定」", LogLevel::Success));
    ASSERT_TRUE(wait_for([&] { return !module_->sku_logistics()._logistics_attr_modal_blocking(d()); }));

    // Nothing that can be ticked: false, the dialog stays open.
    logs_.clear();
    engine_->config["sku_logistics_attrs"] = "纯电";
    EXPECT_FALSE(module_->_run_batch_sku_logistics_attrs(Json::object(), 8));
    EXPECT_TRUE(logs_.has("  ⚠️ 未成功勾选任何物流属性", LogLevel::Warning));
    EXPECT_TRUE(module_->sku_logistics()._logistics_attr_modal_blocking(d()));
}

TEST_F(TariffLogisticsTest, LogisticsOpenDialogSkipsOfModesAndTheOlderForm) {
    // The save's blocking dialog is the same dialog: filled where it stands.
    ASSERT_NO_FATAL_FAILURE(edit_page("full", "fail_form=logistics", Json{{"sku_logistics_attrs", "带磁"}}));
    ASSERT_TRUE(s().execute("document.querySelector('.save-publish-btn').click(); return true;"));
    ASSERT_TRUE(wait_for([&] { return module_->sku_logistics()._logistics_attr_modal_blocking(d()); }));
    EXPECT_TRUE(module_->_run_batch_sku_logistics_attrs(Json{{"skip_if_not_found", true}, {"wait_time", 5}}, 5));
    EXPECT_TRUE(logged("  ℹ️ 物流属性弹窗已打开，直接勾选"));
    EXPECT_TRUE(wait_for([&] { return sku_logistics_shown() == "带磁"; })) << sku_logistics_shown();

    // Sea-hosted: the skip line and true, even with the dialog open.
    ASSERT_NO_FATAL_FAILURE(edit_page("haituo", "fail_form=logistics", Json{{"sku_logistics_attrs", "普货"}}));
    ASSERT_TRUE(s().execute("document.querySelector('.save-publish-btn').click(); return true;"));
    ASSERT_TRUE(wait_for([&] { return module_->sku_logistics()._logistics_attr_modal_blocking(d()); }));
    EXPECT_TRUE(module_->_run_batch_sku_logistics_attrs(Json::object(), 8));
    EXPECT_TRUE(logged("⏭️ 跳过【批量填写物流属性】（仅自营/全托管模式）"));
    EXPECT_TRUE(module_->sku_logistics()._logistics_attr_modal_blocking(d()));

    // An empty setting skips too; no opener with skip_if_not_found is a success, without it not.
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "", Json{{"sku_logistics_attrs", ""}}));
    EXPECT_TRUE(module_->_run_batch_sku_logistics_attrs(Json::object(), 8));
    EXPECT_TRUE(logged("⏭️ 跳过【批量填写物流属性】（价格信息未勾选物流属性）"));
    ASSERT_NO_FATAL_FAILURE(edit_page("haituo", "", Json{{"sku_logistics_attrs", "普货"}}));
    engine_->mode_key = "self";  // a self-operated run on a page without the column
    EXPECT_TRUE(module_->_run_batch_sku_logistics_attrs(Json{{"skip_if_not_found", true}}, 8));
    EXPECT_TRUE(logged("⏭️ ⚠️ 未找到物流属性入口（SKU「批量」或无 SKU 编辑图标），跳过"));
    EXPECT_FALSE(module_->_run_batch_sku_logistics_attrs(Json::object(), 8));
    EXPECT_TRUE(logs_.has("⚠️ 未找到物流属性入口（SKU「批量」或无 SKU 编辑图标）", LogLevel::Warning));

    // The older checkbox form under another title: found through its selector, several ticks.
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "logistics_form=checkbox", Json{{"sku_logistics_attrs", "普货，液体"}}));
    EXPECT_TRUE(module_->_run_batch_sku_logistics_attrs(Json::object(), 8));
    EXPECT_TRUE(wait_for([&] { return sku_logistics_shown() == "普货,液体"; })) << sku_logistics_shown();
}

// A choice the platform refuses keeps the dialog open: its 确定 is not reported taken.
TEST_F(TariffLogisticsTest, LogisticsDialogThatRefusesItsConfirmFailsTheStep) {
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "logistics_refuse=1", Json{{"sku_logistics_attrs", "带磁"}}));
    const std::string before = sku_logistics_shown();
    EXPECT_FALSE(module_->_run_batch_sku_logistics_attrs(Json::object(), 8));
    EXPECT_TRUE(logs_.has("  ✅ 已勾选物流属性「带磁」", LogLevel::Success));
    EXPECT_TRUE(logs_.has("  ❌ 已点击物流属性弹窗「确定」，但弹窗仍未关闭", LogLevel::Error));
    EXPECT_FALSE(logs_.contains("已点击「确定」"));
    EXPECT_TRUE(module_->sku_logistics()._logistics_attr_modal_blocking(d()));
    EXPECT_EQ(sku_logistics_shown(), before);
}

// A busy platform saves the choice before the dialog closes, here for longer than six seconds:
// the page holds its spinning 确定 until seven engine seconds after the engine first saw it spin.
// The step waits for the close within its own wait, and so does the customs fill, which closes a
// dialog left open with a wait of twelve seconds.
TEST_F(TariffLogisticsTest, LogisticsDialogSavingLongerThanSixSecondsClosesWithinTheWait) {
    for (const bool from_customs : {false, true}) {
        SCOPED_TRACE(from_customs ? "customs fill" : "step");
        auto clock = std::make_shared<HookedClock>();
        ASSERT_NO_FATAL_FAILURE(edit_page("self", std::string("logistics_confirm_hold=1") + (from_customs ? "&fail_form=logistics" : ""),
                                          Json{{"sku_logistics_attrs", "带磁"}}, clock));
        double held_since = -1;
        bool released = false;
        clock->hook = [&](double now) {
            if (released) return;
            if (held_since < 0) {
                if (js("return window.__logisticsHeld === true;") == "true") held_since = now;
            } else if (now - held_since >= 7.0) {
                released = js("window.__logisticsRelease(); return true;") == "true";
            }
        };
        if (from_customs) {
            ASSERT_TRUE(s().execute("document.querySelector('.save-publish-btn').click(); return true;"));
            ASSERT_TRUE(wait_for([&] { return module_->sku_logistics()._logistics_attr_modal_blocking(d()); }));
            EXPECT_TRUE(module_->_run_customs_supervision_smart_fill(Json{{"skip_if_not_found", true}}, 2));
            EXPECT_TRUE(logged("ℹ️ 检测到物流属性弹窗未关，先尝试补填并关闭…"));
        } else {
            EXPECT_TRUE(module_->_run_batch_sku_logistics_attrs(Json::object(), 20));
        }
        clock->hook = nullptr;
        EXPECT_TRUE(released);
        EXPECT_TRUE(logs_.has("  ✅ 已勾选物流属性「带磁」", LogLevel::Success));
        EXPECT_TRUE(logs_.has("  ✅ 已点击「确定」", LogLevel::Success));
        EXPECT_FALSE(logs_.contains("弹窗仍未关闭"));
        EXPECT_TRUE(wait_for([&] { return sku_logistics_shown() == "带磁"; })) << sku_logistics_shown();
        EXPECT_TRUE(wait_for([&] { return !module_->sku_logistics()._logistics_attr_modal_blocking(d()); }));
    }
}

TEST_F(TariffLogisticsTest, LogisticsDialogThatNeverShowsAndTheHiddenWrapCopy) {
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "logistics_open=never&logistics_hidden_copy=1",
                                      Json{{"sku_logistics_attrs", "普货"}}));
    EXPECT_FALSE(module_->sku_logistics()._logistics_attr_modal_blocking(d())) << "a copy in a hidden wrap is not open";
    EXPECT_FALSE(_find_visible_logistics_attr_modal(d()));
    const double t0 = engine_->clock().now();
    EXPECT_FALSE(module_->_run_batch_sku_logistics_attrs(Json::object(), 2));
    EXPECT_GE(engine_->clock().now() - t0, 6.0) << "waits at least six seconds";
    EXPECT_TRUE(logs_.has("  ❌ 物流属性弹窗未出现", LogLevel::Error));

    // A stopped run ends the wait without the error line.
    logs_.clear();
    engine_->is_running = false;
    EXPECT_FALSE(module_->_run_batch_sku_logistics_attrs(Json::object(), 30));
    EXPECT_TRUE(logs_.has("  ✅ 已点击「物流属性-批量」", LogLevel::Success));
    EXPECT_FALSE(logs_.contains("物流属性弹窗未出现"));
}

}  // namespace

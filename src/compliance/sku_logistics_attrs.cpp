#include "compliance/sku_logistics_attrs.h"

#include "compliance/page_lookup.h"
#include "compliance/customs_smart_fill.h"
#include "foundation/json_util.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <cmath>

namespace quorrel::compliance {

using engine::LogLevel;

namespace {

const std::vector<std::string> kSelfBatchLink{
    "//div[@id='skuEditTable']//th[contains(.,'物流属性')]//span[contains(@class,'link') and contains(normalize-space(),'批量')]",
    "//th[.//div[contains(@class,'required') and contains(.,'物流属性')]]//span[contains(@class,'link')]",
    "//span[contains(@class,'link') and normalize-space()='批量'][ancestor::th[contains(.,'物流属性')]]"};

const std::vector<std::string> kFullBatchLink{
    "//th[.//span[contains(@class,'required') and contains(.,'物流属性')]]//span[contains(@class,'link') and "
    "contains(@class,'flex-y-center') and contains(normalize-space(),'批量')]",
    "//th[contains(.,'物流属性')]//span[contains(@class,'link') and contains(normalize-space(),'批量')]",
    "//span[contains(@class,'link') and contains(normalize-space(),'批量')][ancestor::th[contains(.,'物流属性')]]"};

const std::vector<std::string> kSingleEditIcon{
    "//div[contains(@class,'single-logistics-attr-row')]//i[contains(@class,'single-logistics-attr-edit')]",
    "//div[contains(@class,'ant-form-item-row')][.//span[normalize-space()='物流属性']]"
    "//i[contains(@class,'single-logistics-attr-edit')]",
    "//span[normalize-space()='物流属性']/ancestor::div[contains(@class,'ant-form-item')]"
    "//i[contains(@class,'single-logistics-attr-edit')]"};

constexpr const char* kNoTrigger = "⚠️ 未找到物流属性入口（SKU「批量」或无 SKU 编辑图标）";

}  // namespace

std::vector<std::string> SkuLogisticsAttrs::parse_logistics_attr_labels(const std::string& value) {
    std::vector<std::string> out;
    for (const std::string& part : text::regex_find_all(value, "[^,，;；\\s]+")) {
        std::string t = text::trim(part);
        if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
    }
    return out;
}

std::vector<std::string> SkuLogisticsAttrs::_parse_sku_logistics_attrs_config() const {
    return parse_logistics_attr_labels(engine_._resolve_config_value_str("sku_logistics_attrs"));
}

bool SkuLogisticsAttrs::_logistics_attr_modal_blocking(Session* driver) {
    return driver && page_.logistics_modal_open();
}

bool SkuLogisticsAttrs::_click_logistics_attr_modal_confirm(Session* driver, const std::optional<Element>& modal) {
    if (!driver || !modal) return false;
    return script_flag(driver,
                       "const m = arguments[0].closest('.ant-modal-content') || arguments[0];"
                       "for (const b of m.querySelectorAll('button')) {"
                       "  if ((b.textContent || '').replace(/\\s+/g, '') === '确定') { b.click(); return true; }"
                       "}"
                       "return false;",
                       {*modal});
}

std::optional<std::pair<Element, std::string>> SkuLogisticsAttrs::find_trigger(Session* driver) {
    auto zero = engine_._dom_probe_zero_implicit_wait();
    const auto fallback = engine_.product_data.find("_used_fallback_locator");
    if (fallback != engine_.product_data.end() && json::truthy(*fallback))
        if (auto icon = first_shown_of(driver, kSingleEditIcon, true)) return std::make_pair(*icon, "物流属性编辑");
    const auto& links = engine_.mode_key == "full" ? kFullBatchLink : kSelfBatchLink;
    if (auto link = first_shown_of(driver, links, true)) return std::make_pair(*link, "物流属性-批量");
    return std::nullopt;
}

bool SkuLogisticsAttrs::pause(double seconds) {
    engine_.clock().sleep(seconds);
    return engine_.is_running.load();
}

bool SkuLogisticsAttrs::_run_batch_sku_logistics_attrs(const Json& step, double wait) {
    if (engine_.mode_key != "self" && engine_.mode_key != "full") {
        engine_.log("⏭️ 跳过【批量填写物流属性】（仅自营/全托管模式）");
        return true;
    }
    const std::vector<std::string> labels = _parse_sku_logistics_attrs_config();
    if (labels.empty()) {
        engine_.log("⏭️ 跳过【批量填写物流属性】（价格信息未勾选物流属性）");
        return true;
    }
    auto keep = engine_.driver();
    Session* driver = keep.get();
    if (!driver) return false;

    const CustomsFillArgs args = CustomsFillArgs::from_step(step, wait);

    std::optional<Element> modal;
    if (_logistics_attr_modal_blocking(driver)) {
        engine_.log("  ℹ️ 物流属性弹窗已打开，直接勾选");
    } else {
        auto trigger = find_trigger(driver);
        if (!trigger) {
            if (args.skip_if_not_found) {
                engine_.log(std::string("⏭️ ") + kNoTrigger + "，跳过");
                return true;
            }
            engine_.log(kNoTrigger, LogLevel::Warning);
            return false;
        }
        const auto& [el, kind] = *trigger;
        (void)scroll_to_centre(driver, el);
        engine_.clock().sleep(0.5);
        auto clicked = driver->execute("arguments[0].click(); return true;", {el});
        engine_.clock().sleep(0.5);
        if (!clicked) {
            engine_.log("  ❌ 点击「" + kind + "」失败: " + clicked.error().message, LogLevel::Error);
            return false;
        }
        engine_.log(kind == "物流属性编辑" ? "  ✅ 无SKU模式：已点击「物流属性」编辑图标" : "  ✅ 已点击「物流属性-批量」",
                    LogLevel::Success);
    }
    // The step's wait, at least six seconds, for the dialog to show and again for it to close.
    const double dialog_wait = std::max(6.0, std::floor(args.wait));
    // Also for a dialog found open: while it is still opening its box is too small to count.
    const double end = engine_.clock().now() + dialog_wait;
    while (!(modal = _find_visible_logistics_attr_modal(driver))) {
        if (!engine_.is_running.load()) return false;
        if (engine_.clock().now() >= end) break;
        if (!pause(0.25)) return false;
    }
    if (!modal) {
        engine_.log("  ❌ 物流属性弹窗未出现", LogLevel::Error);
        return false;
    }
    engine_.clock().sleep(0.5);
    int ticked = 0;
    for (const std::string& label : labels) {
        engine_.clock().sleep(0.5);
        const LogisticsTick tick = _click_logistics_attr_checkbox_in_modal(driver, label, modal);
        if (tick.ok && !tick.already) {
            ++ticked;
            engine_.log("  ✅ 已勾选物流属性「" + label + "」", LogLevel::Success);
        } else if (tick.ok) {
            ++ticked;
            engine_.log("  ℹ️ 物流属性「" + label + "」已勾选");
        } else if (tick.reason == "disabled") {
            engine_.log("  ⚠️ 物流属性「" + label + "」不可选", LogLevel::Warning);
        } else {
            engine_.log("  ⚠️ 未找到物流属性「" + label + "」", LogLevel::Warning);
        }
        engine_.clock().sleep(0.25);
    }
    if (ticked == 0) {
        engine_.log("  ⚠️ 未成功勾选任何物流属性", LogLevel::Warning);
        return false;
    }
    engine_.clock().sleep(0.5);
    if (!_click_logistics_attr_modal_confirm(driver, modal)) {
        engine_.log("  ❌ 未找到物流属性弹窗「确定」按钮", LogLevel::Error);
        return false;
    }
    // Taken only once the page has closed the dialog (a refused tick keeps it open): gone, or in
    // its closing motion. A busy page saves the choice first.
    const double gone_by = engine_.clock().now() + dialog_wait;
    while (true) {
        if (!pause(0.25)) return false;
        if (!script_flag(driver,
                         "const m = arguments[0];"
                         "if (!m.isConnected) return false;"
                         "const box = m.closest('.ant-modal') || m;"
                         "if (/-leave/.test(box.className || '')) return false;"
                         "const wrap = m.closest('.ant-modal-wrap');"
                         "if (wrap && (wrap.classList.contains('ant-modal-wrap-hidden') ||"
                         "             getComputedStyle(wrap).display === 'none')) return false;"
                         "return m.getBoundingClientRect().height > 0;",
                         {*modal}))
            break;
        if (engine_.clock().now() >= gone_by) {
            engine_.log("  ❌ 已点击物流属性弹窗「确定」，但弹窗仍未关闭", LogLevel::Error);
            return false;
        }
    }
    engine_.log("  ✅ 已点击「确定」", LogLevel::Success);
    engine_.clock().sleep(0.25);
    return true;
}

}  // namespace quorrel::compliance

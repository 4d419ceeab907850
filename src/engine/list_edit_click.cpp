// Stage 1's first step: the 编辑 link of the draft at the configured start row. Two ways reach the
// row (the toolkit's virtual-list row click, and a script click on the step's XPath); the list
// is recovered when no edit link renders or every way failed (then one retry), rows that already
// failed in this batch are passed over, and the edit page is followed into its new tab.
#include "engine/automation_engine.h"
#include "engine/edit_flow_util.h"
#include "engine/product_keys.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"

#include <algorithm>

namespace quorrel::engine {

using namespace edit_flow;

namespace {

long long start_row_from_config(const Json& config) {
    auto it = config.find("start_position");
    if (it == config.end() || it->is_null()) return 1;
    if (it->is_string() && text::trim(it->get<std::string>()).empty()) return 1;
    auto n = value::to_whole_number(*it);
    if (!n || *n < 1) return 1;
    return *n;
}

// The toolkit's script click of an XPath (a stop or any error gives false). The clicked element's
// list row is recorded as the row opened, at the row asked for (the XPath names no ordinal).
bool script_click_xpath(AutomationEngine& e, const std::string& xpath, double wait, bool visible_first,
                        long long start_pos) {
    if (text::trim(xpath).empty()) return false;
    auto b = e.browser;
    if (!b) return false;
    std::string key;
    const bool clicked = b->js_click_element(Locator(xpath), wait, visible_first, [&](const webdriver::Element& el) {
        key = b->list_row_key_of(el).value_or("");
    });
    if (clicked) e.product_data[std::string(product_keys::kOpenedListRow)] = Json{{"index", start_pos}, {"key", key}};
    return clicked;
}

}  // namespace

bool AutomationEngine::_click_product_edit_row(long long start_pos, double wait_time) {
    auto b = browser;
    if (!b) return false;
    const auto& failed = _failed_list_row_keys();
    const std::vector<std::string> keys(failed.begin(), failed.end());
    const bool ok = b->click_vxe_product_edit_row(static_cast<int>(std::clamp<long long>(start_pos, 0, 1000000)),
                                                  wait_time, keys);
    long long clicked = 0;
    const Json last = b->last_vxe_edit;
    if (last.is_object() && last.contains("index")) {
        auto n = value::to_whole_number(last["index"]);
        clicked = n ? *n : 0;
    }
    if (ok) product_data[std::string(product_keys::kOpenedListRow)] = Json{{"index", clicked > 0 ? clicked : start_pos},
                                                                           {"key", last.is_object() ? last.value("key", Json("")) : Json("")}};
    if (ok && clicked > start_pos) {
        config["start_position"] = std::to_string(clicked);
        _list_row_cursor = static_cast<int>(clicked);
        log("⏭️ 第 " + std::to_string(start_pos) + " 行是已失败链接，改点列表第 " + std::to_string(clicked) + " 行",
            LogLevel::Warning);
    }
    return ok;
}

bool AutomationEngine::_execute_click_product_list_edit(const Json& step_config) {
    // No row opened by an earlier step or product may stand for this one.
    product_data.erase(std::string(product_keys::kOpenedListRow));
    long long start_pos = _clamp_start_position_to_visible_rows(Json(start_row_from_config(config)));

    double w = 2;
    if (auto n = field_number(step_config, "wait_time"); n && static_cast<long long>(*n) != 0)
        w = static_cast<double>(static_cast<long long>(*n));
    const bool new_tab = field_text(step_config, "element_type") == "新窗口元素";
    const std::string locator = replace_config_variables(field_text(step_config, "locator"));
    const std::string fallback = replace_config_variables(field_text(step_config, "fallback_locator"));
    bool visible_first = true;
    if (step_config.is_object() && step_config.contains("js_click_visible_first"))
        visible_first = value::truthy(step_config["js_click_visible_first"]);

    const double script_wait = std::max(w, 4.0);
    const double hosted_vxe_wait = std::max(3.0, w);
    const double list_pre_wait = std::max(6.0, w + 3);
    const double retry_recovery_wait = std::max(8.0, list_pre_wait);

    if (!_ensure_configured_shop_on_list_page("点击编辑前")) {
        log("❌ 未选中目标店铺，拒绝点击「编辑」", LogLevel::Error);
        return false;
    }
    log("📋 点击列表第 " + std::to_string(start_pos) + " 个产品的「编辑」…", LogLevel::Info);

    auto script_clicks = [&]() {
        if (script_click_xpath(*this, locator, script_wait, visible_first, start_pos)) return true;
        return !text::trim(fallback).empty() && script_click_xpath(*this, fallback, script_wait, visible_first, start_pos);
    };

    bool clicked = false;
    const bool hosted = (mode_key == "full" || mode_key == "haituo") && !text::trim(locator).empty();
    if (hosted) {
        log("📋 全托管列表「编辑」：XPath 定位第 " + std::to_string(start_pos) + " 行…", LogLevel::Info);
        clicked = script_clicks();
        if (!clicked) {
            log("⚠️ XPath 未点到，尝试 vxe 虚拟滚动…", LogLevel::Warning);
            if (_wait_vxe_edit_links_visible(hosted_vxe_wait)) clicked = _click_product_edit_row(start_pos, w);
        }
    } else {
        if (!_wait_vxe_edit_links_visible(list_pre_wait)) {
            log("⚠️ 产品列表「编辑」按钮尚未渲染，尝试恢复列表…", LogLevel::Warning);
            (void)_recover_product_list_page("编辑按钮未渲染", list_pre_wait);
            start_pos = _clamp_start_position_to_visible_rows(Json(start_row_from_config(config)));
        }
        clicked = _click_product_edit_row(start_pos, w);
        if (!clicked) {
            log("⚠️ 虚拟滚动定位失败，尝试 XPath + JS 点击…", LogLevel::Warning);
            clicked = script_clicks();
        }
        if (!clicked) {
            log("⚠️ 首次点击编辑失败，刷新列表后重试一次…", LogLevel::Warning);
            if (_recover_product_list_page("编辑按钮定位失败", retry_recovery_wait)) {
                start_pos = _clamp_start_position_to_visible_rows(Json(start_row_from_config(config)));
                clicked = _click_product_edit_row(start_pos, w) || script_clicks();
            }
        }
    }

    if (clicked) {
        product_data["_product_list_edit_ok"] = true;
        pause_plain(0.4);
        if (new_tab) {
            try {
                auto d = driver();
                if (d && tab_count(d.get()) > 1 && switch_to_newest_tab(d.get()))
                    log("✅ 已切换到新标签页", LogLevel::Success);
            } catch (const AutomationAborted&) {
                throw;
            } catch (const std::exception& e) {
                diag::warning(std::string("切换新标签页异常: ") + e.what());
            }
        }
        return true;
    }
    product_data.erase("_product_list_edit_ok");
    log("❌ 未找到第 " + std::to_string(start_pos) + " 行的「编辑」按钮", LogLevel::Error);
    return false;
}

}  // namespace quorrel::engine

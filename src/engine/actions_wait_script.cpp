// The wait, script and pointer actions: waits for elements and images, page scripts with their
// result words, script clicks, native selects, hover, fill-if-empty, fixed delays, closing the
// edit tab, dragging an image and the SKU classification probe.
#include "engine/automation_engine.h"
#include "engine/step_fields.h"
#include "engine/dynamic_value.h"
#include "engine/generic_actions.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace quorrel::engine {

namespace {

std::string num(int v) { return std::to_string(v); }

// A decimal number the way the log shows it: 3 as "3.0", 0.5 as "0.5".
std::string decimal_text(double v) {
    // Whole values below 1e15 print with one decimal, so 64 characters are ample. Larger ones,
    // fractions, infinity and NaN go through %.15g, so 1e15 becomes "1e+15" and an infinite delay
    // can still be quoted in an error message.
    char buf[64];
    if (std::floor(v) == v && std::fabs(v) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.1f", v);
    } else {
        std::snprintf(buf, sizeof buf, "%.15g", v);
    }
    return buf;
}

}  // namespace

// Polls every half second and returns either when the pause is lifted or when the run is stopped.
// It does not tell the caller which, so a loop that must end on a stop has to test is_running
// itself.
void hold_while_paused(AutomationEngine& e) {
    while (e.is_paused.load() && e.is_running.load()) e.clock().sleep(0.5);
}

namespace {

// The elements of an XPath by a plain WebDriver query (under the session's implicit wait).
// Throws on a query error so that callers can word it.
std::vector<Element> plain_query(AutomationEngine& e, const std::string& xpath) {
    auto d = e.driver();
    // Both a missing driver and a failed query become runtime_error, so the polling loops handle
    // them in one catch. An XPath that matches nothing is not an error and gives an empty vector.
    if (d == nullptr) throw std::runtime_error("浏览器未连接");
    auto r = d->find_all(webdriver::By::xpath(xpath));
    if (!r) throw std::runtime_error(r.error().describe());
    return std::move(*r);
}

bool any_displayed(const std::vector<Element>& els) {
    // One visible element is enough. An element whose displayed() query fails counts as not shown,
    // and the search goes on with the next one.
    for (const Element& el : els) {
        auto shown = el.displayed();
        if (shown && *shown) return true;
    }
    return false;
}

// ------------------------------------------------------------------------------------ 等待元素出现

StepResult wait_for_element_action(AutomationEngine& e, const StepCall& c) {
    auto b = e.browser;
    const double w = c.wait;
    // Waits above 10 seconds are polled here, so that stop and pause take effect and progress is
    // logged. A wait of 10 or less is handed to the browser's own wait at the end.
    if (w > 10) {
        // The fraction is dropped: a wait of 12.7 gives 12 attempts with 11 one-second sleeps
        // between them.
        const int max_attempts = static_cast<int>(w);
        e.log("🔍 开始循环检测元素是否出现（最多等待" + num(max_attempts) + "秒，每1秒检测一次）...", LogLevel::Info);
        for (int attempt = 0; attempt < max_attempts; ++attempt) {
            if (!e.is_running.load()) return StepResult::failed;
            hold_while_paused(e);
            // Counted from attempts, not read from the clock. Time spent inside the queries,
            // including the implicit wait, is not part of the logged seconds.
            const int elapsed = attempt + 1;
            const bool last = attempt + 1 == max_attempts;
            try {
                auto els = plain_query(e, c.locator);
                // The fallback is queried only when the main XPath matches nothing at all. A main
                // match that exists but is hidden keeps the fallback unused for this attempt.
                if (els.empty() && !c.fallback_locator.empty()) els = plain_query(e, c.fallback_locator);
                if (any_displayed(els)) {
                    e.log("✅ 检测到元素已出现（检测" + num(attempt + 1) + "次，耗时" + num(elapsed) + "秒）",
                          LogLevel::Success);
                    return StepResult::ok;
                }
                if (!last) {
                    // Progress is logged only on attempts 10, 20, 30 and so on, to keep a long
                    // wait from filling the log.
                    if ((attempt + 1) % 10 == 0)
                        e.log("⏳ 第" + num(elapsed) + "秒：元素尚未出现，继续检测... (第" + num(attempt + 1) + "/" +
                                  num(max_attempts) + "次)",
                              LogLevel::Info);
                    e.clock().sleep(1);
                }
            } catch (const std::exception& ex) {
                // A query error uses up one attempt but does not end the wait, so a page that is
                // still changing gets another try a second later.
                e.log("⏳ 第" + num(elapsed) + "秒：检测时出错，继续等待... (第" + num(attempt + 1) + "/" +
                          num(max_attempts) + "次): " + ex.what(),
                      LogLevel::Warning);
                if (!last) e.clock().sleep(1);
            }
        }
        e.log("⚠️ 等待元素出现超时（" + num(max_attempts) + "秒），但继续执行后续步骤", LogLevel::Warning);
        return StepResult::failed;
    }
    if (!b) return StepResult::failed;
    // Each locator gets the full wait in turn, so with a fallback the step can take about twice
    // c.wait before it fails.
    if (b->wait_for_element(Locator::by_xpath(c.locator), w)) return StepResult::ok;
    if (!c.fallback_locator.empty() && b->wait_for_element(Locator::by_xpath(c.fallback_locator), w)) return StepResult::ok;
    return StepResult::failed;
}

// ------------------------------------------------------------------------------------ JS点击

StepResult js_click_action(AutomationEngine& e, const StepCall& c) {
    auto b = e.browser;
    if (!b) return StepResult::failed;
    bool ok = b->js_click_element(Locator::by_xpath(c.locator), c.wait);
    if (!ok && !c.fallback_locator.empty()) {
        e.log("⚠️ JS点击主定位失败，尝试备用定位...", LogLevel::Warning);
        ok = b->js_click_element(Locator::by_xpath(c.fallback_locator), c.wait);
    }
    // Only steps marked with this element type follow a click into a new tab. The one-second sleep
    // comes before the tab count so that the tab has time to open; if the count is still 1, the
    // current tab stays selected and the step is still ok.
    if (ok && c.element_type == "新窗口元素") {
        e.clock().sleep(1);
        if (b->get_tab_count() > 1) {
            b->switch_to_new_tab();
            e.log("✅ 已切换到新标签页", LogLevel::Success);
            e.log("⏳ 等待新页面加载（5秒）...", LogLevel::Info);
            e.clock().sleep(5);
            e.log("✅ 新页面加载完成", LogLevel::Success);
        }
    }
    return step_result(ok);
}

// ------------------------------------------------------------------------------------ 执行JS

const std::vector<std::string>& script_variable_names() {
    // Only these names are replaced in a script; other text in braces is left alone, which matters
    // because braces are ordinary JavaScript. The order here is also the order of replacement in
    // run_script_action.
    static const std::vector<std::string> names = {
        "template_area_price_name", "free_area_price_name", "shop_name",       "product_category",
        "category_selection_index", "unified_stock",        "custom_inventory", "wholesale_quantity",
        "wholesale_discount",       "platform_commission",  "alliance_commission", "profit_margin",
        "discount_rate",            "weight",               "package_weight_kg", "tariff_option",
        "original_box",
    };
    return names;
}

// The text escaped for a quoted string literal of a page script.
std::string escape_for_script_literal(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 8);
    // A single pass over the input, so backslashes added here are not escaped again: it's becomes
    // it\'s, and a real line break becomes the two characters \n. Bytes of multi-byte characters
    // are copied unchanged. The script itself must supply the quotes around the placeholder.
    for (char ch : s) {
        switch (ch) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += ch;
        }
    }
    return out;
}

// Fills the placeholders, runs the script, then turns its return value into a step result. Strings
// act as a small protocol of fixed words that can fail the step or skip the rest; other return
// types end in ok.
StepResult run_script_action(AutomationEngine& e, const StepCall& c) {
    e.log("🔧 开始执行【执行JS】动作: " + c.step_name, LogLevel::Info);
    std::string script = c.action_value;
    if (script.empty()) {
        e.log("⚠️ 执行JS失败：action_value 为空（没有提供要执行的脚本）", LogLevel::Warning);
        return StepResult::failed;
    }
    for (const std::string& name : script_variable_names()) {
        const std::string braced = "{" + name + "}";
        // Names the script does not use are passed over before any lookup, so they cause neither
        // conversion nor log lines.
        if (script.find(braced) == std::string::npos) continue;
        std::optional<std::string> value;
        // Product data wins over the configuration when both hold the name. Only a product array
        // is joined, one item per line: ["a", "b"] becomes a, line break, b, and the escaping
        // below then writes that break as \n inside the literal.
        if (auto it = e.product_data.find(name); it != e.product_data.end()) {
            if (it->is_array()) {
                std::vector<std::string> items;
                for (const Json& v : *it) items.push_back(value::text(v));
                value = text::join(items, "\n");
            } else {
                value = value::text(*it);
            }
        } else if (auto it2 = e.config.find(name); it2 != e.config.end()) {
            value = value::text(*it2);
        }
        // With the name in neither source, the placeholder stays in the script as written. A value
        // that is present but empty does replace it.
        if (!value) continue;
        const std::string escaped = escape_for_script_literal(*value);
        script = text::replace_all(script, braced, escaped);
        e.log("🔄 替换JS变量: " + braced + " → " + text::char_prefix(escaped, 50), LogLevel::Info);
    }
    auto b = e.browser;
    if (!b || !b->is_browser_connected()) {
        e.log("❌ 浏览器连接已断开，无法执行JS脚本。请检查浏览器是否被关闭或崩溃。", LogLevel::Error);
        return StepResult::failed;
    }
    e.log("🧩 执行JS脚本...", LogLevel::Info);
    auto d = e.driver();
    if (d == nullptr) {
        e.log("❌ 浏览器连接已断开，无法执行JS脚本。请检查浏览器是否被关闭或崩溃。", LogLevel::Error);
        return StepResult::failed;
    }
    auto r = d->execute(script);
    // Failure to execute is separate from a script that ran and reported a problem; the latter
    // arrives below as a return value.
    if (!r) {
        const std::string what = r.error().describe();
        diag::error("执行JS脚本失败: " + what);
        e.log("❌ 执行JS脚本失败: " + what, LogLevel::Error);
        return StepResult::failed;
    }
    const Json result = r->json();
    if (result.is_string()) {
        const std::string s = result.get<std::string>();
        // The one word that returns skip_remaining: the page has nothing left to fill, so the
        // later steps are not needed.
        if (s == "no-empty") {
            e.log("⏭️ 没有空值或\"请选择\"的选项，跳过后续步骤", LogLevel::Info);
            return StepResult::skip_remaining;
        }
        if (s == "not-found") {
            e.log("❌ JS执行结果: 未找到目标元素（所有定位器均失败）", LogLevel::Error);
            // Reads the raw step record rather than c.fallback_locator; it affects only this extra
            // log line, not the result.
            if (!step_text(c.record(), "fallback_locator").empty()) e.log("   已尝试的定位器包括主定位器和备用定位器", LogLevel::Info);
            return StepResult::failed;
        }
        // A string counts as an error report only when "error:" is at its very start. "no error:
        // x" would fall through to the ordinary success case.
        if (s.rfind("error:", 0) == 0 || s == "no-container" || s == "no-selector") {
            e.log("⚠️ JS执行结果: " + s, LogLevel::Warning);
            return StepResult::failed;
        }
        if (s == "clicked") {
            e.log("✅ 已点击空值选择框，等待选择选项", LogLevel::Success);
            return StepResult::ok;
        }
        // Strings outside the fixed words are treated as plain return values and mean success.
        e.log("✅ JS脚本执行完成，返回值: " + s, LogLevel::Success);
        return StepResult::ok;
    }
    if (result.is_boolean()) {
        // false does not fail the step; it only changes the log line to a warning. A script that
        // wants to fail its step has to return one of the failure words above.
        if (result.get<bool>()) {
            e.log("✅ JS脚本执行完成，返回值: True", LogLevel::Success);
        } else {
            e.log("⚠️ JS脚本执行完成，返回值: False（可能未找到匹配项）", LogLevel::Warning);
        }
        return StepResult::ok;
    }
    // Only positive numbers have their value logged. Zero, negative numbers, null, arrays and
    // objects reach the plain message below, also as ok.
    if (result.is_number() && result.get<double>() > 0) {
        e.log("✅ JS脚本执行完成，返回值: " + value::text(result), LogLevel::Success);
        return StepResult::ok;
    }
    e.log("✅ JS脚本执行完成", LogLevel::Success);
    return StepResult::ok;
}

// ------------------------------------------------------------------------------------ simple pointer/select

StepResult select_option_action(AutomationEngine& e, const StepCall& c) {
    auto b = e.browser;
    if (!b) return StepResult::failed;
    // A merged sub-step that has a fallback gives the main locator at most 0.35 seconds: a wait of
    // 5 becomes 0.35, while 0.2 stays 0.2. The fallback still gets the full wait, so a miss on the
    // main locator costs little.
    const bool merged_with_fallback = step_flag(c.record(), "merged_sub_step") && !c.fallback_locator.empty();
    const double first_wait = merged_with_fallback ? std::min(c.wait, 0.35) : c.wait;
    bool ok = b->select_dropdown(Locator::by_xpath(c.locator), c.action_value, first_wait);
    if (!ok && !c.fallback_locator.empty()) ok = b->select_dropdown(Locator::by_xpath(c.fallback_locator), c.action_value, c.wait);
    return step_result(ok);
}

StepResult hover_action(AutomationEngine& e, const StepCall& c) {
    auto b = e.browser;
    if (!b) return StepResult::failed;
    // The fallback is tried only after the main locator has failed, and with its own full wait.
    bool ok = b->hover_element(Locator::by_xpath(c.locator), c.wait);
    if (!ok && !c.fallback_locator.empty()) ok = b->hover_element(Locator::by_xpath(c.fallback_locator), c.wait);
    return step_result(ok);
}

// ------------------------------------------------------------------------------------ 条件输入

StepResult conditional_input_action(AutomationEngine& e, const StepCall& c) {
    try {
        auto b = e.browser;
        if (!b) throw std::runtime_error("浏览器未连接");
        // Only the main locator can be CSS. The fallback is read as XPath whatever locator_type
        // says.
        const Locator primary = c.locator_type == "css_selector" ? Locator::by_css(c.locator) : Locator::by_xpath(c.locator);
        auto input = b->find_element_safe(primary, c.wait);
        if (!input && !c.fallback_locator.empty()) {
            e.log("⚠️ 主定位失败，尝试备用定位...", LogLevel::Warning);
            input = b->find_element_safe(Locator::by_xpath(c.fallback_locator), c.wait);
        }
        if (!input) {
            e.log("❌ 找不到输入框元素", LogLevel::Error);
            return StepResult::failed;
        }
        // The property gives the field's current content, including text typed or set by script;
        // the value attribute would give only the initial markup.
        auto current = input->property("value");
        std::string now;
        // A failed read or a value that is not a string leaves this empty, so the field is treated
        // as blank and gets filled.
        if (current && current->is_string()) now = current->get<std::string>();
        now = text::trim(now);
        // Checked after trimming, so a field holding only spaces counts as blank. An existing
        // value is a success, not a failure: the step's aim is a filled field.
        if (!now.empty()) {
            e.log("ℹ️ 输入框已有值: " + now + "，跳过输入", LogLevel::Info);
            return StepResult::ok;
        }
        const std::string& v = c.action_value;
        e.log("📝 输入框为空，将要输入: " + (v.empty() ? std::string("(空)") : text::char_prefix(v, 100)), LogLevel::Info);
        // Typing locates the field anew instead of using the element found above. When only the
        // fallback matched earlier, the main locator is therefore tried once more before the
        // fallback. An empty action value is passed on too.
        bool ok = b->input_text(primary, v, c.wait);
        if (!ok && !c.fallback_locator.empty()) {
            e.log("⚠️ 主定位失败，尝试备用定位...", LogLevel::Warning);
            ok = b->input_text(Locator::by_xpath(c.fallback_locator), v, c.wait);
        }
        if (ok) {
            e.log("✅ 输入成功: " + (v.empty() ? std::string("(空)") : text::char_prefix(v, 50)), LogLevel::Success);
            return StepResult::ok;
        }
        e.log("❌ 输入失败", LogLevel::Error);
        return StepResult::failed;
    } catch (const std::exception& ex) {
        diag::error(std::string("条件输入失败: ") + ex.what());
        e.log(std::string("❌ 条件输入失败: ") + ex.what(), LogLevel::Error);
        return StepResult::failed;
    }
}

// ------------------------------------------------------------------------------------ 延迟等待

StepResult delay_action(AutomationEngine& e, const StepCall& c) {
    const Json& r = c.record();
    // Two different defaults: a missing or null wait_time gives 10 seconds, one that is present
    // but not readable as a number gives 1.
    auto default_seconds = [&]() -> double {
        auto it = r.find("wait_time");
        if (it == r.end() || it->is_null()) return 10;
        const auto n = value::to_number(*it);
        return n ? *n : 1;
    };
    double delay;
    const std::string t = text::trim(c.action_value);
    if (t.empty()) {
        delay = default_seconds();
    } else {
        // The action value has priority and wait_time is the second choice. "2.5" waits 2.5
        // seconds; text that is not a number falls back to wait_time, for instance 5.
        const auto n = value::to_number(Json(t));
        delay = n ? *n : default_seconds();
    }
    // Rejects negative, infinite and NaN delays before any sleeping. The exception leaves this
    // action, so the caller has to handle it; zero is accepted.
    if (!std::isfinite(delay) || delay < 0)
        throw std::invalid_argument("延迟秒数无效: " + decimal_text(delay));
    e.log("⏳ 延迟等待 " + decimal_text(delay) + " 秒...", LogLevel::Info);
    // In short slices: a stop ends the wait (and the step) at once; a pause holds it.
    if (!e._sleep_interruptible(delay)) return StepResult::stopped;
    e.log("✅ 等待完成", LogLevel::Success);
    return StepResult::ok;
}

// ------------------------------------------------------------------------------------ images

StepResult wait_images_action(AutomationEngine& e, const StepCall& c) {
    // Truncated to whole attempts. A wait below 1 gives none, so the loop is skipped and the step
    // goes straight to the timeout warning, which returns ok.
    const int max_attempts = static_cast<int>(c.wait);
    e.log("🔍 开始检测图片是否已加载完成（最多等待" + num(max_attempts) + "秒）...", LogLevel::Info);
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        if (!e.is_running.load()) return StepResult::failed;
        hold_while_paused(e);
        const std::string counter = "(第" + num(attempt + 1) + "/" + num(max_attempts) + "次)";
        try {
            auto els = plain_query(e, c.locator);
            int loaded = 0;
            for (const Element& el : els) {
                auto src = el.attribute("src");
                // Two levels: the outer test catches a failed query, the inner one an element
                // without a src attribute. Neither counts as loaded.
                if (!src || !*src) continue;
                const std::string s = text::trim(**src);
                // An image counts by its src alone: it must be non-blank and must not be an inline
                // data: URI. An image with "data:image/gif;base64,..." is still pending here.
                if (!s.empty() && s.rfind("data:", 0) != 0) ++loaded;
            }
            // One such image is enough; the rest of the matches may still be pending.
            if (loaded > 0) {
                e.log("✅ 检测到" + num(loaded) + "张图片已加载完成", LogLevel::Success);
                return StepResult::ok;
            }
            if (!els.empty())
                e.log("⏳ 图片元素存在但未加载完成，等待1秒后重试... " + counter, LogLevel::Info);
            else
                e.log("⏳ 未检测到图片，等待1秒后重试... " + counter, LogLevel::Info);
        } catch (const std::exception& ex) {
            e.log("⏳ 检测图片时出错，等待1秒后重试... " + counter + ": " + ex.what(), LogLevel::Warning);
        }
        if (attempt + 1 < max_attempts) e.clock().sleep(1);
    }
    e.log("⚠️ 等待图片加载超时（" + num(max_attempts) + "秒），但继续执行后续步骤", LogLevel::Warning);
    // Unlike the wait for an element, a timeout here is not a failure. Only a stopped run returns
    // failed.
    return StepResult::ok;
}

// ------------------------------------------------------------------------------------ 关闭当前标签

StepResult close_tab_action(AutomationEngine& e, const StepCall& c) {
    auto d = e.driver();
    auto b = e.browser;
    try {
        if (!d || !b) throw std::runtime_error("浏览器未连接");
        // Closing the only window would end the WebDriver session, so a single tab is left open
        // and the step still succeeds.
        if (b->get_tab_count() > 1) {
            if (auto st = d->close_window(); !st) throw std::runtime_error(st.error().describe());
            e.log("✅ 已关闭当前标签页", LogLevel::Success);
            // After the close the session has no valid current window. A handle must be selected
            // before any other page command, including the draft list check below. The first
            // handle returned is the one used as the list page.
            auto handles = d->window_handles();
            if (!handles || handles->empty()) throw std::runtime_error("没有剩余标签页");
            if (auto st = d->switch_to_window(handles->front()); !st) throw std::runtime_error(st.error().describe());
            e.log("✅ 已切换回产品列表页", LogLevel::Success);
            // Back on the list after the save: the save counts as confirmed only when its click
            // went through, the tab now current is the mode's draft list and the reloaded list,
            // looked at again for a while (a list may drop a saved draft late), no longer holds
            // the draft this product opened. A list that tells nothing either way does not
            // refuse the save.
            if (c.stage_name.find("阶段9") != std::string::npos &&
                !value::truthy(e.product_data.value("_product_save_ok", Json(false)))) {
                using DraftOnList = AutomationEngine::DraftOnList;
                // Starts as "still listed", the refusing answer. If the save click is not on
                // record or the current page is not the product list, the check is skipped and the
                // save stays unconfirmed.
                DraftOnList seen = DraftOnList::listed;
                // The argument is a point in time, not a duration: the clock's current reading
                // plus the allowed number of seconds.
                if (value::truthy(e.product_data.value("_product_save_click_ok", Json(false))) &&
                    e._is_on_product_list_page(d.get()))
                    seen = e._wait_opened_draft_left_list(e.clock().now() + AutomationEngine::kClosedTabDraftCheckSeconds);
                // is_running is read again because the wait may have lasted long enough for a stop
                // to arrive; a stopped run does not record the save. An answer other than left or
                // listed is accepted with a warning.
                if (seen != DraftOnList::listed && e.is_running.load()) {
                    if (seen != DraftOnList::left)
                        e.log("⚠️ 列表未能确认所开草稿已离开，保存按钮已点且已回到列表页，不判为保存失败",
                              LogLevel::Warning);
                    e.log("ℹ️ 阶段9已回到列表页，补记本产品保存成功", LogLevel::Info);
                    e._mark_product_save_success();
                } else {
                    e.log("⚠️ 阶段9已关闭标签，但保存未得到确认，不记为保存成功", LogLevel::Warning);
                }
            }
            // The result speaks only for closing the tab. An unconfirmed save is visible through
            // the missing success mark, not through this value.
            return StepResult::ok;
        }
        e.log("⚠️ 只有一个标签页，无需关闭", LogLevel::Warning);
        return StepResult::ok;
    } catch (const AutomationAborted&) {
        // Must stand before the general handler, so that an abort raised during the draft check
        // ends the run instead of turning into a failed step.
        throw;
    } catch (const std::exception& ex) {
        e.log(std::string("❌ 关闭标签页失败: ") + ex.what(), LogLevel::Error);
        return StepResult::failed;
    }
}

// ------------------------------------------------------------------------------------ 拖动排序

StepResult drag_action(AutomationEngine& e, const StepCall& c) {
    // Positions count from 1, as in XPath, and a blank action value means the first place.
    long long target_position = 1;
    const std::string t = text::trim(c.action_value);
    if (!t.empty()) {
        const auto n = value::parse_whole_number(t);
        // Thrown before the try block, so a malformed position such as "abc" leaves the action as
        // an exception, while browser problems below become a failed result.
        if (!n) throw std::invalid_argument("拖动位置不是整数: " + t);
        target_position = *n;
    }
    const std::string pos = std::to_string(target_position);
    e.log("🖱️ 拖动图片到第 " + pos + " 位置...", LogLevel::Info);
    try {
        auto b = e.browser;
        auto d = e.driver();
        if (!b || !d) throw std::runtime_error("浏览器未连接");
        auto source = b->find_element_safe(Locator::by_xpath(c.locator), c.wait);
        if (!source) {
            e.log("❌ 未找到源图片", LogLevel::Error);
            return StepResult::failed;
        }
        auto target = b->find_element_safe(
            Locator::by_xpath("//div[contains(@class, 'img-list')]//div[position()=" + pos + "]"), c.wait);
        if (!target) {
            e.log("❌ 未找到目标位置（第" + pos + "张）", LogLevel::Error);
            return StepResult::failed;
        }
        // The drag is only described until perform() sends it, so its status is the one that shows
        // whether the gesture went through.
        if (auto st = d->actions().drag(*source, *target).perform(); !st) throw std::runtime_error(st.error().describe());
        e.log("✅ 拖动成功", LogLevel::Success);
        e.clock().sleep(1);
        return StepResult::ok;
    } catch (const std::exception& ex) {
        e.log(std::string("❌ 拖动失败: ") + ex.what(), LogLevel::Error);
        return StepResult::failed;
    }
}

// ------------------------------------------------------------------------------------ 检测SKU分类区域

const char* const kSkuClassificationHeaderJs = R"JS(
var nodes = document.querySelectorAll('th, .ant-table-cell');
for (var i = 0; i < nodes.length; i++) {
  var t = String(nodes[i].innerText || '').replace(/\s+/g, '');
  if (t.indexOf('SKU分类') >= 0) return true;
}
return false;
)JS";

// Looks for the classification area in up to three ways: the main input, the fallback input, then
// a page script that searches table headers and cells. The script strips whitespace first, so a
// heading broken as "SKU 分类" still matches.
StepResult sku_classification_probe_action(AutomationEngine& e, const StepCall& c) {
    const Json& r = c.record();
    double probe = 3;
    if (auto it = r.find("wait_time"); it != r.end() && !it->is_null()) {
        const auto n = value::to_number(*it);
        // A missing, null, unreadable or non-finite wait_time gives 3 seconds; otherwise the
        // fraction is dropped, so 4.9 becomes 4.
        probe = n && std::isfinite(*n) ? std::trunc(*n) : 3;
    }
    // Kept between 1 and 8 seconds: 0 becomes 1 and 30 becomes 8. The limit applies to each
    // locator, so two misses can take up to 16 seconds.
    probe = std::clamp(probe, 1.0, 8.0);
    std::string main = text::trim(c.locator);
    if (main.empty()) main = "//input[@name='variationGoodsCode']";
    const std::string fallback = text::trim(c.fallback_locator);
    bool found = false;
    if (auto b = e.browser) {
        found = b->find_element_safe(Locator::by_xpath(main), probe).has_value();
        if (!found && !fallback.empty()) found = b->find_element_safe(Locator::by_xpath(fallback), probe).has_value();
    }
    if (!found) {
        if (auto d = e.driver()) {
            auto res = d->execute(kSkuClassificationHeaderJs);
            // A failed script or a result that is not a boolean counts as not found.
            found = res && res->json().is_boolean() && res->json().get<bool>();
        }
    }
    // This flag carries the answer to later steps. It is written on both outcomes, replacing any
    // earlier value, and the step itself returns ok either way.
    e.product_data["has_sku_classification"] = found;
    if (found)
        e.log("✅ 检测到 SKU 分类项，可执行后续 SKU 分类步骤", LogLevel::Info);
    else
        e.log("检测到该链接无SKU分类项，跳过SKU分类的相关步骤", LogLevel::Info);
    return StepResult::ok;
}

}  // namespace

void register_wait_script_actions(AutomationEngine& engine) {
    auto& table = engine.action_table();
    // Each table entry keeps this pointer, so the engine must stay at the same address for as long
    // as its actions can be called.
    AutomationEngine* e = &engine;
    // Takes a plain function pointer, so a lambda passed here must not capture anything; the
    // engine reaches it as an argument.
    auto add = [&](const char* word, StepResult (*fn)(AutomationEngine&, const StepCall&)) {
        table.add(word, [e, fn](const StepCall& c) { return fn(*e, c); }, true);
    };
    add("等待元素出现", wait_for_element_action);
    add("JS点击", js_click_action);
    add("执行JS", run_script_action);
    add("选择下拉选项", select_option_action);
    add("鼠标悬停", hover_action);
    add("条件输入", conditional_input_action);
    add("延迟等待", delay_action);
    add("等待图片加载完成", wait_images_action);
    // Kept as a known action word that does nothing, so step lists that contain it still run
    // through with ok.
    add("等待图片处理完成", [](AutomationEngine& eng, const StepCall&) {
        eng.log("⏭️ 图片处理已改为同步执行，跳过此步骤", LogLevel::Info);
        return StepResult::ok;
    });
    add("关闭当前标签", close_tab_action);
    add("拖动排序", drag_action);
    add("检测SKU分类区域", sku_classification_probe_action);
}

}  // namespace quorrel::engine

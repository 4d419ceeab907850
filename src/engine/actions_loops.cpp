// The loop and multi-click actions (循环点击直到成功, 循环批量编辑, 重复点击首个匹配直到消失,
// JS点击最后一个, 依次点击所有匹配元素, 悬停并点击清空图片) and the image clear menu they use.
#include "engine/automation_engine.h"
#include "engine/step_fields.h"
#include "engine/dynamic_value.h"
#include "engine/generic_actions.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorrel::engine {

namespace {

std::string num(long long v) { return std::to_string(v); }

// Returns the matches that are visible right now. An empty list stands for no driver, a failed
// search or nothing visible alike, and an element whose visibility query fails is left out.
std::vector<Element> displayed_matches(AutomationEngine& e, const std::string& xpath) {
    std::vector<Element> out;
    auto d = e.driver();
    if (!d) return out;
    auto all = d->find_all(webdriver::By::xpath(xpath));
    if (!all) return out;
    for (const Element& el : *all) {
        auto shown = el.displayed();
        if (shown && *shown) out.push_back(el);
    }
    return out;
}

// Clicks through the element's DOM click() method, which does not need the element to be in view
// or uncovered as a native click would. Gives false both without a driver and when the script call
// fails.
bool script_click(AutomationEngine& e, const Element& el) {
    auto d = e.driver();
    return d && d->execute("arguments[0].click();", {webdriver::Arg(el)});
}

// A whole number of a record field; throws when present and not one.
long long whole_field(const Json& step, const char* key, long long fallback) {
    auto it = step.find(key);
    // An absent or null field takes the fallback, while an explicit zero is kept: max_retries of 0
    // makes the hover action run no attempt at all and report failure.
    if (it == step.end() || it->is_null()) return fallback;
    const auto n = value::to_whole_number(*it);
    if (!n) throw std::invalid_argument(std::string(key) + " 不是整数: " + value::text(*it));
    return *n;
}

double number_field(const Json& step, const char* key, double fallback) {
    auto it = step.find(key);
    if (it == step.end() || it->is_null()) return fallback;
    const auto n = value::to_number(*it);
    if (!n) throw std::invalid_argument(std::string(key) + " 不是数字: " + value::text(*it));
    return *n;
}

// ------------------------------------------------------------------------------------ 循环点击直到成功

StepResult click_until_closed(AutomationEngine& e, const StepCall& c) {
    // This action uses the wait field as its number of attempts, not as a time, so 20 means up to
    // twenty rounds and 2.5 is refused.
    if (std::floor(c.wait) != c.wait) throw std::invalid_argument("循环点击次数不是整数");
    const long long max_attempts = static_cast<long long>(c.wait);
    // Without a separate dialog locator the button's own locator serves for the dialog, and
    // success then means that the button no longer exists on the page.
    const std::string dialog = text::trim(c.fallback_locator).empty() ? c.locator : c.fallback_locator;
    auto b = e.browser;
    e.log("🔄 开始循环点击元素（最多尝试" + num(max_attempts) + "次，每1秒点击一次）...", LogLevel::Info);
    auto dialog_gone = [&]() { return !(b && b->element_exists(dialog, 0.3, "xpath")); };
    for (long long attempt = 0; attempt < max_attempts; ++attempt) {
        if (!e.is_running.load()) return StepResult::failed;
        hold_while_paused(e);
        const double start = e.clock().now();
        // start is set anew in each round, so one second is counted for each round already
        // finished: 0.4 seconds into the fifth round, attempt is 4 and the result is 0 + 4 = 4.
        auto elapsed = [&]() { return num(static_cast<long long>(e.clock().now() - start) + attempt); };
        const bool fifth = (attempt + 1) % 5 == 0;
        try {
            auto button = b ? b->find_element_safe(Locator::by_xpath(c.locator), 0.3, false) : std::nullopt;
            bool shown = false;
            if (button) {
                auto s = button->displayed();
                shown = s && *s;
            }
            if (shown) {
                if (attempt == 0 || fifth)
                    e.log("🖱️ 第" + elapsed() + "秒：尝试点击确认按钮... (第" + num(attempt + 1) + "/" + num(max_attempts) + "次)",
                          LogLevel::Info);
                auto d = e.driver();
                if (!d) throw std::runtime_error("浏览器未连接");
                auto clicked = d->execute("arguments[0].click();", {webdriver::Arg(*button)});
                if (clicked) {
                    e.clock().sleep(0.3);
                    if (dialog_gone()) {
                        e.log("✅ 点击成功，弹窗已关闭（尝试" + num(attempt + 1) + "次，耗时" + elapsed() + "秒）",
                              LogLevel::Success);
                        return StepResult::ok;
                    }
                    if (fifth) e.log("⏳ 第" + elapsed() + "秒：弹窗仍在，继续尝试点击...", LogLevel::Info);
                } else if (fifth) {
                    e.log("⏳ 第" + elapsed() + "秒：点击失败，继续尝试... (" +
                              text::char_prefix(clicked.error().describe(), 50) + ")",
                          LogLevel::Warning);
                }
            } else {
                // A hidden or missing button is not proof of success, because it may not have been
                // drawn yet. Only the absence of the dialog ends the loop here; otherwise the
                // round is spent waiting.
                if (dialog_gone()) {
                    e.log("✅ 弹窗已关闭（尝试" + num(attempt + 1) + "次，耗时" + elapsed() + "秒）", LogLevel::Success);
                    return StepResult::ok;
                }
                if (fifth) e.log("⏳ 第" + elapsed() + "秒：弹窗仍在，确认按钮不可见，继续等待...", LogLevel::Info);
            }
        } catch (const std::exception&) {
            // The dialog may have closed despite the error, so it is checked once more. That check
            // can throw too; its error is swallowed and the next round tries again.
            try {
                if (dialog_gone()) return StepResult::ok;
            } catch (const std::exception&) {
            }
            if ((attempt + 1) % 10 == 0)
                e.log("⏳ 第" + elapsed() + "秒：检测时出错，继续尝试... (第" + num(attempt + 1) + "/" + num(max_attempts) + "次)",
                      LogLevel::Warning);
        }
        // Pads the round to one second, which is what makes the attempt count roughly a limit in
        // seconds. A round that took 0.4 seconds sleeps 0.6 more; one that took 1.3 goes straight
        // on.
        const double left = 1.0 - (e.clock().now() - start);
        if (left > 0) e.clock().sleep(left);
    }
    e.log("⚠️ 循环点击超时（" + num(max_attempts) + "秒），但继续执行后续步骤", LogLevel::Warning);
    return StepResult::failed;
}

// ------------------------------------------------------------------------------------ 循环批量编辑

constexpr const char* kBatchCheckboxXpath =
    "//label[contains(@class,'ant-checkbox-wrapper') and contains(., '超出20字符时自动移除字符')]"
    "//input[@class='ant-checkbox-input']";
// Ant Design writes a two-character button text with a space between the characters ("确 定"),
// so the text is compared with its spaces removed.
constexpr const char* kBatchConfirmXpath =
    "//div[contains(@class, 'ant-modal-footer')]//button[contains(@class, 'ant-btn-primary') and "
    ".//span[translate(normalize-space(.),' ','')='确定']]";

// Finds the entry buttons once, then for each one opens its dialog, ticks the option and confirms.
// Trouble with one entry is logged and the next is tried, so a full pass returns ok even if some
// entries failed.
StepResult loop_batch_edit(AutomationEngine& e, const StepCall& c) {
    auto b = e.browser;
    e.log("🔍 查找所有批量编辑按钮: " + text::char_prefix(c.locator, 80) + "...", LogLevel::Info);
    std::vector<Element> entries;
    try {
        auto d = e.driver();
        if (!d) throw std::runtime_error("浏览器未连接");
        auto r = d->find_all(webdriver::By::xpath(c.locator));
        if (!r) throw std::runtime_error(r.error().describe());
        entries = *r;
        if (entries.empty() && !c.fallback_locator.empty()) {
            auto f = d->find_all(webdriver::By::xpath(c.fallback_locator));
            if (!f) throw std::runtime_error(f.error().describe());
            entries = *f;
        }
    } catch (const std::exception& ex) {
        e.log(std::string("⚠️ 查找批量编辑按钮失败: ") + ex.what(), LogLevel::Warning);
        entries.clear();
    }
    if (entries.empty()) {
        // Reached for a failed search as well as for an empty one, since the handler above clears
        // the list. With skip_if_not_found set, both count as a step with nothing to do.
        if (step_flag(c.record(), "skip_if_not_found")) {
            e.log("⏭️ 未找到批量编辑按钮，跳过", LogLevel::Info);
            return StepResult::ok;
        }
        e.log("❌ 未找到批量编辑按钮", LogLevel::Error);
        return StepResult::failed;
    }
    const size_t count = entries.size();
    e.log("✅ 找到 " + num(count) + " 个批量编辑入口，依次执行 3 步...", LogLevel::Info);
    for (size_t i = 0; i < count; ++i) {
        if (!e.is_running.load()) return StepResult::failed;
        hold_while_paused(e);
        const std::string n = num(i + 1);
        e.log("🔄 处理第 " + n + "/" + num(count) + " 个批量编辑...", LogLevel::Info);
        try {
            b->scroll_to_element(entries[i]);
            e.clock().sleep(0.2);
            if (!script_click(e, entries[i])) throw std::runtime_error("点击批量编辑失败");
            // The dialog has to open before its checkbox can be found; the later pauses likewise
            // leave the page time to react between steps.
            e.clock().sleep(1.5);
            if (!b->js_click_element(Locator::by_xpath(kBatchCheckboxXpath), 3))
                e.log("   第" + n + "个：勾选超出20字符失败，尝试继续", LogLevel::Warning);
            e.clock().sleep(0.3);
            if (!b->js_click_element(Locator::by_xpath(kBatchConfirmXpath), 3)) {
                e.log("   第" + n + "个：点击确定失败", LogLevel::Warning);
                if (auto d = e.driver()) {
                    // Escape normally closes an Ant Design dialog, so one whose confirm button
                    // could not be clicked does not stay open over the entries still to come. The
                    // result of the key press is ignored.
                    if (auto body = d->find(webdriver::By::tag_name("body"))) (void)body->send_keys(webdriver::keys::Escape);
                }
            }
            e.clock().sleep(1);
        } catch (const AutomationAborted&) {
            // An abort has to end the whole action; the handler below would log it as one entry's
            // problem and carry on with the next.
            throw;
        } catch (const std::exception& ex) {
            e.log("   第" + n + "个处理异常: " + ex.what(), LogLevel::Warning);
        }
    }
    e.log("✅ 循环批量编辑完成，共处理 " + num(count) + " 个", LogLevel::Success);
    return StepResult::ok;
}

// ------------------------------------------------------------------------------------ 悬停并点击清空图片

StepResult hover_clear_image(AutomationEngine& e, const StepCall& c) {
    const Json& r = c.record();
    const long long max_retries = whole_field(r, "max_retries", 5);
    const double retry_interval = number_field(r, "retry_interval", 0.5);
    const double menu_expand_wait = number_field(r, "menu_expand_wait", 0.35);
    e.log("🚀 快速悬停并点击清空图片（最多重试" + num(max_retries) + "次）", LogLevel::Info);
    for (long long attempt = 0; attempt < max_retries; ++attempt) {
        // Marks the attempt after which no pause is wanted. With the defaults of 5 attempts and
        // 0.5 seconds, the four pauses add at most 2 seconds.
        const bool last = attempt + 1 == max_retries;
        if (!e.is_running.load()) {
            e.log("⚠️ 用户停止了任务", LogLevel::Warning);
            return StepResult::failed;
        }
        if (attempt > 0) e.log("🔄 开始第 " + num(attempt + 1) + "/" + num(max_retries) + " 次重试", LogLevel::Warning);
        // The menu opens on hover, so whichever stage fails, the next attempt hovers again instead
        // of resuming from there.
        if (!e._hover_edit_image_trigger(c.locator, c.fallback_locator, c.wait)) {
            if (!last) e.clock().sleep(retry_interval);
            continue;
        }
        e.clock().sleep(menu_expand_wait);
        // Checked again after the pause so that a stop request given meanwhile prevents the click
        // that clears the image.
        if (!e.is_running.load()) return StepResult::failed;
        if (!e._clear_image_menu_item_visible()) {
            if (!last) e.clock().sleep(retry_interval);
            continue;
        }
        if (e._click_clear_image_menu_item()) {
            e.log("   ✅✅ 成功点击清空图片！", LogLevel::Success);
            return StepResult::ok;
        }
        if (!last) e.clock().sleep(retry_interval);
    }
    e.log("❌ 已尝试" + num(max_retries) + "次，全部失败", LogLevel::Error);
    return StepResult::failed;
}

}  // namespace

// ------------------------------------------------------------------------------------ engine methods

bool AutomationEngine::_repeat_click_first_until_gone(const std::string& locator, long long max_rounds,
                                                      const std::string& step_name) {
    auto d = driver();
    if (!d || text::trim(locator).empty()) return false;
    // Zero means the default of 50 rounds and a negative number is raised to 1, so at least one
    // search is made.
    const long long rounds = std::max(1LL, max_rounds == 0 ? 50LL : max_rounds);
    long long cleared = 0;
    for (long long round = 0; round < rounds; ++round) {
        std::vector<Element> shown;
        try {
            // The list is built anew in each round, since a click is expected to remove an element
            // and earlier handles may then be stale.
            shown = displayed_matches(*this, locator);
        } catch (const std::exception&) {
            shown.clear();
        }
        if (shown.empty()) {
            if (cleared == 0)
                log("ℹ️ 【" + step_name + "】无需清空（结果区已无缩略图）", LogLevel::Info);
            else
                log("✅ 【" + step_name + "】已清空 " + num(cleared) + " 个缩略图", LogLevel::Success);
            return true;
        }
        const Element& first = shown.front();
        // Scrolling and clicking happen in one script call. If the driver reports an error, a
        // native click on the same element is tried, and a second error gives up with false,
        // whatever was cleared before.
        auto r = d->execute("arguments[0].scrollIntoView({block:'center'}); arguments[0].click();", {webdriver::Arg(first)});
        if (!r) {
            auto st = first.click();
            if (!st) {
                log("⚠️ 【" + step_name + "】点击 close 失败: " + st.error().describe(), LogLevel::Warning);
                return false;
            }
        }
        ++cleared;
        // Without this pause the next search could still find the element just clicked, before the
        // page has removed it.
        pause_plain(0.25);
    }
    // The round limit is used up and the page is not searched after the last click, so the message
    // speaks of possible leftovers. With 5 thumbnails and 3 rounds, 3 are clicked, and the result
    // is true because something was cleared.
    log("⚠️ 【" + step_name + "】清空结果区超过 " + num(rounds) + " 轮（已删 " + num(cleared) + " 个），仍可能有残留",
        LogLevel::Warning);
    return cleared > 0;
}

bool AutomationEngine::_js_click_last_match(const std::string& locator, const std::string& fallback_locator,
                                            const std::string& step_name) {
    auto d = driver();
    if (!d) return false;
    // Each locator goes through search, visibility filter and click on its own, so the fallback is
    // tried after a failed click as well as after an empty search.
    for (const std::string& raw : {locator, fallback_locator}) {
        const std::string xpath = text::trim(raw);
        if (xpath.empty()) continue;
        auto all = d->find_all(webdriver::By::xpath(xpath));
        if (!all) continue;
        std::vector<Element> shown;
        for (const Element& el : *all) {
            auto s = el.displayed();
            if (s && *s) shown.push_back(el);
        }
        if (shown.empty()) continue;
        auto r = d->execute("arguments[0].click();", {webdriver::Arg(shown.back())});
        if (r) {
            log("✅ 【" + step_name + "】JS 点击最后一项成功", LogLevel::Success);
            return true;
        }
        log("⚠️ 【" + step_name + "】JS 点击最后一项失败: " + r.error().describe(), LogLevel::Warning);
    }
    log("⚠️ 【" + step_name + "】未找到可点击的最后一项", LogLevel::Warning);
    return false;
}

bool AutomationEngine::_click_all_matching_elements(const std::string& locator, const std::string& fallback_locator,
                                                    double gap_seconds, const std::string& step_name) {
    auto d = driver();
    std::string xpath = text::trim(locator);
    // The fallback replaces a blank locator only. If the main locator is set but matches nothing,
    // the fallback is not searched, unlike in _js_click_last_match.
    if (xpath.empty()) xpath = text::trim(fallback_locator);
    if (!d || xpath.empty()) return false;
    double gap = gap_seconds;
    // Zero means the default of 0.35 seconds, and anything else below 0.05 is raised to it, so
    // 0.01 and -1 both give 0.05.
    if (gap == 0) gap = 0.35;
    if (gap < 0.05) gap = 0.05;
    auto all = d->find_all(webdriver::By::xpath(xpath));
    int clicked = 0;
    if (all) {
        // The matches are fetched once, but visibility is asked just before each click, so an
        // element hidden by an earlier click is passed over. A failed click is neither counted nor
        // followed by a pause.
        for (const Element& el : *all) {
            auto s = el.displayed();
            if (!s || !*s) continue;
            if (!d->execute("arguments[0].click();", {webdriver::Arg(el)})) continue;
            ++clicked;
            pause_plain(gap);
        }
    }
    if (clicked > 0) {
        log("✅ 【" + step_name + "】已依次点击 " + std::to_string(clicked) + " 个元素", LogLevel::Success);
        return true;
    }
    log("⚠️ 【" + step_name + "】未找到可点击元素", LogLevel::Warning);
    return false;
}

const std::vector<std::string>& AutomationEngine::_EDIT_IMAGE_HOVER_XPATHS() {
    static const std::vector<std::string> v = {
        "//div[contains(@class,'ant-flex') and contains(@class,'ant-flex-align-center') and "
        "contains(@class,'ant-flex-justify-space-between') and .//span[contains(@class,'attach-icons') and "
        "normalize-space(text())='crop'] and .//span[contains(@class,'m-left5') and normalize-space(text())='编辑图片'] and "
        ".//i[contains(@class,'icon_down')]]",
        "//a[contains(@class,'img-options-action-btn') and .//span[normalize-space(text())='编辑图片']]",
    };
    return v;
}

// The visibility check and the click both walk this list in order, so an added pattern serves
// both. The last pattern climbs from the text back to the enclosing menu item.
const std::vector<std::string>& AutomationEngine::_CLEAR_IMAGE_MENU_XPATHS() {
    static const std::vector<std::string> v = {
        "//span[contains(@class,'ant-dropdown-menu-title-content')]//div[contains(@class,'ant-flex') and "
        "contains(@class,'ant-flex-align-center') and .//span[normalize-space(text())='清空图片']]",
        "//span[contains(@class,'ant-dropdown-menu-title-content')]//span[normalize-space(text())='清空图片']",
        "//li[contains(@class,'ant-dropdown-menu-item')]//span[normalize-space(text())='清空图片']/ancestor::li[1]",
    };
    return v;
}

// Tries the step's own locators first and then the built-in patterns, stopping at the first that
// can be hovered. Duplicates are dropped after trimming so that the same failing hover is not
// repeated.
bool AutomationEngine::_hover_edit_image_trigger(const std::string& locator, const std::string& fallback_locator,
                                                 double wait_time) {
    std::vector<std::string> candidates;
    auto add = [&](const std::string& x) {
        const std::string t = text::trim(x);
        if (!t.empty() && std::find(candidates.begin(), candidates.end(), t) == candidates.end()) candidates.push_back(t);
    };
    add(locator);
    add(fallback_locator);
    for (const std::string& x : _EDIT_IMAGE_HOVER_XPATHS()) add(x);
    auto b = browser;
    for (const std::string& x : candidates) {
        if (b && b->hover_element(Locator::by_xpath(x), wait_time)) {
            log("   ✅ 悬停成功", LogLevel::Success);
            return true;
        }
    }
    log("   ❌ 悬停失败", LogLevel::Error);
    return false;
}

bool AutomationEngine::_clear_image_menu_item_visible() {
    auto b = browser;
    for (const std::string& x : _CLEAR_IMAGE_MENU_XPATHS()) {
        if (b && b->element_is_visible(x, 0.35, "xpath")) {
            log("   ✅ 清空图片按钮可见", LogLevel::Success);
            return true;
        }
    }
    log("   ❌ 清空图片按钮不可见", LogLevel::Error);
    return false;
}

bool AutomationEngine::_click_clear_image_menu_item() {
    auto b = browser;
    for (const std::string& x : _CLEAR_IMAGE_MENU_XPATHS())
        if (b && b->js_click_element(Locator::by_xpath(x), 1)) return true;
    return false;
}

// The handlers keep a plain pointer to the engine, so it must stay at its address while they can
// be called. Step records reach the actions by these names, and changing one cuts those records
// off.
void register_loop_actions(AutomationEngine& engine) {
    auto& table = engine.action_table();
    AutomationEngine* e = &engine;
    table.add("循环点击直到成功", [e](const StepCall& c) { return click_until_closed(*e, c); }, true);
    table.add("循环批量编辑", [e](const StepCall& c) { return loop_batch_edit(*e, c); }, true);
    table.add(
        "重复点击首个匹配直到消失",
        [e](const StepCall& c) {
            const Json& r = c.record();
            long long rounds = 50;
            Json raw = r.value("action_value", Json());
            // A blank action_value counts as unset and max_rounds is read instead. Text that is no
            // whole number gives 50 rounds, and an invalid action_value does not fall through to
            // max_rounds.
            if (raw.is_null() || (raw.is_string() && text::trim(raw.get<std::string>()).empty()))
                raw = r.value("max_rounds", Json());
            if (!raw.is_null() && !(raw.is_string() && text::trim(raw.get<std::string>()).empty())) {
                const auto n = value::to_whole_number(raw);
                rounds = n ? *n : 50;
            }
            return step_result(e->_repeat_click_first_until_gone(step_text(r, "locator"), rounds, c.step_name));
        },
        true);
    table.add(
        "JS点击最后一个",
        [e](const StepCall& c) {
            const Json& r = c.record();
            return step_result(e->_js_click_last_match(step_text(r, "locator"), step_text(r, "fallback_locator"), c.step_name));
        },
        true);
    table.add(
        "依次点击所有匹配元素",
        [e](const StepCall& c) {
            const Json& r = c.record();
            double gap = 0.35;
            const std::string t = text::trim(c.action_value);
            if (!t.empty()) {
                const auto n = value::to_number(Json(t));
                if (n) gap = *n;
            }
            return step_result(
                e->_click_all_matching_elements(step_text(r, "locator"), step_text(r, "fallback_locator"), gap, c.step_name));
        },
        true);
    table.add("悬停并点击清空图片", [e](const StepCall& c) { return hover_clear_image(*e, c); }, true);
}

}  // namespace quorrel::engine

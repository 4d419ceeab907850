// The element actions of the browser session: hover, hover-and-click, click with its fallback
// chain, script click, text entry (script write for long texts and controlled inputs), native
// selects, scrolling, random delays and screenshots. Every action answers with a truth value and
// writes its lines to the diagnostic log.
#include "foundation/browser_automation.h"
#include "foundation/browser_wait.h"
#include "foundation/webdriver/keys.h"
#include "foundation/diag_log.h"
#include "foundation/element_click.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace quorrel {

namespace {

using Clock = std::chrono::steady_clock;

using browser_wait::pause_seconds;


// A failed WebDriver command inside an action, carried to the action's error handling.
struct ActionError : std::runtime_error {
    // The base class is built before the member, so e.describe() reads the error while it is still
    // whole and the move comes after. Keeping the error itself lets click_element tell a stale
    // element from other failures by its kind.
    explicit ActionError(webdriver::Error e) : std::runtime_error(e.describe()), error(std::move(e)) {}
    webdriver::Error error;
};

// Unwraps a command's result: the value is moved out, a failure becomes an ActionError. An action
// can so chain commands without a check after each one and leave the failure to its catch block.
template <class T>
T take(webdriver::Result<T> r) {
    if (!r) throw ActionError(r.error());
    return std::move(*r);
}

void take(webdriver::Status st) {
    if (!st) throw ActionError(st.error());
}

// Stands in for a command's error when driver() yields no session. It has the kind and code of a
// lost session, so both cases can be handled alike.
webdriver::Error no_driver() {
    webdriver::Error e;
    e.kind = webdriver::ErrorKind::InvalidSessionId;
    e.code = "invalid session id";
    e.message = "浏览器未启动";
    return e;
}

std::string describe(const std::exception& e) { return e.what(); }

// Recognises a lost session by its text, for errors that reach a handler only as a message.
// Lower-casing first makes "Invalid Session ID" count too.
bool is_invalid_session(const std::string& error_text) {
    return text::to_lower(error_text).find("invalid session id") != std::string::npos;
}

// The text's first n characters, "(空)" for an empty text.
std::string first_chars(const std::string& s, size_t n) { return s.empty() ? std::string("(空)") : text::char_prefix(s, n); }

// 0.456 gives "0.46". snprintf stops at the buffer's end, so a huge value is cut and cannot
// overrun it.
std::string two_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Calls click() on the element itself with no pointer position involved, so it also reaches an
// element that is hidden or covered.
constexpr const char* kScriptClick = "arguments[0].click();";

// Smooth scrolling goes on after the script has returned, which is why scroll_to_element pauses
// for half a second. The next script asks for no smooth movement, and the hover actions follow it
// with only 0.03 or 0.05 s.
constexpr const char* kScrollSmoothCentre = "arguments[0].scrollIntoView({behavior: 'smooth', block: 'center'});";
constexpr const char* kScrollCentreNearest = "arguments[0].scrollIntoView({block: 'center', inline: 'nearest'});";

// The script value write. Arguments: element, text, clear flag, whether the input event carries
// the text as its data.
constexpr const char* kSetInputValueScript = R"JS(
var el = arguments[0], text = String(arguments[1]), clearFirst = !!arguments[2], withData = !!arguments[3];
if (!el || !el.tagName) return false;
var tag = String(el.tagName).toUpperCase();
if (tag !== 'INPUT' && tag !== 'TEXTAREA') return false;
var proto = tag === 'TEXTAREA' ? window.HTMLTextAreaElement.prototype : window.HTMLInputElement.prototype;
var desc = Object.getOwnPropertyDescriptor(proto, 'value');
var setter = desc && desc.set;
function nativeWrite(v) {
  var before = String(el.value);
  if (setter) { setter.call(el, v); } else { el.value = v; }
  // A controlled input's framework compares the value with the one its tracker last saw and
  // ignores the event when they agree. The prototype setter leaves the tracker alone; should the
  // tracker have followed the write anyway (plain assignment), it is put back to the old value
  // so that the events below count as a change and the framework keeps the new value.
  var tracker = el._valueTracker;
  if (tracker && typeof tracker.setValue === 'function' && before !== String(v)) {
    try { if (String(tracker.getValue()) === String(v)) tracker.setValue(before); } catch (e) {}
  }
}
try { el.focus(); } catch (e) {}
if (clearFirst) {
  try { nativeWrite(''); el.dispatchEvent(new Event('input', {bubbles: true})); } catch (e) {}
}
nativeWrite(text);
var sent = false;
try {
  var init = {bubbles: true, cancelable: true, inputType: 'insertFromPaste'};
  if (withData) init.data = text;
  el.dispatchEvent(new InputEvent('input', init));
  sent = true;
} catch (e) {}
if (!sent) el.dispatchEvent(new Event('input', {bubbles: true}));
el.dispatchEvent(new Event('change', {bubbles: true}));
try { el.blur(); } catch (e) {}
return true;
)JS";

// An element's tag name and, for an input, its type (the property: "text" when the markup has none).
constexpr const char* kTagAndInputTypeScript = R"JS(
var el = arguments[0];
var tag = String(el.tagName || '').toLowerCase();
return [tag, tag === 'input' ? String(el.type || '') : ''];
)JS";

// Input types that never get a bulk script write.
constexpr std::array<const char*, 8> kNoBulkInputTypes = {"file", "button", "submit", "reset",
                                                          "checkbox", "radio", "hidden", "image"};

// The comparison is exact, so the type must arrive in lower case, as input_text passes it.
bool is_no_bulk_type(const std::string& type) {
    return std::any_of(kNoBulkInputTypes.begin(), kNoBulkInputTypes.end(), [&](const char* t) { return type == t; });
}

}  // namespace

// ---- scrolling, delays, screenshots ----

void BrowserAutomation::scroll_to_element(const webdriver::Element& element) {
    // A failed scroll is logged and goes no further: the clicks and the text entry carry on and
    // try the element where it stands.
    try {
        auto session = driver();
        if (!session) throw ActionError(no_driver());
        take(session->execute(kScrollSmoothCentre, {element}));
        pause_seconds(0.5);
    } catch (const std::exception& e) {
        diag::warning("滚动到元素失败: " + describe(e));
    }
}

void BrowserAutomation::random_delay(double min_seconds, double max_seconds) {
    // The bounds may come in either order: (3, 1) draws from the same range as (1, 3).
    double lo = std::min(min_seconds, max_seconds), hi = std::max(min_seconds, max_seconds);
    // The distribution needs a finite range, so an infinite bound turns the whole delay into 0.
    if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = 0;
    // One generator per thread, seeded on that thread's first call, so concurrent callers share no
    // state and need no lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    double delay = lo == hi ? lo : std::uniform_real_distribution<double>(lo, hi)(rng);
    diag::debug("延迟 " + two_decimals(delay) + " 秒");
    pause_seconds(delay);
}

fs::path BrowserAutomation::screenshot_path_for(const std::string& filename) {
    // Both separators count, so that a name written on another system is cut the same way.
    std::string base = filename;
    // Only the part after the last separator is kept: "a/b\c.png" gives "c.png". A name that ends
    // in a separator, such as "shots/", leaves nothing and takes the default name below.
    if (auto cut = base.find_last_of("/\\"); cut != std::string::npos) base = base.substr(cut + 1);
    if (text::is_blank(base) || base == "." || base == "..") base = "screenshot.png";
    return fs::path("screenshots") / base;
}

bool BrowserAutomation::take_screenshot(const std::string& filename) {
    try {
        const fs::path dir = "screenshots";
        // With an error code the directory calls report a failure instead of throwing, so the
        // message below can name the directory. The path is relative and depends on the process's
        // working directory.
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) {
            fs::create_directory(dir, ec);
            if (ec) throw std::runtime_error("无法创建目录 " + dir.string() + ": " + ec.message());
        }
        const fs::path screenshot_path = screenshot_path_for(filename);
        auto session = driver();
        if (!session) throw ActionError(no_driver());
        // The picture is fetched before the file is opened. Opening truncates, so in the other
        // order a failed capture would already have emptied an earlier screenshot of the same
        // name.
        std::string png = take(session->screenshot_png());
        {
            // The stream has a scope of its own so that the file is closed before the success line
            // names it.
            std::ofstream out(screenshot_path, std::ios::binary | std::ios::trunc);
            if (!out) throw std::runtime_error("无法写入 " + screenshot_path.string());
            out.write(png.data(), static_cast<std::streamsize>(png.size()));
            if (!out) throw std::runtime_error("写入失败 " + screenshot_path.string());
        }
        diag::info("✅ 截图已保存: " + screenshot_path.string());
        return true;
    } catch (const std::exception& e) {
        diag::error("截图失败: " + describe(e));
        return false;
    }
}

// ---- hover ----

bool BrowserAutomation::hover_element(const Locator& locator, double wait_time) {
    // A visible match of the XPath is preferred, and the general look-up steps in only when there
    // is none. A locator without an XPath goes straight to the general look-up, and its find is
    // not tested for visibility here.
    try {
        diag::info("🔍 正在查找要悬停的元素...");
        if (!locator.xpath.empty()) diag::info("   XPath: " + text::char_prefix(locator.xpath, 80) + "...");
        std::optional<webdriver::Element> el;
        if (!locator.xpath.empty()) el = find_first_visible_by_xpath(locator.xpath, wait_time);
        if (!el) {
            el = find_element_safe(locator, wait_time);
            if (el && !locator.xpath.empty()) {
                auto shown = el->displayed();
                // A display state that cannot be read counts as hidden. The rescan's answer
                // replaces the element even when it is empty, so a hidden match ends as "not
                // found" instead of being hovered.
                if (!shown || !*shown) el = find_first_visible_by_xpath(locator.xpath, wait_time);
            }
        }
        if (!el) {
            diag::error("❌ 未找到要悬停的元素");
            return false;
        }
        diag::info("✅ 找到元素: " + take(el->tag_name()));
        auto session = driver();
        if (!session) throw ActionError(no_driver());
        take(session->execute(kScrollCentreNearest, {*el}));
        pause_seconds(0.05);
        // Up to 1 s for the element to show; a time-out is not an error.
        const auto until = browser_wait::deadline_after(1.0);
        while (true) {
            auto shown = el->displayed();
            if (shown && *shown) break;
            if (Clock::now() >= until) break;
            pause_seconds(0.1);
        }
        diag::info("🖱️ 正在执行鼠标悬停...");
        take(session->actions().move_to(*el).perform());
        diag::info("✅ 鼠标悬停成功");
        pause_seconds(0.05);
        return true;
    } catch (const std::exception& e) {
        diag::error("❌ 鼠标悬停失败: " + describe(e));
        return false;
    }
}

bool BrowserAutomation::hover_and_click_element(const std::string& xpath, double wait_time,
                                                const std::string& pre_hover_xpath, const std::string& fallback_xpath,
                                                const std::string& fallback_pre_hover_xpath, double hover_pause) {
    // Times that are not finite get defaults, 3 s for the wait and 0.05 s for the pause. The pause
    // is then raised to at least 0.03 s, so 0 becomes 0.03.
    const double wait = std::isfinite(wait_time) ? wait_time : 3.0;
    const double pause = std::max(std::isfinite(hover_pause) ? hover_pause : 0.05, 0.03);
    const std::string target = text::trim(xpath), pre = text::trim(pre_hover_xpath);
    const std::string fb_target = text::trim(fallback_xpath), fb_pre = text::trim(fallback_pre_hover_xpath);

    // Each entry is one complete attempt, tried in order until one succeeds. Pre-hover P, target T
    // and fallback target F without its own pre-hover give (P, T), (P, F). When the fallback
    // target is missing or equal to T, a different fallback pre-hover Q gives (P, T), (Q, T)
    // instead.
    std::vector<std::pair<std::string, std::string>> plan;  // (pre-hover, target)
    if (!target.empty()) plan.emplace_back(pre, target);
    if (!fb_target.empty() && fb_target != target) plan.emplace_back(fb_pre.empty() ? pre : fb_pre, fb_target);
    else if (!fb_pre.empty() && fb_pre != pre && !target.empty()) plan.emplace_back(fb_pre, target);
    if (plan.empty()) {
        diag::error("❌ 悬停并点击：缺少主点击定位");
        return false;
    }

    // The second look-up gets a whole number of seconds from 1 to 6: a wait of 3.7 gives 3, 0.4
    // gives 1 and 20 gives 6. The visible look-up before it uses the wait as it stands.
    const double whole_timeout = std::floor(std::clamp(wait, 1.0, 6.0));
    auto locate = [&](const std::string& loc) -> std::optional<webdriver::Element> {
        if (auto el = find_first_visible_by_xpath(loc, wait)) return el;
        return find_element_safe(Locator::by_xpath(loc), whole_timeout);
    };
    const auto ms = [](double s) { return std::chrono::milliseconds(static_cast<long long>(std::llround(s * 1000))); };

    std::string last_error;
    for (const auto& [pre_loc, target_loc] : plan) {
        try {
            auto session = driver();
            if (!session) throw ActionError(no_driver());
            if (!pre_loc.empty()) {
                auto pre_el = locate(pre_loc);
                if (!pre_el) throw std::runtime_error("pre_hover 未找到: " + text::char_prefix(pre_loc, 60) + "...");
                // Both elements must be found before the pointer moves, so a target that cannot be
                // found fails this entry without anything having been hovered.
                auto target_el = locate(target_loc);
                if (!target_el) throw std::runtime_error("点击目标未找到: " + text::char_prefix(target_loc, 60) + "...");
                take(session->execute(kScrollCentreNearest, {*pre_el}));
                pause_seconds(0.03);
                take(session->execute(kScrollCentreNearest, {*target_el}));
                pause_seconds(0.03);
                // One perform() carries the hover, the pauses, the move and the click. No look-up
                // or script comes between them, so a menu opened by the hover has no extra delay
                // in which to close.
                take(session->actions()
                         .move_to(*pre_el)
                         .pause(ms(pause))
                         .move_to(*target_el)
                         .pause(ms(pause))
                         .click()
                         .perform());
            } else {
                auto target_el = locate(target_loc);
                if (!target_el) throw std::runtime_error("点击目标未找到: " + text::char_prefix(target_loc, 60) + "...");
                take(session->execute(kScrollCentreNearest, {*target_el}));
                pause_seconds(0.03);
                take(session->actions().move_to(*target_el).pause(ms(pause)).click().perform());
            }
            diag::info("✅ 悬停并点击成功");
            return true;
        } catch (const std::exception& e) {
            // A failure ends only this entry and the loop goes on with the next. The message is
            // kept because the final error line quotes the last one.
            last_error = describe(e);
            diag::warning("⚠️ 悬停并点击失败: " + last_error);
        }
    }
    diag::error("❌ 悬停并点击最终失败: " + last_error);
    return false;
}

// ---- clicks ----

bool BrowserAutomation::click_element(const Locator& locator, double wait_time, bool wait_for_new_tab, int retry,
                                      bool skip_if_not_found, bool skip_js_fallback, const ClickEffect& took_effect) {
    // Makes up to `retry` attempts, each locating the element afresh, and then at most one script
    // click. took_effect, when given, is asked between clicks because a second click on a toggle
    // would undo the first. The CSS selector counts as the locator only when there is no XPath.
    const bool by_css = locator.xpath.empty() && !locator.css.empty();
    // The search for a displayed copy gets at least 0.8 s: a wait_time of 0.2 gives 0.8, while 3
    // stays 3.
    const double visible_rescan_wait = std::max(wait_time, 0.8);
    // Whether a click command went out: after one, a toggle's effect decides about the next.
    bool click_sent = false;
    // Whether a script click went unanswered by the select it belongs to: the last script click
    // then counts only when the select answers it.
    bool script_click_unanswered = false;
    // The effect check's answer; `unread` when the check itself fails.
    auto read_effect = [&](bool unread) {
        // A stop is itself a std::exception, so it has to be rethrown ahead of the wider catch,
        // which would otherwise turn it into an answer.
        try {
            return took_effect();
        } catch (const AutomationAborted&) {
            throw;
        } catch (const std::exception&) {
        }
        return unread;
    };
    // Before a click has gone out, an effect cannot come from this call, so the answer is false
    // without asking. A check that fails also counts as "no effect", which lets the next attempt
    // go ahead.
    auto effect_is_there = [&] {
        if (!took_effect || !click_sent) return false;
        const bool there = read_effect(false);
        if (there) diag::info("ℹ️ 点击已生效，不再补点（切换类按钮再点会切回）");
        return there;
    };
    // Reads a failed check the other way round: it counts as "effect there", so an unreadable
    // state does not bring on another click. Without took_effect nothing is ever reported missing.
    auto effect_is_missing = [&] {
        if (!took_effect) return false;
        const bool there = read_effect(true);
        if (!there) diag::warning("⚠️ 点击未生效（可能点到了其他元素），尝试使用 JavaScript...");
        return !there;
    };

    auto script_click = [&](const webdriver::Element& el) {
        auto session = driver();
        if (!session) throw ActionError(no_driver());
        take(session->execute(kScriptClick, {el}));
        diag::info("✅ 使用 JavaScript 点击成功");
    };

    // With a retry of 0 or less the loop body does not run, and the call goes straight to the
    // closing steps after it.
    for (int attempt = 1; attempt <= retry; ++attempt) {
        // An earlier attempt may have clicked and still ended in an error, so the effect is
        // checked before the element is clicked again.
        if (effect_is_there()) return true;
        try {
            // 1. Locate. The element's state is read once per look and reused until the page
            // may have moved on (a scroll, a pause).
            std::optional<webdriver::Element> el;
            ElementState state;
            // A first look by page script reads the element's state and, when it is shown,
            // starts the scroll into view in the same round trip; nothing there yet falls back
            // to the waiting look-up.
            std::optional<LocatedForClick> first_look;
            if (!by_css && !locator.xpath.empty()) first_look = _locate_for_click(locator.xpath);
            if (first_look) {
                el = first_look->element;
                state = first_look->state;
                if (state.hidden_or_empty()) {
                    // Dropping the first look also drops its scroll report, so step 3 scrolls
                    // whichever element is held by then. If the search finds no displayed copy,
                    // the hidden element stays the candidate.
                    first_look.reset();
                    if (auto shown = find_first_visible_by_xpath(locator.xpath, visible_rescan_wait)) el = shown;
                }
            } else if (by_css) {
                auto all = find_elements_safe(locator, wait_time);
                for (const auto& candidate : all) {
                    auto shown = candidate.displayed();
                    if (shown && *shown) {
                        el = candidate;
                        break;
                    }
                }
                // Without a displayed match the first one is taken although it is not shown. Only
                // an empty list leads to the single look-up with its own wait.
                if (!el && !all.empty()) el = all.front();
                if (!el) el = find_element_safe(locator, wait_time);
            } else {
                el = find_element_safe(locator, wait_time);
                if (el && !locator.xpath.empty() && (state = _element_state(*el)).hidden_or_empty()) {
                    if (auto shown = find_first_visible_by_xpath(locator.xpath, visible_rescan_wait)) el = shown;
                }
            }

            // 2. Nothing found.
            if (!el) {
                // Only the first attempt may skip. An element that goes missing later was there
                // before, perhaps in a page that is being redrawn, and gets the usual retries.
                if (attempt == 1 && skip_if_not_found) {
                    diag::info("ℹ️ 未找到元素（可能不存在），跳过重试");
                    return false;
                }
                // With a single attempt there is no retry to wait for, so control leaves the loop
                // at once for the closing steps.
                if (retry <= 1) break;
                diag::warning("未找到元素，重试 " + std::to_string(attempt) + "/" + std::to_string(retry));
                _sleep_interruptible(1.0);
                continue;
            }

            // 3. Into view; a hidden copy gets a displayed re-scan.
            if (first_look && first_look->scrolled) {
                // The page script has already started the scroll, so only the half second that
                // scroll_to_element would also allow is left to wait.
                pause_seconds(0.5);
            } else if (first_look && !first_look->scroll_error.empty()) {
                diag::warning("滚动到元素失败: " + first_look->scroll_error);
            } else {
                scroll_to_element(*el);
            }
            state = _element_state(*el);
            if (state.hidden_or_empty() && !locator.xpath.empty()) {
                if (auto shown = find_first_visible_by_xpath(locator.xpath, visible_rescan_wait)) {
                    el = shown;
                    state = _element_state(*el);
                }
            }

            // 4. Clickable wait (the state just read is the first check).
            if (!state.hidden_or_empty()) {
                // The limit is wait_time but at most 5 s. Running out is not a failure: the click
                // below is tried anyway.
                const auto until = browser_wait::deadline_after(std::min(wait_time, 5.0));
                while (true) {
                    _check_abort();
                    if (state.clickable()) break;
                    if (Clock::now() >= until) break;
                    // Sleeps no longer than the time left: with 0.05 s to go it sleeps 0.05
                    // instead of 0.12. The max() keeps a deadline that has just passed from giving
                    // a negative time.
                    _sleep_interruptible(std::min(0.12, std::max(browser_wait::seconds_left(until), 0.0)));
                    state = _element_state(*el);
                    if (Clock::now() >= until) break;
                }
            }

            // 5. Tabs before.
            size_t tabs_before = 0;
            if (wait_for_new_tab) {
                auto session = driver();
                if (!session) throw ActionError(no_driver());
                // Counted before the click, because a tab that opens at once would otherwise be
                // part of the count and step 7 would not notice it.
                tabs_before = take(session->window_handles()).size();
            }

            // 6. Click (the latest state is current: nothing ran on the page since).
            click_sent = true;
            // click_sent is already set here, since a command that reports an error may still have
            // clicked. The next attempt then asks took_effect before it clicks again.
            if (state.hidden_or_empty()) {
                script_click(*el);
            } else {
                auto session = driver();
                if (!session) throw ActionError(no_driver());
                FoundElementClick how;
                how.sleep = [this](double s) { _sleep_interruptible(s); };
                // Limited to 10 to 15 s whatever the caller's wait: 3 gives 10, 12 stays 12 and 30
                // gives 15.
                how.cover_wait_seconds = std::clamp(wait_time, 10.0, 15.0);
                how.effect_missing = effect_is_missing;
                how.effect_there = effect_is_there;
                if (take(click_found_element(*session, *el, how)) == FoundClickOutcome::unanswered) {
                    // The flag outlives this attempt. The throw takes the ordinary retry path, and
                    // if the closing script click is reached, js_click_element must see an answer
                    // before it reports success.
                    script_click_unanswered = true;
                    throw std::runtime_error("JavaScript 点击未被页面响应");
                }
            }

            // 7. New tab.
            if (wait_for_new_tab) {
                // Ten checks half a second apart, so about 5 s plus the time of the commands. A
                // missing tab does not change the result: the click went out and the answer is
                // still true. A new tab is only logged here, not switched to.
                for (int check = 0; check < 10; ++check) {
                    _check_abort();
                    auto session = driver();
                    if (!session) break;
                    auto handles = session->window_handles();
                    if (handles && handles->size() > tabs_before) {
                        diag::info("检测到新标签页：" + std::to_string(tabs_before) + " → " +
                                   std::to_string(handles->size()));
                        break;
                    }
                    _sleep_interruptible(0.5);
                }
            }
            return true;
        } catch (const AutomationAborted&) {
            // The stop must leave the loop here, as the last handler below would take it for a
            // failed click and retry.
            throw;
        } catch (const ActionError& e) {
            // Each attempt looks the element up again, so a stale reference is cured by the retry
            // itself. It differs from the other failures only in its log line.
            if (e.error.kind == webdriver::ErrorKind::StaleElementReference) {
                diag::warning("元素已失效，重试 " + std::to_string(attempt) + "/" + std::to_string(retry));
            } else {
                diag::warning("点击失败 " + std::to_string(attempt) + "/" + std::to_string(retry) + ": " + e.what());
            }
            _sleep_interruptible(1.0);
        } catch (const std::exception& e) {
            diag::warning("点击失败 " + std::to_string(attempt) + "/" + std::to_string(retry) + ": " + e.what());
            _sleep_interruptible(1.0);
        }
    }

    // The last attempt may have worked although it reported a failure, and the script click would
    // then switch a toggle back.
    if (effect_is_there()) return true;
    if (skip_js_fallback) return false;
    // The closing script click is kept for callers that expect the element to exist. With
    // skip_if_not_found the answer is false, whatever ended the attempts.
    if (!skip_if_not_found) {
        diag::warning("⚠️ 常规点击失败，最后尝试使用 JavaScript 点击...");
        return js_click_element(locator, wait_time, false, {}, script_click_unanswered);
    }
    diag::info("ℹ️ 未找到元素（可能不存在），跳过JS点击尝试");
    return false;
}

// True means that the script click ran, not that the page reacted. Only require_answer adds a
// condition: a silent answer from script_click_watched then gives false.
bool BrowserAutomation::js_click_element(const Locator& locator, double wait_time, bool visible_first,
                                         const std::function<void(const webdriver::Element&)>& before_click,
                                         bool require_answer) {
    try {
        std::optional<webdriver::Element> el;
        if (visible_first && !locator.xpath.empty()) el = find_first_visible_by_xpath(locator.xpath, wait_time);
        if (!el) el = find_element_safe(locator, wait_time);
        if (!el) {
            diag::warning("❌ JS点击失败：未找到元素");
            return false;
        }
        scroll_to_element(*el);
        auto session = driver();
        if (!session) throw ActionError(no_driver());
        // Runs after the scroll, on the very element about to be clicked. An exception from it
        // lands in the handler below, so the click is left out and the result is false.
        if (before_click) before_click(*el);
        if (require_answer) {
            if (take(script_click_watched(*session, *el)) == ScriptClickAnswer::silent) {
                diag::warning("❌ JS点击未被响应：下拉框没有打开");
                return false;
            }
        } else {
            take(session->execute(kScriptClick, {*el}));
        }
        diag::info("✅ JS点击成功");
        return true;
    } catch (const std::exception& e) {
        diag::error("❌ JS点击失败: " + describe(e));
        return false;
    }
}

// ---- text entry ----

webdriver::Result<bool> BrowserAutomation::_set_input_value_via_js(const webdriver::Element& element,
                                                                    const std::string& text, bool clear_first) {
    // There are three outcomes: true when the text was written, false when there is no session or
    // element or the script turned the element down, and an error when the command itself failed.
    // input_text takes both truth values as final and considers another route only after an error.
    auto session = driver();
    if (!session || element.empty()) return false;
    // A text above the limit is written in full all the same; only the input event goes out
    // without a copy of it.
    const bool with_data = text::char_length(text) <= INPUT_EVENT_DATA_MAX_CHARS;
    auto r = session->execute(kSetInputValueScript, {element, text, clear_first, with_data});
    if (!r) return r.error();
    return r->truthy();
}

// Long texts are written by script, others are typed, and the script write is also the fallback
// when typing fails. allow_js_fallback governs both script routes, so without it even a long text
// is typed.
bool BrowserAutomation::input_text(const Locator& locator, const std::string& text, double wait_time,
                                   bool clear_first, bool allow_js_fallback) {
    const std::string dead_session = "❌ WebDriver 会话已失效（浏览器可能已崩溃），请关闭多余页面后重试";
    // Decided once, so that the lines of this call that quote the text agree: six asterisks when
    // concealed, otherwise its first 50 characters.
    const std::string shown_text = conceal_typed_text.load() ? std::string("******") : first_chars(text, 50);
    try {
        diag::info("🔍 正在查找输入框...");
        diag::info("📝 准备输入文本: " + shown_text + "...");
        auto el = find_element_safe(locator, wait_time);
        if (!el) {
            diag::error("❌ 未找到输入框元素");
            return false;
        }
        // The tag and an input's type in one read.
        std::string tag, type;
        {
            auto session = driver();
            if (!session) throw ActionError(no_driver());
            auto kind = take(session->execute(kTagAndInputTypeScript, {*el}));
            tag = text::to_lower(kind.at(0).text());
            // The script gives an empty type for any tag but input, so the type tests below only
            // ever match inputs.
            type = text::to_lower(kind.at(1).text());
        }
        diag::info("✅ 找到元素: " + tag);
        scroll_to_element(*el);

        // Bulk write of long texts.
        const size_t text_len = text::char_length(text);
        // The length must exceed the threshold; a text of exactly that many characters is typed.
        if (allow_js_fallback && text_len > BULK_TEXT_INPUT_JS_THRESHOLD &&
            (tag == "textarea" || (tag == "input" && !is_no_bulk_type(type)))) {
            diag::info("📝 长文本（" + std::to_string(text_len) + " 字符），使用 JavaScript 一次性写入，避免逐字键入");
            auto verdict = _set_input_value_via_js(*el, text, clear_first);
            if (verdict) {
                if (*verdict) diag::info("✅ JavaScript 批量写入成功（共 " + std::to_string(text_len) + " 字符）");
                // A false verdict ends the call as well: the script ran and refused the element,
                // so typing is not tried.
                return *verdict;
            }
            const std::string err = verdict.error().describe();
            if (verdict.is(webdriver::ErrorKind::InvalidSessionId) || is_invalid_session(err)) {
                diag::error("❌ WebDriver 会话已失效（浏览器可能已崩溃或断开），请关闭多余页面后重试任务");
                return false;
            }
            diag::warning("⚠️ JavaScript 批量写入失败: " + text::char_prefix(err, 160) + "...");
            // After a failed bulk write a textarea stops here, while an input goes on to be typed
            // into below.
            if (tag == "textarea") {
                diag::error("❌ 长文本（详情 HTML）不会逐字键入（过慢且可能使页面崩溃），请检查页面是否仍有响应");
                return false;
            }
        }

        // Typing.
        std::optional<webdriver::Error> typing_error;
        std::string keys = text;
        // A failed clear skips the typing and goes straight to the fallback. A file input gets the
        // text alone, because what is sent to it is taken as a path and editing keys have no place
        // there.
        if (clear_first) {
            auto cleared = el->clear();
            if (!cleared) {
                typing_error = cleared.error();
            } else if (type == "file") {
                diag::info("🗑️ 已清空现有内容");
            } else {
                // A page framework that keeps the value in its own state (React) puts the old text
                // back after a plain clear; select-all and delete go through its key events. They
                // travel in the same key sequence as the text, ahead of it.
                keys = std::string(webdriver::keys::Control) + "a" + std::string(webdriver::keys::Null) +
                       std::string(webdriver::keys::Backspace) + text;
            }
        }
        if (!typing_error) {
            // After a clear the sequence is Control, "a", Null, Backspace, then the text. Null
            // releases Control; without it Backspace and the text would arrive as Control
            // shortcuts.
            auto typed = el->send_keys(keys);
            if (!typed) typing_error = typed.error();
            else if (clear_first && type != "file") diag::info("🗑️ 已清空现有内容");
        }
        if (!typing_error) {
            diag::info("✅ 输入成功: " + shown_text + "...");
            return true;
        }

        // Typing failed.
        const std::string err = typing_error->describe();
        if (typing_error->kind == webdriver::ErrorKind::InvalidSessionId || is_invalid_session(err)) {
            diag::error(dead_session);
            return false;
        }
        if (!allow_js_fallback) {
            diag::warning("⚠️ 常规输入失败且已禁用 JS 兜底（避免误填隐藏/占位框）: " + text::char_prefix(err, 120) + "...");
            return false;
        }
        diag::warning("⚠️ 常规输入失败: " + err + "，尝试使用 JavaScript...");
        // The clear flag can stay off, since the script assigns the whole value. Text already in
        // the field, including a part typed before the failure, is replaced and not added to.
        auto verdict = _set_input_value_via_js(*el, text, false);
        if (verdict) {
            if (*verdict) diag::info("✅ 使用 JavaScript 输入成功: " + shown_text + "...");
            return *verdict;
        }
        const std::string js_err = verdict.error().describe();
        if (verdict.is(webdriver::ErrorKind::InvalidSessionId) || is_invalid_session(js_err)) {
            diag::error(dead_session);
            return false;
        }
        diag::error("❌ JavaScript 输入也失败: " + js_err);
        return false;
    } catch (const std::exception& e) {
        const std::string err = describe(e);
        // Only the message is at hand here, so a lost session is told by its text and not by the
        // error's kind.
        if (is_invalid_session(err)) {
            diag::error(dead_session);
            return false;
        }
        diag::error("❌ 输入文本失败: " + err);
        return false;
    }
}

// ---- native selects ----

bool BrowserAutomation::select_dropdown(const Locator& locator, const std::string& value, double wait_time) {
    try {
        auto el = find_element_safe(locator, wait_time);
        if (!el) return false;
        const std::string tag = text::to_lower(take(el->tag_name()));
        // Only a native select has option elements to choose from. Another element gets a single
        // click and the answer true without `value` being used, so picking the entry is left to
        // the caller.
        if (tag != "select") {
            take(el->click());
            diag::info("✅ 已点击下拉菜单");
            return true;
        }
        auto options = take(el->find_all(webdriver::By::tag_name("option")));
        auto choose = [&](const webdriver::Element& option) {
            // In a select that allows several choices a click on a selected option would deselect
            // it, so such an option is left alone. When the state cannot be read, the option is
            // clicked.
            auto selected = option.selected();
            if (!selected || !*selected) take(option.click());
        };
        // By visible text.
        for (const auto& option : options) {
            // The match is exact, and the first of several equal texts wins. All texts are
            // compared before any value attribute, so a text match late in the list beats a value
            // match early in it. An option whose text cannot be read is passed over.
            auto t = option.text();
            if (t && *t == value) {
                choose(option);
                diag::info("✅ 已选择: " + value);
                return true;
            }
        }
        // By value attribute.
        for (const auto& option : options) {
            auto v = option.attribute("value");
            // The attribute may be absent even when the read succeeds, hence the has_value() test
            // before the inner text is compared.
            if (v && v->has_value() && **v == value) {
                choose(option);
                diag::info("✅ 已选择: " + value);
                return true;
            }
        }
        // By position from 0 (a whole number, surrounding blanks allowed).
        const std::string trimmed = text::trim(value);
        if (!trimmed.empty()) {
            size_t pos = 0;
            bool digits = true;
            // One leading sign is allowed, and the length test below rejects a sign with nothing
            // after it.
            if (trimmed[0] == '+' || trimmed[0] == '-') pos = 1;
            if (pos >= trimmed.size()) digits = false;
            for (size_t i = pos; i < trimmed.size(); ++i)
                if (trimmed[i] < '0' || trimmed[i] > '9') digits = false;
            // At most nine digits keep std::stoll within its range, so it cannot throw for a
            // number that is too large. " 2 " and "+2" both pick the third option, while "-1"
            // passes the digit test and is turned down by the range test.
            if (digits && trimmed.size() - pos <= 9) {
                long long index = std::stoll(trimmed);
                if (index >= 0 && static_cast<size_t>(index) < options.size()) {
                    choose(options[static_cast<size_t>(index)]);
                    diag::info("✅ 已选择索引: " + value);
                    return true;
                }
            }
        }
        diag::error("❌ 选择下拉菜单失败: 找不到选项 " + value);
        return false;
    } catch (const std::exception& e) {
        diag::error("❌ 选择下拉菜单失败: " + describe(e));
        return false;
    }
}

}  // namespace quorrel

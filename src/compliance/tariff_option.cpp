/*
 * Makes the page's 报价是否含关税 radio group match the engine's include_tax setting. The entry point,
 * _select_tariff_quote_option, scrolls the compliance section into view, finds the group, clicks
 * the wanted choice and reads the checked value back, so success rests on what the page shows and
 * not on a click having been sent. Scripts run in the page do the lookups, with XPath as a second
 * way to the group. The radio's value, "1" or "2", drives the choice, while the Chinese label goes
 * only into the log. Nothing found is kept between calls, since the page can redraw its elements.
 */
#include "compliance/tariff_option.h"

#include "compliance/page_lookup.h"
#include "foundation/text_util.h"

#include <algorithm>

namespace quorrel::compliance {

using engine::LogLevel;

namespace {

// One root after another (the section, the qualification container, the body): the group of
// the 报价是否含关税 label, else the last group holding both choice texts; a root's group counts
// only when it is visible.
constexpr const char* kFindGroup = R"JS(
const shown = (el) => {
  if (!el) return false;
  const cs = getComputedStyle(el);
  if (cs.display === 'none' || cs.visibility === 'hidden') return false;
  const b = el.getBoundingClientRect();
  return b.width > 0 && b.height > 0;
};
const flat = (s) => (s || '').replace(/\s+/g, '');
const roots = [document.getElementById('complianceInfo'),
               document.querySelector('.qualification-module-container'), document.body];
for (const root of roots) {
  if (!root) continue;
  let group = null;
  for (const l of root.querySelectorAll('label')) {
    if (flat(l.textContent).indexOf('报价是否含关税') < 0) continue;
    const item = l.closest('.ant-form-item-row') || l.closest('.ant-form-item');
    const g = item && item.querySelector('.ant-radio-group');
    if (g) { group = g; break; }
  }
  if (!group) {
    const all = root.querySelectorAll('.ant-radio-group');
    for (let i = all.length - 1; i >= 0; i--) {
      const t = all[i].textContent || '';
      if (t.indexOf('含关税报价') >= 0 && t.indexOf('不含关税') >= 0) { group = all[i]; break; }
    }
  }
  if (group && shown(group)) return group;
}
return null;
)JS";

// Reads the choice from Ant Design's checked class on the wrapper label, not from the input's own
// checked property, so it reports what the component displays. An empty string means that no
// checked wrapper holds a radio with a value.
constexpr const char* kCheckedValue = R"JS(
const g = arguments[0];
for (const l of g.querySelectorAll('label.ant-radio-wrapper-checked')) {
  for (const i of l.querySelectorAll("input[type='radio']")) {
    const v = (i.value || '').trim();
    if (v) return v;
  }
}
return '';
)JS";

// Matches the trimmed value exactly and returns three click targets for that choice: the whole
// label, the round dot and the text span. Dot and text may be null, but the label is set whenever
// a record comes back; no match gives null.
constexpr const char* kChoiceOf = R"JS(
const want = arguments[1];
for (const l of arguments[0].querySelectorAll('label.ant-radio-wrapper')) {
  const i = l.querySelector("input[type='radio']");
  if (i && (i.value || '').trim() === want) {
    const dot = l.querySelector('span.ant-radio');
    const text = Array.from(l.children).find((c) => c.tagName === 'SPAN' && !c.classList.contains('ant-radio'));
    return {label: l, dot: dot || null, text: text || null};
  }
}
return null;
)JS";

// Last resort after the ordinary clicks. Repeating the click on label and input is harmless
// because a radio, unlike a checkbox, does not switch off when clicked again; the input and change
// events reach listeners that the clicks alone did not.
constexpr const char* kSyntheticClick = R"JS(
const l = arguments[0];
const i = l.querySelector("input[type='radio']");
l.scrollIntoView({block: 'center', behavior: 'instant'});
l.click();
if (i) {
  i.click();
  i.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
  i.dispatchEvent(new Event('input', {bubbles: true}));
  i.dispatchEvent(new Event('change', {bubbles: true}));
}
return true;
)JS";

// Clicks every visible navigation candidate whose text, with whitespace removed, starts with one
// of the two names, then scrolls to the section. Wrappers match too, as textContent includes that
// of their descendants. The result is true even when no section exists, so it only tells that the
// script ran.
constexpr const char* kScrollSection = R"JS(
const shown = (el) => {
  const cs = getComputedStyle(el);
  if (cs.display === 'none' || cs.visibility === 'hidden') return false;
  const b = el.getBoundingClientRect();
  return b.width > 0 && b.height > 0;
};
const flat = (s) => (s || '').replace(/\s+/g, '');
const names = ['合规信息', 'Compliance'];
const seen = new Set();
const candidates = Array.from(document.querySelectorAll(
    "a, button, div, span, li, [class*='anchor'], [class*='nav-item'], [class*='side-nav'] *"));
for (const el of candidates) {
  if (seen.has(el)) continue;
  seen.add(el);
  const t = flat(el.textContent);
  if (!names.some((n) => t === n || t.startsWith(n))) continue;
  if (!shown(el)) continue;
  try { el.click(); } catch (e) {}
}
const anchor = document.querySelector('[href="#complianceInfo"], [data-anchor="complianceInfo"]');
if (anchor && shown(anchor)) { try { anchor.click(); } catch (e) {} }
let section = document.getElementById('complianceInfo')
    || document.querySelector('.qualification-module-container');
if (!section) {
  section = Array.from(document.querySelectorAll('[id]'))
      .find((el) => el.id.toLowerCase().indexOf('compliance') >= 0) || null;
}
if (section) section.scrollIntoView({block: 'center', behavior: 'instant'});
return true;
)JS";

// Ordered from narrow to wide: two paths within each of the two section containers, then two over
// the whole page, six in all. The list is built once, on the first call.
const std::vector<std::string>& group_xpaths() {
    static const std::vector<std::string> paths = [] {
        const std::string by_item =
            "//label[contains(normalize-space(.),'报价是否含关税')]/ancestor::div[contains(@class,'ant-form-item')][1]"
            "//div[contains(@class,'ant-radio-group')]";
        // Starts from the row and looks down for the label, so it does not depend on which
        // ancestor of the label is nearest.
        const std::string by_row =
            "//div[contains(@class,'ant-form-item-row')][.//label[contains(normalize-space(.),'报价是否含关税')]]"
            "//div[contains(@class,'ant-radio-group')]";
        std::vector<std::string> out;
        for (const char* section : {"//div[@id='complianceInfo']", "//div[contains(@class,'qualification-module-container')]"}) {
            out.push_back(section + by_item);
            out.push_back(section + by_row);
        }
        out.push_back(by_item);
        // Does without the question's label and recognises the group by its choice texts, so it
        // comes last.
        out.push_back("//div[contains(@class,'ant-radio-group')][.//span[contains(normalize-space(.),'含关税报价')] and "
                      ".//span[contains(normalize-space(.),'不含关税')]]");
        return out;
    }();
    return paths;
}

}  // namespace

Session* TariffOption::session(Session* given) const { return given ? given : engine_.driver().get(); }

bool TariffOption::_tariff_quote_option_applicable() const {
    return engine_.mode_key != "full" && engine_.mode_key != "haituo";
}

std::string TariffOption::_resolve_tariff_quote_label() const {
    return engine_._config_flag_enabled("include_tax") ? "含关税报价" : "不含关税报价";
}

// These strings must equal the value attributes of the page's radios, since both the click and the
// check afterwards compare against them.
std::string TariffOption::_tariff_radio_value_for_include_tax(bool include_tax) { return include_tax ? "2" : "1"; }

std::optional<Element> TariffOption::_find_tariff_radio_group_js(Session* driver) {
    if (!driver) return std::nullopt;
    auto r = driver->execute(kFindGroup);
    if (!r) return std::nullopt;
    return r->element();
}

// Runs the script, then the XPaths, then the script once more, which catches a group that was
// drawn in the meantime.
std::optional<Element> TariffOption::_find_tariff_radio_group(Session* driver) {
    if (!driver) return std::nullopt;
    if (auto g = _find_tariff_radio_group_js(driver)) return g;
    {
        // Held only for the XPath lookups, so that paths without a match do not each use up the
        // driver's implicit wait.
        auto zero = engine_._dom_probe_zero_implicit_wait();
        if (auto g = first_shown_of(driver, group_xpaths())) return g;
    }
    return _find_tariff_radio_group_js(driver);
}

// Empty stands for no driver, no group, a failed script or nothing checked. It never equals "1" or
// "2", so callers treat all of these as not yet selected.
std::string TariffOption::_tariff_radio_checked_value(Session* driver, const std::optional<Element>& group) {
    if (!driver || !group) return "";
    auto r = driver->execute(kCheckedValue, {*group});
    return r && !r->is_null() ? text::trim(r->text()) : "";
}

// True means that some click went through, not that the choice changed; the caller has to read the
// value back.
bool TariffOption::_click_ant_radio_in_group(Session* driver, const Element& group, const std::string& value) {
    if (!driver) return false;
    auto choice = driver->execute(kChoiceOf, {group, text::trim(value)});
    if (!choice || !choice->is_record()) return false;
    auto label = (*choice)["label"].element();
    if (!label) return false;
    (void)scroll_to_centre(driver, *label);
    engine_.clock().sleep(0.08);
    // Tries the driver's click first and a script click on the same element second; an absent dot
    // or text counts as a failure and passes on to the next target.
    auto either = [&](const std::optional<Element>& el) {
        if (!el) return false;
        if (el->click()) return true;
        return script_flag(driver, "arguments[0].click(); return true;", {*el});
    };
    if (either(label) || either((*choice)["dot"].element()) || either((*choice)["text"].element())) return true;
    return script_flag(driver, kSyntheticClick, {*label});
}

bool TariffOption::_select_tariff_quote_option(Session* given) {
    // In modes without this option there is nothing to choose, so the step counts as done and the
    // page is left untouched.
    if (!_tariff_quote_option_applicable()) return true;
    auto keep = engine_.driver();
    Session* driver = given ? given : keep.get();
    if (!driver) {
        engine_.log("❌ 选择关税报价：浏览器未连接", LogLevel::Error);
        return false;
    }
    const bool include_tax = engine_._config_flag_enabled("include_tax");
    const std::string want = _resolve_tariff_quote_label();
    const std::string want_value = _tariff_radio_value_for_include_tax(include_tax);
    engine_.log(std::string("📋 关税选项：include_tax=") + (include_tax ? "True" : "False") + " → " + want +
                " (value=" + want_value + ")");
    engine_.images()._dismiss_main_slide_video_url_modal();
    _scroll_compliance_section_into_view(driver);

    std::optional<Element> group = _find_tariff_radio_group(driver);
    // Up to three more lookups, each after scrolling down by 55% of the window height, at most 700
    // pixels: a height of 1000 gives 550, while 1400 would give 770 and is cut to 700. The second
    // retry returns to the section first, in case the scrolling went past it.
    for (int retry = 1; !group && retry <= 3; ++retry) {
        (void)driver->execute("window.scrollBy(0, Math.min(700, Math.floor(window.innerHeight * 0.55))); return true;");
        engine_.clock().sleep(0.06);
        if (retry == 2) _scroll_compliance_section_into_view(driver);
        group = _find_tariff_radio_group(driver);
    }
    if (!group) {
        engine_.log("❌ 未找到「报价是否含关税」单选组", LogLevel::Error);
        return false;
    }
    // Leaves a correct choice alone, so no needless click or change event reaches the form.
    if (_tariff_radio_checked_value(driver, group) == want_value) {
        engine_.log("✅ 关税报价已是：" + want, LogLevel::Success);
        return true;
    }
    // With include_tax on and "1" checked, an attempt clicks the radio valued "2" and succeeds
    // only once "2" is read back; otherwise it warns and tries again, three times at most.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Looks the group up afresh because a redraw makes the old element stale; if the lookup
        // fails, the earlier one is kept.
        if (auto again = _find_tariff_radio_group(driver)) group = again;
        if (!_click_ant_radio_in_group(driver, *group, want_value)) {
            engine_.log("⚠️ 第" + std::to_string(attempt) + "次点击关税选项失败", LogLevel::Warning);
            engine_.clock().sleep(0.08);
            continue;
        }
        // Gives the page time to move the checked class before it is read.
        engine_.clock().sleep(0.12);
        if (auto again = _find_tariff_radio_group(driver)) group = again;
        const std::string got = _tariff_radio_checked_value(driver, group);
        if (got == want_value) {
            engine_.log("✅ 已选择关税报价：" + want, LogLevel::Success);
            return true;
        }
        engine_.log("⚠️ 第" + std::to_string(attempt) + "次点击后仍为 value=" + (got.empty() ? "(空)" : got) + "，期望 " +
                        want_value,
                    LogLevel::Warning);
        engine_.clock().sleep(0.08);
    }
    engine_.log("❌ 未能切换到「" + want + "」（当前 value=" + _tariff_radio_checked_value(driver, group) + "）",
                LogLevel::Error);
    return false;
}

// False only without a driver or when the script fails; a page lacking the section still gives
// true, so the group lookup must decide whether the option is there.
bool TariffOption::_scroll_compliance_section_into_view(Session* given) {
    auto keep = engine_.driver();
    Session* driver = given ? given : keep.get();
    if (!driver) return false;
    auto r = driver->execute(kScrollSection);
    if (!r) return false;
    engine_.clock().sleep(0.08);
    return true;
}

}  // namespace quorrel::compliance

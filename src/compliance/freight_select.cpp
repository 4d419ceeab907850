/*
 * Takes an Ant Design select from closed to a chosen option, confirming both the opening and the
 * pick by reading the page instead of relying on the click. A caller opens the select, looks up
 * the visible dropdown itself and passes both elements to the pick. The pick reads the enabled
 * options in one script, clicks a candidate and polls the select's shown value until it holds that
 * option's label. Nothing is kept between calls, and the pauses run on the engine's clock.
 */
#include "compliance/freight_select.h"
#include "compliance/page_lookup.h"

#include "foundation/ant_select.h"
#include "foundation/text_util.h"

#include <chrono>
#include <regex>

namespace quorrel::compliance {

using engine::LogLevel;

namespace {

// A script that fails counts as false, just like one returning a falsy value, so callers go on to
// their next attempt without handling errors.
bool script_true(Session* driver, const std::string& script, const std::vector<webdriver::Arg>& args) {
    auto r = driver->execute(script, args);
    return r && r->truthy();
}

// Each run of whitespace becomes one blank before trimming and lower-casing, so labels that differ
// only in layout compare equal: "Std   Post " becomes "std post".
std::string collapse_lower(const std::string& s) {
    static const std::regex blanks("\\s+");
    return text::to_lower(text::trim(std::regex_replace(s, blanks, " ")));
}

}  // namespace

std::string freight_select_shown_value(Session* driver, const Element& root) {
    if (!driver) return "";
    auto r = driver->execute(
        "const it = arguments[0].querySelector('.ant-select-selection-item');"
        "if (!it) return '';"
        "const t = (it.textContent || '').trim();"
        "return t || (it.getAttribute('title') || '').trim();",
        {root});
    return r ? r->text() : "";
}

// A blank label is held by nothing. Without that test, find("") would match at position 0 and any
// select would pass as showing it.
bool shown_value_holds_label(const std::string& shown, const std::string& label) {
    const std::string want = collapse_lower(label);
    return !want.empty() && collapse_lower(shown).find(want) != std::string::npos;
}

bool freight_select_is_expanded(AutomationEngine& engine, Session* driver, const Element& root) {
    if (!driver) return false;
    // The attribute is asked first because it belongs to this select; the dropdown search below is
    // given no root, so it answers only whether some panel is visible.
    if (script_true(driver,
                    "const i = arguments[0].querySelector('input.ant-select-selection-search-input');"
                    "return !!i && i.getAttribute('aria-expanded') === 'true';",
                    {root}))
        return true;
    // Only asks whether a panel is there: a closed select must not wait out the implicit wait.
    auto zero = engine._dom_probe_zero_implicit_wait();
    return engine.page_widgets()._find_visible_ant_select_dropdown().has_value();
}

bool _open_haituo_freight_select_dropdown(AutomationEngine& engine, Session* driver, const Element& root) {
    if (!driver) return false;
    (void)driver->execute("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'});", {root});
    engine.clock().sleep(0.15);
    // An already open select is left alone, since another click could close it; the test after
    // each click below ends the loop for the same reason.
    if (freight_select_is_expanded(engine, driver, root)) return true;
    for (const char* css : {"input.ant-select-selection-search-input", ".ant-select-selector", ".ant-select-arrow"}) {
        auto target = root.find(webdriver::By::css(css));
        if (!target) continue;
        bool clicked = static_cast<bool>(
            driver->actions().move_to(*target).pause(std::chrono::milliseconds(80)).click().perform());
        // The script click steps in only when the pointer action reports failure. A pointer click
        // that went through but opened nothing leads to the next target instead.
        if (!clicked) clicked = script_true(driver, "arguments[0].click(); return true;", {*target});
        if (!clicked) continue;
        engine.clock().sleep(0.35);
        if (freight_select_is_expanded(engine, driver, root)) return true;
    }
    (void)driver->execute(
        "const r = arguments[0];"
        "const t = r.querySelector('.ant-select-selector') || r.querySelector('input.ant-select-selection-search-input');"
        "if (!t) return false;"
        "for (const type of ['mousedown', 'mouseup', 'click'])"
        "  t.dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: true, view: window}));"
        "return true;",
        {root});
    engine.clock().sleep(0.4);
    return freight_select_is_expanded(engine, driver, root);
}

namespace {

struct Option {
    Element el;
    Element content;  // empty when the option has none
    std::string label;
    bool active = false;
};

// One round trip gathers the options, so labels and highlight belong to the same moment. A failed
// script gives an empty list, which the pick treats as having no options.
std::vector<Option> enabled_options(Session* driver, const Element& dropdown) {
    std::vector<Option> out;
    auto r = driver->execute(
        "const opts = arguments[0].querySelectorAll('div.ant-select-item-option');"
        "const out = [];"
        "for (const o of opts) {"
        "  if (o.classList.contains('ant-select-item-option-disabled')) continue;"
        "  const c = o.querySelector('.ant-select-item-option-content');"
        "  let label = (o.textContent || '').trim() || (o.getAttribute('title') || '').trim();"
        "  if (!label && c) label = (c.textContent || '').trim();"
        "  out.push({el: o, content: c, label: label,"
        "            active: o.classList.contains('ant-select-item-option-active')});"
        "}"
        "return out;",
        {dropdown});
    if (!r) return out;
    for (const auto& item : r->items()) {
        Option o;
        if (auto el = item["el"].element()) o.el = *el;
        if (auto c = item["content"].element()) o.content = *c;
        o.label = item["label"].text();
        o.active = item["active"].truthy();
        if (!o.el.empty()) out.push_back(std::move(o));
    }
    return out;
}

// True when the select comes to show the label within the time.
bool wait_shown(AutomationEngine& engine, Session* driver, const Element& root, const std::string& label,
                double verify) {
    auto& clock = engine.clock();
    const double end = clock.now() + verify;
    while (true) {
        // The value is read before the time is tested, so a verify of 0 still gets one reading,
        // and a value arriving during the last pause is seen.
        if (shown_value_holds_label(freight_select_shown_value(driver, root), label)) return true;
        if (clock.now() >= end) return false;
        engine.clock().sleep(0.05);
    }
}

// Tries the content element, then the option itself, each by script click and, unless fast, by
// pointer click too. The pauses bound a failure: slow, up to four clicks at 0.25 + 2.0 s, about 9
// s; fast, up to two at 0.04 + 0.25 s, about 0.6 s, plus the browser calls.
bool click_option(AutomationEngine& engine, Session* driver, const Element& root, const Option& o, bool fast) {
    const double verify = fast ? 0.25 : 2.0;
    const double pause = fast ? 0.04 : 0.25;
    std::vector<Element> targets;
    if (!o.content.empty()) targets.push_back(o.content);
    targets.push_back(o.el);
    for (const Element& t : targets) {
        if (script_true(driver, "arguments[0].scrollIntoView({block: 'nearest'}); arguments[0].click(); return true;",
                        {t})) {
            engine.clock().sleep(pause);
            if (wait_shown(engine, driver, root, o.label, verify)) return true;
        }
        if (!fast) {
            if (driver->actions().move_to(t).pause(std::chrono::milliseconds(60)).click().perform()) {
                engine.clock().sleep(pause);
                if (wait_shown(engine, driver, root, o.label, verify)) return true;
            }
        }
    }
    return false;
}

}  // namespace

bool _pick_haituo_freight_template_option(AutomationEngine& engine, Session* driver, const Element& dropdown,
                                          const Element& root, const std::string& target, bool pick_first,
                                          const std::string& step_label, bool fast) {
    if (!driver) return false;
    const std::vector<Option> options = enabled_options(driver, dropdown);
    if (options.empty()) return false;
    // Trimming comes before the empty test, so a target of blanks picks like pick_first.
    const std::string want = text::trim(target);
    if (pick_first || want.empty()) {
        const Option* first = &options.front();
        for (const Option& o : options)
            if (o.active) {
                first = &o;
                break;
            }
        if (!click_option(engine, driver, root, *first, fast)) return false;
        engine.log("  ✅ 「" + step_label + "」→ 首项「" + first->label + "」", LogLevel::Success);
        return true;
    }
    const std::string needle = text::to_lower(want);
    // Options are tried in page order: "std" fits both "STD East" and "STD West", and West is
    // clicked only if East did not take.
    for (const Option& o : options) {
        if (text::to_lower(o.label).find(needle) == std::string::npos) continue;
        if (click_option(engine, driver, root, o, fast)) {
            engine.log("  ✅ 「" + step_label + "」→ 「" + o.label + "」", LogLevel::Success);
            return true;
        }
    }
    // Reached when no label holds the target and also when matching options were clicked but the
    // select never showed them.
    engine.log("  ⚠️ 未找到「" + step_label + "」匹配项「" + want + "」", LogLevel::Warning);
    return false;
}

}  // namespace quorrel::compliance

// Whether the product edit page shows (its title area), without being fooled by the
// category-mapping page before it; the waits for it before stage 2 and after 保存，下一步; the
// title input's value read by page script.
#include "engine/automation_engine.h"
#include "engine/edit_flow_util.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"
#include "foundation/dom_probes.h"

#include <algorithm>

namespace quorrel::engine {

using namespace edit_flow;

namespace {

// Built-in title locators, tried after those of the stage file. They keep the locator list from
// being empty when the stage file names none, and they go from the strict page structure to the
// loose placeholder match.
const std::vector<std::string>& builtin_title_xpaths() {
    static const std::vector<std::string> v = {
        "//div[contains(@class, 'inputContainer')]/span/span/input",
        "//div[contains(@class,'inputContainer')]//input",
        "//input[@placeholder='请输入标题']",
        "//input[contains(@placeholder,'标题')]",
    };
    return v;
}

// The container alone, with no input required inside it. It serves only the last look through
// WebDriver, after both page scripts have found nothing.
const char* const kTitleAreaMarker = "//div[contains(@class,'inputContainer')]";

// Returns the first non-blank value among the inputs that are laid out and not hidden. A hidden,
// blank or unreadable match is passed over instead of ending the search, so an empty template
// input ahead of the real one does no harm; '' means no such value was found.
const char* const kTitleValueJs = R"JS(
var sels = ['div.inputContainer input', 'div[class*="inputContainer"] input', 'input[placeholder*="标题"]',
            'input[placeholder*="title"]', 'input[placeholder*="Title"]'];
for (var i = 0; i < sels.length; i++) {
  var els = document.querySelectorAll(sels[i]);
  for (var j = 0; j < els.length; j++) {
    var el = els[j];
    try {
      var r = el.getBoundingClientRect();
      if (!(r.width > 0 && r.height > 0)) continue;
      var st = window.getComputedStyle(el);
      if (st.display === 'none' || st.visibility === 'hidden') continue;
    } catch (e) { continue; }
    var v = String(el.value || '').trim();
    if (v) return v;
  }
}
return '';
)JS";

// arguments: XPaths, title area CSS selectors.
const char* const kTitleAreaProbeJs = R"JS(
function counts(n) {
  if (!n) return false;
  var st = window.getComputedStyle(n);
  var r = n.getBoundingClientRect();
  if (st.display !== 'none' && st.visibility !== 'hidden' && r.width > 0 && r.height > 0) return true;
  return !!(n.offsetParent || (n.getClientRects && n.getClientRects().length));
}
var xs = arguments[0], css = arguments[1];
for (var i = 0; i < xs.length; i++) {
  var n = null;
  try { n = document.evaluate(xs[i], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue; }
  catch (e) { n = null; }
  if (counts(n)) return true;
}
for (var k = 0; k < css.length; k++) {
  var els = document.querySelectorAll(css[k]);
  for (var j = 0; j < els.length; j++) if (counts(els[j])) return true;
}
return false;
)JS";

// Handed to the title area script as its second argument. Unlike the value script, that script
// accepts an input with no text, so a product whose title is still blank can count as ready.
const std::vector<std::string>& title_area_selectors() {
    static const std::vector<std::string> v = {
        "div.inputContainer input",
        "div[class*=\"inputContainer\"] input",
        "input[placeholder*=\"标题\"]",
    };
    return v;
}

}  // namespace

// The step's own locators come first, then the built-in ones not already listed. Only a step named
// exactly 获取原标题 in a stage whose key contains 阶段2 is used; if it yields no locator, the next such
// stage is tried.
std::vector<std::string> AutomationEngine::_get_title_ready_locators() {
    std::vector<std::string> out;
    for (const auto& [key, stage_steps] : _iter_stages_in_order()) {
        if (key.find("阶段2") == std::string::npos || !stage_steps.is_array()) continue;
        for (const auto& step : stage_steps) {
            if (!step.is_object() || field_text(step, "name") != "获取原标题") continue;
            out = _expand_step_locators(field_text(step, "locator"), field_text(step, "fallback_locator"));
            break;
        }
        if (!out.empty()) break;
    }
    for (const auto& x : builtin_title_xpaths())
        if (std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
    return out;
}

// Without a given session, the engine's own is used, and the local shared_ptr keeps it alive for
// the whole call. "" covers a missing session, a failed script and a blank title alike, so callers
// may take only a non-empty result as proof.
std::string AutomationEngine::_read_title_input_value_js(Session* given) {
    std::shared_ptr<Session> held = given ? nullptr : driver();
    Session* d = given ? given : held.get();
    if (d == nullptr) return "";
    try {
        auto r = d->execute(kTitleValueJs);
        if (!r || !r->json().is_string()) return "";
        return text::trim(r->json().get<std::string>());
    } catch (const std::exception&) {
        return "";
    }
}

bool AutomationEngine::_is_category_mapping_flow_active(Session* d) {
    if (d == nullptr) return false;
    try {
        if (url_is_modify_category(d)) return true;
        // Both lookups are existence probes: without the zero-wait context an absent button
        // would cost the implicit wait per XPath on every poll of the edit-page waits.
        auto zero = _dom_probe_zero_implicit_wait();
        // With the button showing, the answer rests on the variant theme table having rows; the
        // button alone is not enough. Without the button, a displayed theme table is enough.
        if (_save_next_step_button_visible(d)) return attributes()._variant_theme_table_has_rows(d);
        return any_displayed(d, VARIANT_THEME_TABLE_XPATH);
    } catch (const AutomationAborted&) {
        // An abort is passed on to the caller instead of being answered as "no mapping page".
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

// The order of the tests matters: the category URL rules the edit page out at once, a filled title
// then settles it with one script call, and only after that come the mapping test and the looser
// title area probe, which accepts blank inputs.
bool AutomationEngine::_probe_product_edit_page_ready(Session* d, const std::vector<std::string>& xpaths) {
    if (d == nullptr) return false;
    try {
        if (url_is_modify_category(d)) return false;
    } catch (const std::exception&) {
        return false;
    }
    if (!_read_title_input_value_js(d).empty()) return true;
    if (_is_category_mapping_flow_active(d)) return false;
    return _probe_product_edit_page_ready_past_mapping(d, xpaths);
}

// Callers must have ruled out the mapping page just before, because nothing here tests for it. An
// empty xpaths makes each call rebuild the locator list from the stages; a caller that polls can
// pass a ready list instead.
bool AutomationEngine::_probe_product_edit_page_ready_past_mapping(Session* d, const std::vector<std::string>& xpaths) {
    if (d == nullptr) return false;
    if (!_read_title_input_value_js(d).empty()) return true;

    const std::vector<std::string> xs = xpaths.empty() ? _get_title_ready_locators() : xpaths;
    // error is filled only when the script call itself failed. A plain "not there" leaves it
    // empty, which lets the code below tell a page still loading from a lost window.
    auto probe = [&](Session* s, std::string* error) -> bool {
        auto r = s->execute(kTitleAreaProbeJs, {xs, title_area_selectors()});
        if (!r) {
            if (error) *error = r.error().describe();
            return false;
        }
        return r->json().is_boolean() && r->json().get<bool>();
    };
    try {
        std::string error;
        if (probe(d, &error)) return true;
        if (!error.empty() && is_window_loss(error) && _ensure_valid_browser_window()) {
            // The session is fetched anew after the window recovery, and the probe is repeated
            // once on it.
            auto fresh = driver();
            if (fresh && probe(fresh.get(), nullptr)) return true;
        }
    } catch (const std::exception&) {
    }

    try {
        auto zero = _dom_probe_zero_implicit_wait();
        auto found = d->find_all(webdriver::By::xpath(kTitleAreaMarker));
        if (!found) {
            // A lost window is recovered here, but this look still answers false; a polling caller
            // sees the recovered window on its next pass.
            if (is_window_loss(found.error().describe())) _ensure_valid_browser_window();
            return false;
        }
        for (const auto& el : *found) {
            auto shown = el.displayed();
            if (shown && *shown) return true;
        }
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception&) {
    }
    return false;
}

// A single look without waiting: first at the current tab, then, if several are open, at the
// newest. The newest tab stays current afterwards even when the answer is false.
bool AutomationEngine::_is_product_edit_page_ready_quick() {
    if (!driver()) return false;
    _ensure_valid_browser_window();
    auto d = driver();
    if (!d) return false;
    if (_probe_product_edit_page_ready(d.get())) return true;
    if (tab_count(d.get()) > 1) {
        try {
            (void)switch_to_newest_tab(d.get());
        } catch (const std::exception&) {
        }
        // A failed switch is ignored, so this probe then runs on whichever tab is current.
        return _probe_product_edit_page_ready(d.get());
    }
    return false;
}

bool AutomationEngine::_ensure_self_product_edit_page_ready(double max_wait_sec) {
    if (!driver()) return false;
    _ensure_valid_browser_window();
    {
        auto d = driver();
        try {
            if (d && tab_count(d.get()) > 1) (void)switch_to_newest_tab(d.get());
        } catch (const std::exception&) {
        }
    }
    // Built once, since the stage steps need not be searched again on every 0.15 s pass.
    const std::vector<std::string> locators = _get_title_ready_locators();
    auto success = [&] {
        log("✅ 产品编辑页已就绪（标题区）", LogLevel::Success);
        product_data["_edit_page_ready"] = true;
        return true;
    };
    // Looking once before the wait spares a page that is already there the waiting message.
    if (auto d = driver(); d && _probe_product_edit_page_ready(d.get(), locators)) return success();

    // The wait lasts at least 5 s: a max_wait_sec of 2 still polls for 5, and 20 stays 20.
    const double deadline = clock_->now() + std::max(5.0, max_wait_sec);
    log("⏳ 等待产品编辑页加载（标题区，最多 " + whole_text(max_wait_sec) + "s）…", LogLevel::Info);
    while (clock_->now() < deadline) {
        // A stopped run returns false like a timeout does, but without the timeout warning.
        if (!is_running.load()) return false;
        _ensure_valid_browser_window();
        auto d = driver();
        if (d && _probe_product_edit_page_ready(d.get(), locators)) return success();
        pause_plain(0.15);
    }
    log("⚠️ 等待产品编辑页超时，将继续尝试获取标题", LogLevel::Warning);
    return false;
}

bool AutomationEngine::_wait_self_product_edit_page_after_mapping(double max_wait_sec) {
    if (!driver()) return false;
    // Zero or less means 30 s, and anything shorter than 8 s is raised to 8: 0 gives 30, 5 gives
    // 8, 12 stays 12.
    const double requested = max_wait_sec > 0 ? max_wait_sec : 30.0;
    const double deadline = clock_->now() + std::max(8.0, requested);
    log("⏳ 等待进入产品编辑页（最多 " + whole_text(max_wait_sec) + "s）…", LogLevel::Info);
    // Every pass only probes (page scripts and presence tests): one zero-wait context for the
    // whole wait instead of one per probe, and the pass's mapping test serves the probe too.
    auto zero = _dom_probe_zero_implicit_wait();
    while (clock_->now() < deadline) {
        if (!is_running.load()) return false;
        _ensure_valid_browser_window();
        auto d = driver();
        if (!d) {
            pause_plain(0.15);
            continue;
        }
        // This test must come before the probe below, which does not check for the mapping page
        // itself and could take an input there for the title area.
        if (_is_category_mapping_flow_active(d.get())) {
            pause_plain(0.2);
            continue;
        }
        if (_probe_product_edit_page_ready_past_mapping(d.get())) {
            log("✅ 已进入产品编辑页", LogLevel::Success);
            product_data["_edit_page_ready"] = true;
            return true;
        }
        pause_plain(0.2);
    }
    // Stays unset when the URL cannot be read, so that the message can tell this from a URL that
    // was read but is empty, shown as (空).
    std::optional<std::string> url;
    if (auto d = driver()) {
        if (auto u = d->current_url()) url = *u;
    }
    if (url) {
        const std::string u = text::char_prefix(*url, 120);
        log("❌ 「保存，下一步」后仍未进入产品编辑页（URL=" + (u.empty() ? std::string("(空)") : u) + "）",
            LogLevel::Error);
    } else {
        log("❌ 「保存，下一步」后仍未进入产品编辑页", LogLevel::Error);
    }
    return false;
}

}  // namespace quorrel::engine

// The action 等待编辑分类页加载: waits until the ERP's category-mapping page is usable (its
// skeleton shows and its content is settled enough for the category and variant-theme steps),
// plus the page tests other parts share: still loading, and an enabled 保存，下一步 button.
#include "engine/automation_engine.h"
#include "engine/edit_flow_util.h"
#include "engine/save_next_state.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"
#include "foundation/dom_probes.h"

namespace quorrel::engine {

using namespace edit_flow;

namespace {

// The list is built on the first call and shared by the page script and the element-by-element
// pass in _ensure_edit_category_page_ready, so a marker added here reaches both.
const std::vector<std::string>& skeleton_marker_xpaths() {
    static const std::vector<std::string> v = {
        AutomationEngine::VARIANT_THEME_TABLE_XPATH,
        "//span[contains(@class,'ant-select-selection-placeholder')][contains(normalize-space(),'请选择分类')]",
        "//span[contains(@class,'link') and normalize-space()='选择分类']",
        "//span[contains(@class,'link') and normalize-space()='更换分类']",
        "//span[contains(@class,'link') and contains(.,'自动识别分类')]",
        "//span[contains(normalize-space(.),'自动识别分类')]",
        "//button[.//span[normalize-space()='编辑分类']]",
    };
    return v;
}

// The first XPath wants a primary button with the exact label. The second accepts other button
// classes and labels that merely contain both words, for instance with different punctuation
// between them.
const std::vector<std::string>& save_next_xpaths() {
    static const std::vector<std::string> v = {
        "//button[contains(@class,'ant-btn-primary')][.//span[normalize-space()='保存，下一步']]",
        "//button[.//span[contains(normalize-space(),'保存') and contains(normalize-space(),'下一步')]]",
    };
    return v;
}

// arguments: the 保存，下一步 XPaths. "usable" when a match shows without a disabled attribute or
// a class naming disabled, "blocked" when there are matches but none is usable, else "absent".
const char* const kSaveNextStateJs = R"JS(
var xs = arguments[0], seen = false;
for (var i = 0; i < xs.length; i++) {
  var r;
  try { r = document.evaluate(xs[i], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null); }
  catch (e) { continue; }
  for (var j = 0; j < r.snapshotLength; j++) {
    var b = r.snapshotItem(j);
    seen = true;
    var st = window.getComputedStyle(b);
    if (st.display === 'none' || st.visibility === 'hidden' || Number(st.opacity) === 0) continue;
    var box = b.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) continue;
    if (b.hasAttribute('disabled')) continue;
    if (String(b.getAttribute('class') || '').indexOf('disabled') >= 0) continue;
    return 'usable';
  }
}
return seen ? 'blocked' : 'absent';
)JS";

// An address containing modifycategory is accepted without looking for a marker. Otherwise the
// first match of each XPath is tested for display and size, so a hidden first match rules that
// XPath out here even if a later match is showing.
const char* const kMarkerVisibleJs = R"JS(
var xs = arguments[0];
if (String(location.href).toLowerCase().indexOf('modifycategory') >= 0) return true;
for (var i = 0; i < xs.length; i++) {
  var n = null;
  try { n = document.evaluate(xs[i], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue; }
  catch (e) { n = null; }
  if (!n || !n.getBoundingClientRect) continue;
  var st = window.getComputedStyle(n);
  if (st.display === 'none' || st.visibility === 'hidden') continue;
  var r = n.getBoundingClientRect();
  if (r.width > 0 && r.height > 0) return true;
}
return false;
)JS";

// Indicators that have no size, are hidden or are almost transparent do not count as loading: an
// opacity of 0.04 is ignored, 0.05 counts.
const char* const kLoadingJs = R"JS(
var els = document.querySelectorAll('.ant-spin-spinning, .ant-spin.ant-spin-spinning, .ant-btn-loading');
for (var i = 0; i < els.length; i++) {
  var el = els[i];
  var r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) continue;
  var st = window.getComputedStyle(el);
  if (st.display === 'none' || st.visibility === 'hidden') continue;
  if (parseFloat(st.opacity || '1') < 0.05) continue;
  return true;
}
return false;
)JS";

}  // namespace

// A null session, a failed script, an exception and a non-string answer all give "absent", so that
// value does not prove the button is missing from the page.
std::string save_next_button_state(Session* d) {
    if (d == nullptr) return "absent";
    try {
        // Every match of both XPaths, with its state, in one page script.
        auto r = d->execute(kSaveNextStateJs, {save_next_xpaths()});
        if (r && r->json().is_string()) return r->json().get<std::string>();
    } catch (const std::exception&) {
    }
    return "absent";
}

// A button that is present but disabled reports "blocked" and therefore gives false here.
bool AutomationEngine::_save_next_step_button_visible(Session* d) { return save_next_button_state(d) == "usable"; }

bool AutomationEngine::_category_mapping_page_loading(Session* d) {
    if (d == nullptr) return false;
    // The fast-ready test outranks the indicators: a page that passes it is reported as not
    // loading even while something on it still spins.
    if (attributes()._category_mapping_fast_ready(d)) return false;
    try {
        auto r = d->execute(kLoadingJs);
        return r && r->json().is_boolean() && r->json().get<bool>();
    } catch (const std::exception&) {
        // An error is reported as not loading, so a failing probe does not by itself hold up the
        // waiting loop.
        return false;
    }
}

// Tests the skeleton only, not whether the content has settled. _wait_category_mapping_page calls
// it with switch_tab_if_multi false because it chooses the tab itself.
bool AutomationEngine::_ensure_edit_category_page_ready(double max_wait_sec, bool switch_tab_if_multi) {
    auto d = driver();
    if (!d) return false;
    if (switch_tab_if_multi) {
        try {
            if (tab_count(d.get()) > 1 && switch_to_newest_tab(d.get())) log("✅ 已切换到新标签页", LogLevel::Success);
        } catch (const std::exception&) {
        }
    }
    const double deadline = clock_->now() + std::max(0.5, max_wait_sec);
    // The returned object is kept in a named variable for the whole loop; the probes below often
    // look for absent elements, and an implicit wait would be spent on each miss.
    auto zero = _dom_probe_zero_implicit_wait();
    while (clock_->now() < deadline) {
        if (!is_running.load()) return false;
        // The session is fetched again each round instead of holding on to the one from the start;
        // a round without a session just pauses.
        d = driver();
        bool ready = false;
        if (d) {
            try {
                auto r = d->execute(kMarkerVisibleJs, {skeleton_marker_xpaths()});
                ready = r && r->json().is_boolean() && r->json().get<bool>();
            } catch (const std::exception&) {
            }
            // The single script goes first because it covers all markers in one call. The separate
            // lookups and the attributes() test run only while the page is still not ready, and an
            // error in one lookup does not stop the next.
            if (!ready) {
                for (const auto& x : skeleton_marker_xpaths()) {
                    try {
                        if (any_displayed(d.get(), x)) {
                            ready = true;
                            break;
                        }
                    } catch (const std::exception&) {
                    }
                }
            }
            if (!ready) ready = attributes()._category_mapping_page_visible(d.get());
        }
        if (ready) {
            log("✅ 编辑/分类映射页已就绪", LogLevel::Success);
            return true;
        }
        pause_plain(0.12);
    }
    log("⚠️ 等待编辑/分类映射页超时（可能未成功打开编辑）", LogLevel::Warning);
    return false;
}

// Works in phases: a short fast check, a tab change, then the full polling loop. An ordinary
// exception in the first two only moves on to the next phase, while AutomationAborted leaves the
// method.
bool AutomationEngine::_wait_category_mapping_page(Session* given, double max_wait_sec) {
    // The limit is held between 2 and 8 seconds: 0 gives 8, 1 gives 2, 5 stays 5 and 20 gives 8.
    // It bounds the main phase, whose clock starts after the earlier phases, so the whole call can
    // take longer.
    const double p = std::max(2.0, std::min(max_wait_sec > 0 ? max_wait_sec : 8.0, 8.0));

    // The recognition step leaves this flag through _mark_category_mapping_ready_from_driver. It
    // is erased whether true or false, so one answer is used once and cannot vouch for a later
    // page.
    auto it = product_data.find("_category_mapping_fast_ready");
    if (it != product_data.end()) {
        const bool was = value::truthy(*it);
        product_data.erase(it);
        if (was) {
            log("✅ 分类映射页已在识别步骤就绪，跳过重复等待", LogLevel::Success);
            return true;
        }
    }

    (void)attributes()._switch_to_tab_with_category_mapping(true);
    std::shared_ptr<Session> held = driver();
    // The engine's current session is preferred; the caller's pointer is used only when there is
    // none.
    Session* d = held ? held.get() : given;
    if (d == nullptr) {
        log("❌ 浏览器未连接", LogLevel::Error);
        return false;
    }
    // Storing the session in held keeps it alive while the raw pointer is used. A new call may
    // release the previous session, so d has to be reassigned from the result.
    auto cur = [&]() -> Session* {
        held = driver();
        return held ? held.get() : nullptr;
    };

    // Quick phase.
    try {
        auto zero = _dom_probe_zero_implicit_wait();
        // The quick phase takes at most 2.5 seconds, or 2 when p is 2.
        const double quick_end = clock_->now() + std::min(2.5, p);
        while (clock_->now() < quick_end) {
            if (attributes()._category_mapping_fast_ready(d)) {
                log("✅ 分类映射页已就绪（modifyCategory 快速通道）", LogLevel::Success);
                _variant_theme_table_warmed = attributes()._variant_theme_table_has_rows(d);
                return true;
            }
            pause_plain(0.05);
        }
        if (attributes()._category_mapping_fast_ready(d)) {
            log("✅ 分类映射页已就绪（modifyCategory 快速通道）", LogLevel::Success);
            _variant_theme_table_warmed = attributes()._variant_theme_table_has_rows(d);
            return true;
        }
        // The minimal test is tried only after the quick time has run out, which gives the
        // fast-ready test the first chance.
        if (attributes()._category_mapping_page_min_ready(d)) {
            log("✅ 分类映射页已就绪（快速通道）", LogLevel::Success);
            _variant_theme_table_warmed = attributes()._variant_theme_table_has_rows(d);
            return true;
        }
    } catch (const AutomationAborted&) {
        // A stop has to end the whole wait, so it is passed on here and not handled as a failed
        // check.
        throw;
    } catch (const std::exception& e) {
        diag::debug(std::string("分类映射页快速检查异常: ") + e.what());
    }

    // Tab phase.
    try {
        // Tabs are changed only when there are several and the current address is not already the
        // category page.
        if (tab_count(d) > 1 && !url_is_modify_category(d)) {
            (void)_switch_to_new_tab_and_wait_ready(1.2);
            (void)attributes()._switch_to_tab_with_category_mapping(true);
            if (Session* d2 = cur(); d2 && attributes()._category_mapping_fast_ready(d2)) {
                log("✅ 分类映射页已就绪（切标签后快速通道）", LogLevel::Success);
                return true;
            }
        }
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception&) {
    }

    // Main phase.
    try {
        auto zero = _dom_probe_zero_implicit_wait();
        const double start = clock_->now();
        const double deadline = start + p;
        bool base_ready = false;
        bool content_ready = false;
        double last_progress = -1e9;
        auto progress = [&](const std::string& line) {
            const double now = clock_->now();
            if (now - last_progress >= 2.0) {
                log(line, LogLevel::Info);
                last_progress = now;
            }
        };
        while (clock_->now() < deadline) {
            if (!is_running.load()) return false;
            d = cur();
            if (d == nullptr) {
                pause_plain(0.15);
                continue;
            }
            // When neither the address nor the page looks like category mapping, the matching tab
            // is searched for again, and the session must then be fetched anew.
            if (!url_is_modify_category(d) && !attributes()._category_mapping_page_visible(d)) {
                (void)attributes()._switch_to_tab_with_category_mapping(true);
                d = cur();
                if (d == nullptr) {
                    pause_plain(0.15);
                    continue;
                }
            }
            const bool fast = attributes()._category_mapping_fast_ready(d);
            if (fast) {
                log("✅ 分类映射页已就绪（modifyCategory 快速通道）", LogLevel::Success);
                _variant_theme_table_warmed = attributes()._variant_theme_table_has_rows(d);
                return true;
            }
            // Content is not judged while the page is loading, because what is read now may still
            // change.
            if (_category_mapping_page_loading(d)) {
                progress(" ⏳ 分类映射页仍在加载…");
                pause_plain(0.08);
                continue;
            }
            // Once the skeleton has been seen, base_ready stays set and later rounds check only
            // the content.
            if (!base_ready) {
                if (attributes()._category_mapping_fast_ready(d)) {
                    base_ready = content_ready = true;
                    log("✅ 分类映射页骨架已出现", LogLevel::Success);
                } else {
                    // The nested wait gets the remaining time held between 0.5 and 1.5 seconds:
                    // 0.3 left gives 0.5, 1.0 gives 1.0 and 5 gives 1.5. It can therefore run
                    // slightly past the deadline.
                    const double left = deadline - clock_->now();
                    if (attributes()._category_mapping_page_visible(d) ||
                        _ensure_edit_category_page_ready(std::max(0.5, std::min(1.5, left)), false)) {
                        base_ready = true;
                        log("✅ 分类映射页骨架已出现", LogLevel::Success);
                    } else {
                        pause_plain(0.12);
                        continue;
                    }
                }
            }
            // Asked again because the skeleton wait above may have taken long enough for the page
            // to finish.
            const bool fast_now = attributes()._category_mapping_fast_ready(d);
            if (fast_now || (attributes()._category_is_settled(d) && _save_next_step_button_visible(d)))
                content_ready = true;
            bool table_needed = false;
            // A chosen category or a table that already shows something means the variant-theme
            // table matters. The page then counts as ready only with both the table content and a
            // usable save button.
            if (!content_ready && !fast_now &&
                (attributes()._category_already_has_selection_scoped(d) ||
                 attributes()._variant_theme_table_has_rows(d) ||
                 attributes()._variant_theme_table_content_ready(d))) {
                table_needed = true;
                const double left = deadline - clock_->now();
                // The table gets 35 percent of p, held between 0.8 and 2.5 seconds and cut to the
                // time left but not below 0.8. With p at 8 and 5 seconds left that is 2.5; with p
                // at 5 it is 1.75; with 0.1 left it is 0.8.
                const double table_wait = std::min(std::max(0.8, left), std::max(0.8, std::min(2.5, 0.35 * p)));
                // The content is tested once more after an unsuccessful wait, in case it appeared
                // at the very end.
                const bool ready = attributes()._wait_variant_theme_table_ready(d, table_wait, true) ||
                                   attributes()._variant_theme_table_content_ready(d);
                if (ready && _save_next_step_button_visible(d))
                    content_ready = true;
                else if (ready)
                    progress(" ⏳ 变种主题表已出现，等待「保存，下一步」…");
            } else if (!content_ready) {
                // With no category chosen and no table to wait for, a sign that the category step
                // can begin is enough: the unselected placeholder, the auto-identify link or a
                // usable save button.
                if (attributes()._category_placeholder_unselected_scoped(d) ||
                    attributes()._auto_identify_category_link_visible(d) || _save_next_step_button_visible(d))
                    content_ready = true;
            }
            if (base_ready && content_ready) {
                pause_plain(0.08);
                // The page can start loading again just after it looked settled, so it is checked
                // once more after a short pause. Only content_ready is withdrawn; the skeleton
                // need not be found again.
                if (_category_mapping_page_loading(d)) {
                    content_ready = false;
                    continue;
                }
                log("✅ 编辑/分类映射页已加载，可继续后续步骤", LogLevel::Success);
                // The table is recorded as warmed only if this round took the table branch and its
                // content is still there.
                _variant_theme_table_warmed = table_needed && attributes()._variant_theme_table_content_ready(d);
                return true;
            }
            pause_plain(0.12);
        }
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& e) {
        // An error in the main phase ends the polling, and the method then goes on to the timeout
        // message and returns false.
        log(std::string("⚠️ 等待分类映射页异常: ") + e.what(), LogLevel::Warning);
    }

    log("⚠️ 等待编辑/分类映射页超时（" + seconds_text(p) + " 秒）", LogLevel::Warning);
    // The diagnosis has its own handler so that a failing session cannot change the result. The
    // address is cut to its first 120 characters to keep the log line short.
    try {
        Session* dd = cur();
        if (dd != nullptr) {
            auto handles = dd->window_handles();
            auto url = dd->current_url();
            if (handles && url) {
                const std::string u = text::char_prefix(*url, 120);
                log(" 诊断：当前标签数=" + std::to_string(handles->size()) + "，URL=" + (u.empty() ? "(空)" : u),
                    LogLevel::Warning);
            }
        }
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace quorrel::engine

// Legacy sizes (row 旧版尺码) mapped to the new regular sizes through the ERP's 尺寸对应 dialog
// (一键对应, every row checked, 确定); every failure of the dialog path unticks the legacy sizes
// instead. The step first realigns the sizes from the custom names and ends with the
// single-size-type rule.
#include "engine/step_fields.h"
#include "foundation/ant_select.h"
#include "foundation/automation_aborted.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"
#include "sku/sku_module.h"
#include "sku/sku_size_page.h"
#include "sku/sku_size_rules.h"

#include <algorithm>
#include <cctype>

namespace quorrel::sku {

using engine::LogLevel;
using engine::StepResult;
using engine::step_flag;
using engine::step_text;
namespace sr = size_rules;
namespace sp = size_page;

namespace {

// What the size detection saw.
struct LegacyDetection {
    // True once a root was found, even when the script that reads it failed.
    bool found = false;
    // True exactly when old_checked is not empty; the step recomputes it after unticking sizes
    // without a rule.
    bool need_map = false;
    // Texts as itemText cuts them, each once; _uncheck_legacy_size_items finds the items again by
    // these texts.
    std::vector<std::string> old_checked;
    // Judged by the link's text alone, not by its visibility, so the later search for a visible
    // link can still come back empty.
    bool has_link = false;
    // The root that the sizes and the link were read from; the rest of the step works on it.
    std::optional<Element> root;
    int root_count = 0;
    std::string src;
};

// The ticked test and the text of a legacy item (the title of its first titled element, else its
// text; 40 characters).
const char* kItemText = R"JS(
const cut = (s) => String(s || '').replace(/\s+/g, ' ').trim().slice(0, 40);
const isChecked = (it) => {
  const inp = it.querySelector('input[type="checkbox"]');
  const box = it.querySelector('.sku-checkbox');
  return (!!inp && (inp.checked === true || inp.hasAttribute('checked') || String(inp.className || '').indexOf('checked') >= 0)) ||
    (!!box && String(box.className || '').indexOf('checked') >= 0);
};
const itemText = (it) => {
  const box = it.querySelector('.sku-checkbox');
  const titled = box ? box.querySelector('[title]') || (box.hasAttribute('title') ? box : null) : null;
  if (titled) return cut(titled.getAttribute('title') || titled.innerText);
  const any = it.querySelector('[title]');
  if (any) return cut(any.getAttribute('title') || any.innerText);
  return cut(it.innerText || it.textContent);
};
)JS";

// Only the first row labelled 旧版尺码 counts. When no item passes isChecked, a second pass looks for
// inputs by checked class or attribute and climbs to their label. Repeated texts are dropped,
// keeping the first. kItemText has to stand in front because it defines isChecked and itemText.
const std::string kReadRoot = std::string(kItemText) + R"JS(
const root = arguments[0];
const list = [];
let group = null;
for (const row of root.querySelectorAll('div.flex.mb-20, div.flex')) {
  const span = row.querySelector('span.w-90, span.flex-shrink-0, span[class*="w-90"]');
  if (!span || String(span.textContent || '').replace(/\s+/g, '').indexOf('旧版尺码') < 0) continue;
  group = row.querySelector('.checkbox-group');
  break;
}
if (group) {
  for (const it of group.querySelectorAll('label.checkbox-item')) if (isChecked(it)) { const t = itemText(it); if (t) list.push(t); }
  if (!list.length) {
    for (const inp of group.querySelectorAll('input[type="checkbox"].checked, input.checkbox-span.checked, input[type="checkbox"][checked]')) {
      const it = inp.closest('label'); const t = it ? itemText(it) : ''; if (t) list.push(t);
    }
  }
}
let link = false;
for (const a of root.querySelectorAll('.size-tip a')) {
  if (String(a.textContent || '').replace(/\s+/g, '').indexOf('尺寸对应') >= 0) { link = true; break; }
}
return {old: list.filter((t, i) => list.indexOf(t) === i), link: link};
)JS";

// Roots of the action: the step's locators, else the size attribute's div.sku-attrs, then any
// div.sku-attrs holding a size-tip.
std::vector<Element> action_roots(webdriver::Session& d, const Json& step) {
    std::vector<Element> out;
    // The two locators can match the same element, and so can the two page queries below, so each
    // root is kept once, at the place where it was first met.
    auto add = [&](const Element& el) {
        if (std::find(out.begin(), out.end(), el) == out.end()) out.push_back(el);
    };
    for (const char* key : {"locator", "fallback_locator"}) {
        const std::string xp = text::trim(step_text(step, key));
        if (xp.empty()) continue;
        if (auto found = d.find_all(webdriver::By::xpath(xp))) for (const auto& el : *found) add(el);
    }
    // A root found by either locator ends the search; the page-wide queries run only when both are
    // blank or find nothing.
    if (!out.empty()) return out;
    // Both kinds in one script; each on its own when that fails.
    if (auto both = sp::size_and_tipped_roots(d)) {
        for (const auto& el : *both) add(el);
        return out;
    }
    // Reached only when the combined script failed: a page without roots gives an empty list,
    // which has already been returned above.
    for (const auto& el : sp::size_roots(d)) add(el);
    auto tipped = d.execute("return Array.from(document.querySelectorAll('div.sku-attrs')).filter((r) => !!r.querySelector('div.size-tip'));");
    if (tipped) for (const auto& el : tipped->elements()) add(el);
    return out;
}

// Reads the roots in turn and stops at the first with a ticked legacy size. Without one, the last
// root with a 尺寸对应 link is taken, else the last root read. If root A has a link and the later root
// B has neither, A is returned.
LegacyDetection detect(webdriver::Session& d, const Json& step) {
    LegacyDetection det;
    const auto roots = action_roots(d, step);
    det.root_count = static_cast<int>(roots.size());
    if (roots.empty()) return det;
    det.found = true;
    std::optional<LegacyDetection> last_link, last;
    for (const auto& root : roots) {
        sp::scroll_center(d, root);
        auto v = d.execute(kReadRoot, {root});
        LegacyDetection one;
        one.found = true;
        one.root = root;
        one.root_count = det.root_count;
        // A failed script leaves this root without sizes or link, and the loop goes on to the next
        // one.
        if (v) {
            for (const auto& t : (*v)["old"].items()) one.old_checked.push_back(t.text());
            one.has_link = (*v)["link"].truthy();
        }
        one.need_map = !one.old_checked.empty();
        one.src = "js+dom(old=" + std::to_string(one.old_checked.size()) + ", link=" + (one.has_link ? "1" : "0") + ")";
        if (one.need_map) return one;
        if (one.has_link) last_link = one;
        last = one;
    }
    // roots was not empty and each pass that did not return has set last, so it holds a value
    // here.
    return last_link ? *last_link : *last;
}

// Two compacted legacy sizes name the same item: equal, or one is the other followed by a
// non-alphanumeric part ("XL" and "XL(旧)"); "L" never names "XL".
bool same_legacy_size(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const std::string& shorter = a.size() < b.size() ? a : b;
    const std::string& longer = a.size() < b.size() ? b : a;
    // Different texts of equal length fail the prefix test, so longer really has a byte at the
    // index read next.
    if (shorter.empty() || longer.compare(0, shorter.size(), shorter) != 0) return false;
    // isalnum needs a value in the unsigned char range, and this byte may belong to a Chinese
    // character. For "XL" and "XL(旧)" it is "(", which is accepted; for "X" and "XL" it is "L",
    // which is not.
    const unsigned char next = static_cast<unsigned char>(longer[shorter.size()]);
    return !std::isalnum(next);
}

std::string first_joined(const std::vector<std::string>& items, size_t n) {
    std::vector<std::string> head(items.begin(), items.begin() + std::min(n, items.size()));
    return text::join(head, "、");
}

std::string py_bool(bool b) { return b ? "True" : "False"; }

}  // namespace

// Unticks items of the 旧版尺码 group and returns the texts of those for which the checkbox driver
// reported success. Without names every ticked item is a target, with names only those that
// same_legacy_size matches. Callers take an empty answer to mean that nothing was unticked.
std::vector<std::string> SkuModule::_uncheck_legacy_size_items(const Element& root,
                                                               const std::optional<std::vector<std::string>>& names) {
    std::vector<std::string> out;
    auto d = e_.driver();
    if (!d) return out;
    std::optional<Element> group = _find_checkbox_groups_in_sku_root(root).old;
    if (!group) return out;
    std::vector<std::string> wanted;
    if (names) {
        for (const auto& n : *names)
            if (!text::is_blank(n)) wanted.push_back(sr::compact_upper(n));
        // A list without a usable name unticks nothing, unlike a missing list, which stands for
        // all items.
        if (wanted.empty()) return out;
    }
    // The items' texts as the detection reads them, so that its names find their items.
    auto v = d->execute(std::string(kItemText) + R"JS(
return Array.from(arguments[0].querySelectorAll('label.checkbox-item')).map((it) => [it, itemText(it), isChecked(it)]);
)JS",
                        {*group});
    if (!v) return out;
    auto& w = e_.page_widgets();
    for (const auto& row : v->items()) {
        auto el = row.at(0).element();
        if (!el || !row.at(2).truthy()) continue;
        const std::string mine = sr::compact_upper(row.at(1).text());
        bool hit = !names.has_value();
        for (const auto& want : wanted) hit = hit || same_legacy_size(mine, want);
        if (hit && w._set_custom_checkbox_item_checked(*el, false)) out.push_back(text::char_prefix(row.at(1).text(), 40));
    }
    return out;
}

// Walks the dialog's table, with the old size in the first cell and the drop-down in the third,
// and picks the expected size where the current choice does not fit. Returns the number of rows
// corrected. Rows whose old size has no rule, such as M, stay as they are.
int SkuModule::_verify_and_fix_size_map_modal(const Element& modal) {
    auto d = e_.driver();
    if (!d) return 0;
    auto v = d->execute(R"JS(
const m = arguments[0];
let rows = Array.from(m.querySelectorAll('table tbody tr'));
if (!rows.length) rows = Array.from(m.querySelectorAll('.batch-table-wrap tbody tr'));
const out = [];
for (const tr of rows) {
  const cells = tr.querySelectorAll('td');
  if (cells.length < 3) continue;
  const sel = cells[2].querySelector('div.ant-select');
  const item = sel ? sel.querySelector('.ant-select-selection-item') : null;
  const cur = item ? (item.getAttribute('title') || String(item.textContent || '')) : '';
  out.push([String(cells[0].innerText || cells[0].textContent || '').trim(), sel, String(cur).trim()]);
}
return out;
)JS",
                        {modal});
    if (!v) return 0;
    int fixed = 0;
    for (const auto& row : v->items()) {
        try {
            const std::string old_size = row.at(0).text();
            const std::string expected = sr::_expected_new_size_label_for_legacy_old(old_size);
            auto select = row.at(1).element();
            if (expected.empty() || !select) continue;
            const std::string current = row.at(2).text();
            if (sr::_legacy_size_map_selection_ok(expected, current)) continue;
            e_.log("  ⚠️ 尺寸映射不符：" + old_size + " 当前「" + (current.empty() ? "(空)" : current) + "」 → 应为「" + expected + "」",
                   LogLevel::Warning);
            const std::string core = sr::legacy_map_core(expected);
            PageWidgets::OpenPickOptions o;
            o.fast = true;
            // For XXXL, expected is 常规-3XL and core is 3XL, so an option showing only the bare
            // size is also a match term.
            o.match_terms = std::vector<std::string>{expected, core, "常规-" + core};
            o.pick_first_if_no_match = true;
            if (e_.page_widgets()._open_ant_select_and_pick_option(*select, expected, "尺寸映射-" + old_size, o)) {
                ++fixed;
                e_.log("  ✅ 已修正：" + old_size + " → " + expected, LogLevel::Success);
            }
        } catch (const AutomationAborted&) {
            // An abort must end the run, so it bypasses the handler below, which drops the error
            // of a single row so that the remaining rows are still checked.
            throw;
        } catch (const std::exception&) {
        }
    }
    if (fixed > 0) e_.log("✅ 尺寸映射已修正 " + std::to_string(fixed) + " 行", LogLevel::Success);
    return fixed;
}

// When the dialog path breaks off, the step still ends as ok if drop_all unticks at least one
// legacy size. A stop noticed while waiting for the dialog to open or close gives stopped instead,
// without going through drop_all.
StepResult SkuModule::_run_sku_size_legacy_mapping_if_needed(Json& step, const std::string& step_name) {
    auto d = e_.driver();
    if (!d) {
        e_.log("❌ 【" + step_name + "】浏览器未就绪", LogLevel::Error);
        return StepResult::failed;
    }
    const bool skip_nf = step_flag(step, "skip_if_not_found");
    auto skip = [&](const std::string& reason) {
        step["__step_skip_reason"] = reason;
        e_.log("⏭️ 跳过步骤【" + step_name + "】（" + reason + "）");
        return StepResult::step_skipped;
    };
    auto is_done = [](bool b) { return b ? StepResult::ok : StepResult::failed; };
    try {
        (void)d->execute(R"JS(
const s = Array.from(document.querySelectorAll('span.attr-label')).find((x) => String(x.textContent || '').indexOf('尺寸') >= 0)
  || document.querySelector('div.size-tip');
if (s) s.scrollIntoView({block: 'center', behavior: 'instant'});
)JS");
        pause(0.25);
        LegacyDetection det;
        {
            // zero has to live for the whole block: the XPath lookups in detect should answer at
            // once, because the loop does its own waiting.
            auto zero = e_.dom_probes()._dom_probe_zero_implicit_wait();
            det = detect(*d, step);
            // Detection is repeated for up to 0.45 s, with 0.08 s pauses, only while no root
            // exists; a page that is ready costs no extra wait.
            const double until = e_.clock().now() + 0.45;
            while (!det.found && e_.clock().now() < until) {
                pause(0.08);
                det = detect(*d, step);
            }
        }
        if (!det.found || !det.root)
            return skip("未找到「尺寸」SKU 属性区（等待 1.2s，root=" + std::to_string(det.root_count) + "）");
        auto labels_of = [](const std::vector<std::string>& l) { return l.empty() ? std::string() : "：" + first_joined(l, 4); };
        e_.log("🔍 尺寸映射检测: needMap=" + py_bool(det.need_map) + ", oldChecked=[" + text::join(det.old_checked, ", ") +
               "], hasLink=" + py_bool(det.has_link) + ", src=" + det.src);
        const Element root = *det.root;
        const auto form_item = sp::form_item_of(*d, root);
        // Runs before need_map is tested, because custom names are realigned with or without
        // legacy sizes. Its answer decides between ok and skipped when there is nothing to map.
        const bool names_handled = _realign_new_size_checkboxes_from_custom_names(root, form_item, step_name);
        if (!det.need_map) {
            if (names_handled) e_.log("✅ 【" + step_name + "】尺寸自定义名称已处理", LogLevel::Success);
            _enforce_single_size_type_selection(root, step_name);
            if (names_handled) return StepResult::ok;
            return skip("「尺寸」存在但「旧版尺码」无勾选项且无自定义名称需修正");
        }

        // Legacy sizes without a new-size rule are unticked before the dialog.
        std::vector<std::string> bad;
        // Only a run of X followed by L has a rule. With XXL and M ticked, M lands in bad and XXL
        // goes on to the dialog.
        for (const auto& l : det.old_checked)
            if (!sr::_legacy_size_auto_mappable(l)) bad.push_back(l);
        if (!bad.empty()) {
            e_.log("ℹ️ 【" + step_name + "】旧版尺码无新版对应规则（" + first_joined(bad, 6) + "），将取消勾选");
            const auto gone = _uncheck_legacy_size_items(root, bad);
            std::vector<std::string> left;
            for (const auto& l : det.old_checked) {
                bool removed = false;
                // Only sizes reported as unticked leave the list; one that stayed ticked keeps
                // need_map true, and the step goes on to the dialog.
                for (const auto& g : gone) removed = removed || same_legacy_size(sr::compact_upper(g), sr::compact_upper(l));
                if (!removed) left.push_back(l);
            }
            det.old_checked = left;
            det.need_map = !left.empty();
            if (!det.need_map) return StepResult::ok;
        }

        // The common way out of a broken dialog path. True means that at least one legacy size was
        // unticked, which is enough for the step to count as ok.
        auto drop_all = [&](const std::string& reason) {
            e_.log("ℹ️ 【" + step_name + "】" + reason + "，取消勾选旧版尺码");
            const auto removed = _uncheck_legacy_size_items(root, std::nullopt);
            if (!removed.empty()) {
                e_.log("✅ 【" + step_name + "】已取消旧版尺码：" + first_joined(removed, 8), LogLevel::Success);
                return true;
            }
            e_.log("⚠️ 【" + step_name + "】未能取消旧版尺码勾选", LogLevel::Warning);
            return false;
        };
        // Unticking is tried first, so skip_if_not_found matters only when no legacy size could be
        // unticked.
        auto link_missing = [&]() {
            if (drop_all("未找到「尺寸对应」")) return StepResult::ok;
            if (skip_nf) return skip("未找到「尺寸对应」链接");
            return StepResult::failed;
        };
        if (!det.has_link) {
            e_.log("⚠️ 【" + step_name + "】旧版尺码已勾选" + labels_of(det.old_checked) + "，但未找到「尺寸对应」链接",
                   LogLevel::Warning);
            return link_missing();
        }

        // The link: in the chosen root, then every root of the action, then any size-tip link.
        std::vector<Element> search{root};
        for (const auto& r : action_roots(*d, step))
            if (!(r == root)) search.push_back(r);
        // Only visible links count here. Within a root, a link in the size-tip goes before any
        // other; the last line of the script covers size-tips outside the given roots.
        auto link_v = d->execute(R"JS(
const shown = (el) => !!(el.offsetWidth || el.offsetHeight || el.getClientRects().length);
const has = (a) => String(a.textContent || '').indexOf('尺寸对应') >= 0 && shown(a);
for (const root of arguments[0]) {
  const tip = Array.from(root.querySelectorAll('div.size-tip a')).find(has);
  if (tip) return tip;
  const any = Array.from(root.querySelectorAll('a')).find(has);
  if (any) return any;
}
return Array.from(document.querySelectorAll('div.sku-attrs div.size-tip a')).find(has) || null;
)JS",
                                 {search});
        std::optional<Element> link = link_v ? link_v->element() : std::nullopt;
        if (!link) {
            e_.log("⚠️ 【" + step_name + "】未找到「尺寸对应」链接", LogLevel::Warning);
            return link_missing();
        }
        e_.log("📐 旧版尺码已勾选" + labels_of(det.old_checked) + "，点击「尺寸对应」…");
        sp::scroll_center(*d, *link);
        pause(0.12);
        // Tries the driver's click, then a click from script, and a dispatched mouse event only if
        // that call throws. True means that a click was sent, not that the page reacted, so the
        // dialog is waited for separately.
        auto click_el = [&](const Element& el) {
            if (el.click()) return true;
            auto r = d->execute(R"JS(
const el = arguments[0];
try { el.click(); return true; } catch (e) {}
el.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));
return true;
)JS",
                                {el});
            return r && r->truthy();
        };
        if (!click_el(*link)) {
            e_.log("⚠️ 【" + step_name + "】点击「尺寸对应」失败", LogLevel::Warning);
            return is_done(drop_all("点击「尺寸对应」失败"));
        }
        pause(0.35);
        Element modal;
        const double modal_until = e_.clock().now() + 6.0;
        while (e_.is_running) {
            // The lookup by full title is tried first; the script then accepts a shown dialog
            // whose title merely contains 尺寸.
            modal = _find_ant_modal_content_by_title("尺寸对应");
            if (modal.empty()) {
                auto v = d->execute(R"JS(
for (const w of document.querySelectorAll('.ant-modal-wrap')) {
  if (String(w.className || '').indexOf('ant-modal-wrap-hidden') >= 0) continue;
  const c = w.querySelector('.ant-modal-content'); const t = w.querySelector('.ant-modal-title');
  if (c && t && String(t.textContent || '').indexOf('尺寸') >= 0 && (c.offsetWidth || c.offsetHeight)) return c;
}
return null;
)JS");
                if (v && v->element()) modal = *v->element();
            }
            if (!modal.empty() || e_.clock().now() >= modal_until) break;
            pause(0.15);
        }
        // Tested before the missing dialog, because a stop also leaves modal empty and must not
        // lead to drop_all.
        if (modal.empty() && !e_.is_running) {
            e_.log("⏹️ 【" + step_name + "】等待「尺寸对应」弹窗时已停止", LogLevel::Warning);
            return StepResult::stopped;
        }
        if (modal.empty()) {
            e_.log("⚠️ 【" + step_name + "】「尺寸对应」弹窗未出现", LogLevel::Warning);
            return is_done(drop_all("「尺寸对应」弹窗未出现"));
        }
        // Visible elements are preferred, links before spans before buttons; a hidden one is taken
        // only when none is visible.
        auto one_key = d->execute(R"JS(
const m = arguments[0];
const shown = (el) => !!(el.offsetWidth || el.offsetHeight || el.getClientRects().length);
const has = (el) => String(el.textContent || '').indexOf('一键对应') >= 0;
for (const tag of ['a', 'span', 'button']) {
  const el = Array.from(m.querySelectorAll(tag)).find((x) => has(x) && shown(x));
  if (el) return el;
}
return Array.from(m.querySelectorAll('a, span, button')).find(has) || null;
)JS",
                                  {modal});
        if (!one_key || !one_key->element()) {
            e_.log("⚠️ 【" + step_name + "】未找到「一键对应」", LogLevel::Warning);
            return is_done(drop_all("未找到「一键对应」"));
        }
        sp::scroll_center(*d, *one_key->element());
        pause(0.08);
        click_el(*one_key->element());
        e_.log("✅ 已点击「一键对应」", LogLevel::Success);
        pause(0.35);
        // Has to come after 一键对应, so that it checks the mapping made by that click, and before 确定,
        // while the drop-downs can still be changed.
        _verify_and_fix_size_map_modal(modal);
        if (!_click_ant_modal_primary_ok(modal) && !e_.page_widgets()._click_ant_modal_primary_confirm("尺寸对应")) {
            e_.log("⚠️ 【" + step_name + "】未找到弹窗「确定」按钮", LogLevel::Warning);
            return is_done(drop_all("未找到弹窗「确定」"));
        }
        // An overlay that is not displayed, hidden or nearly transparent (opacity below 0.05)
        // counts as closed, so the end of a fade-out does not prolong the wait.
        auto modal_visible = [&] {
            auto v = d->execute(R"JS(
for (const w of document.querySelectorAll('.ant-modal-wrap')) {
  if (String(w.className || '').indexOf('ant-modal-wrap-hidden') >= 0) continue;
  const cs = getComputedStyle(w);
  if (cs.display === 'none' || cs.visibility === 'hidden' || parseFloat(cs.opacity || '1') < 0.05) continue;
  const t = w.querySelector('.ant-modal-title');
  if (t && String(t.textContent || '').indexOf('尺寸对应') >= 0) return true;
}
return false;
)JS");
            return v && v->truthy();
        };
        // Whether the dialog closed within the time; a stop request ends the wait (and the step).
        bool stopped = false;
        // The dialog is looked at before the clock, so one that closes during the last pause still
        // counts as closed. False covers both timeout and stop, and the stopped flag tells them
        // apart.
        auto wait_closed = [&](double seconds) {
            const double until = e_.clock().now() + seconds;
            while (modal_visible()) {
                if (e_.clock().now() >= until) return false;
                if (!e_._sleep_interruptible(0.2)) {
                    stopped = true;
                    return false;
                }
            }
            return true;
        };
        const auto stopped_here = [&] {
            e_.log("⏹️ 【" + step_name + "】等待「尺寸对应」弹窗关闭时已停止", LogLevel::Warning);
            return StepResult::stopped;
        };
        if (!wait_closed(5.0)) {
            if (stopped) return stopped_here();
            // Escape is a second attempt at closing after 5 s without success; another 2 s are
            // then allowed.
            if (auto body = d->find(webdriver::By::css("body"))) (void)body->send_keys(webdriver::keys::Escape);
            pause(0.3);
            if (!wait_closed(2.0)) {
                // The flag is set only by an interrupted sleep in wait_closed, so is_running is
                // read too, before drop_all changes the page.
                if (stopped || !e_.is_running) return stopped_here();
                e_.log("⚠️ 【" + step_name + "】已点「确定」但弹窗仍未关闭（映射可能已完成，请人工确认页面）", LogLevel::Warning);
                return is_done(drop_all("映射弹窗未关闭"));
            }
        }
        LegacyDetection after;
        {
            auto zero = e_.dom_probes()._dom_probe_zero_implicit_wait();
            // A fresh read is needed, since det describes the page before the dialog.
            after = detect(*d, step);
        }
        if (after.found && !after.old_checked.empty()) {
            const auto left = _uncheck_legacy_size_items(root, after.old_checked);
            if (!left.empty())
                e_.log("✅ 【" + step_name + "】映射后仍残留旧版勾选，已取消：" + first_joined(left, 8), LogLevel::Success);
        }
        e_.log("✅ 【" + step_name + "】尺寸旧版映射已完成", LogLevel::Success);
        // Comes after the mapping and the unticking, because both can change which size types hold
        // ticks.
        _enforce_single_size_type_selection(root, step_name);
        return StepResult::ok;
    } catch (const AutomationAborted&) {
        // An abort must reach the caller; the handler below would turn it into a plain failed.
        throw;
    } catch (const std::exception& ex) {
        e_.log("❌ 【" + step_name + "】异常: " + ex.what(), LogLevel::Error);
        return StepResult::failed;
    }
}

}  // namespace quorrel::sku

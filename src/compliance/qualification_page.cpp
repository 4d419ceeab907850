/*
 * Finds where a configured qualification label sits on the edit page: the label as the page shows
 * it and the country tab that holds it. A page script returns tabs and items as JSON, which is
 * merged into the index kept in index_, and labels are matched against that index. When a label is
 * not in it, the candidate tabs are opened one by one and the page is scanned again after each
 * switch. The index is reused until a refresh is asked for or drop_index() clears it, so code that
 * changes the page must do one of the two before it relies on a match.
 */
#include "compliance/qualification_page.h"

#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/text_util.h"

namespace quorrel::compliance {

using engine::LogLevel;

namespace {

// Reads every tab and item of the qualification area in one call.
const char* const kScanScript = R"JS(
const root = document.querySelector('.qualification-module-container') || document.getElementById('complianceInfo');
if (!root) return {tabs: [], items: []};
const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const after = (s, mark) => {
  const m = new RegExp(mark + '([A-Za-z0-9]+)$').exec(s || '');
  return m ? m[1] : '';
};
const tabs = [];
for (const el of root.querySelectorAll('.ant-tabs-tab, [role="tab"]')) {
  const tab = el.getAttribute('role') === 'tab' ? el : (el.querySelector('[role="tab"]') || el);
  const cs = window.getComputedStyle(tab);
  if (cs.display === 'none' || cs.visibility === 'hidden') continue;
  const text = squash(tab.innerText) || squash(el.innerText);
  const cls = (tab.className || '') + ' ' + (el.className || '');
  tabs.push({code: after(tab.id, '-tab-'), text: text,
             active: tab.getAttribute('aria-selected') === 'true' || cls.indexOf('ant-tabs-tab-active') >= 0});
}
const items = [];
for (const it of root.querySelectorAll('.qualification-module-item')) {
  const lab = it.querySelector('[class*="label"]');
  let label = lab ? squash(lab.innerText) : '';
  label = label.replace(/[:：]\s*$/, '').trim();
  if (!label) continue;
  const pane = it.closest('.ant-tabs-tabpane');
  let tab = '';
  let active = true;
  let tabText = '';
  if (pane) {
    const by = pane.getAttribute('aria-labelledby') || '';
    tab = after(pane.id, '-panel-') || after(by, '-tab-');
    // A pane keyed without a country code (or by its position): its tab's title tells the country.
    const owner = by ? document.getElementById(by) : null;
    if (owner) tabText = squash(owner.innerText) || squash(owner.textContent);
    active = (pane.className || '').indexOf('ant-tabs-tabpane-active') >= 0 && pane.getAttribute('aria-hidden') !== 'true';
  }
  items.push({label: label, tab: tab, active: active, tab_text: tabText});
}
return {tabs: tabs, items: items};
)JS";

// The country's tab: the one whose id ends with "-tab-" and the code, else (a tab keyed without
// a country code, or by its position) the first whose text without blanks starts with the
// country's title, as the page index knows it.
const char* const kTabFindFn = R"JS(
function __qualTab(code, title) {
  const root = document.querySelector('.qualification-module-container') || document.getElementById('complianceInfo');
  if (!root) return null;
  const tabs = Array.from(root.querySelectorAll('[role="tab"]'));
  const byId = tabs.find((t) => (t.id || '').endsWith('-tab-' + code));
  if (byId) return byId;
  return tabs.find((t) => (t.innerText || '').replace(/\s+/g, '').indexOf(title) === 0) || null;
}
function __qualTabSelected(code, title) {
  const t = __qualTab(code, title);
  return !!t && t.getAttribute('aria-selected') === 'true';
}
)JS";

// Asynchronous. Clicks the tab and answers {selected} as read right after the click, once the
// page has handled it (the tasks the click queued have run); false: no such tab.
const char* const kClickTabBody = R"JS(
const code = arguments[0], title = arguments[1], done = arguments[arguments.length - 1];
const t = __qualTab(code, title);
if (!t) return done(false);
t.scrollIntoView({block: 'center', inline: 'nearest'});
t.click();
setTimeout(() => done({selected: __qualTabSelected(code, title)}), 0);
)JS";

}  // namespace

// Hands configured_qualifications a reader that answers text for whatever the config holds: null
// gives an empty string, a string is passed as it is, and a number, boolean or structure goes
// through json::to_text.
ConfiguredQualifications QualificationPage::get_configured_qualifications() {
    auto read = [this](const std::string& key) -> std::string {
        const Json& v = json::get_or_null(engine_.config, key);
        if (v.is_null()) return "";
        return v.is_string() ? v.get<std::string>() : json::to_text(v);
    };
    // The same gpsr_label_generate flag is read again in the upload step, where it replaces the
    // configured file by a rendered label. Both places must use the same key.
    return configured_qualifications(read, engine_._config_flag_enabled("gpsr_label_generate"),
                                     [this](const std::string& line) { engine_.log(line); });
}

// The one place that turns the mode into the layout flag. Tab names, item XPaths, label matching
// and the index merge take it from here, so they follow the same layout within a run.
bool QualificationPage::_is_full_haituo_qualification_ui() const {
    return engine_.mode_key == "full" || engine_.mode_key == "haituo";
}

std::optional<std::string> QualificationPage::_qualification_tab_display_name(const std::string& code) const {
    return qualification_tab_display_name(code, _is_full_haituo_qualification_ui());
}

std::string QualificationPage::_qualification_item_xpath(const std::string& label, bool active_only) const {
    return qualification_item_xpath(label, active_only, _is_full_haituo_qualification_ui());
}

// Answers an empty scan when there is no driver, the script fails or the answer is not a record. A
// caller therefore sees a failed read and a page without a qualification area alike, which is why
// the upload step looks a second time before it gives up.
QualificationScan QualificationPage::_scan_qualification_dom() {
    auto d = engine_.driver();
    if (!d) return {};
    auto r = d->execute(kScanScript);
    if (!r || !r->is_record()) return {};
    return qualification_scan_from_json(r->json());
}

// The first call scans even without refresh. A later scan is merged with the index held so far, so
// the previous one is an input to the result. The reference points into index_: a refresh rewrites
// what it shows and drop_index() ends its life, so do not keep it across either.
const QualificationPageIndex& QualificationPage::_qualification_page_index(bool refresh) {
    if (!refresh && index_) return *index_;
    index_ = merge_qualification_scan(index_, _scan_qualification_dom(), _is_full_haituo_qualification_ui());
    return *index_;
}

// Answers the page's own label and the tab code. No first value means no match. The second may be
// empty even on a match, when the index names no tab for the item.
std::pair<std::optional<std::string>, std::string> QualificationPage::_match_qualification_label(
    const std::string& label) {
    return match_qualification_label(_qualification_page_index(), label);
}

std::optional<std::string> QualificationPage::_infer_qualification_tab_for_label(const std::string& label) const {
    return infer_qualification_tab_for_label(label, _is_full_haituo_qualification_ui());
}

// The order of the codes matters: _locate_configured_qualification opens them in turn and stops at
// the first tab that has the label.
std::vector<std::string> QualificationPage::_qualification_tabs_to_try(const std::string& label) const {
    return qualification_tabs_to_try(label, _is_full_haituo_qualification_ui());
}

// Answers true when the tab is open, whether it was already or is opened here. The code needs both
// a known title and an entry in the index; without either the page is not touched.
bool QualificationPage::_click_qualification_country_tab(const std::string& code) {
    const auto title = _qualification_tab_display_name(code);
    if (!title) return false;
    auto& index = const_cast<QualificationPageIndex&>(_qualification_page_index());
    auto rec = index.tabs.find(code);
    if (rec == index.tabs.end()) return false;
    // Relies on the index rather than the page, which saves a script call for several labels on
    // one tab. The flags stay right because a switch made here updates them below.
    if (rec->second.active) return true;
    auto d = engine_.driver();
    if (!d) return false;
    // The finder functions come first in the text because the click body calls them. The joined
    // script is built once and reused.
    static const std::string click = std::string(kTabFindFn) + kClickTabBody;
    auto r = d->execute_async(click, {code, *title});
    if (!r) {
        engine_.log("⚠️ 切换资质板块失败: " + r.error().describe(), LogLevel::Warning);
        return false;
    }
    // A false answer means the tab was in the index but the page no longer has it. A found tab
    // answers a record, whose selected field is looked at next.
    if (!r->truthy()) return false;
    // The click's own answer is the first look; the poll follows only when the page has not
    // selected the tab yet.
    if (!(*r)["selected"].truthy()) {
        // The poll sleeps 0.05 s between looks, so 0.45 s allows about nine of them, fewer when
        // the script itself is slow.
        const double deadline = engine_.clock().now() + 0.45;
        while (engine_.clock().now() < deadline) {
            static const std::string poll = std::string(kTabFindFn) + "return __qualTabSelected(arguments[0], arguments[1]);";
            auto sel = d->execute(poll, {code, *title});
            if (sel && sel->truthy()) break;
            engine_.clock().sleep(0.05);
        }
    }
    // Records the switch without a new scan. After opening PL, the PL entry is active and the
    // others are not, so a second request for PL returns early.
    for (auto& [c, t] : index_->tabs) t.active = c == code;
    engine_.log("✅ 已切换到「" + *title + "」板块");
    return true;
}

// Looks in the index first and only then opens tabs, since a switch costs a click and a scan. On a
// match found by opening a tab, that tab is left open for the caller. No match gives an empty
// first value.
std::pair<std::optional<std::string>, std::string> QualificationPage::_locate_configured_qualification(
    const std::string& label) {
    auto hit = _match_qualification_label(label);
    if (hit.first) return hit;
    for (const auto& code : _qualification_tabs_to_try(label)) {
        // Taken anew in each round, because the refresh further down changes the index between
        // rounds.
        const auto& index = _qualification_page_index();
        if (!index.tabs.count(code) || index.scanned.count(code)) continue;
        if (!_click_qualification_country_tab(code)) {
            // A tab that could not be opened is marked as scanned, so that later labels looked up
            // in this index do not try it again.
            index_->scanned.insert(code);
            continue;
        }
        // Ant Design can leave a pane undrawn until its tab is first opened, so the items of this
        // tab may appear in the page only now.
        const auto& fresh = _qualification_page_index(true);
        auto again = match_qualification_label(fresh, label);
        // An item matched without a tab code is put down to the tab just opened: after opening PL,
        // an empty second value becomes PL.
        if (again.first) return {again.first, again.second.empty() ? code : again.second};
    }
    return {std::nullopt, ""};
}

// ------------------------------------------------------------------------- probes

std::optional<std::string> QualificationPage::_resolve_page_qualification_label(const std::string& label) {
    return _match_qualification_label(label).first;
}

// A code without a display name in this mode is answered with false before the index is built or
// read.
bool QualificationPage::_qualification_country_tab_exists(const std::string& code) {
    if (!_qualification_tab_display_name(code)) return false;
    return _qualification_page_index().tabs.count(code) > 0;
}

// False means absent, no browser, or a check that failed with an exception, which is logged. A
// stop is passed on, so that it ends the run instead of reading as a missing item.
bool QualificationPage::check_qualification_exists_on_page(const std::string& label, bool active_only) {
    try {
        if (!engine_.browser) return false;
        return engine_.browser->element_exists(_qualification_item_xpath(label, active_only), 0.5);
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& e) {
        engine_.log("   ⚠️ 检查资质 " + label + " 时出错: " + e.what(), LogLevel::Warning);
        return false;
    }
}

// Lists the items from the live page by XPath, without the index. Each result carries an XPath by
// position, which holds only as long as the page keeps the same items in the same order.
std::vector<IdentifiedQualification> QualificationPage::identify_qualifications() {
    std::vector<IdentifiedQualification> out;
    try {
        if (!engine_.browser || !engine_.browser->has_driver()) return out;
        auto& b = *engine_.browser;
        const std::string container = _qualification_container_xpath();
        if (!b.element_exists(container, 1)) {
            engine_.log("⏭️  未找到资质容器，可能此产品无需资质");
            return out;
        }
        // Items under any container, each once, in document order.
        const std::string items_xpath = "(" + container + ")//div[contains(@class,'qualification-module-item')]";
        const auto items = b.find_elements_safe(items_xpath, 1);
        engine_.log("🔍 找到 " + std::to_string(items.size()) + " 个资质项元素");
        for (size_t i = 0; i < items.size(); ++i) {
            // XPath positions start at 1. The number counts skipped items too: if the second of
            // three has no label, the results carry 1 and 3.
            const int n = static_cast<int>(i) + 1;
            try {
                auto lab = items[i].find(webdriver::By::xpath(".//div[contains(@class,'label')]"));
                if (!lab) continue;
                auto t = lab->text();
                // Removes every ASCII colon, not just a trailing one. A failed text read counts as
                // empty, and the item is left out.
                std::string label = text::trim(text::replace_all(t ? *t : "", ":", ""));
                if (label.empty()) continue;
                // The parentheses make the number count over the whole result. Without them it
                // would count among the siblings under each parent.
                const std::string xp = "(" + items_xpath + ")[" + std::to_string(n) + "]";
                std::string type = "unknown";
                // Pictures are tested first, so an item with both a picture slot and a text input
                // is reported as an image.
                if (b.element_exists(xp + "//div[contains(@class,'single-image')]", 0.5))
                    type = "image";
                else if (b.element_exists(xp + "//input[@type='text']", 0.5))
                    type = "text";
                out.push_back({n, label, type, xp});
            } catch (const AutomationAborted&) {
                throw;
            } catch (const std::exception& e) {
                // One item that fails to parse costs only itself; the loop goes on with the next.
                engine_.log("   ⚠️ 解析资质项 " + std::to_string(n) + " 失败: " + e.what(), LogLevel::Warning);
            }
        }
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& e) {
        engine_.log(std::string("❌ 识别资质项失败: ") + e.what(), LogLevel::Error);
        // A failure outside the single items gives an empty list, dropping what was gathered so
        // far.
        return {};
    }
    return out;
}

std::vector<std::string> QualificationPage::_qualification_container_xpaths() const {
    return qualification_container_xpaths(_is_full_haituo_qualification_ui());
}
// In XPath a step written after a union binds to its last branch alone, so put this expression in
// parentheses before extending it, as identify_qualifications does.
std::string QualificationPage::_qualification_container_xpath() const {
    return union_xpath(_qualification_container_xpaths());
}
std::vector<std::string> QualificationPage::_qualification_tab_scope_xpaths() const {
    return qualification_tab_scope_xpaths(_is_full_haituo_qualification_ui());
}
std::string QualificationPage::_qualification_tab_scope_xpath() const {
    return union_xpath(_qualification_tab_scope_xpaths());
}
std::string QualificationPage::_qualification_active_tabpanel_xpath() const {
    return qualification_active_tabpanel_xpath(_is_full_haituo_qualification_ui());
}
std::string QualificationPage::_qualification_label_item_xpath(const std::string& label) const {
    return _qualification_item_xpath(label, false);
}
std::vector<std::string> QualificationPage::_qualification_tab_title_xpaths(const std::string& code,
                                                                            const std::string& scope) const {
    return qualification_tab_title_xpaths(code, scope, _is_full_haituo_qualification_ui());
}

}  // namespace quorrel::compliance

// Checkbox groups: Ant Design groups (div.ant-checkbox-group > label.ant-checkbox-wrapper) and
// the ERP's own groups (label.checkbox-item > input[type=checkbox] + span[title]).
#include "foundation/ant_select.h"

#include "foundation/option_text.h"
#include "foundation/text_util.h"

namespace quorrel {

using webdriver::Arg;

// Looks for the label inside the group's form row: first a div whose class contains "attr-label",
// then, when that div is there but blank, a span of the same kind. Without hooks or a form row the
// result is empty.
std::string PageWidgets::_checkbox_group_row_label(const Element& group) {
    if (!hooks_) return "";
    auto row = hooks_->_checkbox_group_form_row(group);
    if (!row) return "";
    auto v = js(R"JS(
const row = arguments[0];
const div = row.querySelector('div[class*="attr-label"]');
if (!div) return null;
const t1 = (__vis(div) || __txt(div)).trim();
if (t1) return t1;
const span = row.querySelector('span[class*="attr-label"]');
if (span) { const t2 = (__vis(span) || __txt(span)).trim(); if (t2) return t2; }
return null;
)JS",
                {*row});
    // A null or blank answer from the script sends the search on to the hooks' own row reader.
    // Both ways the label is trimmed, so callers can compare it directly.
    if (v && !v->is_null() && !text::trim(v->text()).empty()) return text::trim(v->text());
    return text::trim(hooks_->_read_attr_form_row_label(*row));
}

// A group whose form row cannot be found counts as not required, which keeps
// _checkbox_group_should_auto_fill from touching it.
bool PageWidgets::_is_required_attr_checkbox_group(const Element& group) {
    if (!hooks_) return false;
    auto row = hooks_->_checkbox_group_form_row(group);
    if (!row) return false;
    return hooks_->_is_required_attr_form_row(*row);
}

// The first value says whether to fill the group, the second which option to look for. Being
// required is enough for true; the rules only supply the keyword. An empty keyword slot makes
// _click_checkbox_group_item take the first usable item.
std::pair<bool, std::optional<std::string>> PageWidgets::_checkbox_group_should_auto_fill(const Element& group,
                                                                                          const Json& /*step_config*/,
                                                                                          const Json& rules) {
    if (!_is_required_attr_checkbox_group(group)) return {false, std::nullopt};
    if (hooks_ && rules.is_array() && !rules.empty()) {
        const std::string label = _checkbox_group_row_label(group);
        if (!text::trim(label).empty()) {
            auto rule = hooks_->_best_empty_attr_rule_dict(label, rules);
            if (rule && rule->is_object()) {
                const Json& opt = json::get_or_null(*rule, "option");
                const std::string kw = opt.is_null() ? "" : text::trim(json::to_text(opt));
                if (!kw.empty()) return {true, kw};
            }
            // A matching rule without a usable "option" still means fill, only without a
            // preference.
            return {true, std::nullopt};
        }
    }
    return {true, std::nullopt};
}

// Returns the text of the item it clicked, or an empty string when nothing could be clicked.
// Groups with label.checkbox-item are tried first; if that attempt yields nothing, the Ant Design
// script below still gets its turn.
std::string PageWidgets::_click_checkbox_group_item(const Element& group, const std::optional<std::string>& pick_kw) {
    auto erp = js("return !!arguments[0].querySelector('label.checkbox-item');", {group});
    if (erp && erp->truthy()) {
        const std::string r = _click_custom_checkbox_group_item(group, pick_kw);
        if (!r.empty()) return r;
    }
    // The keyword arrives trimmed and lower-cased and is searched for inside each lower-cased item
    // text, so "cotton" finds "100% Cotton". The first hit wins; no hit or no keyword falls back
    // to the first item. With no wrapper labels at all, a bare checkbox is clicked and reported as
    // "(input)".
    auto v = js(R"JS(
const g = arguments[0];
const items = Array.from(g.querySelectorAll('label')).filter((l) => __cls(l).indexOf('ant-checkbox-wrapper') >= 0);
if (!items.length) {
  const inp = g.querySelector("input[type='checkbox']");
  if (inp) { inp.click(); return '(input)'; }
  return '';
}
const textOf = (it) => {
  for (const s of it.querySelectorAll('span')) {
    const c = __cls(s);
    // Newer antd releases give the text span the class ant-checkbox-label.
    if (c.indexOf('ant-checkbox') < 0 || c.split(/\s+/).indexOf('ant-checkbox-label') >= 0) return __vis(s).trim();
  }
  return '';
};
const kw = arguments[1];
if (kw) {
  for (const it of items) {
    const t = textOf(it);
    if (t.toLowerCase().indexOf(kw) >= 0) { it.click(); return t; }
  }
}
const t = textOf(items[0]);
items[0].click();
return t || '(首项)';
)JS",
                {group, text::to_lower(text::trim(pick_kw.value_or("")))});
    return v ? v->text() : "";
}

// Two signs count: the ant-checkbox-checked class on a span, or the live checked property of a
// checkbox input. The second one also covers groups that are not Ant Design.
bool PageWidgets::_checkbox_group_has_any_checked(const std::optional<Element>& group) {
    if (!group) return false;
    auto v = js(R"JS(
const g = arguments[0];
for (const s of g.querySelectorAll('span')) if (__cls(s).indexOf('ant-checkbox-checked') >= 0) return true;
for (const i of g.querySelectorAll('input[type="checkbox"]')) if (i.checked) return true;
return false;
)JS",
                {*group});
    return v && v->truthy();
}

namespace {

// Script text put in front of another script, so it has to remain a complete statement. A tick may
// show as the live property, the attribute or a class name, and one of them is enough.
constexpr const char* kCheckedRule =
    "const __checked = (inp) => !!inp && (inp.checked === true || inp.hasAttribute('checked') || "
    "String(inp.className || '').indexOf('checked') >= 0);\n";

}  // namespace

bool PageWidgets::_is_custom_checkbox_label_checked(const std::optional<Element>& item) {
    if (!item) return false;
    auto v = js(std::string(kCheckedRule) + "return __checked(arguments[0].querySelector('input[type=\"checkbox\"]'));", {*item});
    return v && v->truthy();
}

// Brings one item to the wanted state and reports whether it got there. A real click comes first
// so that the page's own handlers run; only if the state is still wrong is the property set and
// the input and change events sent by hand. An item already in the wanted state is not clicked,
// and a missing or disabled input gives false.
bool PageWidgets::_set_custom_checkbox_item_checked(const std::optional<Element>& item, bool want) {
    if (!driver() || !item) return false;
    auto v = js(R"JS(
const it = arguments[0], want = !!arguments[1];
const inp = it.querySelector('input[type="checkbox"]');
if (!inp || inp.disabled) return false;
it.scrollIntoView({block: 'center', behavior: 'instant'});
if (inp.checked !== want) inp.click();
if (inp.checked !== want) {
  inp.checked = want;
  inp.dispatchEvent(new Event('input', {bubbles: true}));
  inp.dispatchEvent(new Event('change', {bubbles: true}));
}
return inp.checked === want;
)JS",
                {*item, want});
    return v && v->truthy();
}

// Covers label.checkbox-item entries only. Results of the single items are ignored, so a disabled
// item that is ticked stays ticked.
void PageWidgets::_uncheck_all_in_checkbox_group(const std::optional<Element>& group) {
    if (!group) return;
    auto v = js("return Array.from(arguments[0].querySelectorAll('label.checkbox-item'));", {*group});
    if (!v) return;
    for (const auto& item : v->elements())
        if (_is_custom_checkbox_label_checked(item)) _set_custom_checkbox_item_checked(item, false);
}

// Joins the title attribute and the shown text, so a keyword can match either: title "Cotton 95%"
// with text "Cotton" gives "Cotton 95% Cotton". Without a titled span the whole label is read,
// with line breaks turned into spaces.
std::string PageWidgets::_read_custom_checkbox_item_text(const Element& item) {
    auto v = js(R"JS(
const it = arguments[0];
const span = it.querySelector('span[title]');
if (span) return (String(span.getAttribute('title') || '') + ' ' + __vis(span)).trim();
return __vis(it).replace(/[\r\n]+/g, ' ').trim();
)JS",
                {item});
    return v ? text::trim(v->text()) : "";
}

int PageWidgets::_score_checkbox_option_match(const std::string& item_text, const std::string& keyword) {
    return option_text::_score_checkbox_option_match(item_text, keyword);
}

// Collects the enabled items, picks one by score, then ticks it and confirms the tick. An empty
// return means no item ended up ticked, and _click_checkbox_group_item then goes on to its Ant
// Design script.
std::string PageWidgets::_click_custom_checkbox_group_item(const std::optional<Element>& group,
                                                           const std::optional<std::string>& pick_kw) {
    if (!driver() || !group) return "";
    // Elements and their disabled flags come back as pairs from one script call. A label without a
    // checkbox input counts as disabled, so it can never be chosen.
    auto v = js(R"JS(
return Array.from(arguments[0].querySelectorAll('label.checkbox-item')).map((it) => {
  const inp = it.querySelector('input[type="checkbox"]');
  const disabled = !inp || String(it.className || '').indexOf('disabled') >= 0 || inp.hasAttribute('disabled');
  return [it, disabled];
});
)JS",
                {*group});
    if (!v || v->size() == 0) return "";
    std::vector<Element> enabled;
    for (const auto& pair : v->items()) {
        auto el = pair.at(0).element();
        if (el && !pair.at(1).truthy()) enabled.push_back(*el);
    }
    std::optional<Element> chosen;
    const std::string kw = text::trim(pick_kw.value_or(""));
    // Starting from 0 with a strict comparison means a score of 0 is no match and a tie keeps the
    // earlier item: scores 0, 2, 2 choose the second item.
    if (!kw.empty()) {
        int best = 0;
        for (const auto& it : enabled) {
            const int s = _score_checkbox_option_match(_read_custom_checkbox_item_text(it), kw);
            if (s > best) best = s, chosen = it;
        }
    }
    // Without a keyword, or when nothing scored, the first enabled item is taken.
    if (!chosen && !enabled.empty()) chosen = enabled.front();
    if (!chosen) return "";
    // An item already ticked is left alone: a click would untick it on a page whose state follows
    // the clicks. An item the click left unticked (a page that does not handle it) gets the
    // property and the events; the item counts only when it is ticked in the end.
    auto r = js(R"JS(
const it = arguments[0];
const inp = it.querySelector('input[type="checkbox"]');
if (!inp || inp.disabled) return null;
it.scrollIntoView({block: 'center', behavior: 'instant'});
if (!inp.checked) {
  inp.focus();
  inp.click();
  if (!inp.checked) {
    inp.checked = true;
    inp.dispatchEvent(new Event('input', {bubbles: true}));
    inp.dispatchEvent(new Event('change', {bubbles: true}));
  }
}
if (!inp.checked) return null;
return String(it.textContent || '').replace(/\s+/g, ' ').trim().slice(0, 80);
)JS",
                {*chosen});
    if (!r || r->is_null()) return "";
    std::string t = r->text();
    // An item without text content is named by its title instead. The script has not shortened
    // that text, so the limit of 80 is applied again below.
    if (t.empty()) t = _read_custom_checkbox_item_text(*chosen);
    return text::char_prefix(t, 80);
}

}  // namespace quorrel

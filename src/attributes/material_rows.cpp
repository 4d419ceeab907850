/*
 * Fills the material row of a product attribute form: picks an option that matches the configured
 * keyword, or failing that the first one, and sets the percentage beside it to 100. A row is first
 * read into a layout (form item, composition row, select, percentage input), which decides whether
 * it needs filling and which route it takes: select with percentage, plain dropdown, or checkbox,
 * radio and other controls. Page structure is read by small scripts glued together from shared
 * fragments, while clicks and picks go mostly through the engine's page widgets. The routes fall
 * back on one another, and a busy flag stops them from going round in circles.
 */
#include "attributes/material_rows.h"

#include "attributes/attr_rules.h"
#include "attributes/fill_helpers.h"
#include "engine/settings_lookup.h"
#include "foundation/ant_select.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

#include <algorithm>
#include <cmath>

namespace quorrel::attributes {

using engine::LogLevel;
using webdriver::By;

namespace {

// Other names under which a material may stand in the option list, looked up by a Chinese key. The
// English words appear as terms but not as keys, so a lookup starts from the Chinese side. The ABS
// entry stands twice because keys are compared as written, without folding case.
const std::vector<std::pair<std::string, std::vector<std::string>>>& synonym_table() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> t = {
        {"丝绸", {"silk", "真丝"}},
        {"真丝", {"silk", "丝绸"}},
        {"棉", {"cotton", "纯棉"}},
        {"纯棉", {"cotton", "棉"}},
        {"涤纶", {"polyester", "聚酯纤维"}},
        {"聚酯纤维", {"polyester", "涤纶"}},
        {"麻", {"linen", "flax"}},
        {"羊毛", {"wool"}},
        {"尼龙", {"nylon"}},
        {"人造丝", {"rayon", "viscose"}},
        {"粘胶", {"viscose", "rayon"}},
        {"氨纶", {"spandex", "elastane"}},
        {"皮革", {"leather"}},
        {"毛呢", {"wool"}},
        {"abs塑料", {"abs", "Acrylonitrile", "Butadiene", "Styrene"}},
        {"ABS塑料", {"abs", "Acrylonitrile", "Butadiene", "Styrene"}},
        {"亚克力", {"acrylic", "PMMA"}},
    };
    return t;
}

// A number read from a percentage input; blank or not a number gives none.
std::optional<double> number_of(const std::string& s) {
    // The whole trimmed text has to be consumed: " 100 " gives 100, while "100%" gives none
    // because stod stops before the percent sign and used is 3 of 4.
    const std::string t = text::trim(s);
    if (t.empty()) return std::nullopt;
    try {
        size_t used = 0;
        double v = std::stod(t, &used);
        if (used != t.size()) return std::nullopt;
        return v;
    } catch (const AutomationAborted&) {
        throw;
    } catch (...) {
        // stod throws both for text without a leading number and for a value out of range; either
        // way the input counts as unreadable.
        return std::nullopt;
    }
}

// Compares the number, not the text, so "100", "100.0" and "100.00" all pass. "99.9" is 0.1 away,
// beyond the 0.01 tolerance, and blank text is not 100 either.
bool is_100(const std::string& s) {
    auto v = number_of(s);
    return v && std::fabs(*v - 100.0) <= 0.01;
}

// Keeps the elements that no other listed element contains. Nested wrappers can match the same
// query, and without this one composition row would be returned once for each matching layer.
const char* const kOuterFn = R"JS(
function outer(list) {
  var out = list.filter(function (a) { return !list.some(function (b) { return b !== a && b.contains(a); }); });
  return out.length ? out : list;
}
)JS";

// Finds the composition rows of one form item, looking inside its control part and not in the
// label. A row is a flex-y-center block with both a select and a percentage input. hasPct and
// outer are not defined here, so PERCENT_TEST_JS and kOuterFn must be put in front. The XPath
// queries are a second try that goes by class names when hasPct accepted nothing.
const char* const kRowsInFormJs = R"JS(
var item = arguments[0];
var ctl = item.querySelector('.ant-form-item-control-input-content') || item.querySelector('.ant-form-item-control');
if (!ctl) return [];
var cands = Array.from(ctl.querySelectorAll('div.flex-y-center')).filter(function (d) {
  return d.querySelector('.ant-select') && hasPct(d);
});
if (cands.length) return outer(cands);
var xps = [".//div[contains(@class,'flex-y-center')][.//div[contains(@class,'ant-select')]][.//div[contains(@class,'input-number-wrapper')]//input]",
           ".//div[contains(@class,'flex-y-center')][.//div[contains(@class,'ant-select')]][.//input[contains(@class,'input-number')]]"];
for (var x = 0; x < xps.length; x++) {
  var r = document.evaluate(xps[x], ctl, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  var l = [];
  for (var i = 0; i < r.snapshotLength; i++) l.push(r.snapshotItem(i));
  if (l.length) return outer(l);
}
return [];
)JS";

// An element counts as shown when it has a size and is not hidden by style. If the check itself
// throws, the answer is true, so a doubtful element is kept as a candidate.
const char* const kVisFn = R"JS(
function shown(el) {
  try {
    var r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return false;
    var st = window.getComputedStyle(el);
    return st.display !== 'none' && st.visibility !== 'hidden';
  } catch (e) { return true; }
}
)JS";

// Tries the selectors from the narrowest to the widest and takes the first visible input. The last
// loop accepts a text input whose own or parent class marks it as a number field, this time
// without asking whether it is visible. Needs shown from kVisFn in front.
const char* const kPercentInRowJs = R"JS(
var row = arguments[0];
var sels = ['div.input-number-wrapper input', '.input-number-wrapper input', 'input.input-number', "input[class*='input-number']"];
for (var s = 0; s < sels.length; s++) {
  var l = row.querySelectorAll(sels[s]);
  for (var i = 0; i < l.length; i++) if (shown(l[i])) return l[i];
}
var t = row.querySelectorAll("input[type='text']");
for (var j = 0; j < t.length; j++) {
  var c = String(t[j].className || '') + ' ' + String((t[j].parentElement && t[j].parentElement.className) || '');
  if (c.indexOf('input-number') >= 0 || c.indexOf('number-wrapper') >= 0) return t[j];
}
return null;
)JS";

// The wider search over the whole form item. Inputs inside a select are passed over, because a
// select carries a search input of its own that must not receive the percentage.
const char* const kPercentInItemJs = R"JS(
var item = arguments[0];
var scope = item.querySelector('.ant-form-item-control') || item;
var l = scope.querySelectorAll("div.input-number-wrapper input, input.input-number, input[class*='input-number']");
for (var i = 0; i < l.length; i++) {
  if (l[i].closest('.ant-select')) continue;
  if (shown(l[i])) return l[i];
}
return null;
)JS";

// Picks the material select, looking in the composition row (second argument) before the form item
// (first); either may be null. Single selects are preferred, and a multiple one is taken when a
// scope has no single one. Among several singles the one that shares a flex-y-center block with a
// percentage input wins, otherwise the first.
const char* const kSelectRootJs = R"JS(
var scopes = [arguments[1], arguments[0]];
for (var s = 0; s < scopes.length; s++) {
  var sc = scopes[s];
  if (!sc) continue;
  var singles = Array.from(sc.querySelectorAll('div.ant-select:not(.ant-select-multiple)'));
  if (!singles.length) { var any = sc.querySelector('div.ant-select'); if (any) return any; continue; }
  if (singles.length === 1) return singles[0];
  for (var i = 0; i < singles.length; i++) {
    var f = singles[i].parentElement ? singles[i].parentElement.closest('.flex-y-center') : null;
    if (f && hasPct(f)) return singles[i];
  }
  return singles[0];
}
return null;
)JS";

// Climbs from the given element, itself included, over at most 8 nodes to the enclosing form item.
// The row, label and control parts also carry ant-form-item in their class, so they are remembered
// but climbed past. Without a proper form item the highest such part is returned, and without that
// the element itself.
const char* const kScopeJs = R"JS(
var el = arguments[0], last = null;
for (var i = 0; i < 8 && el; i++, el = el.parentElement) {
  var c = String(el.className || '');
  if (c.indexOf('ant-form-item') < 0) continue;
  last = el;
  if (c.indexOf('ant-form-item-row') < 0 && c.indexOf('ant-form-item-label') < 0 && c.indexOf('ant-form-item-control') < 0) return el;
}
return last || arguments[0];
)JS";

// Asks both the live checked state of the inputs and the checked classes on the wrappers, since
// either may be the one that shows the choice.
const char* const kScopeChosenJs = R"JS(
var sc = arguments[0];
var ins = sc.querySelectorAll('input[type=checkbox], input[type=radio]');
for (var i = 0; i < ins.length; i++) if (ins[i].checked) return true;
if (sc.querySelector('.ant-radio-wrapper-checked, .ant-radio-checked, .ant-checkbox-wrapper-checked')) return true;
return false;
)JS";

// Writes 100 through the prototype's own value setter and then fires input and change. Frameworks
// such as React track assignments made on the element itself, and a plain assignment could pass as
// no change. The value read back is returned so that the caller can tell whether it stayed.
const char* const kSetPercentJs = R"JS(
var inp = arguments[0];
try { inp.focus(); } catch (e) {}
var d = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
if (d && d.set) d.set.call(inp, '100'); else inp.value = '100';
inp.dispatchEvent(new Event('input', {bubbles: true}));
inp.dispatchEvent(new Event('change', {bubbles: true}));
try { inp.blur(); } catch (e) {}
return String(inp.value);
)JS";

// Takes the displayed choice out of the DOM and empties the search input. This is the last resort
// of the clear before a new pick, used when the keys could not be sent.
const char* const kRemoveChoiceJs = R"JS(
var s = arguments[0];
var items = s.querySelectorAll('.ant-select-selection-item');
for (var i = 0; i < items.length; i++) items[i].remove();
var inp = s.querySelector('input[role=combobox], input.ant-select-selection-search-input');
if (inp) {
  var d = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
  if (d && d.set) d.set.call(inp, ''); else inp.value = '';
  inp.dispatchEvent(new Event('input', {bubbles: true}));
}
return true;
)JS";

}  // namespace

// ------------------------------------------------------------------------- settings, matching

std::vector<std::pair<std::string, std::string>> MaterialRows::_parse_material_composition_lines(const std::string& text) {
    // Reads lines of the form name, comma, number, with a Western or a Chinese comma. "棉, 60"
    // gives ("棉", "60"). The name ends at the last comma that is followed by just a number, so
    // "a,b,30" gives ("a,b", "30"). Blank lines, lines starting with # and lines without a number
    // are dropped.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& raw : text::split(text, "\n")) {
        const std::string line = text::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        auto m = text::regex_captures(line, R"(^(.+?)\s*(?:,|，)\s*(\d+(?:\.\d+)?)$)");
        if (m) out.emplace_back(text::trim((*m)[1]), (*m)[2]);
    }
    return out;
}

// The name on the first composition line wins, even when a plain line stands above it: "wool"
// followed by "棉,60" gives "棉". The 60 is not used, since the percentage written to the page is
// 100.
std::optional<std::string> MaterialRows::material_keyword_of(const std::string& text) {
    auto lines = _parse_material_composition_lines(text);
    if (!lines.empty()) return lines.front().first;
    // No line has the name and number form, so the first line that is neither blank nor a # line
    // is taken whole as the keyword.
    for (const auto& raw : text::split(text, "\n")) {
        const std::string line = text::trim(raw);
        if (!line.empty() && line.front() != '#') return line;
    }
    return std::nullopt;
}

// The value resolved for the current mode goes first; the top-level setting is read when that is
// empty. No result means no keyword is configured, and callers then choose the first option.
std::optional<std::string> MaterialRows::_material_keyword_from_config() {
    std::string t = engine::resolve_config_value_str(engine_.config, engine_.mode_key, SETTING);
    if (t.empty()) t = json::to_text(engine_.config.value(SETTING, Json("")));
    return material_keyword_of(t);
}

// Builds the list of words to look for in the options, in order: the customs option terms, the ABS
// words, then the synonyms. Order matters to a caller that tries the terms one after another.
std::vector<std::string> MaterialRows::_material_keyword_match_terms(const std::string& keyword) {
    std::vector<std::string> out;
    std::vector<std::string> seen;
    // Duplicates are recognised without regard to case, and the first spelling is the one kept:
    // after "Silk", a later "silk" is dropped.
    auto add = [&](const std::string& term) {
        const std::string t = text::trim(term);
        const std::string low = text::to_lower(t);
        if (t.empty() || std::find(seen.begin(), seen.end(), low) != seen.end()) return;
        seen.push_back(low);
        out.push_back(t);
    };
    for (const auto& t : option_text::_customs_option_match_terms(keyword)) add(t);
    // Works on the lower-cased keyword, so a spelling such as "Abs板", which neither table key
    // covers, still gets the ABS words. It is skipped when "abs" is already among the terms.
    if (text::contains(text::to_lower(keyword), "abs") && std::find(seen.begin(), seen.end(), "abs") == seen.end())
        for (const char* t : {"abs", "Acrylonitrile", "Butadiene", "Styrene"}) add(t);
    // Containment counts in both directions. The keyword "棉" equals one key and lies inside the
    // key "纯棉", so both entries contribute; their shared "cotton" is added once.
    for (const auto& [key, terms] : synonym_table())
        if (text::contains(keyword, key) || text::contains(key, keyword))
            for (const auto& t : terms) add(t);
    return out;
}

// Without a keyword any non-blank choice is good enough. With one, a match on a single term
// suffices, so "cotton" is accepted for the keyword "棉". The keyword itself is tried last, in case
// the term list does not hold it.
bool MaterialRows::_material_choice_matches_config(const std::string& chosen, const std::optional<std::string>& keyword) {
    if (!keyword) return !text::trim(chosen).empty();
    for (const auto& t : _material_keyword_match_terms(*keyword))
        if (option_text::_ant_select_choice_matches_target(chosen, t)) return true;
    return option_text::_ant_select_choice_matches_target(chosen, *keyword);
}

// ------------------------------------------------------------------------------- structure

void MaterialRows::pause(double seconds) { fill::pause_or_stop(engine_, seconds); }

// Gives none both when there is no driver and when the script fails, so callers treat a lost
// session like a page without an answer and need no error handling of their own.
std::optional<webdriver::ScriptValue> MaterialRows::js(const std::string& body, const std::vector<webdriver::Arg>& args) {
    auto d = engine_.driver();
    if (!d) return std::nullopt;
    auto r = d->execute(body, args);
    if (!r) return std::nullopt;
    return *r;
}

// Turns a failed script, or a result that is not an element, into an empty Element; callers test
// for that with empty().
Element MaterialRows::element_of(const std::string& body, const std::vector<webdriver::Arg>& args) {
    auto r = js(body, args);
    if (!r) return {};
    auto e = r->element();
    return e ? *e : Element{};
}

// The script fragments are joined here in the order they depend on each other. An empty list can
// mean that the item has no composition rows or that the script failed.
std::vector<Element> MaterialRows::_get_material_rows_in_form(const Element& form_item) {
    if (form_item.empty()) return {};
    auto r = js(std::string(AttrFormRows::PERCENT_TEST_JS) + kOuterFn + kRowsInFormJs, {form_item});
    return r ? r->elements() : std::vector<Element>{};
}

// Fewer than two rows cannot contain one another, so the page is not asked. If the script fails,
// the rows come back as they were rather than being lost.
std::vector<Element> MaterialRows::_filter_outer_material_rows(const std::vector<Element>& rows) {
    if (rows.size() < 2) return rows;
    auto r = js(std::string(AttrFormRows::PERCENT_TEST_JS) + kOuterFn + "return outer(arguments[0]);", {rows});
    return r ? r->elements() : rows;
}

// Climbs from the placeholder to its form item and returns one row at most, the first, however
// many composition rows the item holds.
std::vector<Element> MaterialRows::_get_material_rows_from_placeholder(const Element& placeholder) {
    Element row = rows_._find_form_item_row_from_placeholder(placeholder);
    if (row.empty()) return {};
    auto all = _get_material_rows_in_form(_material_control_scope(row));
    if (all.empty()) return {};
    return {all.front()};
}

Element MaterialRows::_find_material_percent_input(const Element& material_row) {
    if (material_row.empty()) return {};
    return element_of(std::string(kVisFn) + kPercentInRowJs, {material_row});
}

Element MaterialRows::_find_material_percent_input_in_form_item(const Element& form_item) {
    if (form_item.empty()) return {};
    return element_of(std::string(kVisFn) + kPercentInItemJs, {form_item});
}

// A missing form item or row is passed as null, which the script skips, so one of the two is
// enough.
Element MaterialRows::_resolve_material_select_root(const Element& form_item, const Element& material_row) {
    if (form_item.empty() && material_row.empty()) return {};
    return element_of(std::string(AttrFormRows::PERCENT_TEST_JS) + kOuterFn + kSelectRootJs,
                      {form_item.empty() ? webdriver::Arg(nullptr) : webdriver::Arg(form_item),
                       material_row.empty() ? webdriver::Arg(nullptr) : webdriver::Arg(material_row)});
}

// Used when the ordinary lookup found no select. Within a node a visible single select is
// preferred, then the first one found; multiple selects are considered when there are no single
// ones. An empty result means that no node on the way up qualified.
Element MaterialRows::_find_material_dropdown_in_row(const Element& row) {
    auto zero = rows_.zero_wait_unless_open();
    if (row.empty()) return {};
    // Walk up from the row (8 levels) until a node that is one form item with a material label
    // (or none) holds a select; stop below the form itself.
    auto chain = js("var out = [], el = arguments[0];"
                    "for (var i = 0; i <= 8 && el; i++, el = el.parentElement) {"
                    "  var c = ' ' + String(el.className || '') + ' ';"
                    "  if (i > 0 && c.indexOf(' ant-form ') >= 0 && c.indexOf('ant-form-item') < 0) break;"
                    "  out.push(el); }"
                    "return out;",
                    {row});
    if (!chain) return {};
    for (const Element& node : chain->elements()) {
        auto info = js(std::string(kVisFn) +
                           "var n = arguments[0];"
                           "if (n.querySelectorAll('.ant-form-item').length > 1) return {skip: true};"
                           "var s = Array.from(n.querySelectorAll('div.ant-select:not(.ant-select-multiple)'));"
                           "if (!s.length) s = Array.from(n.querySelectorAll('div.ant-select'));"
                           "if (!s.length) return {skip: true};"
                           "for (var i = 0; i < s.length; i++) if (shown(s[i])) return {sel: s[i]};"
                           "return {sel: s[0]};",
                       {node});
        // A node without a select, or one that already spans several form items, is passed over.
        // Taking a select from such a wide node could hit another attribute's field.
        if (!info || json::truthy(info->json().value("skip", Json(false)))) continue;
        const std::string label = rows_._read_attr_form_row_label(node);
        // A node labelled as something other than material is skipped, not treated as the end of
        // the climb. A node without a readable label is still allowed.
        if (!label.empty() && !AttrRules::_is_material_form_label(label)) continue;
        if (auto sel = (*info)["sel"].element()) return *sel;
    }
    return {};
}

// If no enclosing form item can be read, the row itself serves as the scope, so a non-empty row
// gives a non-empty result.
Element MaterialRows::_material_control_scope(const Element& row) {
    if (row.empty()) return {};
    Element e = element_of(kScopeJs, {row});
    return e.empty() ? row : e;
}

// One chosen control of whatever kind is enough. The cheap script over inputs and classes goes
// first; the widget checks for checkbox groups and selects cost further page calls and run when it
// finds nothing.
bool MaterialRows::_material_scope_already_chosen(const Element& el) {
    auto zero = rows_.zero_wait_unless_open();
    if (el.empty()) return false;
    auto r = js(kScopeChosenJs, {el});
    if (r && r->truthy()) return true;
    auto& widgets = engine_.page_widgets();
    if (auto groups = el.find_all(By::css(".ant-checkbox-group, .checkbox-item-group")))
        for (const auto& g : *groups)
            if (widgets._checkbox_group_has_any_checked(g)) return true;
    if (auto sels = el.find_all(By::css("div.ant-select"))) {
        for (const auto& s : *sels) {
            engine_._abort_if_stopped();
            // Single and multiple selects show their choice differently, so each kind has its own
            // test.
            if (widgets._is_ant_select_multiple_container(s) ? widgets._ant_select_multi_has_selection(s)
                                                             : widgets._ant_select_has_real_selection(s))
                return true;
        }
    }
    return false;
}

// Reads the live property, not the HTML attribute, which keeps the initial value while the user or
// a script types. An unreadable value comes back as empty text.
std::string MaterialRows::percent_value(const Element& input) {
    auto v = input.property("value");
    return v && v->is_string() ? v->get<std::string>() : "";
}

// Used after a choice made outside the normal select and percentage route. A row without a
// percentage input is left as it is, and an input that already reads 100 is not written again,
// which spares the page needless change events.
void MaterialRows::_material_ensure_percent_100(const Element& el) {
    if (el.empty()) return;
    Element scope = _material_control_scope(el);
    Element input = _find_material_percent_input_in_form_item(scope);
    if (input.empty()) return;
    if (is_100(percent_value(input))) return;
    (void)js(kSetPercentJs, {input});
}

// Reads everything about a row in one script call, so that the parts belong to the same state of
// the page and the driver is not asked piece by piece.
MaterialRows::Layout MaterialRows::layout_of(const Element& row) {
    Layout out;
    // Each fragment uses arguments and return as if it were a whole script. Wrapped in its own
    // function it sees the arguments of that call, such as selectRoot(item, mrow), so the same
    // text works alone and combined. The joined script is built once.
    static const std::string script = std::string(AttrFormRows::PERCENT_TEST_JS) + kOuterFn + kVisFn + "function scope() {" + kScopeJs +
                                      "}\nfunction rowsIn() {" + kRowsInFormJs + "}\nfunction selectRoot() {" + kSelectRootJs +
                                      "}\nfunction pctInRow() {" + kPercentInRowJs + "}\nfunction pctInItem() {" + kPercentInItemJs + R"JS(}
var row = arguments[0];
var item = scope(row) || row;
var rows = rowsIn(item);
var mrow = rows.length ? rows[0] : row;
return {item: item, found: rows.length > 0, mrow: mrow, select: selectRoot(item, mrow), pct: pctInRow(mrow) || pctInItem(item)};
)JS";
    auto r = js(script, {row});
    if (!r || !r->is_record()) {
        // One read at a time, as the pieces stand on their own.
        out.item = _material_control_scope(row);
        auto mrows = _get_material_rows_in_form(out.item);
        out.found_rows = !mrows.empty();
        // Without composition rows the given row takes their place, so a non-empty material_row
        // does not prove that one was found; found_rows tells the two cases apart.
        out.material_row = out.found_rows ? mrows.front() : row;
        out.select = _resolve_material_select_root(out.item, out.material_row);
        out.percent = _find_material_percent_input(out.material_row);
        if (out.percent.empty()) out.percent = _find_material_percent_input_in_form_item(out.item);
    } else {
        auto el = [&](const char* key) {
            auto e = (*r)[key].element();
            return e ? *e : Element{};
        };
        out.item = el("item");
        if (out.item.empty()) out.item = row;
        out.found_rows = (*r)["found"].truthy();
        out.material_row = el("mrow");
        out.select = el("select");
        out.percent = el("pct");
    }
    // Applies to both ways of reading: when no select was found inside, the search climbs from the
    // composition row.
    if (out.select.empty()) out.select = _find_material_dropdown_in_row(out.material_row.empty() ? out.item : out.material_row);
    return out;
}

bool MaterialRows::_material_form_row_needs_fill(const Element& row) {
    auto zero = rows_.zero_wait_unless_open();
    if (row.empty()) return false;
    return needs_fill(row, layout_of(row));
}

// Decides from a layout already read. A row counts as material by its composition rows, its label
// or its look; otherwise nothing is to be done. A choice that differs from the configured keyword
// is not a reason to fill: a selected option with 100 beside it is left alone.
bool MaterialRows::needs_fill(const Element& row, const Layout& layout) {
    auto& widgets = engine_.page_widgets();
    if (!layout.found_rows && !AttrRules::_is_material_form_label(rows_._read_attr_form_row_label(row)) &&
        !rows_._row_looks_like_material_composition_from_row(row))
        return false;
    const Element& select = layout.select;
    const Element& pct = layout.percent;
    // Without a select the material is offered as checkboxes, radios or the like. Something must
    // be chosen there, and a percentage input, if there is one, must read 100.
    if (select.empty()) {
        if (!_material_scope_already_chosen(layout.item)) return true;
        if (pct.empty()) return false;
        return !is_100(percent_value(pct));
    }
    if (!widgets._ant_select_has_real_selection(select)) return true;
    if (!pct.empty()) {
        // Blank or unreadable text counts as 0, which is 100 away and so needs filling; "80" is 20
        // away and does too. A select without a percentage input is complete once an option is
        // selected.
        auto v = number_of(percent_value(pct)).value_or(0.0);
        if (std::fabs(v - 100.0) > 0.01) return true;
    }
    return false;
}

// ----------------------------------------------------------------------------- picks

std::string MaterialRows::shown_choice(const Element& select) {
    // Blank text is trimmed away, so an empty result means that nothing is shown by either
    // reading.
    auto& widgets = engine_.page_widgets();
    std::string c = widgets._get_ant_select_chosen_label(select);
    if (c.empty()) c = widgets._read_ant_select_combobox_value(select);
    return text::trim(c);
}

// Goes from the gentlest way to the roughest: the clear icon, the icon after hovering, the search
// input of an auto-complete, the keyboard, and last the DOM. It reports nothing back, so callers
// judge by what the select shows after the next pick.
void MaterialRows::_clear_ant_select_single_before_repick(Session* driver, const Element& select, bool fast) {
    auto zero = rows_.zero_wait_unless_open();
    if (driver == nullptr || select.empty()) return;
    auto& widgets = engine_.page_widgets();
    const double p = fast ? 0.05 : 0.12;
    auto clear_icon = js(std::string(kVisFn) + "var c = arguments[0].querySelector('.ant-select-clear');"
                                               "if (c && shown(c)) { c.click(); return true; } return false;",
                         {select});
    if (!(clear_icon && clear_icon->truthy())) {
        // antd shows the clear icon only while hovered: move over the select and look again.
        auto a = driver->actions();
        a.move_to(select);
        if (a.perform()) {
            pause(0.03);
            // This time the icon is not tested for visibility, and the full series of mouse events
            // is sent, because a handler may listen to mousedown rather than to click.
            clear_icon = js("var c = arguments[0].querySelector('.ant-select-clear');"
                            "if (c) { ['mousedown','mouseup','click'].forEach(function (n) {"
                            "  c.dispatchEvent(new MouseEvent(n, {bubbles: true, cancelable: true})); }); return true; }"
                            "return false;",
                            {select});
        }
    }
    if (clear_icon && clear_icon->truthy()) {
        pause(p);
        return;
    }
    // An auto-complete holds its value as text in the input, so emptying that input is the whole
    // job and the selector below need not be opened.
    if (widgets._is_ant_select_auto_complete(select)) {
        widgets._clear_ant_select_search_input(select, fast);
        pause(p);
        return;
    }
    bool ok = false;
    if (auto selector = select.find(By::css(".ant-select-selector"))) {
        (void)js("arguments[0].scrollIntoView({block: 'center'});", {*selector});
        if (!selector->click()) (void)js("arguments[0].click();", {*selector});
        pause(p);
        // In WebDriver a modifier stays down until Null releases it. Without Null the Backspace
        // would be sent as Ctrl+Backspace.
        std::string keys = std::string(webdriver::keys::Control) + "a" + std::string(webdriver::keys::Null) +
                           std::string(webdriver::keys::Backspace);
        auto input = select.find(By::css("input"));
        ok = input && static_cast<bool>(input->send_keys(keys));
        pause(p);
    }
    // Reached with ok false when there is no selector, no input, or the keys were refused.
    if (!ok) (void)js(kRemoveChoiceJs, {select});
    pause(p);
}

// Picks the option for the keyword, or the first one when there is none. A choice that does not
// fit the keyword is cleared beforehand, since a leftover value could pass for the result of the
// new pick. What counts as success differs by kind of select, as the two branches show.
bool MaterialRows::_pick_material_ant_select_option(Session* driver, const Element& select,
                                                    const std::optional<std::string>& keyword,
                                                    const std::vector<std::string>& terms) {
    auto zero = rows_.zero_wait_unless_open();
    if (driver == nullptr || select.empty()) return false;
    auto& widgets = engine_.page_widgets();
    bool cleared = false;
    if (keyword) {
        const std::string shown = shown_choice(select);
        if (!shown.empty() && !_material_choice_matches_config(shown, keyword)) {
            _clear_ant_select_single_before_repick(driver, select, true);
            cleared = true;
        }
    }
    if (widgets._is_ant_select_auto_complete(select)) {
        std::string res = widgets._fill_ant_select_auto_complete(select, keyword, true, !keyword, cleared || keyword.has_value());
        // Without a keyword any value will do, so there is one more attempt with other flags
        // before giving up.
        if (!keyword) {
            if (res.empty()) res = widgets._fill_ant_select_auto_complete(select, std::nullopt, true, true, true);
            return !res.empty();
        }
        if (!res.empty() && _material_choice_matches_config(res, keyword)) return true;
        // If the old value was cleared and the new one still does not match, it is cleared and
        // filled once more. After that a non-empty result counts as picked, so for an
        // auto-complete true does not promise a match.
        if (!res.empty() && cleared) {
            _clear_ant_select_single_before_repick(driver, select, true);
            res = widgets._fill_ant_select_auto_complete(select, keyword, true, false, true);
        }
        return !res.empty();
    }
    auto selector = select.find(By::css(".ant-select-selector"));
    widgets._click_open_ant_select_selector(select, selector ? std::optional<Element>(*selector) : std::nullopt, true);
    PageWidgets::OpenPickOptions o;
    o.fast = true;
    // With a keyword the widget must not quietly settle for the first option: the pick has to
    // fail, so that the caller can log the mismatch and choose the fallback itself.
    o.pick_first_if_no_match = !keyword;
    if (keyword) o.match_terms = terms;
    const bool picked = widgets._open_ant_select_and_pick_option(select, keyword.value_or(""), "材质-" + keyword.value_or(""), o);
    if (!picked) return false;
    // The choice is read again from the select and compared with the keyword; the widget's own
    // report is not enough here.
    return !keyword || _material_choice_matches_config(shown_choice(select), keyword);
}

// Selects the first option without regard to the keyword, in up to three ways: through the row's
// empty placeholder, directly on the select, and through the general open-and-pick call. With
// neither a placeholder that works nor a select it hands over to the search through the other
// controls.
bool MaterialRows::_material_fallback_pick_first_option(const Element& row, const std::string& label, const Element& select_in) {
    auto zero = rows_.zero_wait_unless_open();
    auto d = engine_.driver();
    if (!d || row.empty()) return false;
    auto& widgets = engine_.page_widgets();
    Element select = select_in;
    if (select.empty()) {
        auto mrows = _get_material_rows_in_form(_material_control_scope(row));
        if (!mrows.empty()) select = _resolve_material_select_root(_material_control_scope(row), mrows.front());
    }
    // A snapshot row made by hand, holding just the row, its label and the required mark, lets the
    // placeholder lookup of the snapshot sweep serve here without a scan.
    AttrSnapshotRow snap;
    snap.row = row;
    snap.label = label;
    snap.required = true;
    Element ph = rows_._resolve_required_empty_select_placeholder(snap);
    if (!ph.empty()) {
        auto [root, selector] = widgets._resolve_ant_select_from_placeholder(ph);
        widgets._clear_ant_select_stale_search_if_unselected(root, true);
        const std::string res = widgets._fast_fill_empty_select_from_placeholder(ph, std::nullopt, true);
        // "already-filled" means that this call picked nothing, so it does not count as a success
        // and the select is handled directly below.
        if (!res.empty() && res != "already-filled") return true;
    }
    if (select.empty()) return _fill_material_first_of_any_control(row, label);
    widgets._clear_ant_select_stale_search_if_unselected(select, true);
    if (widgets._is_ant_select_auto_complete(select)) {
        if (!widgets._fill_ant_select_auto_complete(select, std::nullopt, true, true, true).empty()) return true;
    } else {
        auto selector = select.find(By::css(".ant-select-selector"));
        widgets._click_open_ant_select_selector(select, selector ? std::optional<Element>(*selector) : std::nullopt, true);
        pause(0.04);
        if (widgets._js_click_first_ant_select_option()) {
            pause(0.06);
            // A script click on an option may go unheeded, so the select has to show a selection
            // or text. If it does not, the general pick below has a go.
            if (widgets._ant_select_has_real_selection(select) || !widgets._read_ant_select_combobox_value(select).empty())
                return true;
        }
    }
    PageWidgets::OpenPickOptions o;
    o.fast = true;
    o.pick_first_if_no_match = true;
    return widgets._open_ant_select_and_pick_option(select, "", "材质", o);
}

// Takes the first available choice whatever the control: checkbox groups, loose checkbox labels,
// radios, then selects. The search ends at the first success, so at most one kind of control is
// changed.
bool MaterialRows::_fill_material_first_of_any_control(const Element& row, const std::string& label) {
    auto zero = rows_.zero_wait_unless_open();
    // This method and the first-option fallback call each other. A nested entry returns false at
    // once instead of recursing without end.
    if (_material_any_control_busy) return false;
    _material_any_control_busy = true;
    // The destructor lowers the flag on every way out, also when a stop request leaves as an
    // exception. A flag left up would make all later calls return false.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{_material_any_control_busy};

    auto& widgets = engine_.page_widgets();
    Element scope = _material_control_scope(row);
    if (scope.empty()) scope = row;
    // Shared ending of the successful ways out: the percentage, if the row has one, is brought to
    // 100 before true is returned.
    auto done = [&] {
        _material_ensure_percent_100(scope);
        return true;
    };
    if (_material_scope_already_chosen(scope)) return done();

    auto groups = scope.find_all(By::css(".ant-checkbox-group, .checkbox-item-group"));
    if (groups && !groups->empty()) {
        for (const auto& g : *groups) {
            engine_._abort_if_stopped();
            // A group that already has a tick ends the search; clicking on could add a second
            // material.
            if (widgets._checkbox_group_has_any_checked(g)) return done();
            const std::string item = widgets._click_checkbox_group_item(g, std::nullopt);
            if (!item.empty()) {
                engine_.log("  ✅ 材质未选，已勾选第一项「" + text::char_prefix(item, 36) + "」", LogLevel::Success);
                return done();
            }
        }
    } else {
        // Used when the page has checkbox labels outside a known group element. The inner input is
        // clicked when there is one, otherwise the label, and labels marked disabled are passed
        // over.
        auto r = js("var l = arguments[0].querySelectorAll('label.checkbox-item, label.ant-checkbox-wrapper');"
                    "for (var i = 0; i < l.length; i++) { if (String(l[i].className).indexOf('disabled') >= 0) continue;"
                    "  var inp = l[i].querySelector('input'); (inp || l[i]).click();"
                    "  return {ok: true, text: String(l[i].textContent || '').trim()}; }"
                    "return {ok: false};",
                    {scope});
        if (r && json::truthy(r->json().value("ok", Json(false)))) {
            std::string item = r->json().value("text", std::string());
            engine_.log("  ✅ 材质未选，已勾选第一项「" + (item.empty() ? "首项" : text::char_prefix(item, 36)) + "」",
                        LogLevel::Success);
            return done();
        }
    }
    // Also reached when checkbox groups exist but none of them gave an item to click.
    auto radio = js("var l = arguments[0].querySelectorAll('.ant-radio-group label.ant-radio-wrapper, label.ant-radio-wrapper');"
                    "for (var i = 0; i < l.length; i++) { if (String(l[i].className).indexOf('disabled') >= 0) continue;"
                    "  var inp = l[i].querySelector('input'); (inp || l[i]).click();"
                    "  return {ok: true, text: String(l[i].textContent || '').trim()}; }"
                    "return {ok: false};",
                    {scope});
    if (radio && json::truthy(radio->json().value("ok", Json(false)))) {
        engine_.log("  ✅ 材质未选，已点选第一项「" + text::char_prefix(radio->json().value("text", std::string()), 36) + "」",
                    LogLevel::Success);
        return done();
    }
    if (auto sels = scope.find_all(By::css("div.ant-select"))) {
        for (const auto& s : *sels) {
            engine_._abort_if_stopped();
            if (widgets._is_ant_select_multiple_container(s)) {
                const std::string item = widgets._fill_ant_select_multi_in_row(scope, std::nullopt, true);
                // A multiple select that yields nothing does not end the search; the next select
                // in the scope is tried.
                if (item.empty()) continue;
                engine_.log("  ✅ 材质未选，已选第一项「" + text::char_prefix(item, 36) + "」", LogLevel::Success);
                return done();
            }
            // The select is handed over explicitly, so the fallback works on this one and does not
            // come back here for want of a select.
            if (_material_fallback_pick_first_option(row, label, s)) {
                std::string item = shown_choice(s);
                engine_.log("  ✅ 材质未选，已选第一项「" + (item.empty() ? "首项" : text::char_prefix(item, 36)) + "」",
                            LogLevel::Success);
                return done();
            }
        }
    }
    engine_.log("  ⚠️ 材质仍未选上：这一行里没有可点的第一项", LogLevel::Warning);
    return false;
}

// Handles a material dropdown that has no percentage beside it. Three attempts follow one another:
// the keyword, the first option through the fallback, and a last general pick. A select that
// already has a selection is accepted untouched, whatever it shows.
bool MaterialRows::_click_material_single_dropdown(Session* driver, const Element& row, const Element& select,
                                                   const std::string& label) {
    auto zero = rows_.zero_wait_unless_open();
    if (driver == nullptr || select.empty()) return false;
    auto& widgets = engine_.page_widgets();
    if (widgets._ant_select_has_real_selection(select)) return true;
    const auto keyword = _material_keyword_from_config();
    if (!keyword) engine_.log("  ℹ️ 材质是下拉框，将点开并选第一项", LogLevel::Info);
    else engine_.log("  📋 材质下拉：点开后匹配「" + *keyword + "」", LogLevel::Info);
    bool ok = _pick_material_ant_select_option(driver, select, keyword,
                                               keyword ? _material_keyword_match_terms(*keyword) : std::vector<std::string>{});
    if (!ok) ok = _material_fallback_pick_first_option(row, label, select);
    if (!ok) {
        PageWidgets::OpenPickOptions o;
        o.fast = true;
        o.pick_first_if_no_match = true;
        ok = widgets._open_ant_select_and_pick_option(select, "", "材质", o);
    }
    if (!ok) return false;
    const std::string choice = shown_choice(select);
    // A pick reported as done still has to be visible in the box, either as a selection or as
    // text; otherwise the row is reported as not filled.
    if (!widgets._ant_select_has_real_selection(select) && choice.empty()) {
        engine_.log("  ⚠️ 材质下拉已点击，选项没有留在框里", LogLevel::Warning);
        return false;
    }
    engine_.log("  ✅ 材质下拉已点选「" + (choice.empty() ? "首项" : text::char_prefix(choice, 36)) + "」", LogLevel::Success);
    return true;
}

// Returns true when something was filled in this call. False covers failure as well as rows that
// are not material rows or need nothing, so callers cannot read it as an error.
bool MaterialRows::_fill_material_from_form_row(const Element& row, const std::string& label_in) {
    auto zero = rows_.zero_wait_unless_open();
    auto d = engine_.driver();
    if (!d || row.empty()) return false;
    const std::string label = label_in.empty() ? rows_._read_attr_form_row_label(row) : label_in;
    // Lining rows are turned away before the wider material tests, so neither their label nor a
    // similar layout can bring them in.
    if (AttrRules::_is_lining_material_label(label)) return false;
    // An empty label is let through here, because the layout read next may still show composition
    // rows.
    if (!label.empty() && !AttrRules::_is_material_form_label(label) && !rows_._row_looks_like_material_composition_from_row(row))
        return false;
    // The layout is read once: the scroll below does not change it.
    const Layout layout = layout_of(row);
    if (!needs_fill(row, layout)) return false;
    (void)js("arguments[0].scrollIntoView({block: 'center'});", {row});
    pause(0.02);

    const Element& item = layout.item;
    // Settles the rows let through with an empty label: without composition rows they must at
    // least look like a composition row.
    if (!layout.found_rows && !AttrRules::_is_material_form_label(label) && !rows_._row_looks_like_material_composition_from_row(row))
        return false;
    const Element& mrow = layout.material_row;
    const Element& select = layout.select;
    const Element& pct = layout.percent;
    // Chooses the route. With a select but no percentage it is a plain dropdown; without a select
    // it is checkboxes, radios or the like. Below this point the row had both a select and a
    // percentage input.
    if (!select.empty() && pct.empty()) return _click_material_single_dropdown(d.get(), row, select, label);
    if (select.empty()) return _fill_material_first_of_any_control(row, label);

    const auto keyword = _material_keyword_from_config();
    if (!keyword) engine_.log("  ℹ️ 未配置材质关键词，将选第一项并填 100%", LogLevel::Info);
    else engine_.log("  📋 材质(Material)：关键词「" + *keyword + "」，百分比固定 100%", LogLevel::Info);

    bool picked = _pick_material_ant_select_option(d.get(), select, keyword,
                                                   keyword ? _material_keyword_match_terms(*keyword) : std::vector<std::string>{});
    // The first option is better than an empty required field, so a missed keyword is logged and
    // not treated as failure. If even that does not work, the row's other controls are tried.
    if (!picked) {
        if (keyword) engine_.log("  ⚠️ 材质选项未匹配「" + *keyword + "」，改选首项", LogLevel::Warning);
        if (_material_fallback_pick_first_option(row, label, select)) {
            engine_.log("  ✅ 材质(Material) 已选首项「" + text::char_prefix(shown_choice(select), 36) + "」", LogLevel::Success);
            picked = true;
        } else {
            return _fill_material_first_of_any_control(row, label);
        }
    }
    pause(0.06);
    // The input is looked up again instead of being taken from the layout: picking an option can
    // redraw the row, and the earlier element would then be stale.
    Element input = _find_material_percent_input(mrow);
    if (input.empty()) input = _find_material_percent_input_in_form_item(item);
    if (input.empty()) {
        engine_.log("  ℹ️ 材质选项已选，本行无百分比输入框", LogLevel::Info);
        engine_.log("  ✅ 材质(Material) 已填写选项", LogLevel::Success);
        return true;
    }
    bool written = false;
    std::string error;
    if (input.click()) {
        pause(0.05);
        // The page may put its own value back after the clear: select what is there and type
        // over it, and count the write only when the input then reads 100.
        const std::string select_all = std::string(webdriver::keys::Control) + "a" + std::string(webdriver::keys::Null);
        written = input.clear() && input.send_keys(select_all + "100") && is_100(percent_value(input));
    }
    // The typed value did not stay or the input could not be clicked, so the value is set by
    // script. The script returns what the input then holds, and the same test for 100 decides.
    if (!written) {
        auto r = d->execute(kSetPercentJs, {input});
        written = r && is_100(r->text());
        // Two causes are kept apart for the log: the script call failed, or it ran and the page
        // put another value back, which is then quoted.
        if (!r) error = r.error().message;
        else if (!written) error = "百分比读回为「" + r->text() + "」";
    }
    // The option has been chosen by now, so the row still counts as filled; the missing percentage
    // shows up in the log and not in the return value.
    if (!written) {
        engine_.log("  ⚠️ 填写材质百分比失败: " + error, LogLevel::Warning);
        engine_.log("  ✅ 材质(Material) 已填写选项（百分比未写入）", LogLevel::Success);
        return true;
    }
    pause(0.08);
    engine_.log("  ✅ 材质(Material) 已按配置填写", LogLevel::Success);
    return true;
}

// Entry for callers that hold just an empty placeholder. The label is read from the placeholder's
// own form item and passed on, so it need not be read from the row; if it is empty, the row is
// read after all.
bool MaterialRows::_fill_material_form_from_placeholder(const Element& placeholder) {
    Element row = rows_._find_form_item_row_from_placeholder(placeholder);
    if (row.empty()) return false;
    return _fill_material_from_form_row(row, rows_._get_form_item_label_text_from_placeholder(placeholder));
}

}  // namespace quorrel::attributes

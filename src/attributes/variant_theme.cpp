/*
 * Gives each row of the variant theme table a theme in its dropdown, chosen from the label in the
 * row's left cell. A custom rule decides first, then a built-in keyword table; the chosen theme is
 * widened into search terms for the dropdown pick. The rows are walked by index and read from the
 * page again on each turn, because a pick makes the page render the row anew and old element
 * handles go stale. After a pick, the value dropdowns and checkboxes that appear in the same cell
 * are filled too. Rows whose pick failed are collected, and any such row makes the whole run fail
 * at the end.
 */
#include "attributes/variant_theme.h"

#include "attributes/attr_rules.h"
#include "attributes/category_pick.h"
#include "attributes/fill_helpers.h"
#include "engine/product_keys.h"
#include "engine/settings_lookup.h"
#include "foundation/ant_select.h"
#include "foundation/json_util.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <cstdio>

namespace quorrel::attributes {

using engine::LogLevel;
namespace keys = engine::product_keys;

namespace {

// Any one of the keywords found inside a row label points to the theme.
struct KeywordRow {
    std::vector<std::string> keywords;
    std::string theme;
};

// Row order matters only between keywords of equal length, where the earlier row wins; otherwise
// the longest keyword found decides. Keywords are lowered before the comparison, so their case
// here is free.
const std::vector<KeywordRow>& keyword_table() {
    static const std::vector<KeywordRow> t = {
        {{"颜色", "花色", "color"}, "Color"},
        {{"尺码", "尺寸", "大小", "size"}, "Size"},
        {{"材质", "材料", "面料", "material"}, "Material"},
        {{"款式", "style"}, "Style"},
        {{"规格", "规格型号", "型号", "specification"}, "Specifications"},
        {{"重量", "weight"}, "Weight"},
        {{"品牌", "brand"}, "Brand"},
        {{"长度", "length"}, "Size"},
    };
    return t;
}

// Words that a dropdown option may use for a theme, looked up by the exact theme name. A theme in
// the keyword table with no entry here is still searched by its own name. Size lists "length"
// because the keyword table sends 长度 to Size.
const std::vector<std::pair<std::string, std::vector<std::string>>>& alias_table() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> t = {
        {"Color", {"color", "colour"}},
        {"Size", {"length", "size", "dimension", "dimensions", "尺码", "尺寸"}},
        {"Material", {"material", "材质", "材料"}},
        {"Style", {"style", "款式"}},
        {"Specifications",
         {"specification", "specifications", "spec", "规格", "型号", "电压", "插头", "voltage", "plug"}},
        {"Weight", {"weight", "重量"}},
        {"Brand", {"brand", "品牌"}},
    };
    return t;
}

// How well an option's wording fits a theme, by the terms it contains. Specifications has no entry
// because the scoring method handles it in a branch of its own before it reads this table.
const std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>>& score_table() {
    static const std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> t = {
        {"Color", {{"color", 100}, {"colour", 100}, {"颜色", 90}, {"花色", 85}}},
        {"Material", {{"material", 100}, {"材质", 90}, {"材料", 85}}},
        {"Size",
         {{"size", 100}, {"length", 90}, {"dimension", 85}, {"dimensions", 80}, {"尺码", 80}, {"尺寸", 75}}},
        {"Style", {{"style", 100}, {"款式", 85}}},
        {"Weight", {{"weight", 100}, {"重量", 85}}},
        {"Brand", {{"brand", 100}, {"品牌", 85}}},
    };
    return t;
}

// Names are tried in the given order, and a null or blank value moves on to the next one, so
// {"title": " ", "label": "颜色"} gives 颜色. A value that is not a string is converted to text. The
// caller must pass an object.
std::string first_text_field(const Json& obj, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        auto it = obj.find(n);
        if (it == obj.end() || it->is_null()) continue;
        std::string v = text::trim(it->is_string() ? it->get<std::string>() : json::to_text(*it));
        if (!v.empty()) return v;
    }
    return "";
}

// The page script for the value dropdowns makes the same test on its side; the two must agree on
// what counts as not yet chosen.
bool is_placeholder_choice(const std::string& shown) {
    const std::string t = text::trim(shown);
    return t.empty() || t == "请选择" || text::to_lower(t) == "please select";
}

// The row of the first variant theme table at an index, read in one script: the number of rows,
// the cell count, the second cell, its theme select, the left label and the select's shown value.
const char* const kRowJs = R"JS(
var xp = arguments[0], idx = arguments[1];
var r;
try { r = document.evaluate(xp, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null); }
catch (e) { return {table: false}; }
if (!r.snapshotLength) return {table: false};
var table = r.snapshotItem(0);
var rows = table.querySelectorAll(':scope > tbody > tr');
if (!rows.length) rows = table.querySelectorAll('tbody tr');
var out = {table: true, count: rows.length};
if (idx >= rows.length) return out;
var cells = rows[idx].querySelectorAll(':scope > td, :scope > th');
out.cells = cells.length;
if (cells.length < 2) return out;
out.left = cells[0];
out.right = cells[1];
try { out.label = leftLabel(cells[0]); } catch (e) {}
var sel = cells[1].querySelector('div.ant-select.ant-select-single') || cells[1].querySelector('div.ant-select');
out.select = sel || null;
if (sel) {
  var item = sel.querySelector('.ant-select-selection-item');
  out.value = item ? String(item.innerText || item.textContent || '').trim() : '';
}
return out;
)JS";

// Takes the first line of the first direct div child whose line has 1 to 48 characters, and passes
// over blank or longer ones. With no such div it cuts the first line of the whole cell to 48
// characters. The text also serves as a function body in the larger scripts, so it must rely on
// arguments[0] alone and end in a return.
const char* const kLeftLabelJs = R"JS(
var cell = arguments[0];
if (!cell) return '';
var kids = cell.children;
for (var i = 0; i < kids.length; i++) {
  if (String(kids[i].tagName).toLowerCase() !== 'div') continue;
  var t = String(kids[i].innerText || kids[i].textContent || '');
  if (!t.trim()) continue;
  var line = t.split('\n')[0].trim();
  if (Array.from(line).length >= 1 && Array.from(line).length <= 48) return line;
}
var all = String(cell.innerText || cell.textContent || '');
if (!all.trim()) return '';
return Array.from(all.split('\n')[0]).slice(0, 48).join('').trim();
)JS";

// A row counts only with at least two cells and a dropdown in the second, so header and note rows
// do not raise the number. An XPath that cannot be evaluated counts as no rows.
const char* const kCountRowsJs = R"JS(
var r;
try { r = document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null); }
catch (e) { return 0; }
var n = 0;
for (var i = 0; i < r.snapshotLength; i++) {
  var rows = r.snapshotItem(i).querySelectorAll('tbody > tr');
  for (var j = 0; j < rows.length; j++) {
    var cells = rows[j].querySelectorAll(':scope > td, :scope > th');
    if (cells.length >= 2 && cells[1].querySelector('div.ant-select')) n++;
  }
}
return n;
)JS";

// The value selects of the right cell that still show their placeholder, and its checkboxes.
const char* const kSecondaryJs = R"JS(
var cell = arguments[0];
function vis(el) {
  var r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return false;
  var st = window.getComputedStyle(el);
  return st.display !== 'none' && st.visibility !== 'hidden';
}
function onPlaceholder(s) {
  var item = s.querySelector('.ant-select-selection-item');
  if (!item) return true;
  var t = String(item.innerText || item.textContent || '').trim();
  return !t || t === '请选择' || t.toLowerCase() === 'please select';
}
var sels = Array.from(cell.querySelectorAll('div.d-selector div.ant-select, div.ant-select.in-selector'));
sels = sels.filter(function (s, i) { return sels.indexOf(s) === i; });
if (!sels.length) sels = Array.from(cell.querySelectorAll('div.ant-select.ant-select-single'));
var out = [];
for (var i = 0; i < sels.length; i++) if (vis(sels[i]) && onPlaceholder(sels[i])) out.push(sels[i]);
return out;
)JS";

// Clicks the first box that is not yet checked and stops. A second run on the same cell would
// therefore tick another box, which is why callers must know whether it has run already.
const char* const kTickFirstCheckboxJs = R"JS(
var cell = arguments[0];
var boxes = Array.from(cell.querySelectorAll('label.ant-checkbox-wrapper input, input.ant-checkbox-input[type=checkbox]'));
boxes = boxes.filter(function (b, i) { return boxes.indexOf(b) === i; });
for (var i = 0; i < boxes.length; i++) {
  if (boxes[i].checked) continue;
  try { boxes[i].scrollIntoView({block: 'center'}); } catch (e) {}
  boxes[i].click();
  return true;
}
return false;
)JS";

// The row script with the left-cell title reader as its function leftLabel(cell).
std::string row_js() { return std::string("function leftLabel() {") + kLeftLabelJs + "}\n" + kRowJs; }

// After a pick: the row's right cell read anew (the page renders the row anew), else the old
// cell (arguments[2]); its value selects still on their placeholder; with none, the first
// checkbox ticked at once (ticked: null when selects are left to pick first).
std::string after_pick_js() {
    // Each script is wrapped in a function of its own so that its use of arguments refers to what
    // that function is given, not to the arguments of the whole script. The function leftLabel has
    // to be included because the row script calls it.
    return std::string("function leftLabel() {") + kLeftLabelJs + "}\nfunction row() {" + kRowJs +
           "}\nfunction secondary() {" + kSecondaryJs + "}\nfunction tick() {" + kTickFirstCheckboxJs + R"JS(}
var fresh = null;
try { fresh = row(arguments[0], arguments[1]).right || null; } catch (e) {}
var cell = fresh || arguments[2];
if (!cell) return null;
var sels = secondary(cell);
return {cell: cell, selects: sels, ticked: sels.length ? null : tick(cell)};
)JS";
}

// Seconds as a short number ("1.2", "12").
std::string secs_text(double s) {
    // The %g format drops trailing zeros and writes at most six significant digits, so the buffer
    // has ample room.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", s);
    return buf;
}

// Asking for the tag name serves as a cheap probe of the handle. Only the stale error counts; any
// other failure leaves the element regarded as not stale.
bool is_stale(const Element& el) { return el.tag_name().is(webdriver::ErrorKind::StaleElementReference); }

}  // namespace

// ------------------------------------------------------------------------------- text rules

std::vector<VariantThemeRule> VariantThemeMapper::_parse_variant_theme_mapping_rules(const std::string& text) {
    // Accepts two notations: a JSON array of objects, or lines of the form title|theme. Entries
    // lacking either side are dropped, and the order of the rest is kept because the first of two
    // equally long titles wins later.
    std::vector<VariantThemeRule> out;
    const std::string t = text::trim(text);
    if (t.empty()) return out;
    // Text that begins with a bracket but does not parse as an array is still read line by line
    // below.
    if (t.front() == '[') {
        auto parsed = json::parse(t);
        if (parsed && parsed->is_array()) {
            for (const auto& item : *parsed) {
                if (!item.is_object()) continue;
                std::string title = first_text_field(item, {"title", "label", "关键词"});
                std::string theme = first_text_field(item, {"theme", "option", "target", "变种主题"});
                if (!title.empty() && !theme.empty()) out.push_back({std::move(title), std::move(theme)});
            }
            return out;  // a parsed array is final even when it yields nothing
        }
    }
    for (const auto& raw : text::split(t, "\n")) {
        const std::string line = text::trim(raw);
        // Blank lines and lines starting with # are passed over, as are lines without a bar.
        if (line.empty() || line.front() == '#') continue;
        // Only the first bar separates, so "型号|Style|Size" gives the title 型号 and the theme
        // "Style|Size", which the term builder later splits into alternatives.
        const auto bar = line.find('|');
        if (bar == std::string::npos) continue;
        std::string title = text::trim(line.substr(0, bar));
        std::string theme = text::trim(line.substr(bar + 1));
        if (!title.empty() && !theme.empty()) out.push_back({std::move(title), std::move(theme)});
    }
    return out;
}

// The longest keyword contained in the label wins, counted in characters so that Chinese words
// gain nothing from their byte length. For "size/重量", "size" has 4 characters against 2, which
// gives Size. For "材料长度" both keywords have 2, so the earlier row gives Material.
std::optional<std::string> VariantThemeMapper::_resolve_variant_theme_english_builtin(const std::string& left_label) {
    const std::string label = text::to_lower(left_label);
    std::optional<std::string> best;
    size_t best_len = 0;
    for (const auto& row : keyword_table()) {
        for (const auto& kw : row.keywords) {
            if (label.find(text::to_lower(kw)) == std::string::npos) continue;
            const size_t len = text::char_length(kw);
            // Strictly longer, so that a tie keeps the earlier table row.
            if (!best || len > best_len) {
                best = row.theme;
                best_len = len;
            }
        }
    }
    return best;
}

// Any matching custom rule beats the built-in table, however short its title. An empty target
// means that neither source knows the label, and the caller then decides whether to leave the row
// alone.
VariantThemeTarget VariantThemeMapper::_resolve_variant_theme_target(const std::string& left_label,
                                                                      const std::vector<VariantThemeRule>& rules) {
    if (text::trim(left_label).empty()) return {};
    const std::string label = AttrRules::_normalize_attr_label_match_text(left_label);
    const VariantThemeRule* best = nullptr;
    size_t best_len = 0;
    for (const auto& rule : rules) {
        if (text::trim(rule.theme).empty()) continue;
        const std::string title = AttrRules::_normalize_attr_label_match_text(rule.title);
        // An empty string is found inside every string, so without this test a rule or label that
        // normalises to nothing would match everything.
        if (title.empty() || label.empty()) continue;
        // Containment counts in both directions: a rule 颜色 fits the label 主要颜色, and a rule 主要颜色
        // fits the label 颜色.
        if (title.find(label) == std::string::npos && label.find(title) == std::string::npos) continue;
        const size_t len = text::char_length(title);
        // The most specific title wins and ties go to the earlier rule. The pointer refers into
        // the caller's vector, and the theme is copied out before returning.
        if (!best || len > best_len) {
            best = &rule;
            best_len = len;
        }
    }
    if (best) return {text::trim(best->theme), VariantThemeSource::custom};
    if (auto b = _resolve_variant_theme_english_builtin(left_label)) return {*b, VariantThemeSource::builtin};
    return {};
}

// The terms are lower case, without duplicates, and ordered as parts, whole theme, aliases.
// "Color/Style" gives color, style and color/style, but no aliases, because these need the whole
// theme to equal a table name. "Size" gives size, length, dimension, dimensions, 尺码 and 尺寸.
std::vector<std::string> VariantThemeMapper::_variant_theme_dropdown_match_terms(const std::string& theme) {
    std::vector<std::string> out;
    auto add = [&](const std::string& term) {
        std::string t = text::to_lower(text::trim(term));
        if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
    };
    for (const auto& part : text::split(text::replace_all(theme, "|", "/"), "/")) add(part);
    add(theme);
    const std::string whole = text::trim(theme);
    for (const auto& [name, aliases] : alias_table())
        if (name == whole)
            for (const auto& a : aliases) add(a);
    return out;
}

// One term contained in the option is enough. With the theme Specifications, the option "Plug
// Type" fits through the alias plug.
bool VariantThemeMapper::_variant_theme_dropdown_option_matches(const std::string& theme, const std::string& option_text) {
    const std::string o = text::to_lower(text::trim(option_text));
    if (o.empty()) return false;
    for (const auto& term : _variant_theme_dropdown_match_terms(theme))
        if (o.find(term) != std::string::npos) return true;
    return false;
}

// A higher score is a better fit, and scores below zero mark options that must not be chosen. A
// blank option gets 0, which the fallback chooser also refuses. The shipping-origin test comes
// first so that no wording of such an option can earn points.
int VariantThemeMapper::_variant_theme_score_dropdown_option(const std::string& left_label, const std::string& theme,
                                                              const std::string& option_text) {
    const std::string o = text::to_lower(text::trim(option_text));
    if (o.empty()) return 0;
    if (AutomationEngine::_variant_theme_option_is_ships_from(option_text)) return -100;
    const std::string th = text::trim(theme);
    if (th == "Specifications") {
        const std::string lower_label = text::to_lower(left_label);
        // The Chinese words are looked up in the label as given, the English ones in its
        // lower-case form.
        const bool electric = text::contains(left_label, "电压") || text::contains(left_label, "插头") ||
                              text::contains(lower_label, "voltage") || text::contains(lower_label, "plug");
        // Checked before the 发货 test, so for a voltage or plug label an option naming a
        // specification scores 95 even if it also mentions shipping.
        if (electric && text::contains(o, "specification")) return 95;
        if (text::contains(o, "发货")) return -50;
        // The rfind call at position 0 is a prefix test: "Spec type" earns 55, while an option
        // with "spec" further in and no "specification" gets the general 45.
        if (text::contains(o, "specification") || o.rfind("spec", 0) == 0) return 55;
        return 45;
    }
    for (const auto& [name, terms] : score_table()) {
        if (name != th) continue;
        // An option with none of the theme's terms keeps 20. The first hit replaces that base and
        // later hits can only raise it: for Size, "Length Size" matches 100 for size and 90 for
        // length and ends at 100.
        int best = 20;
        bool any = false;
        for (const auto& [term, score] : terms) {
            if (!text::contains(o, term)) continue;
            best = any ? std::max(best, score) : score;
            any = true;
        }
        return best;
    }
    // Themes outside the table come from custom rules. Their only evidence is the theme's own name
    // in the option, and the 5 keeps other options eligible as a last resort.
    return text::contains(o, text::to_lower(th)) ? 70 : 5;
}

// Returns the option text as given, not trimmed, so it can be looked up again in the list it came
// from. No result means that the options were all blank, shipping origins or scored at or below
// zero.
std::optional<std::string> VariantThemeMapper::_variant_theme_best_semantic_fallback_label(
    const std::string& left_label, const std::string& theme, const std::vector<std::string>& option_texts) {
    std::optional<std::string> best;
    int best_score = 0;
    for (const auto& option : option_texts) {
        if (text::trim(option).empty() || AutomationEngine::_variant_theme_option_is_ships_from(option)) continue;
        const int s = _variant_theme_score_dropdown_option(left_label, theme, option);
        // The bar starts at 0 and must be exceeded, so negative scores cannot win and equal scores
        // keep the earlier option.
        if (s > best_score) {
            best = option;
            best_score = s;
        }
    }
    return best;
}

// ------------------------------------------------------------------------------------- page

void VariantThemeMapper::pause(double seconds) { fill::pause_or_stop(engine_, seconds); }

// A separate read of the label, needed when the row script could not deliver one. A script error
// or a reply that is not text gives an empty label.
std::string VariantThemeMapper::_extract_variant_theme_left_label(const Element& left_cell) {
    auto d = engine_.driver();
    if (!d || left_cell.empty()) return "";
    auto r = d->execute(kLeftLabelJs, {left_cell});
    return r && r->json().is_string() ? text::trim(r->json().get<std::string>()) : "";
}

// A failed script counts as zero rows, so callers cannot tell it from a page without the table.
int VariantThemeMapper::_count_variant_theme_mappable_rows(Session* driver) {
    if (driver == nullptr) return 0;
    auto r = driver->execute(kCountRowsJs, {std::string(AutomationEngine::VARIANT_THEME_TABLE_XPATH)});
    return r && r->json().is_number_integer() ? r->json().get<int>() : 0;
}

// Tries the fast way first and, after a short pause, once more without it. The matching options
// are the same both times, so the second try changes the pace and not the choice rule. False means
// that both tries failed.
bool VariantThemeMapper::_variant_theme_pick_ant_select(Session* driver, const Element& select, const std::string& theme,
                                                        const std::string& left_label, bool pick_first,
                                                        bool semantic_fallback,
                                                        const std::vector<std::string>& match_terms) {
    if (driver == nullptr || select.empty()) return false;
    auto& widgets = engine_.page_widgets();
    PageWidgets::OpenPickOptions o;
    o.match_terms = match_terms;
    o.pick_first_if_no_match = pick_first;
    o.semantic_fallback_if_no_match = semantic_fallback;
    o.fast = true;
    if (widgets._open_ant_select_and_pick_option(select, theme, left_label, o)) return true;
    pause(0.12);
    o.fast = false;
    return widgets._open_ant_select_and_pick_option(select, theme, left_label, o);
}

// Handles the dropdowns and the checkbox with two separate script calls. It is the way taken when
// the combined script of after_pick fails, so passing no earlier checkbox result makes the tick
// run here.
void VariantThemeMapper::_fill_variant_theme_secondary_in_cell(Session* driver, const Element& right_cell,
                                                               const std::string& left_label) {
    if (driver == nullptr || right_cell.empty()) return;
    if (auto r = driver->execute(kSecondaryJs, {right_cell})) pick_secondary(r->elements(), left_label);
    tick_first_checkbox(driver, right_cell, left_label, std::nullopt);
}

// The index must be that of the row just picked, since the script finds the new cell by it. The
// old right cell is only a fallback and may be absent.
void VariantThemeMapper::after_pick(Session* driver, size_t idx, const std::optional<Element>& old_right,
                                    const std::string& left_label) {
    // A null argument stands in for a missing old cell, so that the script still finds three
    // arguments in their places.
    auto r = driver->execute(after_pick_js(), {std::string(AutomationEngine::VARIANT_THEME_TABLE_XPATH), static_cast<int>(idx),
                                               old_right ? webdriver::Arg(*old_right) : webdriver::Arg(Json())});
    if (!r) {
        // The combined read failed: the row, then the cell, each on its own.
        auto again = driver->execute(row_js(), {std::string(AutomationEngine::VARIANT_THEME_TABLE_XPATH), static_cast<int>(idx)});
        std::optional<Element> cell = again ? (*again)["right"].element() : std::nullopt;
        // The cell read anew is preferred; the old handle may have gone stale with the pick.
        if (!cell) cell = old_right;
        if (cell) _fill_variant_theme_secondary_in_cell(driver, *cell, left_label);
        return;
    }
    auto cell = (*r)["cell"].element();
    // No new cell and no old one: nothing is left to fill.
    if (!cell) return;
    const std::vector<Element> selects = (*r)["selects"].elements();
    pick_secondary(selects, left_label);
    // A boolean means that the script found no dropdowns waiting and has already dealt with the
    // checkbox. Null means that dropdowns had to be picked first, so the checkbox script runs only
    // now, after they are set.
    const Json ticked = (*r)["ticked"].json();
    tick_first_checkbox(driver, *cell, left_label, ticked.is_boolean() ? std::optional<bool>(ticked.get<bool>()) : std::nullopt);
}

// The empty theme and the first-option flag together ask for whatever option comes first. A
// failure only warns and the next dropdown is tried, so an unset value does not count as a missed
// theme.
void VariantThemeMapper::pick_secondary(const std::vector<Element>& selects, const std::string& left_label) {
    auto& widgets = engine_.page_widgets();
    const std::string label = left_label + "·属性值";
    for (const Element& sel : selects) {
        PageWidgets::OpenPickOptions o;
        o.fast = true;
        o.pick_first_if_no_match = true;
        if (widgets._open_ant_select_and_pick_option(sel, "", label, o))
            engine_.log("  ✅ 「" + label + "」属性值下拉已选首项", LogLevel::Success);
        else
            engine_.log("  ⚠️ 「" + label + "」属性值下拉选首项失败", LogLevel::Warning);
        pause(0.08);
    }
}

// A given result is trusted and the script is not run again, because a repeat would tick a further
// box. Finding nothing to tick is normal and is not logged.
void VariantThemeMapper::tick_first_checkbox(Session* driver, const Element& right_cell, const std::string& left_label,
                                             std::optional<bool> already) {
    bool done = false;
    if (already) {
        done = *already;
    } else {
        auto ticked = driver->execute(kTickFirstCheckboxJs, {right_cell});
        done = ticked && ticked->truthy();
    }
    if (done) {
        engine_.log("  ✅ 「" + left_label + "」已勾选首个属性复选框", LogLevel::Success);
        pause(0.05);
    }
}

bool VariantThemeMapper::_run_smart_variant_theme_mapping(double wait) {
    auto d = engine_.driver();
    if (!d) {
        engine_.log("❌ 智能映射变种主题：浏览器未连接", LogLevel::Error);
        return false;
    }
    // The guard is held until map_rows returns, so it covers the waiting as well as all row reads
    // and picks.
    auto zero = engine_._dom_probe_zero_implicit_wait();
    return map_rows(d.get(), wait);
}

// Returns true as soon as the table has rows and false once the deadline passes. The table is
// tested before the deadline on each turn, so at least one look happens however short the wait is.
bool VariantThemeMapper::await_table(Session* d, double wait) {
    // A short look for the table; a page that shows the table is on its way (a loading sign, the
    // table's header, the section's title) gets the wait the search pick gives it. Once this
    // product's pick has waited that whole wait in vain, only a loading sign earns it again.
    const bool picked_in_vain = sighting_.missed_after_pick;
    if (picked_in_vain) engine_.log("  ⏱️ 选类后已等过变种主题表（未出现），仅短暂确认", LogLevel::Info);
    // A wait of zero or less means no limit was given: 10 seconds, or 1.2 after a vain wait. A
    // given wait is pressed into 0.8 to 1.2, so 5 becomes 1.2 and 0.5 becomes 0.8; the longer wait
    // has to be earned by a sign on the page.
    const double look = wait <= 0 ? (picked_in_vain ? 1.2 : 10.0) : std::clamp(wait, 0.8, 1.2);
    const double longest = CategoryPickWaits::from_step_wait(wait).variant_table_sec;
    auto& clock = engine_.clock();
    const double start = clock.now();
    double deadline = start + look;
    bool coming = false;
    // Far enough in the past that the first turn already logs the waiting message.
    double last_progress = -1e9;
    while (true) {
        engine_._abort_if_stopped();
        while (engine_.is_paused.load() && engine_.is_running.load()) clock.sleep(0.5);
        // A stop during the pause ends the pause loop, so it is checked again before the page is
        // touched.
        engine_._abort_if_stopped();
        if (probes_._variant_theme_table_has_rows(d)) return true;
        if (!coming) {
            const std::string sign = probes_._variant_theme_table_coming(d);
            // After a vain wait the header and the section title prove nothing new, so only the
            // loading sign is accepted then.
            if (!sign.empty() && (!picked_in_vain || sign == "loading")) {
                coming = true;
                // The long wait counts from the start, not from the moment the sign appeared, and
                // taking the larger value keeps it from shortening a look that is already longer.
                deadline = std::max(deadline, start + longest);
                const char* shown = sign == "loading" ? "加载中" : sign == "header" ? "表头已显示" : "表区已显示";
                engine_.log(std::string("  ⏳ 变种主题表即将出现（") + shown + "），最多等待 " +
                                secs_text(longest) + " 秒",
                            LogLevel::Info);
            }
        }
        const double now = clock.now();
        if (now >= deadline) break;
        if (now - last_progress >= 1.5) {
            engine_.log("  ⏳ 等待变种主题表加载…", LogLevel::Info);
            last_progress = now;
        }
        clock.sleep(0.08);
    }
    // The limit on the look keeps this message from appearing after the 10-second look, which was
    // not a brief one.
    if (!coming && !picked_in_vain && look <= 1.2)
        engine_.log("  ⏱️ 页面未显示变种主题表将出现（无加载、表头或表区），仅短暂确认 " + secs_text(look) + " 秒",
                    LogLevel::Info);
    return false;
}

// True covers both a finished mapping and a page with nothing to map. False means that at least
// one row did not get its theme.
bool VariantThemeMapper::map_rows(Session* d, double wait) {
    const std::string locked_key(keys::kCategoryLockedReadonly);
    if (json::truthy(engine_.product_data.value(locked_key, Json(false)))) {
        const Json ui = probes_._category_mapping_ui_js(d);
        if (json::truthy(ui.value("hasVariant", Json(false))) || _count_variant_theme_mappable_rows(d) > 0) {
            // The page shows variant rows after all, so the flag set earlier no longer holds and
            // is removed before the mapping goes on.
            engine_.product_data.erase(locked_key);
        } else {
            engine_.log("⏭️ 分类不可改且无变种映射，跳过智能映射", LogLevel::Info);
            return true;
        }
    }
    // The count is kept so that the checks below share one page read; resetting it forces the next
    // call of row_count to read again.
    std::optional<int> fresh_count = _count_variant_theme_mappable_rows(d);
    auto row_count = [&] {
        if (!fresh_count) fresh_count = _count_variant_theme_mappable_rows(d);
        return *fresh_count;
    };
    if (engine_._variant_theme_table_warmed && row_count() > 0) {
        engine_.log("  📋 变种主题表已在选类后就绪，快速开始映射", LogLevel::Info);
    } else if (row_count() == 0) {
        // The zero read before the wait must not answer for the page after it.
        fresh_count.reset();
        const bool ready = await_table(d, wait);
        engine_._abort_if_stopped();
        // One last count after the deadline catches rows that appeared just then.
        if (!ready && row_count() == 0) {
            // The save button only decides between a plain note and a warning; the result is the
            // same either way.
            bool save_next = engine_._save_next_step_button_visible(d);
            if (!save_next) save_next = json::truthy(probes_._category_mapping_ui_js(d).value("saveBtn", Json(false)));
            if (save_next)
                engine_.log("⏭️ 本商品无变种主题映射表，跳过智能映射（可直接保存下一步）", LogLevel::Info);
            else
                engine_.log("⚠️ 未找到变种主题映射表，跳过智能映射", LogLevel::Warning);
            return true;
        }
    }

    const auto rules = _parse_variant_theme_mapping_rules(
        engine::resolve_config_value_str(engine_.config, engine_.mode_key, SETTING));
    if (!rules.empty()) {
        engine_.log("  📋 已加载 " + std::to_string(rules.size()) + " 条自定义变种主题映射", LogLevel::Info);
        for (const auto& r : rules) engine_.log("    · " + r.title + " → " + r.theme, LogLevel::Info);
    }
    const int start_count = row_count();
    engine_.log("  📋 变种主题映射行数: " + std::to_string(start_count), LogLevel::Info);
    // Zero here means that the wait saw table rows but none was counted as mappable. The picks
    // then accept the first option, and a row without a known theme is no longer passed over if it
    // still shows its placeholder.
    const bool pick_first = start_count == 0;

    std::vector<std::string> missed;
    size_t idx = 0;
    int turns = 0;
    while (true) {
        engine_._abort_if_stopped();
        // A stale row is retried at the same index, so the loop could otherwise spin on a page
        // that keeps rendering. The limit covers finished rows and retries together.
        if (++turns > 200) {
            engine_.log("⚠️ 变种主题映射外层循环超限，结束", LogLevel::Warning);
            break;
        }
        auto row = d->execute(row_js(), {std::string(AutomationEngine::VARIANT_THEME_TABLE_XPATH), static_cast<int>(idx)});
        if (!row) {
            // Only staleness is worth another try. Any other read error ends the walk, and the
            // rows missed so far decide the result.
            if (row.is(webdriver::ErrorKind::StaleElementReference)) {
                pause(0.1);
                continue;
            }
            engine_.log("⚠️ 读取变种主题表失败: " + row.error().message, LogLevel::Warning);
            break;
        }
        const Json& info = row->json();
        if (!json::truthy(info.value("table", Json(false)))) break;
        // The count comes fresh with each read, so the walk follows a table that grows or shrinks
        // while themes are picked.
        if (idx >= info.value("count", Json(0)).get<size_t>()) break;
        const std::string row_no = std::to_string(idx + 1);
        if (info.value("cells", Json(0)).get<int>() < 2) {
            ++idx;
            continue;
        }
        auto select = (*row)["select"].element();
        if (!select) {
            engine_.log("  ⏭️ 第" + row_no + "行第二列无下拉框，跳过（非变种映射行）", LogLevel::Info);
            ++idx;
            continue;
        }
        auto left = (*row)["left"].element();
        auto right = (*row)["right"].element();
        // An empty label read by the script is kept as it is; the separate read is used only when
        // the script gave no text at all and the left cell is known.
        const Json& read_label = info.contains("label") ? info["label"] : Json();
        const std::string label = read_label.is_string() ? text::trim(read_label.get<std::string>())
                                  : left                 ? _extract_variant_theme_left_label(*left)
                                                         : "";
        const VariantThemeTarget target = _resolve_variant_theme_target(label, rules);
        if (target.source == VariantThemeSource::custom)
            engine_.log("  📌 「" + label + "」→ " + *target.theme + "（自定义映射）", LogLevel::Info);
        const std::string shown = info.value("value", std::string());
        const bool on_placeholder = is_placeholder_choice(shown);

        std::vector<std::string> terms;
        if (!target.theme) {
            // Without a theme the row stays untouched, unless no mappable rows were counted and
            // nothing is chosen yet; then it goes on with no terms and takes the first option.
            if (start_count > 0 || !on_placeholder) {
                ++idx;
                continue;
            }
        } else {
            terms = _variant_theme_dropdown_match_terms(*target.theme);
            if (!on_placeholder) {
                const std::string lower = text::to_lower(shown);
                // A value that already fits is kept, which saves a pick and makes a second run
                // harmless to finished rows. For Color, a shown "Colour Name" fits through the
                // alias colour; a value that fits no term is picked anew.
                bool fits = text::contains(lower, text::to_lower(*target.theme));
                for (const auto& t : terms) fits = fits || text::contains(lower, t);
                if (fits) {
                    ++idx;
                    continue;
                }
            }
        }
        try {
            const bool picked = _variant_theme_pick_ant_select(d, *select, target.theme.value_or(""), label, pick_first,
                                                               target.theme.has_value(), terms);
            // A failed pick on a handle gone stale says nothing about the options, so the row is
            // read and tried again instead of being counted as missed.
            if (!picked && is_stale(*select)) {  // the page rendered the row anew meanwhile
                pause(0.12);
                continue;
            }
            if (picked) {
                // The page renders the row anew after a pick: read its right cell again.
                pause(0.04);
                after_pick(d, idx, right, label);
            } else {
                // The walk continues after a miss, so the closing message can name several rows at
                // once. A row without a label is named by its number, counted from 1.
                missed.push_back(label.empty() ? "第" + row_no + "行" : label);
                pause(0.04);
            }
            ++idx;
        } catch (const AutomationAborted&) {
            // Caught ahead of the general handler so that a stop request is not logged as a row
            // error and passed over.
            throw;
        } catch (const std::exception& e) {
            const std::string what = e.what();
            // Here staleness can be told only from the message text. The index stays, so the same
            // row is read again after a short pause.
            if (what.find("stale element") != std::string::npos) {
                pause(0.12);
                continue;
            }
            engine_.log("  ⚠️ 第" + row_no + "行映射异常: " + what, LogLevel::Warning);
            ++idx;
        }
    }

    if (!missed.empty()) {
        // Names at most six rows in the message; the result is false for any number of them.
        std::vector<std::string> shown(missed.begin(), missed.begin() + std::min<size_t>(6, missed.size()));
        engine_.log("❌ 变种主题未选上，不能离开分类映射页：" + text::join(shown, "、"), LogLevel::Error);
        return false;
    }
    engine_.log("✅ 智能映射变种主题完成", LogLevel::Success);
    return true;
}

}  // namespace quorrel::attributes

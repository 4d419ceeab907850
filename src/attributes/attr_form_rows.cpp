/*
 * Reads, classifies and fills the rows of a web form by running scripts in the page. Most readers
 * take a row element and run one script for one question: its label, required mark, widget shape,
 * chosen value or error message. RowFacts asks several of these questions for many rows in one
 * round trip, and while it lives the readers look in its cache through cached_fact() before they
 * turn to the page. Writers type a value or commit a selection and then check what the page shows.
 * A missing browser or failed script mostly reads as empty or false, but row_shape() and the
 * chosen-value reader throw.
 */
#include "attributes/attr_form_rows.h"

#include "attributes/attr_rules.h"
#include "attributes/fill_helpers.h"
#include "attributes/record_fields.h"
#include "foundation/ant_select.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace quorrel::attributes {

using webdriver::By;

namespace {

// The row of an element: the first ancestor with ant-form-item-row (22 levels), else the first
// ant-form-item holding a span.attr-label met on the way.
const char* const kRowOfJs = R"JS(
var el = arguments[0], fallback = null;
for (var i = 0; i < 22 && el; i++) {
  el = el.parentElement;
  if (!el) break;
  var c = String(el.className || '');
  if (c.indexOf('ant-form-item-row') >= 0) return el;
  if (!fallback && c.indexOf('ant-form-item') >= 0 && el.querySelector('span.attr-label, span[class~="attr-label"]')) fallback = el;
}
return fallback;
)JS";

// The paths are tried in order and each offers only its first match, so a label element with blank
// text passes the turn to the next path. innerText is preferred, and textContent serves when that
// is blank. The answer is an empty string when no path gives text.
const char* const kLabelJs = R"JS(
var row = arguments[0];
var xps = [".//div[contains(@class,'attr-label')]", ".//span[contains(@class,'attr-label')]",
  ".//div[contains(@class,'label-wrapper')]//div[contains(@class,'attr-label')]",
  ".//div[contains(@class,'label-wrapper')]//span",
  ".//label[contains(@class,'ant-form-item-no-colon')]//span[contains(@class,'attr-label')]"];
for (var i = 0; i < xps.length; i++) {
  var n = document.evaluate(xps[i], row, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
  if (!n) continue;
  var t = String(n.innerText || '').trim() || String(n.textContent || '').trim();
  if (t) return t;
}
return '';
)JS";

// One sign is enough: a required class on or inside a label, a span that reads as a lone star,
// antd's required label in the row, or that class on one of 8 ancestors. Whitespace is collapsed
// before the star test, so " * " counts while "* Color" does not. A span's own text nodes are
// tested apart from its children, so a star followed by a nested icon text still counts.
const char* const kRequiredJs = R"JS(
var row = arguments[0];
var spans = row.querySelectorAll('span');
for (var i = 0; i < spans.length; i++) {
  var s = spans[i], c = s.classList, cn = String(s.className || '');
  if (cn.indexOf('required') >= 0 && cn.indexOf('attr-label') >= 0) return true;
  if (c.contains('required') && (s.closest('span[class*="attr-label"]') || s.closest('[class*="label-wrapper"]'))) return true;
  var own = '';
  for (var k = 0; k < s.childNodes.length; k++) if (s.childNodes[k].nodeType === 3) own += s.childNodes[k].nodeValue;
  if (String(s.textContent || '').replace(/\s+/g, ' ').trim() === '*' || own.replace(/\s+/g, ' ').trim() === '*') return true;
}
if (row.querySelector('label.ant-form-item-required')) return true;
var a = row;
for (var j = 0; j < 8 && a; j++) {
  a = a.parentElement;
  if (a && a.classList && a.classList.contains('ant-form-item-required')) return true;
}
return false;
)JS";

// Answers which widgets the row holds, as flags that the row tests combine. A select's search box
// is not a text input, and an input with both ant-input and input-number sets hasText and
// hasNumberOnly but not hasPlainText. The material flag needs a percentage sign of some kind and
// an ant-select together, so a lone number box followed by "%" is not a composition row.
const char* const kShapeJs = R"JS(
var row = arguments[0];
// A percent sign in the block's text (outside its selects: a unit may read "%"), an input asking
// for a percentage, or a percentage box.
function percentMark(el) {
  if (el.querySelector('div[class*="percent-input"]')) return true;
  var w = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (var n = w.nextNode(); n; n = w.nextNode())
    if (/[%％]/.test(n.nodeValue) && !(n.parentElement && n.parentElement.closest('.ant-select'))) return true;
  var ins = el.querySelectorAll('input');
  for (var q = 0; q < ins.length; q++) {
    var ph = String(ins[q].getAttribute('placeholder') || '') + String(ins[q].getAttribute('aria-label') || '');
    if (/[%％]|百分比/.test(ph)) return true;
  }
  return false;
}
function isSearch(i) { return i.classList.contains('ant-select-selection-search-input'); }
function skipType(i) { var t = String(i.type || '').toLowerCase(); return t === 'checkbox' || t === 'hidden'; }
var inputs = row.querySelectorAll('input');
var hasText = false, hasPlainText = false, hasNumberOnly = false, pct = false;
for (var i = 0; i < inputs.length; i++) {
  var inp = inputs[i];
  if (skipType(inp)) continue;
  var cls = String(inp.className || '');
  if (inp.classList.contains('ant-input') && !isSearch(inp)) {
    hasText = true;
    if (!inp.classList.contains('input-number')) hasPlainText = true;
  }
  if (inp.classList.contains('input-number') || inp.classList.contains('ant-input-number-input')) hasNumberOnly = true;
  if (String(inp.getAttribute('placeholder') || '').indexOf('100') >= 0) pct = true;
  var p = inp.parentElement;
  if (p) { var sp = p.querySelectorAll(':scope > span'); for (var k = 0; k < sp.length; k++) if (String(sp[k].textContent).indexOf('%') >= 0) pct = true; }
  // A number input is a percentage only inside a composition row: a flex-y-center block of the
  // row that also holds a select and shows a percent mark. The layout class alone says nothing
  // (the page lays number rows out with it too): a number input beside a unit select is a number
  // row.
  if (cls.indexOf('input-number') >= 0 || (p && String(p.className || '').indexOf('number-wrapper') >= 0)) {
    for (var a = inp.parentElement; a && a !== row.parentElement; a = a.parentElement) {
      if (String(a.className || '').indexOf('flex-y-center') >= 0 && a.querySelector('.ant-select') && percentMark(a)) { pct = true; break; }
      if (a === row) break;
    }
  }
}
var divs = row.querySelectorAll('div');
for (var d = 0; d < divs.length; d++) if (String(divs[d].className || '').indexOf('percent-input') >= 0) { pct = true; break; }
var anyAntSelect = false, all = row.querySelectorAll('*');
for (var a = 0; a < all.length; a++) if (String(all[a].className || '').indexOf('ant-select') >= 0) { anyAntSelect = true; break; }
return {
  hasSelect: !!row.querySelector('div.ant-select'),
  hasGroup: !!row.querySelector('div.ant-checkbox-group'),
  hasNumber: !!row.querySelector('div.input-number-wrapper, input.ant-input-number-input, input.input-number'),
  hasText: hasText, hasPlainText: hasPlainText, hasNumberOnly: hasNumberOnly,
  material: pct && anyAntSelect,
  dSelector: !!row.querySelector('div.d-selector, .in-selector')
};
)JS";

// Calls hasPct(), which PERCENT_TEST_JS defines, so this text works only when appended to that
// one.
const char* const kPercentJs = "return hasPct(arguments[0]);";

// Inputs inside a number wrapper come first and the others follow, so the first entry is the
// number box when a row has both kinds. The indexOf test keeps an input that matches both queries
// from being listed twice. Checkboxes, hidden inputs and select search boxes are left out of both
// groups.
const char* const kValueInputsJs = R"JS(
var row = arguments[0];
function ok(i) {
  var t = String(i.type || '').toLowerCase();
  return t !== 'checkbox' && t !== 'hidden' && !i.classList.contains('ant-select-selection-search-input');
}
var a = [], b = [];
var w = row.querySelectorAll('div.input-number-wrapper input');
for (var i = 0; i < w.length; i++) if (ok(w[i])) a.push(w[i]);
var all = row.querySelectorAll('input.ant-input, input.ant-input-number-input, input.input-number');
for (var j = 0; j < all.length; j++) {
  var x = all[j];
  if (!ok(x) || x.closest('.ant-select-selector') || x.closest('.theme-value-add')) continue;
  if (a.indexOf(x) < 0) b.push(x);
}
return a.concat(b);
)JS";

// shown(el): the element is laid out, not hidden and not fully transparent up its ancestors.
const char* const kShownFn = R"JS(
function shown(el) {
  if (!el.getClientRects().length) return false;
  var st = window.getComputedStyle(el);
  if (st.visibility === 'hidden' || st.visibility === 'collapse') return false;
  for (var a = el; a && a.nodeType === 1; a = a.parentElement) if (window.getComputedStyle(a).opacity === '0') return false;
  return true;
}
)JS";

// The has-error class on the form item decides at once. Without it a message counts only if it is
// displayed with a real size and contains one of the two "please choose" phrases, so other
// validation texts do not mark the row. The item is looked for around the row first, then inside
// it, and the row itself is the last resort.
const char* const kErrorJs = R"JS(
var row = arguments[0];
var item = row.closest('.ant-form-item, .attr-form-item') || row.querySelector('.ant-form-item, .attr-form-item') || row;
if (item.classList.contains('ant-form-item-has-error')) return true;
var msg = item.querySelector('.ant-form-item-explain-error, .ant-form-item-explain-connected');
if (!msg) return false;
// A message on its way out (antd's leave motion after the value was accepted) no longer counts.
function leaving(el) { return /-leave(\s|$|-)/.test(String(el.className || '')); }
if (leaving(msg)) return false;
var errs = msg.classList.contains('ant-form-item-explain-error') ? [msg]
         : Array.prototype.slice.call(msg.querySelectorAll('.ant-form-item-explain-error'));
if (errs.length) {
  errs = errs.filter(function (e) { return !leaving(e); });
  if (!errs.length) return false;
}
var st = window.getComputedStyle(msg);
if (st.display === 'none' || st.visibility === 'hidden') return false;
var r = msg.getBoundingClientRect();
if (r.width <= 0 || r.height <= 0) return false;
var t = errs.length ? errs.map(function (e) { return String(e.innerText || e.textContent || ''); }).join(' ')
                    : String(msg.innerText || msg.textContent || '');
return t.indexOf('请选择') >= 0 || t.indexOf('请至少') >= 0;
)JS";

// Tells the page's listeners that a selection is final. The search box gets bubbling input and
// change events and loses focus, then the select and its d-selector wrapper get a change event.
// The wrapper is looked up from the select and, failing that, in the row, which may be null;
// fire() passes over parts that do not exist.
const char* const kCommitEventsJs = R"JS(
var sel = arguments[0], row = arguments[1];
function fire(el, type) { if (el) el.dispatchEvent(new Event(type, {bubbles: true})); }
var box = sel.querySelector('input[role="combobox"], input.ant-select-selection-search-input');
if (box) { fire(box, 'input'); fire(box, 'change'); box.blur(); }
fire(sel, 'change');
var ds = sel.closest('.d-selector') || (row ? row.querySelector('.d-selector') : null);
fire(ds, 'change');
return true;
)JS";

// The row reader of _read_chosen_from_attr_row (label(), shape() and inputs() defined before it):
// the title, the shape, the first value input's value (null without one), the chosen-label
// readings of the single selects (units) and of every select in the order the reader takes them.
const char* const kRowSelectsJs = R"JS(
var row = arguments[0];
var ins = inputs(row);
var out = {label: '', shape: shape(row), value: ins.length ? String(ins[0].value == null ? '' : ins[0].value) : null, units: [], selects: []};
try { out.label = label(row); } catch (e) {}
var singles = row.querySelectorAll('div.ant-select:not(.ant-select-multiple)');
for (var j = 0; j < singles.length; j++) out.units.push(__chosenRaw(singles[j]));
var list = row.querySelectorAll('div.ant-select-multiple, div.d-selector .ant-select, div.ant-select.in-selector, div.ant-select');
for (var i = 0; i < list.length; i++) out.selects.push({multi: list[i].classList.contains('ant-select-multiple'), raw: __chosenRaw(list[i])});
if (withRed) out.red = red(row);
return out;
)JS";

// The per-row readers above as functions (their own arguments[0] is the row), run over every
// row of arguments[0]; a facet whose reader throws is left out. With the state, each row's
// reading by the row reader (red mark included), its first placeholder and whether that is still
// empty as well (the drivers' helpers needed: run through page_script).
std::string facts_js(bool with_state) {
    std::string state;
    // rowRead() calls label() and shape(), which are declared further down in the script; function
    // declarations are hoisted, so that order works. It also reads withRed from the enclosing
    // scope, which must therefore be assigned before the loop over the rows starts.
    if (with_state)
        state = std::string(PageWidgets::CHOSEN_RAW_JS) + PageWidgets::STILL_EMPTY_JS + kShownFn + "function inputs() {" +
                kValueInputsJs + "}\nfunction red() {" + kErrorJs + "}\nvar withRed = true;\nfunction rowRead() {" + kRowSelectsJs +
                "}\n";
    // Each facet has its own try block, so a row that breaks one reader still delivers the others.
    // inputRead is set apart from input because a null input has to mean "no value input is shown"
    // and not "the reader threw". The output has one entry per row in the order given, and the
    // caller matches them by index.
    return state + "var rows = arguments[0], withState = arguments[1], out = [];\n"
                   "function label() {" + kLabelJs + "}\nfunction required() {" + kRequiredJs +
           "}\nfunction shape() {" + kShapeJs + R"JS(}
for (var i = 0; i < rows.length; i++) {
  var row = rows[i], f = {};
  if (withState) {
    try { f.read = rowRead(row); } catch (e) {}
    try {
      var ph = row.querySelector('span.ant-select-selection-placeholder');
      f.ph = ph; f.phEmpty = ph ? !!__stillEmpty(ph) : false;
      var l = row.querySelectorAll('.ant-select-selection-placeholder');
      for (var p = 0; p < l.length && !f.snapPh; p++) {
        var pt = String(l[p].textContent || '');
        if (!pt.trim() || pt.indexOf('请') >= 0 || pt.toLowerCase().indexOf('select') >= 0) f.snapPh = l[p];
      }
    } catch (e) {}
    try {
      var ins = inputs(row), shownIn = null;
      for (var k = 0; k < ins.length && !shownIn; k++)
        if (shown(ins[k])) shownIn = {el: ins[k], value: String(ins[k].value == null ? '' : ins[k].value)};
      f.input = shownIn; f.inputRead = true;
    } catch (e) {}
  }
  try { f.label = label(row); } catch (e) {}
  try { f.required = !!required(row); } catch (e) {}
  try { f.shape = shape(row); } catch (e) {}
  try { f.inner = String(row.className).indexOf('attr-form-item') >= 0 && !!row.querySelector('.ant-form-item-row'); } catch (e) {}
  try { f.group = !!row.querySelector('.ant-checkbox-group'); } catch (e) {}
  try { f.single = !!row.querySelector('div.d-selector .ant-select, div.ant-select.in-selector, div.ant-select:not(.ant-select-multiple)'); } catch (e) {}
  out.push(f);
}
return out;
)JS";
}

}  // namespace

const char* const AttrFormRows::ROW_LABEL_JS = kLabelJs;
const char* const AttrFormRows::ROW_OF_JS = kRowOfJs;

// Here a number-input class is enough without any percent sign, unlike the composition test in
// kShapeJs. It therefore fits an element already narrowed to a block with a select, as
// _row_looks_like_material_composition() does before it asks.
const char* const AttrFormRows::PERCENT_TEST_JS = R"JS(
function hasPct(el) {
  if (el.querySelector('.input-number-wrapper input, input.input-number')) return true;
  var ins = el.querySelectorAll('input');
  for (var i = 0; i < ins.length; i++) {
    var p = ins[i].parentElement;
    if (p) { var sp = p.querySelectorAll(':scope > span'); for (var k = 0; k < sp.length; k++) if (String(sp[k].textContent).indexOf('%') >= 0) return true; }
    if (String(ins[i].type || '').toLowerCase() === 'text') {
      var c = String(ins[i].className || '') + ' ' + String((p && p.className) || '');
      if (c.indexOf('input-number') >= 0 || c.indexOf('number-wrapper') >= 0) return true;
    }
  }
  return false;
}
)JS";

// A missing browser and a failed script both give nullopt, so callers cannot tell them apart. A
// script that ran and returned null still yields a value, which is why callers test the result and
// then its element separately.
std::optional<webdriver::ScriptValue> AttrFormRows::js(const std::string& body,
                                                       const std::vector<webdriver::Arg>& args) const {
    auto d = engine_.driver();
    if (!d) return std::nullopt;
    auto r = d->execute(body, args);
    if (!r) return std::nullopt;
    return *r;
}

void AttrFormRows::pause(double seconds) { fill::pause_or_stop(engine_, seconds); }

// Fills the cache with one script and makes it the current one of the row reader, remembering the
// previous cache for the destructor. The reader then holds pointers into this object, so it has to
// stay in place while alive and must not outlive the reader. A nested RowFacts hides the outer one
// completely: rows known only to the outer cache are read from the page meanwhile.
AttrFormRows::RowFacts::RowFacts(AttrFormRows& rows, const std::vector<Element>& scanned, bool with_state)
    : rows_(rows), outer_(rows.row_facts_) {
    if (!scanned.empty()) {
        static const std::string plain = facts_js(false), stated = facts_js(true);
        auto r = with_state ? rows.engine_.page_widgets().page_script(stated, {scanned, true}) : rows.js(plain, {scanned, false});
        // Results are matched to rows by position, so an answer of another length is dropped
        // whole. The cache then stays empty and each reader runs its own script.
        if (r && r->is_list() && r->size() == scanned.size())
            for (size_t i = 0; i < scanned.size(); ++i) {
                const auto f = r->at(i);
                facts_[scanned[i].id()] = f.json();
                // A row whose row reader threw gets no state and no input entry, but the label,
                // shape and other facets stored just above remain usable.
                if (!with_state || !f["read"].is_record()) continue;
                const auto ph = f["ph"].element();
                const auto snap = f["snapPh"].element();
                states_[scanned[i].id()] =
                    State{f["read"], ph ? *ph : Element{}, ph && f["phEmpty"].truthy(), snap ? *snap : Element{}};
                // An entry with an empty element records that the row shows no value input, which
                // spares shown_value_input() a script. No entry at all makes it ask the page.
                if (!f["inputRead"].truthy()) continue;
                const auto in = f["input"]["el"].element();
                inputs_[scanned[i].id()] = in ? std::make_pair(*in, text::trim(f["input"]["value"].text())) : std::pair<Element, std::string>{};
            }
    }
    rows.row_facts_ = &facts_;
    outer_inputs_ = rows.row_inputs_;
    rows.row_inputs_ = &inputs_;
}

// Hands out a row's reading once and erases it. Filling a row changes what it shows, so a second
// request gets nullopt and the caller has to read the page again.
std::optional<AttrFormRows::RowFacts::State> AttrFormRows::RowFacts::take_state(const Element& row) {
    auto it = states_.find(row.id());
    if (it == states_.end()) return std::nullopt;
    State s = std::move(it->second);
    states_.erase(it);
    return s;
}

// Puts the previous caches back, so nested objects must end in the reverse order of their
// creation; otherwise the reader would be left pointing into a destroyed one.
AttrFormRows::RowFacts::~RowFacts() {
    rows_.row_facts_ = outer_;
    rows_.row_inputs_ = outer_inputs_;
}

// nullopt means that the facet is not known, which differs from a known false. The lookup goes
// through the reader's current cache, so while a nested RowFacts is alive its facts are the ones
// consulted.
std::optional<bool> AttrFormRows::RowFacts::flag(const Element& row, const char* facet) const {
    const Json* f = rows_.cached_fact(row, facet);
    if (!f || !f->is_boolean()) return std::nullopt;
    return f->get<bool>();
}

// True for an attr-form-item that contains a further ant-form-item-row, so the same field can turn
// up twice in a scan, once as the wrapper and once as the inner row. A failed script answers
// false.
bool AttrFormRows::RowFacts::wraps_inner_row(const Element& el) {
    if (auto f = flag(el, "inner")) return *f;
    auto inner = rows_.js("var e = arguments[0];"
                          "return String(e.className).indexOf('attr-form-item') >= 0 && !!e.querySelector('.ant-form-item-row');",
                          {el});
    return inner && inner->truthy();
}

// Opens a scope only when none is active, so a method called from within another one's scope does
// not open a second. The caller must keep the result in a local variable, since the scope ends
// with it. It is built directly inside the optional, which needs no copy or move of the scope.
std::optional<ZeroWaitScope> AttrFormRows::zero_wait_unless_open() {
    if (engine_.dom_probes()._implicit_wait_zero_depth > 0) return std::nullopt;
    return std::optional<ZeroWaitScope>(std::in_place, engine_.dom_probes());
}

// Null covers no active cache, a row outside the scan, and a facet whose reader failed. The
// pointer leads into the cache of the current RowFacts and is valid only while that object lives,
// so callers copy the value out.
const Json* AttrFormRows::cached_fact(const Element& row, const char* facet) const {
    if (!row_facts_ || row.empty()) return nullptr;
    auto it = row_facts_->find(row.id());
    if (it == row_facts_->end() || !it->second.is_object()) return nullptr;
    auto f = it->second.find(facet);
    return f == it->second.end() || f->is_null() ? nullptr : &*f;
}

std::string AttrFormRows::_attr_container_xpath_for_loop(const Json& step) const {
    // Spelling variants are folded before the comparison: " Required_Only " becomes
    // "required-only" and selects REQUIRED_AREA. An empty or unknown scope falls through to the
    // last line, where the engine's mode decides.
    std::string scope = text::replace_all(text::to_lower(text::trim(text_of(step, "attr_fill_scope"))), "_", "-");
    if (scope == "product-attrs" || scope == "productattrs") return PRODUCT_AREA;
    if (scope == "required-only" || scope == "requiredonly") return REQUIRED_AREA;
    if (scope == "required-other-attrs" || scope == "requiredotherattrs" || scope == "required-and-other")
        return REQUIRED_AND_OTHER;
    return engine_.mode_key == "full" || engine_.mode_key == "haituo" ? REQUIRED_AND_OTHER : REQUIRED_AREA;
}

// An empty argument, a failed script and an element outside any row all give an empty element, so
// callers need just one test.
Element AttrFormRows::_find_form_item_row_from_placeholder(const Element& el) {
    if (el.empty()) return {};
    auto r = js(kRowOfJs, {el});
    if (!r) return {};
    auto e = r->element();
    return e ? *e : Element{};
}

std::string AttrFormRows::_read_attr_form_row_label(const Element& row) {
    if (row.empty()) return "";
    // A cached empty label counts as the answer and is not read again; only a facet that is absent
    // from the cache leads to the script.
    if (const Json* f = cached_fact(row, "label"); f && f->is_string()) return text::trim(f->get<std::string>());
    auto r = js(kLabelJs, {row});
    return r ? text::trim(r->text()) : "";
}

std::pair<Element, std::string> AttrFormRows::_row_and_label_from_placeholder(const Element& el) {
    Element row = _find_form_item_row_from_placeholder(el);
    if (row.empty()) return {Element{}, ""};
    return {row, _read_attr_form_row_label(row)};
}

// Second attempt for rows where _read_attr_form_row_label() finds nothing. It accepts attr-label
// on any tag, whereas the paths of kLabelJs look at div and span elements only. The cache is not
// used.
std::string AttrFormRows::_get_form_item_label_text_from_placeholder(const Element& el) {
    Element row = _find_form_item_row_from_placeholder(el);
    if (row.empty()) return "";
    auto r = js("var l = arguments[0].querySelector('span.attr-label') || arguments[0].querySelector('.attr-label');"
                "return l ? String(l.innerText || '').trim() : '';",
                {row});
    return r ? text::trim(r->text()) : "";
}

// Climbs at most 18 levels and accepts only an ant-form-item-row. Unlike kRowOfJs it has no
// fallback to a plain ant-form-item, so a group in such an item gives an empty element.
Element AttrFormRows::_checkbox_group_form_row(const Element& group) {
    if (group.empty()) return {};
    auto r = js("var el = arguments[0];"
                "for (var i = 0; i < 18 && el; i++) { el = el.parentElement;"
                "  if (el && String(el.className || '').indexOf('ant-form-item-row') >= 0) return el; }"
                "return null;",
                {group});
    if (!r) return {};
    auto e = r->element();
    return e ? *e : Element{};
}

// When the script cannot run the row reads as not required, so a failed read makes a required row
// look optional.
bool AttrFormRows::_is_required_attr_form_row(const Element& row) {
    if (row.empty()) return false;
    if (const Json* f = cached_fact(row, "required"); f && f->is_boolean()) return f->get<bool>();
    auto r = js(kRequiredJs, {row});
    return r && r->truthy();
}

std::vector<Element> AttrFormRows::_filter_truly_empty_placeholders(const std::vector<Element>& placeholders) {
    std::vector<Element> out;
    auto& widgets = engine_.page_widgets();
    // All of them in one script; one by one where that cannot answer.
    const auto batch = widgets._placeholders_still_empty(placeholders);
    for (size_t i = 0; i < placeholders.size(); ++i) {
        // An answer can be missing at two levels: the whole batch, or a single placeholder in it.
        // Either way that placeholder goes through the single test below, while a given answer,
        // true or false, is final.
        if (batch && (*batch)[i]) {
            if (*(*batch)[i]) out.push_back(placeholders[i]);
            continue;
        }
        // A placeholder that cannot be tested, for instance because the page replaced it, is left
        // out of the result. AutomationAborted is passed on first, since the catch-all would
        // otherwise swallow a stop and the loop would go on.
        try {
            if (widgets._ant_select_placeholder_still_empty(placeholders[i])) out.push_back(placeholders[i]);
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    return out;
}

// Joins the matches of both paths and keeps those whose select is still empty. Order is that of
// the first path followed by new matches of the second, and an element matched by both appears
// once. A blank path is skipped and a failed search adds nothing.
std::vector<Element> AttrFormRows::_find_truly_empty_required_placeholders(Session* driver, const std::string& xpath,
                                                                          const std::string& second_xpath) {
    std::vector<Element> found;
    if (!driver) return found;
    // A path that matches nothing is a normal case here, and an implicit wait would make the
    // search last its full length before it answers.
    auto zero = zero_wait_unless_open();
    for (const std::string& xp : {xpath, second_xpath}) {
        if (text::trim(xp).empty()) continue;
        auto r = driver->find_all(By::xpath(xp));
        if (!r) continue;
        for (const auto& e : *r)
            if (std::find(found.begin(), found.end(), e) == found.end()) found.push_back(e);
    }
    return _filter_truly_empty_placeholders(found);
}

std::vector<PlaceholderEntry> AttrFormRows::_collect_empty_placeholder_entries(const std::string& xpath,
                                                                              const std::string& second_xpath) {
    std::vector<PlaceholderEntry> out;
    auto d = engine_.driver();
    if (!d) return out;
    auto& widgets = engine_.page_widgets();
    for (const auto& ph : _find_truly_empty_required_placeholders(d.get(), xpath, second_xpath)) {
        try {
            // Asked again although the list was just filtered: reading the earlier entries takes
            // several scripts, and the page may have filled this select meanwhile.
            if (!widgets._ant_select_placeholder_still_empty(ph)) continue;
            auto [row, label] = _row_and_label_from_placeholder(ph);
            // The looser label reader gets a turn before the entry is given up. Placeholders
            // without any label are dropped because nothing could be matched to them, and lining
            // material rows are left out as well.
            if (label.empty()) label = _get_form_item_label_text_from_placeholder(ph);
            if (label.empty() || AttrRules::_is_lining_material_label(label)) continue;
            out.push_back({ph, label, row});
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    return out;
}

// Finds the first placeholder that invites a choice: blank text, text with "请", or text with
// "select" in any case. A select whose placeholder reads "cm" is passed over. The snapPh loop in
// facts_js() applies the same rule, so the two have to change together.
Element AttrFormRows::_snap_row_placeholder(const Element& row) {
    if (row.empty()) return {};
    auto r = js("var l = arguments[0].querySelectorAll('.ant-select-selection-placeholder');"
                "for (var i = 0; i < l.length; i++) { var t = String(l[i].textContent || '');"
                "  if (!t.trim() || t.indexOf('请') >= 0 || t.toLowerCase().indexOf('select') >= 0) return l[i]; }"
                "return null;",
                {row});
    if (!r) return {};
    auto e = r->element();
    return e ? *e : Element{};
}

// Looks the placeholder up on first use and keeps it in the snapshot. A row whose _has_empty_ph is
// false answers at once without a script.
Element AttrFormRows::_snap_row_get_placeholder(AttrSnapshotRow& snap) {
    if (!snap.placeholder.empty()) return snap.placeholder;
    if (!snap._has_empty_ph) return {};
    snap.placeholder = _snap_row_placeholder(snap.row);
    return snap.placeholder;
}

// Goes further than _snap_row_get_placeholder(): it searches the row even when the snapshot says
// that there is no empty placeholder. As long as nothing is found, every call costs another
// script.
Element AttrFormRows::_resolve_required_empty_select_placeholder(AttrSnapshotRow& snap) {
    Element ph = _snap_row_get_placeholder(snap);
    if (!ph.empty()) return ph;
    snap.placeholder = _snap_row_placeholder(snap.row);
    return snap.placeholder;
}

// Goes from the placeholder to its select and reads what that shows. Empty means either that
// nothing is chosen or that the select could not be found.
std::string AttrFormRows::_read_chosen_from_placeholder(const Element& ph) {
    auto& widgets = engine_.page_widgets();
    auto [root, selector] = widgets._resolve_ant_select_from_placeholder(ph);
    if (!root) return "";
    return widgets._read_ant_select_chosen_label(root);
}

// Throws when the page cannot be read, because an empty shape would look like a row without any
// widgets and be classified wrongly. The numeric and plain-value tests let the exception through;
// _row_looks_like_material_composition_from_row() turns it into false.
Json AttrFormRows::row_shape(const Element& row) {
    if (const Json* f = cached_fact(row, "shape"); f && f->is_object()) return *f;
    auto d = engine_.driver();
    if (!d) throw std::runtime_error("no browser");
    auto r = d->execute(kShapeJs, {row});
    if (!r) throw std::runtime_error("row shape script failed");
    return r->json();
}

std::string AttrFormRows::_read_chosen_from_attr_row(const Element& row) { return _read_chosen_from_attr_row(row, nullptr); }

// With a non-null red pointer the error mark comes from the same script as the value, so both
// describe one moment of the page. *red is written only after a successful read: with an empty row
// or no browser it keeps the caller's value, and a failed script throws.
std::string AttrFormRows::_read_chosen_from_attr_row(const Element& row, bool* red) {
    if (row.empty()) return "";
    auto& widgets = engine_.page_widgets();
    if (!engine_.driver()) return "";
    // One page script reads all the answer can come from: the title and shape (for the number
    // test), the first value input's value, and what each select of the row shows; with `red`,
    // the row's red validation message as well.
    static const std::string script = std::string(PageWidgets::CHOSEN_RAW_JS) + "function label() {" + kLabelJs +
                                      "}\nfunction shape() {" + kShapeJs + "}\nfunction inputs() {" + kValueInputsJs +
                                      "}\nfunction red() {" + kErrorJs + "}\nvar withRed = arguments[1];\n" + kRowSelectsJs;
    auto r = widgets.page_script(script, {row, red != nullptr});
    if (!r) throw std::runtime_error("row read script failed");
    if (red) *red = (*r)["red"].truthy();
    return chosen_of_read(row, *r);
}

// Turns a raw reading into the text the row shows, without going to the page. It serves readings
// made a moment ago as well as those stored by RowFacts, and a cached label or shape takes
// precedence over the one in the reading.
std::string AttrFormRows::chosen_of_read(const Element& row, const webdriver::ScriptValue& read) {
    const webdriver::ScriptValue* r = &read;
    const Json* cached_label = cached_fact(row, "label");
    const std::string title = text::trim(cached_label && cached_label->is_string() ? cached_label->get<std::string>() : (*r)["label"].text());
    const Json* cached_shape = cached_fact(row, "shape");
    const Json shape = cached_shape && cached_shape->is_object() ? *cached_shape : (*r)["shape"].json();
    // The same conditions as _row_looks_like_numeric_unit_attr(), applied to data already at hand;
    // a change to one is needed in the other.
    const bool numeric = !AttrRules::_is_lining_material_label(title) && !AttrRules::_is_material_form_label(title) &&
                         !flag_of(shape, "material") && flag_of(shape, "hasSelect") &&
                         (flag_of(shape, "hasNumber") || flag_of(shape, "hasText"));
    // For a number row the value decides. "12" with the unit "cm" gives "12 cm", and "12" with no
    // unit chosen gives "12". Without a value the answer is empty even if a unit is set, so a
    // preselected unit does not make the row look filled.
    if (numeric) {
        const Json value_json = (*r)["value"].json();
        const std::string value = text::trim(value_json.is_string() ? value_json.get<std::string>() : "");
        if (value.empty()) return "";
        for (const auto& raw : (*r)["units"].items()) {
            const std::string unit = PageWidgets::chosen_label_of(raw);
            if (!unit.empty()) return value + " " + unit;
        }
        return value;
    }
    // The first select that shows a choice wins. A multiple select with nothing chosen is passed
    // over, and one that has a choice but no readable label answers "selected", so that the row
    // still counts as filled.
    for (const auto& item : (*r)["selects"].items()) {
        if (item["multi"].truthy()) {
            if (!item["raw"]["hasSel"].truthy()) continue;
            const std::string label = PageWidgets::chosen_label_of(item["raw"]);
            return label.empty() ? "selected" : label;
        }
        const std::string label = PageWidgets::chosen_label_of(item["raw"]);
        if (!label.empty()) return label;
    }
    return "";
}

// A number or text box beside a select, such as a length with its unit. Material titles are ruled
// out before the shape is read, which saves a script, and the material flag then rules out
// percentage rows, which also pair an input with a select.
bool AttrFormRows::_row_looks_like_numeric_unit_attr(const Element& row) {
    if (row.empty()) return false;
    std::string title = _read_attr_form_row_label(row);
    if (AttrRules::_is_lining_material_label(title) || AttrRules::_is_material_form_label(title)) return false;
    Json shape = row_shape(row);
    if (flag_of(shape, "material")) return false;
    if (!flag_of(shape, "hasSelect")) return false;
    return flag_of(shape, "hasNumber") || flag_of(shape, "hasText");
}

// A row to be filled by typing alone. Any select, checkbox group or percentage mark rules it out,
// so a row cannot pass both this test and the numeric-unit one, which requires a select.
bool AttrFormRows::_row_looks_like_plain_value_only_attr(const Element& row) {
    if (row.empty()) return false;
    std::string title = _read_attr_form_row_label(row);
    if (AttrRules::_is_lining_material_label(title) || AttrRules::_is_material_form_label(title)) return false;
    Json shape = row_shape(row);
    if (flag_of(shape, "material") || flag_of(shape, "hasGroup") || flag_of(shape, "hasSelect")) return false;
    return flag_of(shape, "hasPlainText") || flag_of(shape, "hasNumberOnly");
}

bool AttrFormRows::_row_looks_like_material_composition_from_row(const Element& row) {
    if (row.empty()) return false;
    try {
        return flag_of(row_shape(row), "material");
    } catch (const AutomationAborted&) {
        throw;
    } catch (...) {
        return false;
    }
}

bool AttrFormRows::_material_row_has_percent_input(const Element& el) {
    if (el.empty()) return false;
    auto r = js(std::string(PERCENT_TEST_JS) + kPercentJs, {el});
    return r && r->truthy();
}

// Starts from the placeholder instead of the row. It gathers the flex-y-center blocks with a
// select among 22 ancestors, nearest first, and tests them one script at a time until one has a
// percent input. The layout class alone would not do, since ordinary rows carry it too.
bool AttrFormRows::_row_looks_like_material_composition(const Element& placeholder) {
    if (placeholder.empty()) return false;
    auto r = js("var el = arguments[0], out = [];"
                "for (var i = 0; i < 22 && el; i++) { el = el.parentElement;"
                "  if (el && String(el.className || '').indexOf('flex-y-center') >= 0 && el.querySelector('.ant-select')) out.push(el); }"
                "return out;",
                {placeholder});
    if (!r) return false;
    for (const auto& a : r->elements())
        if (_material_row_has_percent_input(a)) return true;
    return false;
}

bool AttrFormRows::_row_uses_d_selector(const Element& row) {
    if (row.empty()) return false;
    if (const Json* f = cached_fact(row, "shape"); f && f->is_object()) return flag_of(*f, "dSelector");
    auto r = js("return !!arguments[0].querySelector('div.d-selector, .in-selector');", {row});
    return r && r->truthy();
}

// Reads the page each time and does not consult the cache, because the message comes and goes as
// values are entered and _wait_attr_row_validation_clear() polls this method.
bool AttrFormRows::_attr_form_row_has_product_attr_error(const Element& row) {
    if (row.empty()) return false;
    auto r = js(kErrorJs, {row});
    return r && r->truthy();
}

bool AttrFormRows::_wait_attr_row_validation_clear(const Element& row, double timeout) {
    auto& clock = engine_.clock();
    // At least 80 ms are allowed even for a zero or negative timeout. Waits of up to 0.32 s poll
    // every 12 ms and longer ones every 25 ms, so 0.45 s allows about 18 reads.
    double deadline = clock.now() + std::max(0.08, timeout);
    double step = timeout <= 0.32 ? 0.012 : 0.025;
    while (clock.now() < deadline) {
        if (!_attr_form_row_has_product_attr_error(row)) return true;
        fill::pause_or_stop(engine_, step);
    }
    // One last read, as the message may have gone during the final pause. A failed script also
    // reads as no error and thus ends the wait with true.
    return !_attr_form_row_has_product_attr_error(row);
}

// With force the first value input is returned whether or not it is visible; otherwise the first
// displayed one. scroll brings the row to the middle of the window beforehand and waits 30 ms for
// the page to settle.
Element AttrFormRows::_find_attr_row_value_input(const Element& row, bool force, bool scroll) {
    if (row.empty()) return {};
    if (scroll) {
        js("arguments[0].scrollIntoView({block:'center', inline:'nearest'});", {row});
        pause(0.03);
    }
    auto r = js(kValueInputsJs, {row});
    if (!r) return {};
    auto inputs = r->elements();
    if (inputs.empty()) return {};
    if (force) return inputs.front();
    for (const auto& in : inputs) {
        // An input whose visibility cannot be determined counts as shown, so a failed query does
        // not hide the only candidate.
        auto shown = in.displayed();
        if (!shown || *shown) return in;
    }
    return {};
}

std::pair<Element, std::string> AttrFormRows::shown_value_input(const Element& row) {
    if (row.empty()) return {};
    if (row_inputs_) {
        // A reading stored by RowFacts is used once and then erased, since the value may be
        // overwritten afterwards. A stored empty pair is returned as well and means that no input
        // is shown.
        if (auto it = row_inputs_->find(row.id()); it != row_inputs_->end()) {
            auto read = std::move(it->second);
            row_inputs_->erase(it);
            return read;
        }
    }
    // The value inputs with their values and whether each is shown (laid out, not hidden, not
    // fully transparent up its ancestors), in one script.
    static const std::string script = std::string("function inputs() {") + kValueInputsJs + "}\n" + kShownFn + R"JS(
return inputs(arguments[0]).map(function (i) { return {el: i, shown: shown(i), value: String(i.value == null ? '' : i.value)}; });
)JS";
    auto r = js(script, {row});
    if (!r) return {};
    for (const auto& item : r->items()) {
        if (!item["shown"].truthy()) continue;
        auto el = item["el"].element();
        if (!el) continue;
        return {*el, text::trim(item["value"].text())};
    }
    return {};
}

// Takes the first value input even if it is not displayed and leaves the scroll position alone, so
// taking a snapshot does not move the page.
Element AttrFormRows::_snap_row_value_input(const Element& row) { return _find_attr_row_value_input(row, true, false); }

// Clicks, clears and types as a user would, with a script in reserve for the click and the typing.
// The results of those steps do not decide the outcome: true means that the input shows the
// expected value at the end.
bool AttrFormRows::_write_attr_row_input_value(const Element& input, const std::string& value) {
    if (input.empty()) return false;
    if (!input.click()) js("arguments[0].click();", {input});
    (void)input.clear();
    // Setting the value by script triggers no events of its own, so input and change are
    // dispatched by hand for the page's listeners to take it over.
    if (!input.send_keys(value))
        (void)js("var el = arguments[0]; el.focus(); el.value = arguments[1];"
                 "el.dispatchEvent(new Event('input', {bubbles: true}));"
                 "el.dispatchEvent(new Event('change', {bubbles: true})); return true;",
                 {input, value});
    // The value counts only as the input shows it: a page that renders its old value again
    // between the clear and the typing leaves the typed text behind the old one. Such a value
    // is written once more, whole, through the input's own value setter.
    const auto shows_value = [&] {
        // Reads the property, which follows what is typed, and not the value attribute, which
        // keeps the initial text.
        auto v = input.property("value");
        return v && v->is_string() && DomProbes::_input_value_matches_expected(v->get<std::string>(), value);
    };
    if (shows_value()) return true;
    (void)engine_.dom_probes()._input_gform_value(input, value, 0);
    return shows_value();
}

// Settles a choice just made in the row's select. A click on the title takes the focus away from
// the select, the events then announce the choice, and the wait gives the validation message time
// to go. The wait's result is ignored, so a caller that needs certainty has to check the row
// itself.
void AttrFormRows::_commit_d_selector_row_after_pick(Session* driver, const Element& row, const Element& select,
                                                     double validation_timeout) {
    if (!driver || select.empty()) return;
    if (!row.empty()) {
        auto title = js("return arguments[0].querySelector('.attr-label, .ant-form-item-label, .label-wrapper');", {row});
        if (title) {
            if (auto t = title->element()) {
                auto a = driver->actions();
                a.move_to(*t).pause(std::chrono::milliseconds(12)).click();
                // If the pointer action fails, for example because something covers the title, the
                // click is made by script.
                if (!a.perform()) js("arguments[0].click();", {*t});
            }
        }
    }
    // A null stands in for a missing row, and the script then looks for the wrapper around the
    // select only.
    js(kCommitEventsJs, {select, row.empty() ? webdriver::Arg(nullptr) : webdriver::Arg(row)});
    if (!row.empty()) _wait_attr_row_validation_clear(row, validation_timeout);
}

// Confirms a choice through the keyboard, whereas _commit_d_selector_row_after_pick() clicks the
// row's title. Both end with the same events and the same wait.
void AttrFormRows::_finalize_d_selector_after_pick(Session* driver, const Element& row, const Element& select) {
    if (!driver || select.empty()) return;
    auto zero = zero_wait_unless_open();
    auto& widgets = engine_.page_widgets();
    // With nothing chosen, Enter could pick whichever option happens to be highlighted. The open
    // list is dismissed with Escape instead, and no events are sent.
    if (widgets._read_ant_select_chosen_label(select).empty()) {
        (void)widgets.escape_body();
        return;
    }
    auto box = js("return arguments[0].querySelector('input[role=\"combobox\"], input.ant-select-selection-search-input');",
                  {select});
    if (box) {
        // Enter goes first to confirm while the box still has the focus, and Tab then moves the
        // focus on. The 20 ms between them let the page handle the first key.
        if (auto b = box->element()) {
            (void)b->send_keys(webdriver::keys::Enter);
            pause(0.02);
            (void)b->send_keys(webdriver::keys::Tab);
        }
    }
    js(kCommitEventsJs, {select, row.empty() ? webdriver::Arg(nullptr) : webdriver::Arg(row)});
    if (!row.empty()) _wait_attr_row_validation_clear(row, 0.45);
}

// Closes whatever is open with Escape and then presses and clicks a label in the attribute area,
// so that widgets listening for a press outside themselves let go. mousedown and mouseup are sent
// separately because click() fires only a click event. If neither area is on the page, the Escape
// is all that happens.
void AttrFormRows::_release_brand_focus_before_attr_fill(Session* driver) {
    if (!driver) return;
    (void)engine_.page_widgets().escape_body();
    js(R"JS(
var area = document.querySelector('.required-attrs, .product-attrs');
if (!area) return false;
var t = area.querySelector('.attr-label, .ant-form-item-label') || area;
['mousedown', 'mouseup'].forEach(function (k) { t.dispatchEvent(new MouseEvent(k, {bubbles: true, cancelable: true})); });
t.click();
return true;
)JS",
       {});
    pause(0.02);
}

// Titles are stored in normalized form, and _attr_label_in_skip_set() normalizes its argument the
// same way, so spelling variants of one title meet. A title that normalizes to nothing is neither
// stored nor matched; otherwise one unlabelled row would cause all of them to be skipped.
void AttrFormRows::_remember_attr_label_skip(std::set<std::string>& skip, const std::string& title) {
    std::string n = AttrRules::_normalize_attr_label_match_text(title);
    if (!n.empty()) skip.insert(n);
}

bool AttrFormRows::_attr_label_in_skip_set(const std::set<std::string>& skip, const std::string& title) {
    std::string n = AttrRules::_normalize_attr_label_match_text(title);
    return !n.empty() && skip.count(n) > 0;
}

// Puts the titles of selects that already have a choice into the skip set, so that later passes
// can leave those rows alone. Selects still empty add nothing, and a placeholder that cannot be
// read is passed over without ending the loop.
void AttrFormRows::_seed_skip_labels_for_filled_attr_placeholders(const std::vector<Element>& placeholders,
                                                                  std::set<std::string>& skip) {
    auto& widgets = engine_.page_widgets();
    for (const auto& ph : placeholders) {
        try {
            if (widgets._ant_select_placeholder_still_empty(ph)) continue;
            auto [row, label] = _row_and_label_from_placeholder(ph);
            _remember_attr_label_skip(skip, label);
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
}

}  // namespace quorrel::attributes

#pragma once
#include "foundation/page_displayed.h"

#include <string>

// Page scripts of the customs dialog. Every script is the prelude followed by its body; labels,
// keywords and ids arrive as script arguments, never inside the script text. The prelude's label
// score and "filled" tests have C++ twins in customs_fields.h (one test table checks both).
namespace quorrel::compliance::scripts {

// Shared helpers:
//   __cq_clean(t)      row label cleaning (leading * and blanks, trailing colons, blank runs)
//   __cq_norm(t)       comparison form (lower case, no white space, ASCII brackets)
//   __cq_score(l, h)   page label score of a prepared row label against a hint: 100 / 95 / 90 /
//                      50, -1 for no match; an empty hint matches every labelled row
//   __cq_finderFilled(shown), __cq_openerFilled(shown, ph), __cq_stateFilled(shown, ph)
//                      the three "filled" tests over the shown value and the placeholder text
//                      (null: no placeholder)
//   __cq_dialog()      the last dialog content titled 海关监管 in document order
//   __cq_best(hint, filter, rowCss)  the best-scored row with a select {row, sel, score}
//   __cq_shown(sel), __cq_ph(sel), __cq_listId(sel), __cq_optText(o), __cq_panelFor(id)
inline constexpr const char* kPrelude = R"JS(
function __cq_trim(t) { return String(t == null ? '' : t).replace(/^\s+|\s+$/g, ''); }
function __cq_clean(t) {
  t = __cq_trim(t).replace(/^[\s*]+/, '').replace(/[:：]+\s*$/, '').replace(/\s+/g, ' ');
  return __cq_trim(t);
}
function __cq_norm(t) { return __cq_trim(t).toLowerCase().replace(/\s+/g, '').replace(/（/g, '(').replace(/）/g, ')'); }
function __cq_len(t) { return Array.from(t).length; }
function __cq_shortOf(hint) { var c = __cq_clean(hint); var i = c.indexOf('('); return __cq_trim(i >= 0 ? c.slice(0, i) : c); }
function __cq_score(label, hint) {
  var lc = __cq_trim(label), hc = __cq_clean(hint);
  if (!lc) return -1;
  if (!hc) return 50;
  var n = __cq_norm(lc), h = __cq_norm(hc), sc = __cq_shortOf(hc), s = sc ? __cq_norm(sc) : '';
  if (n === h) return 100;
  if (s && n === s) return 95;
  if (s && __cq_len(s) >= 2 && n.indexOf(s + '(') === 0) return 50;
  if (s && n.endsWith('(' + s + ')')) return 90;
  if (s && __cq_len(s) >= 2 && n.endsWith(s) && __cq_len(n) > __cq_len(s)) return -1;
  if (__cq_len(h) >= 2 && __cq_len(n) >= 2 && h.indexOf(n) >= 0) return 50;
  if (__cq_len(h) >= 2 && n.indexOf(h) >= 0 && __cq_len(n) <= __cq_len(h) + 2) return 50;
  return -1;
}
function __cq_real(v) { v = __cq_trim(v); return !!v && v.indexOf('请') < 0 && v.toLowerCase().indexOf('please select') < 0; }
function __cq_finderFilled(shown) { return __cq_real(shown); }
function __cq_openerFilled(shown, ph) {
  shown = __cq_trim(shown);
  if (shown && shown.indexOf('请') < 0) return true;
  if (ph == null) return false;
  ph = __cq_trim(ph);
  return !!ph && ph.indexOf('请') < 0;
}
function __cq_stateFilled(shown, ph) {
  if (__cq_real(shown)) return true;
  if (ph == null) return false;
  ph = __cq_trim(ph);
  return !!ph && ph.indexOf('请') < 0 && ph.toLowerCase().indexOf('select') < 0;
}
function __cq_dialog() {
  var cs = document.querySelectorAll('div.ant-modal-content'), last = null;
  for (var i = 0; i < cs.length; i++) {
    var t = cs[i].querySelector('div.ant-modal-title');
    if (t && __cq_trim(t.textContent).replace(/\s+/g, ' ').indexOf('海关监管') >= 0) last = cs[i];
  }
  return last;
}
function __cq_rowLabel(row) {
  var l = row.querySelector('.attr-label') || row.querySelector('.ant-form-item-label');
  return l ? __cq_clean(l.textContent) : '';
}
// The shown value: the selection item's text (else its title); an auto-complete shows its
// value in the search input.
function __cq_shown(sel) {
  var it = sel.querySelector('.ant-select-selection-item');
  if (it) return __cq_trim(it.textContent || it.getAttribute('title') || '');
  if (String(sel.className || '').indexOf('ant-select-auto-complete') >= 0) {
    var inp = sel.querySelector('input');
    if (inp) return __cq_trim(inp.value);
  }
  return '';
}
function __cq_ph(sel) {
  var p = sel.querySelector('.ant-select-selection-placeholder');
  return p ? __cq_trim(p.textContent) : null;
}
function __cq_best(hint, filter, rowCss) {
  var d = __cq_dialog();
  if (!d) return {noModal: true};
  var rows = d.querySelectorAll(rowCss || '.ant-form-item-row, .attr-form-item, .ant-form-item');
  var best = null, bs = -1;
  for (var i = 0; i < rows.length; i++) {
    var lab = __cq_rowLabel(rows[i]);
    if (!lab || lab.indexOf('税率代码') >= 0) continue;
    var sc = __cq_score(lab, hint);
    if (sc < 0 || sc <= bs) continue;
    var sel = rows[i].querySelector('.ant-select');
    if (!sel || (filter && !filter(sel))) continue;
    best = {row: rows[i], sel: sel, score: sc, label: lab};
    bs = sc;
  }
  return best;
}
function __cq_input(sel) { return sel.querySelector('input.ant-select-selection-search-input'); }
// The search input a user can type into (a select without search keeps a read-only one).
function __cq_searchInput(sel) { var i = __cq_input(sel); return i && !i.readOnly ? i : null; }
function __cq_listId(sel) {
  var i = __cq_input(sel);
  return i ? (i.getAttribute('aria-controls') || i.getAttribute('aria-owns') || '') : '';
}
function __cq_isPanel(el) { return !!el && el.classList && el.classList.contains('ant-select-dropdown'); }
function __cq_unhidden() {
  return Array.from(document.querySelectorAll('div.ant-select-dropdown:not(.ant-select-dropdown-hidden)'));
}
function __cq_big(el) { var r = el.getBoundingClientRect(); return r.width > 1 && r.height > 1; }
// The panel an id names: the element itself when it is a panel, else its closest panel; without
// an element, a non-hidden panel holding that id. Null when none.
function __cq_panelFor(id) {
  if (!id) return null;
  var el = document.getElementById(id);
  if (el) return __cq_isPanel(el) ? el : el.closest('.ant-select-dropdown');
  var ds = __cq_unhidden();
  for (var i = ds.length - 1; i >= 0; i--) if (ds[i].id === id || ds[i].querySelector('[id="' + CSS.escape(id) + '"]')) return ds[i];
  return null;
}
function __cq_lastPanel() {
  var ds = __cq_unhidden();
  for (var i = ds.length - 1; i >= 0; i--) if (__cq_big(ds[i])) return ds[i];
  return null;
}
function __cq_options(panel) {
  return Array.from(panel.querySelectorAll('.ant-select-item-option:not(.ant-select-item-option-disabled)'));
}
function __cq_optText(o) {
  var v = o.getAttribute('value_name') || o.getAttribute('title');
  if (v && __cq_trim(v)) return __cq_trim(v);
  var c = o.querySelector('.ant-select-item-option-content');
  return __cq_trim(c ? c.textContent : o.textContent);
}
// Pick normalisation: trim, ASCII signs and brackets, no "(AI推荐)" suffix, lower case.
function __cq_pn(t) {
  t = __cq_trim(t).replace(/＞/g, '>').replace(/＜/g, '<').replace(/（/g, '(').replace(/）/g, ')');
  t = t.replace(/\s*\(ai推荐\)\s*$/i, '');
  return __cq_trim(t).toLowerCase();
}
// Strategy normalisation: trim, ASCII comparison signs, lower case.
function __cq_sn(t) { return __cq_trim(t).replace(/＞/g, '>').replace(/＜/g, '<').toLowerCase(); }
function __cq_headOf(t) { var i = t.indexOf('('); return __cq_trim(i >= 0 ? t.slice(0, i) : t); }
// Keyword test of the pick scripts (k already normalised by __cq_pn).
function __cq_kwHit(raw, k) {
  var t = __cq_pn(raw);
  if (!t || !k) return false;
  if (/[<>]/.test(k)) {
    var h = __cq_headOf(t);
    if (h.indexOf('-') >= 0 || h.indexOf('包括') >= 0) return false;
    var km = k.match(/^([<>])\s*(\d+)/), hm = h.match(/^([<>])\s*(\d+)/);
    if (km && hm && km[1] === hm[1] && km[2] === hm[2]) return true;
    return t === k;
  }
  // 手工制作 is contained in 非手工制作: containment must not join the two answers.
  if (__cq_handmadeNegDiffers(t, k)) return false;
  return t === k || t.indexOf(k) >= 0 || k.indexOf(t) >= 0;
}
function __cq_handmadeNegDiffers(a, b) {
  function m(s) { return s.indexOf('手工') >= 0 || s.indexOf('handmade') >= 0; }
  function n(s) { return s.indexOf('非手工') >= 0 || s.indexOf('non-handmade') >= 0 || s.indexOf('non handmade') >= 0; }
  return m(a) && m(b) && n(a) !== n(b);
}
// The first option fitting a term of the preference list (terms in order), else the first one.
function __cq_prefOrFirst(opts, prefs) {
  for (var p = 0; p < prefs.length; p++) {
    var term = __cq_pn(prefs[p]);
    for (var i = 0; i < opts.length; i++) {
      var t = __cq_pn(__cq_optText(opts[i]));
      if (t && (t === term || t.indexOf(term) >= 0 || term.indexOf(t) >= 0)) return opts[i];
    }
  }
  return opts.length ? opts[0] : null;
}
// A plain click on an option's content (else the option).
function __cq_plainClick(o) { (o.querySelector('.ant-select-item-option-content') || o).click(); }
function __cq_fire(el, type) {
  el.dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: true, view: window}));
}
// Opens a select by its selector box; a select that is open already is left as it is (a second
// mousedown would close it).
function __cq_openSel(sel) {
  var box = sel.querySelector('.ant-select-selector') || sel;
  box.scrollIntoView({block: 'center', inline: 'nearest'});
  if (sel.classList.contains('ant-select-open')) return;
  __cq_fire(box, 'mousedown');
  box.click();
}
function __cq_clearInput(sel) {
  var inp = __cq_input(sel) || sel.querySelector('input');
  if (!inp) return;
  inp.focus();
  var setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  setter.call(inp, '');
  inp.dispatchEvent(new Event('input', {bubbles: true}));
  inp.dispatchEvent(new Event('change', {bubbles: true}));
}
function __cq_typeInput(sel, text) {
  var inp = __cq_searchInput(sel);
  if (!inp) return false;
  inp.focus();
  var setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  setter.call(inp, text);
  inp.dispatchEvent(new Event('input', {bubbles: true}));
  inp.dispatchEvent(new Event('change', {bubbles: true}));
  return true;
}
// Lets the page render: one frame, at most 80 ms. Asynchronous scripts only: they carry the list
// helpers (foundation/virtual_list_script.h).
function __cq_tick() { return __cq_listTick(); }
function __cq_sleep(ms) { return new Promise(function (res) { setTimeout(res, ms); }); }
)JS";

// Argument: a row. Its label as the page scripts read it (cleaned; "" when none).
inline constexpr const char* kRowLabel = R"JS(
var row = arguments[0];
var l = __cq_rowLabel(row);
if (l) return l;
var lab = row.querySelector('label');
return lab ? __cq_clean(lab.textContent) : '';
)JS";

// Argument: XPaths of form rows (one per search needle). For each path, its rows in document
// order as {label, sels: [{el, value}]}: the label by the attribute row reader, else by the
// page scripts' reading (__cq_attrLabel, __cq_pageLabel); every div.ant-select of the row with
// its chosen value (__cq_current). The three reader functions are put in front by the caller.
inline constexpr const char* kXpathRowsAndSelects = R"JS(
var xps = arguments[0], out = [];
for (var k = 0; k < xps.length; k++) {
  var snap = document.evaluate(xps[k], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null), rows = [];
  for (var i = 0; i < snap.snapshotLength; i++) {
    var row = snap.snapshotItem(i), label = '';
    try { label = __cq_trim(__cq_attrLabel(row)); } catch (e) {}
    if (!label) { try { label = __cq_trim(__cq_pageLabel(row)); } catch (e) {} }
    var found = row.querySelectorAll('div.ant-select'), sels = [];
    for (var j = 0; j < found.length; j++) {
      var value = '';
      try { value = __cq_current(found[j]); } catch (e) {}
      sels.push({el: found[j], value: value});
    }
    rows.push({label: label, sels: sels});
  }
  out.push(rows);
}
return out;
)JS";

// Argument: the dialog's content XPath. In its last match, the first div.ant-select without a
// chosen value (__cq_current) outside the tax-code row, scrolled to the centre, as {el, label}:
// the row's label by the attribute row reader (__cq_attrLabel), else the first label text that
// is not a lone asterisk; "" for a select outside any row. Null when none is empty.
inline constexpr const char* kFirstUnfilledSelect = R"JS(
var ms = document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
if (!ms.snapshotLength) return null;
var m = ms.snapshotItem(ms.snapshotLength - 1);
var sels = m.querySelectorAll('div.ant-select');
for (var i = 0; i < sels.length; i++) {
  var value = '';
  try { value = __cq_trim(__cq_current(sels[i])) || __cq_shown(sels[i]); } catch (e) {}
  if (value) continue;
  var row = sels[i].closest('.ant-form-item-row, .attr-form-item, .ant-form-item');
  if (row && !m.contains(row)) row = null;
  var label = '';
  if (row) {
    try { label = __cq_trim(__cq_attrLabel(row)); } catch (e) {}
    if (!label) {
      var ls = row.querySelectorAll('.ant-form-item-label label, .ant-form-item-label, span.attr-label, label');
      for (var k = 0; k < ls.length && !label; k++) {
        var t = __cq_trim(ls[k].textContent);
        if (t && t !== '*') label = t;
      }
    }
    if (label.indexOf('税率代码') >= 0) continue;
  }
  sels[i].scrollIntoView({block: 'center'});
  return {el: sels[i], label: label};
}
return null;
)JS";

// Arguments: hint, unfilledOnly. The select of the best-scored row, or null.
inline constexpr const char* kFindSelect = R"JS(
var only = !!arguments[1];
var b = __cq_best(arguments[0], only ? function (s) { return !__cq_finderFilled(__cq_shown(s)); } : null);
return b && b.sel ? b.sel : null;
)JS";

// Argument: hint. {found, filled, value} of the best-scored row with a select.
inline constexpr const char* kFieldState = R"JS(
var b = __cq_best(arguments[0], null);
if (!b || !b.sel) return {found: false, filled: false, value: ''};
var shown = __cq_shown(b.sel);
return {found: true, filled: __cq_stateFilled(shown, __cq_ph(b.sel)), value: __cq_real(shown) ? shown : ''};
)JS";

// Argument: hint. Opens the best-scored unfilled select: {opened, id}.
inline constexpr const char* kOpenByLabel = R"JS(
var b = __cq_best(arguments[0], function (s) { return !__cq_openerFilled(__cq_shown(s), __cq_ph(s)); });
if (!b || !b.sel) return {opened: false, id: ''};
var before = __cq_listId(b.sel);
__cq_openSel(b.sel);
return {opened: true, id: __cq_listId(b.sel) || before};
)JS";

// Argument: a select element. Opens it by its selector box.
inline constexpr const char* kOpenElement = R"JS(
var el = arguments[0];
var sel = (el.closest && el.closest('.ant-select')) || el;
__cq_openSel(sel);
return true;
)JS";

// Argument: a select element. Clicks its arrow when it has one.
inline constexpr const char* kClickArrow = R"JS(
var a = arguments[0].querySelector('.ant-select-arrow');
if (!a) return false;
__cq_fire(a, 'mousedown');
a.click();
return true;
)JS";

// Argument: inModal. Id of the last visible panel (larger than 1x1): the panel's id, else its
// listbox's; with inModal only a panel that a control of the dialog names.
inline constexpr const char* kVisibleDropdownId = R"JS(
var inModal = !!arguments[0];
var d = inModal ? __cq_dialog() : null;
if (inModal && !d) return '';
var ds = __cq_unhidden();
for (var i = ds.length - 1; i >= 0; i--) {
  if (!__cq_big(ds[i])) continue;
  var ids = [];
  if (ds[i].id) ids.push(ds[i].id);
  var lb = ds[i].querySelector('[role="listbox"]');
  if (lb && lb.id) ids.push(lb.id);
  for (var j = 0; j < ids.length; j++) {
    if (!inModal) return ids[j];
    var q = '[aria-controls="' + CSS.escape(ids[j]) + '"], [aria-owns="' + CSS.escape(ids[j]) + '"]';
    if (d.querySelector(q)) return ids[j];
  }
}
return '';
)JS";

// __cq_displayed(el) (foundation/page_displayed.h) and the XPath helpers built on it. Put in
// front of the scripts that use them.
inline const std::string kDisplayedFn = std::string(page_scripts::kDisplayedFn) + R"JS(
function __cq_xpathAll(xp) {
  var snap = document.evaluate(xp, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null), out = [];
  for (var i = 0; i < snap.snapshotLength; i++) out.push(snap.snapshotItem(i));
  return out;
}
function __cq_firstShown(xps) {
  for (var k = 0; k < xps.length; k++) {
    var els = __cq_xpathAll(xps[k]);
    for (var i = 0; i < els.length; i++) if (__cq_displayed(els[i])) return els[i];
  }
  return null;
}
)JS";

// No arguments (after kDisplayedFn). Whether a non-hidden dropdown panel is displayed, all
// panels in one round trip, examined from the last.
inline constexpr const char* kAnyDropdownDisplayed = R"JS(
var ds = __cq_xpathAll("//div[contains(@class,'ant-select-dropdown')][not(contains(@class,'ant-select-dropdown-hidden'))]");
for (var i = ds.length - 1; i >= 0; i--) if (__cq_displayed(ds[i])) return true;
return false;
)JS";

// Argument: XPaths (after kDisplayedFn). The first path with a displayed match decides: true
// when that match does not sit in a hidden dialog wrap. False when no path has one.
inline constexpr const char* kFirstShownOutsideHiddenWrap = R"JS(
var el = __cq_firstShown(arguments[0]);
if (!el) return false;
var w = el.closest('.ant-modal-wrap');
return !(w && w.classList.contains('ant-modal-wrap-hidden'));
)JS";

// Argument: XPaths (after kDisplayedFn). The first displayed match of the first path that has
// one, with whether it is disabled ({el, disabled}); null when none.
inline constexpr const char* kFirstShownButton = R"JS(
var b = __cq_firstShown(arguments[0]);
if (!b) return null;
var aria = b.getAttribute('aria-disabled');
return {el: b, disabled: b.disabled === true || b.hasAttribute('disabled') ||
  String(b.className || '').indexOf('ant-btn-disabled') >= 0 || aria === 'true' || aria === '1'};
)JS";

// Argument: XPath (after kDisplayedFn). Its first displayed match, scrolled smoothly to the middle
// of the view (the toolkit's scroll into view); null when none is displayed.
inline constexpr const char* kFirstShownScrolledSmooth = R"JS(
var el = __cq_firstShown([arguments[0]]);
if (!el) return null;
el.scrollIntoView({behavior: 'smooth', block: 'center'});
return el;
)JS";

// Argument: a select element. Its chosen value ("" when nothing real is chosen).
inline constexpr const char* kSelectCurrentValue = R"JS(
var items = arguments[0].querySelectorAll('.ant-select-selection-item, .ant-select-selection-overflow-item');
for (var i = 0; i < items.length; i++) {
  var t = __cq_trim(items[i].innerText || items[i].textContent || '');
  if (!t) t = __cq_trim(items[i].getAttribute('title') || '');
  if (!t || t === '请选择' || t === 'Please select' || t.toLowerCase().indexOf('please select') >= 0) continue;
  return t;
}
return '';
)JS";

// Arguments: dropdown id or null, wanted bound. Clicks the plain bound option (from the last for
// ">", from the first for "<"); its text or "".
inline constexpr const char* kAgeOptionClick = R"JS(
var id = arguments[0], want = __cq_sn(arguments[1] || '');
var panel = null;
if (id) { var el = document.getElementById(id); if (!el) return ''; panel = __cq_isPanel(el) ? el : el.closest('.ant-select-dropdown'); }
else panel = __cq_lastPanel();
if (!panel) return '';
var m = want.match(/^([<>])\s*(\d+)/);
if (!m) return '';
var sign = m[1], num = m[2];
var opts = __cq_options(panel);
if (sign === '>') opts.reverse();
for (var i = 0; i < opts.length; i++) {
  var text = __cq_optText(opts[i]);
  var head = __cq_headOf(__cq_sn(text));
  if (head.indexOf('-') >= 0 || head.indexOf('包括') >= 0) continue;
  if (head === sign + num + '岁' || head === sign + num || head === sign + ' ' + num + '岁') {
    __cq_plainClick(opts[i]);
    return text;
  }
}
return '';
)JS";

// Arguments: dropdown id, wanted text. Clicks the first option matching the wanted text in the
// field's panel; its text or "".
inline constexpr const char* kValueNameClick = R"JS(
var id = arguments[0], w = __cq_sn(arguments[1] || '');
if (!w) return '';
var panel = __cq_panelFor(id);
if (!panel) return '';
var bound = /[<>]/.test(w);
var opts = __cq_options(panel);
for (var j = 0; j < opts.length; j++) {
  var text = __cq_optText(opts[j]), t = __cq_sn(text);
  if (!t) continue;
  var ok = bound ? (__cq_headOf(t).indexOf('-') < 0 && t === w) : (t === w || t.indexOf(w) >= 0 || w.indexOf(t) >= 0);
  if (!ok) continue;
  __cq_plainClick(opts[j]);
  return text;
}
return '';
)JS";

// Asynchronous. Arguments: keywords (normalised first), pickFirst, dropdown id, the
// not-applicable preference. Scans the panel, scrolling a long virtual list step by step and
// letting the page render between steps; the clicked option's text or "".
inline constexpr const char* kVirtualScrollPick = R"JS(
var done = arguments[arguments.length - 1];
var kws = (arguments[0] || []).map(__cq_pn).filter(function (k) { return !!k; });
var pickFirst = !!arguments[1], id = arguments[2] || '', prefs = arguments[3] || [];
function visibleOpts(panel) {
  var out = __cq_options(panel).filter(function (o) {
    if (!__cq_big(o)) return false;
    var cs = getComputedStyle(o);
    return cs.display !== 'none' && cs.visibility !== 'hidden' && !!__cq_optText(o);
  });
  var pos = new Map();
  out.forEach(function (o, i) { pos.set(o, i); });
  out.sort(function (a, b) {
    var ia = a.getAttribute('data-index'), ib = b.getAttribute('data-index');
    var xa = ia == null ? pos.get(a) : Number(ia), xb = ib == null ? pos.get(b) : Number(ib);
    return xa - xb;
  });
  return out;
}
function click(o) {
  var t = __cq_optText(o);
  o.scrollIntoView({block: 'nearest'});
  var c = o.querySelector('.ant-select-item-option-content') || o;
  __cq_fire(c, 'mousedown'); __cq_fire(c, 'mouseup');
  c.click();
  if (c !== o && o.isConnected) o.click();
  return t;
}
function scan(panel) {
  var opts = visibleOpts(panel);
  for (var i = 0; i < opts.length; i++)
    for (var j = 0; j < kws.length; j++) if (__cq_kwHit(__cq_optText(opts[i]), kws[j])) return opts[i];
  return null;
}
function prefOrFirst(panel) { return __cq_prefOrFirst(visibleOpts(panel), prefs); }
function findPanel() {
  if (id) {
    var el = document.getElementById(id);
    if (!el) return null;
    var p = el.closest('.ant-select-dropdown');
    if (p) return p;
    return __cq_big(el) ? el : null;
  }
  var ds = __cq_unhidden();
  for (var i = ds.length - 1; i >= 0; i--) if (__cq_big(ds[i])) return ds[i];
  return null;
}
(async function () {
  var panel = findPanel();
  if (!panel) return '';
  var holder = panel.querySelector('.rc-virtual-list-holder');
  var hit;
  if (holder && holder.scrollHeight <= 1.6 * holder.clientHeight + 6) {
    hit = kws.length ? scan(panel) : (pickFirst ? visibleOpts(panel)[0] : null);
    if (!hit && pickFirst) hit = prefOrFirst(panel);
    return hit ? click(hit) : '';
  }
  // The preferred or first option at the top. Until the list has redrawn the top (shows false)
  // it holds the rows of an old position, out of view: only rows in view count then.
  function topPick(shows) {
    return shows ? prefOrFirst(panel) : __cq_prefOrFirst(__cq_listInView(holder, visibleOpts(panel)), prefs);
  }
  var shows = holder ? await __cq_listScrollTo(holder, 0) : true;
  if (pickFirst && !kws.length) {
    hit = topPick(shows);
    return hit ? click(hit) : '';
  }
  hit = scan(panel);
  if (hit) return click(hit);
  if (!holder) {
    hit = pickFirst ? prefOrFirst(panel) : null;
    return hit ? click(hit) : '';
  }
  var still = 0;
  for (var step = 0; step < 24 && still < 3; step++) {
    hit = scan(panel);
    if (hit) return click(hit);
    var before = holder.scrollTop;
    await __cq_listScrollTo(holder, before + Math.max(80, 0.7 * holder.clientHeight));
    still = holder.scrollTop === before ? still + 1 : 0;
    if (holder.scrollTop + holder.clientHeight >= holder.scrollHeight - 2) {
      hit = scan(panel) || (pickFirst && !kws.length ? visibleOpts(panel)[0] : null);
      if (hit) return click(hit);
      break;
    }
  }
  if (pickFirst) {
    hit = topPick(await __cq_listScrollTo(holder, 0));
    if (hit) return click(hit);
  }
  return '';
})().then(function (r) { done(r || ''); }, function () { done(''); });
)JS";

// Asynchronous. Arguments: label (trimmed), keywords (expanded), pickFirst, the not-applicable
// preference. The whole find-open-search-scan-click sequence; {ok, value, skipped, reason}.
inline constexpr const char* kPickOptionJs = R"JS(
var done = arguments[arguments.length - 1];
var label = arguments[0] || '', rawKws = arguments[1] || [], kws = rawKws.map(__cq_pn), pickFirst = !!arguments[2];
var prefs = arguments[3] || [];
var otherOnly = kws.length > 0 && kws.every(function (k) {
  return !!k && (k.indexOf('其他') >= 0 || k.indexOf('n/a') >= 0 || k.indexOf('不适用') >= 0 ||
                 k.indexOf('not applicable') >= 0 || k === 'other');
});
function hitOf(raw) { for (var i = 0; i < kws.length; i++) if (__cq_kwHit(raw, kws[i])) return true; return false; }
function noData(t) { t = __cq_trim(t); return !t || t.indexOf('暂无') >= 0 || t.indexOf('无数据') >= 0; }
function result(ok, value, reason, skipped) { return {ok: ok, value: value || '', reason: reason || '', skipped: !!skipped}; }
(async function () {
  var d = __cq_dialog();
  if (!d) return result(false, '', 'no-modal');
  var rows = d.querySelectorAll('.ant-form-item-row, .attr-form-item');
  var best = null, bs = -1;
  for (var i = 0; i < rows.length; i++) {
    var l = rows[i].querySelector('.attr-label') || rows[i].querySelector('.ant-form-item-label');
    var lab = l ? __cq_pn(l.textContent) : '';
    if (!lab || lab.indexOf('税率代码') >= 0) continue;
    var sc = __cq_score(lab, label);
    if (sc < 0 || sc <= bs) continue;
    var s = rows[i].querySelector('.ant-select');
    if (!s) continue;
    best = s; bs = sc;
  }
  if (!best) return result(false, '', 'no-select');
  var sel = best;
  var curEl = sel.querySelector('.ant-select-selection-item');
  var current = curEl ? __cq_trim(curEl.getAttribute('title') || curEl.textContent) : '';
  if (kws.length && current && hitOf(current)) return result(true, current, '', true);
  __cq_openSel(sel);
  var id = __cq_listId(sel);
  var inp = __cq_searchInput(sel);
  if (pickFirst || otherOnly) __cq_clearInput(sel);
  else if (kws.length && inp) {
    var k0 = __cq_trim(rawKws[0] || '');
    // An age bound (">12岁") is never typed: its number alone would find the wrong options.
    var q = /[<>＜＞]/.test(k0) ? '' : (/岁/.test(k0) && /\d+/.test(k0) ? k0.match(/\d+/)[0] : __cq_headOf(k0));
    if (q) __cq_typeInput(sel, q);
  }
  var panel = null, t0 = Date.now();
  while (true) {
    panel = __cq_panelFor(id);
    if (panel && !panel.classList.contains('ant-select-dropdown-hidden')) break;
    panel = null;
    if (Date.now() - t0 >= 1400) break;
    await __cq_tick();
    id = __cq_listId(sel) || id;
  }
  if (!panel) return result(false, current, 'no-dropdown');
  await __cq_tick();
  function scan() {
    var opts = __cq_options(panel);
    for (var i = 0; i < opts.length; i++) if (hitOf(__cq_optText(opts[i]))) return opts[i];
    return pickFirst ? __cq_prefOrFirst(opts, prefs) : null;
  }
  function firstReal() {
    var opts = __cq_options(panel);
    for (var i = 0; i < opts.length; i++) if (!noData(__cq_optText(opts[i]))) return opts[i];
    return null;
  }
  var hit = scan();
  var holder = panel.querySelector('.rc-virtual-list-holder');
  if (kws.length && !hit && holder) {
    await __cq_listScrollTo(holder, 0);
    for (var step = 0; step < 24 && !hit; step++) {
      hit = scan();
      if (hit) break;
      await __cq_listScrollTo(holder, holder.scrollTop + Math.max(80, 0.7 * holder.clientHeight));
      if (holder.scrollTop + holder.clientHeight >= holder.scrollHeight - 2) { hit = scan(); break; }
    }
    // Back to the top: a fallback below takes the list's first option, not the last screen's.
    if (!hit) await __cq_listScrollTo(holder, 0);
  }
  if (kws.length && !hit) hit = scan();
  if (kws.length && !hit) {
    var opts = __cq_options(panel);
    if (opts.length >= 1 && opts.length <= 4) {
      var wantNo = kws.some(function (k) { return k.indexOf('否') >= 0 || k === 'no' || k === 'n'; });
      var wantYes = kws.some(function (k) { return k.indexOf('是') >= 0 || k === 'yes' || k === 'y'; });
      for (var r = 0; r < opts.length && !hit; r++) {
        var raw = __cq_optText(opts[r]), nt = __cq_pn(raw);
        if (wantNo && (nt === '否' || nt === 'no' || nt.indexOf('否') === 0 || raw.indexOf('No') >= 0)) hit = opts[r];
        else if (wantYes && (nt === '是' || nt === 'yes' || nt.indexOf('是') === 0 || raw.indexOf('Yes') >= 0)) hit = opts[r];
      }
    }
  }
  if (kws.length && !hit && !pickFirst) {
    if (otherOnly) hit = firstReal();
    else if (inp && __cq_trim(inp.value) && !firstReal()) {
      __cq_clearInput(sel);
      await __cq_tick();
      hit = firstReal();
    }
  }
  if (!hit && (pickFirst || otherOnly)) {
    __cq_clearInput(sel);
    await __cq_tick();
    hit = firstReal() || scan();
  }
  if (!hit) return result(false, current, 'no-match');
  var hitText = __cq_optText(hit);
  var c = hit.querySelector('.ant-select-item-option-content') || hit;
  __cq_fire(c, 'mousedown'); __cq_fire(c, 'mouseup');
  c.click();
  await __cq_tick();
  var after = sel.querySelector('.ant-select-selection-item');
  var value = after ? __cq_trim(after.getAttribute('title') || after.textContent) : '';
  value = value || hitText;
  return value ? result(true, value, '', false) : result(false, current, 'no-match');
})().then(done, function () { done({ok: false, value: '', reason: 'exception', skipped: false}); });
)JS";

}  // namespace quorrel::compliance::scripts

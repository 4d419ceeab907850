/*
 * Holds the page-side half of the customs dialog work: JavaScript bodies that read an Ant Design
 * dialog from the DOM or act on it, and give plain records, lists or booleans back to C++. The
 * bodies are fragments, so a script runs only when the helpers it calls are joined into the same
 * text: the __cq_ functions, kDialogPrelude for __cd_ names, and kInlineLengthParts for the two
 * inline length scripts. Most return their answer directly, while the two dropdown option scripts
 * answer through the callback passed as last argument. The inline length scripts share one piece
 * of state, a done mark kept on the dialog element itself.
 */
#pragma once
// Page scripts of the customs dialog's state, waits, confirmation and learning. They run after
// the customs prelude (customs_scripts.h) and add their own dialog finder:
//   __cd_modal(wrapStyle, minBox)  the last visible content titled 海关监管: wrap not hidden,
//                                  own style shown, a non-empty box (minBox: at least 1 x 1);
//                                  wrapStyle also rejects a wrap hidden by its computed style.
//   __cd_body(m), __cd_rowLabelOf(row), __cd_selEmpty(sel), __cd_autoValue(sel)

#include <string>

namespace quorrel::compliance::scripts {

// __cd_modalBy walks the dialogs from last to first, so with several matches the one latest in the
// document wins, and it takes the title as an argument because kLogisticsModalOpen uses it too. A
// box 0.5 pixels wide passes without minBox and fails with it. __cd_body falls back to the dialog
// itself and so never gives null, but __cd_rowOf gives null for an element outside a form row and
// callers must test it. __cd_collapse turns " * A   B" into "A B", so required marks do not split
// one label in two. An empty __cd_autoValue can also mean another kind of select, so callers then
// read the selection item.
inline constexpr const char* kDialogPrelude = R"JS(
function __cd_shownStyle(el) {
  var cs = window.getComputedStyle(el);
  return cs.display !== 'none' && cs.visibility !== 'hidden';
}
function __cd_modalBy(titleWord, wrapStyle, minBox) {
  var cs = document.querySelectorAll('div.ant-modal-content');
  for (var i = cs.length - 1; i >= 0; i--) {
    var c = cs[i], t = c.querySelector('.ant-modal-title');
    if (!t || __cq_trim(t.textContent).indexOf(titleWord) < 0) continue;
    var wrap = c.closest('.ant-modal-wrap');
    if (wrap && wrap.classList.contains('ant-modal-wrap-hidden')) continue;
    if (wrap && wrapStyle && !__cd_shownStyle(wrap)) continue;
    if (!__cd_shownStyle(c)) continue;
    var r = c.getBoundingClientRect();
    if (minBox ? (r.width < 1 || r.height < 1) : (r.width <= 0 || r.height <= 0)) continue;
    return c;
  }
  return null;
}
function __cd_modal(wrapStyle, minBox) { return __cd_modalBy('海关监管', wrapStyle, minBox); }
function __cd_body(m) { return m.querySelector('.ant-modal-body') || m; }
function __cd_isTaxRow(row) {
  var l = row.querySelector('.ant-form-item-label') || row.querySelector('.attr-label');
  return !!l && l.textContent.indexOf('税率代码') >= 0;
}
function __cd_rowOf(el) {
  return el.closest('.ant-form-item-row') || el.closest('.attr-form-item') || el.closest('.ant-form-item');
}
function __cd_labelBox(row) { return row.querySelector('.ant-form-item-label') || row.querySelector('.attr-label'); }
function __cd_collapse(t) { return __cq_trim(String(t || '').replace(/\s+/g, ' ')).replace(/^[\s*]+/, ''); }
// An auto-complete keeps its answer in its input, not in a selection item.
function __cd_autoValue(sel) {
  if (String(sel.className || '').indexOf('ant-select-auto-complete') < 0) return '';
  var inp = sel.querySelector('input');
  return inp ? __cq_trim(inp.value) : '';
}
)JS";

// CustomsModalState of the visible dialog (empty record without one).
inline constexpr const char* kModalState = R"JS(
var out = {modalVisible: false, hasTaxCodeField: false, taxReady: false, fieldLabels: [], unfilledLabels: [],
           unfilledCount: 0, firstLabel: '', formRows: 0};
var m = __cd_modal(true, false);
if (!m) return out;
out.modalVisible = true;
var body = __cd_body(m);
var rows = body.querySelectorAll('.ant-form-item-row, .attr-form-item, .ant-form-item');
var six = /\d{6,}/;
var seenF = {};
for (var i = 0; i < rows.length; i++) {
  var row = rows[i], lb = __cd_labelBox(row), label = lb ? __cq_trim(lb.textContent) : '';
  if (label) out.formRows++;
  if (label.indexOf('税率代码') >= 0) {
    out.hasTaxCodeField = true;
    var ins = row.querySelectorAll('input');
    for (var k = 0; k < ins.length; k++) if (six.test(__cq_trim(ins[k].value))) out.taxReady = true;
    var ctl = row.querySelector('.ant-form-item-control');
    if (!out.taxReady && ctl && six.test(ctl.innerText || ctl.textContent || '')) out.taxReady = true;
    continue;
  }
  if (label && row.querySelector('.ant-select') && !seenF[label]) { seenF[label] = 1; out.fieldLabels.push(label); }
}
if (!out.taxReady) {
  var txt = m.innerText || m.textContent || '';
  if (/税率代码[^\d]{0,32}\d{6,}/.test(txt)) out.taxReady = true;
  if (!out.taxReady && txt.indexOf('税率代码') >= 0) out.hasTaxCodeField = true;
}
function valueOf(sel) {
  var auto = __cd_autoValue(sel);
  if (auto) return auto;
  var it = sel.querySelector('.ant-select-selection-item');
  if (it) {
    var t = __cq_trim(it.innerText || it.getAttribute('title') || '');
    if (t && t.indexOf('请') < 0 && t.toLowerCase().indexOf('please select') < 0) return t;
  }
  var s = sel.querySelector('.ant-select-selector');
  if (s) {
    var v = __cq_trim(s.innerText || s.textContent || ''), lv = v.toLowerCase();
    if (v && v.indexOf('请') < 0 && lv.indexOf('please select') < 0 && lv.indexOf('select') < 0 && v.length < 160) return v;
  }
  return '';
}
function labelOf(row) {
  var box = __cd_labelBox(row);
  if (!box) return '';
  var parts = [], seen = {}, els = box.querySelectorAll('label, span, div');
  var list = els.length ? els : [box];
  for (var i = 0; i < list.length; i++) {
    var t = __cq_trim(list[i].textContent);
    if (!t || t === '*' || seen[t]) continue;
    seen[t] = 1; parts.push(t);
  }
  var l = __cd_collapse(parts.join(' '));
  return l || __cd_collapse(box.textContent);
}
var sels = body.querySelectorAll('.ant-select'), seenU = {};
for (var j = 0; j < sels.length; j++) {
  if (valueOf(sels[j])) continue;
  var r = __cd_rowOf(sels[j]);
  if (!r || __cd_isTaxRow(r)) continue;
  var l = labelOf(r);
  if (!l || seenU[l]) continue;
  seenU[l] = 1; out.unfilledLabels.push(l);
}
out.unfilledCount = out.unfilledLabels.length;
out.firstLabel = out.unfilledLabels[0] || '';
return out;
)JS";

// CustomsNextUnfilled: the first empty select outside the tax-code row.
inline constexpr const char* kNextUnfilled = R"JS(
var out = {hasEmpty: false, label: '', emptyCount: 0};
var m = __cd_modal(false, true);
if (!m) return out;
function ph(t) {
  t = __cq_trim(t); var l = t.toLowerCase();
  return !t || t.indexOf('请') >= 0 || (l.indexOf('please') >= 0 && l.indexOf('select') >= 0) || l === 'select';
}
function empty(sel) {
  if (__cd_autoValue(sel)) return false;
  var it = sel.querySelector('.ant-select-selection-item');
  if (it && !ph(it.innerText || it.getAttribute('title') || '')) return false;
  var p = sel.querySelector('.ant-select-selection-placeholder');
  if (p) { var r = p.getBoundingClientRect(); if (r.width > 0 && r.height > 0) return true; }
  var s = sel.querySelector('.ant-select-selector');
  if (s) return ph(s.innerText || s.textContent || '');
  return true;
}
var sels = __cd_body(m).querySelectorAll('.ant-select');
for (var i = 0; i < sels.length; i++) {
  if (!empty(sels[i])) continue;
  out.emptyCount++;
  var row = __cd_rowOf(sels[i]);
  if (row && __cd_isTaxRow(row)) continue;
  if (out.label) continue;
  var box = row ? __cd_labelBox(row) : null;
  out.label = (box && __cd_collapse(box.textContent)) || '下拉项';
}
out.hasEmpty = out.emptyCount > 0;
return out;
)JS";

// The element test of the dialog's tax code: a value holding a digit in the tax-code row.
inline constexpr const char* kTaxCodeVisible = R"JS(
var ms = document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
if (!ms.snapshotLength) return false;
var m = ms.snapshotItem(ms.snapshotLength - 1);
function present(t) { t = __cq_trim(t); return !!t && t !== '请选择' && /\d/.test(t); }
var rows = m.querySelectorAll('.ant-form-item-row');
for (var i = 0; i < rows.length; i++) {
  var row = rows[i], hit = false, ls = row.querySelectorAll('.ant-form-item-label *, span.attr-label, label, *');
  for (var k = 0; k < ls.length && !hit; k++) {
    if (ls[k].children.length === 0 && (ls[k].textContent || '').indexOf('税率代码') >= 0) hit = true;
  }
  if (!hit) continue;
  var ins = row.querySelectorAll('input');
  for (var a = 0; a < ins.length; a++) if (present(ins[a].value)) return true;
  var scope = row.querySelector('.ant-form-item-control') || row;
  var els = scope.querySelectorAll('input, span, div');
  for (var b = 0; b < els.length; b++) if (present(els[b].tagName === 'INPUT' ? els[b].value : (els[b].innerText || els[b].value || ''))) return true;
}
var txt = m.innerText || m.textContent || '', at = txt.indexOf('税率代码');
return at >= 0 && present(txt.substr(at, 120));
)JS";

// Argument: the dialog XPath. One moment's look, after __cq_m_state, __cq_m_next, __cq_m_field
// and __cq_m_tax (kModalState, kNextUnfilled, the field state and kTaxCodeVisible as
// functions): {state, next, fields: [{label, filled, value}] for every cleaned label the state
// names, taxVisible (asked only while the state has no ready tax code)}.
inline constexpr const char* kMoment = R"JS(
var st = __cq_m_state(), nx = __cq_m_next(), labels = [], fields = [];
[st.unfilledLabels || [], st.fieldLabels || []].forEach(function (list) {
  list.forEach(function (l) { var c = __cq_clean(l); if (c && labels.indexOf(c) < 0) labels.push(c); });
});
for (var i = 0; i < labels.length; i++) {
  var f = __cq_m_field(labels[i]);
  fields.push({label: labels[i], filled: !!(f && f.filled), value: __cq_trim((f && f.value) || '')});
}
return {state: st, next: nx, fields: fields, taxVisible: st.taxReady ? null : !!__cq_m_tax(arguments[0])};
)JS";

// A tax code on the page, no customs dialog open.
inline constexpr const char* kPageTaxReady = R"JS(
if (__cd_modal(true, false)) return false;
var els = document.querySelectorAll('.ant-form-item, .ant-form-item-row, [class*="form-item"]');
for (var i = 0; i < els.length; i++) {
  var t = els[i].innerText || els[i].textContent || '';
  if (t.indexOf('税率代码') < 0) continue;
  var ins = els[i].querySelectorAll('input');
  for (var k = 0; k < ins.length; k++) if (/\d{6,}/.test(__cq_trim(ins[k].value))) return true;
  if (/\d{6,}/.test(t)) return true;
}
return false;
)JS";

// Finds the length input together with the 确定 that belongs to it, and answers null unless both sit
// in the same .flex-y-center group. Footer groups are skipped because the 确定 there confirms the
// whole dialog, not the length. The label test ignores case, so "Length (cm)" matches as well as
// 长度, and a matching row without a full pair does not end the search. All whitespace is removed
// from the button text before comparing, since Ant Design puts a space between the two characters
// of a short Chinese button: "确 定" becomes 确定. It calls __cd_body, so kDialogPrelude must be in
// the same script.
inline constexpr const char* kInlineLengthParts = R"JS(
function __cd_lengthParts(m) {
  var rows = __cd_body(m).querySelectorAll('.ant-form-item-row, .ant-form-item');
  for (var i = 0; i < rows.length; i++) {
    var box = rows[i].querySelector('.ant-form-item-label, .attr-label');
    var l = box ? String(box.textContent || '').replace(/\s+/g, ' ') : '';
    if (l.indexOf('长度') < 0 && l.toLowerCase().indexOf('length') < 0) continue;
    var fs = rows[i].querySelectorAll('.flex-y-center');
    for (var k = 0; k < fs.length; k++) {
      if (fs[k].closest('.ant-modal-footer')) continue;
      var inp = fs[k].querySelector('input.ant-input, input[type="text"]');
      var bs = fs[k].querySelectorAll('button.ant-btn-primary'), btn = null;
      for (var b = 0; b < bs.length; b++) if (String(bs[b].textContent || '').replace(/\s+/g, '') === '确定') { btn = bs[b]; break; }
      if (inp && btn) return {input: inp, button: btn};
    }
  }
  return null;
}
)JS";

// True only for a visible dialog of at least 1 x 1 whose body has no select and still offers the
// length pair. One select is enough for false, even beside a length row. kInlineLengthOnce sets
// the mark after pressing 确定, so the same dialog element answers true before the press and false
// afterwards, while a newly created element carries no mark and starts again. That script repeats
// these tests because the page can change between the two calls, so a change to one belongs in
// both. False does not say which test failed; the reasons of kInlineLengthOnce do. The !! keeps
// DOM elements out of the answer.
inline constexpr const char* kInlineLengthOnlyProbe = R"JS(
var m = __cd_modal(false, true);
if (!m || m.getAttribute('data-smt-length-inline-done') === '1') return false;
if (__cd_body(m).querySelector('.ant-select')) return false;
return !!__cd_lengthParts(m);
)JS";

// Argument: the length. Writes it into an empty length input and presses the inline 确定.
inline constexpr const char* kInlineLengthOnce = R"JS(
var len = String(arguments[0] == null ? '' : arguments[0]).trim();
if (!len) return {ok: false, reason: 'empty-value'};
var m = __cd_modal(false, true);
if (!m) return {ok: false, reason: 'no-modal'};
if (m.getAttribute('data-smt-length-inline-done') === '1') return {ok: false, reason: 'already-done'};
if (__cd_body(m).querySelector('.ant-select')) return {ok: false, reason: 'has-selects'};
var p = __cd_lengthParts(m);
if (!p) return {ok: false, reason: 'no-length-row'};
var inp = p.input;
if (!String(inp.value || '').trim()) {
  var setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  var last = inp.value;
  setter.call(inp, len);
  if (inp._valueTracker) inp._valueTracker.setValue(last);
  var ev;
  try { ev = new InputEvent('input', {bubbles: true, inputType: 'insertFromPaste', data: len}); }
  catch (e) { ev = new Event('input', {bubbles: true}); }
  inp.dispatchEvent(ev);
  inp.dispatchEvent(new Event('change', {bubbles: true}));
}
try { inp.focus(); } catch (e) {}
try {
  p.button.scrollIntoView({block: 'center'});
  p.button.click();
} catch (e) {
  try {
    ['mousedown', 'mouseup', 'click'].forEach(function (t) {
      p.button.dispatchEvent(new MouseEvent(t, {bubbles: true, cancelable: true, view: window}));
    });
  } catch (e2) { return {ok: false, reason: 'click-failed'}; }
}
m.setAttribute('data-smt-length-inline-done', '1');
return {ok: true, value: String(inp.value || '').trim() || len};
)JS";

// Clicks the primary 确定 of the visible customs dialog's footer; true when clicked (a disabled one never is).
inline constexpr const char* kConfirmClick = R"JS(
var cs = document.querySelectorAll('div.ant-modal-content');
for (var i = cs.length - 1; i >= 0; i--) {
  var t = cs[i].querySelector('.ant-modal-title');
  if (!t || t.textContent.indexOf('海关监管') < 0) continue;
  var w = cs[i].closest('.ant-modal-wrap');
  if (w && w.classList.contains('ant-modal-wrap-hidden')) continue;
  var f = cs[i].querySelector('.ant-modal-footer');
  if (!f) continue;
  var bs = f.querySelectorAll('button.ant-btn-primary');
  for (var k = 0; k < bs.length; k++) {
    if (String(bs[k].textContent || '').replace(/\s+/g, '') !== '确定') continue;
    var aria = bs[k].getAttribute('aria-disabled');
    if (bs[k].disabled || bs[k].hasAttribute('disabled') || bs[k].classList.contains('ant-btn-disabled') ||
        aria === 'true' || aria === '1') return false;
    bs[k].scrollIntoView({block: 'center'});
    bs[k].click();
    return true;
  }
}
return false;
)JS";

// Records {label, value, shown} of the last customs dialog's chosen selects (tax-code row
// skipped); `shown`: the enabled option texts the select's own dropdown has rendered so far (none
// for a dropdown never opened; a virtual list renders only the options around its scroll place).
inline constexpr const char* kCollectFilled = R"JS(
var ms = document.evaluate("//div[contains(@class,'ant-modal-content')][.//div[contains(@class,'ant-modal-title') and contains(normalize-space(.),'海关监管')]]",
                           document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
if (!ms.snapshotLength) return [];
var m = ms.snapshotItem(ms.snapshotLength - 1), out = [];
var rows = m.querySelectorAll('.ant-form-item-row, .attr-form-item');
for (var i = 0; i < rows.length; i++) {
  var l = rows[i].querySelector('.attr-label') || rows[i].querySelector('.ant-form-item-label label') ||
          rows[i].querySelector('.ant-form-item-label');
  var label = l ? __cq_trim(l.textContent) : '';
  if (!label || label.indexOf('税率代码') >= 0) continue;
  var sel = rows[i].querySelector('.ant-select');
  if (!sel) continue;
  var it = sel.querySelector('.ant-select-selection-item');
  if (!it) continue;
  var v = __cq_trim(it.textContent) || __cq_trim(it.getAttribute('title') || '');
  if (!v || v.indexOf('请') >= 0 || v.toLowerCase().indexOf('please select') >= 0) continue;
  var shown = [], lid = __cq_listId(sel), lb = lid ? document.getElementById(lid) : null;
  var panel = lb && lb.closest ? lb.closest('.ant-select-dropdown') : null;
  if (panel) {
    var os = panel.querySelectorAll('.ant-select-item-option:not(.ant-select-item-option-disabled)');
    for (var k = 0; k < os.length; k++) {
      var t = __cq_trim(os[k].getAttribute('title') || os[k].textContent || '');
      if (t && shown.indexOf(t) < 0) shown.push(t);
    }
  }
  out.push({label: label, value: v, shown: shown});
}
return out;
)JS";

// Whether the logistics attribute dialog is open.
inline constexpr const char* kLogisticsModalOpen = R"JS(
return !!__cd_modalBy('物流属性', false, false);
)JS";

// Asynchronous. Argument: none. The option texts of the open dropdown panel, its virtual list
// scrolled from the top to the end (at most 24 steps) so options below the first screen count.
inline constexpr const char* kDropdownOptionTexts = R"JS(
var done = arguments[arguments.length - 1];
var ps = document.querySelectorAll('div.ant-select-dropdown:not(.ant-select-dropdown-hidden)'), p = null;
for (var i = ps.length - 1; i >= 0; i--) {
  var r = ps[i].getBoundingClientRect();
  if (r.width > 1 && r.height > 1) { p = ps[i]; break; }
}
if (!p) { done([]); return; }
var out = [], seen = {};
function scan() {
  var os = p.querySelectorAll('.ant-select-item-option:not(.ant-select-item-option-disabled)');
  for (var k = 0; k < os.length; k++) {
    var t = __cq_trim(os[k].getAttribute('title') || os[k].textContent || '');
    if (t && !seen[t]) { seen[t] = 1; out.push(t); }
  }
}
var h = p.querySelector('.rc-virtual-list-holder');
scan();
if (!h || h.scrollHeight <= h.clientHeight + 2) { done(out); return; }
(async function () {
  await __cq_listScrollTo(h, 0);
  for (var step = 0; step < 24; step++) {
    scan();
    if (h.scrollTop + h.clientHeight >= h.scrollHeight - 2) break;
    await __cq_listScrollTo(h, h.scrollTop + Math.max(80, h.clientHeight * 0.7));
  }
  scan();
  h.scrollTop = 0;
})().then(function () { done(out); }, function () { done(out); });
)JS";

// Asynchronous (after kDisplayedFn). Argument: none. Waits (at most 0.3 s) until a dropdown
// panel is displayed, then answers as kDropdownOptionTexts; null when none is displayed by then.
inline const std::string kShownDropdownOptionTexts = std::string("function __cq_optionTexts() {") + kDropdownOptionTexts +
                                                     "}\n" + R"JS(
var __done = arguments[arguments.length - 1], __t0 = Date.now();
function __cq_anyShown() {
  var ds = __cq_xpathAll("//div[contains(@class,'ant-select-dropdown')][not(contains(@class,'ant-select-dropdown-hidden'))]");
  for (var i = ds.length - 1; i >= 0; i--) if (__cq_displayed(ds[i])) return true;
  return false;
}
(function wait() {
  if (__cq_anyShown()) { __cq_optionTexts(__done); return; }
  if (Date.now() - __t0 >= 300) { __done(null); return; }
  setTimeout(wait, 20);
})();
)JS";

}  // namespace quorrel::compliance::scripts

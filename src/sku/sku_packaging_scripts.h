#pragma once
// Page scripts of the packaging values: the packaging-after-size form (resolver, readers,
// writers) and the out-of-range corrections of the SKU table. Every value a script needs arrives
// as a script argument; the writers use the shared native write of sku_page_scripts.h.
#include "sku/sku_page_scripts.h"

#include <string>

namespace quorrel::sku::scripts {

// smtResolvePackageSizeInputs(): {item, control, flex, inputs} of the 包装后尺寸 form item, or
// null. Labels in order: in #packageInfo (for=form_item_packageSize or title 包装后尺寸), then
// every label for=form_item_packageSize, then every label titled 包装后尺寸; the SKU table's
// 包装尺寸(cm) label never counts. The inputs exclude number inputs and the 长/宽/高 cells.
inline constexpr const char* kResolvePackageSizeInputsJs = R"JS(
function smtResolvePackageSizeInputs() {
  var pi = document.getElementById('packageInfo');
  var labels = [];
  function add(list) {
    for (var i = 0; i < list.length; i++) if (labels.indexOf(list[i]) < 0) labels.push(list[i]);
  }
  if (pi) add(pi.querySelectorAll('label[for="form_item_packageSize"], label[title="包装后尺寸"]'));
  add(document.querySelectorAll('label[for="form_item_packageSize"]'));
  add(document.querySelectorAll('label[title="包装后尺寸"]'));
  for (var k = 0; k < labels.length; k++) {
    var lb = labels[k];
    var t = (lb.textContent || '').replace(/\s+/g, '');
    var title = lb.getAttribute('title') || '';
    if ((t.indexOf('包装尺寸') >= 0 && t.indexOf('包装后尺寸') < 0) || t.indexOf('包装尺寸(cm)') >= 0) continue;
    var inPi = !!(pi && pi.contains(lb));
    if (!inPi && title.indexOf('包装后尺寸') < 0 && t.indexOf('包装后尺寸') < 0) continue;
    var item = null;
    for (var p = lb.parentElement; p; p = p.parentElement)
      if (p.classList && p.classList.contains('ant-form-item')) item = p;
    if (!item) continue;
    var control = item.querySelector('.ant-form-item-control');
    if (!control) continue;
    var flex = control.querySelector('.flex-y-center');
    if (!flex) continue;
    var all = flex.querySelectorAll('input[type="text"].ant-input, input.ant-input');
    var inputs = [];
    for (var j = 0; j < all.length && inputs.length < 3; j++) {
      var el = all[j];
      if (inputs.indexOf(el) >= 0) continue;
      if ((el.className || '').indexOf('input-number') >= 0) continue;
      var ph = el.getAttribute('placeholder');
      if (ph === '长' || ph === '宽' || ph === '高') continue;
      if (el.closest && el.closest('.input-number-wrapper')) continue;
      inputs.push(el);
    }
    if (inputs.length < 3) continue;
    return {item: item, control: control, flex: flex, inputs: inputs};
  }
  return null;
}
)JS";

inline std::string with_package_resolver(const char* script) {
    return std::string(kNativeSetJs) + kResolvePackageSizeInputsJs + script;
}

// The three inputs, or an empty list.
inline constexpr const char* kPackageSizeInputsJs = R"JS(
try { var c = smtResolvePackageSizeInputs(); return c ? c.inputs : []; } catch (e) { return []; }
)JS";

// The three raw values (trimmed), or null without a form.
inline constexpr const char* kPackageSizeValuesJs = R"JS(
try {
  var c = smtResolvePackageSizeInputs();
  if (!c) return null;
  return c.inputs.map(function (el) { return String(el.value == null ? '' : el.value).trim(); });
} catch (e) { return null; }
)JS";

// The text of the volume element (the control's first flex-y-center), or null.
inline constexpr const char* kPackageSizeVolumeTextJs = R"JS(
try {
  var c = smtResolvePackageSizeInputs();
  if (!c) return null;
  var flex = c.control.querySelector('.flex-y-center');
  return flex ? String(flex.textContent || '') : null;
} catch (e) { return null; }
)JS";

// The rendered validation texts of the form item, in document order.
inline constexpr const char* kPackageSizeErrorsJs = R"JS(
try {
  var c = smtResolvePackageSizeInputs();
  if (!c) return [];
  var out = [];
  var list = c.item.querySelectorAll('.ant-form-item-explain-error, .ant-form-item-explain');
  for (var i = 0; i < list.length; i++) {
    var el = list[i];
    if (el.offsetParent === null && el.getClientRects().length === 0) continue;
    var t = String(el.textContent || '').replace(/\s+/g, ' ').trim();
    if (t && out.indexOf(t) < 0) out.push(t);
  }
  return out;
} catch (e) { return []; }
)JS";

// Bulk write of the three targets (argument: the three texts): {ok, reason, got}.
inline constexpr const char* kPackageSizeBulkWriteJs = R"JS(
var targets = arguments[0];
var c = smtResolvePackageSizeInputs();
if (!c) return {ok: false, reason: 'no-context'};
if (c.inputs.length < 3) return {ok: false, reason: 'inputs'};
function num(s) { var n = parseFloat(String(s).replace(',', '.')); return isFinite(n) ? n : null; }
var got = [], ok = true;
for (var i = 0; i < 3; i++) {
  var el = c.inputs[i], v = String(targets[i]);
  try { el.scrollIntoView({block: 'center', inline: 'nearest'}); } catch (e) {}
  try { el.focus(); } catch (e) {}
  nativeSet(el, '');
  nativeSet(el, v);
  pasteEvents(el, v);
  el.dispatchEvent(new Event('blur', {bubbles: false}));
  try { el.blur(); } catch (e) {}
  var now = String(el.value);
  got.push(now);
  var a = num(now), b = num(v);
  if (!(now === v || (a !== null && b !== null && Math.abs(a - b) < 1e-6))) ok = false;
}
return {ok: ok, reason: ok ? '' : 'mismatch', got: got};
)JS";

// One axis (arguments: index 0..2, text): whether the input reads the text back.
inline constexpr const char* kPackageSizeOneAxisJs = R"JS(
var idx = arguments[0], v = String(arguments[1]);
var c = smtResolvePackageSizeInputs();
if (!c || c.inputs.length < 3) return false;
var el = c.inputs[idx];
try { el.scrollIntoView({block: 'center', inline: 'nearest'}); } catch (e) {}
try { el.focus(); } catch (e) {}
nativeSet(el, '');
nativeSet(el, v);
pasteEvents(el, v);
try { el.blur(); } catch (e) {}
function num(s) { var n = parseFloat(String(s).replace(',', '.')); return isFinite(n) ? n : null; }
var now = String(el.value), a = num(now), b = num(v);
return now === v || (a !== null && b !== null && Math.abs(a - b) < 1e-6);
)JS";

// Brings the 包装后尺寸 label (else #packageInfo) to the viewport centre.
inline constexpr const char* kScrollPackagingInfoJs = R"JS(
try {
  var el = document.querySelector('label[title="包装后尺寸"]');
  if (!el) {
    var ls = document.querySelectorAll('label[for="form_item_packageSize"]');
    for (var i = 0; i < ls.length; i++)
      if ((ls[i].textContent || '').replace(/\s+/g, '').indexOf('包装后尺寸') >= 0) { el = ls[i]; break; }
  }
  if (!el) el = document.getElementById('packageInfo');
  if (el) el.scrollIntoView({block: 'center', inline: 'nearest'});
  return !!el;
} catch (e) { return false; }
)JS";

// SKU-table weights above the limit (arguments: XPaths, limit, text): the number rewritten.
inline constexpr const char* kFixSkuWeightsOverLimitJs = R"JS(
var xps = arguments[0], limit = Number(arguments[1]), cap = String(arguments[2]);
var n = 0;
for (var i = 0; i < xps.length; i++) {
  var snap = document.evaluate(xps[i], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  for (var j = 0; j < snap.snapshotLength; j++) {
    var el = snap.snapshotItem(j);
    var raw = String(el.value == null ? '' : el.value).replace(/\s+/g, '');
    if (raw === '' || !/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(raw)) continue;
    if (Number(raw) > limit) { nativeSet(el, cap); pasteEvents(el, cap); n++; }
  }
}
return n;
)JS";

// SKU-table size cells outside the range (arguments: min, max): the number of cells clamped.
inline constexpr const char* kFixSkuDimsOutOfRangeJs = R"JS(
var lo = Number(arguments[0]), hi = Number(arguments[1]);
if (!isFinite(lo)) lo = 0.01;
if (!isFinite(hi)) hi = 700;
function all(xp, ctx) {
  var s = document.evaluate(xp, ctx || document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  var out = [];
  for (var i = 0; i < s.snapshotLength; i++) out.push(s.snapshotItem(i));
  return out;
}
var rowXps = ["//tbody//tr[.//input[@name='variationLength']]", "//*[@id='skuEditTable']//tbody/tr",
              "//table[contains(@class,'myj-table')]//tbody/tr"];
var rows = [];
for (var r = 0; r < rowXps.length && !rows.length; r++) rows = all(rowXps[r]);
var axes = [['长', 'variationLength'], ['宽', 'variationWidth'], ['高', 'variationHeight']];
function fmt(v) {
  if (Math.abs(v - Math.round(v)) < 1e-9) return String(Math.round(v));
  return v.toFixed(6).replace(/0+$/, '').replace(/\.$/, '');
}
var fixed = 0;
for (var i = 0; i < rows.length; i++) {
  for (var a = 0; a < 3; a++) {
    var ph = axes[a][0], nm = axes[a][1];
    var tries = [".//input[@placeholder='" + ph + "' and contains(@class,'g-form-component')]",
                 ".//input[@placeholder='" + ph + "']",
                 ".//input[@name='" + nm + "' and contains(@class,'g-form-component')]",
                 ".//input[@name='" + nm + "']"];
    var cell = null;
    for (var t = 0; t < tries.length && !cell; t++) cell = all(tries[t], rows[i])[0] || null;
    if (!cell) continue;
    var v = parseFloat(String(cell.value == null ? '' : cell.value).trim());
    if (!isFinite(v) || v <= 0 || (v >= lo && v <= hi)) continue;
    var text = fmt(Math.min(hi, Math.max(lo, v)));
    nativeSet(cell, text);
    pasteEvents(cell, text);
    fixed++;
  }
}
return fixed;
)JS";

}  // namespace quorrel::sku::scripts

#pragma once
// Page scripts of the smart weight and package-size steps: one script writes a whole SKU-table
// column (weights) or every row's three size cells, with the shared native write of
// sku_page_scripts.h and without blur.
#include "sku/sku_page_scripts.h"

namespace quorrel::sku::scripts {

// Arguments: overwrite, value text, weight XPaths (the first that matches anything is taken).
// Without overwrite a cell whose value reads as a number other than 0 stays. {total, filled,
// skipped}.
inline constexpr const char* kGformSkuWeightBatchJs = R"JS(
var overwrite = !!arguments[0], text = String(arguments[1]), xps = arguments[2] || [];
var cells = [];
for (var i = 0; i < xps.length && !cells.length; i++) {
  var snap;
  try { snap = document.evaluate(xps[i], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null); }
  catch (e) { continue; }
  for (var k = 0; k < snap.snapshotLength; k++) cells.push(snap.snapshotItem(k));
}
var filled = 0, skipped = 0;
var numeric = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
for (var j = 0; j < cells.length; j++) {
  var el = cells[j];
  var raw = String(el.value == null ? '' : el.value).replace(/\s+/g, '');
  if (!overwrite && numeric.test(raw) && Number(raw) !== 0) { skipped++; continue; }
  nativeSet(el, text);
  pasteEvents(el, text);
  filled++;
}
return {total: cells.length, filled: filled, skipped: skipped};
)JS";

// Arguments: overwrite, length, width, height texts, lower and upper bound. A row counts only
// when all three cells are found. {rows, rowsWithDims, filled, skipped}.
inline constexpr const char* kGformSkuPackageDimsBatchJs = R"JS(
var overwrite = !!arguments[0], defs = [String(arguments[1]), String(arguments[2]), String(arguments[3])];
var lo = Number(arguments[4]), hi = Number(arguments[5]);
function all(xp, ctx) {
  var s = document.evaluate(xp, ctx || document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  var out = [];
  for (var i = 0; i < s.snapshotLength; i++) out.push(s.snapshotItem(i));
  return out;
}
function fmt(v) {
  if (Math.abs(v - Math.round(v)) < 1e-9) return String(Math.round(v));
  return v.toFixed(6).replace(/0+$/, '').replace(/\.$/, '');
}
var rowXps = ["//tbody//tr[.//input[@name='variationLength']]", "//*[@id='skuEditTable']//tbody/tr",
              "//table[contains(@class,'myj-table')]//tbody/tr"];
var rows = [];
for (var r = 0; r < rowXps.length && !rows.length; r++) rows = all(rowXps[r]);
var axes = [['长', 'variationLength'], ['宽', 'variationWidth'], ['高', 'variationHeight']];
var numeric = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
var withDims = 0, filled = 0, skipped = 0;
for (var i = 0; i < rows.length; i++) {
  var cells = [];
  for (var a = 0; a < 3; a++) {
    var ph = axes[a][0], nm = axes[a][1];
    var tries = [".//input[@placeholder='" + ph + "' and contains(@class,'g-form-component')]",
                 ".//input[@placeholder='" + ph + "']",
                 ".//input[@name='" + nm + "' and contains(@class,'g-form-component')]"];
    var cell = null;
    for (var t = 0; t < tries.length && !cell; t++) cell = all(tries[t], rows[i])[0] || null;
    cells.push(cell);
  }
  if (!cells[0] || !cells[1] || !cells[2]) continue;
  withDims++;
  for (var c = 0; c < 3; c++) {
    var el = cells[c];
    var raw = String(el.value == null ? '' : el.value).trim();
    var text = null;
    if (overwrite || !numeric.test(raw) || Number(raw) <= 0) text = defs[c];
    else if (Number(raw) < lo || Number(raw) > hi) text = fmt(Math.min(hi, Math.max(lo, Number(raw))));
    if (text === null) { skipped++; continue; }
    nativeSet(el, text);
    pasteEvents(el, text);
    filled++;
  }
}
return {rows: rows.length, rowsWithDims: withDims, filled: filled, skipped: skipped};
)JS";

// Scrolls the first 长 input (number input, then g-form) or the single form's stock box into view.
inline constexpr const char* kScrollFirstLengthInputJs = R"JS(
var snap = document.evaluate(
  "//input[(@placeholder='长' and (contains(@class,'input-number') or contains(@class,'g-form-component'))) or @placeholder='请输入库存数量']",
  document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
var el = snap.snapshotLength ? snap.snapshotItem(0) : null;
if (el) el.scrollIntoView({block: 'center', inline: 'nearest'});
return !!el;
)JS";

// Scrolls #skuEditTable to the viewport centre.
inline constexpr const char* kScrollSkuEditTableJs = R"JS(
var el = document.getElementById('skuEditTable');
if (el) el.scrollIntoView({block: 'center', inline: 'nearest'});
return !!el;
)JS";

}  // namespace quorrel::sku::scripts

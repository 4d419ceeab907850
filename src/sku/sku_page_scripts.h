#pragma once
#include <string>
// Page scripts of the SKU module. Every value a script needs arrives as a script argument.
namespace quorrel::sku::scripts {

// Whether a body row of #skuEditTable (at least 2x2 px) holds a visible price input.
inline constexpr const char* kBodyRetailRowsJs = R"JS(
try {
  var body = document.querySelector('#skuEditTable tbody');
  if (!body) return false;
  function shown(el) {
    var cs = window.getComputedStyle(el);
    if (cs.display === 'none' || cs.visibility === 'hidden') return false;
    var r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }
  var rows = body.querySelectorAll('tr');
  for (var i = 0; i < rows.length; i++) {
    var rr = rows[i].getBoundingClientRect();
    if (rr.width < 2 || rr.height < 2) continue;
    var inputs = rows[i].querySelectorAll('input[name="price"], input[placeholder="零售价"]');
    for (var j = 0; j < inputs.length; j++) if (shown(inputs[j])) return true;
  }
  return false;
} catch (e) { return false; }
)JS";

// {hasTable, prices}: every visible name=price input's trimmed value, in document order.
inline constexpr const char* kHostedPriceProbeJs = R"JS(
try {
  var seen = [], prices = [];
  var list = document.querySelectorAll('input.g-form-component[name="price"], input[name="price"]');
  for (var i = 0; i < list.length; i++) {
    var el = list[i];
    if (seen.indexOf(el) >= 0) continue;
    seen.push(el);
    if ((el.getAttribute('type') || '').toLowerCase() === 'hidden') continue;
    var cs = window.getComputedStyle(el);
    if (cs.display === 'none' || cs.visibility === 'hidden') continue;
    var r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    prices.push(String(el.value == null ? '' : el.value).trim());
  }
  var hasTable = !!(document.querySelector('#skuEditTable') || document.querySelector('.smtSkuEditTable')) ||
                 prices.length > 0;
  return {hasTable: hasTable, prices: prices};
} catch (e) { return {hasTable: false, prices: []}; }
)JS";

// Brings the price area to the viewport centre (the first of the table and the price boxes).
inline constexpr const char* kScrollPriceAreaJs = R"JS(
var sels = ['#skuEditTable', 'input[name="price"]', 'input[placeholder="零售价"]',
            'input[placeholder="请输入零售价格"]', 'input[placeholder="请输入库存数量"]'];
for (var i = 0; i < sels.length; i++) {
  var el = document.querySelector(sels[i]);
  if (el) { el.scrollIntoView({block: 'center', inline: 'nearest'}); return true; }
}
return false;
)JS";

inline constexpr const char* kScrollHostedPriceSectionJs = R"JS(
var sels = ['#skuEditTable', '.smtSkuEditTable', 'input.g-form-component[name="price"]', 'input[name="price"]'];
for (var i = 0; i < sels.length; i++) {
  var el = document.querySelector(sels[i]);
  if (el) { el.scrollIntoView({block: 'center', inline: 'nearest'}); return true; }
}
return false;
)JS";

// {total, mounted, skeleton} of the tr.render-container rows in table bodies.
inline constexpr const char* kRenderProbeJs = R"JS(
var rows = document.querySelectorAll('tbody tr.render-container');
var mounted = 0, skeleton = 0;
for (var i = 0; i < rows.length; i++) {
  if (rows[i].querySelector('input, select, textarea')) mounted++;
  else if (rows[i].querySelector('.render-skeleton')) skeleton++;
}
return {total: rows.length, mounted: mounted, skeleton: skeleton};
)JS";

// The element that scrolls the render-container rows (prepend to a script that uses it): from the
// first row's body, climbing at most 12 levels, the first element with more than 40 px of scroll
// room that is not the page itself; null when the window scrolls them.
inline constexpr const char* kRenderBoxJs = R"JS(
function skuRenderBox() {
  var first = document.querySelector('tbody tr.render-container');
  if (!first) return null;
  var el = first.closest('tbody') || first;
  for (var i = 0; i < 12 && el; i++, el = el.parentElement) {
    if (el === document.documentElement || el === document.body) return null;
    if (el.scrollHeight > el.clientHeight + 40) return el;
  }
  return null;
}
)JS";

// One scroll step of the render-container table; arguments[0]: reset to the top. A reset puts
// the table's top at the top of the element that scrolls it (its own body: scroll top 0; an outer
// pane, which may hold more above the table; or the window) and brings a scrolling element on
// screen (rows draw their fields only while on screen).
inline constexpr const char* kRenderScrollBodyJs = R"JS(
var reset = !!arguments[0];
var first = document.querySelector('tbody tr.render-container');
if (!first) return {ok: false};
var box = skuRenderBox(), table = first.closest('table') || first;
if (box) {
  var prev = box.scrollTop, max = box.scrollHeight;
  if (reset) {
    box.scrollTop = Math.max(0, table.getBoundingClientRect().top - box.getBoundingClientRect().top + prev);
    box.scrollIntoView({block: 'nearest', inline: 'nearest'});
    return {ok: true, top: box.scrollTop, prev: prev, moved: true, max: max};
  }
  var step = Math.max(160, Math.floor(box.clientHeight * 0.65));
  box.scrollTop = Math.min(prev + step, max);
  return {ok: true, top: box.scrollTop, prev: prev, moved: box.scrollTop !== prev, max: max};
}
var wprev = window.scrollY || 0, wmax = document.documentElement.scrollHeight;
if (reset) {
  window.scrollTo(0, Math.max(0, table.getBoundingClientRect().top + wprev));
  return {ok: true, top: window.scrollY || 0, prev: wprev, moved: true, max: wmax};
}
var h = window.innerHeight || 600;
window.scrollBy(0, Math.max(160, Math.floor(h * 0.65)));
var now = window.scrollY || 0;
return {ok: true, top: now, prev: wprev, moved: now !== wprev, max: wmax};
)JS";

// [[row index, value], ...] of the mounted render rows whose input has exactly this placeholder;
// arguments[0]: the placeholder.
inline constexpr const char* kRenderReadJs = R"JS(
var ph = arguments[0], out = [];
var rows = document.querySelectorAll('tbody tr.render-container');
for (var i = 0; i < rows.length; i++) {
  var inputs = rows[i].querySelectorAll('input, textarea');
  for (var j = 0; j < inputs.length; j++) {
    if (inputs[j].getAttribute('placeholder') === ph) { out.push([i, String(inputs[j].value == null ? '' : inputs[j].value)]); break; }
  }
}
return out;
)JS";

// The native value write every SKU cell script shares (prepend with with_native_set): setter, value tracker, paste-like input
// event and change.
inline constexpr const char* kNativeSetJs = R"JS(
function nativeSet(el, v) {
  var proto = el.tagName === 'TEXTAREA' ? window.HTMLTextAreaElement.prototype : window.HTMLInputElement.prototype;
  var desc = Object.getOwnPropertyDescriptor(proto, 'value');
  var before = String(el.value);
  if (desc && desc.set) desc.set.call(el, v); else el.value = v;
  // A framework tracker that already holds the new value would make the events below look like
  // no change: it is put back to the old value so that the page keeps the write.
  var tracker = el._valueTracker;
  if (tracker && typeof tracker.setValue === 'function' && before !== String(v)) {
    try { if (String(tracker.getValue()) === String(v)) tracker.setValue(before); } catch (e) {}
  }
}
function pasteEvents(el, v) {
  var ev;
  try { ev = new InputEvent('input', {bubbles: true, cancelable: true, inputType: 'insertFromPaste', data: v}); }
  catch (e) { ev = new Event('input', {bubbles: true}); }
  el.dispatchEvent(ev);
  el.dispatchEvent(new Event('change', {bubbles: true}));
}
)JS";

// Writes the series into the mounted render rows not done yet; arguments: placeholder, series,
// done indices. Answers the indices written.
inline constexpr const char* kRenderWriteJs = R"JS(
var ph = arguments[0], series = arguments[1], done = arguments[2] || [], wrote = [];
var rows = document.querySelectorAll('tbody tr.render-container');
for (var i = 0; i < rows.length && i < series.length; i++) {
  if (done.indexOf(i) >= 0) continue;
  var inputs = rows[i].querySelectorAll('input, textarea'), el = null;
  for (var j = 0; j < inputs.length; j++) if (inputs[j].getAttribute('placeholder') === ph) { el = inputs[j]; break; }
  if (!el) continue;
  try {
    el.focus({preventScroll: true});
    nativeSet(el, String(series[i]));
    pasteEvents(el, String(series[i]));
    el.blur();
    wrote.push(i);
  } catch (e) {}
}
return wrote;
)JS";

// Writes values[k] into the (start + k)-th node of the XPath's ordered snapshot; arguments:
// XPath, start, values, skip-empty. Answers the number written.
inline constexpr const char* kColumnChunkWriteJs = R"JS(
var xp = arguments[0], start = arguments[1], values = arguments[2], skipEmpty = !!arguments[3];
var snap = document.evaluate(xp, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
var n = 0;
for (var k = 0; k < values.length; k++) {
  var idx = start + k;
  if (idx >= snap.snapshotLength) break;
  var el = snap.snapshotItem(idx);
  var tag = el && el.tagName ? el.tagName.toLowerCase() : '';
  if (tag !== 'input' && tag !== 'textarea') continue;
  var v = String(values[k]);
  if (skipEmpty && v.trim() === '') continue;
  nativeSet(el, v);
  pasteEvents(el, v);
  n++;
}
return n;
)JS";

// {xpath, values}: the first XPath that matches, with every match's trimmed value.
inline constexpr const char* kColumnReadJs = R"JS(
var xps = arguments[0] || [];
for (var i = 0; i < xps.length; i++) {
  var snap;
  try { snap = document.evaluate(xps[i], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null); }
  catch (e) { continue; }
  if (snap.snapshotLength === 0) continue;
  var values = [];
  for (var k = 0; k < snap.snapshotLength; k++) {
    var el = snap.snapshotItem(k);
    values.push(String(el && el.value != null ? el.value : '').trim());
  }
  return {xpath: xps[i], values: values};
}
return {xpath: '', values: []};
)JS";

// Scrolls the index-th node of the XPath smoothly to the viewport centre; arguments: XPath, index.
inline constexpr const char* kScrollXpathIndexJs = R"JS(
var snap = document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
var i = arguments[1];
if (i < 0 || i >= snap.snapshotLength) return false;
snap.snapshotItem(i).scrollIntoView({behavior: 'smooth', block: 'center', inline: 'nearest'});
return true;
)JS";

// Scrolls the first match of a CSS selector smoothly to the viewport centre; arguments[0]: selector.
inline constexpr const char* kScrollCssJs = R"JS(
var el = document.querySelector(arguments[0]);
if (!el) return false;
el.scrollIntoView({behavior: 'smooth', block: 'center', inline: 'nearest'});
return true;
)JS";

// Whether the index-th node of the XPath sits in the middle band of the viewport.
inline constexpr const char* kXpathIndexSettledJs = R"JS(
var snap = document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
var i = arguments[1];
if (i < 0 || i >= snap.snapshotLength) return false;
var r = snap.snapshotItem(i).getBoundingClientRect(), h = window.innerHeight || 1;
var mid = r.top + r.height / 2;
return r.height > 2 && mid >= h * 0.15 && mid <= h * 0.85;
)JS";

// The table kit (prepend with with_table_kit): the root, the scroll element, body rows, row
// height, the code column, and the geometry of a windowed list (only the rows in view exist; the
// list keeps the height of all rows, so a row's place in it tells its index).
inline constexpr const char* kTableKitJs = R"JS(
function skuRoot() {
  // The hosted table's wrapper names it where its element carries no id.
  var r = document.querySelector('#skuEditTable') || document.querySelector('.smtSkuEditTable') ||
          document.querySelector('div.batch-table-wrap') || document.querySelector('div.cur-table');
  if (r) return r;
  var code = document.querySelector('input[name="variationSku"]');
  if (!code) return null;
  return code.closest('#skuEditTable, div.batch-table-wrap, div.cur-table, div.ant-table') || code.closest('table') ||
         code.parentElement;
}
function skuScrollEl() {
  var root = skuRoot(), cands = [];
  if (root) {
    ['.ant-table-body', '.ant-table-content', '.ant-table-container', '.rc-virtual-list-holder', '.rc-virtual-list',
     '.ant-table-tbody-virtual-holder', '[class*="table-body"]'].forEach(function (s) { var el = root.querySelector(s); if (el) cands.push(el); });
    for (var el = root, n = 0; el && cands.length < 12 && n < 12; el = el.parentElement, n++) cands.push(el);
  }
  ['#skuEditTable .ant-table-body', '.ant-table-body', '.ant-table-content', 'div.ant-spin-container .ant-table']
    .forEach(function (s) { var el = document.querySelector(s); if (el) cands.push(el); });
  for (var i = 0; i < cands.length; i++) if (cands[i].scrollHeight - cands[i].clientHeight > 1) return cands[i];
  return cands.length ? cands[0] : null;
}
function skuBodyRows() {
  // Render-container rows are the table, whatever element scrolls them.
  var render = skuRenderRows();
  if (render.length) return Array.prototype.slice.call(render);
  var sc = skuScrollEl();
  var body = sc && sc.querySelector('tbody');
  // A windowed list of rows without a table body (antd's virtual table): its keyed rows.
  if (!body && sc && sc.querySelector('[data-row-key]')) return Array.prototype.slice.call(sc.querySelectorAll('[data-row-key]'));
  body = body || document.querySelector('#skuEditTable tbody') || document.querySelector('table.myj-table tbody');
  if (!body) return [];
  var rows = body.querySelectorAll('tr.skuDataItem, tr[data-row-key]');
  if (!rows.length) rows = body.querySelectorAll('tr');
  return Array.prototype.slice.call(rows);
}
function skuRowHeight() {
  var rows = skuBodyRows();
  var h = rows.length ? rows[0].getBoundingClientRect().height : 0;
  return h > 2 ? h : 48;
}
function skuHeadCells() {
  var root = skuRoot(), out = [];
  function add(list) { for (var i = 0; i < list.length; i++) if (out.indexOf(list[i]) < 0) out.push(list[i]); }
  if (root) { add(root.querySelectorAll('.ant-table-thead th')); add(root.querySelectorAll('thead th')); add(root.querySelectorAll('th')); }
  add(document.querySelectorAll('#skuEditTable .ant-table-thead th'));
  add(document.querySelectorAll('div.batch-table-wrap .ant-table-thead th'));
  return out;
}
function skuIsCodeHead(text) {
  var t = String(text || '').replace(/\s+/g, '');
  return (t.indexOf('SKU编码') >= 0 || t.indexOf('商品编码') >= 0 || t.indexOf('产品编码') >= 0) && t.indexOf('货品条码') < 0;
}
function skuCodeColIndex() {
  var cells = skuHeadCells();
  for (var i = 0; i < cells.length; i++)
    if (skuIsCodeHead(cells[i].textContent) && cells[i].parentElement)
      return Array.prototype.indexOf.call(cells[i].parentElement.children, cells[i]);
  var seen = [];
  var tables = ['#skuEditTable table.myj-table', '#skuEditTable table', 'table.myj-table', 'div.batch-table-wrap table', 'div.cur-table table'];
  for (var t = 0; t < tables.length; t++) {
    var tb = document.querySelector(tables[t]);
    if (!tb || seen.indexOf(tb) >= 0) continue;
    seen.push(tb);
    var hs = tb.querySelectorAll('thead th, thead td');
    for (var k = 0; k < hs.length; k++) if (skuIsCodeHead(hs[k].textContent)) return k;
  }
  return -1;
}
function skuCodeInputOf(cell) {
  if (!cell) return null;
  var list = cell.querySelectorAll('input');
  for (var i = 0; i < list.length; i++) {
    var el = list[i], n = el.getAttribute('name') || '', ph = el.getAttribute('placeholder') || '';
    if (!(n === 'variationSku' || n === 'skuCodeInput' || ph === 'SKU编码' || ph === '商品编码')) continue;
    if (n === 'variationGoodsCode' || /barcode|goodsbar|scitem/i.test(n) || (el.getAttribute('type') || '').toLowerCase() === 'checkbox') return null;
    return el;
  }
  return null;
}
function skuRowCodeInput(row) {
  var idx = skuCodeColIndex();
  return row && idx >= 0 ? skuCodeInputOf(row.children[idx]) : null;
}
// The rows of a render-container table: every row exists, rows out of view hold placeholders.
function skuRenderRows() { return document.querySelectorAll('tbody tr.render-container'); }
// A row's address: its data-row-key; else, for a render-container row (every row of such a table
// exists), its place among them; else its top within the list's scrolled content (a windowed
// list keeps the height of every row, so a row stays at its place while rows come and go).
function skuRowKey(row) {
  var key = row.getAttribute('data-row-key');
  if (key !== null) return key;
  if (row.classList && row.classList.contains('render-container')) {
    var i = Array.prototype.indexOf.call(skuRenderRows(), row);
    return i >= 0 ? '@render:' + i : null;
  }
  return skuScrollEl() ? '@at:' + Math.round(skuRowOffset(row)) : null;
}
// The index of the key in the keys (a place key matches a place within 1.5 px), or -1.
function skuKeyIndex(keys, key) {
  key = String(key);
  var i = keys.indexOf(key);
  if (i >= 0 || key.indexOf('@at:') !== 0) return i;
  var at = Number(key.slice(4));
  for (var k = 0; k < keys.length; k++) {
    var other = String(keys[k]);
    if (other.indexOf('@at:') === 0 && Math.abs(Number(other.slice(4)) - at) < 1.5) return k;
  }
  return -1;
}
// Rows the list holds, mounted or not: the mounted rows, plus as many as fill the height the list
// keeps for rows it has not drawn (its spacer, or its body's height beyond the drawn rows).
function skuListRowCount() {
  var sc = skuScrollEl(), rows = skuBodyRows().filter(function (r) { return r.children.length > 0; });
  if (!sc || !rows.length) return rows.length;
  var drawn = 0, least = Infinity;
  for (var i = 0; i < rows.length; i++) {
    var h = rows[i].getBoundingClientRect().height;
    drawn += h;
    if (h >= 2) least = Math.min(least, h);
  }
  if (!isFinite(least)) return rows.length;
  var kept = 0, body = rows[0].closest('tbody');
  if (body) kept = body.getBoundingClientRect().height;
  var spacers = sc.querySelectorAll('.rc-virtual-list-holder > div, .ant-table-tbody-virtual-holder > div, .vxe-body--y-space');
  for (var s = 0; s < spacers.length; s++) kept = Math.max(kept, spacers[s].getBoundingClientRect().height);
  var rest = kept - drawn;
  if (rest < least / 2) return rows.length;
  return rows.length + Math.max(1, Math.round(rest / (drawn / rows.length)));
}
// A row is on screen when the list has rendered for its scroll position: some row holds the
// middle of the list's box.
function skuRendered(sc, rows) {
  var box = sc.getBoundingClientRect(), mid = box.top + Math.min(sc.clientHeight, box.height) / 2;
  for (var k = 0; k < rows.length; k++) {
    var r = rows[k].getBoundingClientRect();
    if (r.height >= 2 && r.top <= mid && r.bottom >= mid) return true;
  }
  return false;
}
// A render-container row on screen with its fields drawn, or null after scrolling it to the
// middle of the view (the table, or the window when the table does not scroll itself).
function skuRenderRowShown(row) {
  var r = row.getBoundingClientRect(), vh = window.innerHeight || 600, sc = skuRenderBox();
  var top = 0, bottom = vh;
  if (sc) {
    var box = sc.getBoundingClientRect();
    top = Math.max(top, box.top);
    bottom = Math.min(bottom, box.top + sc.clientHeight);
  }
  if (row.querySelector('input, select, textarea') && r.top >= top - 2 && r.bottom <= bottom + 2) return row;
  row.scrollIntoView({block: 'center', inline: 'nearest'});
  return null;
}
// Row i of the list whose row keys in order are `keys`: centred in the list's box and answered
// once it is there; otherwise the list is scrolled toward it and null answered.
function skuRowAt(keys, i) {
  var sc = skuScrollEl();
  if (i < 0 || i >= keys.length) return null;
  if (String(keys[i]).indexOf('@render:') === 0 || !sc) {
    var own = skuRowByKey(keys[i]);
    return own && own.classList.contains('render-container') ? skuRenderRowShown(own) : null;
  }
  var rows = skuBodyRows(), h = skuRowHeight(), box = sc.getBoundingClientRect();
  var lo = Infinity, hi = -1, row = null;
  for (var t = 0; t < rows.length; t++) {
    if (!rows[t].children.length) continue;
    var key = skuRowKey(rows[t]);
    var j = key === null ? -1 : skuKeyIndex(keys, key);
    if (j < 0) continue;
    lo = Math.min(lo, j);
    hi = Math.max(hi, j);
    if (j === i) row = rows[t];
  }
  if (row && row.classList.contains('render-container')) return skuRenderRowShown(row);
  if (row && skuRendered(sc, rows)) {
    // A row well inside the box is taken as it is; one near an edge is centred first.
    var r = row.getBoundingClientRect(), top = box.top, bottom = box.top + sc.clientHeight;
    if (r.top >= top + h / 2 && r.bottom <= bottom - h / 2) return row;
    var before = sc.scrollTop;
    sc.scrollTop = before + (r.top + r.height / 2) - (top + sc.clientHeight / 2);
    if (Math.abs(sc.scrollTop - before) < 1) return r.top >= top - 2 && r.bottom <= bottom + 2 ? row : null;
    return null;
  }
  if (hi < 0) sc.scrollTop = Math.max(0, i * h - sc.clientHeight / 2);
  else if (i > hi) sc.scrollTop = sc.scrollTop + (i - hi) * h;
  else if (i < lo) sc.scrollTop = Math.max(0, sc.scrollTop - (lo - i) * h);
  return null;
}
function skuRowByKey(key) {
  if (key === null || key === undefined) return null;
  key = String(key);
  if (key.indexOf('@render:') === 0) return skuRenderRows()[Number(key.slice(8))] || null;
  if (key.indexOf('@at:') === 0) return skuRowAtOffset(Number(key.slice(4)));
  var rows = skuBodyRows();
  for (var k = 0; k < rows.length; k++) if (rows[k].getAttribute('data-row-key') === key) return rows[k];
  return null;
}
// A row's top within the list's scrolled content: where the row stays while the list keeps its
// scroll position, whatever key the page gives it when it draws the row again.
function skuRowOffset(row) {
  var sc = skuScrollEl();
  if (!sc) return row.getBoundingClientRect().top + (window.scrollY || 0);
  return row.getBoundingClientRect().top - sc.getBoundingClientRect().top + sc.scrollTop;
}
function skuRowAtOffset(offset) {
  var rows = skuBodyRows();
  for (var k = 0; k < rows.length; k++)
    if (rows[k].children.length && Math.abs(skuRowOffset(rows[k]) - offset) < 1.5) return rows[k];
  return null;
}
// A row's input of a column: the first input of the row matching one of the locators (CSS
// selectors, or XPaths, those starting with "/" or "(", whose matches inside the row count), or
// the code column's input when none is given.
function skuUsableInput(el) {
  if (!el || !el.tagName) return false;
  var tag = el.tagName.toLowerCase(), t = (el.getAttribute('type') || '').toLowerCase();
  return (tag === 'input' || tag === 'textarea') && t !== 'hidden' && t !== 'checkbox' && t !== 'radio';
}
function skuRowCell(row, sels) {
  if (!row) return null;
  if (!sels || !sels.length) return skuRowCodeInput(row);
  for (var s = 0; s < sels.length; s++) {
    var sel = String(sels[s] || '').trim();
    if (!sel) continue;
    if (sel.charAt(0) === '/' || sel.charAt(0) === '(') {
      var snap;
      try { snap = document.evaluate(sel, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null); }
      catch (e) { continue; }
      for (var n = 0; n < snap.snapshotLength; n++) {
        var node = snap.snapshotItem(n);
        if (row.contains(node) && skuUsableInput(node)) return node;
      }
      continue;
    }
    var list;
    try { list = row.querySelectorAll(sel); } catch (e) { continue; }
    for (var k = 0; k < list.length; k++) if (skuUsableInput(list[k])) return list[k];
  }
  return null;
}
)JS";

// Row i's cell of a column (skuRowCell's selectors), centred: {key, value}, {key, missing} for a
// row drawn without that input, or null while the row is not on screen or still drawn as a
// placeholder. arguments: the row keys in order, the row index, the selectors.
inline constexpr const char* kSkuRowCellReadJs = R"JS(
var row = skuRowAt(arguments[0] || [], arguments[1]);
if (!row) return null;
var key = skuRowKey(row) || '';
var el = skuRowCell(row, arguments[2]);
if (!el) return row.querySelector('.render-skeleton') ? null : {key: key, missing: true};
return {key: key, value: String(el.value == null ? '' : el.value).trim()};
)JS";

// Writes the value into the column's input of the row with the key (prepend with
// with_native_set too); answers the row's offset in the list (skuRowOffset), or false when the
// row or its input was not there. arguments: key, selectors, value.
inline constexpr const char* kSkuRowCellWriteJs = R"JS(
var row = skuRowByKey(arguments[0]), el = skuRowCell(row, arguments[1]);
if (!el) return false;
var offset = skuRowOffset(row);
var v = String(arguments[2]);
try { el.focus({preventScroll: true}); } catch (e) {}
nativeSet(el, v);
pasteEvents(el, v);
try { el.blur(); } catch (e) {}
return {offset: offset};
)JS";

// The cell (td or antd cell) around the column's input in the row with the key, or null.
// arguments: key, selectors.
inline constexpr const char* kSkuRowCellElementJs = R"JS(
var el = skuRowCell(skuRowByKey(arguments[0]), arguments[1]);
return el ? (el.closest('td, .ant-table-cell') || el.parentElement) : null;
)JS";

// The column's input in the row with the key, else in the row at the offset (a row the page drew
// again under another key, e.g. a list keyed by the very value written): {key, value, max (the
// input's maxlength, -1 for none)}, or null when neither row is mounted with such an input.
// arguments: key, selectors, offset.
inline constexpr const char* kSkuRowCellBackJs = R"JS(
var row = skuRowByKey(arguments[0]);
if (!row && typeof arguments[2] === 'number') row = skuRowAtOffset(arguments[2]);
var el = skuRowCell(row, arguments[1]);
if (!el) return null;
return {key: skuRowKey(row) || '', value: String(el.value == null ? '' : el.value).trim(),
        max: typeof el.maxLength === 'number' ? el.maxLength : -1};
)JS";

// {rows, cells}: the drawn rows of the list that hold fields, and those of them that hold the
// column's input. arguments[0]: the selectors.
inline constexpr const char* kSkuColumnPresentJs = R"JS(
var rows = skuBodyRows(), n = 0, cells = 0;
for (var i = 0; i < rows.length; i++) {
  if (!rows[i].querySelector('input, select, textarea')) continue;
  n++;
  if (skuRowCell(rows[i], arguments[0])) cells++;
}
return {rows: n, cells: cells};
)JS";

// One step of the walk that learns a list's row keys in order: the keys of the rows on screen
// join the known ones where they overlap, then the list scrolls on. arguments[0]: the keys known
// so far. {keys, done}; `unkeyed` when a row has no key.
inline constexpr const char* kSkuListWalkJs = R"JS(
var known = arguments[0] || [], all = skuBodyRows();
// Every row of a render-container table exists: its addresses are known at once.
if (all.length && all.every(function (r) { return r.classList.contains('render-container'); }))
  return {keys: all.map(skuRowKey), done: true};
var sc = skuScrollEl();
if (!sc) return {keys: known, done: true};
var rows = all.filter(function (r) { return r.children.length && r.getBoundingClientRect().height >= 2; });
rows.sort(function (a, b) { return a.getBoundingClientRect().top - b.getBoundingClientRect().top; });
// Rows without a key are told by their place in a windowed list; a list that draws every row
// needs no walk for them.
var keyed = rows.every(function (r) { return r.getAttribute('data-row-key') !== null; });
if (!rows.length || (!keyed && skuListRowCount() <= rows.length)) return {keys: known, done: true, unkeyed: true};
var mounted = rows.map(skuRowKey);
if (mounted.indexOf(null) >= 0) return {keys: known, done: true, unkeyed: true};
if (!skuRendered(sc, rows)) return {keys: known, done: false};
if (!known.length) {
  if (sc.scrollTop > 1) { sc.scrollTop = 0; return {keys: known, done: false}; }
  known = mounted.slice();
} else {
  var first = -1, at = -1;
  for (var t = 0; t < mounted.length && first < 0; t++) {
    var j = skuKeyIndex(known, mounted[t]);
    if (j >= 0) { first = t; at = j; }
  }
  if (first < 0) {
    sc.scrollTop = Math.max(0, sc.scrollTop - Math.floor(sc.clientHeight / 2));
    return {keys: known, done: false};
  }
  for (var u = first; u < mounted.length; u++) if (at + (u - first) >= known.length) known.push(mounted[u]);
}
if (sc.scrollTop + sc.clientHeight >= sc.scrollHeight - 2) return {keys: known, done: true};
sc.scrollTop = sc.scrollTop + Math.max(24, Math.floor(sc.clientHeight * 0.6));
return {keys: known, done: false};
)JS";

// {rows, mounted}: the rows the list holds and the rows that exist in the page.
inline constexpr const char* kSkuListCountJs = R"JS(
return {rows: skuListRowCount(), mounted: skuBodyRows().length};
)JS";

inline constexpr const char* kSkuVirtualActiveJs = R"JS(
var root = skuRoot();
if (!root) return false;
if (root.querySelector('.rc-virtual-list, .rc-virtual-list-holder, .ant-table-tbody-virtual-holder')) return true;
var els = root.querySelectorAll('.ant-table-body, .ant-table-content, .ant-table-container');
for (var i = 0; i < els.length; i++) if (els[i].scrollHeight - els[i].clientHeight > 2) return true;
return false;
)JS";

// Scrolls the list to its end until its height stops growing; answers "ok-<height>".
inline constexpr const char* kSkuLoadAllJs = R"JS(
var sc = skuScrollEl();
if (!sc) return 'no-scroll-root';
sc.scrollTop = 0;
var last = -1, stalls = 0;
for (var i = 0; i < 35; i++) {
  sc.scrollTop = sc.scrollHeight;
  if (sc.scrollHeight === last) { stalls++; if (stalls >= 4) break; } else stalls = 0;
  last = sc.scrollHeight;
}
sc.scrollTop = 0;
return 'ok-' + sc.scrollHeight;
)JS";

// arguments[0]: the row index.
inline constexpr const char* kSkuScrollToRowJs = R"JS(
var sc = skuScrollEl();
if (!sc) return false;
var h = skuRowHeight();
sc.scrollTop = Math.max(0, arguments[0] * h - h / 2);
return true;
)JS";

// A script that calls the shared functions above: the functions, then the script.
inline std::string with_native_set(const char* script) { return std::string(kNativeSetJs) + script; }
inline std::string with_table_kit(const char* script) { return std::string(kTableKitJs) + kRenderBoxJs + script; }
inline std::string with_table_kit_and_native_set(const char* script) {
    return std::string(kTableKitJs) + kRenderBoxJs + kNativeSetJs + script;
}
// The render-container scroll step with the rule of its scrolling element.
inline std::string render_scroll_script() { return std::string(kRenderBoxJs) + kRenderScrollBodyJs; }

}  // namespace quorrel::sku::scripts

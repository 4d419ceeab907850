// The draft list's edit-row click. The ERP's draft list is a virtual vxe-table: only the rows
// near the visible part are in the page, and the edit buttons may live in the right-hand fixed
// column. A page-side scan scrolls the list body from the top, counts distinct rows as they
// appear and picks the 编辑 button of the requested row (or of the first later row whose key is
// not to be skipped). The scan waits between scroll passes with real timers, so that a table
// rendering its rows on the scroll event gets the chance to do so. Rows are counted only while
// the rendered window follows the scroll without a gap: after a scroll the scan waits for the
// rows of the new place (unless the rows already drawn reach the bottom of the view, as in a
// list drawn in full) before it scrolls on, and a window that shares no row with the rows
// already counted (the table skipped some) is scrolled back until it does. A busy page that
// renders late thus never makes row 30 count as row 25.
//
// The scan runs on its own in the page and the program polls it: between polls a stop ends it,
// and ending it (stop, time limit, a new scan) clears its timer, so that no scan scrolls a list
// after its caller gave up on it.
#include "foundation/browser_automation.h"
#include "foundation/browser_wait.h"
#include "foundation/diag_log.h"
#include "foundation/list_row_key_js.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace quorrel {

namespace {

// The rows the list renders now, as entries {btn, id, idKind, key}: the main body's rows and the
// right fixed column's, paired by position; a position counts when one of them has a 编辑
// button. idKind tells what the identity is: the row's own id ("row"), its key ("key") or only
// its place in the rendering ("pos"). Needs `body` (the main body wrapper) and rowKey().
const char* const kVxeRowEntriesJs = R"JS(
function squash(t) { return String(t || '').replace(/\s+/g, ''); }
function editButton(row) {
  if (!row) return null;
  var cands = row.querySelectorAll('button.ant-btn-link, a, button');
  for (var i = 0; i < cands.length; i++) {
    var c = cands[i];
    if (squash(c.textContent) === '编辑') return c;
    var sp = c.querySelector('span');
    if (sp && squash(sp.textContent) === '编辑') return c;
  }
  return null;
}
function rowIdentity(mainRow, fixedRow, key, pos) {
  var ids = [mainRow && mainRow.getAttribute('rowid'), mainRow && mainRow.getAttribute('data-rowid'),
             fixedRow && fixedRow.getAttribute('rowid'), fixedRow && fixedRow.getAttribute('data-rowid')];
  for (var i = 0; i < ids.length; i++) if (ids[i]) return {id: ids[i], kind: 'row'};
  if (key) return {id: key, kind: 'key'};
  return {id: 'i' + pos, kind: 'pos'};
}
function fixedBodyNow() { return document.querySelector('.vxe-table--fixed-right-wrapper .vxe-table--body-wrapper'); }
function renderedEntries() {
  var mainRows = body.querySelectorAll('tr.vxe-body--row');
  var fixedBody = fixedBodyNow();
  var fixedRows = fixedBody ? fixedBody.querySelectorAll('tr.vxe-body--row') : [];
  var n = Math.max(mainRows.length, fixedRows.length);
  var out = [];
  for (var i = 0; i < n; i++) {
    var m = mainRows[i] || null, f = fixedRows[i] || null;
    var btn = editButton(m) || editButton(f);
    if (!btn) continue;
    var key = rowKey(m || f);
    var ident = rowIdentity(m, f, key, i);
    out.push({btn: btn, id: ident.id, idKind: ident.kind, key: key});
  }
  return out;
}
)JS";

// Starts the scan. arguments: requested row, skip keys, and for a look-up without a click
// {key, limit}: the scan then looks for the row of that key among the first `limit` rows and
// reads the key of the requested row. Returns the scan's token; its result is read with
// kVxeRowScanPollJs. A scan still running on the page is ended first.
const char* const kVxeEditRowScanBodyJs = R"JS(
var idx = parseInt(arguments[0], 10);
var skipRaw = arguments[1] || [];
var find = arguments[2] || null;
var prev = window.__quorrelRowScan;
if (prev && prev.cancel) { try { prev.cancel('superseded'); } catch (ignored) {} }
var scan = {token: 'scan-' + Date.now() + '-' + Math.random().toString(36).slice(2), result: null, timer: null};
window.__quorrelRowScan = scan;
function finish(v) {
  if (scan.result) return;
  scan.result = v;
  if (scan.timer !== null) { clearTimeout(scan.timer); scan.timer = null; }
}
function later(fn, ms) {
  if (scan.result) return;
  scan.timer = setTimeout(function () { scan.timer = null; fn(); }, ms);
}
scan.cancel = function (why) { finish({ok: false, reason: why}); };
try {
  if (!idx || isNaN(idx) || idx < 1) { finish({ok: false, reason: 'bad-index'}); return scan.token; }
  // Keys compare without regard to letter case or runs of white space, on both sides: a link
  // key keeps its id values as the page writes them.
  function keyForm(t) { return String(t == null ? '' : t).replace(/\s+/g, ' ').trim().toLowerCase(); }
  var skip = Object.create(null);
  for (var s = 0; s < skipRaw.length; s++) {
    var k = keyForm(skipRaw[s]);
    if (k) skip[k] = true;
  }
  var main = document.querySelector('.vxe-table--main-wrapper') || document.querySelector('.vxe-table');
  if (!main) { finish({ok: false, reason: 'no-main-wrapper'}); return scan.token; }
  var body = main.querySelector('.vxe-table--body-wrapper') || main.querySelector('.vxe-body--wrapper');
  if (!body) { finish({ok: false, reason: 'no-body-wrapper'}); return scan.token; }

  // Whether the rows drawn now reach the bottom edge of the body's view: the place scrolled to
  // is drawn (a list drawn in full always is), so there is nothing to wait for.
  function viewDrawn() {
    var bottom = body.getBoundingClientRect().top + body.clientHeight;
    var lists = [body.querySelectorAll('tr.vxe-body--row')];
    var fixedBody = fixedBodyNow();
    if (fixedBody) lists.push(fixedBody.querySelectorAll('tr.vxe-body--row'));
    for (var l = 0; l < lists.length; l++) {
      for (var i = 0; i < lists[l].length; i++) {
        var r = lists[l][i].getBoundingClientRect();
        if (r.height > 0 && r.top < bottom - 1 && r.bottom >= bottom - 2) return true;
      }
    }
    return false;
  }

  var seen = {};
  var ordinal = 0;
  var pass = 0;
  // Checks spent waiting for the rows of the current place (in a row and in all), and scrolls
  // back over a gap.
  var waits = 0, allWaits = 0, backs = 0, lastMoved = false;
  var want = find ? keyForm(find.key) : '';
  var limit = find ? Math.max(idx, parseInt(find.limit, 10) || idx) : 0;
  var keyAt = null;
  // The list's end (nothing new, the body no longer moves) answers a look-up; so does a scan
  // that reached one of its bounds (passes, waits for rows, scrolls back), as "not among the
  // first `seen` rows" (capped). A look-up that counted no row answers that too; its caller
  // reads `seen`.
  var notFound = function (atEnd) {
    if (find) {
      finish(atEnd ? {ok: true, found: false, seen: ordinal, end: true, keyAt: keyAt}
                   : {ok: true, found: false, seen: ordinal, capped: true, keyAt: keyAt});
      return;
    }
    finish(atEnd ? {ok: false, reason: 'row-not-found', idx: idx, seen: ordinal}
                 : {ok: false, reason: 'row-not-found', idx: idx, seen: ordinal, capped: true});
  };
  body.scrollTop = 0;

  var step = function () {
    if (scan.result) return;
    try {
      var entries = renderedEntries();
      var delta = Math.max(80, Math.floor(body.clientHeight * 0.75));
      var anySeen = false, anyFresh = false;
      for (var j = 0; j < entries.length; j++) {
        if (!entries[j].id) continue;
        if (seen[entries[j].id]) anySeen = true; else anyFresh = true;
      }
      if (ordinal > 0 && anyFresh && !anySeen) {
        // The table jumped past rows it never rendered: back up until the window joins on.
        backs += 1;
        if (backs > 40) { notFound(); return; }
        body.scrollTop = Math.max(0, body.scrollTop - Math.max(40, Math.floor(delta / 2)));
        lastMoved = true;
        waits = 0;
        later(step, 160);
        return;
      }
      if (!anyFresh && lastMoved && waits < 25 && !viewDrawn()) {
        // The rows of the place just scrolled to are not rendered yet.
        waits += 1;
        allWaits += 1;
        if (allWaits > 150) { notFound(); return; }
        later(step, 160);
        return;
      }
      waits = 0;
      var fresh = 0;
      for (var i = 0; i < entries.length; i++) {
        var e = entries[i];
        if (!e.id || seen[e.id]) continue;
        seen[e.id] = true;
        ordinal += 1;
        fresh += 1;
        if (find) {
          if (ordinal === idx) keyAt = e.key || '';
          if (want && keyForm(e.key) === want) {
            finish({ok: true, found: true, index: ordinal, seen: ordinal, keyAt: keyAt});
            return;
          }
          if (ordinal >= limit) { finish({ok: true, found: false, seen: ordinal, keyAt: keyAt}); return; }
          continue;
        }
        if (ordinal < idx) continue;
        if (e.key && skip[keyForm(e.key)]) continue;
        // The click is the program's next command (a click that opens the draft in this tab
        // unloads the page, and the result must have been read by then); it finds this row
        // again by its identity, as a list that redraws rows in place may have moved it.
        finish({ok: true, index: ordinal, key: e.key || '', attempt: pass, btn: e.btn, id: e.id, idKind: e.idKind});
        return;
      }
      var before = body.scrollTop;
      body.scrollTop = Math.min(before + delta, body.scrollHeight);
      var moved = body.scrollTop !== before;
      lastMoved = moved;
      var thisPass = pass;
      pass += 1;
      if (fresh === 0 && !moved && thisPass > 2) { notFound(true); return; }
      if (pass >= 80) { notFound(); return; }
      later(step, 160);
    } catch (err) {
      finish({__error: String(err && err.message || err)});
    }
  };
  later(step, 120);
} catch (err) {
  finish({__error: String(err && err.message || err)});
}
return scan.token;
)JS";

// The scan's result once it has one (null while it runs); {lost: true} when the page holds no
// scan of this token (it was left or reloaded). A reported result is taken off the page.
const char* const kVxeRowScanPollJs = R"JS(
var scan = window.__quorrelRowScan;
if (!scan || scan.token !== arguments[0]) return {lost: true};
if (!scan.result) return null;
delete window.__quorrelRowScan;
return scan.result;
)JS";

// Ends the scan of this token (its timer cleared) with the given reason.
const char* const kVxeRowScanEndJs = R"JS(
var scan = window.__quorrelRowScan;
if (!scan || scan.token !== arguments[0]) return false;
scan.cancel(arguments[1]);
delete window.__quorrelRowScan;
return true;
)JS";

// The longest the program follows a scan. The scan bounds itself well below this (passes,
// waits and scrolls back are counted); a page that stops answering ends here.
constexpr double kVxeRowScanLimitSeconds = 120.0;
constexpr auto kVxeRowScanPollEvery = std::chrono::milliseconds(100);

// The found row's 编辑 click, scrolled into view and clicked in one script that ends before the
// page can unload. arguments: the button the scan found, the row's identity, its kind ("row",
// "key" or "pos") and key. A list that redraws its rows in place may by now show another draft
// in the found row: the row is found again by its identity and its own button is clicked; a row
// that is no longer rendered gives "row-moved". The native click, else a dispatched click event.
constexpr const char* kVxeEditRowClickBodyJs = R"JS(
var found = arguments[0], id = String(arguments[1] || ''), kind = String(arguments[2] || ''), key = String(arguments[3] || '');
var main = document.querySelector('.vxe-table--main-wrapper') || document.querySelector('.vxe-table');
var body = main && (main.querySelector('.vxe-table--body-wrapper') || main.querySelector('.vxe-body--wrapper'));
var target = null;
if (kind === 'pos' || !body) {
  target = found && found.isConnected ? found : null;
} else {
  var entries = renderedEntries();
  var same = function (e) { return kind === 'row' ? e.id === id : e.key === key; };
  for (var i = 0; i < entries.length && !target; i++) if (entries[i].btn === found && same(entries[i])) target = found;
  for (var j = 0; j < entries.length && !target; j++) if (same(entries[j])) target = entries[j].btn;
}
if (!target) return {ok: false, reason: 'row-moved'};
try { target.scrollIntoView({block: 'center', inline: 'nearest'}); } catch (ignored) {}
try { target.click(); return {ok: true, moved: target !== found}; } catch (err1) {}
try {
  target.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));
  return {ok: true, moved: target !== found};
} catch (err2) {}
return {ok: false, reason: 'click-failed'};
)JS";

// The key of the list row an element stands in: its own row's, or for a button of the right
// fixed column the main row of the same identity (else of the same place). null outside a row.
constexpr const char* kRowKeyOfElementBodyJs = R"JS(
var el = arguments[0];
var tr = el && el.closest ? el.closest('tr.vxe-body--row, tr') : null;
if (!tr) return null;
var fixed = tr.closest('.vxe-table--fixed-right-wrapper');
if (fixed) {
  var main = document.querySelector('.vxe-table--main-wrapper .vxe-table--body-wrapper');
  var mainRows = main ? main.querySelectorAll('tr.vxe-body--row') : [];
  var id = tr.getAttribute('rowid') || tr.getAttribute('data-rowid');
  var twin = null;
  for (var i = 0; i < mainRows.length && id && !twin; i++)
    if ((mainRows[i].getAttribute('rowid') || mainRows[i].getAttribute('data-rowid')) === id) twin = mainRows[i];
  if (!twin) {
    var own = fixed.querySelectorAll('tr.vxe-body--row');
    var at = Array.prototype.indexOf.call(own, tr);
    if (at >= 0 && mainRows[at]) twin = mainRows[at];
  }
  if (twin) tr = twin;
}
return rowKey(tr);
)JS";

// Skip keys as the page compares them: white space collapsed, trimmed, lower-cased, at most
// 180 characters; empty entries dropped.
std::vector<std::string> normalise_skip_keys(const std::optional<std::vector<std::string>>& skip_keys) {
    std::vector<std::string> out;
    if (!skip_keys) return out;
    for (const std::string& raw : *skip_keys) {
        std::string k = text::char_prefix(text::to_lower(text::trim(text::regex_replace(raw, R"(\s+)", " "))), 180);
        if (!k.empty()) out.push_back(std::move(k));
    }
    return out;
}

// A scan's outcome: the page's result (the found button as an element when there is one), or
// the reason it ended without one (already logged by the caller's words).
struct ScanOutcome {
    std::optional<webdriver::ScriptValue> value;  // the result record
    std::string error;                            // a failed script call
    Json failure;                                 // stopped / timed out / lost
    bool stale = false;                           // the found button left the page before its answer was read
};

ScanOutcome run_row_scan(webdriver::Session& d, const std::function<bool()>& stop_requested, int row_index,
                         const std::vector<std::string>& keys, const Json& find) {
    static const std::string scan_start = std::string(kListRowKeyJs) + kVxeRowEntriesJs + kVxeEditRowScanBodyJs;
    ScanOutcome out;
    auto started = d.execute(scan_start, {row_index, keys, find});
    if (!started) {
        out.error = started.error().describe();
        return out;
    }
    const std::string token = started->text();
    auto end_scan = [&](const char* why) { (void)d.execute(kVxeRowScanEndJs, {token, std::string(why)}); };
    const auto deadline = browser_wait::deadline_after(kVxeRowScanLimitSeconds);
    for (;;) {
        if (stop_requested()) {
            end_scan("stopped");
            out.failure = Json{{"ok", false}, {"reason", "stopped"}};
            return out;
        }
        auto r = d.execute(kVxeRowScanPollJs, {token});
        if (!r) {
            end_scan("failed");
            out.error = r.error().describe();
            out.stale = r.error().kind == webdriver::ErrorKind::StaleElementReference;
            return out;
        }
        if (!r->is_null()) {
            if (r->json().is_object() && r->json().contains("lost"))
                out.failure = Json{{"ok", false}, {"reason", "scan-lost"}};
            else
                out.value = std::move(*r);
            return out;
        }
        if (browser_wait::seconds_left(deadline) <= 0) {
            end_scan("timed-out");
            out.failure = Json{{"ok", false}, {"reason", "timed-out"}, {"idx", row_index}};
            return out;
        }
        std::this_thread::sleep_for(kVxeRowScanPollEvery);
    }
}

}  // namespace

bool BrowserAutomation::click_vxe_product_edit_row(int row_index, double wait_time,
                                                   const std::optional<std::vector<std::string>>& skip_keys) {
    last_vxe_edit = nullptr;
    auto d = driver();
    if (!d || row_index < 1) return false;
    try {
        const auto keys = normalise_skip_keys(skip_keys);
        // The scan needs the list's scroll handling, which a minimised window does not run.
        restore_minimized_window();
        static const std::string click_script = std::string(kListRowKeyJs) + kVxeRowEntriesJs + kVxeEditRowClickBodyJs;
        const auto stop = [this] { return stop_requested(); };
        Json res;
        // A row the list redrew out of view between the scan and the click is looked for anew.
        for (int round = 0; round < 3; ++round) {
            ScanOutcome scan = run_row_scan(*d, stop, row_index, keys, Json());
            if (scan.stale) {
                // The list drew its rows anew once the scan had found the row: looked for again.
                diag::warning("⚠️ 列表重绘后找不到第 " + std::to_string(row_index) + " 行，重新定位");
                res = Json{{"ok", false}, {"reason", "row-moved"}, {"index", row_index}};
                continue;
            }
            if (!scan.error.empty()) {
                diag::error("❌ vxe-table 编辑点击异常: " + scan.error);
                return false;
            }
            if (!scan.value) {
                diag::warning("❌ vxe-table 编辑点击失败: " + json::dump(scan.failure, -1));
                return false;
            }
            res = scan.value->json();
            if (res.is_object() && res.contains("__error")) {
                diag::error("❌ vxe-table 编辑点击异常: " + json::to_text(res["__error"]));
                return false;
            }
            if (!(res.is_object() && res.contains("ok") && json::truthy(res["ok"]))) break;
            auto btn = (*scan.value)["btn"].element();
            res.erase("btn");
            const std::string id = res.contains("id") ? json::to_text(res["id"]) : "";
            const std::string kind = res.contains("idKind") ? json::to_text(res["idKind"]) : "pos";
            const std::string key = res.contains("key") && res["key"].is_string() ? res["key"].get<std::string>() : "";
            res.erase("id");
            res.erase("idKind");
            auto clicked = btn ? d->execute(click_script, {*btn, id, kind, key})
                               : webdriver::Result<webdriver::ScriptValue>(webdriver::Error{});
            const Json verdict = clicked ? clicked->json() : Json();
            if (verdict.is_object() && json::truthy(verdict.value("ok", Json(false)))) {
                if (json::truthy(verdict.value("moved", Json(false))))
                    diag::info("ℹ️ 列表已重绘该行，按行标识点击其「编辑」");
                break;
            }
            // A button the list drew anew between the scan and the click (the old one left the
            // page) is the row-moved case: the row is looked for again.
            const bool stale = !btn || (!clicked && clicked.error().kind == webdriver::ErrorKind::StaleElementReference);
            if (stale || (verdict.is_object() && verdict.value("reason", Json("")) == "row-moved")) {
                diag::warning("⚠️ 列表重绘后找不到第 " + std::to_string(res.value("index", row_index)) + " 行，重新定位");
                res = Json{{"ok", false}, {"reason", "row-moved"}, {"index", res.value("index", row_index)}};
                continue;
            }
            res = Json{{"ok", false}, {"reason", "click-failed"}, {"index", res.value("index", row_index)}};
            break;
        }
        const bool ok = res.is_object() && res.contains("ok") && json::truthy(res["ok"]);
        if (!ok) {
            diag::warning("❌ vxe-table 编辑点击失败: " + (res.is_null() ? std::string("None") : json::dump(res, -1)));
            return false;
        }
        int clicked = row_index;
        if (res.contains("index") && res["index"].is_number()) clicked = res["index"].get<int>();
        const std::string key = res.contains("key") && res["key"].is_string() ? res["key"].get<std::string>() : "";
        const int attempt = res.contains("attempt") && res["attempt"].is_number() ? res["attempt"].get<int>() : 0;
        last_vxe_edit = Json{{"index", clicked}, {"key", key}};
        diag::info("✅ vxe-table 编辑点击成功（请求第 " + std::to_string(row_index) + " 行，实际第 " +
                   std::to_string(clicked) + " 行，滚动 " + std::to_string(attempt) + " 次）");
        const double settle = std::max(0.3, 0.3 * std::min(wait_time, 2.0));
        browser_wait::pause_seconds(settle);
        return true;
    } catch (const std::exception& e) {
        diag::error(std::string("❌ vxe-table 编辑点击异常: ") + e.what());
        return false;
    }
}

Json BrowserAutomation::look_up_vxe_list_row(int row_index, const std::string& key, int limit) {
    auto d = driver();
    if (!d || row_index < 1) return Json{{"ok", false}, {"reason", "bad-index"}};
    try {
        restore_minimized_window();
        ScanOutcome scan = run_row_scan(*d, [this] { return stop_requested(); }, row_index, {},
                                        Json{{"key", key}, {"limit", std::max(limit, row_index)}});
        if (!scan.error.empty()) return Json{{"ok", false}, {"reason", "error"}, {"error", scan.error}};
        if (!scan.value) return scan.failure;
        Json res = scan.value->json();
        if (!res.is_object()) return Json{{"ok", false}, {"reason", "no-result"}};
        if (res.contains("__error")) return Json{{"ok", false}, {"reason", "error"}, {"error", res["__error"]}};
        return res;
    } catch (const std::exception& e) {
        return Json{{"ok", false}, {"reason", "error"}, {"error", e.what()}};
    }
}

std::optional<std::string> BrowserAutomation::list_row_key_of(const webdriver::Element& element) {
    auto d = driver();
    if (!d) return std::nullopt;
    static const std::string script = std::string(kListRowKeyJs) + kRowKeyOfElementBodyJs;
    auto r = d->execute(script, {element});
    if (!r || !r->json().is_string()) return std::nullopt;
    return r->json().get<std::string>();
}

}  // namespace quorrel

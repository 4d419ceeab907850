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

// Starts the scan. arguments: requested row, skip keys. Returns the scan's token; its result
// is read with kVxeRowScanPollJs. A scan still running on the page is ended first.
const char* const kVxeEditRowScanBodyJs = R"JS(
var idx = parseInt(arguments[0], 10);
var skipRaw = arguments[1] || [];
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
    for (var i = 0; i < ids.length; i++) if (ids[i]) return ids[i];
    if (key) return key;
    return 'i' + pos;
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
      var row = m || f;
      var key = rowKey(row);
      out.push({btn: btn, id: rowIdentity(m, f, key, i), key: key});
    }
    return out;
  }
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
  var notFound = function () { finish({ok: false, reason: 'row-not-found', idx: idx, seen: ordinal}); };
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
        if (ordinal < idx) continue;
        if (e.key && skip[keyForm(e.key)]) continue;
        try { e.btn.scrollIntoView({block: 'center', inline: 'nearest'}); } catch (ignored) {}
        // The click itself is the program's next command: a click that opens the draft in this
        // tab unloads the page, and the result must have been read by then.
        finish({ok: true, index: ordinal, key: e.key || '', attempt: pass, btn: e.btn});
        return;
      }
      var before = body.scrollTop;
      body.scrollTop = Math.min(before + delta, body.scrollHeight);
      var moved = body.scrollTop !== before;
      lastMoved = moved;
      var thisPass = pass;
      pass += 1;
      if (fresh === 0 && !moved && thisPass > 2) { notFound(); return; }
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

// The found edit button's click, in a script that ends before the page can unload: the native
// click, else a dispatched click event.
constexpr const char* kVxeEditButtonClickJs = R"JS(
var btn = arguments[0];
try { btn.click(); return true; } catch (err1) {}
try { btn.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true})); return true; } catch (err2) {}
return false;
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
        static const std::string scan_start = std::string(kListRowKeyJs) + kVxeEditRowScanBodyJs;
        auto started = d->execute(scan_start, {row_index, keys});
        if (!started) {
            diag::error("❌ vxe-table 编辑点击异常: " + started.error().describe());
            return false;
        }
        const std::string token = started->text();
        auto end_scan = [&](const char* why) { (void)d->execute(kVxeRowScanEndJs, {token, std::string(why)}); };
        const auto deadline = browser_wait::deadline_after(kVxeRowScanLimitSeconds);
        webdriver::Result<webdriver::ScriptValue> r = webdriver::Error{};
        for (;;) {
            if (stop_requested()) {
                end_scan("stopped");
                diag::warning("❌ vxe-table 编辑点击失败: " + json::dump(Json{{"ok", false}, {"reason", "stopped"}}, -1));
                return false;
            }
            r = d->execute(kVxeRowScanPollJs, {token});
            if (!r) {
                end_scan("failed");
                diag::error("❌ vxe-table 编辑点击异常: " + r.error().describe());
                return false;
            }
            if (!r->is_null()) break;
            if (browser_wait::seconds_left(deadline) <= 0) {
                end_scan("timed-out");
                diag::warning("❌ vxe-table 编辑点击失败: " +
                              json::dump(Json{{"ok", false}, {"reason", "timed-out"}, {"idx", row_index}}, -1));
                return false;
            }
            std::this_thread::sleep_for(kVxeRowScanPollEvery);
        }
        Json res = r->json();
        if (res.is_object() && res.contains("lost")) res = Json{{"ok", false}, {"reason", "scan-lost"}};
        if (res.is_object() && res.contains("__error")) {
            diag::error("❌ vxe-table 编辑点击异常: " + json::to_text(res["__error"]));
            return false;
        }
        bool ok = res.is_object() && res.contains("ok") && json::truthy(res["ok"]);
        if (ok) {
            auto btn = (*r)["btn"].element();
            auto clicked = btn ? d->execute(kVxeEditButtonClickJs, {*btn}) : webdriver::Result<webdriver::ScriptValue>(webdriver::Error{});
            res.erase("btn");
            if (!clicked || !clicked->truthy()) {
                ok = false;
                res = Json{{"ok", false}, {"reason", "click-failed"}, {"index", res.value("index", row_index)}};
            }
        }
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

}  // namespace quorrel

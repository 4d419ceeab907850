#pragma once
// Scrolling an antd virtual list (rc-virtual-list) from a page script. The list renders the rows
// of a new scroll position only when its scroll event has been handled, a frame later on a quiet
// machine and many frames later on a busy one; until then it still holds the rows of the old
// position, now out of view. A script that reads the rows right after setting scrollTop reads
// those: after a jump to the top it would take a row from the bottom of the list for "the first
// one". Put in front of the asynchronous script that uses it:
//   await __cq_listScrollTo(holder, top[, ms])  moves the list and resolves true once the rows it
//       holds cover the view, false when they do not `ms` after the first frame
//       (2 s when left out; 4 s at most over all scrolls of one script)
//   __cq_listShows(holder)                       whether the rows cover the view now
//   __cq_listInView(holder, rows)                the rows that overlap the view
namespace quorrel::page_scripts {

inline constexpr const char* kVirtualListFns = R"JS(
function __cq_listTick() {
  return new Promise(function (res) {
    var fired = false;
    var go = function () { if (!fired) { fired = true; res(); } };
    try { requestAnimationFrame(function () { setTimeout(go, 16); }); } catch (e) {}
    setTimeout(go, 80);
  });
}
function __cq_listRows(holder) {
  var inner = holder.querySelector('.rc-virtual-list-holder-inner');
  return inner ? Array.from(inner.children) : [];
}
function __cq_listShows(holder) {
  var hr = holder.getBoundingClientRect();
  if (hr.height < 2) return false;
  var rows = __cq_listRows(holder);
  if (!rows.length) return true;
  var top = false, bottom = holder.scrollHeight <= holder.clientHeight + 2;
  for (var i = 0; i < rows.length; i++) {
    var r = rows[i].getBoundingClientRect();
    if (r.height < 1) continue;
    if (r.top <= hr.top + 2 && r.bottom > hr.top + 2) top = true;
    if (r.top < hr.bottom - 2 && r.bottom >= hr.bottom - 2) bottom = true;
  }
  return top && bottom;
}
function __cq_listInView(holder, rows) {
  var hr = holder.getBoundingClientRect();
  return rows.filter(function (o) {
    var r = o.getBoundingClientRect();
    return r.height >= 1 && r.bottom > hr.top + 1 && r.top < hr.bottom - 1;
  });
}
// What one script may spend waiting past a first frame, over all its scrolls: a list that never
// looks settled (a page that lays its rows out differently) costs a script seconds, not minutes.
var __cq_listBudget = 4000;
async function __cq_listScrollTo(holder, top, ms) {
  holder.scrollTop = top;
  await __cq_listTick();
  var t0 = Date.now(), until = t0 + Math.min(ms || 2000, Math.max(0, __cq_listBudget));
  while (!__cq_listShows(holder) && Date.now() < until) await __cq_listTick();
  __cq_listBudget -= Date.now() - t0;
  return __cq_listShows(holder);
}
)JS";

}  // namespace quorrel::page_scripts

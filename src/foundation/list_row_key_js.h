#pragma once

// The draft list's row key, as page script: `rowKey(row)` is a row's source link (origin, path
// and its id parameters, sorted) when the row has one, else its text, white space collapsed and
// lower-cased. The 编辑 click records the key of the row it opened; the save check looks for
// that key again on the list. Prepend to a script that calls rowKey().

namespace quorrel {

inline constexpr const char* kListRowKeyJs = R"JS(
var KEY_PARAMS = ['id', 'item_id', 'itemid', 'offerid', 'offer_id', 'num_iid'];
function linkKey(href) {
  try {
    var u = new URL(href, location.href);
    var base = (u.origin + u.pathname).toLowerCase();
    var parts = [];
    u.searchParams.forEach(function (v, n) {
      var ln = String(n).toLowerCase();
      if (KEY_PARAMS.indexOf(ln) >= 0 && v !== '') parts.push(ln + '=' + v);
    });
    parts.sort();
    var key = parts.length ? base + '?' + parts.join('&') : base;
    return key.slice(0, 180);
  } catch (e) {
    return String(href).toLowerCase().split('?')[0].slice(0, 180);
  }
}
function rowKey(row) {
  if (!row) return '';
  var links = row.querySelectorAll('a[href]');
  for (var i = 0; i < links.length; i++) {
    var h = links[i].getAttribute('href') || '';
    if (h.indexOf('http') >= 0) return linkKey(h);
  }
  return String(row.innerText || row.textContent || '').replace(/\s+/g, ' ').trim().toLowerCase().slice(0, 160);
}
)JS";

}  // namespace quorrel

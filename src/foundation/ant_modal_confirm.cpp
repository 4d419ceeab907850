// The primary 确定 of an Ant Design modal, clicked by page script; a modal already closing is passed over.
#include "foundation/ant_select.h"

#include "foundation/text_util.h"

namespace quorrel {

// Looks for an enabled, shown primary button reading 确定 and clicks it, all in one page script, so
// the test and the click see the same page state. The title hint is a preference, not a filter:
// modals whose title contains it are tried first, then the other modal contents in document order,
// then the modal wraps that are not hidden. Whitespace is stripped before the text is compared,
// because Ant Design puts a space between two Chinese characters on a button.
bool PageWidgets::_click_ant_modal_primary_confirm(const std::string& title_hint) {
    if (!driver()) return false;
    auto v = js(R"JS(
const hint = String(arguments[0] || '');
// A modal in its closing animation still shows its buttons, but a click there no longer counts.
const leaving = (el) => {
  const m = el.closest('.ant-modal');
  return !!m && /(^|\s)[\w-]+-leave(\s|$)/.test(String(m.className || ''));
};
const shown = (el) => !!el && !!(el.offsetWidth || el.offsetHeight || el.getClientRects().length) &&
  getComputedStyle(el).visibility !== 'hidden' && !leaving(el);
const isConfirm = (b) => String(b.className || '').indexOf('ant-btn-primary') >= 0 &&
  String(b.textContent || '').replace(/\s+/g, '') === '确定';
const clickIn = (box) => {
  for (const b of box.querySelectorAll('button')) {
    if (isConfirm(b) && shown(b) && !b.disabled) { b.click(); return true; }
  }
  return false;
};
if (hint) {
  for (const c of document.querySelectorAll('.ant-modal-content')) {
    const t = c.querySelector('.ant-modal-title');
    if (t && String(t.textContent || '').indexOf(hint) >= 0 && clickIn(c)) return true;
  }
}
for (const c of document.querySelectorAll('.ant-modal-content')) if (clickIn(c)) return true;
for (const w of document.querySelectorAll('.ant-modal-wrap')) {
  if (String(w.style.display || '') === 'none') continue;
  if (clickIn(w)) return true;
}
return false;
)JS",
                {text::trim(title_hint)});
    // A script that gave no value counts as no click.
    return v && v->truthy();
}

}  // namespace quorrel

#pragma once
// WebDriver's displayed test as a page function, for scripts that test many elements in one
// round trip: __cq_displayed(el) is true for a connected element that is not hidden, has no
// display:none or zero opacity up its tree, and has a box of some size. Put in front of the
// script that uses it.
namespace quorrel::page_scripts {

inline constexpr const char* kDisplayedFn = R"JS(
function __cq_displayed(el) {
  if (!el || el.nodeType !== 1 || !el.isConnected) return false;
  var own = getComputedStyle(el);
  if (own.visibility === 'hidden' || own.visibility === 'collapse') return false;
  for (var e = el; e && e.nodeType === 1; e = e.parentElement) {
    var cs = e === el ? own : getComputedStyle(e);
    if (cs.display === 'none' || parseFloat(cs.opacity) === 0) return false;
  }
  var r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}
)JS";

}  // namespace quorrel::page_scripts

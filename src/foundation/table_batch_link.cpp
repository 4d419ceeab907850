// The batch entry of a table header cell (the 批量 link above a column of the SKU table).
#include "foundation/ant_select.h"
#include "foundation/text_util.h"

namespace quorrel {

namespace {

// The keyword goes into XPath literals: quotes are dropped so that it cannot end them.
std::string without_quotes(const std::string& s) { return text::replace_all(text::replace_all(s, "'", ""), "\"", ""); }

const char* const kHeaderBatchLinkJs = R"JS(
const lk = arguments[0].replace(/\s+/g, ''); const sec = arguments[1];
const visible = (el) => { const b = el.getBoundingClientRect(); return b.width > 0 && b.height > 0; };
for (const th of document.querySelectorAll('th')) {
  if ((th.textContent || '').replace(/\s+/g, '').indexOf(lk) < 0) continue;
  if (sec) {
    let ok = false;
    for (let a = th; a; a = a.parentElement) if ((a.textContent || '').indexOf(sec) >= 0) { ok = true; break; }
    if (!ok) continue;
  }
  for (const el of th.querySelectorAll('span.link, i[class*="icon"], .batch, [class*="batch"]'))
    if (visible(el)) { el.click(); return true; }
}
return false;
)JS";

// With a section hint, the batch entry inside the nearest block holding the hint: the div
// ancestors of each text holding it are tried from the innermost out, the entry kinds in the
// usual order at each level. An outer block holds the whole page, so without this order a table
// earlier on the page with the same header (the SKU table's 物流属性 above the semi-hosted
// editor's) would take the click.
const char* const kNearestBlockBatchLinkJs = R"JS(
const lk = arguments[0], sec = arguments[1];
const shown = (el) => { const b = el.getBoundingClientRect();
  return b.width > 0 && b.height > 0 && getComputedStyle(el).visibility !== 'hidden'; };
const cls = (el, c) => String(el.getAttribute('class') || '').indexOf(c) >= 0;
const text = (el) => (el.textContent || '').replace(/\s+/g, ' ').trim();
const kinds = [
  (th) => Array.from(th.querySelectorAll('span')).filter((s) => cls(s, 'link') && text(s).indexOf('批量') >= 0),
  (th) => Array.from(th.querySelectorAll('span')).filter((s) => cls(s, 'link') && cls(s, 'flex-y-center')),
  (th) => Array.from(th.querySelectorAll('span')).filter((s) => cls(s, 'link')),
  (th) => Array.from(th.querySelectorAll('i')).filter((i) => cls(i, 'icon')),
];
const chains = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  if ((n.nodeValue || '').indexOf(sec) < 0) continue;
  const chain = [];
  for (let d = n.parentElement && n.parentElement.closest('div'); d; d = d.parentElement && d.parentElement.closest('div'))
    chain.push(d);
  chains.push(chain);
}
const seen = new Set();
for (let k = 0; chains.some((c) => k < c.length); k++) {
  for (const chain of chains) {
    const block = chain[k];
    if (!block || seen.has(block)) continue;
    seen.add(block);
    const ths = Array.from(block.querySelectorAll('th')).filter((th) => (th.textContent || '').indexOf(lk) >= 0);
    for (const kind of kinds)
      for (const th of ths)
        for (const el of kind(th)) if (shown(el)) return el;
  }
}
return null;
)JS";

}  // namespace

bool PageWidgets::_click_th_batch_link(const std::string& keyword, const std::string& section_hint) {
    if (!driver()) return false;
    auto zero = probes_._dom_probe_zero_implicit_wait();
    const std::string lk = without_quotes(keyword);
    const std::string sec = without_quotes(section_hint);
    const std::string th = "//th[contains(.,'" + lk + "')]";
    const std::vector<std::string> tails{
        "//span[contains(@class,'link') and contains(normalize-space(),'批量')]",
        "//span[contains(@class,'link') and contains(@class,'flex-y-center')]",
        "//span[normalize-space()='批量']",
        "//span[contains(@class,'link')]",
        "//i[contains(@class,'icon')]",
    };
    const auto click = [&](const Element& el) {
        scroll_center(el);
        sleep_s(0.08);
        if (!script_click(el) && !native_click(el)) return false;
        sleep_s(0.2);
        log("  ✅ 已点击「" + lk + "」批量入口", "SUCCESS");
        return true;
    };
    if (!sec.empty())
        if (auto r = js(kNearestBlockBatchLinkJs, {lk, sec}))
            if (auto el = r->element(); el && displayed(*el) && click(*el)) return true;
    std::vector<std::string> paths;
    if (!sec.empty()) {
        // The blocks holding the hint are the div ancestors of its text (a quick form of
        // "every div whose text contains it", which the browser would test div by div).
        const std::string scope = "//text()[contains(.,'" + sec + "')]/ancestor::div";
        for (const auto& tail : tails) paths.push_back(scope + th + tail);
    }
    for (const auto& tail : tails) paths.push_back(th + tail);
    for (const auto& p : paths) {
        auto el = first_displayed(xpath_all(p));
        if (el && click(*el)) return true;
    }
    auto r = js(kHeaderBatchLinkJs, {lk, sec});
    if (!r || !r->truthy()) return false;
    sleep_s(0.2);
    log("  ✅ 已点击「" + lk + "」批量入口（JS）", "SUCCESS");
    return true;
}

}  // namespace quorrel

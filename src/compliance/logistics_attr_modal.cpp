/*
 * Finds the logistics attribute dialog on the page and ticks one of its radio or checkbox choices
 * by label. The finder returns an element that a caller can pass to the tick; without one, the
 * tick's script looks for the dialog itself. Each function does its work in a single script, so
 * the page is searched and acted on in one round trip.
 */
#include "compliance/logistics_attr_modal.h"

namespace quorrel::compliance {

// Dialogs are walked from last to first in document order, so the later one wins when several
// carry the title. Hidden ones and those no larger than 80 by 40 pixels are skipped. Only then is
// the selector's own box tried, with a lower limit of 20 by 20.
std::optional<Element> _find_visible_logistics_attr_modal(Session* driver) {
    if (!driver) return std::nullopt;
    auto r = driver->execute(
        "const all = Array.from(document.querySelectorAll('div.ant-modal-content'));"
        "for (let i = all.length - 1; i >= 0; i--) {"
        "  const m = all[i];"
        "  const t = m.querySelector('.ant-modal-title');"
        "  if (!t || (t.textContent || '').indexOf('物流属性') < 0) continue;"
        "  const wrap = m.closest('.ant-modal-wrap');"
        "  if (wrap && wrap.classList.contains('ant-modal-wrap-hidden')) continue;"
        "  const cs = getComputedStyle(m);"
        "  if (cs.display === 'none' || cs.visibility === 'hidden') continue;"
        "  const b = m.getBoundingClientRect();"
        "  if (b.width > 80 && b.height > 40) return m;"
        "}"
        "const old = document.querySelector('.logistics-attr-selector');"
        "if (old) {"
        "  const box = old.closest('.ant-modal-content') || old;"
        "  const b = box.getBoundingClientRect();"
        "  if (b.width > 20 && b.height > 20) return box;"
        "}"
        "return null;");
    if (!r) return std::nullopt;
    return r->element();
}

// Labels must be equal after whitespace and trailing colons are removed, with case ignored: "Type
// A：" equals "typea", but "Type" does not. A choice already ticked is not clicked, since that
// would untick a checkbox. The input gets its own click only if the label's click left it
// unticked.
LogisticsTick _click_logistics_attr_checkbox_in_modal(Session* driver, const std::string& label,
                                                      const std::optional<Element>& modal) {
    LogisticsTick out;
    out.label = label;
    if (!driver) {
        out.reason = "error";
        return out;
    }
    std::vector<webdriver::Arg> args{label};
    // The argument is passed even without a modal, as null, because the script reads it by
    // position and starts its own search when it is empty.
    args.emplace_back(modal ? webdriver::Arg(*modal) : webdriver::Arg(nullptr));
    auto r = driver->execute(
        "const norm = (s) => (s || '').replace(/\\s+/g, '').replace(/[:：]+$/, '');"
        "const want = norm(arguments[0]);"
        "let box = arguments[1];"
        "if (!box) {"
        "  const all = Array.from(document.querySelectorAll('div.ant-modal-content')).filter((m) => {"
        "    const t = m.querySelector('.ant-modal-title');"
        "    return t && (t.textContent || '').indexOf('物流属性') >= 0; });"
        "  box = all.length ? all[all.length - 1] : document.querySelector('.logistics-attr-selector');"
        "}"
        "if (!box) return {ok: false, reason: 'no_modal'};"
        "const choices = box.querySelectorAll('label.ant-radio-wrapper, label.ant-checkbox-wrapper');"
        "for (const c of choices) {"
        "  const t = norm(c.textContent);"
        "  if (!t || !(t === want || t.toLowerCase() === want.toLowerCase())) continue;"
        "  const input = c.querySelector('input');"
        "  if (c.classList.contains('ant-radio-wrapper-disabled') || c.classList.contains('ant-checkbox-wrapper-disabled')"
        "      || (input && input.disabled)) return {ok: false, reason: 'disabled'};"
        "  c.scrollIntoView({block: 'center'});"
        "  const ticked = () => c.classList.contains('ant-radio-wrapper-checked')"
        "      || c.classList.contains('ant-checkbox-wrapper-checked') || (input && input.checked);"
        "  if (ticked()) return {ok: true, already: true};"
        "  c.click();"
        "  if (input && !input.checked) input.click();"
        "  return {ok: true, already: false};"
        "}"
        "return {ok: false, reason: 'not_found'};",
        args);
    if (!r || !r->is_record()) {
        out.reason = "error";
        return out;
    }
    // ok with already false says that the choice was found and clicked; its state after the click
    // is not part of the result.
    out.ok = (*r)["ok"].truthy();
    out.already = out.ok && (*r)["already"].truthy();
    out.reason = out.ok ? "" : (*r)["reason"].text();
    // Keeps the rule that a failed tick carries a reason, so callers can log it as it is.
    if (!out.ok && out.reason.empty()) out.reason = "error";
    return out;
}

}  // namespace quorrel::compliance

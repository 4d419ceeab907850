#include "foundation/element_click.h"

#include "foundation/browser_wait.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <chrono>

namespace quorrel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPlainScriptClick = "arguments[0].click();";

// What lies over the middle of an element: "clear" (the element or its content), "closing" (a
// layer in its leaving motion, such as a dialog's wrap and mask or a menu after a pick), "popup"
// (an open dropdown menu, popover or tooltip the element is not part of: often one the resting
// pointer opened by hovering its trigger; a select's list opens by a click only and counts as
// covered) or "covered" (anything else).
constexpr const char* kCoverAtCentreJs = R"JS(
var el = arguments[0];
var popup = /(^|\s)ant-(dropdown|popover|tooltip)(\s|$)/;
var r = el.getBoundingClientRect();
var x = r.left + r.width / 2, y = r.top + r.height / 2;
if (y < 0 || x < 0 || y > window.innerHeight || x > window.innerWidth) {
  el.scrollIntoView({block: 'center', inline: 'nearest'});
  r = el.getBoundingClientRect();
  x = r.left + r.width / 2; y = r.top + r.height / 2;
}
var top = document.elementFromPoint(x, y);
if (!top || top === el || el.contains(top)) return 'clear';
var leaving = function (n) {
  var c = n.className;
  if (c && typeof c !== 'string') c = c.baseVal;
  return /(^|\s)[\w-]+-leave(\s|$)/.test(String(c || ''));
};
for (var n = top; n && n.nodeType === 1; n = n.parentElement) {
  if (leaving(n)) return 'closing';
  if (popup.test(String(n.className || '')) && !n.contains(el)) return 'popup';
  if (/(^|\s)ant-(modal|drawer)-wrap(\s|$)/.test(String(n.className || ''))) {
    var inner = n.querySelector('.ant-modal, .ant-drawer-content-wrapper');
    if (inner && leaving(inner)) return 'closing';
    // A wrap whose panel has already gone is hidden by the dialog's next render.
    if (!inner) return 'closing';
    var ps = window.getComputedStyle(inner), pr = inner.getBoundingClientRect();
    if (ps.display === 'none' || ps.visibility === 'hidden' || pr.width === 0 || pr.height === 0) return 'closing';
  }
}
return 'covered';
)JS";
// What lies over the element's centre, for the log: "tag.class…", with its leave motion if any.
constexpr const char* kDescribeCoverJs = R"JS(
var el = arguments[0], r = el.getBoundingClientRect();
var top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
if (!top || top === el || el.contains(top)) return '';
var out = [];
for (var n = top; n && n.nodeType === 1 && out.length < 4; n = n.parentElement) {
  var c = n.className; if (c && typeof c !== 'string') c = c.baseVal;
  out.push(n.tagName.toLowerCase() + (c ? '.' + String(c).trim().split(/\s+/).join('.') : ''));
}
return out.join(' < ');
)JS";
// Who takes the pointer at the middle of the element's box: "self" when that point lies in the
// view and the topmost element there is the element or part of it; "control" when the element
// takes no pointer events and what lies there belongs to the same control: an ancestor of it
// (the page's body and root aside, and one whose own ::before or ::after layer lies over its
// content, as a loading mask does), or a part of the same select, label or button; ""
// otherwise. Prepended to the two scripts below.
constexpr const char* kCentreOwnerFnJs = R"JS(
var el = arguments[0];
function maskLayer(n) {
  var sides = ['::before', '::after'];
  for (var i = 0; i < sides.length; i++) {
    var st = window.getComputedStyle(n, sides[i]);
    if (st.content && st.content !== 'none' && st.content !== 'normal' && st.display !== 'none' &&
        st.visibility !== 'hidden' && st.pointerEvents !== 'none' && (st.position === 'absolute' || st.position === 'fixed'))
      return true;
  }
  return false;
}
function sameControl(top) {
  if (window.getComputedStyle(el).pointerEvents !== 'none') return false;
  if (top !== document.body && top !== document.documentElement && top.contains(el)) return !maskLayer(top);
  var kinds = ['.ant-select', 'label', 'button'];
  for (var i = 0; i < kinds.length; i++) {
    var mine = el.closest(kinds[i]);
    if (mine && mine === top.closest(kinds[i])) return true;
  }
  return false;
}
function centreOwner() {
  var r = el.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) return '';
  var x = r.left + r.width / 2, y = r.top + r.height / 2;
  if (x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight) return '';
  var top = document.elementFromPoint(x, y);
  if (!top) return '';
  if (top === el || el.contains(top)) return 'self';
  return sameControl(top) ? 'control' : '';
}
)JS";
constexpr const char* kCentreOwnerBodyJs = "return centreOwner();";
// Scrolls the element, without motion, to the first alignment at which the pointer reaches it at
// its middle (a fixed bar or header covers it at one place and not at another), and answers who
// takes the pointer there; "" when no alignment does, the element then left centred.
constexpr const char* kScrollClearBodyJs = R"JS(
var owner = centreOwner();
if (owner) return owner;
var aligns = ['center', 'start', 'end', 'nearest'];
for (var i = 0; i < aligns.length; i++) {
  el.scrollIntoView({behavior: 'instant', block: aligns[i], inline: 'nearest'});
  owner = centreOwner();
  if (owner) return owner;
}
el.scrollIntoView({behavior: 'instant', block: 'center', inline: 'nearest'});
return '';
)JS";
// A point of the viewport to rest the pointer on while a popup it opened closes: the first of
// the viewport's corners and edge middles that lies on no popup layer and on no trigger of an
// open popup (antd marks a trigger "-open" while its popup shows). Null when every one does.
constexpr const char* kParkPointJs = R"JS(
var w = window.innerWidth, h = window.innerHeight;
var popup = /(^|\s)ant-(dropdown|popover|tooltip|select-dropdown|cascader-dropdown|picker-dropdown)(\s|$)/;
var open = /(^|\s)ant-[\w-]+-open(\s|$)/;
var points = [[2, 2], [w - 3, 2], [2, h - 3], [w - 3, h - 3], [Math.floor(w / 2), 2], [2, Math.floor(h / 2)]];
for (var i = 0; i < points.length; i++) {
  var p = points[i], t = document.elementFromPoint(p[0], p[1]), bad = !t;
  for (var n = t; n && n.nodeType === 1 && !bad; n = n.parentElement) {
    var c = n.className; if (c && typeof c !== 'string') c = c.baseVal;
    if (popup.test(String(c || '')) || open.test(String(c || ''))) bad = true;
  }
  if (!bad) return p;
}
return null;
)JS";
// The element's own click, watched. A select opens on the press of the pointer, not on a click
// event, so a script click may leave it as it was: the answer compares the select's open state
// (its marker and its combobox's aria-expanded), its shown selection and its search text before
// the click and two frames after it (a page that draws no frames is looked at on a timer). The
// focus a click gives the select is no answer. Outside a select nothing tells: "unknown".
constexpr const char* kScriptClickWatchedJs = R"JS(
const el = arguments[0], done = arguments[arguments.length - 1];
const ctl = el.closest('.ant-select');
if (!ctl) {
  el.click();
  return done('unknown');
}
const state = () => {
  const box = ctl.querySelector('[aria-expanded]');
  const shown = ctl.querySelector('.ant-select-selector');
  const input = ctl.querySelector('input');
  return [ctl.classList.contains('ant-select-open'), box ? box.getAttribute('aria-expanded') : '',
          shown ? shown.textContent : '', input ? input.value : ''].join('\u0001');
};
const before = state();
el.click();
const frame = (next) => {
  let ran = false;
  const once = () => { if (!ran) { ran = true; next(); } };
  window.requestAnimationFrame(once);
  window.setTimeout(once, 100);
};
frame(() => frame(() => done(!ctl.isConnected || state() !== before ? 'answered' : 'silent')));
)JS";

bool click_was_intercepted(const webdriver::Error& e) {
    return text::to_lower(e.describe()).find("element click intercepted") != std::string::npos;
}

}  // namespace

bool wait_for_cover_to_leave(webdriver::Session& session, const webdriver::Element& element, double seconds,
                             const std::function<void(double)>& sleep) {
    const auto until = browser_wait::deadline_after(seconds);
    bool parked = false;
    // A popup that has not begun to leave a while after the pointer went is one a click opened:
    // it stays, and the click goes on to its fallbacks.
    Clock::time_point popup_until{};
    while (true) {
        auto r = session.execute(kCoverAtCentreJs, {element});
        if (!r) return false;
        const std::string cover = r->text();
        if (cover == "clear") return true;
        if (cover == "popup" && parked && Clock::now() >= popup_until) return false;
        if (cover == "popup" && !parked) {
            // A hover popup stays while the pointer rests on its trigger, and a pointer click
            // would press the popup: the pointer moves off to a quiet point once.
            parked = true;
            popup_until = browser_wait::deadline_after(seconds / 2);
            auto point = session.execute(kParkPointJs);
            const Json& p = point ? point->json() : Json();
            if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) return false;
            if (!session.actions().move_to_point(p[0].get<int>(), p[1].get<int>()).perform()) return false;
            diag::info("ℹ️ 元素被弹出层遮挡，鼠标移开等待其关闭");
        } else if ((cover != "closing" && cover != "popup") || Clock::now() >= until) {
            return false;
        }
        const double pause = std::min(0.1, std::max(browser_wait::seconds_left(until), 0.0));
        if (sleep) sleep(pause);
        else browser_wait::pause_seconds(pause);
    }
}

webdriver::Result<ScriptClickAnswer> script_click_watched(webdriver::Session& session, const webdriver::Element& element) {
    auto r = session.execute_async(kScriptClickWatchedJs, {element});
    if (!r) return r.error();
    const std::string answer = r->text();
    if (answer == "silent") return ScriptClickAnswer::silent;
    if (answer == "answered") return ScriptClickAnswer::answered;
    return ScriptClickAnswer::unknown;
}

webdriver::Result<FoundClickOutcome> click_found_element(webdriver::Session& session, const webdriver::Element& el,
                                                          const FoundElementClick& how) {
    const auto effect_missing = [&] { return how.effect_missing && how.effect_missing(); };
    const auto effect_there = [&] { return how.effect_there && how.effect_there(); };
    // A click that reported success but missed what it was for is followed by the script click.
    const auto after_success = [&]() -> webdriver::Result<FoundClickOutcome> {
        if (effect_missing()) {
            if (auto r = session.execute(kPlainScriptClick, {el}); !r) return r.error();
            diag::info("✅ 使用 JavaScript 点击成功");
        }
        return FoundClickOutcome::clicked;
    };
    // The last resort, counted only when the page answered it (or nothing can tell).
    const auto script_click = [&]() -> webdriver::Result<FoundClickOutcome> {
        if (effect_there()) return FoundClickOutcome::clicked;
        auto answer = script_click_watched(session, el);
        if (!answer) return answer.error();
        if (*answer == ScriptClickAnswer::silent) {
            diag::warning("⚠️ JavaScript 点击未被响应：下拉框没有打开（它只在鼠标按下时打开）");
            return FoundClickOutcome::unanswered;
        }
        diag::info("✅ 使用 JavaScript 点击成功");
        return FoundClickOutcome::clicked;
    };

    auto clicked = el.click();
    // A dialog or menu in its closing animation still covers the page for a moment, and a hover
    // popup the resting pointer opened stays over it: the click waits for such a layer to leave
    // rather than land on it by the pointer fallback. Only these layers are waited for, so the
    // wait is generous: a busy page may take seconds to finish a motion.
    if (!clicked && clicked.error().kind != webdriver::ErrorKind::StaleElementReference && click_was_intercepted(clicked.error()) &&
        wait_for_cover_to_leave(session, el, how.cover_wait_seconds, how.sleep))
        clicked = el.click();
    if (clicked) {
        diag::info("✅ 点击成功");
        return after_success();
    }
    const webdriver::Error& err = clicked.error();
    if (err.kind == webdriver::ErrorKind::StaleElementReference) return err;
    const std::string t = text::to_lower(err.describe());
    if (t.find("interactable") == std::string::npos && t.find("not clickable") == std::string::npos &&
        !click_was_intercepted(err)) {
        diag::warning("⚠️ 常规点击失败: " + err.describe() + "，尝试使用 JavaScript...");
        return script_click();
    }

    if (auto cover = session.execute(kDescribeCoverJs, {el}); cover && !cover->text().empty())
        diag::info("ℹ️ 元素被遮挡: " + cover->text());
    // The element is never pressed at a point that belongs to something else: a pointer click
    // there would press the cover (a fixed save bar) and look done.
    static const std::string scroll_clear = std::string(kCentreOwnerFnJs) + kScrollClearBodyJs;
    static const std::string centre_owner = std::string(kCentreOwnerFnJs) + kCentreOwnerBodyJs;
    const auto owner = [&](const std::string& script) {
        auto r = session.execute(script, {el});
        return r ? r->text() : std::string();
    };
    std::string at = owner(scroll_clear);
    if (at == "self" && el.click()) {
        diag::info("✅ 点击成功");
        return after_success();
    }
    if (at != "control") {
        // A cover that leaves when the pointer comes (a hover shield) lets the pointer through;
        // the press follows only once the point is the element's.
        auto moved = session.actions().move_to(el).pause(std::chrono::milliseconds(200)).perform();
        at = moved ? owner(centre_owner) : std::string();
    }
    if (at == "control") diag::info("ℹ️ 元素不接收鼠标事件，在其中心按下（该处属于同一控件）");
    if (at == "self" || at == "control") {
        auto chain = session.actions().move_to(el).click().perform();
        if (chain) {
            diag::info("✅ 使用鼠标动作点击成功");
            return after_success();
        }
        diag::warning("⚠️ 鼠标动作点击失败: " + chain.error().describe());
    }
    diag::warning("⚠️ 元素仍被遮挡，尝试使用 JavaScript 点击元素本身...");
    return script_click();
}

}  // namespace quorrel

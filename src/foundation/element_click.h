#pragma once
// The click of an element already found, with the fallbacks of the element toolkit. The run's
// click (BrowserAutomation::click_element, which finds, scrolls and waits first) and the step
// editor's step test both click through it, so a step tried in the editor is clicked as the run
// clicks it.
//
// The chain: the native click. When something else would receive it, a layer in its closing
// motion or an open popup over the element is waited out (the pointer first moves off a hover
// popup) and the native click is tried again. Then the element is scrolled, without motion, to an
// alignment where it takes the pointer at its middle and clicked natively again; an element that
// takes no pointer events (a select's placeholder text) is pressed at its middle by the pointer
// when what lies there belongs to the same control (an ancestor of it, or a part of the same
// select, label or button), as a user presses it. A cover that leaves when the pointer comes lets
// the pointer through. The element is never pressed at a point that belongs to something else:
// the last resort is its own click by page script, and a select (which opens on the press, not on
// a click event) that does not answer that script click has not been clicked.
//
// Threads: any thread that may use the session; nothing is kept between calls.
#include "foundation/webdriver/webdriver.h"

#include <functional>
#include <string>

namespace quorrel {

struct FoundElementClick {
    // A pause of the given seconds; may throw to end the click (a stop request).
    std::function<void(double seconds)> sleep;
    // How long a closing layer or an open popup over the element is waited for.
    double cover_wait_seconds = 10;
    // After a click that reported success: true when what it was for is missing, so the script
    // click follows (a click that reached another element). Empty: never.
    std::function<bool()> effect_missing;
    // Before a fallback script click: true when what the click was for is there already, so no
    // script click follows (a toggle that a second click would switch back). Empty: never.
    std::function<bool()> effect_there;
};

enum class FoundClickOutcome {
    // The element got the click: native, by the pointer, or a script click the page answered (or
    // one whose answer cannot be told: a control that shows no open state).
    clicked,
    // Only a script click was left, and the select it belongs to did not answer it.
    unanswered,
};

// Clicks the element through the chain above, writing its lines to the diagnostic log. An error
// result for a stale element (the caller looks it up again) or a failed page command.
webdriver::Result<FoundClickOutcome> click_found_element(webdriver::Session& session, const webdriver::Element& element,
                                                          const FoundElementClick& how);

// How a script click of an element was answered: `unknown` for an element outside a select
// (nothing tells), `answered` when the select's open state, shown selection or search text
// changed, `silent` when none did.
enum class ScriptClickAnswer { answered, silent, unknown };
// The element's own click by page script, and what the page made of it within the next two
// frames.
webdriver::Result<ScriptClickAnswer> script_click_watched(webdriver::Session& session, const webdriver::Element& element);

// After an intercepted click: waits up to `seconds` while the layer over the element is one in
// its closing motion or an open popup (for which the pointer first moves off to a quiet point of
// the viewport, since a hover popup stays while the pointer rests on its trigger). True once
// nothing covers the element any more; false when another layer covers it or the waited one is
// still there at the end. `sleep` pauses between looks.
bool wait_for_cover_to_leave(webdriver::Session& session, const webdriver::Element& element, double seconds,
                             const std::function<void(double seconds)>& sleep);

}  // namespace quorrel

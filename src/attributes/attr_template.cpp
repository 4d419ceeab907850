/*
 * Picks the attribute template on the edit page by driving its select like a user: find the
 * select, open it, narrow the list by name, click the first entry. Each stage polls for up to
 * kLookupSec, because the page renders its parts after the previous action. The order matters, as
 * the name input and the options are looked for only once the select has been opened. The outcome
 * goes to the log and to one product_data key, which is set on success and erased on a reported
 * failure.
 */
#include "attributes/attr_template.h"

#include "engine/product_keys.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

#include <string>
#include <vector>

namespace quorrel::attributes {

using engine::AutomationEngine;
using engine::LogLevel;
using webdriver::Element;
using webdriver::Session;

namespace {

// How long a lookup waits for its element (the session's usual implicit wait).
constexpr double kLookupSec = 2.0;

// The class attribute is padded with spaces so that ant-select matches only as a whole word; a
// plain contains() would also accept ant-select-selector and other longer names.
const std::string kAntSelect = "div[contains(concat(' ',normalize-space(@class),' '),' ant-select ')]";
const std::string kPlaceholder = "span[contains(@class,'ant-select-selection-placeholder')]";

// Each path starts from the placeholder text and climbs to the nearest enclosing ant-select, since
// the later steps need the whole widget and not the text inside it. find_polled takes the paths in
// order, so an earlier one wins whenever it matches anything.
const std::vector<std::string>& template_select_xpaths() {
    static const std::vector<std::string> x = {
        "//" + kPlaceholder + "[contains(.,'产品属性模板')]/ancestor::" + kAntSelect + "[1]",
        "//" + kPlaceholder + "[contains(.,'引用模板')]/ancestor::" + kAntSelect + "[1]",
        "//div[contains(@class,'ant-select-selector')][.//" + kPlaceholder + "[contains(.,'产品属性模板')]]/ancestor::" +
            kAntSelect + "[1]",
    };
    return x;
}

const std::vector<std::string>& name_input_xpaths() {
    static const std::vector<std::string> x = {
        "//input[@placeholder='请输入模板名称']",
        "//input[contains(concat(' ',normalize-space(@class),' '),' ant-input ')][@placeholder='请输入模板名称']",
    };
    return x;
}

// Opens a select the way a pointer does: the selector box reacts to the mouse press.
const char* const kOpenSelectJs = R"JS(
var root = arguments[0];
root.scrollIntoView({block: 'center', inline: 'nearest'});
var target = root.querySelector('.ant-select-selector') || root;
['mousedown', 'mouseup', 'click'].forEach(function (t) {
  target.dispatchEvent(new MouseEvent(t, {bubbles: true, cancelable: true, view: window}));
});
return true;
)JS";

// The first option of an open dropdown: the first entry of its virtual list, else its first
// option element. Returns the text clicked, or null.
const char* const kClickFirstOptionJs = R"JS(
var dds = document.querySelectorAll('.ant-select-dropdown');
var open = [];
for (var i = 0; i < dds.length; i++)
  if (String(dds[i].className || '').indexOf('ant-select-dropdown-hidden') < 0) open.push(dds[i]);
function pick(el) { el.scrollIntoView({block: 'nearest'}); el.click(); return String(el.textContent || '').trim() || 'clicked'; }
for (var j = 0; j < open.length; j++) {
  var inner = open[j].querySelector('.rc-virtual-list-holder .rc-virtual-list-holder-inner');
  if (inner && inner.firstElementChild) return pick(inner.firstElementChild);
}
for (var k = 0; k < open.length; k++) {
  var o = open[k].querySelector('.ant-select-item-option');
  if (o) return pick(o);
}
return null;
)JS";

// The first element of the XPaths (in order) that exists, preferring a displayed copy; polled
// for up to kLookupSec. Empty when none came.
Element find_polled(AutomationEngine& engine, Session* d, const std::vector<std::string>& xpaths) {
    // The deadline is tested only after a full round over the paths, so at least one search is
    // made. A hidden match is still returned when its path has no displayed copy, and later paths
    // are then not tried.
    auto& clock = engine.clock();
    const double deadline = clock.now() + kLookupSec;
    while (true) {
        for (const auto& x : xpaths) {
            auto found = d->find_all(webdriver::By::xpath(x));
            if (!found || found->empty()) continue;
            for (const auto& el : *found) {
                auto shown = el.displayed();
                if (shown && *shown) return el;
            }
            return found->front();
        }
        // Expiry and an interrupted sleep both give an empty element, so callers can't tell them
        // apart.
        if (clock.now() >= deadline || !engine._sleep_interruptible(0.1, 0.05)) return {};
    }
}

}  // namespace

bool apply_product_attr_template_fast(AutomationEngine& engine) {
    const std::string applied_key(engine::product_keys::kAttrTemplateApplied);
    const std::string name = text::trim(engine._resolve_config_value_str("template_name"));
    engine.log("📋 引用属性信息模板" + (name.empty() ? std::string("（选首项）") : "：" + text::char_prefix(name, 40)),
               LogLevel::Info);
    // Erasing the key keeps a mark set by an earlier run from passing for success. The plain
    // "return false" exits below, taken when a pause is interrupted, skip this and leave the key
    // and the log alone.
    const auto fail = [&](const std::string& line) {
        engine.log(line, LogLevel::Error);
        engine.product_data.erase(applied_key);
        return false;
    };
    auto d = engine.driver();
    if (!d) return fail("❌ 浏览器未连接");
    // With no implicit wait, a search that finds nothing returns at once, so the polling loops
    // decide how long to wait. The scope object has to stay alive until the function ends.
    auto zero = engine._dom_probe_zero_implicit_wait();

    const Element select = find_polled(engine, d.get(), template_select_xpaths());
    if (select.empty()) return fail("  ❌ 未找到产品属性模板下拉");
    if (!engine._sleep_interruptible(0.04)) return false;
    if (!d->execute(kOpenSelectJs, {select})) return fail("  ❌ 未找到产品属性模板下拉");
    if (!engine._sleep_interruptible(0.1)) return false;

    if (!name.empty()) {
        const Element input = find_polled(engine, d.get(), name_input_xpaths());
        if (!input.empty()) {
            (void)input.click();
            if (!engine._sleep_interruptible(0.03)) return false;
            (void)input.send_keys(webdriver::keys::select_all_and_delete());
            (void)input.send_keys(name);
            // Gives the list time to react to the typed name; the click below takes whatever entry
            // is first at that moment.
            if (!engine._sleep_interruptible(0.12)) return false;
        }
    }

    auto& clock = engine.clock();
    const double deadline = clock.now() + kLookupSec;
    while (true) {
        auto r = d->execute(kClickFirstOptionJs);
        // The script returns null until an open dropdown has an entry, and text or the word
        // "clicked" after a click. A string is therefore proof of a click even for an entry
        // without text.
        if (r && r->json().is_string()) {
            engine.log("  ✅ 已选择属性信息模板", LogLevel::Success);
            engine.product_data[applied_key] = true;
            return true;
        }
        if (clock.now() >= deadline || !engine._sleep_interruptible(0.1, 0.05)) break;
    }
    return fail("  ❌ 未能选择属性信息模板选项");
}

}  // namespace quorrel::attributes

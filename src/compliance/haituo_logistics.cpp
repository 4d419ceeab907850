/*
 * Sets two parts of the page from configuration: checkboxes ticked by keyword, and a template
 * picked from a select. The checkbox run reads the whole group in one script, matches the labels
 * here, then clicks the boxes through the element references from that reading. The template run
 * scrolls to its section, finds the select, opens it and hands the visible dropdown to the shared
 * picking code, stopping with a warning when one of them is missing. The two runs share only the
 * engine and can be called in either order.
 */
#include "compliance/haituo_logistics.h"

#include "compliance/freight_select.h"
#include "compliance/page_lookup.h"
#include "foundation/ant_select.h"
#include "foundation/text_util.h"

#include <algorithm>

namespace quorrel::compliance {

using engine::LogLevel;

namespace {

// Starts at the marked required label and climbs to its form item, so checkbox groups of other
// form items do not match. The fallback path below drops the label and takes the first group
// within the sku-attrs area.
constexpr const char* kShipFromGroupXpath =
    "//span[contains(@class,'required') and contains(.,'发货地')]/ancestor::div[contains(@class,'ant-form-item')]"
    "//div[contains(@class,'checkbox-group')]";
constexpr const char* kShipFromFallbackXpath = "//div[contains(@class,'sku-attrs')]//div[contains(@class,'checkbox-group')]";

// Arguments: the group's two paths. The group (first match of the first path, else of the
// second) and its choices: text (title of the first span[title] and that span's text, else the
// label's text), box and whether it is ticked; null without a group.
constexpr const char* kGroupChoices = R"JS(
const first = (xp) => document.evaluate(xp, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
const group = first(arguments[0]) || first(arguments[1]);
if (!group) return null;
const out = [];
for (const l of group.querySelectorAll('label.checkbox-item')) {
  const s = l.querySelector('span[title]');
  let text = '';
  if (s) text = ((s.getAttribute('title') || '') + ' ' + (s.textContent || '')).trim();
  if (!text) text = (l.textContent || '').trim();
  const box = l.querySelector("input[type='checkbox']");
  out.push({text: text, box: box, checked: !!box && box.checked});
}
return {choices: out};
)JS";

// Ordered from specific to loose: a form item mentioning the template, then one found through its
// label element, and last a select in the section that has a search input. A new path belongs at
// the place its strictness gives it.
const std::vector<std::string> kFreightSelectXpaths{
    "//div[@id='packageInfo']//div[contains(@class,'ant-form-item')][.//*[contains(normalize-space(.),'运费模板')]]"
    "//div[contains(@class,'ant-select')]",
    "//div[@id='packageInfo']//label[contains(.,'运费模板')]/ancestor::div[contains(@class,'ant-form-item')]"
    "//div[contains(@class,'ant-select')]",
    "//div[@id='packageInfo']//div[contains(@class,'ant-select')][.//input[contains(@class,'ant-select-selection-search-input')]]"};

// Clicks the box by script and reads it back in the same round trip: the page has handled the
// click (and a refused tick has been undone) when click() returns.
bool click_box_ticked(Session* driver, const Element& box) {
    return script_flag(driver, "arguments[0].click(); return !!arguments[0].checked;", {box});
}

}  // namespace

// "CN, US，，UK" gives "CN", "US" and "UK": the pattern matches runs between separators, so doubled
// commas yield no part, and trimming removes the blank before "US".
std::vector<std::string> HaituoLogistics::split_ship_from_keywords(const std::string& value) {
    std::vector<std::string> out;
    for (const std::string& part : text::regex_find_all(value, "[^,，\\r\\n]+")) {
        std::string t = text::trim(part);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

bool HaituoLogistics::_run_haituo_ship_from_checkboxes(const Json&, double) {
    // The raw pointer comes from keep, which has to stay in scope as long as driver is used.
    auto keep = engine_.driver();
    Session* driver = keep.get();
    if (!driver) return false;
    const std::string raw = text::trim(engine_._resolve_config_value_str("ship_from_keywords"));
    if (raw.empty()) {
        engine_.log("  ⏭️ 未配置 ship_from_keywords");
        return true;
    }
    const std::vector<std::string> keywords = split_ship_from_keywords(raw);
    // A value made only of separators, such as ",，", is not empty after trimming but yields no
    // keyword, and it counts as nothing configured.
    if (keywords.empty()) return true;

    // The group and its choices in one script; only a missing group is looked up again, for the
    // look-up's error text.
    auto found = driver->execute(kGroupChoices, {std::string(kShipFromGroupXpath), std::string(kShipFromFallbackXpath)});
    // The script returns null when neither path finds a group, so a result that is no record means
    // a missing group as well as a failed call.
    if (!found || !found->is_record()) {
        std::string first_error = found ? "" : found.error().message;
        {
            // The group was just found missing, so this look-up, made only for its error text,
            // should not sit out the implicit wait.
            auto zero = engine_._dom_probe_zero_implicit_wait();
            auto again = driver->find(webdriver::By::xpath(kShipFromGroupXpath));
            if (!again) first_error = again.error().message;
        }
        engine_.log("  ⚠️ 未找到发货地复选区域: " + first_error, LogLevel::Warning);
        return false;
    }
    int hits = 0;
    {
        for (const auto& c : (*found)["choices"].items()) {
            const std::string label = c["text"].text();
            if (label.empty()) continue;
            const std::string lower = text::to_lower(label);
            const bool match = std::any_of(keywords.begin(), keywords.end(), [&](const std::string& k) {
                // The keyword is tried as written first, then with both sides lower-cased: "cn"
                // hits "CN Warehouse" through the second test.
                return label.find(k) != std::string::npos || lower.find(text::to_lower(k)) != std::string::npos;
            });
            auto box = c["box"].element();
            if (!match || !box) continue;
            // A ticked box counts without a click, because clicking it would untick it.
            if (c["checked"].truthy()) {
                ++hits;
                continue;
            }
            // A box that cannot be scrolled to is passed over, and the remaining choices still get
            // their turn.
            if (!scroll_to_centre(driver, *box)) continue;
            engine_.clock().sleep(0.06);
            // A tick counts only when the box reads ticked afterwards.
            if (click_box_ticked(driver, *box)) ++hits;
        }
    }
    if (hits > 0) {
        engine_.log("  ✅ 发货地已勾选 " + std::to_string(hits) + " 项", LogLevel::Success);
        return true;
    }
    engine_.log("  ⚠️ 未匹配到发货地选项，请检查关键词", LogLevel::Warning);
    return false;
}

std::optional<Element> HaituoLogistics::_find_haituo_freight_template_select(Session* driver) {
    if (!driver) return std::nullopt;
    return first_shown_of(driver, kFreightSelectXpaths);
}

bool HaituoLogistics::_run_haituo_logistics_settings(double) {
    auto keep = engine_.driver();
    Session* driver = keep.get();
    if (!driver) return false;
    (void)driver->execute(
        "const p = document.getElementById('packageInfo');"
        "if (p) p.scrollIntoView({block: 'center', behavior: 'instant'});"
        "return true;");
    engine_.clock().sleep(0.25);
    const std::string name = text::trim(engine_._resolve_config_value_str("shipping_template"));
    // An empty name sets both pick_first and fast in the pick below, so choosing the default
    // option is verified for 0.25 s per click, while a named template gets 2.0 s.
    const bool first = name.empty();
    if (first) engine_.log("  ℹ️ 运费模板未配置，将选择下拉首项");
    auto select = _find_haituo_freight_template_select(driver);
    if (!select) {
        engine_.log("  ⚠️ 未在 packageInfo 找到运费模板下拉", LogLevel::Warning);
        return false;
    }
    if (!_open_haituo_freight_select_dropdown(engine_, driver, *select)) {
        engine_.log("  ⚠️ 未能展开运费模板下拉框", LogLevel::Warning);
        return false;
    }
    // The open step also succeeds on aria-expanded alone, so the panel may still be absent here
    // and needs its own test.
    auto dropdown = engine_.page_widgets()._find_visible_ant_select_dropdown();
    if (!dropdown) {
        engine_.log("  ⚠️ 下拉已点击但未出现选项列表", LogLevel::Warning);
        return false;
    }
    return _pick_haituo_freight_template_option(engine_, driver, *dropdown, *select, name, first, "运费模板", first);
}

}  // namespace quorrel::compliance

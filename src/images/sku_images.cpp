/*
 * Decides whether the current product page has SKU variant pictures to treat, reads their sources
 * from the page, has them translated or their background replaced, and stores the outcome for
 * later steps. Steps meet through engine_.product_data: the gate reads the flags that collection
 * and detection leave there, so the collecting step has to come before the steps that use its
 * list. Collected lists go by position, an empty entry standing for a slot without a picture, and
 * trailing empty entries are cut. Row reads try the keyed walk of the SKU list first where it
 * applies and fall back to plain element lookups. The last method waits for dialogs to clear and
 * scrolls to the price area.
 */
#include "images/sku_images.h"

#include "engine/dynamic_value.h"
#include "foundation/text_util.h"
#include "images/image_module.h"
#include "images/main_image_rules.h"
#include "images/translate_images.h"
#include "sku/sku_page_scripts.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace quorrel::images {

using engine::LogLevel;
using webdriver::By;

namespace {

// A displayed match is read as a page with one price and stock input, but detection asks this
// after it has found no displayed variant picture, so a picture outweighs these inputs.
const std::vector<std::string> kNoSkuInputXpaths = {
    "//input[@placeholder='请输入零售价格']",
    "//input[contains(@placeholder,'请输入零售价格')]",
    "//input[@placeholder='请输入库存数量' and contains(@class,'input-number')]",
};
const char* const kBatchTableWrapXpath = "//div[contains(@class,'batch-table-wrap')]";
const char* const kSkuEditRowsXpath = "//div[@id='skuEditTable']//tbody//tr";
// Tried in order. The SKU list has to stay last, because collect_per_row compares with back() to
// know when to use the keyed walk.
const std::vector<std::string> kHaituoRowXpaths = {
    "//div[contains(@class,'batch-table-wrap')]//tbody//tr",
    "//div[contains(@class,'cur-table')]//tbody//tr",
    "//div[@id='skuEditTable']//tbody//tr",
};
// The leading dot keeps the search inside the row it is called on; a bare // would search the
// whole document and give every row the same pictures.
const char* const kPictureInRowXpath = ".//div[contains(@class,'single-image')]//img[@class='img-css']";
// Pictures anywhere in the SKU list, its windowed forms (rows outside a tbody) included.
const char* const kSkuListPictureXpath =
    "//div[@id='skuEditTable']//div[contains(@class,'single-image')]//img[@class='img-css']";
// Ends a walk that never reports done. With the 0.06 pause after each step, 400 steps add at most
// 24 seconds of sleeping to the time the scripts take.
constexpr int kSkuListWalkSteps = 400;

// The drawn rows of the SKU list (a render-container row out of view holds only its skeleton):
// key, whether the row has a picture slot, and its source; read in the same turn as the list
// walk's step (or the row shown) that follows it.
constexpr const char* kMountedRowPicturesJs = R"JS(
var pics = skuBodyRows().filter(function (r) {
  return r.getBoundingClientRect().height >= 2 && !!r.querySelector('input, select, textarea, img');
}).map(function (r) {
  var img = r.querySelector('div.single-image img.img-css');
  return {key: skuRowKey(r) || '', slot: !!img,
          src: img ? img.getAttribute('src') || '' : '', dataSrc: img ? img.getAttribute('data-src') || '' : ''};
});
)JS";

// Row i of the list whose row keys in order are arguments[0] brought on screen (the list
// scrolled toward it): {pics, shown}.
constexpr const char* kShowRowPicturesJs = R"JS(
var row = skuRowAt(arguments[0] || [], arguments[1]);
return {pics: pics, shown: !!row};
)JS";

// Render-container rows draw their fields only while on screen: when none is drawn, the first is
// brought on screen. 'none' without such rows, 'drawn' once a row shows its fields.
constexpr const char* kShowRenderRowsJs = R"JS(
var rows = document.querySelectorAll('tbody tr.render-container');
if (!rows.length) return 'none';
for (var i = 0; i < rows.length; i++) if (rows[i].querySelector('input, select, textarea, img')) return 'drawn';
rows[0].scrollIntoView({block: 'start', inline: 'nearest'});
return 'scrolled';
)JS";
// Applies to each undrawn row separately, so several rows that never draw add up: three of them
// can hold the walk for about 18 seconds.
constexpr double kRowShowWaitS = 6.0;

// A dialog wrapper blocks when it is neither hidden by class nor by style, has an opacity of at
// least 0.05 and measures at least 2 pixels each way, so one that has nearly faded out no longer
// counts. The price area needs only to exist in the document; whether it is visible is not tested.
constexpr const char* kPriceStageProbeJs = R"JS(
const wraps = Array.from(document.querySelectorAll('div.ant-modal-wrap'));
let blocking = false;
for (const w of wraps) {
  if (w.classList.contains('ant-modal-wrap-hidden')) continue;
  const cs = getComputedStyle(w);
  if (cs.display === 'none' || cs.visibility === 'hidden') continue;
  if (parseFloat(cs.opacity || '1') < 0.05) continue;
  const r = w.getBoundingClientRect();
  if (r.width < 2 || r.height < 2) continue;
  blocking = true; break;
}
const area = document.querySelector('#skuEditTable') || document.querySelector("input[placeholder='零售价']") ||
  document.querySelector("input[placeholder='请输入零售价格']") || document.querySelector('div.sku-attrs');
return {blocking: blocking, price: !!area};
)JS";

// Looks for the price area with the same selectors in the same order as the probe above; change
// both together, or the wait and the scroll may settle on different elements.
constexpr const char* kScrollPriceAreaJs = R"JS(
const area = document.querySelector('#skuEditTable') || document.querySelector("input[placeholder='零售价']") ||
  document.querySelector("input[placeholder='请输入零售价格']") || document.querySelector('div.sku-attrs');
if (area) area.scrollIntoView({block: 'center', inline: 'nearest', behavior: 'instant'});
return !!area;
)JS";

// Keeps the order given, so the main locator is tried before the fallback. Blank ones are dropped
// and equal ones merged after trimming: " //img " and "//img" give a single entry.
std::vector<std::string> locator_list(const std::string& a, const std::string& b) {
    std::vector<std::string> out;
    for (const auto& raw : {a, b}) {
        const std::string t = text::trim(raw);
        if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    }
    return out;
}

bool truthy_key(const Json& pd, const char* key) { return json::truthy(json::get_or_null(pd, key)); }

// The result is checked at two levels, the call's outcome and then the attribute's presence; a
// failure at either reads as an empty string.
std::string attribute_text(const webdriver::Element& el, const char* name) {
    auto v = el.attribute(name);
    return v && *v ? **v : "";
}

// The usable picture source of an img element ("" when it has none).
std::string element_source(const webdriver::Element& img);

// Counts the entries that hold a picture, which differs from size() once slots are kept: {"a", "",
// "b"} has three entries and two pictures.
int picture_count(const std::vector<std::string>& entries) {
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const std::string& s) { return !s.empty(); }));
}

// The slots up to the last one with a picture (nothing when none has one).
std::vector<std::string> up_to_last_picture(std::vector<std::string> entries) {
    while (!entries.empty() && entries.back().empty()) entries.pop_back();
    // Gaps before the last picture stay, since an entry's index stands for its slot: {"", "a", "",
    // ""} becomes {"", "a"}.
    return entries;
}

}  // namespace

// Built on the first call and kept for the life of the program, so callers may hold the reference
// and take iterators from separate calls.
const std::vector<std::string>& sku_variant_image_xpaths() {
    static const std::vector<std::string> x = {
        "//div[contains(@class,'batch-table-wrap')]//div[contains(@class,'single-image')]//img[@class='img-css']",
        "//div[contains(@class,'cur-table')]//tbody//tr//div[contains(@class,'single-image')]//img[@class='img-css']",
        "//div[@id='skuEditTable']//tbody//div[contains(@class,'single-image')]//img[@class='img-css']",
    };
    return x;
}

// data_src is looked at only when src is blank after trimming. Inline data: pictures, in upper or
// lower case, and the add-image placeholder give "". Lower-casing serves the prefix test alone;
// the source returned keeps its own case.
std::string usable_sku_picture_source(const std::string& src, const std::string& data_src) {
    std::string s = text::trim(src);
    if (s.empty()) s = text::trim(data_src);
    if (s.empty()) return "";
    if (text::to_lower(s).rfind("data:", 0) == 0) return "";
    if (is_add_image_placeholder_src(s)) return "";
    return s;
}

namespace {
std::string element_source(const webdriver::Element& img) {
    return usable_sku_picture_source(attribute_text(img, "src"), attribute_text(img, "data-src"));
}
}  // namespace

// ------------------------------------------------------------------------------ switch and mode

std::string SkuVariantImages::_get_sku_variant_image_mode() {
    // Three spellings fold into "whitebg", and a recognised mode wins over the two flags below.
    const std::string m = text::to_lower(text::trim(engine_._resolve_config_value_str("sku_variant_image_mode")));
    if (m == "whitebg" || m == "white_bg" || m == "cutout") return "whitebg";
    if (m == "translate") return "translate";
    // Reached when the mode text is blank or not recognised. With both flags on, the cutout wins
    // because it is asked first.
    if (engine_._config_flag_enabled("sku_variant_image_cutout_enabled")) return "whitebg";
    if (engine_._config_flag_enabled("sku_variant_image_translate_enabled")) return "translate";
    return "";
}

// Does not ask for the translation service's own switch, so with translate mode chosen and that
// switch off the flow still runs and stores the original picture links.
bool SkuVariantImages::_sku_variant_image_flow_active() {
    if (!engine_._config_flag_enabled("sku_variant_image_enabled")) return false;
    const std::string m = _get_sku_variant_image_mode();
    return m == "translate" || m == "whitebg";
}

bool SkuVariantImages::_should_use_sku_variant_image_translate() {
    return engine_._config_flag_enabled("sku_variant_image_enabled") && _get_sku_variant_image_mode() == "translate" &&
           engine_._config_flag_enabled("xiangji_image_translate_enabled");
}

bool SkuVariantImages::_should_use_sku_variant_image_cutout() {
    return engine_._config_flag_enabled("sku_variant_image_enabled") && _get_sku_variant_image_mode() == "whitebg";
}

// Reads the limit as 1 to 999. Blank text gives 6, or 1 when haituo() holds; "0" becomes 1 and
// "5000" becomes 999.
int SkuVariantImages::_get_sku_variant_image_max_count() {
    const std::string raw = text::trim(engine_._resolve_config_value_str("sku_variant_image_max_count"));
    if (raw.empty()) return haituo() ? 1 : 6;
    long long v = 6;
    const auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
    // from_chars stops at the first character that is not part of the number, so the end pointer
    // must be checked too: "12a" would otherwise pass as 12. Text that overflows also falls back
    // to 6.
    if (ec != std::errc() || p != raw.data() + raw.size()) v = 6;
    const int n = static_cast<int>(std::clamp<long long>(v, 1, 999));
    // n is at least 1 after the clamp, so under haituo() the outcome is 1 whatever the setting
    // says.
    return haituo() ? std::min(n, 1) : n;
}

// Takes the number of pictures, not of entries. Under haituo() the limit of 1 is met per row
// during collection, so no picture is cut here; otherwise 10 pictures with a limit of 6 give 6.
int SkuVariantImages::_sku_variant_image_max_process_count(int collected) {
    if (collected <= 0) return 0;
    if (haituo()) return collected;
    return std::min(collected, _get_sku_variant_image_max_count());
}

// ------------------------------------------------------------------------------ page reads

bool SkuVariantImages::any_displayed(const std::vector<std::string>& xpaths) {
    auto d = engine_.driver();
    if (!d) return false;
    // Held in a named local so that it lasts until the function returns; a discarded temporary
    // would be gone before the first lookup.
    auto zero = engine_._dom_probe_zero_implicit_wait();
    for (const auto& x : xpaths) {
        // The try sits inside the loop so that a throw on one XPath, for instance from an element
        // that left the page, still lets the next one be tested.
        try {
            auto found = d->find_all(By::xpath(x));
            if (!found) continue;
            for (const auto& el : *found) {
                auto shown = el.displayed();
                if (shown && *shown) return true;
            }
        } catch (const std::exception&) {
        }
    }
    return false;
}

// With keep_slots an img without a usable source adds an empty entry, so an index matches the
// slot's position among the elements considered. Hidden elements skipped by displayed_only add
// nothing. If reading throws midway, the entries gathered so far are returned.
std::vector<std::string> SkuVariantImages::sources_under(const std::string& xpath, bool displayed_only,
                                                         bool keep_slots) {
    std::vector<std::string> out;
    auto d = engine_.driver();
    if (!d) return out;
    auto zero = engine_._dom_probe_zero_implicit_wait();
    try {
        auto found = d->find_all(By::xpath(xpath));
        if (!found) return out;
        for (const auto& el : *found) {
            if (displayed_only) {
                auto shown = el.displayed();
                if (!shown || !*shown) continue;
            }
            const std::string s = element_source(el);
            if (!s.empty() || keep_slots) out.push_back(s);
        }
    } catch (const std::exception&) {
    }
    return out;
}

// Judges by the first node the XPath matches in document order. No match, an invalid XPath or a
// failed script all answer false, which sends the caller to its plain read.
bool SkuVariantImages::in_sku_list(const std::string& xpath) {
    auto d = engine_.driver();
    if (!d) return false;
    auto r = d->execute(
        "try { const n = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
        ".singleNodeValue; return !!(n && n.closest && n.closest('#skuEditTable')); } catch (e) { return false; }",
        {xpath});
    return r && r->truthy();
}

// Returns one entry per row key in list order, or nullopt when rows cannot be told apart by key,
// no row has a picture slot, or no keys were learnt. A list with slots but no pictures comes back
// as empty strings, which is why callers also check picture_count.
std::optional<std::vector<std::string>> SkuVariantImages::walk_sku_list_pictures() {
    auto d = engine_.driver();
    if (!d) return std::nullopt;
    // The SKU module's list walk learns the row keys in order, scrolling on by part of the view;
    // each of its steps first reads the mounted rows' pictures by key.
    const std::string body = std::string(kMountedRowPicturesJs) + "var walk = (function () {" +
                             sku::scripts::kSkuListWalkJs + "}).apply(null, arguments);\nreturn {pics: pics, walk: walk};";
    // The walk script runs in a function of its own because its return would otherwise end the
    // whole script before pics was handed back. apply passes the outer arguments on, so it still
    // sees the keys as arguments[0].
    const std::string step_js = sku::scripts::with_table_kit(body.c_str());
    // Sent with every step and replaced by the list that step returns, so what has been learnt so
    // far lives here between script calls.
    Json keys = Json::array();
    std::map<std::string, std::string> pictures;
    std::set<std::string> drawn;  // rows read while drawn, with or without a picture slot
    bool any_slot = false;
    // Merges one reading by key, since scrolled views can show the same row again; the latest
    // reading wins, even when it is empty. A row without a slot still counts as drawn, so the
    // second pass does not wait for it.
    const auto take = [&](const Json& out) {
        if (const Json& rows = json::get_or_null(out, "pics"); rows.is_array())
            for (const Json& row : rows) {
                const std::string key = json::to_text(json::get_or_null(row, "key"));
                if (key.empty()) continue;
                drawn.insert(key);
                if (!json::truthy(json::get_or_null(row, "slot"))) continue;
                any_slot = true;
                pictures[key] = usable_sku_picture_source(json::to_text(json::get_or_null(row, "src")),
                                                          json::to_text(json::get_or_null(row, "dataSrc")));
            }
    };
    for (int step = 0; step < kSkuListWalkSteps; ++step) {
        engine_._abort_if_stopped();  // a long list: the user's stop is heard between steps
        auto r = d->execute(step_js, {keys});
        // A failed step ends the walk but not the method: the rows known so far still go through
        // the second pass.
        if (!r || !r->json().is_object()) break;
        const Json& out = r->json();
        // Taken before the walk's own answer is looked at, so that the pictures of the final step
        // are kept as well.
        take(out);
        const Json& j = json::get_or_null(out, "walk");
        if (!j.is_object()) break;
        // Stored ahead of the done test, as the last step may bring keys that the second pass and
        // the final ordering need.
        if (j.contains("keys") && j["keys"].is_array()) keys = j["keys"];
        // Without keys a picture cannot be tied to its row, so whatever was read is dropped and
        // the caller reads by element position instead.
        if (json::truthy(json::get_or_null(j, "unkeyed"))) return std::nullopt;
        if (json::truthy(json::get_or_null(j, "done"))) break;
        engine_.clock().sleep(0.06);
    }
    // Rows the walk did not see drawn (render-container rows are known at once, out of view they
    // hold only their skeleton): each is brought on screen and read.
    const std::string show_js = sku::scripts::with_table_kit((std::string(kMountedRowPicturesJs) + kShowRowPicturesJs).c_str());
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string key = json::to_text(keys[i]);
        // Set anew for each row, so a slow row does not use up the time of those after it.
        const double until = engine_.clock().now() + kRowShowWaitS;
        // Rows already read skip the loop altogether. The script reads the pictures before it
        // moves the list, so a row brought on screen in one turn is read in a later one at the
        // earliest.
        while (drawn.count(key) == 0) {
            engine_._abort_if_stopped();
            auto r = d->execute(show_js, {keys, static_cast<int>(i)});
            if (!r || !r->json().is_object()) break;
            take(r->json());
            // The deadline is tested after the reading is merged, so each row that enters the loop
            // gets at least one try and a row read on the last try still counts.
            if (drawn.count(key) > 0 || engine_.clock().now() >= until) break;
            engine_.clock().sleep(0.05);
        }
        if (drawn.count(key) == 0)
            log("⚠️ SKU 表第 " + std::to_string(i + 1) + " 行未能滚动到屏幕上，其变种图未读取", LogLevel::Warning);
    }
    if (!any_slot || keys.empty()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& k : keys) {
        // A row that has no slot, or was never drawn, keeps its place as an empty entry: keys a,
        // b, c with pictures for a and c give {A, "", C}.
        auto it = pictures.find(json::to_text(k));
        out.push_back(it == pictures.end() ? "" : it->second);
    }
    return out;
}

// ------------------------------------------------------------------------------ detection and gate

bool SkuVariantImages::_detect_has_sku_variant_table() {
    // Asks the cheap sources first: the stored answer, then what the price step recorded, and only
    // then the page itself.
    auto& pd = engine_.product_data;
    // Stores every answer reached below, false included. Later calls return at the next test
    // without probing or logging again, so the key must be removed before the page is looked at
    // afresh.
    auto cache = [&](bool v, const std::string& line = "") {
        pd["has_sku_variant_table"] = v;
        if (!line.empty()) log(line);
        return v;
    };
    if (pd.contains("has_sku_variant_table")) return truthy_key(pd, "has_sku_variant_table");
    if (pd.contains("has_sku_price_table")) {
        const bool v = truthy_key(pd, "has_sku_price_table");
        return cache(v, v ? "" : "📦 无 SKU 模式（已提前检测），跳过 SKU 变种图流程");
    }
    if (truthy_key(pd, "_used_fallback_locator"))
        return cache(false, "📦 无 SKU 模式（价格采集已用备用定位），跳过 SKU 变种图流程");
    if (!engine_.browser || !engine_.driver()) return cache(false);
    if (any_displayed(sku_variant_image_xpaths())) return cache(true);
    if (any_displayed(kNoSkuInputXpaths))
        return cache(false, "📦 检测到无 SKU（单零售价/库存输入框），跳过 SKU 变种图流程");
    // Either a displayed batch table or at least two displayed SKU rows count as a variant table;
    // a single row does not.
    bool structure = any_displayed({kBatchTableWrapXpath});
    if (!structure) {
        auto d = engine_.driver();
        auto zero = engine_._dom_probe_zero_implicit_wait();
        int rows = 0;
        try {
            if (auto found = d->find_all(By::xpath(kSkuEditRowsXpath)))
                for (const auto& el : *found)
                    if (auto shown = el.displayed(); shown && *shown) ++rows;
        } catch (const std::exception&) {
        }
        structure = rows >= 2;
    }
    if (structure) {
        // Asked a second time because pictures may have appeared while the probes above ran.
        if (any_displayed(sku_variant_image_xpaths())) return cache(true);
        return cache(false, "📦 有 SKU 变种表结构但未发现图片槽位，跳过 SKU 变种图流程");
    }
    return cache(false, "📦 未检测到 SKU 变种图区域，跳过 SKU 变种图流程");
}

bool SkuVariantImages::_should_skip_sku_variant_table_step(const std::string& step_name) {
    if (_detect_has_sku_variant_table()) return false;
    log("⏭️ 跳过步骤【" + step_name + "】（当前链接无 SKU 变种表/变种图）");
    return true;
}

// Puts the whole flow into its finished state with nothing to upload. The skipped flag makes later
// flow steps leave early, and the table flag overrides an earlier true from detection.
void SkuVariantImages::_mark_sku_variant_flow_skipped(const std::string& reason) {
    auto& pd = engine_.product_data;
    pd["sku_variant_image_flow_skipped"] = true;
    pd["sku_variant_collect_done"] = true;
    pd["has_sku_variant_table"] = false;
    pd["sku_variant_uploaded_image_urls"] = Json::array();
    if (!reason.empty()) log("📦 " + reason);
}

// Accepts an array or newline-separated text. Blank entries are dropped, so positions here no
// longer match rows: ["A", "", "C"] gives {"A", "C"}. Array items that are not strings are turned
// into their JSON text.
std::vector<std::string> SkuVariantImages::_get_sku_variant_upload_url_list() {
    std::vector<std::string> out;
    const Json& v = json::get_or_null(engine_.product_data, "sku_variant_uploaded_image_urls");
    auto add = [&](const std::string& s) {
        const std::string t = text::trim(s);
        if (!t.empty()) out.push_back(t);
    };
    if (v.is_array()) {
        for (const auto& e : v)
            if (!e.is_null()) add(e.is_string() ? e.get<std::string>() : e.dump());
    } else if (v.is_string()) {
        for (const auto& line : text::split(v.get<std::string>(), "\n")) add(line);
    }
    return out;
}

// Returns true when the step should be skipped. The table flag settles the matter alone when set,
// and a step with neither flag always runs.
bool SkuVariantImages::_should_skip_sku_variant_image_step(const Json& step, const std::string& action,
                                                           const std::string& step_name) {
    auto& pd = engine_.product_data;
    if (json::truthy(json::get_or_null(step, "skip_unless_sku_variant_table")))
        return _should_skip_sku_variant_table_step(step_name);
    if (!json::truthy(json::get_or_null(step, "skip_unless_sku_variant_image_flow"))) return false;
    if (!_sku_variant_image_flow_active()) {
        log("⏭️ 跳过步骤【" + step_name + "】（未启用 SKU 图处理或未勾选翻译/抠图）");
        return true;
    }
    // Skips without a line of its own.
    if (truthy_key(pd, "sku_variant_image_flow_skipped")) return true;
    if (action == "变种SKU图采集并处理" || action == "变种SKU图采集并象寄翻译") {
        const auto locators =
            locator_list(engine::value::setting_text(json::get_or_null(step, "locator")),
                         engine::value::setting_text(json::get_or_null(step, "fallback_locator")));
        bool found = false;
        // The step's own locators replace the built-in places rather than adding to them, except
        // in the case handled below.
        std::vector<std::string> places = locators.empty() ? sku_variant_image_xpaths() : locators;
        // The sea-hosted collection reads the rows wherever they show their pictures (the batch
        // table or the SKU list), whatever the step points at.
        if (haituo() && !locators.empty()) {
            places.insert(places.end(), sku_variant_image_xpaths().begin(), sku_variant_image_xpaths().end());
            places.push_back(kSkuListPictureXpath);
        }
        for (const auto& x : places)
            if (!sources_under(x, true).empty()) {
                found = true;
                break;
            }
        if (!found) {
            // Marking the flow here is what lets the later upload steps stop at the skipped test
            // above without searching the page.
            _mark_sku_variant_flow_skipped("本链接无 SKU 变种图槽位或可采图片，跳过后续变种图批量传图步骤");
            log("⏭️ 跳过步骤【" + step_name + "】（无 SKU 变种图）");
            return true;
        }
        return false;
    }
    // Once collection has run, its stored list decides and the page is not asked again.
    if (truthy_key(pd, "sku_variant_collect_done")) {
        if (_get_sku_variant_upload_url_list().empty()) {
            log("⏭️ 跳过步骤【" + step_name + "】（SKU 变种图 URL 为空）");
            _mark_sku_variant_flow_skipped();
            return true;
        }
        return false;
    }
    // Reached by a step that is not a collecting one while no collection has been recorded; the
    // detection, possibly stored earlier, decides.
    if (!_detect_has_sku_variant_table()) {
        log("⏭️ 跳过步骤【" + step_name + "】（当前链接无 SKU 变种表/变种图）");
        _mark_sku_variant_flow_skipped();
        return true;
    }
    return false;
}

// ------------------------------------------------------------------------------ collection

void SkuVariantImages::show_render_rows() {
    auto d = engine_.driver();
    if (!d) return;
    // Polls while the script reports that it had to scroll. Drawn rows, a page without such rows,
    // a failed script or the deadline all end it, and the caller then reads whatever is there.
    const double until = engine_.clock().now() + kRowShowWaitS;
    for (;;) {
        auto r = d->execute(kShowRenderRowsJs);
        const std::string state = r ? json::to_text(r->json()) : "";
        if (state != "scrolled" || engine_.clock().now() >= until) return;
        engine_.clock().sleep(0.05);
    }
}

std::vector<std::string> SkuVariantImages::collect_by_locators(const std::string& locator,
                                                                const std::string& fallback_locator) {
    // Has to come before the lookups: rows that are not drawn hold no img elements to find.
    show_render_rows();
    for (const auto& x : locator_list(locator, fallback_locator)) {
        // Hidden elements are included and empty slots kept, so that positions match the slots; a
        // locator that yields slots but no picture passes the turn to the next one.
        auto found = sources_under(x, false, true);
        if (picture_count(found) == 0) continue;
        // Pictures in the SKU list are read row by row: a windowed list holds only the rows in view.
        if (in_sku_list(x))
            if (auto rows = walk_sku_list_pictures(); rows && picture_count(*rows) > 0) return up_to_last_picture(*rows);
        // Used for pictures outside the SKU list, and also when the keyed walk gave up or found no
        // picture.
        return up_to_last_picture(found);
    }
    return {};
}

std::vector<std::string> SkuVariantImages::_collect_sku_variant_image_urls_from_page(const std::string& locator,
                                                                                      const std::string& fallback_locator,
                                                                                      double) {
    if (!engine_.browser || !engine_.driver()) return {};
    auto found = collect_by_locators(locator, fallback_locator);
    if (!found.empty()) return found;
    // One repeat after a pause, for a page that had not filled in its pictures at the first look.
    engine_.clock().sleep(second_pass_pause);
    return collect_by_locators(locator, fallback_locator);
}

std::vector<std::string> SkuVariantImages::collect_per_row() {
    // Not tested for null here; the caller returns early when there is no driver.
    auto d = engine_.driver();
    auto zero = engine_._dom_probe_zero_implicit_wait();
    for (const auto& rows_xpath : kHaituoRowXpaths) {
        // The SKU list's rows by key, windowed lists included.
        if (rows_xpath == kHaituoRowXpaths.back())
            if (auto rows = walk_sku_list_pictures(); rows && picture_count(*rows) > 0) return up_to_last_picture(*rows);
        std::vector<std::string> out;
        try {
            auto rows = d->find_all(By::xpath(rows_xpath));
            if (!rows) continue;
            for (const auto& row : *rows) {
                auto shown = row.displayed();
                if (!shown || !*shown) continue;
                auto imgs = row.find_all(By::xpath(kPictureInRowXpath));
                // Rows without a picture slot add no entry, so in this read an index counts the
                // displayed rows that have one.
                if (!imgs || imgs->empty()) continue;
                // A row whose slot has no picture keeps its place with an empty entry.
                std::string first;
                // Stops at the first usable source, which is what holds each row to one picture.
                for (const auto& img : *imgs) {
                    first = element_source(img);
                    if (!first.empty()) break;
                }
                out.push_back(first);
            }
        } catch (const std::exception&) {
        }
        // The first layout with at least one picture wins, and rows read before a throw still
        // count.
        if (picture_count(out) > 0) return up_to_last_picture(out);
    }
    return {};
}

std::vector<std::string> SkuVariantImages::_collect_haituo_sku_variant_image_urls(const std::string& locator,
                                                                                   const std::string& fallback_locator,
                                                                                   double) {
    if (!engine_.browser || !engine_.driver()) return {};
    std::vector<std::string> out;
    // Each pass tries the rows first and the step's locators second; the pause comes before the
    // second pass only, and a first pass with pictures ends the loop.
    for (int pass = 0; pass < 2 && out.empty(); ++pass) {
        if (pass == 1) engine_.clock().sleep(second_pass_pause);
        out = collect_per_row();
        if (out.empty()) out = collect_by_locators(locator, fallback_locator);
    }
    if (!out.empty()) log("ℹ️ 海托 SKU 图：按变种行采集 " + std::to_string(out.size()) + " 张（每行最多 1 张）");
    return out;
}

// Returns true on every path: a disabled flow or a page without pictures counts as a finished
// step, not a failed one.
bool SkuVariantImages::_run_sku_variant_image_collect_and_process(const Json& step, const std::string& step_name) {
    auto& pd = engine_.product_data;
    log("📦 【" + step_name + "】开始…");
    if (!_sku_variant_image_flow_active()) {
        log("⏭️ 【" + step_name + "】未启用 SKU 图处理或未选择翻译/抠图换背景");
        return true;
    }
    const std::string mode = _get_sku_variant_image_mode();
    // When this is false in translate mode nothing is sent out, and the originals are stored as
    // collected.
    const bool translate = mode == "translate" && engine_._config_flag_enabled("xiangji_image_translate_enabled");
    const bool cutout = mode == "whitebg";
    if (mode == "translate" && !translate)
        log("⚠️ 已选 SKU 图翻译但未开启象寄总开关，将使用原图链接", LogLevel::Warning);
    if (!mode.empty() && !translate && !cutout)
        log("⚠️ SKU 图处理模式「" + mode + "」无法执行，将使用原图链接", LogLevel::Warning);

    const std::string locator = engine::value::setting_text(json::get_or_null(step, "locator"));
    const std::string fallback = engine::value::setting_text(json::get_or_null(step, "fallback_locator"));
    // 8 also applies when wait_time is missing, not a number or 0.
    double wait = 8;
    if (const Json& w = json::get_or_null(step, "wait_time"); w.is_number() && w.get<double>() != 0) wait = w.get<double>();
    const auto collected = haituo() ? _collect_haituo_sku_variant_image_urls(locator, fallback, wait)
                                    : _collect_sku_variant_image_urls_from_page(locator, fallback, wait);
    // Set as soon as collection ends, so that later steps are judged by the stored list instead of
    // by detection.
    pd["sku_variant_collect_done"] = true;
    if (collected.empty()) {
        _mark_sku_variant_flow_skipped("未采集到变种 SKU 图，跳过后续变种图批量传图步骤");
        log("⏭️ 【" + step_name + "】未采集到可处理图片，后续变种图步骤将自动跳过");
        return true;
    }
    // One entry per row: a row without a picture keeps an empty entry, so that each treated
    // picture is written back onto its own row.
    const int total = picture_count(collected);
    log("✅ 已采集 " + std::to_string(total) + " 张变种 SKU 原图（按 DOM 顺序，不去重）", LogLevel::Success);
    // Limits the treatment, not the list: with 10 pictures and a limit of 6, the first 6 may be
    // treated and the other 4 stay in the result as originals.
    const int m = _sku_variant_image_max_process_count(total);
    if (m < total)
        log("ℹ️ SKU 变种图最多处理 " + std::to_string(_get_sku_variant_image_max_count()) + " 张：本次处理 " +
            std::to_string(m) + "/" + std::to_string(total) + " 张，其余 " + std::to_string(total - m) + " 张保留原图");
    std::vector<std::string> result = collected;
    if (translate || cutout) {
        // The first m pictures; entries that are not web addresses keep their row but are never
        // uploaded anywhere.
        std::vector<size_t> web_pos;
        // Runs parallel to web_pos: web[k] came from row web_pos[k].
        std::vector<std::string> web;
        int taken = 0;
        for (size_t i = 0; i < collected.size() && taken < m; ++i) {
            if (collected[i].empty()) continue;
            // Counted before the address test, so an entry that is not a web address uses up part
            // of the limit. With m = 2 and the entries empty, web picture, blob picture, web
            // picture, only the entry at index 1 is sent and the last one stays as it was.
            ++taken;
            const std::string lower = text::to_lower(collected[i]);
            if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("//", 0) == 0) {
                web_pos.push_back(i);
                web.push_back(collected[i]);
            }
        }
        std::vector<std::string> treated;
        // With nothing to send, neither service is called.
        if (web.empty()) treated = {};
        else if (translate)
            treated = module_.translator()._apply_xiangji_urls_with_ocr_precheck(
                web, "象寄SKU变种图翻译", "SKU变种图", nullptr, module_.translator()._main_ocr_precheck_enabled());
        else
            treated = module_.bg_replace()._apply_sku_whitebg_urls(web);
        // Relies on the services answering in the order of web. A shorter answer leaves the
        // remaining rows with their originals, and surplus entries are ignored.
        for (size_t k = 0; k < web_pos.size() && k < treated.size(); ++k) result[web_pos[k]] = treated[k];
    }
    // Stored with its empty entries, so that an index in this list still names the row.
    pd["sku_variant_uploaded_image_urls"] = result;
    log("✅ 已写入 sku_variant_uploaded_image_urls：" + std::to_string(picture_count(result)) + " 条",
        LogLevel::Success);
    return true;
}

// ------------------------------------------------------------------------------ price stage

void SkuVariantImages::_prepare_price_stage_after_sku_variant_images() {
    auto d = engine_.driver();
    if (!engine_.browser || !d) return;
    log("⏳ 变种图处理完成，等待弹窗关闭并定位价格区…");
    auto& clock = engine_.clock();
    // Running out of time is not an error: the scroll below is tried anyway.
    const double deadline = clock.now() + 4.0;
    while (clock.now() < deadline) {
        // A stopped run leaves at once, without scrolling or reporting the area as ready.
        if (!engine_.is_running) return;
        auto r = d->execute(kPriceStageProbeJs);
        if (!r || !r->json().is_object()) break;
        const Json& j = r->json();
        // Goes on once no dialog blocks, or earlier if the price area exists even though a dialog
        // is still showing. A failed probe ends the wait as well.
        if (!json::truthy(json::get_or_null(j, "blocking")) || json::truthy(json::get_or_null(j, "price"))) break;
        clock.sleep(0.08);
    }
    (void)d->execute(kScrollPriceAreaJs);
    (void)engine_._sleep_interruptible(0.12);
    log("✅ 价格与库存区已就绪", LogLevel::Success);
}

}  // namespace quorrel::images

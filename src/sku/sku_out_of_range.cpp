// Out-of-range page values rewritten in place (weights above 500 kg, stock outside 1..999999,
// package sizes outside 0.01..700 cm) and the per-product snapshots of what the page carried
// before anything was written, which the step gates ask under the link priority.
#include "sku/sku_module.h"
#include "sku/sku_text.h"

#include "engine/dynamic_value.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/text_util.h"
#include "sku/sku_packaging_scripts.h"

#include <set>

namespace quorrel::sku {

using engine::LogLevel;

namespace {

using sku_text::kAxes;

// A missing or null property reads as "", and a value that is not a string is turned into text, so
// the callers can trim and parse the result without checking its type.
std::string element_value(const Element& el) {
    auto v = el.property("value");
    if (!v || v->is_null()) return "";
    return v->is_string() ? v->get<std::string>() : json::to_text(*v);
}

// The probe's answer; a page error counts as the fallback (a stop still ends the run).
template <class T, class F>
T probe_or(T fallback, F&& probe) {
    // Handlers are tried in order, so a stop is caught and rethrown before the broader handler can
    // turn it into the fallback.
    try {
        return probe();
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception&) {
        return fallback;
    }
}

// Drops blanks anywhere in the text, not just at the ends, so "1 200" is parsed as "1200".
std::optional<double> number_ignoring_spaces(const std::string& s) {
    std::string t;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') t.push_back(c);
    const auto n = engine::value::to_number(Json(t));
    // Infinity would pass the "over the limit" comparison and NaN would fail every comparison, so
    // both count as no number.
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return n;
}

}  // namespace

// ---------------------------------------------------------------- corrections

bool SkuModule::_fix_page_weight_over_link_limit_on_page(double wait) {
    // Does nothing unless link priority decides the weight. The result is true as soon as one
    // write succeeds, so it does not promise that every weight was corrected.
    if (!link_weight_priority() || !e_.browser || e_.driver() == nullptr) return false;
    bool fixed = false;
    if (e_.mode_key == "self") {
        // The label serves only the log. Locators are handled one after another and each reads the
        // page afresh, so an input that also matches a later one is judged by its corrected value.
        const std::pair<const char*, const char*> locators[] = {
            {"//input[@id='form_item_grossWeight']", "包装后重量"},
            {"//input[@placeholder='请输入重量' and contains(@class,'input-number')]", "无SKU重量"},
            {"//input[@placeholder='请输入重量' and contains(@class,'ant-input-status-error')]", "无SKU重量"},
        };
        for (const auto& [xp, label] : locators) {
            std::optional<std::string> over;
            {
                // The guard lives only in this block, so the probe does not wait for absent inputs
                // and the write below runs after it is gone.
                auto zero = e_._dom_probe_zero_implicit_wait();
                for (const auto& el : e_.dom_probes()._find_visible_elements_by_xpath(xp, 0, true)) {
                    const std::string v = text::trim(element_value(el));
                    const auto n = number_ignoring_spaces(v);
                    // The comparison is strict: exactly 500 stays, 500.5 is replaced. The first
                    // hit ends the search, which gives at most one write per locator.
                    if (n && *n > LINK_PRIORITY_MAX_WEIGHT_KG) {
                        over = v;
                        break;
                    }
                }
            }
            if (!over) continue;
            e_.log(std::string("⚠️ 优先原链接：修正") + label + " " + *over + " kg → 499.99 kg", LogLevel::Warning);
            if (e_.browser->input_text(Locator::by_xpath(xp), "499.99", wait, true, false)) fixed = true;
        }
    }
    std::vector<std::string> xps = _sku_table_weight_xpaths_ordered();
    // The parentheses make position() count over the whole result, so this takes the first 50
    // matches in the document and not 50 under each parent.
    xps.push_back("(//input[@name='variationWeight'])[position() <= 50]");
    auto d = e_.driver();
    // The limit and the replacement go in as arguments, and the number the script returns is taken
    // as the count of rows changed.
    auto r = d->execute(scripts::with_native_set(scripts::kFixSkuWeightsOverLimitJs),
                        {Json(xps), LINK_PRIORITY_MAX_WEIGHT_KG, std::string("499.99")});
    // A failed script is only logged; a form weight corrected above still makes the method return
    // true.
    if (!r) {
        e_.log("⚠️ SKU 表重量超限修正 JS 失败: " + r.error().describe(), LogLevel::Warning);
    } else if (const auto n = engine::value::to_number(r->json()); n && *n > 0) {
        e_.log("✅ SKU 表重量超限修正：" + std::to_string(static_cast<int>(*n)) + " 行已改为 499.99 kg",
               LogLevel::Success);
        fixed = true;
    }
    return fixed;
}

// Replaces bad stock values with the unified stock when the page's own stock has priority. An
// empty or "0" fallback is refused up front, because writing it would swap one unusable value for
// another.
bool SkuModule::_fix_page_stock_out_of_platform_range_for_link_priority(const std::string& fallback_stock) {
    if (e_._stock_priority_normalized() != "link") return false;
    const std::string fb = _platform_stock_str_for_write(fallback_stock);
    if (fb.empty() || fb == "0" || !e_.browser || e_.driver() == nullptr) return false;
    std::vector<std::string> xps = SKU_TABLE_STOCK_XPATHS();
    for (const auto& xp : _no_sku_stock_input_xpaths()) xps.push_back(xp);
    // The table and no-SKU locators can match the same input. Keeping element ids across all of
    // them means an input is judged, logged and written once.
    std::set<std::string> seen;
    bool wrote = false;
    auto zero = e_._dom_probe_zero_implicit_wait();
    for (const auto& xp : xps) {
        // A locator whose elements cannot be read is skipped.
        probe_or(0, [&] {
            for (const auto& el : e_.dom_probes()._find_visible_elements_by_xpath(xp, 0, true)) {
                if (!seen.insert(el.id()).second) continue;
                const std::string raw = text::trim(element_value(el));
                // This is a correction and not a fill: empty inputs stay empty, and values that
                // may be kept are left alone.
                if (raw.empty() || _link_priority_stock_ok_to_keep(raw)) continue;
                const auto n = _parse_stock_quantity(raw);
                // Picks only the wording of the log. A quantity of 1000000 is reported as over the
                // maximum, while text that does not parse is reported as invalid; both get the
                // same fallback.
                if (n && *n > PLATFORM_STOCK_MAX)
                    e_.log("⚠️ 优先原链接：库存 " + raw + " 超过平台上限（1~999999），改用统一库存 " + fb, LogLevel::Warning);
                else
                    e_.log("⚠️ 优先原链接：库存 " + raw + " 无效（1~999999），改用统一库存 " + fb, LogLevel::Warning);
                if (e_.dom_probes()._input_gform_value(el, fb, 0.05)) wrote = true;
            }
            // probe_or needs a value to return; this one is ignored, and the outcome travels
            // through wrote.
            return 0;
        });
    }
    return wrote;
}

// Returns the number of cells clamped. Zero can also mean no driver, a failed script or an answer
// that is not a number, so callers cannot read it as proof that the table is in range.
int SkuModule::_fix_sku_table_package_dims_out_of_range_on_page() {
    auto d = e_.driver();
    if (d == nullptr) return 0;
    auto r = d->execute(scripts::with_native_set(scripts::kFixSkuDimsOutOfRangeJs), {PACKAGE_DIM_MIN_CM, PACKAGE_DIM_MAX_CM});
    if (!r) {
        e_.log("⚠️ SKU 表包装尺寸超限修正 JS 失败: " + r.error().describe(), LogLevel::Warning);
        return 0;
    }
    const auto n = engine::value::to_number(r->json());
    const int fixed = n ? static_cast<int>(*n) : 0;
    if (fixed > 0)
        e_.log("✅ SKU 表包装尺寸超限修正：" + std::to_string(fixed) + " 格已钳制到 0.01~700 cm", LogLevel::Success);
    return fixed;
}

bool SkuModule::_fix_page_package_dims_out_of_range_on_page(double wait) {
    // Hosted mode has only the SKU table to correct. Otherwise the packaging form comes first,
    // then the inputs found by placeholder, then the table.
    if (hosted()) {
        const bool fixed = _fix_sku_table_package_dims_out_of_range_on_page() > 0;
        if (fixed) e_.log("✅ 已修正 SKU 表超限包装尺寸", LogLevel::Success);
        return fixed;
    }
    if (!e_.browser || e_.driver() == nullptr) return false;
    bool fixed = false;
    {
        auto zero = e_._dom_probe_zero_implicit_wait();
        auto& probes = e_.dom_probes();
        // On the ancestor axis [1] means the nearest form item, which ties the search to this
        // label's own row. The exclusions keep number inputs and the 长/宽/高 placeholders out, since
        // the loop below takes the position as the axis.
        const std::string form_xp =
            "//div[@id='packageInfo']//label[contains(normalize-space(.),'包装后尺寸') or @title='包装后尺寸']"
            "/ancestor::div[contains(@class,'ant-form-item')][1]//div[contains(@class,'flex-y-center')]"
            "//input[@type='text' and contains(@class,'ant-input') and not(contains(@class,'input-number')) and "
            "not(@placeholder='长') and not(@placeholder='宽') and not(@placeholder='高')]";
        const auto inputs = probes._find_visible_elements_by_xpath(form_xp, 3, true);
        for (size_t i = 0; i < inputs.size() && i < 3; ++i) {
            const auto n = _parse_cm_dimension_float(element_value(inputs[i]));
            // Both bounds are allowed values: 0.01 and 700 stay, 700.5 is rewritten. Text that
            // does not parse, such as an empty box, is not touched here.
            if (!n || (*n >= PACKAGE_DIM_MIN_CM && *n <= PACKAGE_DIM_MAX_CM)) continue;
            const auto text = _normalize_cm_dimension_str_for_fill(element_value(inputs[i]), std::string("包装") + kAxes[i]);
            if (text && probes._fill_ant_controlled_input_element(inputs[i], *text)) fixed = true;
        }
        for (int i = 0; i < 3; ++i) {
            const std::string xp =
                std::string("//input[@placeholder='") + kAxes[i] + "' and contains(@class,'input-number')]";
            for (const auto& el : probes._find_visible_elements_by_xpath(xp, 0, true)) {
                const auto n = _parse_cm_dimension_float(element_value(el));
                if (!n || (*n >= PACKAGE_DIM_MIN_CM && *n <= PACKAGE_DIM_MAX_CM)) continue;
                const auto text = _normalize_cm_dimension_str_for_fill(element_value(el));
                if (text && e_.browser->input_text(Locator::by_xpath(xp), *text, wait, true, false)) fixed = true;
                // At most one write per axis: the search ends at the first out-of-range value,
                // whether or not the write succeeded.
                break;
            }
        }
    }
    if (_fix_sku_table_package_dims_out_of_range_on_page() > 0) fixed = true;
    if (fixed) e_.log("✅ 已修正页面超限包装尺寸", LogLevel::Success);
    return fixed;
}

// ---------------------------------------------------------------- snapshots

void SkuModule::_reset_link_priority_page_prefill_snapshots() {
    // Null means "not asked yet". Until this runs, the two snapshot methods below keep giving the
    // answers taken from the earlier page state.
    e_._link_priority_page_weight_prefill = nullptr;
    e_._link_priority_page_dimensions_prefill = nullptr;
}

// The first call reads the page and stores the answer in the engine; later calls return it even if
// the page has changed. A stored false is not null, so it is kept too. The first call therefore
// has to come before any step writes a weight.
bool SkuModule::_link_priority_snapshot_has_weight() {
    auto& snap = e_._link_priority_page_weight_prefill;
    if (snap.is_null()) snap = _page_first_row_has_variation_weight();
    return engine::value::truthy(snap);
}

// Caches in the same way as the weight snapshot, so it too must first be asked before sizes are
// written.
bool SkuModule::_link_priority_snapshot_has_dimensions() {
    auto& snap = e_._link_priority_page_dimensions_prefill;
    if (snap.is_null()) snap = _page_prefill_dimensions_complete_for_link_skip();
    return engine::value::truthy(snap);
}

bool SkuModule::_page_first_row_has_variation_weight() {
    if (!e_.browser) return false;
    return probe_or(false, [&] {
        // Only the first match is judged. A missing input or a page error counts as no weight.
        const auto el = e_.browser->find_element_safe(Locator::by_xpath("//input[@name='variationWeight']"), 2, false);
        return el && _link_priority_weight_ok_to_skip(element_value(*el));
    });
}

bool SkuModule::_page_first_row_has_variation_dimensions() {
    if (!e_.browser) return false;
    return probe_or(false, [&] {
        for (const char* name : {"variationLength", "variationWidth", "variationHeight"}) {
            const auto el =
                e_.browser->find_element_safe(Locator::by_xpath(std::string("//input[@name='") + name + "']"), 2, false);
            // One missing or invalid side is enough to treat the row as having no dimensions.
            if (!el || !_link_priority_valid_package_cm(element_value(*el))) return false;
        }
        return true;
    });
}

// Three answers: nullopt when none of the inputs exists, true when all three hold valid sizes, and
// false otherwise, which includes a page error or only two of the three being present.
std::optional<bool> SkuModule::_page_packaging_inputs_all_nonempty_if_any() {
    if (!e_.browser) return false;
    return probe_or(std::optional<bool>(false), [&]() -> std::optional<bool> {
        static const char* const names[3] = {"packageLength", "packageWidth", "packageHeight"};
        auto locator = [](int i) { return Locator::by_xpath(std::string("//input[@name='") + names[i] + "']"); };
        int present = 0;
        for (int i = 0; i < 3; ++i)
            if (e_.browser->find_element_safe(locator(i), 2, false)) ++present;
        if (present == 0) return std::nullopt;
        if (present < 3) return false;
        for (int i = 0; i < 3; ++i) {
            // The inputs are looked up again after the count, so one that has vanished in between
            // gives false.
            const auto el = e_.browser->find_element_safe(locator(i), 2, false);
            if (!el || !_link_priority_valid_package_cm(element_value(*el))) return false;
        }
        return true;
    });
}

// Asks three places in turn: the packaging-after-size form, the named package inputs, then the
// first variation row.
bool SkuModule::_page_prefill_dimensions_complete_for_link_skip() {
    if (_find_packaging_after_size_input_elements().size() >= 3) {
        const auto raw = page_script(scripts::with_package_resolver(scripts::kPackageSizeValuesJs));
        if (raw && raw->is_array() && raw->size() >= 3) {
            bool all = true;
            for (int i = 0; i < 3; ++i) all = all && _link_priority_valid_package_cm(engine::value::text((*raw)[i]));
            // Only a full set of valid values settles it here; a form with an empty or invalid
            // side falls through to the other places.
            if (all) return true;
        }
    }
    // The condition tests whether there is an answer, not whether it is true. A definite false is
    // returned at once, and only nullopt goes on to the variation row.
    if (const auto packaging = _page_packaging_inputs_all_nonempty_if_any()) return *packaging;
    return _page_first_row_has_variation_dimensions();
}

}  // namespace quorrel::sku

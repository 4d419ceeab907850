// The self mode's packaging-after-size form (包装后尺寸): three whole-centimetre inputs kept in
// the page's own state, with the volume beside them. Finds the inputs (never the SKU table's
// 长/宽/高 cells), decides each axis from the priority, writes so that the form takes the values,
// and verifies through the form's own signs: validation texts, values read back, the volume.
#include "sku/sku_module.h"
#include "sku/sku_text.h"

#include "engine/dynamic_value.h"
#include "foundation/text_util.h"
#include "sku/sku_packaging_scripts.h"

#include <cmath>
#include <regex>

namespace quorrel::sku {

using engine::LogLevel;

namespace {

using sku_text::kAxes;

using sku_text::or_dash;

// Compares as numbers, so "30" equals "30.0". If either side is not a number the result is false,
// even for two identical texts.
bool near_equal(const std::string& a, const std::string& b) {
    const auto x = engine::value::to_number(Json(a));
    const auto y = engine::value::to_number(Json(b));
    return x && y && std::fabs(*x - *y) < 1e-6;
}

}  // namespace

// In other modes the check before saving passes without looking at the form.
bool SkuModule::_save_preflight_packaging_after_size_applicable() { return e_.mode_key == "self"; }

std::vector<Element> SkuModule::_find_packaging_after_size_input_elements_via_js() {
    auto d = e_.driver();
    if (d == nullptr) return {};
    auto r = d->execute(scripts::with_package_resolver(scripts::kPackageSizeInputsJs));
    if (!r) return {};
    auto els = r->elements();
    // All or nothing: fewer than three inputs gives an empty list and extras are cut off, so
    // callers can index 0 to 2 once they have checked the size.
    if (els.size() < 3) return {};
    els.resize(3);
    return els;
}

std::vector<Element> SkuModule::_find_packaging_after_size_input_elements() {
    return _find_packaging_after_size_input_elements_via_js();
}

// Each axis that cannot be normalised stays empty on its own, while an unreadable or short answer
// leaves all three empty.
engine::SkuServices::OptCmTriple SkuModule::_read_packaging_after_size_strict_cm_triple() {
    OptCmTriple out;
    const auto r = page_script(scripts::with_package_resolver(scripts::kPackageSizeValuesJs));
    if (!r || !r->is_array() || r->size() < 3) return out;
    for (int i = 0; i < 3; ++i)
        out[i] = _normalize_cm_dimension_str_for_fill(engine::value::text((*r)[i]), std::string("包装后") + kAxes[i]);
    return out;
}

// Takes the number in front of the unit: "体积 6000 cm³" gives 6000. No value means the volume is
// unknown, which verification treats differently from a volume of zero.
std::optional<double> SkuModule::_read_packaging_after_size_volume_cm3_via_js() {
    const auto r = page_script(scripts::with_package_resolver(scripts::kPackageSizeVolumeTextJs));
    if (!r || !r->is_string()) return std::nullopt;
    const std::string t = text::trim(std::regex_replace(r->get<std::string>(), std::regex("\\s+"), " "));
    std::smatch m;
    static const std::regex cube("([0-9.]+)\\s*cm³", std::regex::icase);
    static const std::regex cm3("([0-9.]+)\\s*cm3", std::regex::icase);
    // The spelling with a plain 3 is tried only when the superscript one is not found; either way
    // m[1] holds the digits.
    if (!std::regex_search(t, m, cube) && !std::regex_search(t, m, cm3)) return std::nullopt;
    const auto n = engine::value::to_number(Json(m[1].str()));
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return n;
}

std::vector<std::string> SkuModule::_packaging_after_size_form_validation_errors() {
    std::vector<std::string> out;
    const auto r = page_script(scripts::with_package_resolver(scripts::kPackageSizeErrorsJs));
    // An unreadable answer looks the same as a form without errors, so an empty list alone does
    // not prove the form is filled; verification reads the values and the volume as well.
    if (!r || !r->is_array()) return out;
    for (const auto& t : *r)
        if (t.is_string() && !t.get<std::string>().empty()) out.push_back(t.get<std::string>());
    return out;
}

void SkuModule::_scroll_packaging_info_into_view() {
    page_script(scripts::kScrollPackagingInfoJs);
    pause(0.12);
}

// ---------------------------------------------------------------- targets

std::optional<std::string> SkuModule::_resolve_packaging_after_size_target_cm(const std::string& axis,
                                                                             const std::optional<std::string>& current,
                                                                             const std::string& priority) {
    // An empty result means "leave this axis as it is" and can occur only under link priority. Any
    // other priority returns the configured size, whatever the page shows.
    if (priority != "link") return _coerce_packaging_after_size_int_cm_str(_configured_packaging_dimension_cm_str(axis));
    // A collected size outranks the page. If it comes out as "30", a page value of "30.0" is left
    // alone, but "25" is replaced with "30".
    if (const auto collected = _collected_package_dimension_cm_str(axis)) {
        const std::string whole = _coerce_packaging_after_size_int_cm_str(*collected);
        if (current && near_equal(*current, whole)) return std::nullopt;
        return whole;
    }
    // With nothing collected, a usable page value stays and the configured size only fills the
    // gap.
    if (current && _link_priority_usable_package_cm(*current)) return std::nullopt;
    return _coerce_packaging_after_size_int_cm_str(_configured_packaging_dimension_cm_str(axis));
}

// Gives a value for each axis, unlike the per-axis method, which may say "leave it". The writers
// need this, since they refuse a triple with an empty side.
engine::SkuServices::CmTriple SkuModule::_resolve_packaging_after_size_targets_triple() {
    const std::string priority = e_._weight_package_priority_normalized();
    const bool link = priority == "link";
    const OptCmTriple current = _read_packaging_after_size_strict_cm_triple();
    const CmTriple configured = _package_dimensions_cm_strings();
    CmTriple out;
    OptCmTriple collected;
    bool any_collected = false;
    for (int i = 0; i < 3; ++i) {
        collected[i] = _collected_package_dimension_cm_str(kAxes[i]);
        any_collected = any_collected || collected[i].has_value();
        std::string pick;
        // Under link priority no target means the page already holds a good value, so the
        // collected size or else the current one is used, and writing it keeps the form as it was.
        if (auto t = _resolve_packaging_after_size_target_cm(kAxes[i], current[i], priority)) pick = *t;
        else if (link && collected[i]) pick = *collected[i];
        else if (link && current[i]) pick = *current[i];
        else pick = configured[i];
        // The collected and current picks have not been made whole centimetres yet, so the
        // conversion is applied to every pick.
        out[i] = _coerce_packaging_after_size_int_cm_str(pick);
    }
    // For the log only: shows the stored raw values beside the chosen ones, with a dash for a key
    // that is absent or null.
    if (link && any_collected) {
        auto stored = [this](int i) {
            static const char* const keys[3] = {"采集包装尺寸_长", "采集包装尺寸_宽", "采集包装尺寸_高"};
            auto it = e_.product_data.find(keys[i]);
            return it == e_.product_data.end() || it->is_null() ? std::optional<std::string>()
                                                                 : engine::value::text(*it);
        };
        e_.log("📦 优先原链接：包装后尺寸 → " + out[0] + "×" + out[1] + "×" + out[2] + " cm（采集 " + or_dash(stored(0)) +
                   "×" + or_dash(stored(1)) + "×" + or_dash(stored(2)) + "）",
               LogLevel::Info);
    }
    return out;
}

// ---------------------------------------------------------------- writers

bool SkuModule::_fill_packaging_after_size_js_bulk(const CmTriple& targets) {
    // Refuses before touching the page, so an incomplete triple cannot overwrite part of the form.
    for (const auto& t : targets)
        if (t.empty()) return false;
    auto d = e_.driver();
    if (d == nullptr) return false;
    auto r = d->execute(scripts::with_package_resolver(scripts::kPackageSizeBulkWriteJs),
                        {Json::array({targets[0], targets[1], targets[2]})});
    if (!r) {
        e_.log("  ⚠️ 包装后尺寸 JS 批量写入异常: " + r.error().describe(), LogLevel::Warning);
        return false;
    }
    const Json res = r->json();
    // A script that ran is not yet a success; it must return an object whose "ok" is truthy.
    if (res.is_object() && engine::value::truthy(res.value("ok", Json(false)))) {
        // The cached page sizes are out of date after the write, so they are dropped.
        e_._packaging_dom_cm_cache = nullptr;
        return true;
    }
    e_.log("  ⚠️ 包装后尺寸 JS 批量写入未完全成功: " + res.dump(), LogLevel::Warning);
    return false;
}

// Writes the three inputs one by one. A failed axis does not stop the others, but it makes the
// result false.
bool SkuModule::_fill_packaging_after_size_gform_triple(const CmTriple& targets) {
    for (const auto& t : targets)
        if (t.empty()) return false;
    const auto inputs = _find_packaging_after_size_input_elements();
    if (inputs.size() < 3) return false;
    bool all = true;
    for (int i = 0; i < 3; ++i) {
        auto v = inputs[i].property("value");
        const std::string now = v && v->is_string() ? v->get<std::string>() : "";
        // An input that already shows the target is not typed into again and counts as done, so
        // this can follow the bulk write without repeating it.
        bool ok = engine::AutomationEngine::_input_value_matches_expected(now, targets[i]);
        if (!ok) ok = e_.dom_probes()._input_gform_value(inputs[i], targets[i], 0.07);
        all = all && ok;
        pause(0.05);
    }
    return all;
}

bool SkuModule::_fill_packaging_after_size_one_axis_js(const std::string& axis, const std::string& value) {
    // The script addresses inputs by position, so the axis name is mapped to its index in kAxes;
    // an unknown name stays at -1 and is refused.
    int idx = -1;
    for (int i = 0; i < 3; ++i)
        if (axis == kAxes[i]) idx = i;
    if (idx < 0 || value.empty()) return false;
    const auto r = page_script(scripts::with_package_resolver(scripts::kPackageSizeOneAxisJs), {idx, value});
    // Only a literal true counts; a failed script or any other answer is a failure.
    return r && r->is_boolean() && r->get<bool>();
}

// ---------------------------------------------------------------- verification

bool SkuModule::_verify_packaging_after_size_filled(bool during_fill) {
    // Takes up to three readings during a fill and one otherwise, then judges the last. The form
    // passes when it shows no errors, all three values are present and still there after a pause,
    // the volume is not known to be zero, and the displayed texts match.
    const int readings = during_fill ? 3 : 1;
    std::vector<std::string> errors;
    OptCmTriple triple;
    std::optional<double> volume;
    for (int k = 0; k < readings; ++k) {
        errors = _packaging_after_size_form_validation_errors();
        triple = _read_packaging_after_size_strict_cm_triple();
        volume = _read_packaging_after_size_volume_cm3_via_js();
        const bool last = k + 1 == readings;
        const bool complete = triple[0] && triple[1] && triple[2];
        // Reads again only when errors remain although the three values are there and the volume
        // is positive or unknown, which is how validation texts that lag behind a write look.
        // Missing values or a zero volume are judged at once.
        if (during_fill && !last && !errors.empty() && complete && (!volume || *volume > 0)) {
            pause(0.14);
            continue;
        }
        break;
    }
    auto line = [](const OptCmTriple& t) { return or_dash(t[0]) + "×" + or_dash(t[1]) + "×" + or_dash(t[2]) + " cm"; };
    if (!errors.empty()) {
        std::vector<std::string> head(errors.begin(), errors.begin() + std::min<size_t>(3, errors.size()));
        // During a fill this is logged as information, since the caller still has another attempt
        // or check to come; outside one it is an error. At most three texts are shown.
        e_.log("  ❌ 包装后尺寸表单项仍有校验: " + text::join(head, " | "), during_fill ? LogLevel::Info : LogLevel::Error);
        return false;
    }
    if (!(triple[0] && triple[1] && triple[2])) {
        e_.log("  ❌ 包装后尺寸读取为空: " + line(triple), LogLevel::Error);
        return false;
    }
    // A page that restores its own state can wipe values shortly after they were written, so they
    // are read a second time. This second triple is also what the displayed texts are compared
    // with below.
    pause(0.18);
    triple = _read_packaging_after_size_strict_cm_triple();
    if (!(triple[0] && triple[1] && triple[2])) {
        e_.log("  ❌ 包装后尺寸写入后被页面还原: " + line(triple), LogLevel::Error);
        return false;
    }
    // Three filled boxes with a volume of zero mean the form did not take the values. An unknown
    // volume does not fail the check.
    if (volume && *volume <= 0) {
        e_.log("  ❌ 包装后尺寸三框有值但体积仍为 0 cm³（仅改了 DOM，表单未生效）", LogLevel::Error);
        return false;
    }
    const auto raw = page_script(scripts::with_package_resolver(scripts::kPackageSizeValuesJs));
    // If the raw values cannot be read this comparison is skipped, and the checks above decide.
    if (raw && raw->is_array() && raw->size() >= 3) {
        for (int i = 0; i < 3; ++i) {
            const std::string dom_v = engine::value::text((*raw)[i]);
            if (!engine::AutomationEngine::_input_value_matches_expected(dom_v, *triple[i])) {
                e_.log(std::string("  ❌ 包装后") + kAxes[i] + " 界面 value 与预期不符: '" + dom_v + "' ≠ '" + *triple[i] +
                           "'",
                       LogLevel::Error);
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- fill

bool SkuModule::_run_fill_packaging_after_size_cm(double wait, bool fast) {
    // Corrects out-of-range values, waits for the three inputs, then writes all axes together and
    // verifies. If that does not hold it goes axis by axis, and the last verification decides the
    // result.
    const bool link = link_weight_priority();
    e_.log(link ? "📦 开始填写包装后尺寸（优先原链接·空位补全）" : "📦 开始填写包装后尺寸（优先已配置）", LogLevel::Info);
    _scroll_packaging_info_into_view();
    // Has to come before the targets are resolved, because link priority may keep what the page
    // shows.
    _fix_page_package_dims_out_of_range_on_page(fast ? 1 : 2);

    const double poll = fast ? 0.12 : 0.35;
    // A wait that is not finite falls back to 0 (fast) or 8 seconds, and the limit then has a
    // floor. A fast call with 1 still polls for up to 6 seconds; a slow call with 2 polls for up
    // to 4.
    const double w = std::isfinite(wait) ? wait : (fast ? 0 : 8);
    const double limit = fast ? std::max(6.0, w) : std::max(4.0, w);
    auto& clock = e_.clock();
    const double deadline = clock.now() + limit;
    std::vector<Element> inputs = _find_packaging_after_size_input_elements();
    while (inputs.size() < 3 && clock.now() < deadline) {
        // An interrupted sleep ends the fill as failed instead of polling on.
        if (!e_._sleep_interruptible(poll)) return false;
        inputs = _find_packaging_after_size_input_elements();
    }
    if (inputs.size() < 3) {
        e_.log("❌ 未找到「包装后尺寸」三个可见输入框", LogLevel::Error);
        return false;
    }

    CmTriple targets = _resolve_packaging_after_size_targets_triple();
    // The result is not needed: the next step compares each input with its target and types only
    // where the bulk write did not arrive.
    if (!fast) _fill_packaging_after_size_js_bulk(targets);
    if (_fill_packaging_after_size_gform_triple(targets) && _verify_packaging_after_size_filled(true)) {
        e_.log("✅ 包装后尺寸完成（" + targets[0] + "×" + targets[1] + "×" + targets[2] + " cm，体积已更新）",
               LogLevel::Success);
        return true;
    }

    if (fast) e_.log("  ℹ️ 三轴合并写入未稳态，逐轴补写…", LogLevel::Info);
    else e_.log("  ⚠️ gform 写入后仍未通过校验，改逐轴填写…", LogLevel::Warning);
    // The inputs are located again, since the writes may have made the page redraw them.
    inputs = _find_packaging_after_size_input_elements();
    if (!inputs.empty()) page_script("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'});", {inputs[0]});
    pause(fast ? 0.08 : 0.2);

    // Read after the first attempt, so its writes count as page values here. Under link priority
    // an axis that it got right can therefore be skipped below.
    const OptCmTriple strict = _read_packaging_after_size_strict_cm_triple();
    const std::string priority = e_._weight_package_priority_normalized();
    int filled = 0, skipped = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string axis = kAxes[i];
        // Writing one axis can replace the elements of the others, so they are looked up anew for
        // each axis.
        inputs = _find_packaging_after_size_input_elements();
        if (inputs.size() < 3) {
            e_.log("❌ 填写中无法重新定位「包装后尺寸」三框", LogLevel::Error);
            return false;
        }
        const auto target = _resolve_packaging_after_size_target_cm(axis, strict[i], priority);
        if (!target) {
            ++skipped;
            if (!fast) e_.log("  ⏭️ " + axis + " 轴页面已有有效值 '" + strict[i].value_or("") + "'，不覆盖", LogLevel::Info);
            continue;
        }
        if (!fast) e_.log("  📝 " + axis + " → " + *target + " cm", LogLevel::Info);
        const std::string whole = _coerce_packaging_after_size_int_cm_str(*target);
        auto v = inputs[i].property("value");
        // An axis that already shows the target counts as filled, so the number of written axes in
        // the final message can include inputs that were not typed into.
        if (engine::AutomationEngine::_input_value_matches_expected(v && v->is_string() ? v->get<std::string>() : "",
                                                                   whole)) {
            ++filled;
            continue;
        }
        auto& probes = e_.dom_probes();
        bool ok = probes._fill_ant_controlled_input_element(inputs[i], whole, fast);
        // The script is the second try, after typing into the controlled input. Only the slow mode
        // adds a third, on freshly located elements in case the old handles no longer work.
        if (!ok) ok = _fill_packaging_after_size_one_axis_js(axis, whole);
        if (!ok && !fast) {
            inputs = _find_packaging_after_size_input_elements();
            ok = inputs.size() >= 3 && probes._fill_ant_controlled_input_element(inputs[i], whole, false);
        }
        // One axis that cannot be written ends the fill; axes written before it keep their new
        // values.
        if (!ok) {
            e_.log("  ❌ " + axis + " 写入失败", LogLevel::Error);
            return false;
        }
        ++filled;
        if (!fast) e_.log("  ✅ " + axis + " 已写入 " + whole + " cm", LogLevel::Success);
        pause(fast ? 0.06 : 0.12);
    }

    pause(fast ? 0.05 : 0.25);
    // Only the slow mode resolves the targets again and rewrites all three axes. In both modes the
    // verification that follows gives the verdict.
    if (!_verify_packaging_after_size_filled(fast) && !fast) {
        targets = _resolve_packaging_after_size_targets_triple();
        _fill_packaging_after_size_gform_triple(targets);
        pause(0.2);
    }
    const bool ok = _verify_packaging_after_size_filled(false);
    // This fresh reading is only for the message, which shows what the page holds at the end.
    const OptCmTriple now = _read_packaging_after_size_strict_cm_triple();
    const std::string tail = "（写入 " + std::to_string(filled) + " 轴，保留 " + std::to_string(skipped) + " 轴；当前 " +
                             or_dash(now[0]) + "×" + or_dash(now[1]) + "×" + or_dash(now[2]) + " cm）";
    if (!ok) {
        e_.log("❌ 包装后尺寸未通过校验" + tail, LogLevel::Error);
        return false;
    }
    e_.log("✅ 包装后尺寸完成" + tail, LogLevel::Success);
    return true;
}

bool SkuModule::_ensure_packaging_after_size_before_save() {
    if (!_save_preflight_packaging_after_size_applicable()) return true;
    _scroll_packaging_info_into_view();
    pause(0.15);
    // A form that is already in order is left untouched, and nothing is resolved or written.
    if (_verify_packaging_after_size_filled(false)) return true;
    const CmTriple targets = _resolve_packaging_after_size_targets_triple();
    e_.log("📦 保存前补填包装后尺寸 → " + targets[0] + "×" + targets[1] + "×" + targets[2] + " cm", LogLevel::Info);
    // The cheap repair comes first. If the write or its verification fails, control drops to the
    // full fill below.
    if (_fill_packaging_after_size_gform_triple(targets)) {
        pause(0.2);
        if (_verify_packaging_after_size_filled(true)) {
            e_.log("  ✅ 保存前包装后尺寸已补填", LogLevel::Success);
            return true;
        }
    }
    // The full slow fill must succeed and then pass one more single reading; otherwise the form is
    // reported as not ready.
    return _run_fill_packaging_after_size_cm(8, false) && _verify_packaging_after_size_filled(false);
}

bool SkuModule::_run_fill_packaging_weight_and_size_fast(double wait) {
    if (e_.driver() == nullptr) return false;
    e_.log("📦 合并填写包装后重量与尺寸…", LogLevel::Info);
    // Left empty when the page's weight is to stay; nothing is written then and the weight counts
    // as done.
    std::optional<std::string> weight;
    if (link_weight_priority()) {
        const std::string dom_raw = _read_editor_form_item_gross_weight_raw();
        const auto n = engine::value::to_number(Json(dom_raw));
        // Must be tested before the nonzero check, which would keep an excessive weight as already
        // present. A page weight of 620 becomes 499.99, while 2.5 goes to the next branch and is
        // kept.
        if (n && std::isfinite(*n) && *n > LINK_PRIORITY_MAX_WEIGHT_KG) {
            weight = _weight_kg_to_fill_str(LINK_PRIORITY_WEIGHT_OVER_CAP_KG);
            e_.log("  📝 优先原链接：页面重量 " + dom_raw + " kg 超限，改为 499.99 kg", LogLevel::Warning);
        } else if (_link_priority_numeric_nonzero(dom_raw)) {
            e_.log("  ⏭️ 优先原链接且页面已有重量，跳过写入", LogLevel::Info);
        } else {
            const auto [kg, hint] = _fallback_weight_kg_for_link_priority_fill_gaps();
            weight = _weight_kg_to_fill_str(kg);
            e_.log("  📝 优先原链接补全重量 → " + *weight + " kg（" + hint + "）", LogLevel::Info);
        }
    } else {
        weight = _configured_packaging_weight_kg_str().first;
    }
    bool weight_ok = true;
    if (weight) {
        weight_ok = e_.dom_probes()._fill_ant_controlled_input_try_locators("//*[@id='form_item_grossWeight']", "",
                                                                           *weight, 1);
        if (weight_ok) e_.log("  ✅ 包装后重量 → " + *weight + " kg", LogLevel::Success);
        else e_.log("  ❌ 包装后重量写入失败", LogLevel::Error);
    }
    // Runs even if the weight failed, so one call attempts both parts, but success needs both. The
    // wait is raised to at least 1 second before it is passed on.
    const bool sizes_ok = _run_fill_packaging_after_size_cm(std::max(1.0, wait), true);
    return weight_ok && sizes_ok;
}

}  // namespace quorrel::sku

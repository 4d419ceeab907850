/*
 * Fills the attribute section of a product form by one of three routes, then records what was
 * chosen and decides whether the save may skip its own attribute check. The entry method loads the
 * rule pairs and stored records once and hands them to the hosted, pop or mapped route, chosen
 * from the mode and the step's scope. The mapped route applies rules first and then fills the
 * remaining required selects one per pass, with a shared set of labels to skip. Chemicals rows go
 * through high_concern_, and their answer must also stand on the page. AutomationAborted is
 * rethrown before each catch-all, so a stop ends the run while other errors caught there do not.
 */
#include "attributes/mapped_attr_fill.h"

#include "attributes/fill_helpers.h"
#include "attributes/record_fields.h"
#include "engine/product_keys.h"
#include "engine/settings_lookup.h"
#include "foundation/ant_select.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"

#include <algorithm>

namespace quorrel::attributes {

using engine::LogLevel;
using webdriver::By;

namespace {

using fill::css_in;
using fill::cut;
using fill::real_result;
// A reference to the function itself, so field(rec, key) keeps its rules: trimmed text, and "" for
// an absent or null value.
const auto& field = fill::rule_field;

// A failed read looks the same as an empty row, so the caller goes on to fill it instead of giving
// up. A stop still passes through.
std::string chosen_or_empty(AttrFormRows& rows, const Element& row) {
    try {
        return text::trim(rows._read_chosen_from_attr_row(row));
    } catch (const AutomationAborted&) {
        throw;
    } catch (...) {
        return "";
    }
}

}  // namespace

// Keeps the number of passes between 4 and 8, with two to spare in between: 0 empty selects give 4
// passes, 3 give 5, and 10 give 12 cut to 8.
int MappedAttrFill::max_mapped_passes(int empty_at_start) { return std::min(std::max(4, empty_at_start + 2), 8); }

// The mode is tested first, so full and haituo are hosted whatever the scope says. Case, outer
// blanks and underscores do not matter: " Product_Attrs " becomes "product-attrs" and gives pop.
// Any other scope, including an empty one, gives mapped.
std::string MappedAttrFill::path_for(const std::string& mode_key, const std::string& attr_fill_scope) {
    if (mode_key == "full" || mode_key == "haituo") return "hosted";
    const std::string s = text::replace_all(text::to_lower(text::trim(attr_fill_scope)), "_", "-");
    return s == "product-attrs" || s == "productattrs" ? "pop" : "mapped";
}

void MappedAttrFill::pause(double seconds) { fill::pause_or_stop(engine_, seconds); }

// Called after a row already has its value, so a failure to record it must not turn the fill into
// a failure.
void MappedAttrFill::learn_quietly(const std::string& label, const std::string& chosen, bool had_mapping) {
    try {
        rules_._learn_empty_attr_after_auto_select(label, chosen, had_mapping, false, false, false);
    } catch (const AutomationAborted&) {
        throw;
    } catch (...) {
    }
}

// Returns false without a driver or when the hosted check finds unanswered rows. The order
// matters: fill first, then learn, then check, so that what was filled is recorded even when the
// check fails.
bool MappedAttrFill::_run_pop_product_attrs_mapped_select_fast(const Json& step, const std::string& cb_root, bool need_numeric_pass,
                                                               const std::vector<std::string>& numeric_scan_roots,
                                                               const std::string& primary, const std::string& fallback,
                                                               bool /*mapped_split_required_other*/) {
    auto d = engine_.driver();
    if (!d) return false;
    const std::vector<RulePair> pairs = AttrRules::_parse_empty_attr_rules(
        engine::resolve_config_value_str(engine_.config, engine_.mode_key, AttrRules::SETTING));
    const Json records = rules_._load_empty_attr_rules_storage();
    // A step that is not an object counts as having no scope, which leads to the mapped route
    // outside the hosted modes.
    const std::string path = path_for(engine_.mode_key, step.is_object() ? field(step, "attr_fill_scope") : "");
    const bool hosted = path == "hosted";
    int count = 0;
    {
        // The braces end the lifetime of zero before the learning and the final check below.
        auto zero = rows_.zero_wait_unless_open();
        if (hosted) count += hosted_path(step, cb_root, need_numeric_pass, pairs, records);
        else if (path == "pop") count += pop_path(step, cb_root, need_numeric_pass, pairs, records);
        else count += mapped_passes(step, cb_root, need_numeric_pass, numeric_scan_roots, primary, fallback, pairs, records);
    }
    if (hosted) {
        // Only the hosted route learns from the filled rows of the whole scope here, and a failure
        // in it is ignored.
        auto zero = rows_.zero_wait_unless_open();
        try {
            rules_._learn_filled_attr_mappings_from_scope(cb_root, step);
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    // Runs for all three routes and outside any try block, so an error in it reaches the caller.
    rules_._finalize_empty_attr_loop_learning(cb_root, step);
    if (hosted) {
        const auto left = hosted_final_check(primary, fallback);
        if (!left.empty()) {
            // The warning names at most six rows: with 8 left it lists 6 and adds "…". Returning
            // here also means that this call does not set the flag that lets the save skip its
            // check.
            std::vector<std::string> shown(left.begin(), left.begin() + static_cast<long>(std::min<size_t>(6, left.size())));
            engine_.log("⚠️ 必填属性仍有未填下拉: " + text::join(shown, ", ") + (left.size() > 6 ? "…" : ""), LogLevel::Warning);
            return false;
        }
    }
    engine_.log("✅ 属性快速填选完成（处理 " + std::to_string(count) + " 项）", LogLevel::Success);
    // A chemicals answer the page has not taken keeps the re-check before the save.
    if (hosted || unconfirmed_chemicals_answer().empty())
        engine_.product_data[std::string(engine::product_keys::kSavePreflightSkipAttrsReverify)] = true;
    // Past the driver check, only the hosted check can make the result false. On the other routes
    // a chemicals answer the page has not taken just leaves the skip flag unset.
    return true;
}

// Runs selects, numeric inputs, checkboxes and the province row in turn and adds up their counts;
// the numeric step depends on the caller's flag.
int MappedAttrFill::hosted_path(const Json& step, const std::string& cb_root, bool need_numeric_pass,
                                const std::vector<RulePair>& pairs, const Json& records) {
    auto d = engine_.driver();
    engine_.log("⚡ 海托/全托管 属性区：快速填选（跳过旧版空框大循环，仅扫必填区）");
    // Done before the first select is opened, as the fill that follows needs the focus for its own
    // controls.
    rows_._release_brand_focus_before_attr_fill(d.get());
    int count = selects_._fill_remaining_required_empty_selects(d.get(), cb_root, &pairs, &records);
    if (need_numeric_pass) count += values_._fill_required_empty_numeric_inputs(d.get(), cb_root, step);
    count += snapshot_._process_unchecked_checkboxes(cb_root, step);
    // Empty scopes make the province fill choose its own areas, which in the hosted modes are the
    // required, product and dynamic ones.
    if (_fill_china_province_if_present_once({}, &records, &pairs)) ++count;
    return count;
}

// Scans the area once, fills from that snapshot, then runs a verifying step over the same area
// whose fills are added to the count.
int MappedAttrFill::pop_path(const Json& step, const std::string& cb_root, bool need_numeric_pass,
                             const std::vector<RulePair>& pairs, const Json& records) {
    // A blank root falls back to the product area. Scan, verification and province search share
    // this scope, so they must stay on the same variable.
    const std::string scope = text::trim(cb_root).empty() ? AttrFormRows::PRODUCT_AREA : cb_root;
    auto& clock = engine_.clock();
    engine_.log("⚡ POP 属性区：开始一次扫描…");
    const double t0 = clock.now();
    AttrSnapshot snap = snapshot_._scan_product_attrs_snapshot(scope);
    // The clock counts in seconds: a difference of 2.5 is logged as 2500ms. Above 3000 only a
    // warning is logged and the fill goes on.
    const long long ms = static_cast<long long>((clock.now() - t0) * 1000.0);
    engine_.log("⚡ POP 属性区：扫描完成 " + std::to_string(snap.rows.size()) + " 行 (" + std::to_string(ms) + "ms)，开始填选");
    if (ms > 3000) engine_.log("⚠️ 扫描耗时 " + std::to_string(ms) + "ms 超过 3s 目标", LogLevel::Warning);
    int count = snapshot_._fill_product_attrs_from_snapshot(snap, step, need_numeric_pass, records, pairs);
    count += snapshot_._verify_required_empty_product_attrs(scope, pairs, records, step);
    if (_fill_china_province_if_present_once({scope}, &records, &pairs)) ++count;
    return count;
}

// Goes from the most specific source to the least: numeric values, rules on placeholders, rules in
// their stored order, then the required selects that are still empty. Checkboxes come last.
int MappedAttrFill::mapped_passes(const Json& step, const std::string& cb_root, bool need_numeric_pass,
                                  const std::vector<std::string>& numeric_scan_roots, const std::string& primary,
                                  const std::string& fallback, const std::vector<RulePair>& pairs, const Json& records) {
    auto d = engine_.driver();
    auto& widgets = engine_.page_widgets();
    int count = 0;
    if (need_numeric_pass) count += values_._run_attr_numeric_unit_pass(numeric_scan_roots, step);
    engine_.log("⚡ 映射模式 属性区：快速填选（跳过旧版空框大循环，仅扫必填区）");
    // Counted before any rule is applied, so the pass limit follows the form's starting state and
    // rows filled by rules leave passes to spare.
    const int empty_at_start = static_cast<int>(rows_._find_truly_empty_required_placeholders(d.get(), primary, fallback).size());
    // Both containers live across all passes. The rule fill can already add labels to skip, which
    // keeps the passes from taking those rows again.
    std::set<std::string> skip;
    std::map<std::string, std::string> label_cache;
    if (!pairs.empty() || !records.empty())
        count += selects_._fill_mapped_selects_by_rules_via_placeholders(pairs, primary, fallback, &records, &skip);
    count += _fill_other_attrs_by_mapping_rules_ordered(step);
    const int passes = max_mapped_passes(empty_at_start);
    for (int pass = 0; pass < passes; ++pass) {
        engine_._abort_if_stopped();
        // The placeholders are looked up afresh in each pass, because a pick can re-render the
        // form and leave earlier elements stale. The fallback XPath is used only when the primary
        // one fails or finds nothing.
        std::vector<Element> phs;
        auto by_primary = d->find_all(By::xpath(primary));
        if (by_primary && !by_primary->empty()) phs = *by_primary;
        else if (auto by_fallback = d->find_all(By::xpath(fallback)); by_fallback) phs = *by_fallback;
        phs = rows_._filter_truly_empty_placeholders(phs);
        auto chosen = selects_._pick_required_unmapped_placeholder(phs, pairs, skip, label_cache, &records);
        // No row left to take ends the loop before the limit.
        if (!chosen) break;
        // A row that could not be filled is not retried: fill_unmapped_required adds its label to
        // skip on every return, so the next pass moves on to another row.
        if (fill_unmapped_required(*chosen, pairs, records, skip)) ++count;
    }
    (void)widgets;
    count += snapshot_._process_unchecked_checkboxes(cb_root, step);
    return count;
}

// Fills one required select and returns whether it is to be counted. Rows found to have a value
// already are counted in some branches and not in others, so the total is not a number of clicks.
// Every return path first remembers the label in skip, which the pass loop relies on to make
// progress.
bool MappedAttrFill::fill_unmapped_required(const Element& ph, const std::vector<RulePair>& pairs, const Json& records,
                                            std::set<std::string>& skip) {
    auto& widgets = engine_.page_widgets();
    const std::string label = rows_._get_form_item_label_text_from_placeholder(ph);
    const Element row = rows_._find_form_item_row_from_placeholder(ph);
    const std::string shown_label = label.empty() ? "(未知标题)" : cut(label, 36);
    // An earlier fill may have given this select a value since the placeholder was listed; it is
    // then skipped without being counted.
    if (!widgets._ant_select_placeholder_still_empty(ph)) {
        AttrFormRows::_remember_attr_label_skip(skip, label);
        return false;
    }
    // The material fill stands last in the condition because it acts on the page: it must run only
    // for a material row, never for a lining row. If it fails, the row continues below as an
    // ordinary select.
    if (!AttrRules::_is_lining_material_label(label) &&
        (AttrRules::_is_material_form_label(label) || rows_._row_looks_like_material_composition(ph)) &&
        material_._fill_material_form_from_placeholder(ph)) {
        engine_.log("✅ 必填填选(材质): " + shown_label, LogLevel::Success);
        AttrFormRows::_remember_attr_label_skip(skip, label);
        return true;
    }
    // Without a row element the value is read through the placeholder, and an error there is not
    // caught as it is in chosen_or_empty.
    const std::string existing = row.empty() ? text::trim(rows_._read_chosen_from_placeholder(ph)) : chosen_or_empty(rows_, row);
    if (!existing.empty()) {
        engine_.log("✅ 必填已有值: " + shown_label + " → " + cut(existing, 36), LogLevel::Success);
        learn_quietly(label, existing, false);
        AttrFormRows::_remember_attr_label_skip(skip, label);
        return true;
    }
    // A matching pair takes precedence; the stored records are consulted only when no pair
    // matches. A record without an option leaves the keyword empty, which is the same as having no
    // rule.
    std::string keyword;
    if (auto m = AttrRules::_match_attr_rule_option(label, pairs)) keyword = *m;
    else if (!records.empty())
        if (auto rec = AttrRules::_best_empty_attr_rule_dict(label, records)) keyword = field(*rec, "option");
    // From here on, no value means no keyword: the quick fill then gets true as its last argument,
    // and learning is told that no mapping existed.
    std::optional<std::string> kw = keyword.empty() ? std::nullopt : std::optional<std::string>(keyword);
    // The chemicals handling needs the row element, so a placeholder whose row was not found is
    // treated as an ordinary select.
    const bool chemicals = !row.empty() && AutomationEngine::_is_high_concern_chemical_label(label);
    if (chemicals) {
        const std::string v = high_concern_._fill_high_concern_chemical_attr_row(row, kw.value_or(AttrSelectRows::HIGH_CONCERN_DEFAULT), true);
        // A returned text is not enough; the page must also have accepted it. Otherwise nothing is
        // logged or learned here and the general fill below gets its turn.
        if (high_concern_._high_concern_answer_stands(row, v)) {
            engine_.log("✅ 必填填选: " + shown_label + " → " + cut(v, 36), LogLevel::Success);
            learn_quietly(label, v, kw.has_value());
            AttrFormRows::_remember_attr_label_skip(skip, label);
            return true;
        }
        // No answer the page took (nothing chosen, or its red message stands): the row is
        // filled as any other select, with the same answer.
        if (!kw) kw = keyword = AttrSelectRows::HIGH_CONCERN_DEFAULT;
    }
    // A wrapped select is committed before its dropdown closes: the quick path's ESC would undo
    // a fresh pick.
    const std::string r = !row.empty() && rows_._row_uses_d_selector(row) ? selects_._fill_d_selector_attr_row(row, ph, keyword)
                                                                           : widgets._fast_fill_empty_select_from_placeholder(ph, kw, !kw);
    // A chemicals row left with its red message standing is not answered, whatever it shows.
    if (chemicals && !rows_._wait_attr_row_validation_clear(row)) {
        engine_.log("⚠️ 必填未映射项未能填选: " + shown_label, LogLevel::Warning);
        AttrFormRows::_remember_attr_label_skip(skip, label);
        return false;
    }
    // The filler found a value and made no pick, so the value is passed on for learning without a
    // mapping but the row is not counted.
    if (r == "already-filled") {
        const std::string c = text::trim(rows_._read_chosen_from_placeholder(ph));
        if (!c.empty()) learn_quietly(label, c, false);
        AttrFormRows::_remember_attr_label_skip(skip, label);
        return false;
    }
    if (r.empty()) {
        // The filler named no choice, yet the select may show one by now, so it is read again
        // before the row is reported as failed.
        const std::string c = text::trim(rows_._read_chosen_from_placeholder(ph));
        if (!c.empty()) {
            engine_.log("✅ 必填项已有值/刚填上: " + shown_label + " → " + cut(c, 36), LogLevel::Success);
            learn_quietly(label, c, kw.has_value());
            AttrFormRows::_remember_attr_label_skip(skip, label);
            return true;
        }
        // The warning is limited to a select that is still empty; one whose value merely could not
        // be read gives no message.
        if (widgets._ant_select_placeholder_still_empty(ph))
            engine_.log("⚠️ 必填未映射项未能填选: " + shown_label, LogLevel::Warning);
        AttrFormRows::_remember_attr_label_skip(skip, label);
        return false;
    }
    engine_.log("✅ 必填未映射项: " + shown_label + " → " + cut(r, 36), LogLevel::Success);
    // A pick for a keyword (a rule's, or the chemicals row's own default) is not learned.
    learn_quietly(label, r, kw.has_value());
    AttrFormRows::_remember_attr_label_skip(skip, label);
    return true;
}

// Returns the labels of the required rows without an answer, each cut to 48 characters. An empty
// list lets the hosted run succeed. It is not a pure check: a chemicals row that does not stand is
// filled once more here.
std::vector<std::string> MappedAttrFill::hosted_final_check(const std::string& primary, const std::string& fallback) {
    std::vector<std::string> left;
    auto d = engine_.driver();
    if (!d) return left;
    auto& widgets = engine_.page_widgets();
    // Prevents the chemicals row from being listed twice, once by its placeholder and again by the
    // separate check after the loop.
    bool chemicals_listed = false;
    for (const auto& ph : rows_._find_truly_empty_required_placeholders(d.get(), primary, fallback)) {
        engine_._abort_if_stopped();
        try {
            const std::string label = rows_._get_form_item_label_text_from_placeholder(ph);
            if (AutomationEngine::_is_high_concern_chemical_label(label)) {
                const Element row = rows_._find_form_item_row_from_placeholder(ph);
                if (!row.empty()) {
                    // An answer that already stands needs no fill. Otherwise one fill follows, and
                    // its result must pass the same test.
                    if (high_concern_._high_concern_answer_stands(row, high_concern_._high_concern_row_already_filled(row))) continue;
                    const std::string v = high_concern_._fill_high_concern_chemical_attr_row(row, AttrSelectRows::HIGH_CONCERN_DEFAULT, true);
                    if (high_concern_._high_concern_answer_stands(row, v)) continue;
                    // Nothing chosen, or the page's red message stands: not answered.
                    chemicals_listed = true;
                    if (!text::trim(label).empty()) left.push_back(cut(label, 48));
                    continue;
                }
            }
            // The list was taken before the loop began, so the select is tested again to leave out
            // one filled in the meantime.
            if (!widgets._ant_select_placeholder_still_empty(ph)) continue;
            if (!text::trim(label).empty()) left.push_back(cut(label, 48));
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    // A chemicals row that shows an answer has no empty placeholder: its red message decides.
    if (!chemicals_listed)
        if (const std::string chem = unconfirmed_chemicals_answer(); !chem.empty()) left.push_back(chem);
    return left;
}

// Returns a label only for a row that shows a choice the page has not accepted. No driver, no row,
// no choice and a failed read all give "", so an empty result does not prove that the row is
// answered.
std::string MappedAttrFill::unconfirmed_chemicals_answer() {
    auto d = engine_.driver();
    if (!d) return "";
    try {
        const Element row = high_concern_._find_high_concern_chemical_attr_row(d.get());
        const std::string shown = row.empty() ? "" : high_concern_._high_concern_row_already_filled(row);
        // A row that was not found leaves shown empty, so the test returns before the empty
        // element is used. An unanswered row also ends here; in the hosted check the placeholder
        // loop deals with it.
        if (shown.empty() || high_concern_._high_concern_answer_stands(row, shown)) return "";
        const std::string label = rows_._read_attr_form_row_label(row);
        return cut(label.empty() ? std::string("高关注化学品") : label, 48);
    } catch (const AutomationAborted&) {
        throw;
    } catch (...) {
        return "";
    }
}

// Walks the rules in their stored order and lets each fill at most one matching required row, so
// for two rules that fit the same row the earlier one wins. Material rows are handled along the
// way, outside that limit.
int MappedAttrFill::_fill_other_attrs_by_mapping_rules_ordered(const Json& step) {
    auto d = engine_.driver();
    if (!d) return 0;
    // Stored records are preferred. With none, the configured pairs are turned into records with a
    // title and an option, so the loop below handles a single shape.
    Json list = rules_._load_empty_attr_rules_storage();
    if (list.empty())
        for (const auto& [t, o] : AttrRules::_parse_empty_attr_rules(
                 engine::resolve_config_value_str(engine_.config, engine_.mode_key, AttrRules::SETTING)))
            list.push_back(Json{{"title", t}, {"option", o}});
    const std::string area = AttrFormRows::OTHER_AREA;
    auto roots = d->find_all(By::xpath(area));
    if (!roots || roots->empty()) {
        const std::string scope = step.is_object() ? rows_._attr_container_xpath_for_loop(step) : "";
        engine_.log("ℹ️ 未找到属性容器，跳过按映射顺序填写（" + cut(scope, 70) + "…）");
        return 0;
    }
    auto& widgets = engine_.page_widgets();
    auto exact = d->find_all(By::xpath(area + "//span[contains(@class,'ant-select-selection-placeholder') and normalize-space(text())='请选择']"));
    // Without a truly empty select in this area no rule can have work to do, so the row script and
    // the loop are skipped.
    if (!exact || rows_._filter_truly_empty_placeholders(*exact).empty()) return 0;

    struct OtherRow {
        Element row;
        std::string label;
        Element ph;
    };
    // Collected once, before any pick, and not changed afterwards, so a pointer to an entry stays
    // valid. What the entries say can grow old, which is why a target is checked again before it
    // is filled.
    std::vector<OtherRow> rows;
    {
        auto zero = rows_.zero_wait_unless_open();
        // Reads only the first container. Rows without a label text are left out. A placeholder
        // qualifies if it is blank or contains 请 or "select", and the first such one is kept; a
        // row without one gets an empty element.
        auto r = d->execute(R"JS(
var out = [], els = arguments[0].querySelectorAll('[class*="ant-form-item-row"], [class*="attr-form-item"]');
for (var i = 0; i < els.length; i++) {
  var l = els[i].querySelector('span.attr-label'), t = l ? String(l.innerText || l.textContent || '').trim() : '';
  if (!t) continue;
  var ph = null, phs = els[i].querySelectorAll('.ant-select-selection-placeholder');
  for (var j = 0; j < phs.length; j++) { var pt = String(phs[j].innerText || phs[j].textContent || '').trim();
    if (!pt || pt.indexOf('请') >= 0 || pt.toLowerCase().indexOf('select') >= 0) { ph = phs[j]; break; } }
  out.push({row: els[i], label: t, ph: ph});
}
return out;
)JS",
                            {roots->front()});
        if (r)
            for (const auto& item : r->items()) {
                auto row = item["row"].element();
                if (!row) continue;
                auto ph = item["ph"].element();
                rows.push_back({*row, item["label"].json().is_string() ? item["label"].json().get<std::string>() : "",
                                ph ? *ph : Element{}});
            }
    }
    int count = 0;
    // Material rows are reached again with every rule, so each label is attempted once. It is
    // noted before the attempt, so a failed fill is not repeated either.
    std::set<std::string> material_done;
    for (const auto& rec : list) {
        engine_._abort_if_stopped();
        if (!rec.is_object()) continue;
        const std::string title = field(rec, "title");
        const std::string option = field(rec, "option");
        // A rule needs a title, and one that gives a value without an option is passed over here.
        // With value "5" and unit "cm" it is skipped; with only the unit "cm" the next line picks
        // "cm".
        if (title.empty() || (!field(rec, "value").empty() && option.empty())) continue;
        const std::string pick = option.empty() ? field(rec, "unit") : option;
        if (pick.empty()) continue;
        // Wrapping the single rule in an array makes the matcher judge this rule alone. Given the
        // whole list, it could prefer another rule and the stored order would no longer decide.
        const Json one = Json::array({rec});
        const OtherRow* target = nullptr;
        for (const auto& r : rows) {
            try {
                if (AttrRules::_is_lining_material_label(r.label)) continue;
                if (AttrRules::_is_material_form_label(r.label)) {
                    if (!material_done.count(r.label) && rows_._is_required_attr_form_row(r.row)) {
                        material_done.insert(r.label);
                        bool filled = !r.ph.empty() && material_._fill_material_form_from_placeholder(r.ph);
                        if (!filled) filled = material_._fill_material_from_form_row(r.row, r.label);
                        if (filled) ++count;
                    }
                    continue;
                }
                // Catches composition rows whose label does not say so; an option picked there by
                // an ordinary rule would not fit their form.
                if (rows_._row_looks_like_material_composition_from_row(r.row)) continue;
                if (AttrRules::_best_empty_attr_rule_dict(r.label, one) && rows_._is_required_attr_form_row(r.row)) {
                    target = &r;
                    break;
                }
            } catch (const AutomationAborted&) {
                throw;
            } catch (...) {
            }
        }
        if (!target) continue;
        try {
            // An earlier rule may have filled this row since the rows were collected. The
            // placeholder and the chosen text are both tested, because either alone can be
            // missing.
            if (!target->ph.empty() && !widgets._ant_select_placeholder_still_empty(target->ph)) continue;
            if (!chosen_or_empty(rows_, target->row).empty()) continue;
            bool filled = false;
            if (!target->ph.empty()) {
                std::string r = widgets._fast_fill_empty_select_from_placeholder(target->ph, pick, true);
                // The dropdown is closed and the search text cleared before the retry, as a
                // keyword left in the box would keep filtering the options. The second try has no
                // keyword.
                if (!real_result(r)) {
                    auto root = widgets._resolve_ant_select_from_placeholder(target->ph).first;
                    widgets._dismiss_ant_select_dropdown(root, true);
                    if (root) widgets._clear_ant_select_search_input(*root, true);
                    r = widgets._fast_fill_empty_select_from_placeholder(target->ph, std::nullopt, true);
                }
                filled = real_result(r);
            } else {
                // A row without a placeholder is filled through its select: first with the rule's
                // text, then, if that fails, with an empty keyword.
                filled = selects_._fill_ant_select_in_row_by_keyword(target->row, pick, true) ||
                         selects_._fill_ant_select_in_row_by_keyword(target->row, "", true);
            }
            if (!filled) continue;
            ++count;
            std::string c = chosen_or_empty(rows_, target->row);
            // The row is already counted as filled, so a choice that cannot be read back only
            // changes the log, which then shows the text asked for.
            if (c.empty()) c = pick;
            engine_.log("✅ 映射填选: " + cut(target->label, 24) + " → " + cut(c, 24), LogLevel::Success);
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    if (count > 0) engine_.log("✅ 按映射顺序共处理 " + std::to_string(count) + " 处", LogLevel::Success);
    return count;
}

// Scopes from the caller win, with blank entries dropped. If nothing remains, as for an empty list
// or one blank entry, the mode decides: three areas for full and haituo, the product area
// otherwise.
std::vector<std::string> MappedAttrFill::_resolve_china_province_search_scopes(const std::vector<std::string>& scopes) {
    std::vector<std::string> out;
    for (const auto& s : scopes)
        if (!text::trim(s).empty()) out.push_back(s);
    if (!out.empty()) return out;
    if (engine_.mode_key == "full" || engine_.mode_key == "haituo")
        return {AttrFormRows::REQUIRED_AREA, AttrFormRows::PRODUCT_AREA, AttrFormRows::DYNAMIC_AREA};
    return {AttrFormRows::PRODUCT_AREA};
}

// Finds the first province row, chooses a keyword from the rules, and fills the row unless what it
// shows is already acceptable. Returns true only when a pick was made and the row carries no error
// afterwards.
bool MappedAttrFill::_fill_china_province_if_present_once(const std::vector<std::string>& scopes, const Json* rules_storage,
                                                         const std::vector<RulePair>* attr_rules) {
    auto d = engine_.driver();
    if (!d) return false;
    auto& widgets = engine_.page_widgets();
    Element row;
    std::string label;
    for (const auto& scope : _resolve_china_province_search_scopes(scopes)) {
        // The XPath is deliberately broad, matching any label that contains 中国省份; the label test
        // below makes the final decision.
        auto cands = d->find_all(By::xpath(scope + "//*[(contains(@class,'attr-form-item') or contains(@class,'ant-form-item-row'))"
                                                   " and .//span[contains(@class,'attr-label') and contains(.,'中国省份')]]"));
        if (!cands) continue;
        for (const auto& c : *cands) {
            try {
                auto shown = c.displayed();
                // Hidden copies of the row are skipped, but a failed visibility check counts as
                // shown. An error on one candidate moves on to the next.
                if (shown && !*shown) continue;
                const std::string l = rows_._read_attr_form_row_label(c);
                if (!AttrRules::_is_china_province_attr_label(l)) continue;
                row = c;
                label = l;
                break;
            } catch (const AutomationAborted&) {
                throw;
            } catch (...) {
            }
        }
        if (!row.empty()) break;
    }
    if (row.empty()) return false;
    std::string keyword;
    // Records passed by the caller are used when there are any, otherwise they are loaded.
    const Json records = rules_storage && !rules_storage->empty() ? *rules_storage : rules_._load_empty_attr_rules_storage();
    // The pairs are consulted only when there are no records at all. Records that hold no rule for
    // this label therefore leave the keyword empty, even if a pair would match.
    if (!records.empty()) {
        if (auto rec = AttrRules::_best_empty_attr_rule_dict(label, records); rec && AttrRules::_empty_attr_rule_has_pick_value(*rec))
            keyword = field(*rec, "option");
    } else if (attr_rules) {
        if (auto m = AttrRules::_match_attr_rule_option(label, *attr_rules)) keyword = *m;
    }
    const std::optional<std::string> kw = keyword.empty() ? std::nullopt : std::optional<std::string>(keyword);
    // What the row shows (chosen text, red mark), its placeholder and shape: one script.
    std::string before;
    bool red = false, d_selector = false;
    Element ph;
    {
        AttrFormRows::RowFacts facts(rows_, {row}, true);
        // With no state available, the same three facts are read by separate calls.
        if (auto st = facts.take_state(row)) {
            red = st->read["red"].truthy();
            try {
                before = text::trim(rows_.chosen_of_read(row, st->read));
            } catch (const AutomationAborted&) {
                throw;
            } catch (...) {
                before.clear();
            }
            ph = st->empty_placeholder;
        } else {
            before = chosen_or_empty(rows_, row);
            red = rows_._attr_form_row_has_product_attr_error(row);
            ph = rows_._snap_row_placeholder(row);
        }
        d_selector = rows_._row_uses_d_selector(row);
    }
    // The row is left alone when it shows a choice, has no error and either no rule applies or the
    // choice fits the rule. A red row, or one whose choice does not match the keyword, is filled
    // again.
    if (!before.empty() && before != "请选择" && !red && (!kw || option_text::_ant_select_choice_matches_target(before, keyword)))
        return false;
    pause(0.05);
    std::string result;
    // A wrapped select has its own fill, which commits the pick. The quick fill is used for other
    // rows, on an empty placeholder or a red row.
    if (d_selector) {
        result = selects_._fill_d_selector_attr_row(row, ph, keyword);
    } else if (!ph.empty() && (widgets._ant_select_placeholder_still_empty(ph) || red)) {
        result = widgets._fast_fill_empty_select_from_placeholder(ph, kw, !kw);
    }
    // "already-filled" is not a real result, so it leads here too. The row fill tries the keyword
    // first and, if there was one, an empty keyword second; the choice is then read back from the
    // row.
    if (!real_result(result) && !ph.empty()) {
        if (selects_._fill_ant_select_in_row_by_keyword(row, keyword, true) ||
            (kw && selects_._fill_ant_select_in_row_by_keyword(row, "", true)))
            result = chosen_or_empty(rows_, row);
    }
    if (real_result(result) && rows_._attr_form_row_has_product_attr_error(row)) {
        if (d_selector) {
            if (auto sel = row.find_all(By::css("div.d-selector .ant-select, div.ant-select.in-selector, div.ant-select:not(.ant-select-multiple)"));
                sel && !sel->empty()) {
                // A wrapped select may still be red because the pick was not committed, so the
                // commit is repeated and the message gets up to 0.85 to clear.
                rows_._commit_d_selector_row_after_pick(d.get(), row, sel->front());
                rows_._wait_attr_row_validation_clear(row, 0.85);
            }
        }
        // A pick that leaves the error standing is dropped, so it is neither logged, learned nor
        // counted.
        if (rows_._attr_form_row_has_product_attr_error(row)) result.clear();
    }
    if (!real_result(result)) return false;
    engine_.log("✅ 必填填选: " + cut(label, 36) + " → " + cut(result, 36), LogLevel::Success);
    learn_quietly(label, result, kw.has_value());
    return true;
}

}  // namespace quorrel::attributes

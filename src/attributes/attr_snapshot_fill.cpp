/*
 * Scans a product's attribute form into a snapshot and fills what is required and still empty:
 * material items, numbers, selects and checkbox groups. Data runs from one page script into
 * AttrSnapshotRow records holding the live element beside what the scan read, so the fill passes
 * can choose rows from memory and touch the page mainly to write and to check. The passes run in a
 * fixed order, each updating the rows' chosen and input values for the ones after it. The later
 * verification works without that snapshot: it rescans the live page and builds throwaway rows to
 * reuse the same select filler. Each error guard rethrows AutomationAborted, so a stop request is
 * not swallowed.
 */
#include "attributes/attr_snapshot_fill.h"

#include "attributes/fill_helpers.h"
#include "attributes/record_fields.h"
#include "engine/settings_lookup.h"
#include "foundation/ant_select.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <set>

namespace quorrel::attributes {

using engine::LogLevel;
using webdriver::By;

namespace {

using fill::css_in;
using fill::cut;
using fill::real_result;
// A reference to the function itself, so field(rec, "title") calls fill::rule_field directly.
const auto& field = fill::rule_field;

// Both class tests are substring matches, so a form item and a row nested inside it can both be
// found. The scan copes by keeping the first row of each normalised label, the verification by
// dropping elements that lie inside another match.
const char* const kRowsXpath = ".//*[contains(@class,'ant-form-item-row') or contains(@class,'attr-form-item')]";

// One pass over all rows: label, required, kinds, placeholder, choice, input value.
const char* const kScanJs = R"JS(
var rows = arguments[0] || [], out = [], seen = {};
function txt(e) { return e ? String(e.innerText || e.textContent || '').trim() : ''; }
function isReq(r) {
  if (r.querySelector('.attr-label.required, .attr-label .required, .label-wrapper .required, .ant-form-item-required')) return true;
  var s = r.querySelectorAll('span');
  for (var i = 0; i < s.length; i++) if (String(s[i].textContent || '').trim() === '*') return true;
  return false;
}
for (var i = 0; i < rows.length; i++) {
  var r = rows[i];
  var le = r.querySelector('.attr-label') || r.querySelector('.label-wrapper span') ||
           r.querySelector('label.ant-form-item-no-colon .attr-label');
  var label = txt(le);
  if (!label) continue;
  var norm = label.replace(/\s+/g, '').toLowerCase();
  if (seen[norm]) continue;
  seen[norm] = 1;
  var ph = r.querySelector('.ant-select-selection-placeholder'), emptyPh = false;
  if (ph) { var pt = txt(ph); emptyPh = !pt || pt.indexOf('请') >= 0 || pt.toLowerCase().indexOf('select') >= 0; }
  var choice = '';
  var items = r.querySelectorAll('.ant-select-selection-item, .ant-select-selection-overflow-item');
  for (var j = 0; j < items.length; j++) {
    var t = txt(items[j]) || String(items[j].getAttribute('title') || '').trim();
    if (t && t !== '请选择') { choice = t; break; }
  }
  if (!choice && r.querySelector('.ant-select-auto-complete:not(.ant-select-multiple)')) {
    var cb = r.querySelector('input.ant-select-selection-search-input, input[role="combobox"]');
    var cv = cb ? String(cb.value || '').trim() : '';
    if (cv && cv.indexOf('请') < 0 && cv.toLowerCase().indexOf('please select') < 0) choice = cv;
  }
  var hasSel = !!r.querySelector('.ant-select, .ant-checkbox-group, .ant-radio-group, .ant-radio-wrapper');
  var hasNum = !!r.querySelector('.input-number-wrapper, input.ant-input-number-input, input.input-number');
  var hasText = !!r.querySelector('input.ant-input:not(.ant-select-selection-search-input)');
  var material = hasSel && (label.replace(/\s+/g, '').indexOf('材质') >= 0 || label.toLowerCase().indexOf('material') >= 0) &&
                 label.indexOf('衬里') < 0 && label.indexOf('内里') < 0;
  var numeric = !material && hasSel && (hasNum || hasText);
  var plain = !material && !hasSel && (hasNum || hasText);
  var vi = r.querySelector('input.ant-input-number-input') || r.querySelector('input.input-number') ||
           r.querySelector('.input-number-wrapper input') || r.querySelector('input.ant-input:not(.ant-select-selection-search-input)');
  var iv = vi ? String(vi.value || '').trim() : '';
  out.push({i: i, label: label, norm: norm, ph: emptyPh, choice: choice, req: isReq(r), material: material,
            numeric: numeric, plain: plain, input: iv, multi: !!r.querySelector('.ant-select-multiple')});
}
return out;
)JS";

// The indexes of the required rows that are still empty.
const char* const kEmptyScanJs = R"JS(
var rows = arguments[0] || [], out = [];
function txt(e) { return e ? String(e.innerText || e.textContent || '').trim() : ''; }
function shown(t) { return t && t.indexOf('请') < 0 && t.toLowerCase().indexOf('please select') < 0; }
for (var i = 0; i < rows.length; i++) {
  var r = rows[i], req = !!r.querySelector('.attr-label.required, .attr-label .required, .label-wrapper .required, .ant-form-item-required');
  if (!req) { var s = r.querySelectorAll('span');
    for (var k = 0; k < s.length; k++) if (String(s[k].textContent || '').trim() === '*') { req = true; break; } }
  if (!req) continue;
  var empty;
  if (r.querySelector('.ant-select-auto-complete:not(.ant-select-multiple)')) {
    var cb = r.querySelector('input.ant-select-selection-search-input, input[role="combobox"]');
    empty = !shown(cb ? String(cb.value || '').trim() : '');
  } else if (r.querySelector('.ant-select-multiple')) {
    var m = r.querySelector('.ant-select-multiple'), tags = m.querySelectorAll('.ant-select-selection-item, .ant-select-selection-overflow-item');
    empty = true;
    for (var j = 0; j < tags.length; j++) { var t = txt(tags[j]) || String(tags[j].getAttribute('title') || '').trim();
      if (shown(t)) { empty = false; break; } }
  } else {
    var ph = r.querySelector('.ant-select-selection-placeholder'), pt = txt(ph).toLowerCase();
    empty = !!ph && !!pt && (pt.indexOf('请') >= 0 || pt.indexOf('please select') >= 0 || pt.indexOf('select') >= 0) &&
            !r.querySelector('.ant-select-selection-item, .ant-select-selection-overflow-item');
  }
  if (empty) out.push(i);
}
return out;
)JS";

// "0.8" / "1": the shortest form of a number of seconds.
std::string short_seconds(double s) {
    std::string t = json::to_text(Json(s));
    // Zeros are stripped only behind a decimal point; without this test "10" would shrink to "1".
    // With it "0.80" becomes "0.8", and "1.0" becomes "1." and then, once the bare point is
    // dropped, "1".
    if (t.find('.') != std::string::npos) {
        while (!t.empty() && t.back() == '0') t.pop_back();
        if (!t.empty() && t.back() == '.') t.pop_back();
    }
    return t;
}

// The cast cuts the fraction off instead of rounding: 0.0129 s gives "12".
std::string ms_text(double seconds) { return std::to_string(static_cast<long long>(seconds * 1000.0)); }

}  // namespace

void AttrSnapshotFill::pause(double seconds) { fill::pause_or_stop(engine_, seconds); }

// Names at most six labels, each cut to 20, to keep the log line short. The number at the end is
// the total, not the rest: eight labels give six names followed by " 等8项".
std::string AttrSnapshotFill::skipped_labels_text(const std::vector<std::string>& labels) {
    std::vector<std::string> shown;
    for (size_t i = 0; i < labels.size() && i < 6; ++i) shown.push_back(cut(labels[i], 20));
    std::string out = text::join(shown, "、");
    if (labels.size() > 6) out += " 等" + std::to_string(labels.size()) + "项";
    return out;
}

// Learning is a by-product of a fill that already stands on the page, so a failure here is dropped
// and the caller still counts the fill. The abort exception has to be caught ahead of the
// catch-all, or a stop request would be lost with the other errors.
void AttrSnapshotFill::learn_quietly(const std::string& title, const std::string& chosen, bool had_mapping, bool material_ok) {
    try {
        rules_._learn_empty_attr_after_auto_select(title, chosen, had_mapping, material_ok, false, false);
    } catch (const AutomationAborted&) {
        throw;
    } catch (...) {
    }
}

// Takes the first element matching the scope as root, collects its rows and lets one script read
// them all, which saves a round trip per field. Without a driver, root or rows the snapshot comes
// back with whatever was set so far, so callers must expect an empty row list and possibly an
// empty root.
AttrSnapshot AttrSnapshotFill::_scan_product_attrs_snapshot(const std::string& area_xpath) {
    AttrSnapshot snap;
    // A blank scope means the whole product area; the scope really used is kept in the snapshot.
    snap.scope = text::trim(area_xpath).empty() ? AttrFormRows::PRODUCT_AREA : area_xpath;
    auto d = engine_.driver();
    if (!d) return snap;
    auto roots = d->find_all(By::xpath(snap.scope));
    if (!roots || roots->empty()) return snap;
    snap.root = roots->front();
    auto found = snap.root.find_all(By::xpath(kRowsXpath));
    std::vector<Element> row_els = found ? *found : std::vector<Element>{};
    if (!row_els.empty()) {
        // The script gets the same list that row_els holds, so the index "i" in each record leads
        // back to its element. Records can be fewer than rows, since rows without a label or with
        // a repeated label are left out; position in the answer therefore says nothing.
        auto r = d->execute(kScanJs, {row_els});
        if (r && r->json().is_array()) {
            for (const auto& rec : r->json()) {
                // Records of the wrong shape are passed over one by one, and the range check below
                // keeps a bad index from reading outside row_els.
                if (!rec.is_object() || !rec.contains("i") || !rec["i"].is_number_integer()) continue;
                const long long i = rec["i"].get<long long>();
                if (i < 0 || i >= static_cast<long long>(row_els.size())) continue;
                const std::string label = text_of(rec, "label");
                // Lining material rows are dropped here, so no later pass that walks the snapshot
                // sees them.
                if (text::trim(label).empty() || AttrRules::_is_lining_material_label(label)) continue;
                AttrSnapshotRow row;
                row.row = row_els[static_cast<size_t>(i)];
                row.label = label;
                row.norm = text_of(rec, "norm");
                row.required = flag_of(rec, "req");
                row.is_material = flag_of(rec, "material");
                row.is_numeric = flag_of(rec, "numeric");
                row.is_plain = flag_of(rec, "plain");
                row.is_multiple = flag_of(rec, "multi");
                row._has_empty_ph = flag_of(rec, "ph");
                row.input_value = text_of(rec, "input");
                const std::string choice = text_of(rec, "choice");
                row.select_chosen = choice;
                // For number and plain rows the typed value is the answer, not the select beside
                // it. A row showing the unit "cm" with an empty input gets select_chosen "cm"
                // while chosen stays unset, so it still counts as unanswered.
                const std::string chosen = (row.is_numeric || row.is_plain) ? row.input_value : choice;
                if (!chosen.empty()) row.chosen = chosen;
                snap.rows.push_back(std::move(row));
            }
        }
    }
    // Groups are gathered from the whole root and are not tied to the rows, ticked ones included;
    // whether a group needs a tick is decided when it is processed.
    if (auto groups = snap.root.find_all(By::css(".ant-checkbox-group"))) snap.checkbox_groups = *groups;
    return snap;
}

// The scan's mark is trusted when it says required; otherwise the row is asked again on the live
// page. That answer is not stored, so each call on an unmarked row costs another page check. A
// failed check counts as not required, which leaves the row untouched.
bool AttrSnapshotFill::snap_required(AttrSnapshotRow& snap) {
    if (snap.required) return true;
    try {
        return !snap.row.empty() && rows_._is_required_attr_form_row(snap.row);
    } catch (const AutomationAborted&) {
        throw;
    } catch (...) {
        return false;
    }
}

// The scan flag needs a select in the row, so the label test is added to catch material rows that
// the flag missed.
bool AttrSnapshotFill::snap_material(const AttrSnapshotRow& snap) const {
    return snap.is_material || AttrRules::_is_material_form_label(snap.label);
}

// Writes a number or text into a required row whose input was empty at scan time. The value comes
// from the best rule for the label, else a default of "1"; if no value is written, a unit from the
// rule may be picked instead. Returns true only when something was written or picked, which is
// what the caller counts.
bool AttrSnapshotFill::_fill_snapshot_numeric_row(AttrSnapshotRow& snap, const Json& records, bool only_mapped) {
    if (snap.row.empty() || snap.label.empty()) return false;
    if (!(snap.is_numeric || snap.is_plain) || snap_material(snap) || !snap.input_value.empty()) return false;
    if (!snap_required(snap)) return false;
    auto rule = AttrRules::_best_empty_attr_rule_dict(snap.label, records);
    const std::string rule_value = rule ? field(*rule, "value") : "";
    const std::string rule_unit = rule ? field(*rule, "unit") : "";
    // A rule with an option but neither value nor unit is meant for a select. A plain row has no
    // select, so such a rule leaves it alone rather than letting the default "1" be typed in.
    const bool option_only = rule && !field(*rule, "option").empty() && rule_value.empty() && rule_unit.empty();
    if (snap.is_plain && option_only) return false;
    // In mapped-only mode a row without a rule value or unit goes on only if the scan itself
    // marked it required; being found required by the live check above is not enough here.
    if (only_mapped && rule_value.empty() && rule_unit.empty() && !snap.required) return false;
    std::string value = rule_value;
    // The default depends on what the rule leaves open. A number row with no rule gets "1"; with a
    // rule that gives only the unit "cm" the value stays empty and just the unit is picked below;
    // a plain row gets "1" even then, as it has no unit to pick.
    if (value.empty() && ((snap.is_numeric && rule_unit.empty()) || snap.is_plain)) value = "1";
    const std::string unit_kw = snap.is_numeric ? rule_unit : "";
    if (value.empty() && unit_kw.empty()) return false;
    // The input is looked up on first need and kept in the row, so a later call on the same
    // snapshot row does not search again.
    if (snap.value_input.empty()) snap.value_input = rows_._snap_row_value_input(snap.row);
    if (snap.value_input.empty()) return false;
    bool wrote = false;
    if (!value.empty()) {
        std::string current;
        // Compares with the live value, since the scanned one may be out of date. If the page
        // already shows the wanted value, only the snapshot is brought up to date and nothing is
        // counted as written.
        if (auto v = snap.value_input.property("value"); v && v->is_string()) current = text::trim(v->get<std::string>());
        if (current != value && rows_._write_attr_row_input_value(snap.value_input, value)) {
            wrote = true;
            std::string line = "✅ 已填属性数值「" + cut(snap.label, 30) + "」: " + value;
            if (!snap.select_chosen.empty()) line += " (" + snap.select_chosen + ")";
            engine_.log(line, LogLevel::Success);
            snap.input_value = value;
            snap.chosen = value;
            std::string unit_shown = snap.select_chosen;
            // The unit to learn along with the value is the one seen by the scan; if there was
            // none, the first single select in the row that shows a label supplies it. An error
            // here just leaves the unit empty.
            if (unit_shown.empty() && snap.is_numeric) {
                try {
                    if (auto singles = snap.row.find_all(By::css("div.ant-select:not(.ant-select-multiple)")))
                        for (const auto& s : *singles) {
                            unit_shown = engine_.page_widgets()._get_ant_select_chosen_label(s);
                            if (!unit_shown.empty()) break;
                        }
                } catch (const AutomationAborted&) {
                    throw;
                } catch (...) {
                }
            }
            // Runs after the write succeeded, so a learning error must not turn the result into a
            // failure. The two flags tell whether the value and the unit already came from a rule.
            try {
                rules_._learn_empty_attr_numeric_unit_mapping(snap.label, value, unit_shown, !rule_value.empty(),
                                                              !rule_unit.empty(), false, false);
            } catch (const AutomationAborted&) {
                throw;
            } catch (...) {
            }
        } else if (current == value) {
            snap.input_value = value;
        }
    }
    // Reached with a unit when no value was written, for example a rule holding only the unit
    // "cm", or an input that already held the rule's value.
    if (!wrote && snap.is_numeric && !unit_kw.empty()) return selects_._fill_ant_select_in_row_by_keyword(snap.row, unit_kw, true);
    return wrote;
}

// Walks the rules, not the rows, so fills happen in the order the rules are listed. Each rule goes
// to the first snapshot row its title matches, and a row that an earlier rule has filled is left
// as it is. Returns the number of selects filled; an error ends the work on that one rule only.
int AttrSnapshotFill::rule_pass(AttrSnapshot& snapshot, const Json& records) {
    auto& widgets = engine_.page_widgets();
    int count = 0;
    std::vector<std::string> skipped;
    for (const auto& rec : records) {
        engine_._abort_if_stopped();
        if (!rec.is_object()) continue;
        const std::string title = field(rec, "title");
        // The option is preferred and the unit stands in when it is empty. A rule with only a
        // value has nothing to pick in a select and is skipped here.
        std::string pick = field(rec, "option");
        if (pick.empty()) pick = field(rec, "unit");
        if (title.empty() || pick.empty()) continue;
        // Wrapped alone in an array, the rule is matched on its own. Given the full list, the
        // matcher would return the best rule for the label, which may be a different one.
        const Json one = Json::array({rec});
        AttrSnapshotRow* snap = nullptr;
        for (auto& r : snapshot.rows)
            if (AttrRules::_best_empty_attr_rule_dict(r.label, one)) {
                snap = &r;
                break;
            }
        if (!snap) continue;
        const std::string label = snap->label.empty() ? title : snap->label;
        try {
            // Optional rows stay empty even when a rule names them. Their labels are collected
            // once each, so two rules for the same row give one entry in the closing log line.
            if (!snap_required(*snap)) {
                if (std::find(skipped.begin(), skipped.end(), label) == skipped.end()) skipped.push_back(label);
                continue;
            }
            // Number and plain rows belong to the numeric pass; a unit named by a rule is not
            // picked for them here.
            if (snap->is_numeric || snap->is_plain) continue;
            // An answer already on the page is never overwritten. It is only read into the
            // snapshot if the scan had seen none, and it does not add to the count.
            if (!widgets._row_ant_select_still_needs_fill(snap->row)) {
                if (!snap->chosen && snap->select_chosen.empty()) {
                    const std::string c = rows_._read_chosen_from_attr_row(snap->row);
                    if (!c.empty()) snap->chosen = c;
                }
                continue;
            }
            // Tested ahead of the multiple-select branch because this row can itself be a multiple
            // select but needs its own way of answering, which returns the answer only once the
            // row shows it.
            if (AutomationEngine::_is_high_concern_chemical_label(label)) {
                const std::string v = selects_._answer_high_concern_row(snap->row, pick, true).first;
                if (!v.empty()) {
                    ++count;
                    snap->chosen = v;
                    snap->select_chosen = v;
                    engine_.log("✅ 映射填选: " + cut(label, 24) + " → " + cut(v, 24), LogLevel::Success);
                } else {
                    engine_.log("⚠️ 高关注化学品填选未生效: " + cut(label, 24), LogLevel::Warning);
                }
                continue;
            }
            if (snap->is_multiple || high_concern_._attr_row_has_multi_ant_select(snap->row)) {
                const std::string r = widgets._fill_ant_select_multi_in_row(snap->row, pick, true);
                // A returned text alone is not taken as success: when the multiple select can be
                // found, it must also hold a selection with a readable label. If not, the rule is
                // given up with a warning rather than clicked again, as a second click could take
                // a tag off.
                bool took = !r.empty();
                if (took)
                    if (auto m = css_in(snap->row, "div.ant-select-multiple"))
                        took = widgets._ant_select_multi_has_selection(*m) && !widgets._read_ant_select_chosen_label(*m).empty();
                if (took) {
                    ++count;
                    snap->chosen = r;
                    engine_.log("✅ 映射多选: " + cut(label, 24) + " → " + cut(r, 24), LogLevel::Success);
                } else if (!r.empty()) {
                    engine_.log("⚠️ 映射多选未生效: " + cut(label, 24) + "（避免重复点击）", LogLevel::Warning);
                }
                continue;
            }
            Element ph = rows_._snap_row_get_placeholder(*snap);
            // The placeholder no longer reads as empty, yet the row may still lack a choice, for
            // instance when leftover search text hides it. The row decides: if it needs nothing,
            // the rule is done; otherwise stale text is cleared where no real selection exists.
            if (!ph.empty() && !widgets._ant_select_placeholder_still_empty(ph)) {
                if (!widgets._row_ant_select_still_needs_fill(snap->row)) continue;
                auto root = widgets._resolve_ant_select_from_placeholder(ph).first;
                if (root && !widgets._ant_select_has_real_selection(root)) widgets._clear_ant_select_stale_search_if_unselected(root, true);
            }
            widgets._scroll_attr_row_into_view(snap->row, true);
            bool took = false;
            if (!ph.empty()) {
                // Two attempts: first with the rule's keyword, then without any. In between, the
                // dropdown is closed and the search box emptied, because leftover text would keep
                // filtering the options and the second attempt could find none.
                std::string r = widgets._fast_fill_empty_select_from_placeholder(ph, pick, true);
                if (!real_result(r)) {
                    auto root = widgets._resolve_ant_select_from_placeholder(ph).first;
                    widgets._dismiss_ant_select_dropdown(root, true);
                    if (root) widgets._clear_ant_select_search_input(*root, true);
                    r = widgets._fast_fill_empty_select_from_placeholder(ph, std::nullopt, true);
                }
                took = real_result(r);
            } else {
                // Without a placeholder the row itself is the way in; the empty keyword is the
                // second attempt, made only if the first fails.
                took = selects_._fill_ant_select_in_row_by_keyword(snap->row, pick, true) ||
                       selects_._fill_ant_select_in_row_by_keyword(snap->row, "", true);
            }
            if (took) {
                ++count;
                std::string c;
                try {
                    // The second attempt may have picked something other than the rule's option,
                    // so the row is read back for the snapshot and the log. The rule's text is
                    // used only when the reading fails or comes back empty.
                    c = rows_._read_chosen_from_attr_row(snap->row);
                } catch (const AutomationAborted&) {
                    throw;
                } catch (...) {
                }
                snap->chosen = c.empty() ? pick : c;
                engine_.log("✅ 映射填选: " + cut(label, 24) + " → " + cut(*snap->chosen, 24), LogLevel::Success);
            } else {
                // The row stays empty and uncounted; the later passes over required selects find
                // it again.
                engine_.log("⚠️ 映射填选失败: " + cut(label, 24) + " （配置「" + cut(pick, 20) + "」不在本类目，将尝试首项兜底）",
                            LogLevel::Warning);
            }
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    if (count > 0) engine_.log("✅ 按映射顺序共处理 " + std::to_string(count) + " 处", LogLevel::Success);
    if (!skipped.empty()) engine_.log("ℹ️ 非必填属性留空跳过: " + skipped_labels_text(skipped));
    return count;
}

// Runs six passes over one snapshot, from the most specific to the most general, so that
// first-option picks come only after the rules had their turn. Most passes guard each row
// separately, so one broken row does not stop the rest. Returns the number of items filled over
// all passes; with no rows it returns 0 at once.
int AttrSnapshotFill::_fill_product_attrs_from_snapshot(AttrSnapshot& snapshot, const Json& step, bool need_numeric_pass,
                                                        const Json& rules_storage, const std::vector<RulePair>& attr_rules) {
    if (snapshot.rows.empty()) return 0;
    Json records = rules_storage.is_array() ? rules_storage : Json::array();
    std::vector<RulePair> pairs = attr_rules;
    // Rules are taken from the first source that has any: the stored records, then the pairs
    // passed in, then the pairs parsed from the setting. Pairs become records with just a title
    // and an option, so they bring no value or unit to the numeric pass.
    if (records.empty()) {
        if (pairs.empty())
            pairs = AttrRules::_parse_empty_attr_rules(
                engine::resolve_config_value_str(engine_.config, engine_.mode_key, AttrRules::SETTING));
        for (const auto& [t, o] : pairs) records.push_back(Json{{"title", t}, {"option", o}});
    }
    int total = 0;
    // 1. material items
    for (auto& s : snapshot.rows) {
        engine_._abort_if_stopped();
        try {
            // Material rows come first and are kept out of the later row passes by the same label
            // test.
            if (!snap_material(s) || !snap_required(s)) continue;
            if (material_._fill_material_from_form_row(s.row, s.label)) {
                ++total;
                // Records a marker instead of a material name, as the filler reports only success.
                // The non-empty input value also keeps the numeric pass away from this row.
                s.chosen = AttrSelectRows::MATERIAL_FILLED;
                s.input_value = "100";
            }
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    // 2. number and plain value rows
    if (need_numeric_pass) {
        const bool only_mapped = flag_of(step, "optional_empty_select_only_if_mapped");
        for (auto& s : snapshot.rows) {
            engine_._abort_if_stopped();
            try {
                // Each row with an empty scanned input is tried once; rows filled as material
                // above fail this test.
                if ((s.is_numeric || s.is_plain) && s.input_value.empty() && _fill_snapshot_numeric_row(s, records, only_mapped))
                    ++total;
            } catch (const AutomationAborted&) {
                throw;
            } catch (...) {
            }
        }
    }
    // 3. selects a rule names, in rule order
    total += rule_pass(snapshot, records);
    // Shared by the next two passes. The last test asks whether the select is still empty now, so
    // rows answered by earlier passes drop out; the flag tests stand before it to spare that check
    // for number, plain and material rows.
    auto select_row = [&](AttrSnapshotRow& s) {
        return snap_required(s) && !snap_material(s) && !s.is_numeric && !s.is_plain && selects_._required_empty_select_still_empty(s);
    };
    // 4. required selects still empty, by rule or first option
    for (auto& s : snapshot.rows) {
        engine_._abort_if_stopped();
        try {
            if (!select_row(s)) continue;
            // Yields a keyword when a rule fits the label and nothing otherwise; the same filler
            // then takes the keyword or the first option, and the log wording follows from which
            // it was.
            const auto kw = AttrRules::_pick_required_empty_select_kw(s.label, &records, &pairs);
            const std::string r = selects_._fill_required_empty_select_row(s, kw, true);
            if (r.empty()) continue;
            // The filler's answer is checked against the page. If the select is still empty,
            // chosen is reset so the snapshot does not claim an answer that is not there, the row
            // is not counted, and the next pass takes it up again.
            if (selects_._required_empty_select_still_empty(s)) {
                engine_.log("⚠️ 必填填选未生效: " + cut(s.label, 36), LogLevel::Warning);
                s.chosen.reset();
                continue;
            }
            ++total;
            engine_.log(std::string("✅ ") + (kw ? "必填映射填选" : "必填未映射项") + ": " + cut(s.label, 36) + " → " + cut(r, 36),
                        LogLevel::Success);
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    // 5. required selects still empty, by first option
    int first_count = 0;
    // A last try without a keyword for rows whose rule option does not exist in this category or
    // whose pick did not hold. Counted separately for its own log line, then added to the total.
    for (auto& s : snapshot.rows) {
        engine_._abort_if_stopped();
        try {
            if (!select_row(s)) continue;
            const std::string r = selects_._fill_required_empty_select_row(s, std::nullopt, true);
            if (r.empty()) {
                engine_.log("⚠️ 必填兜底首项失败: " + cut(s.label, 36), LogLevel::Warning);
                continue;
            }
            if (selects_._required_empty_select_still_empty(s)) {
                engine_.log("⚠️ 必填兜底首项未生效: " + cut(s.label, 36), LogLevel::Warning);
                s.chosen.reset();
                continue;
            }
            ++first_count;
            engine_.log("✅ 必填兜底首项: " + cut(s.label, 36) + " → " + cut(r, 36), LogLevel::Success);
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    if (first_count > 0) engine_.log("✅ 必填兜底首项共 " + std::to_string(first_count) + " 处", LogLevel::Success);
    total += first_count;
    // 6. required checkbox groups with nothing ticked
    total += _process_checkbox_groups_list(snapshot.checkbox_groups, step, records);
    return total;
}

// Ticks one group at a time and counts those where an item was really clicked. Groups that already
// have a tick, that need none, or whose click gives back no text are passed over without a log
// line.
int AttrSnapshotFill::_process_checkbox_groups_list(const std::vector<Element>& groups, const Json& step, const Json& rules_in) {
    if (groups.empty()) return 0;
    // An empty or non-array rule list falls back to the stored rules, so callers may pass on
    // whatever they have.
    Json rules = rules_in.is_array() && !rules_in.empty() ? rules_in : rules_._load_empty_attr_rules_storage();
    auto& widgets = engine_.page_widgets();
    int count = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        engine_._abort_if_stopped();
        const std::string idx = std::to_string(i + 1);
        try {
            if (widgets._checkbox_group_has_any_checked(groups[i])) continue;
            // The first part says whether to tick at all, the second is the keyword of a matching
            // rule. No keyword with a true first part means a required group without a rule.
            auto [fill, kw] = widgets._checkbox_group_should_auto_fill(groups[i], step, rules);
            if (!fill) continue;
            const std::string item = widgets._click_checkbox_group_item(groups[i], kw);
            if (item.empty()) continue;
            ++count;
            const std::string row_label = widgets._checkbox_group_row_label(groups[i]);
            engine_.log(std::string("✅ 已勾选") + (kw ? "映射多选" : "必填多选") + "组 " + idx + " (" + cut(row_label, 24) +
                            "): " + cut(item, 60),
                        LogLevel::Success);
            // Learned under the row's label, or under the ticked item itself if the row has none.
            // The flag marks whether a rule already existed.
            learn_quietly(row_label.empty() ? item : row_label, item, kw.has_value(), true);
        } catch (const AutomationAborted&) {
            throw;
        } catch (const std::exception& e) {
            engine_.log("⚠️ 处理多选组 " + idx + " 时出错: " + e.what(), LogLevel::Warning);
        }
    }
    if (count > 0) engine_.log("✅ 共处理 " + std::to_string(count) + " 个未勾选多选组", LogLevel::Success);
    return count;
}

// Finds its groups itself instead of taking a list, and a blank area means the required area, not
// the whole product area. Errors inside a group are logged and the loop goes on; an error outside,
// such as in loading the rules, ends the call with 0.
int AttrSnapshotFill::_process_unchecked_checkboxes(const std::string& area_xpath, const Json& step) {
    try {
        auto d = engine_.driver();
        if (!d) return 0;
        const std::string area = text::trim(area_xpath).empty() ? AttrFormRows::REQUIRED_AREA : area_xpath;
        Json rules = rules_._load_empty_attr_rules_storage();
        auto found = d->find_all(By::xpath(
            area + "//div[contains(@class,'ant-checkbox-group')][not(.//span[contains(@class,'ant-checkbox-checked')])]"));
        if (!found || found->empty()) return 0;
        auto& widgets = engine_.page_widgets();
        int count = 0;
        for (size_t i = 0; i < found->size(); ++i) {
            engine_._abort_if_stopped();
            const Element& group = (*found)[i];
            const std::string idx = std::to_string(i + 1);
            try {
                // The search ran before the first click, so each group is looked at again just
                // before its turn in case it has gained a tick since.
                if (css_in(group, "span.ant-checkbox-checked")) continue;
                auto [fill, kw] = widgets._checkbox_group_should_auto_fill(group, step, rules);
                if (!fill) continue;
                const std::string item = widgets._click_checkbox_group_item(group, kw);
                if (item.empty()) continue;
                ++count;
                const std::string row_label = widgets._checkbox_group_row_label(group);
                engine_.log(std::string("✅ 已勾选") + (kw ? "映射多选" : "必填多选") + "组 " + idx + " (" + cut(row_label, 24) +
                                "): " + cut(item, 60),
                            LogLevel::Success);
                // Has a guard of its own so that a learning error is logged as such and the tick,
                // already counted, stands.
                try {
                    rules_._learn_empty_attr_after_auto_select(row_label.empty() ? item : row_label, item, kw.has_value(), true,
                                                               false, false);
                } catch (const AutomationAborted&) {
                    throw;
                } catch (const std::exception& e) {
                    engine_.log(std::string("⚠️ 多选映射自动学习失败: ") + e.what(), LogLevel::Warning);
                }
                pause(0.02);
            } catch (const AutomationAborted&) {
                throw;
            } catch (const std::exception& e) {
                engine_.log("⚠️ 处理多选组 " + idx + " 时出错: " + e.what(), LogLevel::Warning);
            }
        }
        if (count > 0) engine_.log("✅ 共处理 " + std::to_string(count) + " 个未勾选多选组", LogLevel::Success);
        return count;
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& e) {
        engine_.log(std::string("⚠️ 处理checkbox时出错: ") + e.what(), LogLevel::Warning);
        return 0;
    }
}

// Second look at the live page after the fills: required rows still empty are tried again,
// material items first, then the listed selects, then checkbox groups. In fast preflight mode time
// and item limits apply to the first two. Returns the number of items filled.
int AttrSnapshotFill::_verify_required_empty_product_attrs(const std::string& area_xpath, const std::vector<RulePair>& pairs,
                                                           const Json& records_in, const Json& step, double max_scan_sec,
                                                           bool preflight_fast, double max_fill_sec, int max_fill_items) {
    auto d = engine_.driver();
    if (!d) return 0;
    auto& clock = engine_.clock();
    const double t0 = clock.now();
    std::optional<double> deadline;
    // The time limit is at least half a second: 0.2 still allows 0.5. Outside fast mode, or with a
    // limit of zero or less, there is no deadline.
    if (preflight_fast && max_fill_sec > 0) deadline = t0 + std::max(0.5, max_fill_sec);
    // Zero means no item limit, not no items; a negative limit is raised to zero and so also means
    // unlimited.
    const int budget = preflight_fast ? std::max(0, max_fill_items) : 0;
    const std::string area = text::trim(area_xpath).empty() ? AttrFormRows::PRODUCT_AREA : area_xpath;
    auto roots = d->find_all(By::xpath(area));
    if (!roots || roots->empty()) return 0;
    const Element root = roots->front();
    auto found = root.find_all(By::xpath(kRowsXpath));
    std::vector<Element> rows = found ? *found : std::vector<Element>{};
    // A form item and the row inside it are one attribute: keep the outer element only, so that
    // a row is neither filled nor counted twice.
    if (rows.size() > 1)
        if (auto outer = d->execute("var l = arguments[0];"
                                    "return l.filter(function (r) { return !l.some(function (o) { return o !== r && o.contains(r); }); });",
                                    {rows});
            outer && !outer->elements().empty())
            rows = outer->elements();
    const Json records = records_in.is_array() ? records_in : Json::array();

    // Positions refer to rows as filtered above, because that same list goes to the script;
    // changing rows after this point would make them name other elements.
    std::vector<long long> listed;
    const double scan_start = clock.now();
    if (!rows.empty())
        if (auto r = d->execute(kEmptyScanJs, {rows}); r && r->json().is_array())
            for (const auto& v : r->json())
                if (v.is_number_integer()) listed.push_back(v.get<long long>());
    const double scan_sec = clock.now() - scan_start;
    // Warns above the target but never below 200 ms: a target of 0.1 s warns past 200 ms, a target
    // of 0.8 s past 800 ms. The scan result is used either way.
    if (scan_sec * 1000.0 > std::max(200.0, max_scan_sec * 1000.0))
        engine_.log("⚠️ 必填补漏扫描耗时 " + ms_text(scan_sec) + "ms（目标 ≤" + short_seconds(max_scan_sec) + "s）",
                    LogLevel::Warning);

    int count = 0;
    // Asked before each row, so a row already begun is finished even if it runs past the deadline.
    auto out_of_budget = [&] { return (deadline && clock.now() >= *deadline) || (budget > 0 && count >= budget); };
    // Material items, whether listed or not; the first row of each label.
    std::set<std::string> seen;
    for (const auto& row : rows) {
        engine_._abort_if_stopped();
        if (out_of_budget()) break;
        const std::string label = rows_._read_attr_form_row_label(row);
        if (!AttrRules::_is_material_form_label(label)) continue;
        // The label is marked as seen before the row is tested or filled, so later rows with the
        // same normalised label are skipped whatever became of the first.
        const std::string norm = AttrRules::_normalize_attr_label_match_text(label);
        if (!seen.insert(norm).second) continue;
        if (!rows_._is_required_attr_form_row(row) || !material_._material_form_row_needs_fill(row)) continue;
        if (material_._fill_material_from_form_row(row, label)) {
            ++count;
            engine_.log("✅ 复检材质填写: " + cut(label, 36), LogLevel::Success);
            continue;
        }
        // The regular fill failed, so the first option is picked by hand. The first material line
        // inside the item is preferred as the place to search; if there is none, the whole row
        // serves, and the same holds for the select and the percent input.
        auto mrows = material_._get_material_rows_in_form(row);
        const Element mrow = mrows.empty() ? Element{} : mrows.front();
        Element select = material_._resolve_material_select_root(row, mrow);
        if (select.empty()) select = material_._find_material_dropdown_in_row(mrow.empty() ? row : mrow);
        if (material_._material_fallback_pick_first_option(mrow.empty() ? row : mrow, label, select)) {
            Element pct = mrow.empty() ? Element{} : material_._find_material_percent_input(mrow);
            if (pct.empty()) pct = material_._find_material_percent_input_in_form_item(row);
            // The value goes in through the prototype's own setter, followed by input and change
            // events. Frameworks such as React track the value on the input element itself and can
            // miss a plain assignment, so the page might drop the 100 again.
            if (!pct.empty())
                (void)d->execute("var i = arguments[0]; i.focus();"
                                 "var s = Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype, 'value').set;"
                                 "s.call(i, '100');"
                                 "i.dispatchEvent(new Event('input', {bubbles: true}));"
                                 "i.dispatchEvent(new Event('change', {bubbles: true}));",
                                 {pct});
            // The pick and the percentage count only if the row as a whole no longer asks for
            // input; otherwise it falls through to the warning.
            if (!material_._material_form_row_needs_fill(row)) {
                ++count;
                engine_.log("✅ 复检材质兜底首项: " + cut(label, 36), LogLevel::Success);
                continue;
            }
        }
        engine_.log("⚠️ 必填项仍为空，填选失败: " + cut(label, 36), LogLevel::Warning);
    }
    // The listed empty rows.
    auto& widgets = engine_.page_widgets();
    for (long long i : listed) {
        engine_._abort_if_stopped();
        if (out_of_budget()) break;
        if (i < 0 || i >= static_cast<long long>(rows.size())) continue;
        const Element& row = rows[static_cast<size_t>(i)];
        const std::string label = rows_._read_attr_form_row_label(row);
        // Material rows had their turn in the loop above, and a row without a label cannot be
        // matched to a rule.
        if (label.empty() || AttrRules::_is_material_form_label(label)) continue;
        const bool multiple = high_concern_._attr_row_has_multi_ant_select(row);
        if (multiple)
            if (auto m = css_in(row, "div.ant-select-multiple");
                m && widgets._ant_select_multi_has_selection(*m) && !widgets._read_ant_select_chosen_label(*m).empty())
                continue;
        const auto kw = AttrRules::_pick_required_empty_select_kw(label, &records, &pairs);
        // A temporary snapshot row lets the select filler work outside a scan. It is set as
        // required without another check, because the script lists required rows only.
        AttrSnapshotRow snap;
        snap.row = row;
        snap.label = label;
        snap.norm = AttrRules::_normalize_attr_label_match_text(label);
        snap.required = true;
        snap.is_multiple = multiple;
        std::string result;
        // Without a rule the empty keyword is passed, which stands for the row's none answer
        // rather than for the first option.
        if (AutomationEngine::_is_high_concern_chemical_label(label)) {
            result = selects_._answer_high_concern_row(row, kw.value_or(""), true).first;
            if (!result.empty()) snap.chosen = result;
        } else {
            // Search text left in a select without a selection is cleared first, so that it does
            // not filter the options for the coming fill.
            if (auto singles = row.find_all(By::css("div.ant-select:not(.ant-select-multiple)")))
                for (const auto& s : *singles)
                    if (!widgets._ant_select_has_real_selection(s)) widgets._clear_ant_select_stale_search_if_unselected(s, true);
            result = selects_._fill_required_empty_select_row(snap, kw, true);
            // Retries by first option only if a keyword was used; without one the first call
            // already was that attempt.
            if (result.empty() && kw) result = selects_._fill_required_empty_select_row(snap, std::nullopt, true);
        }
        // Any answer, the high-concern one included, must show on the page. Clearing the result
        // sends the row to the failure warning below instead of the count.
        if (!result.empty() && selects_._required_empty_select_still_empty(snap)) {
            result.clear();
            snap.chosen.reset();
        }
        if (result.empty()) {
            engine_.log("⚠️ 必填项仍为空，填选失败: " + cut(label, 36), LogLevel::Warning);
            continue;
        }
        ++count;
        engine_.log(std::string("✅ ") + (kw ? "复检映射填选" : "复检兜底首项") + ": " + cut(label, 36) + " → " + cut(result, 36),
                    LogLevel::Success);
    }
    // Checkbox groups with nothing ticked, outside the budget.
    std::vector<Element> groups;
    // The selector relies on :has, which older browsers do not support. If it yields nothing, an
    // XPath with the same meaning is tried.
    if (auto g = root.find_all(By::css(".ant-checkbox-group:not(:has(.ant-checkbox-checked))")); g && !g->empty()) {
        groups = *g;
    } else if (auto gx = root.find_all(By::xpath(
                   ".//div[contains(@class,'ant-checkbox-group')][not(.//span[contains(@class,'ant-checkbox-checked')])]"))) {
        groups = *gx;
    }
    if (!groups.empty()) {
        // Records are preferred and the pairs are turned into records if there are none. If both
        // are empty, the group pass loads the stored rules itself.
        Json rules = records;
        if (rules.empty())
            for (const auto& [t, o] : pairs) rules.push_back(Json{{"title", t}, {"option", o}});
        count += _process_checkbox_groups_list(groups, step, rules);
    }
    if (count > 0)
        engine_.log("✅ 必填补漏复检完成（+" + std::to_string(count) + " 项，扫描" + ms_text(scan_sec) + "ms/总" +
                        ms_text(clock.now() - t0) + "ms）",
                    LogLevel::Success);
    return count;
}

}  // namespace quorrel::attributes

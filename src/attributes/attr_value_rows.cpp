/*
 * Types values into number-with-unit and plain input rows, and picks units where a rule names one.
 * There are two ways in: the unit pass walks a list of roots, expands the folded attributes first
 * and sends every row through fill_one_row, while the required-row calls go through
 * fill_single_required, which touches empty inputs only. Both take the best matching rule, fall
 * back to "1" where no value is given, and hand the result to the rule store to be learned. In the
 * pass, a shared set of handled labels keeps overlapping roots from working on the same attribute
 * twice. A stop request surfaces as AutomationAborted, which is rethrown everywhere, while other
 * errors cost at most the row or root at hand.
 */
#include "attributes/attr_value_rows.h"

#include "attributes/fill_helpers.h"
#include "attributes/record_fields.h"
#include "engine/settings_lookup.h"
#include "foundation/ant_select.h"
#include "foundation/automation_aborted.h"
#include "foundation/dom_probes.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

#include <algorithm>

namespace quorrel::attributes {

using engine::LogLevel;
using webdriver::By;

namespace {

// A missing rule, a missing key and a falsy value all come back as "", so callers test for empty
// to mean "the rule does not say".
std::string rec_text(const std::optional<Json>& rec, const char* key) {
    if (!rec || !rec->is_object()) return "";
    auto it = rec->find(key);
    if (it == rec->end() || !json::truthy(*it)) return "";
    return text::trim(json::to_text(*it));
}

// Reads the live DOM property, which follows typing, and not the value attribute of the markup. A
// failed read also gives "", so it looks the same as an empty input.
std::string input_value(const Element& input) {
    auto v = input.property("value");
    return v && v->is_string() ? text::trim(v->get<std::string>()) : "";
}

// The line for a value the row's input did not take (it reads back something else).
void log_value_not_taken(AutomationEngine& engine, const std::string& label, const std::string& value,
                         const Element& input) {
    engine.log("⚠️ 属性值未写入「" + text::char_prefix(label, 30) + "」: " + value + "（输入框显示「" +
                   text::char_prefix(input_value(input), 30) + "」）",
               LogLevel::Warning);
}

}  // namespace

// Only one case rules the pass out: the records name options but no value or unit, and the step
// flag is off. With no records at all the answer is true, since required rows can still take the
// default "1".
bool AttrValueRows::_empty_attr_rules_need_numeric_unit_pass(const Json& step) {
    Json records = rules_._load_empty_attr_rules_storage();
    if (records.empty()) {
        std::string text = engine::resolve_config_value_str(engine_.config, engine_.mode_key, AttrRules::SETTING);
        // Records built from the setting text carry a title and an option only, so they can never
        // meet the value-or-unit test below.
        for (const auto& [title, option] : AttrRules::_parse_empty_attr_rules(text))
            records.push_back(Json{{"title", title}, {"option", option}});
    }
    bool any_option = false;
    for (const auto& rec : records) {
        std::optional<Json> r = rec;
        if (!rec_text(r, "value").empty() || !rec_text(r, "unit").empty()) return true;
        if (!rec_text(r, "option").empty()) any_option = true;
    }
    if (any_option && !flag_of(step, "optional_empty_select_only_if_mapped")) return false;
    return true;
}

// Builds the search areas in the order they are scanned. Split with only_mapped keeps to the
// required area alone; split without it covers the required, other and product areas; otherwise
// the given root is used, or the loop's container when that is blank.
std::vector<std::string> AttrValueRows::_attr_numeric_unit_scan_roots(const Json& step, bool split, const std::string& cb_root,
                                                                      bool only_mapped) {
    std::vector<std::string> roots;
    bool hosted = engine_.mode_key == "full" || engine_.mode_key == "haituo";
    if (split && only_mapped) {
        roots.push_back(AttrFormRows::REQUIRED_AREA);
    } else if (split) {
        roots = {AttrFormRows::REQUIRED_AREA, AttrFormRows::OTHER_AREA, AttrFormRows::PRODUCT_AREA};
        if (engine_.mode_key == "haituo") roots.push_back(AttrFormRows::DYNAMIC_AREA);
    } else {
        roots.push_back(text::trim(cb_root).empty() ? rows_._attr_container_xpath_for_loop(step) : cb_root);
    }
    if (hosted && !(split && only_mapped)) roots.push_back(AttrFormRows::PRODUCT_AREA);
    std::vector<std::string> out;
    // Keeps the first occurrence of each root, because the branches above may add the product area
    // twice. In mode haituo with split and not only_mapped, the list required, other, product,
    // dynamic, product shrinks to the first four.
    for (auto& r : roots)
        if (!text::trim(r).empty() && std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
    return out;
}

// True means the area was already visible or an expand link was clicked; it does not confirm that
// the area opened after the click. Only the first matching area is judged.
bool AttrValueRows::_ensure_other_attrs_expanded() {
    auto d = engine_.driver();
    if (!d) return false;
    auto zero = rows_.zero_wait_unless_open();
    auto area = d->find_all(By::xpath("//div[contains(@class,'other-attrs')]"));
    if (!area || area->empty()) return false;
    auto display = area->front().css_value("display");
    if (!display) return false;
    if (!display->empty() && *display != "none") return true;
    // The first path looks for the link inside the right-aligned block, the second anywhere on the
    // page. Hidden links are passed over, and the first displayed one ends the search.
    for (const char* xp : {"//div[contains(@class,'text-align-right')]//span[contains(@class,'link')][contains(normalize-space(.),'展开')]",
                           "//span[contains(@class,'link')][normalize-space(.)='+展开' or contains(.,'+展开')]"}) {
        auto links = d->find_all(By::xpath(xp));
        if (!links) continue;
        for (const auto& link : *links) {
            auto shown = link.displayed();
            if (!shown || !*shown) continue;
            // The scripted click is the fallback for when the driver refuses the native one, for
            // instance because another element covers the link.
            if (!link.click()) (void)d->execute("arguments[0].click();", {link});
            fill::pause_or_stop(engine_, 0.25);
            return true;
        }
    }
    return false;
}

// Expanding comes first so that rows in the folded area are on display when the roots are scanned.
// The handled set lives for the whole pass: a label dealt with under one root is skipped under the
// next, even if the roots overlap.
int AttrValueRows::_run_attr_numeric_unit_pass(const std::vector<std::string>& roots, const Json& step) {
    if (roots.empty()) return 0;
    _ensure_other_attrs_expanded();
    std::set<std::string> handled;
    int total = 0;
    for (const auto& root : roots) {
        engine_._abort_if_stopped();
        // A root that throws adds nothing to the total and the next one is still scanned; only an
        // abort ends the pass.
        try {
            total += _fill_attr_numeric_unit_rows(root, step, &handled);
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    return total;
}

int AttrValueRows::_fill_attr_numeric_unit_rows(const std::string& area_xpath, const Json& step,
                                                std::set<std::string>* handled) {
    auto d = engine_.driver();
    if (!d || text::trim(area_xpath).empty()) return 0;
    auto zero = rows_.zero_wait_unless_open();
    std::string xp = area_xpath + "//div[contains(@class,'ant-form-item-row')]";
    auto rows = d->find_all(By::xpath(xp));
    if (!rows) return 0;
    return fill_rows(*rows, step, handled);
}

int AttrValueRows::_fill_attr_numeric_unit_rows(const Element& area, const Json& step, std::set<std::string>* handled) {
    if (!engine_.driver() || area.empty()) return 0;
    auto zero = rows_.zero_wait_unless_open();
    // The leading dot ties the search to this element; without it, "//" would start from the
    // document root and bring in rows from other areas.
    auto rows = area.find_all(By::xpath(".//div[contains(@class,'ant-form-item-row')]"));
    if (!rows) return 0;
    return fill_rows(*rows, step, handled);
}

int AttrValueRows::fill_rows(const std::vector<Element>& rows, const Json& step, std::set<std::string>* handled) {
    std::set<std::string> own;
    // Without a caller's set, labels are remembered for this call only.
    std::set<std::string>& set = handled ? *handled : own;
    bool only_if_mapped = flag_of(step, "optional_empty_select_only_if_mapped");
    Json records = rules_._load_empty_attr_rules_storage();
    AttrFormRows::RowFacts facts(rows_, rows);
    int count = 0;
    for (const auto& row : rows) {
        engine_._abort_if_stopped();
        // A row can go stale when the page re-renders during the loop. Its error is dropped so
        // that the remaining rows still get their turn.
        try {
            if (fill_one_row(row, records, only_if_mapped, set)) ++count;
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    return count;
}

// Walks backwards because the unit stands last in the row. A select whose visibility can't be read
// counts as displayed, so a failed probe does not lose the unit.
Element AttrValueRows::unit_select_of(const Element& row) {
    auto all = row.find_all(By::xpath(".//div[contains(concat(' ',normalize-space(@class),' '),' ant-select ')]"));
    if (!all || all->empty()) return {};
    for (auto it = all->rbegin(); it != all->rend(); ++it) {
        auto shown = it->displayed();
        if (!shown || *shown) return *it;
    }
    return {};
}

// Multiple selects are left out, as their tags are not a unit. This only reads the page; the row
// stays as it was.
std::string AttrValueRows::shown_unit(const Element& row) {
    auto d = engine_.driver();
    if (!d) return "";
    auto r = d->execute("return Array.prototype.slice.call(arguments[0].querySelectorAll("
                        "'div.ant-select:not(.ant-select-multiple)'));",
                        {row});
    if (!r) return "";
    for (const auto& s : r->elements()) {
        std::string u = engine_.page_widgets()._read_ant_select_chosen_label(s);
        if (!u.empty()) return u;
    }
    return "";
}

// Works in three stages: decide from the rule what to type and which unit to pick, write the
// number, then settle the unit. True means that a value stood or was written, or a unit was found.
// A label enters the handled set only once its row is settled, so one that could not be filled may
// be tried again under a later root.
bool AttrValueRows::fill_one_row(const Element& row, const Json& records, bool, std::set<std::string>& handled) {
    std::string label = rows_._read_attr_form_row_label(row);
    if (label.empty()) return false;
    if (AttrFormRows::_attr_label_in_skip_set(handled, label)) return false;
    // Material rows are turned away before the type checks, so that a percentage input in a
    // composition row is not mistaken for a plain number.
    if (AttrRules::_is_lining_material_label(label) || AttrRules::_is_material_form_label(label) ||
        rows_._row_looks_like_material_composition_from_row(row))
        return false;
    if (!rows_._is_required_attr_form_row(row)) return false;
    bool numeric = rows_._row_looks_like_numeric_unit_attr(row);
    bool plain = !numeric && rows_._row_looks_like_plain_value_only_attr(row);
    if (!numeric && !plain) return false;

    auto rule = AttrRules::_best_empty_attr_rule_dict(label, records);
    std::string rule_value = rec_text(rule, "value");
    std::string rule_unit = rec_text(rule, "unit");
    bool had_value = !rule_value.empty();
    bool had_unit = !rule_unit.empty();
    // A rule with just an option says nothing about typed text, so a plain row is left alone. A
    // numeric row goes on and gets the default number.
    bool option_only = !rec_text(rule, "option").empty() && !had_value && !had_unit;
    if (option_only && plain) return false;
    // The default applies to a numeric row only when the rule gives neither value nor unit. With a
    // rule of unit "cm" alone, value stays empty, the number is not touched and only the unit is
    // picked; with value "5" alone, "5" is typed and the unit stays as shown.
    bool auto_number = numeric && !had_value && !had_unit;
    bool auto_plain = plain && !had_value;
    std::string value = rule_value;
    if (value.empty() && (auto_number || auto_plain)) value = "1";
    std::string unit_kw = numeric ? rule_unit : "";
    if (value.empty() && unit_kw.empty()) return false;

    bool filled = false;
    Element input = rows_._find_attr_row_value_input(row);
    if (!value.empty() && !input.empty()) {
        const std::string current = input_value(input);
        if (rule_value.empty() && !current.empty() && current != value) {
            // The default "1" is only for empty rows: a value already typed (by the user or the
            // collection) stays as it is.
            AttrFormRows::_remember_attr_label_skip(handled, label);
            return false;
        }
        // Text that already matches needs no write but still counts as filled, so the unit stage
        // runs. The exception is a default number already showing "1": nothing is left to do, so
        // the row is remembered and not counted.
        if (current == value) {
            filled = true;
            if (auto_number && unit_kw.empty()) {
                AttrFormRows::_remember_attr_label_skip(handled, label);
                return false;
            }
        } else if (rows_._write_attr_row_input_value(input, value)) {
            filled = true;
            engine_.log("✅ 已填属性数值「" + text::char_prefix(label, 30) + "」: " + value, LogLevel::Success);
        } else {
            log_value_not_taken(engine_, label, value, input);
        }
    }

    std::string unit;
    auto& widgets = engine_.page_widgets();
    if (numeric && !unit_kw.empty()) {
        Element sel = unit_select_of(row);
        if (sel.empty()) return false;
        std::string shown;
        if (auto item = sel.find_all(By::css(".ant-select-selection-item")); item && !item->empty()) {
            auto t = item->front().text();
            shown = t ? text::trim(*t) : "";
        }
        // A partial match is enough: with keyword "cm", a shown "cm (厘米)" is kept and the dropdown
        // is never opened.
        if (!shown.empty() && text::icontains(shown, unit_kw)) {
            unit = shown;
        } else {
            // The input's aria attribute holds the id of the list belonging to this select. It is
            // passed on to the pickers because other dropdowns may exist on the page at the same
            // time.
            std::string listbox;
            if (auto r = engine_.driver()->execute(
                    "var i = arguments[0].querySelector('input[role=\"combobox\"], input[role=\"searchbox\"]');"
                    "return i ? (i.getAttribute('aria-controls') || i.getAttribute('aria-owns') || '') : '';",
                    {sel}))
                listbox = r->text();
            if (widgets._open_ant_select_dropdown(sel, true)) {
                // The script pick is tried first, and the fallback runs only when it reports
                // nothing or "no-option-found". If both fail, unit stays empty and the row counts
                // only if its number was filled.
                std::string picked = widgets._js_select_option_keyword_or_first(unit_kw, listbox);
                if (!picked.empty() && picked != "no-option-found") {
                    unit = picked;
                } else {
                    auto selector = sel.find_all(By::css(".ant-select-selector"));
                    if (!selector || selector->empty()) {
                        widgets._dismiss_ant_select_dropdown(sel);
                        return false;
                    }
                    unit = widgets._ant_select_fallback_after_no_match(sel, selector->front(), listbox, unit_kw, true)
                               .value_or("");
                }
            }
            (void)widgets.escape_body();
        }
    } else if (auto_number && unit_kw.empty()) {
        // Nothing is picked here; the unit on show is read so that it can be learned together with
        // the default number.
        Element sel = unit_select_of(row);
        if (!sel.empty()) unit = widgets._read_ant_select_chosen_label(sel);
    }

    // Leaves before the label is remembered, so a row where nothing worked stays open for another
    // root.
    if (!filled && unit.empty()) return false;
    AttrFormRows::_remember_attr_label_skip(handled, label);
    // The row is already filled by now, so a failure to learn is only logged and does not change
    // the result. had_value and had_unit tell the rule store which parts came from a rule and
    // which were defaulted or read from the page.
    try {
        rules_._learn_empty_attr_numeric_unit_mapping(label, value.empty() ? "1" : value, unit, had_value, had_unit);
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& e) {
        engine_.log("⚠️ 数值/单位映射自动学习失败「" + text::char_prefix(label, 24) + "」: " + e.what(),
                    LogLevel::Warning);
    }
    fill::pause_or_stop(engine_, 0.04);
    return true;
}

// Stricter than fill_one_row: an input that shows anything is left alone, even when a rule asks
// for another value, and the unit is read but never changed. Success is reported only after the
// value has been read back from the input.
bool AttrValueRows::fill_single_required(const Element& row, const std::string& title, bool numeric) {
    if (row.empty() || text::trim(title).empty()) return false;
    auto zero = rows_.zero_wait_unless_open();
    // The row must be of the kind asked for, which lets a caller try both kinds on the same row.
    if (numeric ? !rows_._row_looks_like_numeric_unit_attr(row) : !rows_._row_looks_like_plain_value_only_attr(row))
        return false;
    if (!rows_._is_required_attr_form_row(row)) return false;
    const auto [input, current] = rows_.shown_value_input(row);
    if (input.empty() || !current.empty()) return false;
    auto rule = AttrRules::_best_empty_attr_rule_dict(title, rules_._load_empty_attr_rules_storage());
    std::string rule_value = rec_text(rule, "value");
    std::string rule_unit = rec_text(rule, "unit");
    std::string value = rule_value.empty() ? "1" : rule_value;
    auto& probes = engine_.dom_probes();
    // The value counts once the input shows it (the page renders a moment after the write).
    // The input is a structured binding: taken by an init-capture, which every compiler accepts.
    const auto shows_value = [&, &input = input] {
        // The value is read before the time is checked, so there is at least one read; after that
        // it is polled every 0.05 s for 0.3 s. The match goes through the probe's comparison and
        // not string equality, so the page's own formatting of a number need not count as a
        // failure.
        auto& clock = engine_.clock();
        const double until = clock.now() + 0.3;
        while (true) {
            auto v = input.property("value");
            if (v && v->is_string() && DomProbes::_input_value_matches_expected(v->get<std::string>(), value)) return true;
            if (clock.now() >= until) return false;
            fill::pause_or_stop(engine_, 0.05);
        }
    };
    // The second writer runs only if the first reports failure, and the row is given up only when
    // both do.
    if (!probes._input_gform_value(input, value, 0.06) && !rows_._write_attr_row_input_value(input, value)) {
        log_value_not_taken(engine_, title, value, input);
        return false;
    }
    // A plain text row that does not read back exactly gets one more write. Errors are ignored at
    // this point because the read-back below gives the verdict.
    if (!numeric && input_value(input) != value) {
        try {
            probes._input_gform_value(input, value, 0.05);
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    if (!shows_value()) {
        log_value_not_taken(engine_, title, value, input);
        return false;
    }
    std::string label = text::char_prefix(title, 30);
    if (numeric) {
        std::string unit = shown_unit(row);
        engine_.log("✅ 已填属性数值「" + label + "」: " + value + (unit.empty() ? "" : " (" + unit + ")"),
                    LogLevel::Success);
        // Learning is a side effect here: the value is already on the page, so an error other than
        // an abort does not turn the result into a failure.
        try {
            rules_._learn_empty_attr_numeric_unit_mapping(title, value, unit, !rule_value.empty(), !rule_unit.empty(),
                                                          true, false);
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    } else {
        engine_.log("✅ 已填属性文本「" + label + "」: " + value, LogLevel::Success);
        try {
            rules_._learn_empty_attr_numeric_unit_mapping(title, value, "", !rule_value.empty(), false, true, false);
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    return true;
}

bool AttrValueRows::_fill_single_required_numeric_row(const Element& row, const std::string& title, const Json&) {
    return fill_single_required(row, title, true);
}

bool AttrValueRows::_fill_single_required_plain_attr_row(const Element& row, const std::string& title, const Json&) {
    return fill_single_required(row, title, false);
}

// A blank area means the required area. No handled set is needed: a row that matches twice shows a
// value the second time, and fill_single_required then leaves it alone.
int AttrValueRows::_fill_required_empty_numeric_inputs(Session* driver, const std::string& area_xpath, const Json& step) {
    if (!driver) return 0;
    auto zero = rows_.zero_wait_unless_open();
    std::string area = text::trim(area_xpath).empty() ? AttrFormRows::REQUIRED_AREA : area_xpath;
    auto rows = driver->find_all(By::xpath(
        area + "//div[contains(@class,'attr-form-item') or contains(@class,'ant-form-item-row')]"));
    if (!rows) return 0;
    AttrFormRows::RowFacts facts(rows_, *rows, true);
    int count = 0;
    for (const auto& row : *rows) {
        engine_._abort_if_stopped();
        try {
            std::string title = rows_._read_attr_form_row_label(row);
            // The numeric attempt comes first, and the plain one is made only when it returns
            // false, so a row adds at most one to the count.
            if (_fill_single_required_numeric_row(row, title, step) || _fill_single_required_plain_attr_row(row, title, step))
                ++count;
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    return count;
}

}  // namespace quorrel::attributes

/*
 * Keeps the attribute mapping rules (a row title with an option, or with a value and unit),
 * matches them to form labels and learns new ones from what was chosen or is already filled on the
 * page. Rules live as text in engine_.config; loading turns that text into records, runs the
 * retention pass over them and may write the result back. The learning methods look for the best
 * matching record, complete or append one, and note the setting in engine_._learned_fields.
 * Nothing reaches the disk until the persist step merges the noted settings into the current
 * mode's profile of the configuration document. A caller learning many rows hands in one record
 * cache and stores it once at the end.
 */
#include "attributes/attr_rules.h"

#include "attributes/record_fields.h"

#include "engine/settings_lookup.h"
#include "foundation/config.h"
#include "foundation/config_document_lock.h"
#include "foundation/mapping_rule_ttl.h"
#include "foundation/text_util.h"
#include "attributes/fill_helpers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace quorrel::attributes {

using engine::LogLevel;
namespace fs = std::filesystem;
namespace ttl = mapping_rule_ttl;

namespace {

// A record field as trimmed text; false-like values (null, false, 0, "") read as empty.
std::string field_text(const Json& rec, const char* key) {
    // The object test comes first because stored lists can hold items of other types; those then
    // read as having no fields instead of failing.
    if (!rec.is_object()) return "";
    auto it = rec.find(key);
    if (it == rec.end() || !json::truthy(*it)) return "";
    return text::trim(json::to_text(*it));
}

// A record field that must be text (JSON rule pairs): none when present with another type.
std::optional<std::string> text_field(const Json& rec, const char* key, const char* alias, bool& bad) {
    // The alias is tried when the key is missing, null or an empty string. A key holding only
    // blanks is not empty at this test, so it ends the search and comes back as "". The result is
    // none only when bad was set, so callers test bad before they dereference it.
    for (const char* k : {key, alias}) {
        auto it = rec.find(k);
        if (it == rec.end() || it->is_null()) continue;
        if (!it->is_string()) {
            bad = true;
            return std::nullopt;
        }
        if (!it->get<std::string>().empty()) return text::trim(it->get<std::string>());
    }
    return std::string();
}

// Canonical JSON: object keys sorted.
Json canonical(const Json& v) {
    // Recurses through objects and arrays so that nested keys are sorted too. Array order is kept,
    // since it carries meaning: the first of two equally good rules wins.
    if (v.is_object()) {
        std::map<std::string, Json> sorted;
        for (auto it = v.begin(); it != v.end(); ++it) sorted[it.key()] = canonical(it.value());
        Json out = Json::object();
        for (auto& [k, x] : sorted) out[k] = x;
        return out;
    }
    if (v.is_array()) {
        Json out = Json::array();
        for (const auto& x : v) out.push_back(canonical(x));
        return out;
    }
    return v;
}

// The replace handler substitutes invalid UTF-8 in a string; the default handler would throw and
// the rules could not be stored.
std::string scalar_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Writes one line with a space after each comma and colon, for example {"title": "A", "unit": ""}.
// Keys go through scalar_text as well, so quotes and control characters in them are escaped.
void spaced_json(const Json& v, std::string& out) {
    if (v.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            out += scalar_text(Json(it.key()));
            out += ": ";
            spaced_json(it.value(), out);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            spaced_json(v[i], out);
        }
        out += ']';
    } else {
        out += scalar_text(v);
    }
}

bool ends_with(const std::string& s, std::string_view suffix) {
    // The size test guards the subtraction, which would wrap around for a text shorter than the
    // suffix.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The record's title for matching: title, label or 属性名.
std::string record_title(const Json& rec) {
    for (const char* k : {"title", "label", "属性名"}) {
        std::string t = field_text(rec, k);
        if (!t.empty()) return t;
    }
    return "";
}

// Writes the document through a temporary file of its own beside it (another program writing
// the same document uses another one) and renames it over the file, which keeps its
// permissions.
void write_document_once(const fs::path& file, const Json& doc) {
    // A failed write becomes an exception, which lets the persist step retry once and then report
    // the reason.
    std::string error;
    if (!json::write_text_atomic(file, json::dump(doc, 2), &error)) throw std::runtime_error("替换配置文件失败 " + error);
}

// Looks at the form rows inside the first element the XPath finds and returns at most one {label,
// kind, value, unit} per row. The first hit decides: a ticked checkbox, the first tag of a
// multiple select, a typed number or text with the unit shown beside it, then a single select's
// choice. A row with a select, no checkbox group and a percentage input is passed over, as are
// rows without a label. The 请选择 hint does not count as a choice.
const char* const kCollectFilledJs = R"JS(
var xp = arguments[0];
var root = document.evaluate(xp, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
if (!root) return [];
function t(el) { return String((el && (el.innerText || el.textContent)) || '').trim(); }
var out = [];
var rows = root.querySelectorAll('.ant-form-item-row');
for (var i = 0; i < rows.length; i++) {
  var row = rows[i];
  var hasGroup = !!row.querySelector('.ant-checkbox-group');
  var hasSelect = !!row.querySelector('.ant-select');
  if (!hasGroup && hasSelect) {
    var ins = row.querySelectorAll('input'), pct = false;
    for (var k = 0; k < ins.length; k++) {
      var p = (ins[k].getAttribute('placeholder') || '') + (ins[k].getAttribute('aria-label') || '');
      if (p.indexOf('%') >= 0 || p.indexOf('百分比') >= 0) { pct = true; break; }
    }
    if (pct) continue;
  }
  var lab = row.querySelector('.attr-label, .label-wrapper .attr-label, .ant-form-item-label .attr-label');
  var label = t(lab);
  if (!label) continue;
  var ticked = row.querySelector('.ant-checkbox-group .ant-checkbox-checked');
  if (ticked) {
    var w = ticked.closest('label.ant-checkbox-wrapper');
    if (w && t(w)) { out.push({label: label, kind: 'option', value: t(w), unit: ''}); continue; }
  }
  var multi = row.querySelector('.ant-select-multiple');
  if (multi) {
    var tag = multi.querySelector('.ant-select-selection-item');
    if (tag) { out.push({label: label, kind: 'option', value: t(tag), unit: ''}); continue; }
  }
  var num = row.querySelector('div.input-number-wrapper input, input.ant-input-number-input, input.input-number');
  var plain = null, plains = row.querySelectorAll('input.ant-input');
  for (var m = 0; m < plains.length; m++) {
    if (!plains[m].classList.contains('ant-select-selection-search-input')) { plain = plains[m]; break; }
  }
  var unitEl = row.querySelector('.ant-select:not(.ant-select-multiple) .ant-select-selection-item');
  var unit = unitEl ? t(unitEl) : '';
  var val = '';
  if (num) val = String(num.value || '').trim();
  else if (plain && !hasSelect) val = String(plain.value || '').trim();
  else if (plain && unitEl) val = String(plain.value || '').trim();
  if (val) { out.push({label: label, kind: 'numeric', value: val, unit: unit}); continue; }
  if (plain && unitEl) continue;
  var chosen = row.querySelector('.ant-select:not(.ant-select-multiple) .ant-select-selection-item');
  var ct = chosen ? t(chosen) : '';
  if (ct && ct !== '请选择') out.push({label: label, kind: 'option', value: ct, unit: ''});
}
return out;
)JS";

}  // namespace

// ---------------------------------------------------------------------------------------------
// stored forms

std::vector<RulePair> AttrRules::_parse_empty_attr_rules_lines_legacy(const std::string& text) {
    // One rule per line as title|option; blank lines, lines starting with # and lines lacking
    // either half are skipped. Only the first bar separates, so "材质|A|B" gives the title 材质 and
    // the option "A|B".
    std::vector<RulePair> out;
    for (const std::string& raw : text::split(text, "\n")) {
        std::string line = text::trim(raw);
        if (line.empty() || line.rfind('#', 0) == 0) continue;
        auto bar = line.find('|');
        if (bar == std::string::npos) continue;
        std::string title = text::trim(line.substr(0, bar));
        std::string option = text::trim(line.substr(bar + 1));
        if (!title.empty() && !option.empty()) out.emplace_back(title, option);
    }
    return out;
}

// Accepts either a JSON array of title/option objects or the older line form. A single field of
// the wrong type discards the whole JSON reading, not just its item, and the text then goes to the
// line parser, as it does when the array yields no pair. Items that merely lack a title or option
// are skipped.
std::vector<RulePair> AttrRules::_parse_empty_attr_rules(const std::string& raw) {
    std::string text = text::trim(raw);
    if (text.empty()) return {};
    if (text.rfind('[', 0) == 0) {
        auto parsed = json::parse(text);
        if (parsed && parsed->is_array()) {
            std::vector<RulePair> out;
            bool bad = false;
            for (const auto& item : *parsed) {
                if (!item.is_object()) continue;
                auto title = text_field(item, "title", "标题", bad);
                auto option = text_field(item, "option", "选项", bad);
                // This test must precede the dereferences below: text_field returns none exactly
                // when it sets bad.
                if (bad) break;
                if (!title->empty() && !option->empty()) out.emplace_back(*title, *option);
            }
            if (!bad && !out.empty()) return out;
        }
    }
    return _parse_empty_attr_rules_lines_legacy(text);
}

// The key under which the setting is stored for the current mode, beside the bare key.
std::string AttrRules::mode_form() const { return engine_.mode_key + "__" + SETTING; }

// Rebuilds each stored item as a record with uniform field names. Text that starts with [ but does
// not parse as an array gives no rules; it is not tried as lines. Loading is not read-only: the
// retention pass at the end writes the records back to engine_.config when it changed or dropped
// one.
Json AttrRules::_load_empty_attr_rules_storage() {
    std::string text = engine::resolve_config_value_str(engine_.config, engine_.mode_key, SETTING);
    if (text.empty()) return Json::array();
    Json records = Json::array();
    if (text.rfind('[', 0) == 0) {
        auto parsed = json::parse(text);
        if (!parsed || !parsed->is_array()) return Json::array();
        for (const auto& item : *parsed) {
            if (!item.is_object()) continue;
            std::string title = field_text(item, "title");
            if (title.empty()) title = field_text(item, "标题");
            if (title.empty()) continue;
            Json rec{{"title", title}};
            const std::pair<const char*, std::vector<const char*>> sources[] = {
                {"option", {"option", "选项"}}, {"value", {"value", "text", "数值"}}, {"unit", {"unit", "单位"}}};
            // The inner loop runs through all aliases, so the last non-empty one is kept:
            // {"value": "5", "text": "6"} loads as value "6".
            for (const auto& [field, keys] : sources) {
                for (const char* k : keys) {
                    std::string v = field_text(item, k);
                    if (!v.empty()) rec[field] = v;
                }
            }
            // The retention pass sees only the rebuilt record, so the lock mark and creation time
            // have to be carried over here. Other keys of the item are left behind.
            if (item.contains("locked")) rec["locked"] = json::truthy(item["locked"]);
            if (item.contains("created_at") && json::truthy(item["created_at"])) rec["created_at"] = item["created_at"];
            records.push_back(std::move(rec));
        }
    } else {
        for (const auto& [title, option] : _parse_empty_attr_rules_lines_legacy(text))
            records.push_back(Json{{"title", title}, {"option", option}});
    }
    return _mapping_rules_apply_ttl(records, [this](const Json& r) { _write_empty_attr_rules_storage(r); });
}

std::string AttrRules::rules_json_text(const Json& records) {
    std::string out;
    spaced_json(records, out);
    return out;
}

// Sets the bare and the mode key to the same text, so a lookup through either finds the same
// rules. This changes memory only; saving to the file is a separate step. Anything but an array is
// stored as an empty list.
void AttrRules::_write_empty_attr_rules_storage(const Json& records) {
    std::string text = rules_json_text(records.is_array() ? records : Json::array());
    engine_.config[SETTING] = text;
    engine_.config[mode_form()] = text;
}

// Completes the metadata of each record, purges the expired ones and calls the writer only if that
// made a difference. Both sides are compared in canonical form, so a mere change of key order
// causes no write. A failing writer does not matter to the caller, who still gets the kept
// records; only an abort passes through.
Json AttrRules::_mapping_rules_apply_ttl(const Json& records, const std::function<void(const Json&)>& writer) {
    Json input = records.is_array() ? records : Json::array();
    std::string before = canonical(input).dump(-1, ' ', false, Json::error_handler_t::replace);
    Json completed = Json::array();
    for (const auto& item : input) completed.push_back(item.is_object() ? ttl::ensure_mapping_meta(item) : item);
    auto [kept, dropped] = ttl::purge_expired_mappings(completed, ttl::MAPPING_RETENTION_DAYS);
    std::string after = canonical(kept).dump(-1, ' ', false, Json::error_handler_t::replace);
    if ((dropped > 0 || after != before) && writer) {
        try {
            writer(kept);
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    return kept;
}

Json AttrRules::_new_auto_learned_mapping_record(const Json& fields) { return ttl::new_mapping_record(fields); }

// A record can exist with a title alone. Such a record does not count as configured, so learning
// from the page may still complete it.
bool AttrRules::_empty_attr_rule_has_pick_value(const Json& rec) {
    return !field_text(rec, "option").empty() || !field_text(rec, "value").empty() || !field_text(rec, "unit").empty();
}

// ---------------------------------------------------------------------------------------------
// matching

std::string AttrRules::_normalize_attr_label_match_text(std::string_view raw) {
    // Brings labels typed in different styles to one form: " Color （CN）： " becomes "color(cn)".
    // Only plain spaces are removed inside the text. Both label and rule title must go through
    // this before they are compared.
    std::string s = text::to_lower(text::trim(raw));
    s = text::replace_all(s, "（", "(");
    s = text::replace_all(s, "）", ")");
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    // Repeats until a full pass removes nothing, because one pass tries the marks in a fixed
    // order: "a:;" loses the semicolon in the first pass and the colon only in the second.
    for (bool cut = true; cut;) {
        cut = false;
        for (std::string_view tail : {":", "：", ";", "；", "."}) {
            if (ends_with(s, tail)) {
                s.erase(s.size() - tail.size());
                cut = true;
            }
        }
    }
    return s;
}

std::string AttrRules::_attr_rule_label_cn_prefix(std::string_view raw) {
    // An ASCII bracket is looked for first and decides the cut even when a full-width one stands
    // earlier. A label that starts with its bracket has an empty prefix, which the matcher has to
    // allow for.
    std::string s = text::trim(raw);
    auto p = s.find('(');
    if (p != std::string::npos) return text::trim(s.substr(0, p));
    p = s.find("（");
    if (p != std::string::npos) return text::trim(s.substr(0, p));
    return s;
}

// Tries equality of the normalized texts, then equality of the parts before the bracket, then
// containment in either direction. Containment is refused when one bracket prefix is just a
// shorter piece of the other: the rule 材质(Material) does not match the row 主面料材质(Material), while
// the rule "color" does match 颜色(Color).
bool AttrRules::_attr_rule_label_matches(std::string_view form_label, std::string_view rule_title) {
    if (text::trim(form_label).empty() || text::trim(rule_title).empty()) return false;
    std::string l = _normalize_attr_label_match_text(form_label);
    std::string t = _normalize_attr_label_match_text(rule_title);
    // A label made only of punctuation, such as ":", is empty by now, and an empty text would be
    // found inside every other one.
    if (l.empty() || t.empty()) return false;
    if (l == t) return true;
    std::string cl = _normalize_attr_label_match_text(_attr_rule_label_cn_prefix(form_label));
    std::string ct = _normalize_attr_label_match_text(_attr_rule_label_cn_prefix(rule_title));
    // With an empty prefix on either side there is nothing to compare, so plain containment
    // decides.
    bool both = !cl.empty() && !ct.empty();
    if (both && cl == ct) return true;
    auto shorter_part = [](const std::string& a, const std::string& b) {
        return a != b && b.find(a) != std::string::npos && text::char_length(a) < text::char_length(b);
    };
    if (l.find(t) != std::string::npos) return !(both && shorter_part(ct, cl));
    if (t.find(l) != std::string::npos) return !(both && shorter_part(cl, ct));
    return false;
}

// Picks the matching record with the longest normalized title, as the more specific rule, counted
// in characters, not bytes. On a tie the earlier record stays. The result is a copy, so a caller
// wanting to change the stored record has to find it again in the list.
std::optional<Json> AttrRules::_best_empty_attr_rule_dict(const std::string& label, const Json& records) {
    if (_normalize_attr_label_match_text(label).empty() || !records.is_array() || records.empty()) return std::nullopt;
    std::optional<Json> best;
    size_t best_len = 0;
    for (const auto& rec : records) {
        if (!rec.is_object()) continue;
        std::string title = record_title(rec);
        if (title.empty() || !_attr_rule_label_matches(label, title)) continue;
        size_t len = text::char_length(_normalize_attr_label_match_text(title));
        if (!best || len > best_len) {
            best = rec;
            best_len = len;
        }
    }
    return best;
}

std::optional<std::string> AttrRules::_match_attr_rule_option(const std::string& raw_label,
                                                              const std::vector<RulePair>& pairs) {
    // The simpler match for title/option pairs: the pair's title must occur in the label, ignoring
    // case, with no treatment of brackets or inner spaces. The longest title wins and the first
    // one stays on a tie.
    std::string label = text::trim(raw_label);
    if (label.empty()) return std::nullopt;
    std::string lower = text::to_lower(label);
    const RulePair* best = nullptr;
    for (const auto& p : pairs) {
        if (lower.find(text::to_lower(p.first)) == std::string::npos) continue;
        if (!best || text::char_length(p.first) > text::char_length(best->first)) best = &p;
    }
    if (!best) return std::nullopt;
    return best->second;
}

// Records take precedence over pairs: once there is any record, the pairs are not consulted, even
// if no record matches. A matching record that holds only a value or unit gives none, since a
// select needs an option.
std::optional<std::string> AttrRules::_pick_required_empty_select_kw(const std::string& label, const Json* records,
                                                                     const std::vector<RulePair>* pairs) {
    if (records && records->is_array() && !records->empty()) {
        auto rec = _best_empty_attr_rule_dict(label, *records);
        if (rec && _empty_attr_rule_has_pick_value(*rec)) {
            std::string option = field_text(*rec, "option");
            if (!option.empty()) return option;
        }
        return std::nullopt;
    }
    if (pairs && !pairs->empty()) return _match_attr_rule_option(label, *pairs);
    return std::nullopt;
}

// Lining labels are kept apart from the main material: they do not count as material labels, and
// the learning methods that take options or page rows skip them.
bool AttrRules::_is_lining_material_label(std::string_view label) {
    return text::contains(label, "衬里") || text::contains(label, "内里") || text::contains(label, "內里") ||
           text::regex_search(label, "lining\\s*material", {.case_insensitive = true});
}

// Needs both the Chinese word and the English one, so a label with only 材质 is not treated as the
// material row.
bool AttrRules::_is_material_form_label(std::string_view label) {
    std::string t = text::trim(label);
    return !t.empty() && !_is_lining_material_label(t) && text::contains(t, "材质") && text::icontains(t, "material");
}

bool AttrRules::_is_china_province_attr_label(std::string_view label) {
    // Plain and ideographic spaces are removed first so that "省份 (CN)" is recognised by its "cn)"
    // ending just like "省份(CN)".
    std::string s = text::replace_all(text::replace_all(label, " ", ""), "\u3000", "");
    return text::contains(s, "中国省份") || (text::contains(s, "省份") && text::contains(text::to_lower(s), "cn)"));
}

// ---------------------------------------------------------------------------------------------
// learning

bool AttrRules::_learn_empty_attr_after_auto_select(const std::string& label, const std::string& chosen,
                                                    bool had_config_mapping, bool allow_material_checkbox,
                                                    bool persist, bool log_result, Json* storage_cache) {
    // A choice that came from a configured rule teaches nothing new. The result is true only when
    // a record was added or completed, which callers use for counting.
    if (had_config_mapping) return false;
    std::string title = text::trim(label);
    std::string option = text::trim(chosen);
    if (title.empty() || option.empty()) return false;
    if (_is_lining_material_label(title)) return false;
    // Material rows are learned only when the caller explicitly allows it.
    if (_is_material_form_label(title) && !allow_material_checkbox) return false;
    Json loaded;
    // Refers to the caller's cache or to a freshly loaded list. With a cache the changes stay in
    // it and the caller must store it afterwards; without one they are written below.
    Json& records = storage_cache ? *storage_cache : (loaded = _load_empty_attr_rules_storage());
    if (!records.is_array()) records = Json::array();
    auto best = _best_empty_attr_rule_dict(title, records);
    if (best) {
        // An option already stored is never replaced by a later choice. A record that has only a
        // value or unit gets the option added instead of a second record with the same title.
        if (!field_text(*best, "option").empty()) return false;
        for (auto& rec : records) {
            // Since best is a copy, the original is found by comparing contents; stopping at the
            // first keeps an identical duplicate unchanged.
            if (rec == *best) {
                rec["option"] = option;
                break;
            }
        }
    } else {
        records.push_back(_new_auto_learned_mapping_record(
            Json{{"title", title}, {"option", option}, {"value", ""}, {"unit", ""}}));
    }
    if (!storage_cache) _write_empty_attr_rules_storage(records);
    engine_._learned_fields.insert(SETTING);
    if (log_result)
        engine_.log("📝 已自动学习空属性映射：「" + text::char_prefix(title, 48) + "」→「" + text::char_prefix(option, 48) +
                        "」（已写入配置，可在模板信息中修改）",
                    LogLevel::Info);
    if (persist) _persist_learned_profile_fields();
    return true;
}

bool AttrRules::_learn_empty_attr_numeric_unit_mapping(const std::string& label, const std::string& raw_value,
                                                       const std::string& raw_unit, bool had_value_config,
                                                       bool had_unit_config, bool persist, bool log_result,
                                                       Json* storage_cache) {
    // Each flag says that this half was already configured; only a half that was not is learned.
    if (had_value_config && had_unit_config) return false;
    std::string title = text::trim(label);
    if (title.empty()) return false;
    std::string value = text::trim(raw_value);
    // A row without a number is learned as "1": an empty value with unit "g" gives value "1" and
    // unit "g".
    if (value.empty() && !had_value_config) value = "1";
    std::string unit = text::trim(raw_unit);
    Json loaded;
    Json& records = storage_cache ? *storage_cache : (loaded = _load_empty_attr_rules_storage());
    if (!records.is_array()) records = Json::array();
    auto best = _best_empty_attr_rule_dict(title, records);
    bool value_learned = false, unit_learned = false;
    if (best) {
        for (auto& rec : records) {
            if (rec != *best) continue;
            // Only blank fields are filled. A record with value "5" and no unit that meets "7" and
            // "kg" keeps its 5 and gains the unit kg.
            if (!had_value_config && !value.empty() && field_text(rec, "value").empty()) {
                rec["value"] = value;
                value_learned = true;
            }
            if (!had_unit_config && !unit.empty() && field_text(rec, "unit").empty()) {
                rec["unit"] = unit;
                unit_learned = true;
            }
            break;
        }
        // Nothing was filled in, so return before the list is stored, the setting marked as
        // learned and a message logged.
        if (!value_learned && !unit_learned) return false;
    } else {
        value_learned = !had_value_config && !value.empty();
        unit_learned = !had_unit_config && !unit.empty();
        records.push_back(_new_auto_learned_mapping_record(Json{{"title", title},
                                                                {"option", ""},
                                                                {"value", had_value_config ? "" : value},
                                                                {"unit", had_unit_config ? "" : unit}}));
    }
    if (!storage_cache) _write_empty_attr_rules_storage(records);
    engine_._learned_fields.insert(SETTING);
    if (log_result) {
        std::vector<std::string> bits;
        if (value_learned) bits.push_back("数值:" + value);
        if (unit_learned) bits.push_back("单位:" + unit);
        engine_.log("📝 已自动学习数值/单位映射：「" + text::char_prefix(title, 40) + "」（" + text::join(bits, " ") +
                        "；可在模板信息中修改）",
                    LogLevel::Info);
    }
    if (persist) _persist_learned_profile_fields();
    return true;
}

// A blank scope, a missing driver, a failed script or an unexpected result all give an empty
// array, so the caller needs a single test.
Json AttrRules::_js_collect_filled_attr_mappings(const std::string& scope_xpath) {
    if (text::trim(scope_xpath).empty()) return Json::array();
    auto d = engine_.driver();
    if (!d) return Json::array();
    auto r = d->execute(kCollectFilledJs, {scope_xpath});
    if (!r || !r->json().is_array()) return Json::array();
    return r->json();
}

// Learns from rows that are already filled, without overruling stored rules. The rules are loaded
// once and each new record goes into the cache, so a second row with a matching title finds it and
// is skipped. Logging and saving are switched off per row and done once below; the file is not
// written here.
int AttrRules::_learn_filled_attr_mappings_from_scope(const std::string& scope_xpath, const Json&) {
    if (text::trim(scope_xpath).empty()) return 0;
    Json items = _js_collect_filled_attr_mappings(scope_xpath);
    if (items.empty()) return 0;
    Json cache = _load_empty_attr_rules_storage();
    int learned = 0;
    for (const auto& item : items) {
        try {
            std::string label = text::trim(text_of(item, "label"));
            if (label.empty() || _is_lining_material_label(label)) continue;
            auto best = _best_empty_attr_rule_dict(label, cache);
            // Any stored option, value or unit means the rule is in use, so a value on the page
            // does not add to it.
            if (best && _empty_attr_rule_has_pick_value(*best)) continue;
            std::string value = text::trim(text_of(item, "value"));
            if (text_of(item, "kind") == "numeric") {
                std::string unit = text::trim(text_of(item, "unit"));
                if (value.empty() && unit.empty()) continue;
                if (_learn_empty_attr_numeric_unit_mapping(label, value.empty() ? "1" : value, unit, false, false, false,
                                                           false, &cache))
                    ++learned;
            } else if (!value.empty()) {
                // Passing the material test itself as the permission lets material rows through
                // here, whichever label it is.
                if (_learn_empty_attr_after_auto_select(label, value, false, _is_material_form_label(label), false, false,
                                                        &cache))
                    ++learned;
            }
        } catch (const AutomationAborted&) {
            // An abort must end the run; any other failure costs only this one item, and the
            // remaining rows are still learned.
            throw;
        } catch (...) {
        }
    }
    if (learned > 0) {
        _write_empty_attr_rules_storage(cache);
        engine_._learned_fields.insert(SETTING);
        engine_.log("📝 已从页面已填属性补学 " + std::to_string(learned) + " 条映射（可在模板信息中修改）", LogLevel::Info);
    }
    return learned;
}

// ---------------------------------------------------------------------------------------------
// persistence

void AttrRules::_persist_learned_profile_fields() {
    // Merges the learned settings into the mode's profile in the configuration file. A missing
    // path or file gives a warning and leaves the rules in memory. The set of names is read but
    // not emptied, so a later call saves them again.
    if (engine_._learned_fields.empty()) return;
    const std::string& path = engine_._config_persist_path;
    if (text::trim(path).empty()) {
        engine_.log("⚠️ 无法保存学习映射：未绑定配置文件路径（请用「保存当前配置」手动保存）", LogLevel::Warning);
        return;
    }
    std::error_code ec;
    // The error_code form reports a file system error as "not a file" instead of throwing outside
    // the try block below.
    if (!fs::is_regular_file(fs::path(path), ec)) {
        engine_.log("⚠️ 无法保存学习映射：配置文件不存在 " + path, LogLevel::Warning);
        return;
    }
    try {
        // Held from reading to renaming, the retry included, so that another holder of this mutex
        // cannot change the document in between and have its change overwritten.
        std::lock_guard<std::mutex> lock(config_document_mutex());
        std::string error;
        // The document is read afresh and only the learned names are replaced in it, which keeps
        // the other profiles and settings as they are on disk.
        auto doc = json::read_file(path, &error);
        if (!doc) throw std::runtime_error(error.empty() ? "无法读取配置文件" : error);
        if (!doc->is_object()) throw std::runtime_error("配置文件不是 JSON 对象");
        Json& profiles = (*doc)["profiles"];
        if (!profiles.is_object()) profiles = Json::object();
        Json& mode_obj = profiles[engine_.mode_key];
        if (!mode_obj.is_object()) mode_obj = Json::object();
        for (const std::string& name : engine_._learned_fields) {
            const Json* v = nullptr;
            auto bare = engine_.config.find(name);
            std::string moded = engine_.mode_key + "__" + name;
            // The bare key is preferred because the rule writer sets it; the mode key serves only
            // when there is no bare one. Names found under neither are skipped.
            if (bare != engine_.config.end()) v = &*bare;
            else if (auto m = engine_.config.find(moded); m != engine_.config.end()) v = &*m;
            if (!v) continue;
            // Copied before the assignments because v points into engine_.config, and storing
            // under the mode key may insert an entry there.
            Json value = *v;
            mode_obj[name] = value;
            engine_.config[moded] = value;
        }
        mode_obj["_saved_at"] = ttl::format_created_at(ttl::now_local());
        Json clean = config::sanitize_config_document(*doc);
        try {
            write_document_once(path, clean);
        } catch (const AutomationAborted&) {
            throw;
        } catch (const std::exception&) {
            // A second attempt after a short pause gets past a brief hold on the file. If it fails
            // too, its exception goes to the outer handler, which only logs a warning.
            engine_.clock().sleep(0.05);
            write_document_once(path, clean);
        }
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& e) {
        engine_.log(std::string("⚠️ 自动保存学习映射到配置文件失败（已保留内存，不影响填选）: ") + e.what(),
                    LogLevel::Warning);
        return;
    }
    std::vector<std::string> names(engine_._learned_fields.begin(), engine_._learned_fields.end());
    engine_.log("💾 已自动保存学习映射到 " + fs::path(path).filename().string() + "（" + text::join(names, ", ") + "）",
                LogLevel::Info);
}

void AttrRules::_flush_learned_fields_to_disk() {
    if (!engine_._learned_fields.empty()) _persist_learned_profile_fields();
}

// Called for the end of a loop's learning: saves what was noted, if anything. Standard exceptions
// become a warning so that a failed save does not fail the filling, while an abort still passes
// through.
void AttrRules::_finalize_empty_attr_loop_learning(const std::string&, const Json&) {
    try {
        _flush_learned_fields_to_disk();
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& e) {
        engine_.log(std::string("⚠️ 保存学习映射失败: ") + e.what(), LogLevel::Warning);
    }
}

}  // namespace quorrel::attributes

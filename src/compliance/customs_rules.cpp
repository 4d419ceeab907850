/*
 * Turns the stored supervision rules into records and chooses the one that fits a dialog field,
 * along with the text tests that sort options and keywords into generic, yes/no and other-type
 * answers. Loading resolves the setting text for the run mode, parses it and passes the records
 * through retention, which gets the write method as its callback. The choice then works on such a
 * list and ranks candidates with the generic-option test. Only loading and writing touch the
 * engine's config; the rest depends on its arguments alone.
 */
#include "compliance/customs_rules.h"

#include "attributes/attr_rules.h"
#include "engine/settings_lookup.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"

#include <algorithm>

namespace quorrel::compliance {

using attributes::AttrRules;

namespace {

// The first of the keys whose value is text that is not blank, trimmed.
std::string first_text(const Json& rec, std::initializer_list<const char*> keys) {
    if (!rec.is_object()) return "";
    for (const char* k : keys) {
        auto it = rec.find(k);
        // A number or boolean under one alias does not end the search; the next alias is still
        // tried.
        if (it == rec.end() || !it->is_string()) continue;
        std::string t = text::trim(it->get<std::string>());
        if (!t.empty()) return t;
    }
    return "";
}

using text::starts_with;

std::string without_blanks(std::string_view s) { return text::regex_replace(s, "\\s+", ""); }

}  // namespace

const std::vector<std::string>& CustomsRules::CUSTOMS_OTHER_OPTION_TERMS() {
    static const std::vector<std::string> terms{"其他(Other)", "其他", "Other", "other",
                                                "N/A (not applicable)", "N/A(不适用)", "N/A", "不适用"};
    return terms;
}

std::string CustomsRules::rule_title(const Json& rule) { return first_text(rule, {"title", "label", "属性名"}); }
std::string CustomsRules::rule_option(const Json& rule) { return first_text(rule, {"option", "选项", "value"}); }

Json CustomsRules::_parse_customs_supervision_rules(const std::string& text) {
    Json out = Json::array();
    const std::string t = text::trim(text);
    // The emptiness test has to come first, because front() on an empty string is undefined.
    if (t.empty() || t.front() != '[') return out;
    auto parsed = json::parse(t);
    if (!parsed || !parsed->is_array()) return out;
    for (const auto& el : *parsed) {
        if (!el.is_object()) continue;
        const std::string title = rule_title(el);
        if (title.empty()) continue;
        // The record is rebuilt under the canonical keys, so aliases disappear here and other keys
        // of the element are not carried over. The option may be empty; such a rule later ranks as
        // generic.
        Json rec{{"title", title}, {"option", rule_option(el)}};
        if (auto it = el.find("locked"); it != el.end()) rec["locked"] = json::truthy(*it);
        if (auto it = el.find("created_at"); it != el.end()) {
            // A blank text or a value of another type leaves the record without created_at rather
            // than with an unusable one.
            if ((it->is_string() && !text::trim(it->get<std::string>()).empty()) || it->is_number()) rec["created_at"] = *it;
        }
        out.push_back(std::move(rec));
    }
    return out;
}

Json CustomsRules::_load_customs_supervision_rules_storage() {
    const std::string text = engine::resolve_config_value_str(engine_.config, engine_.mode_key, SETTING);
    return AttrRules::_mapping_rules_apply_ttl(_parse_customs_supervision_rules(text),
                                               [this](const Json& r) { _write_customs_supervision_rules_storage(r); });
}

void CustomsRules::_write_customs_supervision_rules_storage(const Json& records) {
    // Anything that is not an array is stored as an empty list, which clears the rules.
    const std::string text = AttrRules::rules_json_text(records.is_array() ? records : Json::array());
    // Both keys get the same text, so a lookup by either one sees the same list. With mode_key "m"
    // the second key is "m__customs_supervision_rules".
    engine_.config[SETTING] = text;
    engine_.config[engine_.mode_key + "__" + SETTING] = text;
}

// An empty option counts as generic, so a rule that names no answer gives way to one that does.
bool CustomsRules::_is_generic_customs_pick_option(const std::string& option) {
    const std::string o = text::to_lower(text::trim(option));
    if (o.empty()) return true;
    for (const char* w : {"其他", "other", "n/a", "不适用", "not applicable", "请选择", "please select"})
        if (o.find(w) != std::string::npos) return true;
    return false;
}

std::optional<Json> CustomsRules::_best_customs_supervision_rule(const std::string& label, const Json& rules) {
    if (text::trim(label).empty() || !rules.is_array() || rules.empty()) return std::nullopt;
    std::vector<const Json*> candidates;
    for (const auto& r : rules) {
        const std::string title = rule_title(r);
        if (!title.empty() && AttrRules::_attr_rule_label_matches(label, title)) candidates.push_back(&r);
    }
    if (candidates.empty()) return std::nullopt;
    // Generic rules are passed over only if a specific one also matches. With a six-character
    // title giving "其他" and a four-character title giving "棉", the shorter one wins; if both gave
    // "其他", the longer would.
    const bool any_specific = std::any_of(candidates.begin(), candidates.end(), [](const Json* r) {
        return !_is_generic_customs_pick_option(rule_option(*r));
    });
    const Json* best = nullptr;
    size_t best_len = 0;
    for (const Json* r : candidates) {
        if (any_specific && _is_generic_customs_pick_option(rule_option(*r))) continue;
        const size_t len = text::char_length(AttrRules::_normalize_attr_label_match_text(rule_title(*r)));
        if (!best || len >= best_len) {  // a later rule wins a tie
            best = r;
            best_len = len;
        }
    }
    // best is set by now: candidates is not empty, and when generic ones are skipped at least one
    // specific rule remains. The result is a copy, so it does not depend on the caller's list.
    return *best;
}

// The label is tested first and can settle the answer alone. The target is compared by prefix, so
// "Yes (是)" counts as well as a bare "yes".
bool CustomsRules::_customs_field_is_yes_no(const std::string& label, const std::string& target) {
    if (label.find("是否") != std::string::npos) return true;
    const std::string l = text::to_lower(label);
    for (const char* w : {"whether", "is it ", "handmade"})
        if (l.find(w) != std::string::npos) return true;
    const std::string t = text::to_lower(text::trim(target));
    for (const char* p : {"是", "否", "yes", "no"})
        if (starts_with(t, p)) return true;
    return false;
}

bool CustomsRules::_customs_keywords_are_other_only(const std::vector<std::string>& keywords) {
    std::vector<std::string> kws;
    for (const auto& k : keywords)
        if (!text::trim(k).empty()) kws.push_back(text::trim(k));
    // Without this, all_of would return true for a list with no usable keyword.
    if (kws.empty()) return false;
    std::vector<std::string> terms_norm, terms_raw;
    for (const auto& t : CUSTOMS_OTHER_OPTION_TERMS()) {
        terms_norm.push_back(text::to_lower(option_text::_normalize_customs_match_text(t)));
        terms_raw.push_back(text::to_lower(t));
    }
    auto is_other = [&](const std::string& k) {
        const std::string raw = text::to_lower(k);
        const std::string norm = text::to_lower(option_text::_normalize_customs_match_text(k));
        if (k.find("其他") != std::string::npos) return true;
        if (raw.find("other") != std::string::npos || norm.find("other") != std::string::npos) return true;
        if (k.find("不适用") != std::string::npos || norm.find("not applicable") != std::string::npos) return true;
        // These are whole-text comparisons, so "N / A" becomes "n/a" and counts, while "China"
        // does not count for containing "na".
        for (const std::string& f : {norm, raw, without_blanks(norm), without_blanks(raw)})
            if (f == "n/a" || f == "na") return true;
        for (size_t i = 0; i < terms_norm.size(); ++i)
            if (norm == terms_norm[i] || raw == terms_raw[i]) return true;
        return false;
    };
    // One ordinary keyword is enough for false: {"其他", "棉"} is not an other-only list.
    return std::all_of(kws.begin(), kws.end(), is_other);
}

bool customs_handmade_negation_differs(const std::string& a, const std::string& b) {
    auto mentions = [](const std::string& s) {
        const std::string l = text::to_lower(s);
        return text::contains(s, "手工") || text::contains(l, "handmade");
    };
    auto negated = [](const std::string& s) {
        const std::string l = text::to_lower(s);
        return text::contains(s, "非手工") || text::contains(l, "non-handmade") || text::contains(l, "non handmade");
    };
    // Both texts must speak of handmade at all; "棉" against "非手工" gives false. The negated forms
    // contain the plain word, so "手工制作" and "非手工制作" both pass that test and differ only in
    // negation, giving true.
    return mentions(a) && mentions(b) && negated(a) != negated(b);
}

}  // namespace quorrel::compliance

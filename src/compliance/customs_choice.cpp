/*
 * Chooses the option for a field of the customs dialog, and learns filled values as mappings for
 * later. Filling a field checks the configured target against the options its dropdown offers,
 * then tries the target, an 其他 option and the first option, in that order, until a pick shows in
 * the field or the time runs out. Option lists are cached in the engine's product_data under the
 * cleaned label, so the check and the later pick need not both open the dropdown. Learning goes
 * the other way: it takes the filled fields from the page and adds or completes rules where no
 * mapping has an option yet.
 */
#include "compliance/customs_choice.h"
#include "compliance/page_lookup.h"

#include "compliance/customs_dialog_scripts.h"
#include "compliance/customs_scripts.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

#include <algorithm>

namespace quorrel::compliance {

using engine::LogLevel;
using webdriver::By;
namespace keys = webdriver::keys;

namespace {

std::string lower_norm(const std::string& s) { return text::to_lower(option_text::_normalize_customs_match_text(s)); }

// The text before the first ASCII bracket: "Cotton (knit)" gives "Cotton", a text that starts with
// the bracket gives an empty head.
std::string raw_head(const std::string& s) {
    const size_t i = s.find('(');
    return text::trim(i == std::string::npos ? s : s.substr(0, i));
}

using text::starts_with;

// Compares without case but keeps the first spelling and the order of arrival: "Handmade" followed
// by "handmade" leaves one entry.
void push_unique(std::vector<std::string>& out, const std::string& term) {
    const std::string t = text::trim(term);
    if (t.empty()) return;
    const std::string l = text::to_lower(t);
    for (const auto& o : out)
        if (text::to_lower(o) == l) return;
    out.push_back(t);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// rules without a browser

bool CustomsChoice::_customs_is_handmade_binary_options(const std::vector<std::string>& options) {
    const std::string joined = text::join(options, " ");
    // 非手工 itself contains 手工, so the first test matters only for lists whose negative is in
    // English, such as 手工制作 beside Non-handmade.
    return text::contains(joined, "手工") &&
           (text::contains(joined, "非手工") || text::contains(text::to_lower(joined), "non-handmade"));
}

std::vector<std::string> CustomsChoice::_customs_handmade_semantic_terms(const std::string& target) {
    const std::string t = lower_norm(target);
    if (t.empty()) return {};
    const std::string raw_lower = text::to_lower(text::trim(target));
    // The negative is tested before the positive, so a target like 是(非手工) gets the negative terms
    // although it starts with 是.
    if (starts_with(t, "否") || starts_with(raw_lower, "no") || text::contains(target, "非手工"))
        return {"非手工制作", "Non-handmade", "Non handmade", "非手工"};
    // 手工制作 has to be the whole target here; inside a longer text that does not start with 是 or yes
    // it gives no terms.
    if (starts_with(t, "是") || starts_with(raw_lower, "yes") || text::trim(target) == "手工制作")
        return {"手工制作", "Handmade", "手工"};
    return {};
}

bool CustomsChoice::_customs_strict_label_match(const std::string& option, const std::string& keyword) {
    if (text::trim(option).empty() || text::trim(keyword).empty()) return false;
    // 手工制作 is contained in 非手工制作: containment must not join the two answers.
    if (customs_handmade_negation_differs(option, keyword)) return false;
    // The tests run from strict to loose: equal texts, equal heads before the bracket, then the
    // general text match.
    if (lower_norm(option) == lower_norm(keyword)) return true;
    const std::string ho = raw_head(option), hk = raw_head(keyword);
    // Equal heads are enough, so the option "棉 (Cotton)" fits the keyword "棉". Empty heads are
    // left out, or two texts that both start with a bracket would match each other.
    if (!ho.empty() && !hk.empty() && (ho == hk || lower_norm(ho) == lower_norm(hk))) return true;
    // "no" is also the beginning of "non", so a bare "no" is refused for an option such as
    // "Non-toxic" before the looser match below is asked.
    if (lower_norm(keyword) == "no" && text::contains(text::to_lower(option), "non")) return false;
    return option_text::_customs_texts_match(option, keyword);
}

// Turns a configured target into the texts to look for, the whole target before its pieces:
// "棉(Cotton)" gives "棉(Cotton)", "棉" and "Cotton". A blank target gives an empty list.
std::vector<std::string> CustomsChoice::_customs_resolve_config_terms_for_modal_options(
    const std::string& target, const std::vector<std::string>& options, const std::string&) {
    std::vector<std::string> out;
    const std::string t = text::trim(target);
    if (t.empty()) return out;
    // The handmade terms join in only when the dropdown asks that question; otherwise a plain 否
    // would look for 非手工制作 in an unrelated list.
    if (_customs_is_handmade_binary_options(options))
        for (const auto& h : _customs_handmade_semantic_terms(t)) push_unique(out, h);
    push_unique(out, t);
    const size_t open = t.find('(');
    if (open != std::string::npos) {
        push_unique(out, t.substr(0, open));
        // The last closing bracket is taken, so inner brackets stay in the piece: "A(B(C))" yields
        // "B(C)". A closing bracket that stands before the opening one yields no piece.
        const size_t close = t.rfind(')');
        if (close != std::string::npos && close > open) push_unique(out, t.substr(open + 1, close - open - 1));
    }
    return out;
}

bool CustomsChoice::option_offered(const std::string& target, const std::vector<std::string>& options,
                                   const std::string& label) {
    // A blank target has no terms and so counts as not offered; _customs_config_option_in_modal
    // answers that case itself before it gets here.
    for (const auto& term : _customs_resolve_config_terms_for_modal_options(target, options, label))
        for (const auto& o : options)
            if (_customs_strict_label_match(o, term)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// option cache

std::optional<std::vector<std::string>> CustomsChoice::_customs_modal_options_cache_get(const std::string& label) {
    const Json& cache = engine_.product_data.value(customs_keys::OPTS_CACHE, Json::object());
    const std::string key = CustomsFields::_customs_clean_field_label(label);
    // nullopt means that no list is stored for the label and the page has to be read; a stored
    // list, even one without strings, comes back as a vector.
    if (!cache.is_object() || !cache.contains(key) || !cache[key].is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : cache[key])
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

void CustomsChoice::_customs_modal_options_cache_set(const std::string& label, const std::vector<std::string>& options) {
    // An empty list is not stored, so a failed read is tried again next time, and a failed forced
    // refresh leaves the older list in place.
    if (options.empty()) return;
    Json& cache = engine_.product_data[customs_keys::OPTS_CACHE];
    // operator[] creates a missing entry as null; it must be an object before a label can be set
    // in it.
    if (!cache.is_object()) cache = Json::object();
    cache[CustomsFields::_customs_clean_field_label(label)] = options;
}

// ---------------------------------------------------------------------------------------------
// browser

std::vector<std::string> CustomsChoice::_customs_modal_dropdown_option_texts(Session* d, const std::string& label,
                                                                             bool force_refresh) {
    const std::string clean = CustomsFields::_customs_clean_field_label(label);
    if (clean.empty() || !d) return {};
    if (!force_refresh)
        if (auto cached = _customs_modal_options_cache_get(clean)) return *cached;
    auto zero = engine_._dom_probe_zero_implicit_wait();
    std::vector<std::string> out;
    // Entries that are not strings or are blank are dropped, and the rest are trimmed before they
    // are cached and compared.
    auto take = [&](const webdriver::ScriptValue& v) {
        for (const auto& t : v.json())
            if (t.is_string() && !text::trim(t.get<std::string>()).empty()) out.push_back(text::trim(t.get<std::string>()));
    };
    // The usual way: the label's empty select opened by one script, and one script that waits
    // for its panel to show and reads the options. Only when that fails is the select looked up
    // and opened step by step.
    bool read = false;
    if (fields_._customs_open_select_by_label_js(d, clean).first) {
        fields_.pause(0.1);
        static const std::string script = std::string(scripts::kDisplayedFn) + scripts::kShownDropdownOptionTexts;
        if (auto v = fields_.run_async_script(d, script.c_str()); v && v->json().is_array()) {
            take(*v);
            read = true;
        }
    }
    if (!read) {
        auto sel = fields_._customs_find_select_by_label_js(d, clean);
        if (!sel) sel = fields_._customs_find_select_by_label(d, clean);
        if (!sel) return {};
        if (fields_._customs_open_ant_select_dropdown(d, sel, clean)) {
            fields_.pause(0.1);
            std::string script = std::string(scripts::kDialogPrelude) + scripts::kDropdownOptionTexts;
            if (auto v = fields_.run_async_script(d, script.c_str()); v && v->json().is_array()) take(*v);
            // Set even when the script returned no list: the panel has been opened and still needs
            // the Escape below.
            read = true;
        }
    }
    if (read) {
        fields_.press_escape();
        fields_.pause(0.05);
    }
    _customs_modal_options_cache_set(clean, out);
    return out;
}

bool CustomsChoice::_customs_config_option_in_modal(Session* d, const std::string& label, const std::string& target) {
    // Nothing configured means nothing to reject, so the caller may go on.
    if (text::trim(target).empty()) return true;
    auto offered = [&](const std::vector<std::string>& options) { return option_offered(target, options, label); };
    // Asked before the read, because the read itself fills the cache and the answer would then be
    // yes for a fresh list too.
    const bool was_cached = _customs_modal_options_cache_get(label).has_value();
    auto options = _customs_modal_dropdown_option_texts(d, label);
    if (offered(options)) return true;
    // A list cached from another category's dialog may lack the target: read this one again.
    if (was_cached) return offered(_customs_modal_dropdown_option_texts(d, label, true));
    return false;
}

bool CustomsChoice::_customs_clear_select_search_by_label(Session* d, const std::string& label) {
    const std::string clean = CustomsFields::_customs_clean_field_label(label);
    auto sel = fields_._customs_find_select_by_label(d, clean);
    if (!sel) sel = fields_._customs_find_select_by_label_js(d, clean);
    if (!sel) return false;
    // The true that follows says that the select was found, not that there was any text to clear.
    engine_.page_widgets()._clear_ant_select_search_input(*sel, true);
    return true;
}

// Picks by script in quick tries first, then once through the slower picker. A pick counts only
// when the field's state, read back from the page, is filled. With first set the keywords are
// ignored and the first option is taken. deadline is a point on the clock of now(), not a
// duration.
bool CustomsChoice::pick_keywords(Session* d, const std::string& label, const std::string& short_label,
                                  const std::vector<std::string>& keywords, bool first, double deadline) {
    const bool other_only = !first && !keywords.empty() && CustomsRules::_customs_keywords_are_other_only(keywords);
    const std::vector<std::string> kw = first ? std::vector<std::string>{} : keywords;
    if (first || other_only) {
        _customs_clear_select_search_by_label(d, label);
        fields_.pause(0.06);
    }
    auto filled = [&] { return fields_._customs_field_state_by_label_js(d, label).filled; };
    // The quick tries get 35 percent of the time left, held between 0.28 and 0.65 seconds: 1.0 s
    // left gives 0.35, 3.0 s gives 0.65, 0.5 s gives 0.28. Looking for 其他 has a fixed 0.55.
    const double budget = other_only ? 0.55 : std::min(0.65, std::max(0.28, 0.35 * (deadline - now())));
    const double js_until = now() + budget;
    for (int tries = 0; tries < 4 && now() < js_until; ++tries) {
        if (deadline - now() <= 0.05) return false;
        const auto r = picks_._customs_modal_pick_option_js(d, label, kw, first);
        if (r.ok && filled()) {
            engine_.log("  ✅ 海关「" + short_label + "」→「" + r.value + "」", LogLevel::Success);
            return true;
        }
        // A dropdown not yet shown, an option not yet rendered, or a pick that did not show in the
        // field (empty reason) may succeed on another try. Other reasons end the quick tries and
        // leave the field to the slower picker.
        if (!r.reason.empty() && r.reason != "no-dropdown" && r.reason != "no-match") break;
        fields_.pause(0.04);
    }
    // When only 其他 was wanted and the quick tries did not get it, the first option is accepted
    // here, before the slower picker is used.
    if (other_only) {
        const auto r = picks_._customs_modal_pick_option_js(d, label, {}, true);
        if (r.ok && filled()) {
            engine_.log("  ✅ 海关「" + short_label + "」→「" + r.value + "」（无「其他」，首项）", LogLevel::Success);
            return true;
        }
    }
    // The slower picker is not started with 0.08 seconds or less left.
    if (deadline - now() <= 0.08) return false;
    const auto r = picks_._customs_modal_pick_option(d, label, kw, first);
    if (!r.ok) {
        const std::string reason = r.reason.empty() ? "verify-failed" : r.reason;
        // Only these failures allow the first option in place of 其他; with any other reason the
        // failure is logged and returned.
        if (other_only && (reason == "no-match" || reason == "time-cap" || reason == "verify-failed")) {
            const auto f = picks_._customs_modal_pick_option(d, label, {}, true);
            if (f.ok && filled()) {
                engine_.log("  ✅ 海关「" + short_label + "」→「" + f.value + "」（无「其他」，首项）", LogLevel::Success);
                return true;
            }
        }
        engine_.log("  ⚠️ 海关「" + short_label + "」点选失败（" + reason + "）", LogLevel::Warning);
        return false;
    }
    // The picker's own success is not enough. An empty value in its result only leaves out the log
    // line, since the field has been seen filled.
    if (!filled()) return false;
    if (!r.value.empty()) engine_.log("  ✅ 海关「" + short_label + "」→「" + r.value + "」", LogLevel::Success);
    return true;
}

// Settles one field and returns whether it ended with an accepted value. An op_deadline of zero or
// less means none was given, and the field gets its own time limit from now. known is a state the
// caller has already read, which can save one read of the page.
bool CustomsChoice::_customs_fill_one_field_with_priority(Session* d, const std::string& label_in, const Json& rules,
                                                          double op_deadline, const CustomsFieldState* known) {
    const std::string label = CustomsFields::_customs_clean_field_label(label_in);
    const std::string short_label = customs_short_label(label);
    const double deadline = op_deadline > 0 ? op_deadline : now() + CustomsPicks::CUSTOMS_FIELD_OP_MAX_SEC;
    std::string target;
    if (auto rule = CustomsRules::_best_customs_supervision_rule(label, rules))
        target = text::trim(CustomsRules::rule_option(*rule));
    bool page_untouched = true;
    if (!target.empty()) {
        // Options answered from the cache touch nothing on the page.
        const bool was_cached = _customs_modal_options_cache_get(label).has_value();
        const bool offered = _customs_config_option_in_modal(d, label, target);
        page_untouched = was_cached && offered;
        if (!offered) {
            engine_.log("  ⚠️ 海关「" + short_label + "」配置「" + target + "」不在本弹窗选项（非属性页映射，忽略）",
                        LogLevel::Warning);
            // From here the field counts as unconfigured: a value it already shows is kept,
            // otherwise 其他 and the first option are tried.
            target.clear();
        }
    }
    const CustomsFieldState st = known && page_untouched ? *known : fields_._customs_field_state_by_label_js(d, label);
    const std::string cur = st.filled ? st.value : "";
    // A shown value is kept when it fits the target or when there is no target. One that differs
    // from the target falls through and is picked anew.
    if (!cur.empty()) {
        if (!target.empty() && option_text::_ant_select_choice_matches_target(cur, target)) {
            engine_.log("  ✅ 海关「" + short_label + "」→「" + cur + "」（已正确，跳过）", LogLevel::Success);
            return true;
        }
        if (target.empty()) {
            engine_.log("  ✅ 海关「" + short_label + "」→「" + cur + "」（已有值，跳过）", LogLevel::Success);
            return true;
        }
    }
    if (!target.empty() && deadline - now() > 0.1) {
        engine_.log("🔹 海关「" + short_label + "」 → 配置「" + target + "」");
        // The check above has normally cached this list, so asking again does not open the
        // dropdown. The list is needed to know whether the handmade terms apply.
        auto terms = _customs_resolve_config_terms_for_modal_options(target, _customs_modal_dropdown_option_texts(d, label),
                                                                     label);
        if (terms.empty()) terms = option_text::_customs_option_match_terms(target);
        if (pick_keywords(d, label, short_label, terms, false, deadline)) return true;
        engine_.log("  ⚠️ 配置「" + target + "」未匹配，改试「其他」/首项", LogLevel::Warning);
        // Search text left in the select would go on filtering its options while 其他 is looked for.
        _customs_clear_select_search_by_label(d, label);
        fields_.pause(0.06);
    }
    if (deadline - now() <= 0.05) return false;
    engine_.log("🔹 海关「" + short_label + "」 → 其他");
    if (pick_keywords(d, label, short_label, CustomsRules::CUSTOMS_OTHER_OPTION_TERMS(), false, deadline)) return true;
    if (deadline - now() <= 0.05) return false;
    engine_.log("🔹 海关「" + short_label + "」 → 首项");
    // The 其他 stage can already end in the first option; this is one more attempt with the time
    // that is left.
    return pick_keywords(d, label, short_label, {}, true, deadline);
}

// ---------------------------------------------------------------------------------------------
// learning

std::string CustomsLearning::_normalize_customs_learned_option(const std::string& option) {
    // "棉 (AI推荐)" becomes "棉", so the recommendation mark does not end up in the stored rule. The
    // mark becomes a space, which keeps texts on both sides of it apart.
    std::string t = text::regex_replace(option, "\\s*\\((AI\\s*推荐|AI\\s*Recommended|Recommended)\\)\\s*", " ",
                                        text::RegexOptions{.case_insensitive = true});
    return text::trim(t);
}

// Stores one label and option pair and returns whether anything was learned. With storage_cache
// the caller's list is changed in place and the caller must write it; without it the rules are
// loaded and written here.
bool CustomsLearning::_learn_customs_supervision_after_auto_select(const std::string& label, const std::string& selected,
                                                                   bool had_config_mapping, bool persist,
                                                                   bool log_result, Json* storage_cache) {
    if (had_config_mapping) return false;
    const std::string title = text::trim(label), option = text::trim(selected);
    // The select's placeholder is not a choice and must not become a rule.
    if (title.empty() || option.empty() || option == "请选择" || option == "Please select") return false;
    Json own;
    Json& list = storage_cache ? *storage_cache : (own = rules_._load_customs_supervision_rules_storage());
    auto& attrs = engine_.attributes();
    if (auto best = attrs._best_empty_attr_rule_dict(title, list)) {
        // A matching rule that already names an option is never overwritten; one with a blank
        // option is completed below instead of gaining a second record.
        if (!CustomsRules::rule_option(*best).empty()) return false;
        // The match is found again by value to reach the record in the list itself. The loop stops
        // at the first equal one, so an identical duplicate stays as it is.
        for (auto& r : list)
            if (r == *best) {
                r["option"] = option;
                break;
            }
    } else {
        list.push_back(attrs._new_auto_learned_mapping_record(Json{{"title", title}, {"option", option}}));
    }
    if (!storage_cache) rules_._write_customs_supervision_rules_storage(list);
    engine_._learned_fields.insert(CustomsRules::SETTING);
    if (log_result)
        engine_.log("📝 已自动学习海关监管映射：「" + text::char_prefix(title, 48) + "」→「" + text::char_prefix(option, 48) +
                    "」（已写入配置，可在模板信息中修改）");
    if (persist) attrs._persist_learned_profile_fields();
    return true;
}

// Learns from all filled fields of the dialog and returns how many were new. The storage is loaded
// once, changed in memory for each field and written once at the end.
int CustomsLearning::_learn_customs_modal_filled_mappings(const Json* rules, bool persist) {
    const auto fields = page_.collect_filled_fields();
    if (fields.empty()) return 0;
    Json storage = rules_._load_customs_supervision_rules_storage();
    bool against_storage = rules == nullptr;
    auto& attrs = engine_.attributes();
    int learned = 0;
    for (const auto& [label, value, shown] : fields) {
        const std::string option = _normalize_customs_learned_option(value);
        if (text::trim(label).empty() || option.empty()) continue;
        // The options the select's dropdown has already rendered answer when they hold the
        // value; only otherwise is the dropdown opened and read whole.
        if (!CustomsChoice::option_offered(option, shown, label) && !page_.config_option_in_modal(label, option)) continue;
        // With rules given, a field is tested against them until something is learned, and against
        // the storage from then on. A second field with the same label then meets the record just
        // added and is not learned twice.
        const Json& tested = against_storage ? storage : *rules;
        bool mapped = false;
        if (auto best = attrs._best_empty_attr_rule_dict(label, tested)) mapped = !CustomsRules::rule_option(*best).empty();
        // persist is false here, so no field causes a write of its own.
        if (_learn_customs_supervision_after_auto_select(label, option, mapped, false, true, &storage)) {
            ++learned;
            against_storage = true;
        }
    }
    // Without a new mapping neither the rules nor the profile are written.
    if (learned > 0) {
        rules_._write_customs_supervision_rules_storage(storage);
        if (persist) attrs._flush_learned_fields_to_disk();
    }
    return learned;
}

}  // namespace quorrel::compliance

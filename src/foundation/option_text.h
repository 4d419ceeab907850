#pragma once
// Text rules for matching the ERP's select options against wanted values: normalisation of
// option texts (full-width signs and brackets, the "(AI推荐)" suffix, blanks), the customs text
// match, the target match that confirms a pick, mapped-option terms and weak terms, the match
// terms of a target, and the small rules of placeholder text, keyword lists, short search words
// and checkbox item scores. Pure functions of UTF-8 text; the select drivers, the attribute
// handlers and the customs handlers all decide matches through them.
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::option_text {

// Weak terms (lower case): a bracketed suffix that many options of one list carry, which must
// never decide a match on its own.
const std::vector<std::string>& _WEAK_ATTR_OPTION_MATCH_TERMS();

// Trimmed; full-width ＞ ＜ （ ） ： and U+3000 made ASCII, ≥ ≤ written >= <=, every "(AI推荐)"
// (any letter case) removed, white space runs collapsed to one blank.
std::string _normalize_customs_match_text(std::string_view text);

// Does the option text stand for the keyword (age keywords, bare numbers, containment, cores).
bool _customs_texts_match(std::string_view option_text, std::string_view keyword);

// The trimmed target holds one of > ＞ < ＜ and the character 岁.
bool _customs_target_is_age_like(std::string_view target);

// Does the chosen label fit the target: an empty target always fits, an empty label never;
// otherwise some non-weak match term of the target matches the label.
bool _ant_select_choice_matches_target(std::string_view chosen_label, std::string_view target);

// A term that stands only for itself: a single letter ("N", "Y") or a short yes/no word (否, 是,
// No, Yes, Non, 不是). Such a term fits an option only by equality, never by containment, so
// that "N" never fits "Nylon" nor "Y" "Polyester".
bool _is_exact_match_term(std::string_view term);
// The term equals (normalised, any letter case) the option text, its part before the first "("
// or one of its bracketed parts: "否" and "No" both fit "否(No)".
bool _option_equals_term(std::string_view option_text, std::string_view term);
// How an option text fits an exact term: 2 when the term equals it (_option_equals_term); 1 when
// the term is a single letter and the text or one of its parts is that letter followed (after
// blanks) by a CJK character or a sign: "L" fits "L码" and "L/大码", never "XL", "Large" nor
// "L 10"; otherwise 0.
int _exact_term_fit(std::string_view option_text, std::string_view term);
// The fit of a term of the rule whose own target is `target`: a letter leads an option (fit 1)
// only when that target is the letter itself, so the "N" and "Y" that the yes and no synonym
// sets add to 否 or 是 fit only by equality ("N/A(不适用)" is no 否, "Y/N" no 是).
int _exact_term_fit(std::string_view option_text, std::string_view term, std::string_view target);
// Whether a term of the rule whose target is `target` may lead an option as its first letter
// (the fit 1 above): a single letter whose target is that letter itself; an empty target counts
// as the term's own. The in-page pickers take this answer with them.
bool _term_may_lead_option(std::string_view term, std::string_view target);
// For exact terms a fit of either kind (the letter-led one as above), else the customs text
// match.
bool _option_fits_term(std::string_view option_text, std::string_view term, std::string_view target);

// Empty after trimming, or a weak term.
bool _is_weak_attr_option_match_term(std::string_view term);

// The whole text, its part before the first "(", and each bracketed inner part.
std::vector<std::string> _empty_attr_option_match_terms(std::string_view mapped_option);
// The same without weak terms; the trimmed text alone when nothing strong remains.
std::vector<std::string> _empty_attr_option_match_terms_for_pick(std::string_view mapped_option);

// The ordered match terms of a target option text (no case-insensitive duplicates); the yes and
// no synonym sets only for targets that are themselves a yes or no answer.
std::vector<std::string> _customs_option_match_terms(std::string_view target);

// ---- select state wording ----

// A text read from an input is placeholder text when it is empty, contains "请", or contains
// "please select" in any letter case.
bool _is_select_placeholder_text(std::string_view text);
// A selection item's text that leaves the select in placeholder state: empty, exactly "请选择",
// or exactly "please select" in any letter case (after trimming).
bool is_placeholder_selection_text(std::string_view text);
// The chosen-label rule: a non-empty trimmed text that is not exactly "请选择" and does not
// contain "please select" in any letter case.
bool is_chosen_label_text(std::string_view text);

// ---- keyword lists and search words ----

// Keywords split at "," and "，", pieces trimmed, empty pieces and case-insensitive repeats
// dropped, in the order and letter case of their first appearance.
std::vector<std::string> split_option_keywords(const std::vector<std::string>& keywords);

// The word typed into a select for a mapping keyword: the shortest pick term holding a CJK
// ideograph (1..12 characters), else the shortest of 2..16 characters, else the first 12
// characters of the trimmed keyword.
std::string _short_attr_search_term(std::string_view pick_kw);

// ---- checkbox items ----

// 100 when the keyword (lower case, no white space) is contained in the text treated alike; 95
// when the text's first number range holds the keyword's first number; 85 when that number
// occurs in the text without ASCII blanks; else 0 (also for a blank text or keyword).
int _score_checkbox_option_match(std::string_view item_text, std::string_view keyword);

// ---- XPath ----

// The text as an XPath string literal: in single quotes, in double quotes when it holds a single
// quote, and through concat() when it holds both kinds.
std::string xpath_literal(std::string_view text);

}  // namespace quorrel::option_text

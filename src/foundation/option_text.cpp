/*
 * Decides whether a select option's text stands for a wanted value. Both sides are normalised and
 * lower-cased; a target is first expanded into an ordered list of match terms, and each term that
 * is not weak is then tested against the label. Single letters and yes/no words are compared with
 * the label's parts, while other terms go through the age, containment and core rules. The search
 * word, the checkbox score and the XPath literal stand beside that path. The functions share only
 * constant word lists, so they need no order of calls.
 */
#include "foundation/option_text.h"

#include "foundation/text_util.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

namespace quorrel::option_text {
namespace {

using text::contains;
using text::to_lower;
using text::trim;

// Appends when no entry equals the text exactly.
void add_exact(std::vector<std::string>& out, const std::string& s) {
    for (const auto& x : out)
        if (x == s) return;
    out.push_back(s);
}

// Drops case-insensitive repeats, keeping the first form and the order.
std::vector<std::string> dedupe_ci(const std::vector<std::string>& in) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& s : in) {
        // The set holds the lower-case forms while the result keeps the spelling that came first,
        // so the order of the input decides which spelling survives.
        if (seen.insert(to_lower(s)).second) out.push_back(s);
    }
    return out;
}

// The text up to its first "(" (the whole text when there is none).
std::string head_of(const std::string& s) {
    // Only the ASCII bracket is looked for, so the text must be normalised first, which turns （
    // into "(".
    auto p = s.find('(');
    return p == std::string::npos ? s : s.substr(0, p);
}

// A regular-expression literal of a plain text.
std::string re_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::string_view("\\^$.|?*+()[]{}-/").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string remove_whitespace(std::string_view s) { return text::regex_replace(s, "\\s+", ""); }

// The yes and no answers of the customs and attribute selects, lower case: the short words
// among them only ever stand for the answer itself.
const std::set<std::string>& no_words() {
    // Entries must be lower case, because they are compared with lower-cased texts. The "n" makes
    // a target "N" a no answer, which then receives the whole synonym set.
    static const std::set<std::string> w{"否", "no", "不是", "non", "n"};
    return w;
}
const std::set<std::string>& yes_words() {
    static const std::set<std::string> w{"是", "yes", "y"};
    return w;
}

// The normalised, lower-cased parts a short term is compared with: the whole text, its part
// before the first "(" and each bracketed part.
std::vector<std::string> option_parts(std::string_view option_text) {
    std::vector<std::string> out;
    // Normalising comes before the split because the splitter knows only ASCII brackets: "否（No）"
    // gives "否(no)", "否" and "no".
    for (const auto& t : _empty_attr_option_match_terms(to_lower(_normalize_customs_match_text(option_text))))
        out.push_back(trim(t));
    return out;
}

// Every part of the normalised target is a word of the set ("否", "No", "否(No)", "no (否)").
bool target_shaped_as(const std::string& norm, const std::set<std::string>& words) {
    const auto parts = option_parts(norm);
    if (parts.empty()) return false;
    // With a bracket, entry 0 is the whole text, which is in neither word set, so the check starts
    // at 1. "否(No)" passes on "否" and "no", and "否(是)" fails on "是". "()" has no entry beyond the
    // whole text and is refused by the size test below.
    const bool bracketed = norm.find('(') != std::string::npos;
    for (size_t i = bracketed ? 1 : 0; i < parts.size(); ++i)
        if (!words.contains(parts[i])) return false;
    return bracketed ? parts.size() > 1 : true;
}

}  // namespace

bool _is_exact_match_term(std::string_view term) {
    const std::string t = to_lower(_normalize_customs_match_text(term));
    if (t.empty()) return false;
    // The size is in bytes, so this accepts one ASCII letter; a single CJK character takes three
    // bytes and must be in a word set. The cast is needed because isalpha is undefined for
    // negative char values.
    if (t.size() == 1 && std::isalpha(static_cast<unsigned char>(t[0]))) return true;
    return no_words().contains(t) || yes_words().contains(t);
}

bool _option_equals_term(std::string_view option_text, std::string_view term) {
    const std::string t = to_lower(_normalize_customs_match_text(term));
    if (t.empty()) return false;
    for (const auto& part : option_parts(option_text))
        if (part == t) return true;
    return false;
}

int _exact_term_fit(std::string_view option_text, std::string_view term) {
    // Equality is tested first, so an option that has the bare letter as one of its parts gets 2
    // and not 1.
    if (_option_equals_term(option_text, term)) return 2;
    const std::string t = to_lower(_normalize_customs_match_text(term));
    if (t.size() != 1 || !std::isalpha(static_cast<unsigned char>(t[0]))) return 0;
    // The letter, then a CJK character or anything that is no letter, digit or blank.
    const std::string led = "^" + t + R"(\s*(?:[\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}]|[^\p{L}\p{N}\s]))";
    // For the term "L", the part "l码" matches. "l 10" does not: after the blank comes a digit, and
    // the pattern cannot stop before the blank because blanks are excluded from the closing class
    // too.
    for (const auto& part : option_parts(option_text))
        if (text::regex_search(part, led)) return 1;
    return 0;
}

bool _term_may_lead_option(std::string_view term, std::string_view target) {
    const std::string t = to_lower(_normalize_customs_match_text(term));
    if (t.size() != 1 || !std::isalpha(static_cast<unsigned char>(t[0]))) return false;
    return trim(target).empty() || to_lower(_normalize_customs_match_text(target)) == t;
}

int _exact_term_fit(std::string_view option_text, std::string_view term, std::string_view target) {
    const int fit = _exact_term_fit(option_text, term);
    // Fits 0 and 2 do not depend on the target. Only the letter-led fit is held back: for target
    // "否" the synonym "N" scores 1 on "N/A", and since "否" is not "n" the result is 0.
    if (fit != 1) return fit;
    return to_lower(_normalize_customs_match_text(target)) == to_lower(_normalize_customs_match_text(term)) ? 1 : 0;
}

bool _option_fits_term(std::string_view option_text, std::string_view term, std::string_view target) {
    return _is_exact_match_term(term) ? _exact_term_fit(option_text, term, target) > 0
                                      : _customs_texts_match(option_text, term);
}

const std::vector<std::string>& _WEAK_ATTR_OPTION_MATCH_TERMS() {
    // An entry must be trimmed and lower case, since _is_weak_attr_option_match_term compares it
    // as it stands with a trimmed, lower-cased term.
    static const std::vector<std::string> terms{"origin"};
    return terms;
}

std::string _normalize_customs_match_text(std::string_view input) {
    std::string s = trim(input);
    if (s.empty()) return "";
    static const std::pair<const char*, const char*> kReplace[] = {
        {"＞", ">"}, {"＜", "<"}, {"≥", ">="}, {"≤", "<="}, {"（", "("}, {"）", ")"}, {"：", ":"}, {"\u3000", " "},
    };
    // This must come before the patterns below: the AI suffix is matched with ASCII brackets only.
    // "棉 （AI推荐）" becomes "棉 (AI推荐)", then "棉 ", and the last trim gives "棉".
    for (const auto& [from, to] : kReplace) s = text::replace_all(s, from, to);
    s = text::regex_replace(s, "\\(ai推荐\\)", "", {.case_insensitive = true});
    s = text::regex_replace(s, "\\s+", " ");
    return trim(s);
}

bool _customs_texts_match(std::string_view option_text, std::string_view keyword) {
    const std::string a = trim(option_text);
    const std::string b = trim(keyword);
    const std::string A = to_lower(_normalize_customs_match_text(a));
    const std::string B = to_lower(_normalize_customs_match_text(b));
    if (A.empty() || B.empty()) return false;
    const std::string headA = head_of(A);

    // Age keyword: a sign, digits, optional blanks and an optional 岁.
    if (auto m = text::regex_captures(B, "^([<>])(\\d+)\\s*岁?$")) {
        const std::string sign = (*m)[1], num = (*m)[2];
        // A signed age never stands for a range: keyword "<3岁" is refused by "3-6岁". Only the part
        // before the bracket is looked at, so a dash inside brackets does no harm.
        if (contains(headA, "-") || contains(headA, "包括")) return false;
        // The whole head must match, so ">14" fits ">14岁(青少年)" but not ">=14岁".
        if (text::regex_full_match(trim(headA), re_escape(sign) + num + "\\s*岁?")) return true;
        // Here the age may stand anywhere in the option, but 岁 must follow the digits. Every path
        // of this branch returns, which keeps ">14" from reaching the containment test, where it
        // would be found in ">140岁".
        if (text::regex_search(a, re_escape(sign) + "\\s*" + num + "\\s*岁")) return true;
        return a == b || A == B;
    }
    // The same text is the same answer, a bare age included.
    if (A == B) return true;
    // A bare number never decides otherwise.
    if (text::regex_full_match(B, "\\d+\\s*岁?")) return false;
    // Containment either way.
    if (A == B || contains(A, B) || contains(B, A)) {
        // An age inside a longer keyword must not match the end of a range: "14岁以上" is contained
        // in "3-14岁以上", yet the dash in the head refuses it.
        if (text::regex_search(B, "\\d\\s*岁") && (contains(headA, "-") || contains(A, "包括"))) return false;
        return true;
    }
    // Cores without 岁 and blanks.
    const std::string ca = remove_whitespace(text::replace_all(A, "岁", ""));
    const std::string cb = remove_whitespace(text::replace_all(B, "岁", ""));
    // Lets "3 以上" fit "3岁以上", as both cores are "3以上". The empty checks matter for a text of
    // nothing but 岁, whose core is empty and would otherwise match here by containment.
    if (!ca.empty() && !cb.empty() && (ca == cb || contains(ca, cb) || contains(cb, ca))) {
        if (contains(headA, "-") && (contains(B, "<") || contains(B, ">"))) return false;
        return true;
    }
    return false;
}

bool _customs_target_is_age_like(std::string_view target) {
    const std::string t = trim(target);
    // The target is not normalised, so both widths of each sign are tested. "≥14岁" holds none of
    // the four and gives false.
    const bool sign = contains(t, ">") || contains(t, "＞") || contains(t, "<") || contains(t, "＜");
    return sign && contains(t, "岁");
}

bool _is_weak_attr_option_match_term(std::string_view term) {
    const std::string t = to_lower(trim(term));
    // Counting an empty term as weak makes the callers' loops skip it.
    if (t.empty()) return true;
    for (const auto& w : _WEAK_ATTR_OPTION_MATCH_TERMS())
        if (t == w) return true;
    return false;
}

bool _ant_select_choice_matches_target(std::string_view chosen_label, std::string_view target) {
    // This test must precede the one for the label, so that an empty target accepts an empty label
    // too.
    if (trim(target).empty()) return true;
    if (trim(chosen_label).empty()) return false;
    for (const auto& term : _customs_option_match_terms(target)) {
        // Without this, target "China(Origin)" would accept "Country of Origin" through its term
        // "Origin".
        if (_is_weak_attr_option_match_term(term)) continue;
        if (_option_fits_term(chosen_label, term, target)) return true;
    }
    return false;
}

std::vector<std::string> _empty_attr_option_match_terms(std::string_view mapped_option) {
    const std::string s = trim(mapped_option);
    if (s.empty()) return {};
    std::vector<std::string> out{s};
    const auto first = s.find('(');
    if (first != std::string::npos) {
        const std::string before = trim(std::string_view(s).substr(0, first));
        if (!before.empty()) out.push_back(before);
        size_t i = 0;
        while (true) {
            const auto p = s.find('(', i);
            if (p == std::string::npos) break;
            // Each "(" is paired with the next ")", without regard to nesting: "A(B(C))" gives the
            // inner part "B(C". A bracket that is not closed ends the scan and adds nothing.
            const auto q = s.find(')', p + 1);
            if (q == std::string::npos) break;
            const std::string inner = trim(std::string_view(s).substr(p + 1, q - p - 1));
            if (!inner.empty()) out.push_back(inner);
            i = q + 1;
        }
    }
    return dedupe_ci(out);
}

std::vector<std::string> _empty_attr_option_match_terms_for_pick(std::string_view mapped_option) {
    std::vector<std::string> out;
    for (const auto& t : _empty_attr_option_match_terms(mapped_option))
        if (!_is_weak_attr_option_match_term(t)) out.push_back(t);
    // "棉(Origin)" keeps "棉(Origin)" and "棉"; "Origin" alone would leave nothing, so the text
    // itself is used and a non-blank option always yields a term.
    if (out.empty()) {
        const std::string s = trim(mapped_option);
        if (!s.empty()) out.push_back(s);
    }
    return out;
}

std::vector<std::string> _customs_option_match_terms(std::string_view target) {
    const std::string raw = trim(target);
    const std::string norm = _normalize_customs_match_text(raw);
    if (norm.empty()) return {};
    std::vector<std::string> terms;
    add_exact(terms, norm);
    if (raw != norm) add_exact(terms, raw);

    const auto open = norm.find('(');
    if (open != std::string::npos) {
        const std::string before = trim(std::string_view(norm).substr(0, open));
        if (!before.empty()) add_exact(terms, before);
        const std::string rest = norm.substr(open + 1);
        // The last ")" is taken, so "A(B(C))" gives "B(C)" whole, which the pairwise scan further
        // down does not. An unclosed bracket gives everything after it.
        const auto close = rest.rfind(')');
        const std::string inner = close == std::string::npos ? rest : trim(std::string_view(rest).substr(0, close));
        if (!inner.empty()) add_exact(terms, inner);
    }

    // The synonym sets only for a target that is itself a yes or no answer: "None", "Nylon" or
    // "是否含电池" merely begin like one.
    if (target_shaped_as(norm, no_words())) {
        for (const char* t : {"否", "No", "no", "NO", "否(No)", "否（No）", "N", "不是", "Non"}) add_exact(terms, t);
    }
    if (target_shaped_as(norm, yes_words())) {
        for (const char* t : {"是", "Yes", "yes", "YES", "是(Yes)", "是（Yes）", "Y"}) add_exact(terms, t);
    }
    for (const auto& t : _empty_attr_option_match_terms(norm)) add_exact(terms, t);

    // The raw text comes first, so a full-width sign in it is the one captured below, while the
    // normalised text supplies the ASCII form.
    const std::string both = raw + " " + norm;
    const bool has_digit = text::regex_search(both, "\\d");
    if (has_digit && (contains(both, ">") || contains(both, "＞"))) {
        if (auto m = text::regex_captures(both, "([>＞])\\s*(\\d+)")) {
            // Target "＞14岁" adds ">14" and "＞14" to the two forms already listed. A target with
            // "≥" adds nothing here, because its normalised ">=" has "=" between the sign and the
            // digits.
            const std::string op = (*m)[1], num = (*m)[2];
            for (const std::string& t : {op + num + "岁", ">" + num + "岁", "＞" + num + "岁", ">" + num, "＞" + num})
                add_exact(terms, t);
        }
    }
    // Not an else branch: ">3岁<6岁" gets terms for both of its limits.
    if (has_digit && (contains(both, "<") || contains(both, "＜"))) {
        if (auto m = text::regex_captures(both, "([<＜])\\s*(\\d+)")) {
            const std::string op = (*m)[1], num = (*m)[2];
            for (const std::string& t : {op + num + "岁", "<" + num + "岁", "＜" + num + "岁", "<" + num, "＜" + num})
                add_exact(terms, t);
        }
    }
    // Repeats that differ only in case go here: for "否" the synonyms "No", "no" and "NO" leave
    // just "No". "否(No)" and "否（No）" both stay, as their brackets differ.
    return dedupe_ci(terms);
}

bool _is_select_placeholder_text(std::string_view input) {
    const std::string t = trim(input);
    return t.empty() || contains(t, "请") || contains(to_lower(t), "please select");
}

bool is_placeholder_selection_text(std::string_view input) {
    const std::string t = trim(input);
    // Stricter than _is_select_placeholder_text: "请选择颜色" is a placeholder there but not here.
    return t.empty() || t == "请选择" || to_lower(t) == "please select";
}

bool is_chosen_label_text(std::string_view input) {
    const std::string t = trim(input);
    // Not the plain opposite of is_placeholder_selection_text: for "Please select size" both
    // return false.
    return !t.empty() && t != "请选择" && !contains(to_lower(t), "please select");
}

std::vector<std::string> split_option_keywords(const std::vector<std::string>& keywords) {
    std::vector<std::string> pieces;
    for (const auto& k : keywords) {
        const std::string unified = text::replace_all(k, "，", ",");
        for (const auto& p : text::split(unified, ",")) {
            std::string t = trim(p);
            if (!t.empty()) pieces.push_back(std::move(t));
        }
    }
    // Repeats are dropped across all keywords, not within one: "Red，blue" and "RED" give "Red" and
    // "blue".
    return dedupe_ci(pieces);
}

std::string _short_attr_search_term(std::string_view pick_kw) {
    const auto terms = _empty_attr_option_match_terms_for_pick(pick_kw);
    const std::string* best = nullptr;
    size_t best_len = 0;
    for (const auto& t : terms) {
        const size_t n = text::char_length(t);
        if (n < 1 || n > 12 || !text::regex_search(t, "[\\x{4E00}-\\x{9FFF}]")) continue;
        // The strict comparison keeps the earlier term when lengths are equal. For "棉(Cotton)" the
        // choice is "棉", one character against nine.
        if (!best || n < best_len) best = &t, best_len = n;
    }
    if (best) return *best;
    // Reached only with best still null, so best_len is set before it is compared. The lower limit
    // of 2 keeps a single letter from being the search word.
    for (const auto& t : terms) {
        const size_t n = text::char_length(t);
        if (n < 2 || n > 16) continue;
        if (!best || n < best_len) best = &t, best_len = n;
    }
    if (best) return *best;
    return text::char_prefix(trim(pick_kw), 12);
}

namespace {

std::string number_text(double v) {
    // Whole numbers go through an integer because to_chars may choose an exponent: 100000 would
    // become "1e+05", which an option text would hardly contain. The finite and size tests come
    // first, as the cast is undefined for values outside the integer's range.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating null, so the end pointer sets the length.
    return std::string(buf, r.ptr);
}

}  // namespace

int _score_checkbox_option_match(std::string_view item_text, std::string_view keyword) {
    const std::string t = trim(item_text);
    const std::string k = trim(keyword);
    if (t.empty() || k.empty()) return 0;
    if (contains(remove_whitespace(to_lower(t)), remove_whitespace(to_lower(k)))) return 100;
    auto num = text::regex_captures(k, "\\d+(?:\\.\\d+)?");
    if (!num) return 0;
    const double n = std::strtod((*num)[0].c_str(), nullptr);
    if (auto r = text::regex_captures(t, "(\\d+(?:\\.\\d+)?)\\s*[-~–—]\\s*(\\d+(?:\\.\\d+)?)")) {
        const double lo = std::strtod((*r)[1].c_str(), nullptr);
        const double hi = std::strtod((*r)[2].c_str(), nullptr);
        // Keyword "38码" scores 95 on "36-40". Both ends belong to the range, and a range written
        // from high to low holds no number.
        if (lo <= n && n <= hi) return 95;
    }
    // The number is compared as rewritten, not as typed: "100.0 cm" becomes "100" and is found in
    // "100 件".
    if (contains(text::replace_all(t, " ", ""), number_text(n))) return 85;
    return 0;
}

std::string xpath_literal(std::string_view s) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    // XPath 1.0 literals have no escape character, so the text must be enclosed in a quote mark it
    // does not contain.
    if (!has_single) return "'" + std::string(s) + "'";
    if (!has_double) return "\"" + std::string(s) + "\"";
    // concat('a', "'", 'b', ...)
    std::string out = "concat(";
    std::string part;
    bool first = true;
    // Writes the pending run in single quotes, which is valid because single quotes never enter
    // it; an empty run writes nothing, so neighbouring quotes leave no empty pieces.
    auto flush = [&]() {
        if (part.empty()) return;
        if (!first) out += ", ";
        out += "'" + part + "'";
        first = false;
        part.clear();
    };
    for (char c : s) {
        if (c == '\'') {
            flush();
            if (!first) out += ", ";
            // The single quote becomes a piece of its own in double quotes: a'b"c gives
            // concat('a', "'", 'b"c'). As both kinds of quote are present here, concat gets the
            // two arguments it needs at least.
            out += "\"'\"";
            first = false;
        } else {
            part += c;
        }
    }
    // Without this call the text after the last single quote would be lost.
    flush();
    out += ")";
    return out;
}

}  // namespace quorrel::option_text

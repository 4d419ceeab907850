#include "foundation/shown_value.h"

#include "foundation/text_util.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace quorrel::shown_value {

namespace {

// A number with the signs and units around it.
struct Amount {
    double number = 0;
    std::string before, after;  // lower case, without spaces
};

std::string affix_key(const std::string& s) { return text::to_lower(text::regex_replace(s, "\\s+", "")); }

// The number of an amount's digits: thousands commas dropped, a decimal comma read as a point.
std::optional<double> read_number(std::string body) {
    if (text::regex_full_match(body, "[+-]?[0-9]{1,3}(?:,[0-9]{3})+(?:\\.[0-9]+)?(?:[eE][+-]?[0-9]+)?")) {
        body = text::replace_all(body, ",", "");
    } else if (body.find(',') != std::string::npos) {
        if (!text::regex_full_match(body, "[+-]?[0-9]*,[0-9]+")) return std::nullopt;
        body = text::replace_all(body, ",", ".");
    }
    const char* first = body.data();
    const char* last = body.data() + body.size();
    if (first != last && *first == '+') ++first;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<Amount> read_amount(const std::string& s) {
    const auto parts = text::regex_captures(
        s, "^(.*?)\\s*([+-]?(?:[0-9][0-9,]*(?:\\.[0-9]+)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?)\\s*([^0-9]*)$");
    if (!parts || parts->size() < 4) return std::nullopt;
    const std::string before = text::trim((*parts)[1]), after = text::trim((*parts)[3]);
    // Before the number a currency sign (after at most three letters: US$, CN¥) or code; after it
    // a unit, a percent sign or a currency. Anything else makes the text no amount ("A12").
    if (!before.empty() && !text::regex_full_match(before, "[A-Za-z]{0,3}\\p{Sc}|RMB|CNY|USD|EUR|GBP|RUB|HKD",
                                                   {.case_insensitive = true}))
        return std::nullopt;
    if (!after.empty() && !text::regex_full_match(after, "%|‰|\\p{Sc}|[A-Za-z]{1,4}|\\p{Han}{1,3}")) return std::nullopt;
    const auto n = read_number((*parts)[2]);
    if (!n) return std::nullopt;
    return Amount{*n, affix_key(before), affix_key(after)};
}

// The first `units` UTF-16 units of a text (a character that does not fit whole is left out).
std::string utf16_prefix(std::string_view s, int units) {
    std::string out;
    int used = 0;
    for (char32_t cp : text::code_points(s)) {
        const int w = cp > 0xFFFF ? 2 : 1;
        if (used + w > units) break;
        used += w;
        text::append_utf8(out, cp);
    }
    return out;
}

int utf16_length(std::string_view s) {
    int n = 0;
    for (char32_t cp : text::code_points(s)) n += cp > 0xFFFF ? 2 : 1;
    return n;
}

bool same_text(const std::string& a, const std::string& b) { return a == b || text::to_lower(a) == text::to_lower(b); }

}  // namespace

bool same_value(std::string_view shown, std::string_view written, int maxlength) {
    const std::string s = text::trim(shown);
    const std::string w = text::trim(written);
    if (w.empty()) return s.empty();
    if (same_text(s, w)) return true;
    const auto want = read_amount(w);
    if (want) {
        const auto got = read_amount(s);
        if (!got || std::fabs(got->number - want->number) >= 0.000001) return false;
        return (want->before.empty() || want->before == got->before) && (want->after.empty() || want->after == got->after);
    }
    if (maxlength > 0 && utf16_length(w) > maxlength) return same_text(s, text::trim(utf16_prefix(w, maxlength)));
    return false;
}

}  // namespace quorrel::shown_value

#pragma once
// Unicode text rules shared by every module. Every interface takes and gives UTF-8.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::text {

// Removes leading and trailing white space in the Unicode sense (U+3000 included) and nothing
// else: every other byte, a byte-order mark or invalid UTF-8 included, stays as it is.
std::string trim(std::string_view s);
bool is_blank(std::string_view s);  // empty after trim
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// Length and slicing counted in characters (code points), not bytes. A character starts at
// every UTF-8 lead byte and at the start of the text; slices keep every byte, so that the
// slices of a text joined give the text back, invalid UTF-8 included.
size_t char_length(std::string_view s);
// Characters [start, start+count); count npos means to the end. Out-of-range parts are empty.
std::string char_slice(std::string_view s, size_t start, size_t count = std::string::npos);
// The first max_chars characters.
std::string char_prefix(std::string_view s, size_t max_chars);
// The code points of a UTF-8 text; a byte that does not start a whole sequence gives U+FFFD.
std::vector<char32_t> code_points(std::string_view s);
// Appends one code point as UTF-8; NUL, surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t cp);

std::vector<std::string> split(std::string_view s, std::string_view sep, bool skip_empty = false);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
bool contains(std::string_view haystack, std::string_view needle);
// Byte-wise prefix test and ASCII-only lower case (for protocol texts: schemes, headers, names).
inline bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
inline bool begins_http(std::string_view s) { return starts_with(s, "http://") || starts_with(s, "https://"); }
std::string lower_ascii(std::string_view s);
bool icontains(std::string_view haystack, std::string_view needle);  // Unicode case-insensitive

// Regular expressions (Perl-compatible syntax, Unicode-aware). An invalid pattern never
// matches and replaces nothing.
struct RegexOptions {
    bool case_insensitive = false;
    bool multiline = false;
    bool dot_all = false;
};
bool regex_search(std::string_view s, std::string_view pattern, RegexOptions opts = {});
bool regex_full_match(std::string_view s, std::string_view pattern, RegexOptions opts = {});
// Captured groups of the first match (index 0 is the whole match); none when nothing matches.
std::optional<std::vector<std::string>> regex_captures(std::string_view s, std::string_view pattern,
                                                       RegexOptions opts = {});
// Every whole match, in order.
std::vector<std::string> regex_find_all(std::string_view s, std::string_view pattern,
                                        RegexOptions opts = {});
// Replaces every match; the replacement may name groups as \1 ... \9.
std::string regex_replace(std::string_view s, std::string_view pattern, std::string_view replacement,
                          RegexOptions opts = {});
bool regex_valid(std::string_view pattern);

}  // namespace quorrel::text


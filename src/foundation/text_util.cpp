/*
 * Treats UTF-8 text in two ways. Trimming, character counting and slicing, code point conversion,
 * splitting and literal replacement work on the bytes directly, so the bytes they keep come out
 * unchanged even when they are not valid UTF-8. Unicode case changes, case-insensitive search and
 * the regular expressions go through a QString and back. The functions hold no shared state and
 * can be called in any order; a regular expression is built anew in every call that uses one.
 */
#include "foundation/text_util.h"

#include <QChar>
#include <QRegularExpression>
#include <QString>

#include <utility>

namespace quorrel::text {
namespace {

// Bytes that are not valid UTF-8 become U+FFFD here, so a text that passes through q and u is not
// always returned byte for byte.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string u(const QString& s) { return s.toStdString(); }

// Unicode properties are always on, so \w, \d and \b follow Unicode classes and not just ASCII. A
// bad pattern still gives an object; callers must test isValid before matching.
QRegularExpression make_regex(std::string_view pattern, RegexOptions o) {
    QRegularExpression::PatternOptions po = QRegularExpression::UseUnicodePropertiesOption;
    if (o.case_insensitive) po |= QRegularExpression::CaseInsensitiveOption;
    if (o.multiline) po |= QRegularExpression::MultilineOption;
    if (o.dot_all) po |= QRegularExpression::DotMatchesEverythingOption;
    return QRegularExpression(q(pattern), po);
}

// Code-point boundaries without building a QString: a UTF-8 lead byte is any byte that is not
// a continuation byte (10xxxxxx).
inline bool is_lead(unsigned char c) { return (c & 0xC0) != 0x80; }

// A character starts at every lead byte and at the start of the text, so that stray
// continuation bytes at the front count as one character and no byte is ever dropped.
inline bool starts_char(std::string_view s, size_t i) { return i == 0 || is_lead(static_cast<unsigned char>(s[i])); }

// When the text has no more than `chars` characters the result is s.size(), so callers can use it
// as an end offset. In "a批b" the offsets for 0, 1, 2 and 3 are 0, 1, 4 and 5.
size_t byte_offset_of_char(std::string_view s, size_t chars) {
    size_t seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (starts_char(s, i)) {
            if (seen == chars) return i;
            ++seen;
        }
    }
    return s.size();
}

// The code point of the well-formed UTF-8 sequence at byte i and its length; length 0 when the
// bytes there are not one (a stray or missing continuation byte, an overlong form, a surrogate,
// a value past U+10FFFF).
std::pair<char32_t, size_t> decode_char(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return {c, 1};
    size_t len = 0;
    char32_t cp = 0, min = 0;
    // min is the smallest value that needs this many bytes; the check at the end uses it to refuse
    // overlong forms. C0 80, for instance, decodes to 0, which is below 0x80.
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
    else return {0, 0};
    // Must come before the loop, which reads up to i + len - 1 without a bounds check.
    if (i + len > s.size()) return {0, 0};
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, len};
}

}  // namespace

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e) {
        const auto [cp, len] = decode_char(s, b);
        // Length 0 means malformed bytes: they count as text and end the trimming.
        if (len == 0 || !QChar::isSpace(cp)) break;
        b += len;
    }
    while (e > b) {
        // The last character: a lead byte at most three continuation bytes back that decodes
        // to exactly the bytes up to the end.
        size_t start = e - 1;
        while (start > b && e - start < 4 && !is_lead(static_cast<unsigned char>(s[start]))) --start;
        const auto [cp, len] = decode_char(s, start);
        // The length test keeps stray bytes. In "a", space, 0x80 the search steps back to the
        // space, whose one byte ends before e, so nothing is cut.
        if (len == 0 || start + len != e || !QChar::isSpace(cp)) break;
        e = start;
    }
    return std::string(s.substr(b, e - b));
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string to_lower(std::string_view s) { return u(q(s).toLower()); }
std::string to_upper(std::string_view s) { return u(q(s).toUpper()); }

size_t char_length(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) n += starts_char(s, i) ? 1 : 0;
    return n;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For example U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // 0 marks a byte that cannot start a sequence: a continuation byte, or F8 and above.
        const int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool whole = len > 0 && i + static_cast<size_t>(len) <= s.size();
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; whole && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            whole = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!whole) {
            out.push_back(0xFFFD);
            // Only one byte is skipped, so that a good character right after a broken sequence is
            // still found: E6 89 41 gives U+FFFD, U+FFFD, "A".
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(len);
    }
    return out;
}

std::string char_slice(std::string_view s, size_t start, size_t count) {
    size_t b = byte_offset_of_char(s, start);
    if (b >= s.size()) return {};
    if (count == std::string::npos) return std::string(s.substr(b));
    // Counts from b, not from the start of the text. For "a批b" with start 1 and count 1, b is 1
    // and the offset within "批b" is 3, so bytes 1 to 3 are returned.
    size_t e = b + byte_offset_of_char(s.substr(b), count);
    return std::string(s.substr(b, e - b));
}

std::string char_prefix(std::string_view s, size_t max_chars) { return char_slice(s, 0, max_chars); }

std::vector<std::string> split(std::string_view s, std::string_view sep, bool skip_empty) {
    std::vector<std::string> out;
    // An empty separator would be found at every position without moving start on, so the text is
    // returned as a single part.
    if (sep.empty()) {
        if (!(skip_empty && s.empty())) out.emplace_back(s);
        return out;
    }
    size_t start = 0;
    while (true) {
        size_t pos = s.find(sep, start);
        std::string_view part = s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
        // Runs for the part after the last separator too: "a," gives "a" and "", or just "a" with
        // skip_empty.
        if (!(skip_empty && part.empty())) out.emplace_back(part);
        if (pos == std::string_view::npos) break;
        start = pos + sep.size();
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    // Without this guard an empty `from` would match at start forever.
    if (from.empty()) return std::string(s);
    std::string out;
    size_t start = 0;
    while (true) {
        size_t pos = s.find(from, start);
        if (pos == std::string_view::npos) break;
        out.append(s.substr(start, pos - start));
        out.append(to);
        // Continues behind the match in the source, so inserted text is never searched again:
        // "aaa" with "aa" replaced by "a" gives "aa".
        start = pos + from.size();
    }
    out.append(s.substr(start));
    return out;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which bytes above 0x7F could be.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool icontains(std::string_view haystack, std::string_view needle) {
    return q(haystack).contains(q(needle), Qt::CaseInsensitive);
}

bool regex_valid(std::string_view pattern) { return make_regex(pattern, {}).isValid(); }

bool regex_search(std::string_view s, std::string_view pattern, RegexOptions opts) {
    auto re = make_regex(pattern, opts);
    return re.isValid() && re.match(q(s)).hasMatch();
}

bool regex_full_match(std::string_view s, std::string_view pattern, RegexOptions opts) {
    // The group makes the anchors hold for a whole alternation; without it "a|b" would mean "a at
    // the start, or b at the end". \z, unlike $, does not accept a trailing newline.
    auto re = make_regex(std::string("\\A(?:") + std::string(pattern) + ")\\z", opts);
    return re.isValid() && re.match(q(s)).hasMatch();
}

std::optional<std::vector<std::string>> regex_captures(std::string_view s, std::string_view pattern,
                                                       RegexOptions opts) {
    auto re = make_regex(pattern, opts);
    if (!re.isValid()) return std::nullopt;
    auto m = re.match(q(s));
    if (!m.hasMatch()) return std::nullopt;
    std::vector<std::string> out;
    for (int i = 0; i <= m.lastCapturedIndex(); ++i) out.push_back(u(m.captured(i)));
    // Qt's last captured index leaves out trailing groups that took no part. They are filled with
    // empty texts, so callers can index every group of the pattern: "(a)|(b)" on "a" gives "a",
    // "a", "".
    for (int i = m.lastCapturedIndex() + 1; i <= re.captureCount(); ++i) out.emplace_back();
    return out;
}

std::vector<std::string> regex_find_all(std::string_view s, std::string_view pattern, RegexOptions opts) {
    std::vector<std::string> out;
    auto re = make_regex(pattern, opts);
    if (!re.isValid()) return out;
    // Matches do not overlap, and captured(0) takes the whole match even when the pattern has
    // groups.
    auto it = re.globalMatch(q(s));
    while (it.hasNext()) out.push_back(u(it.next().captured(0)));
    return out;
}

std::string regex_replace(std::string_view s, std::string_view pattern, std::string_view replacement,
                          RegexOptions opts) {
    auto re = make_regex(pattern, opts);
    // An invalid pattern returns the input bytes untouched, without the trip through QString.
    if (!re.isValid()) return std::string(s);
    return u(q(s).replace(re, q(replacement)));
}

}  // namespace quorrel::text

/*
 * Pure functions over a description's HTML and the run's settings: text or Json goes in, a new
 * value comes out, and no state is kept between calls. The HTML is worked on with regular
 * expressions and byte searches, not with a parser. split_tags parts markup from text for the
 * attribute and word steps, ascii_lower gives a search copy with unchanged byte offsets, and
 * remove_all deletes matches and reports their number. The cutting functions return the new HTML
 * together with what was taken out. In clean_aplus_boilerplate_html the order of the steps
 * matters, because later ones delete attributes that earlier ones search for.
 */
#include "images/detail_rules.h"

#include "engine/dynamic_value.h"
#include "engine/settings_lookup.h"
#include "foundation/text_util.h"
#include "images/main_image_rules.h"

#include <algorithm>

namespace quorrel::images {

namespace {

constexpr text::RegexOptions kCi{.case_insensitive = true};
// dot_all lets .*? run across line breaks, which style and script bodies need. Patterns built from
// classes such as [^>]* cross lines without it and can use kCi.
constexpr text::RegexOptions kCiLines{.case_insensitive = true, .dot_all = true};

// Content of an empty node: blanks, &nbsp; or no-break spaces only.
constexpr const char* kEmptyContent = R"((?:\s|&nbsp;|\x{00A0})*)";

int count_matches(const std::string& s, std::string_view pattern, text::RegexOptions o) {
    return static_cast<int>(text::regex_find_all(s, pattern, o).size());
}

// Removes every match and counts them.
int remove_all(std::string& s, std::string_view pattern, text::RegexOptions o) {
    // Counted before the replacement, as the matches are gone afterwards. Without a match the
    // string is not touched, and the 0 ends the empty-div loop in clean_aplus_boilerplate_html.
    const int n = count_matches(s, pattern, o);
    if (n > 0) s = text::regex_replace(s, pattern, "", o);
    return n;
}

// ASCII letters lowered byte by byte: byte offsets stay those of the original.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // UTF-8 multibyte sequences pass through unchanged. Full Unicode lowering could change a
    // character's byte length, and offsets found in the copy would no longer fit the original.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_ascii(std::string_view s) {
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and pass
    // the comparison.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Splits the HTML into tags ("<" to the next ">") and the text between them; a "<" without a
// later ">" belongs to the text.
struct Piece {
    // Tag pieces keep their angle brackets, so joining the pieces in order gives back the input
    // exactly.
    std::string text;
    bool tag;
};
std::vector<Piece> split_tags(const std::string& html) {
    std::vector<Piece> out;
    size_t i = 0;
    while (i < html.size()) {
        const size_t lt = html.find('<', i);
        const size_t gt = lt == std::string::npos ? std::string::npos : html.find('>', lt);
        if (lt == std::string::npos || gt == std::string::npos) {
            out.push_back({html.substr(i), false});
            break;
        }
        // Empty text between two adjacent tags yields no piece: "a<b><i>c" gives "a", "<b>",
        // "<i>", "c".
        if (lt > i) out.push_back({html.substr(i, lt - i), false});
        out.push_back({html.substr(lt, gt - lt + 1), true});
        i = gt + 1;
    }
    return out;
}

std::string strip_attrs_in_tags(const std::string& html) {
    // The pattern begins with the white space before the attribute, so that goes too and the tag
    // stays well formed. It is applied to tag pieces only, which leaves the same words in visible
    // text alone.
    static constexpr const char* kAttrs =
        R"(\s+(?:cel_widget_id|data-a-carousel-options|referrerpolicy)\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))";
    std::string out;
    out.reserve(html.size());
    for (const Piece& p : split_tags(html)) out += p.tag ? text::regex_replace(p.text, kAttrs, "", kCi) : p.text;
    return out;
}

}  // namespace

Json BoilerplateStats::to_json() const {
    return Json{{"styles", styles},           {"scripts", scripts},
                {"hr_dividers", hr_dividers}, {"hidden_inputs", hidden_inputs},
                {"hidden_spans", hidden_spans}, {"carousel_blocks", carousel_blocks},
                {"empty_nodes", empty_nodes}, {"chars_removed", chars_removed}};
}

// div_pos must be the start of the opening tag; only its range is checked here. The search runs on
// the lowered copy and the cut on the original, which works because both have the same offsets.
std::string remove_balanced_div_block(const std::string& html, size_t div_pos) {
    if (div_pos >= html.size()) return html;
    const size_t open_end = html.find('>', div_pos);
    if (open_end == std::string::npos) return html;
    const std::string lower = ascii_lower(html);
    size_t pos = open_end + 1;
    int depth = 0;
    while (true) {
        const size_t next_open = lower.find("<div", pos);
        const size_t next_close = lower.find("</div>", pos);
        // Without a matching end tag the input comes back unchanged, and
        // remove_div_blocks_matching takes that as its sign to stop.
        if (next_close == std::string::npos) return html;
        if (next_open != std::string::npos && next_open < next_close) {
            ++depth;
            pos = next_open + 4;
            continue;
        }
        // depth counts the inner divs still open. For "<div><div></div></div>" the inner opening
        // raises it to 1, the first end tag lowers it to 0, and the second one, met at 0, closes
        // the element being removed.
        if (depth == 0) return html.substr(0, div_pos) + html.substr(next_close + 6);
        --depth;
        pos = next_close + 6;
    }
}

std::pair<std::string, int> remove_div_blocks_matching(const std::string& html, std::string_view pattern,
                                                       int max_passes) {
    std::string cur = html;
    int removed = 0;
    for (int pass = 0; pass < max_passes; ++pass) {
        // The pattern is searched afresh in each pass, since a cut shifts the offsets behind it
        // and may have taken nested matches along.
        const auto m = text::regex_captures(cur, pattern, kCiLines);
        if (!m || (*m)[0].empty()) break;
        // The first occurrence of the matched text is where the pattern first matches.
        const size_t at = cur.find((*m)[0]);
        if (at == std::string::npos) break;
        std::string next = remove_balanced_div_block(cur, at);
        // An unchanged result means the div has no matching end. The next pass would find the same
        // tag again, so the loop ends and the pass is not counted.
        if (next == cur) break;
        cur = std::move(next);
        ++removed;
    }
    return {cur, removed};
}

std::pair<std::string, BoilerplateStats> clean_aplus_boilerplate_html(const std::string& html) {
    BoilerplateStats st;
    if (text::is_blank(html)) return {html, st};
    std::string s = html;
    const size_t before = text::char_length(s);

    st.styles = remove_all(s, R"(<style\b[^>]*>.*?</style\s*>)", kCiLines);
    st.scripts = remove_all(s, R"(<script\b[^>]*>.*?</script\s*>)", kCiLines);
    st.hr_dividers = remove_all(s, R"(<hr\b[^>]*\bbucketDivider\b[^>]*>)", kCi);
    st.hidden_inputs =
        remove_all(s, R"(<input\b[^>]*(?:a-carousel|autocomplete\s*=\s*(?:"on"|'on'))[^>]*>)", kCi);
    st.hidden_spans = remove_all(s, R"(<span\b[^>]*(?:\baok-hidden|\ba-end\b)[^>]*>.*?</span>)", kCiLines);

    int carousel = 0;
    auto [a, n1] = remove_div_blocks_matching(s, R"(<div\b[^>]*\sid\s*=\s*["']apm-brand-story-carousel["'][^>]*>)");
    // This pattern needs cel_widget_id, which strip_attrs_in_tags deletes further down, so the
    // block removal has to come before it.
    auto [b, n2] =
        remove_div_blocks_matching(a, R"(<div\b[^>]*\scel_widget_id\s*=\s*["']aplus-brand-story-card[^"']*["'][^>]*>)");
    s = std::move(b);
    carousel = n1 + n2 + remove_all(s, R"(<ol\b[^>]*\ba-carousel\b[^>]*>.*?</ol>)", kCiLines);
    st.carousel_blocks = carousel;

    const std::string empty = kEmptyContent;
    st.empty_nodes += remove_all(s, "<li\\b[^>]*>" + empty + "</li>", kCi);
    st.empty_nodes += remove_all(s, R"(<div\b[^>]*\srole\s*=\s*["']listitem["'][^>]*>)" + empty + "</div>", kCi);
    st.empty_nodes += remove_all(s, R"(<div\b[^>]*\sstyle\s*=\s*["'][^"']*clear\s*:\s*both[^"']*["'][^>]*>)" + empty +
                                        "</div>",
                                 kCi);
    st.empty_nodes += remove_all(s, "<p\\b[^>]*>" + empty + "</p>", kCi);

    s = strip_attrs_in_tags(s);

    // Each pass removes the innermost empty divs, which may leave their parents empty for the next
    // one: "<div><div></div></div>" takes two passes. Eight passes bound the work, and these divs
    // are not added to empty_nodes.
    for (int pass = 0; pass < 8; ++pass)
        if (remove_all(s, R"(<div\b[^>]*>\s*</div>)", kCi) == 0) break;

    s = text::regex_replace(s, R"((?:\r?\n){3,})", "\n\n");
    // Measured in characters, not bytes, and before the final trim, so outer white space trimmed
    // below is not counted.
    const size_t after = text::char_length(s);
    st.chars_removed = after < before ? static_cast<int>(before - after) : 0;
    return {text::trim(s), st};
}

bool detail_source_has_meaningful_content(const std::string& html) {
    if (text::is_blank(html)) return false;
    // Tags become blanks, so whatever is left after trimming is text and settles the answer before
    // the images are looked at.
    const std::string bare = text::trim(text::regex_replace(html, R"(<[^>]+>)", " "));
    if (!bare.empty()) return true;
    for (const std::string& tag : text::regex_find_all(html, R"(<img\b[^>]*>)", kCiLines)) {
        const auto m = text::regex_captures(tag, R"re(\bsrc\s*=\s*(?:"([^"]*)"|'([^']*)'))re", kCi);
        if (!m) continue;
        // Group 1 holds a double-quoted value, group 2 a single-quoted one; the group that did not
        // take part is empty.
        const std::string src = text::trim((*m)[1].empty() ? (*m)[2] : (*m)[1]);
        if (src.empty() || text::to_lower(src).rfind("data:", 0) == 0) continue;
        if (is_add_image_placeholder_src(src)) continue;
        return true;
    }
    return false;
}

std::vector<std::string> split_user_violation_words(const std::string& raw) {
    std::vector<std::string> out;
    // A run of separators becomes one line break, so "a,;b" gives two words. Parts that hold
    // blanks only, as in "a, ,b", are dropped after trimming.
    const std::string unified = text::regex_replace(raw, "[,;，；\\r\\n]+", "\n");
    for (const std::string& part : text::split(unified, "\n")) {
        std::string t = text::trim(part);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

std::vector<std::string> merge_violation_words(const std::vector<std::string>& builtin,
                                               const std::vector<std::string>& user) {
    std::vector<std::string> out;
    // The keys serve the comparison while out keeps the first spelling: built-in "Best" and the
    // user's "BEST" give "Best". Words with non-ASCII characters must match exactly.
    std::vector<std::string> keys;
    auto add = [&](const std::string& w) {
        const std::string t = text::trim(w);
        if (t.empty()) return;
        const std::string key = is_ascii(t) ? ascii_lower(t) : t;
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
        keys.push_back(key);
        out.push_back(t);
    };
    for (const auto& w : builtin) add(w);
    for (const auto& w : user) add(w);
    return out;
}

std::pair<std::string, std::vector<std::string>> remove_violation_words_from_html(
    const std::string& html, const std::vector<std::string>& words) {
    std::vector<std::string> order;
    for (const auto& w : words)
        if (!w.empty()) order.push_back(w);
    // Longest first, or a short word would break a longer one: deleting "free" before "free gift"
    // would leave " gift" behind. Words of equal length keep the caller's order.
    std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
        return text::char_length(a) > text::char_length(b);
    });
    std::vector<std::string> found;
    std::string out;
    out.reserve(html.size());
    for (Piece& p : split_tags(html)) {
        if (p.tag) {
            out += p.text;
            continue;
        }
        std::string t = std::move(p.text);
        for (const std::string& w : order) {
            const bool ascii = is_ascii(w);
            const std::string needle = ascii ? ascii_lower(w) : w;
            bool hit = false;
            size_t pos = 0;
            while (true) {
                // The copy is rebuilt after each deletion because t has changed. An offset in it
                // is valid in t, as ascii_lower keeps byte positions.
                const std::string hay = ascii ? ascii_lower(t) : t;
                const size_t at = hay.find(needle, pos);
                if (at == std::string::npos) break;
                t.erase(at, needle.size());
                // The rest of the text has moved down to the cut, so the search goes on from
                // there.
                pos = at;
                hit = true;
            }
            if (hit && std::find(found.begin(), found.end(), w) == found.end()) found.push_back(w);
        }
        // Runs of blanks shrink to one, also in text pieces where no word was found.
        out += text::regex_replace(t, " {2,}", " ");
    }
    return {out, found};
}

int parse_detail_max_images(const std::string& raw, int builtin) {
    const auto n = engine::value::parse_whole_number(raw);
    if (!n) return builtin;
    // Clamped as long long before the narrowing, so a huge number gives 1000000 and 0 gives 1. The
    // built-in limit above is returned without clamping.
    return static_cast<int>(std::clamp<long long>(*n, 1, 1000000));
}

namespace {
// Byte ranges [start, end] of every "<img ... >" tag (any case).
std::vector<std::pair<size_t, size_t>> img_tag_ranges(const std::string& html) {
    std::vector<std::pair<size_t, size_t>> out;
    const std::string lower = ascii_lower(html);
    size_t pos = 0;
    while (true) {
        const size_t at = lower.find("<img", pos);
        if (at == std::string::npos) break;
        const size_t gt = lower.find('>', at);
        // An img without a closing ">" ends the scan; it is neither counted nor removed.
        if (gt == std::string::npos) break;
        out.emplace_back(at, gt);
        pos = gt + 1;
    }
    return out;
}
}  // namespace

int count_img_tags(const std::string& html) { return static_cast<int>(img_tag_ranges(html).size()); }

std::pair<std::string, int> limit_detail_html_images(const std::string& html, int limit) {
    const auto tags = img_tag_ranges(html);
    const int keep = std::max(0, limit);
    if (static_cast<int>(tags.size()) <= keep) return {html, 0};
    std::string out;
    out.reserve(html.size());
    size_t from = 0;
    // from starts at 0, so the first append carries the kept tags along. With 5 tags and a limit
    // of 2, tags 3 to 5 are skipped and 3 is returned; a negative limit counts as 0.
    for (size_t i = static_cast<size_t>(keep); i < tags.size(); ++i) {
        out.append(html, from, tags[i].first - from);
        from = tags[i].second + 1;
    }
    out.append(html, from, std::string::npos);
    return {out, static_cast<int>(tags.size()) - keep};
}

std::string imagebed_base_domain(const Json& record) {
    const std::string own = text::to_lower(text::trim(json::get_string(record, "base_domain")));
    if (!own.empty()) return own;
    std::string base = text::to_lower(text::trim(json::get_string(record, "base_url")));
    // The order of the cuts matters: the path goes before "@" and ":" are looked for, as it may
    // contain both. "u@Host:8080/x" ends as "host".
    if (const size_t s = base.find("://"); s != std::string::npos) base = base.substr(s + 3);
    const size_t end = base.find_first_of("/?#");
    if (end != std::string::npos) base = base.substr(0, end);
    if (const size_t at = base.rfind('@'); at != std::string::npos) base = base.substr(at + 1);
    // A bracketed IPv6 host contains colons itself, so the port cut is left out for it.
    if (!base.empty() && base.front() != '[') {
        if (const size_t colon = base.find(':'); colon != std::string::npos) base = base.substr(0, colon);
    }
    return base;
}

bool is_publishable_bed_url(const std::string& url, const std::string& base_domain) {
    const std::string d = text::to_lower(text::trim(base_domain));
    // An empty domain has to be refused here, since find with an empty string succeeds at 0 and
    // would accept every http(s) URL.
    if (d.empty()) return false;
    const std::string u = text::to_lower(text::trim(url));
    if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0) return false;
    return u.find(d) != std::string::npos;
}

bool config_flag_enabled_default(const Json& config, std::string_view mode_key, std::string_view key, bool def) {
    // def stands in for a missing key only; a key that is present but switched off still follows
    // the ordinary rule.
    if (engine::find_setting(config, mode_key, key) == nullptr) return def;
    return engine::config_flag_enabled(config, mode_key, key);
}

std::string plain_self_full_value(const Json& config, std::string_view key) {
    const std::string k(key);
    for (const std::string& name : {k, "self__" + k, "full__" + k}) {
        auto it = config.find(name);
        if (it == config.end()) continue;
        // A form that is present but empty does not end the search: with an empty plain key and
        // self__ set to "a", the result is "a".
        std::string t = engine::value::setting_text(*it);
        if (!t.empty()) return t;
    }
    return "";
}

int clamp_title_wait_seconds(double seconds) {
    // NaN fails the comparison too and becomes 30, which keeps the cast below defined. 5 gives 10,
    // 45.9 gives 45 and 500 gives 120.
    const double s = seconds > 0 ? seconds : 30;
    return static_cast<int>(std::clamp(s, 10.0, 120.0));
}

bool should_use_xiangji_detail_translate(const Json& config, std::string_view mode_key, std::string_view detail_mode,
                                         const Json& xiangji_account) {
    if (!engine::config_flag_enabled(config, mode_key, "xiangji_image_translate_enabled")) return false;
    if (text::is_blank(json::get_string(xiangji_account, "user_key")) ||
        text::is_blank(json::get_string(xiangji_account, "img_trans_key")))
        return false;
    // In this mode xiangji_translate_detail_images is not consulted; in other modes
    // detail_optimize_enabled is not.
    if (detail_mode == "xiangji") return engine::config_flag_enabled(config, mode_key, "detail_optimize_enabled");
    return engine::config_flag_enabled(config, mode_key, "xiangji_translate_detail_images");
}

}  // namespace quorrel::images

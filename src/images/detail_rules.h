#pragma once
// Text rules over the detail description's HTML and the detail settings, free of the page and
// the engine: clean-up of pages collected from other marketplaces (A+ boilerplate), balanced
// <div> removal, the content test, violation words, the image limit, publishable image-bed URLs
// and the switches and values the detail steps read from the run's settings.
#include "foundation/json_util.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::images {

// ---- boilerplate of collected pages ----

struct BoilerplateStats {
    int styles = 0;
    int scripts = 0;
    int hr_dividers = 0;
    int hidden_inputs = 0;
    int hidden_spans = 0;
    int carousel_blocks = 0;
    int empty_nodes = 0;
    int chars_removed = 0;
    // Every counter by name; an empty object for blank input.
    Json to_json() const;
};

// (cleaned HTML, statistics); blank input comes back as it is with empty statistics.
std::pair<std::string, BoilerplateStats> clean_aplus_boilerplate_html(const std::string& html);

// The HTML without the <div> element that opens at byte `div_pos` (through its matching
// </div>); unchanged when the opening tag has no ">" or the element no matching end tag.
std::string remove_balanced_div_block(const std::string& html, size_t div_pos);

// Removes, pass after pass, the element whose opening tag the pattern (case-insensitive, across
// lines) matches first; stops when nothing matches, a cut changes nothing, or after max_passes.
// (HTML, number removed).
std::pair<std::string, int> remove_div_blocks_matching(const std::string& html, std::string_view pattern,
                                                       int max_passes = 32);

// ---- content ----

// False for blank HTML. True when any text stays with the tags taken out (entities count as
// text), or when an img has a quoted, non-blank src that is neither data: nor the ERP's
// add-image placeholder.
bool detail_source_has_meaningful_content(const std::string& html);

// ---- violation words ----

// The user's words: split at runs of commas, semicolons (both widths) and line breaks; trimmed;
// empty parts dropped.
std::vector<std::string> split_user_violation_words(const std::string& raw);
// Built-in words then the user's, without duplicates (ASCII words compared without case).
std::vector<std::string> merge_violation_words(const std::vector<std::string>& builtin,
                                               const std::vector<std::string>& user);
// Deletes the words from the text between tags (tags untouched), longest first; ASCII words
// match in any case. (HTML, the words found, each once, in the order found.)
std::pair<std::string, std::vector<std::string>> remove_violation_words_from_html(
    const std::string& html, const std::vector<std::string>& words);

// ---- image limit ----

// The limit of a setting text: a whole number, at least 1; anything else the built-in limit.
int parse_detail_max_images(const std::string& raw, int builtin);
// Keeps the first `limit` img tags and deletes the rest (their wrappers stay). (HTML, removed).
std::pair<std::string, int> limit_detail_html_images(const std::string& html, int limit = 40);
int count_img_tags(const std::string& html);

// ---- image bed ----

// The image bed's base domain in lower case: the record's base_domain, else the host of its
// base_url; "" when neither is set.
std::string imagebed_base_domain(const Json& imagebed_record);
// An http(s) URL whose lower-case text contains the (non-empty) base domain.
bool is_publishable_bed_url(const std::string& url, const std::string& base_domain);

// ---- settings ----

// A switch with a default: the default when none of the key's forms is present, else the
// ordinary switch rule of the run's settings.
bool config_flag_enabled_default(const Json& config, std::string_view mode_key, std::string_view key, bool def);
// The first non-empty of the plain key, self__key and full__key, trimmed; "" when none.
std::string plain_self_full_value(const Json& config, std::string_view key);
// The title wait: 30 for 0 or less, clamped to 10..120 seconds.
int clamp_title_wait_seconds(double seconds);
// Whether the detail images are translated: the translation master switch, both account keys,
// then detail_optimize_enabled in detail mode xiangji or xiangji_translate_detail_images in
// any other mode.
bool should_use_xiangji_detail_translate(const Json& config, std::string_view mode_key, std::string_view detail_mode,
                                         const Json& xiangji_account);

}  // namespace quorrel::images

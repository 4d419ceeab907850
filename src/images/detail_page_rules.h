#pragma once
// Text rules of the detail page builders, free of the page and the engine: the main-image page,
// the polish flow's rewriting of text modules, the custom content's blocks and picture lines,
// the text and image modules of the custom page and of head and tail, the stitch group sizes
// and the supply-side image test.
#include "foundation/json_util.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::images {

// ---- URLs and text written into the page ----

// The URL with '"', '<', '>' and white space percent-encoded, so that it cannot leave the
// src="..." attribute it is written into ('&' stays as it is).
std::string src_attr_url(const std::string& url);
// HTML-escaped text: & < > " '.
std::string html_escape(const std::string& text);

// ---- the main-image page ----

// The placeholder and one full-width image per URL, cke-ids img81, img82, ...
std::string build_main_detail_page_html(const std::vector<std::string>& urls);

// ---- the polish flow ----

// The main images as one bare <div> row; "" without URLs.
std::string polish_image_row_html(const std::vector<std::string>& urls);
// A polished answer as a span: HTML-escaped, its line breaks as <br />. `large`: the 20 px
// richtext span, else the 16 px span of the decorated paragraph.
std::string polished_span_html(const std::string& text, bool large);
// Character references decoded in one pass: the named ones a page's text carries (&amp; &lt;
// &gt; &quot; &apos; &nbsp;, the last as a plain blank) and numeric ones (&#39; &#x27;); an
// unknown or malformed reference stays as written. "&amp;lt;" gives "&lt;", not "<".
std::string decode_character_references(const std::string& html_text);
// The visible text of a paragraph's content: tags out, character references decoded (so the chat
// model reads what the buyer reads), trimmed.
std::string paragraph_plain_text(const std::string& inner);

using PolishFn = std::function<std::optional<std::string>(const std::string& text, bool richtext)>;

struct PolishedPage {
    std::string html;
    int blocks = 0;
    bool replaced_module = false;  // false: the page had no module to rewrite
};
// Rewrites the page's text modules (else its first HTML module): their texts through `polish`
// (none: nothing polished) and their first image row by the main images. `log` receives the
// flow's info lines.
PolishedPage polish_detail_page(const std::string& page, const std::vector<std::string>& main_urls,
                                const PolishFn& polish, const std::function<void(const std::string&)>& log);

// ---- custom content ----

struct CustomBlock {
    bool image = false;
    std::string value;  // the paragraph, or the picture's path or URL
};
// The payload of a whole-line image marker "[图片: x]" / "[image: x]" (ASCII colon), trimmed.
std::optional<std::string> detail_custom_image_marker_payload(const std::string& line);
// The line as a picture: an http(s) address, an existing picture file (absolute path), or a
// picture path that is absolute (drive letter, or "/" on this system) even when missing.
std::optional<std::string> line_as_detail_custom_image_path(const std::string& line);
std::vector<CustomBlock> parse_detail_custom_content_blocks(const std::string& text);
// One path or URL a line; quotes stripped; blank lines and lines beginning with '#' skipped.
std::vector<std::string> parse_detail_custom_image_paths(const std::string& text);

// ---- modules ----

// A text module of the paragraph's non-blank lines; "" when it has none.
std::string build_detail_text_module_html(const std::string& paragraph);
// An image module with cke-id img{id}.
std::string build_detail_image_module_html(const std::string& url, long long id);

// ---- stitching ----

// The stitch step's group size from its value: digits only give that number (at least 1),
// anything else 3.
int stitch_group_size_from_step_value(const std::string& value);
// detail_stitch_batch_size (plain, self__, full__): the first whole number, clamped to 1..12;
// else 3.
int detail_stitch_batch_size(const Json& config);
// The supplier marketplace's image hosts and paths recognised when the installation names none.
std::vector<std::string> default_supply_image_markers();
// True when an img's first quoted src (lower case, trimmed) holds one of the markers.
bool detail_html_has_supply_domain_images(const std::string& html, const std::vector<std::string>& markers);

// ---- settings ----

// The first non-empty of the plain key, self__, full__ and haituo__ forms, trimmed.
std::string direct_setting_value(const Json& config, const std::string& key);

}  // namespace quorrel::images

/*
 * Turns settings, image URLs and page source into detail page HTML, and reads the stitching
 * settings. One path polishes a fetched page: it finds the text modules, or failing those the
 * single html module, has a passage of each reworded through the caller's callback and swaps an
 * image row for the main images. Another cuts the user's custom content into text and picture
 * blocks, for which there are matching module builders. Nothing is kept between calls except
 * constant patterns and tables, so order of calls does not matter; configuration, polishing and
 * logging come in as arguments.
 */
#include "images/detail_page_rules.h"

#include "foundation/text_util.h"
#include "services/image_processor.h"
#include "engine/dynamic_value.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string_view>
#include <utility>

namespace quorrel::images {

namespace fs = std::filesystem;
using RE = QRegularExpression;

namespace {

// Patterns run on QString while the interface uses UTF-8 strings. Match offsets therefore count
// UTF-16 units and fit the QString that was searched, not the std::string it came from.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& v) { return v.toStdString(); }

bool starts_with_web_scheme(const std::string& t) {
    const std::string l = text::to_lower(text::char_prefix(t, 8));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

// Quotes are removed as runs at either end, without checking that they pair up. The second trim
// drops spaces that stood inside them, so '" a.jpg "' gives "a.jpg", and a line of nothing but
// quotes gives an empty string.
std::string strip_quotes(std::string t) {
    t = text::trim(t);
    while (!t.empty() && (t.front() == '"' || t.front() == '\'')) t.erase(0, 1);
    while (!t.empty() && (t.back() == '"' || t.back() == '\'')) t.pop_back();
    return text::trim(t);
}

// Looks at the very end of the text, so "a.jpg?x=1" does not pass. The caller accepts web
// addresses before it asks this.
bool has_picture_ext(const std::string& t) {
    const std::string l = text::to_lower(t);
    for (const char* ext : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp"}) {
        const std::string e = ext;
        if (l.size() >= e.size() && l.compare(l.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

// Text with Windows line ends splits the same way as text with plain ones: the carriage return
// left at the end of a line is dropped.
std::vector<std::string> lines_of(const std::string& t) {
    std::vector<std::string> out = text::split(t, "\n");
    for (auto& l : out)
        if (!l.empty() && l.back() == '\r') l.pop_back();
    return out;
}

// Both constants hold an opening tag alone; polished_span_html adds the closing one.
const char* const kSpan16 = R"(<span style="font-size:16px;font-family:arial, helvetica, sans-serif">)";
const char* const kSpan20 = R"(<span style="font-size:20px;font-family:times new roman">)";

// Replaces the first match of one of the image-row patterns; false when none matched.
bool replace_first_image_row(QString& block, const QString& row) {
    // The placeholder takes the repeat count of the image tags: "+" for one or more, "{3,}" for at
    // least three.
    const QString img_only = R"((?:\s*<img\b[^>]*>)%1\s*)";
    struct Try {
        QString pattern;
        bool keep_spacer;
    };
    // Order decides which row is replaced. A row after a spacer paragraph wins, then the first div
    // of three or more images, then a div holding any number. A single picture near the top thus
    // loses to a row of three further down. The first pattern also consumes the spacer, so
    // keep_spacer puts it back.
    const Try tries[] = {
        {R"(<p>&nbsp;</p>\s*<div>)" + img_only.arg("+") + "</div>", true},
        {"<div>" + img_only.arg("{3,}") + "</div>", false},
        {"<div>" + img_only.arg("+") + "</div>", false},
    };
    for (const Try& t : tries) {
        const RE re(t.pattern, RE::DotMatchesEverythingOption);
        const auto m = re.match(block);
        if (!m.hasMatch()) continue;
        block.replace(m.capturedStart(), m.capturedLength(), t.keep_spacer ? "<p>&nbsp;</p>\n" + row : row);
        return true;
    }
    return false;
}

// Takes the inside of a module without its wrapper and returns it wrapped in a div of class cls.
// Text comes first: the decorated paragraph if polishing it succeeds, else the first long
// paragraph. The image row is swapped afterwards, whether or not any text changed.
QString rewrite_block(QString block, const QString& cls, const std::vector<std::string>& main_urls,
                      const QString& row, const PolishFn& polish, const std::function<void(const std::string&)>& log) {
    bool polished = false;
    static const RE decorated(R"(<p class="detail-desc-decorate-content"[^>]*>(.*?)</p>)",
                              RE::DotMatchesEverythingOption);
    if (const auto m = decorated.match(block); m.hasMatch()) {
        const std::string txt = paragraph_plain_text(s(m.captured(1)));
        if (!txt.empty() && polish) {
            log("🤖 正在使用DeepSeek润色文字模块...");
            if (auto ans = polish(txt, false); ans && !text::is_blank(*ans)) {
                // Replaces just the inside of the paragraph, so its own tag and attributes stay as
                // they were.
                block.replace(m.capturedStart(1), m.capturedLength(1), q(polished_span_html(*ans, false)));
                polished = true;
            }
        }
    }
    // Also reached when a decorated paragraph was found but its polishing gave nothing, so one
    // module can call polish twice. The block is still unchanged here, which keeps the offsets of
    // the matches below valid.
    if (!polished) {
        static const RE para(R"(<p(\s[^>]*)?>(.*?)</p>)", RE::DotMatchesEverythingOption);
        auto it = para.globalMatch(block);
        while (it.hasNext()) {
            const auto m = it.next();
            const std::string txt = paragraph_plain_text(s(m.captured(2)));
            // Counts characters of the plain text, not bytes or markup: 30 is skipped as too
            // short, 31 is taken.
            if (text::char_length(txt) <= 30) continue;
            if (polish) {
                log("🤖 正在使用DeepSeek润色文字模块（richtext结构）...");
                if (auto ans = polish(txt, true); ans && !text::is_blank(*ans))
                    block.replace(m.capturedStart(), m.capturedLength(),
                                  "<p" + m.captured(1) + ">" + q(polished_span_html(*ans, true)) + "</p>");
            }
            // Ends the search at the first long paragraph even if polishing failed. Going on after
            // a replacement would apply offsets of the old text to the changed block.
            break;
        }
    }
    if (!main_urls.empty() && replace_first_image_row(block, row))
        log("   ✅ 已替换为主图链接（" + std::to_string(main_urls.size()) + " 张）");
    return "<div class=\"" + cls + "\">\n" + block + "\n</div>";
}

}  // namespace

// ------------------------------------------------------------------------------ URLs and text

std::string src_attr_url(const std::string& url) { return services::attribute_safe_url(url); }

// Works byte by byte, which leaves multi-byte UTF-8 characters intact. Apply it once per text: a
// second pass turns "&amp;" into "&amp;amp;".
std::string html_escape(const std::string& t) {
    std::string out;
    out.reserve(t.size());
    for (char c : t) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#x27;"; break;
        default: out += c;
        }
    }
    return out;
}

// ------------------------------------------------------------------------------ main page

std::string build_main_detail_page_html(const std::vector<std::string>& urls) {
    std::vector<std::string> tags;
    // The number is appended to "img8", so the ids run img81, img82 and, for the tenth picture,
    // img810.
    for (size_t i = 0; i < urls.size(); ++i)
        tags.push_back(R"(<img cke-id="img8)" + std::to_string(i + 1) + R"(" referrerpolicy="no-referrer" src=")" +
                       src_attr_url(urls[i]) + R"(" style="display: block;width: 100.0%;height: auto;" />)");
    return R"(<div id="offer-template-0">&nbsp;</div>)" "\n\n" R"(<div style="width: 790.0px;">)" "\n" +
           text::join(tags, " ") + "</div>";
}

// ------------------------------------------------------------------------------ polish flow

std::string polish_image_row_html(const std::vector<std::string>& urls) {
    if (urls.empty()) return "";
    std::vector<std::string> tags;
    for (const auto& u : urls)
        tags.push_back(R"(<img referrerpolicy="no-referrer" slate-data-type="image" src=")" + src_attr_url(u) + "\" />");
    return "<div>" + text::join(tags, " ") + "</div>";
}

std::string polished_span_html(const std::string& answer, bool large) {
    // Escaping has to come before the line breaks are inserted, or the br tags would show as text.
    // Folding CRLF first makes one line end give one break with no stray carriage return.
    std::string body = html_escape(text::trim(answer));
    body = text::replace_all(body, "\r\n", "\n");
    body = text::replace_all(body, "\n", "<br />");
    return std::string(large ? kSpan20 : kSpan16) + body + "</span>";
}

// Decodes in a single pass, so "&amp;lt;" becomes "&lt;" and not "<". Names outside the table and
// malformed numbers stay as written.
std::string decode_character_references(const std::string& t) {
    static const std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    std::string out;
    out.reserve(t.size());
    size_t i = 0;
    while (i < t.size()) {
        const size_t semi = t[i] == '&' ? t.find(';', i + 1) : std::string::npos;
        // A reference may have at most nine characters between the ampersand and the semicolon,
        // enough for "&#x10FFFF;". Otherwise the ampersand is taken as ordinary text.
        if (semi == std::string::npos || semi - i > 10) {
            out += t[i++];
            continue;
        }
        const std::string_view name(t.data() + i + 1, semi - i - 1);
        bool done = false;
        if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            char32_t cp = 0;
            bool ok = !digits.empty();
            for (char c : digits) {
                int d = -1;
                if (c >= '0' && c <= '9') d = c - '0';
                else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
                // The range is tested before each multiplication, so cp is at most 0x10FFFF when
                // multiplied by 16 and cannot overflow 32 bits, however many digits follow.
                if (d < 0 || cp > 0x10FFFF) {
                    ok = false;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
            }
            // NUL, surrogates and values beyond Unicode are no characters: kept as written.
            if (ok && cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
                // "&#160;" and "&#xA0;" come out as an ordinary space instead of a no-break one.
                if (cp == 0xA0) out += ' ';
                else text::append_utf8(out, cp);
                done = true;
            }
        } else {
            for (const auto& [n, v] : kNamed)
                if (name == n) {
                    out += v;
                    done = true;
                    break;
                }
        }
        if (done) {
            i = semi + 1;
        } else {
            // Copies the ampersand alone and resumes right after it, so a reference inside the
            // failed stretch is still found: "&a&lt;" gives "&a<".
            out += t[i++];
        }
    }
    return out;
}

// Tags go before references are decoded. The other way round, "&lt;b&gt;" would become "<b>" and
// be deleted as a tag.
std::string paragraph_plain_text(const std::string& inner) {
    return text::trim(decode_character_references(text::regex_replace(inner, "<[^>]*>", "")));
}

// Text modules take precedence; the html module is looked at when there are none. With neither,
// the page comes back unchanged with blocks 0. If blocks is 1 but replaced_module is false, the
// html module was found and reworked, but no closing pattern fitted and the page was kept.
PolishedPage polish_detail_page(const std::string& page, const std::vector<std::string>& main_urls,
                                const PolishFn& polish, const std::function<void(const std::string&)>& log) {
    const QString html = q(page);
    const QString row = q(polish_image_row_html(main_urls));
    PolishedPage out{page, 0, false};

    static const RE text_module(R"(<div\s*class="detailmodule_text">(.*?)</div>)", RE::DotMatchesEverythingOption);
    struct Span {
        qsizetype start, length;
        QString block;
    };
    std::vector<Span> modules;
    auto it = text_module.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        modules.push_back({m.capturedStart(), m.capturedLength(), m.captured(1)});
    }
    if (!modules.empty()) {
        QString result = html;
        std::vector<QString> rewritten;
        for (const auto& mod : modules) rewritten.push_back(rewrite_block(mod.block, "detailmodule_text", main_urls, row, polish, log));
        // Goes from the last module to the first because the offsets belong to the original page:
        // replacing the one at 300 leaves the one at 100 where it was. The rewriting itself was
        // done above, in page order.
        for (size_t i = modules.size(); i-- > 0;) result.replace(modules[i].start, modules[i].length, rewritten[i]);
        out.html = s(result);
        out.blocks = static_cast<int>(modules.size());
        out.replaced_module = true;
        return out;
    }

    const QString open = R"(<div class="detailmodule_html">)";
    const qsizetype at = html.indexOf(open);
    if (at < 0) return out;
    const qsizetype from = at + open.size();
    // The module is taken to reach up to the next image module, or to the end of the page when
    // none follows.
    qsizetype to = html.indexOf(R"(<div class="detailmodule_image">)", from);
    if (to < 0) to = html.size();
    // The module's own closing tag is the wrapper's.
    static const RE own_close(R"(\s*</div>\s*$)");
    QString block = html.mid(from, to - from);
    block.remove(own_close);
    const QString rewritten = rewrite_block(block, "detailmodule_html", main_urls, row, polish, log);
    out.blocks = 1;
    // Tries the longest run of closing divs first. The pattern spells out one closing tag itself,
    // hence closers - 1: for 5 it asks for one plus four more.
    for (int closers : {5, 4, 3}) {
        const RE re(QString(R"(<div\s+class="detailmodule_html">.*?</div>(?:\s*</div>){%1})").arg(closers - 1),
                    RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
        const auto m = re.match(html);
        if (!m.hasMatch()) continue;
        QString result = html;
        result.replace(m.capturedStart(), m.capturedLength(), rewritten);
        out.html = s(result);
        out.replaced_module = true;
        break;
    }
    return out;
}

// ------------------------------------------------------------------------------ custom content

std::optional<std::string> detail_custom_image_marker_payload(const std::string& line) {
    // The marker must fill the whole line. The payload runs to the bracket that ends the line, so
    // it may hold one itself: "[image: a].jpg]" gives "a].jpg".
    static const RE re(R"(^\s*\[(?:图片|image)\s*:\s*(.+?)\]\s*$)", RE::CaseInsensitiveOption);
    const auto m = re.match(q(line));
    if (!m.hasMatch()) return std::nullopt;
    std::string p = text::trim(s(m.captured(1)));
    // A marker with nothing but spaces as payload is no marker, and the line is then judged like
    // any other.
    if (p.empty()) return std::nullopt;
    return p;
}

// Decides whether a line of custom content is a picture; none means it is text. A web address
// passes without a picture extension, while a local path needs one.
std::optional<std::string> line_as_detail_custom_image_path(const std::string& line) {
    const std::string t = strip_quotes(line);
    if (t.empty() || text::char_length(t) > 600) return std::nullopt;
    if (starts_with_web_scheme(t)) return t;
    if (!has_picture_ext(t)) return std::nullopt;
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    // Tries the path as written, then with either slash turned into the platform's separator, so
    // "pics\a.jpg" is also found where "/" separates folders. Relative paths resolve against the
    // working directory, and the error code keeps a failed lookup from throwing.
    for (const std::string& cand : {t, text::replace_all(t, "/", sep), text::replace_all(t, "\\", sep)}) {
        std::error_code ec;
        if (fs::is_regular_file(fs::path(cand), ec)) return fs::absolute(fs::path(cand), ec).string();
    }
    // An absolute path names a picture even when the file is missing (its upload then fails and
    // warns), so it never becomes page text.
    if (text::regex_search(t, R"(^[A-Za-z]:[/\\])")) return t;
    if (fs::path::preferred_separator == '/' && t.front() == '/') return t;
    // A relative name such as "a.jpg" with no file behind it ends here and stays page text.
    return std::nullopt;
}

// Keeps the order of the content; the flag in a block is true for a picture. The lines "A", "B", a
// blank one, "[image: p.png]" and "C" give the text "A\nB", the picture "p.png" and the text "C".
// A marker's payload is taken without looking for the file.
std::vector<CustomBlock> parse_detail_custom_content_blocks(const std::string& content) {
    std::vector<CustomBlock> blocks;
    std::vector<std::string> buffer;
    // Must run before a picture is added, or the text above it would land below it. Text that
    // trims to nothing makes no block.
    auto close = [&] {
        const std::string para = text::trim(text::join(buffer, "\n"));
        if (!para.empty()) blocks.push_back({false, para});
        buffer.clear();
    };
    for (const std::string& line : lines_of(content)) {
        if (auto payload = detail_custom_image_marker_payload(line)) {
            close();
            blocks.push_back({true, *payload});
        } else if (auto pic = line_as_detail_custom_image_path(line)) {
            close();
            blocks.push_back({true, *pic});
        } else if (text::is_blank(line) && !buffer.empty()) {
            close();
        } else {
            // A blank line before any text also lands here; the trim in close removes it again.
            buffer.push_back(line);
        }
    }
    close();
    return blocks;
}

// Unlike the content parser, takes one path per line without checking extension or existence.
// Blank lines and those starting with "#" are skipped.
std::vector<std::string> parse_detail_custom_image_paths(const std::string& content) {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(content)) {
        const std::string t = strip_quotes(line);
        if (t.empty() || t.front() == '#') continue;
        out.push_back(t);
    }
    return out;
}

// ------------------------------------------------------------------------------ modules

std::string build_detail_text_module_html(const std::string& paragraph) {
    // Gives each non-blank line its own paragraph. Input with none yields an empty string, not an
    // empty module.
    std::string paras;
    for (const std::string& line : lines_of(paragraph)) {
        const std::string t = text::trim(line);
        if (t.empty()) continue;
        paras += R"(<p style="font-family: Arial; font-size: 14px; color: rgb(0, 0, 0);">)" + html_escape(t) + "</p>";
    }
    if (paras.empty()) return "";
    return "<div class=\"detailmodule_text\">\n" + paras + "\n</div>";
}

// The id is written as given, so keeping ids distinct is up to the caller. Escaping the address
// keeps a quote in it from ending the src attribute.
std::string build_detail_image_module_html(const std::string& url, long long id) {
    return "<div class=\"detailmodule_image\">\n<div style=\"width: 790.0px;\">\n<p>&nbsp;</p>\n"
           R"(<img alt="" border="0" cke-id="img)" +
           std::to_string(id) + R"(" referrerpolicy="no-referrer" src=")" + html_escape(text::trim(url)) +
           R"(" style="display: block; width: 100.0%; height: auto;" />)" "\n</div>\n</div>";
}

// ------------------------------------------------------------------------------ stitching

int stitch_group_size_from_step_value(const std::string& value) {
    const std::string t = text::trim(value);
    // Accepts bare digits; an empty value, a sign or a decimal point gives the default of 3.
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return 3;
    // Leading zeros go first so that the length reflects the size: "0000000012" becomes "12" and
    // is read as 12. All zeros leave nothing, which counts as 0 and is raised to 1. More than nine
    // digits become INT_MAX, since std::stoi could throw on them.
    const std::string digits = t.substr(std::min(t.find_first_not_of('0'), t.size()));
    if (digits.size() > 9) return INT_MAX;
    return std::max(1, digits.empty() ? 0 : std::stoi(digits));
}

// The first key holding a whole number wins; an unreadable value passes the turn to the next key.
// The result is held to 1 through 12, so "-5" gives 1 and "40" gives 12, and without a usable key
// it is 3. The nine-digit limit keeps std::stoi in range.
int detail_stitch_batch_size(const Json& config) {
    for (const char* key : {"detail_stitch_batch_size", "self__detail_stitch_batch_size", "full__detail_stitch_batch_size"}) {
        auto it = config.find(key);
        if (it == config.end()) continue;
        const std::string t = text::trim(engine::value::setting_text(*it));
        if (!text::regex_full_match(t, R"([+-]?\d{1,9})")) continue;
        return std::clamp(std::stoi(t), 1, 12);
    }
    return 3;
}

// These are matched as plain substrings of an image address, so an entry without a subdomain
// covers any subdomain that ends the same way.
std::vector<std::string> default_supply_image_markers() {
    return {"cbu01.alicdn.com",         "cbu02.alicdn.com",  "img.alicdn.com/img/ibank",
            "gd1.alicdn.com/img/ibank", "alicdn.com/img/ibank", "alicdn.com/kf/",
            "gd2.alicdn.com",           "gd3.alicdn.com"};
}

bool detail_html_has_supply_domain_images(const std::string& html, const std::vector<std::string>& markers) {
    if (html.empty() || !text::icontains(html, "<img")) return false;
    static const RE tag(R"(<img\b[^>]*>)", RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
    // Requires the start or white space before the name, so "data-src" is not mistaken for it, and
    // the same kind of quote at both ends.
    static const RE src(R"((?:^|\s)src\s*=\s*(["'])(.*?)\1)", RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
    auto it = tag.globalMatch(q(html));
    while (it.hasNext()) {
        // Cuts off the four characters of "<img" so that the match covers attributes alone. A tag
        // without a quoted src is passed over.
        const auto m = src.match(it.next().captured(0).mid(4));
        if (!m.hasMatch()) continue;
        const std::string u = text::trim(text::to_lower(s(m.captured(2))));
        // An empty marker has to be skipped, as it would be found in every address.
        for (const auto& mk : markers)
            if (!mk.empty() && u.find(text::to_lower(mk)) != std::string::npos) return true;
    }
    return false;
}

// ------------------------------------------------------------------------------ settings

std::string direct_setting_value(const Json& config, const std::string& key) {
    // The plain key comes before the prefixed ones. A blank value counts as not set, so a prefixed
    // key can still supply the text; an empty result means none did.
    for (const std::string& k : {key, "self__" + key, "full__" + key, "haituo__" + key}) {
        auto it = config.find(k);
        if (it == config.end()) continue;
        const std::string t = text::trim(engine::value::setting_text(*it));
        if (!t.empty()) return t;
    }
    return "";
}

}  // namespace quorrel::images

/*
 * Finds, rewrites and filters the pictures in a detail page's HTML and cleans out its text
 * modules, using regular expressions rather than a parser. parse_html_image_urls yields a list of
 * URLs; the prefetch, the OCR keyword filter and the grouping take such lists, and
 * rebuild_html_with_url_map carries replacements and removals back into the markup.
 * clean_detail_html_text_modules either rebuilds the page from its pictures or removes the modules
 * that is_useless_detail_text_block rejects. Matching runs on QString, with std::string at the
 * borders. The state that outlives a call is the compiled patterns, held as function-local
 * statics.
 */
#include "services/detail_html.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/http_url.h"

#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <algorithm>

namespace quorrel::services {

namespace {

using RE = QRegularExpression;

// Group 1 is the tag up to and including "src=", group 2 the quote and group 3 the value.
// rebuild_html_with_url_map puts the tag together again from these groups, so their numbering must
// stay. The \2 requires the closing quote to be the same kind as the opening one.
const RE& img_src_re() {
    static const RE re(R"((<img\b[^>]*\bsrc=)(["'])([^"']+)\2)", RE::CaseInsensitiveOption);
    return re;
}

const RE& bare_img_url_re() {
    static const RE re(R"(https?://[^\s"'<>]+?\.(?:jpg|jpeg|png|gif|webp|bmp)(?:\?[^\s"'<>]*)?)",
                       RE::CaseInsensitiveOption);
    return re;
}

// The module ends at the first closing div tag, and group 1 is what lies before it. Dots match
// line breaks too, so a module may span lines.
const RE& text_module_re() {
    static const RE re(R"(<div\s+class="detailmodule_text">(.*?)</div>)",
                       RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
    return re;
}

// Five, four, three and one closing tags, tried in this order.
const std::vector<RE>& html_module_res() {
    static const std::vector<RE> res = [] {
        std::vector<RE> v;
        for (int closers : {5, 4, 3, 1}) {
            QString p = R"(<div\s+class="detailmodule_html">.*?</div>)";
            // The base pattern already holds one closing tag, so 5 adds exactly four more and 1
            // adds none. Trying the long runs first takes the closing tags of nested divs away
            // together with their block.
            if (closers > 1) p += QString(R"((?:\s*</div>){%1})").arg(closers - 1);
            v.emplace_back(p, RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
        }
        return v;
    }();
    return res;
}

// Matches a display:block style attribute up to the closing bracket. The end of an intact img tag
// matches as well, so the caller must also check that no img with a source is present.
const RE& orphan_img_attr_re() {
    static const RE re(R"(style\s*=\s*["']\s*display\s*:\s*block[^"']*["']\s*/?\s*>)", RE::CaseInsensitiveOption);
    return re;
}

// Match offsets count QString units, not UTF-8 bytes, so text is cut on the QString and converted
// back only afterwards.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Counts bare line feeds only: five in a row become two, while breaks written as "\r\n" are not a
// run for this pattern.
QString squeeze_breaks(const QString& html) {
    static const RE re(R"(\n{3,})");
    QString out = html;
    out.replace(re, "\n\n");
    return out;
}

// The caller's log function replaces the diagnostic log; a message never goes to both. Without
// one, each level other than WARNING is written as info.
void log_line(const MediaLogFn& log_fn, const std::string& message, const std::string& level) {
    if (log_fn) {
        log_fn(message, level);
        return;
    }
    if (level == "WARNING") diag::warning(message);
    else diag::info(message);
}

std::string url_tail(const std::string& url, size_t n) {
    const size_t len = text::char_length(url);
    return len <= n ? url : text::char_slice(url, len - n);
}

}  // namespace

bool is_safe_src_url(const std::string& url) {
    const std::string lower = text::to_lower(url);
    size_t rest = 0;
    if (lower.rfind("http://", 0) == 0) rest = 7;
    else if (lower.rfind("https://", 0) == 0) rest = 8;
    else return false;
    if (url.size() <= rest) return false;
    for (unsigned char c : url) {
        // Works on bytes: control characters, the space and the characters that could end or
        // disturb a quoted attribute are refused. Bytes above 0x7f pass here, which is why wide
        // spaces need the pattern below.
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`') return false;
    }
    // Unicode white space (no-break, ideographic and the like) as well.
    static const RE space(R"([\s\x{00A0}\x{2000}-\x{200B}\x{2028}\x{2029}\x{3000}\x{FEFF}])");
    return !q(url).contains(space);
}

std::vector<std::string> parse_html_image_urls(const std::string& html) {
    std::vector<std::string> out;
    if (text::is_blank(html)) return out;
    // Keeps the first occurrence of each URL, so the list follows page order; empty results are
    // dropped.
    auto add = [&](const std::string& u) {
        if (!u.empty() && std::find(out.begin(), out.end(), u) == out.end()) out.push_back(u);
    };
    const QString h = q(html);
    auto it = img_src_re().globalMatch(h);
    while (it.hasNext()) {
        const auto m = it.next();
        add(ensure_absolute_http_url(text::trim(s(m.captured(3)))));
    }
    // Bare addresses in the text are searched only if no img tag gave a URL, as with input that is
    // a plain list of links.
    if (!out.empty()) return out;
    auto bare = bare_img_url_re().globalMatch(h);
    while (bare.hasNext()) add(s(bare.next().captured(0)));
    return out;
}

// Copies the page piece by piece: pos marks the end of what has been dealt with, and the text
// between two matches goes over unchanged. A match ends at the closing quote of the source, so the
// rest of a kept tag is copied with the next piece.
std::string rebuild_html_with_url_map(const std::string& html, const std::map<std::string, std::string>& url_map,
                                      const std::set<std::string>& remove_urls) {
    if (html.empty()) return html;
    const QString h = q(html);
    QString out;
    qsizetype pos = 0;
    auto it = img_src_re().globalMatch(h);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart(0) < pos) continue;  // inside a tag removed already
        out += h.mid(pos, m.capturedStart(0) - pos);
        pos = m.capturedEnd(0);
        const std::string value = text::trim(s(m.captured(3)));
        const std::string absolute = ensure_absolute_http_url(value);
        if (remove_urls.count(value) || remove_urls.count(absolute)) {
            // The whole tag goes, up to its closing bracket, so no remnant shows on the page.
            const qsizetype close = h.indexOf('>', pos);
            // Without a closing bracket, only the text up to the end of the source is dropped.
            if (close >= 0) pos = close + 1;
            continue;
        }
        std::string replacement = value;
        // The source as written is looked up first, then its absolute form, because
        // parse_html_image_urls hands out absolute URLs and maps built from them would miss a
        // source such as "//h/a.jpg".
        if (auto f = url_map.find(value); f != url_map.end()) replacement = f->second;
        else if (auto g = url_map.find(absolute); g != url_map.end()) replacement = g->second;
        // Only a changed value is tested. A source without a mapping goes back as it was, apart
        // from trimmed ends.
        if (replacement != value && !is_safe_src_url(replacement)) {
            diag::warning("详情图地址不是安全的 http(s) 地址，保留原图: " + replacement);
            replacement = value;
        }
        out += m.captured(1) + m.captured(2) + q(replacement) + m.captured(2);
    }
    out += h.mid(pos);
    return s(squeeze_breaks(out));
}

std::vector<std::string> parse_keyword_list(const std::string& raw) {
    std::vector<std::string> out;
    if (raw.empty()) return out;
    // Splits at ASCII and full-width commas and semicolons, line breaks and bars; the plus sign
    // joins neighbouring separators. "a，b;;c" gives a, b and c. Spaces inside a keyword stay, and
    // duplicates are kept.
    static const RE sep(QString::fromUtf8(R"([,;，；\r\n|]+)"));
    for (const QString& part : q(raw).split(sep)) {
        const std::string t = text::trim(s(part));
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

bool image_contains_keywords(const std::string& text_in, const std::vector<std::string>& keywords) {
    if (text_in.empty() || keywords.empty()) return false;
    const std::string lower = text::to_lower(text_in);
    const std::string compact = normalize_ocr_text(text_in);
    const std::string compact_lower = text::to_lower(compact);
    for (const std::string& raw : keywords) {
        const std::string kw = text::trim(raw);
        // An empty keyword would be found in any text and drop every picture, so it is skipped;
        // the test on kc below guards the normalised form in the same way.
        if (kw.empty()) continue;
        const std::string kw_lower = text::to_lower(kw);
        // The text as recognised is tried first, then its normalised form, each with and without
        // regard to letter case. One hit is enough.
        if (text::contains(lower, kw_lower) || text::contains(text_in, kw)) return true;
        const std::string kc = normalize_ocr_text(kw);
        if (!kc.empty() && (text::contains(compact, kc) || text::contains(compact_lower, text::to_lower(kc)))) return true;
    }
    return false;
}

std::string normalize_image_url(const std::string& url) {
    const std::string decoded = s(QUrl::fromPercentEncoding(QByteArray::fromStdString(text::trim(url))));
    const std::string u = ensure_absolute_http_url(decoded);
    if (!(u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0)) return u;
    const size_t scheme_end = u.find("://");
    const size_t host_start = scheme_end + 3;
    size_t host_end = u.find_first_of("/?#", host_start);
    if (host_end == std::string::npos) return u;
    std::string result = u.substr(0, host_end);
    if (u[host_end] == '/') {
        size_t path_end = u.find_first_of("?#", host_end);
        std::string path = u.substr(host_end, path_end == std::string::npos ? std::string::npos : path_end - host_end);
        const size_t last_slash = path.rfind('/');
        // The path begins with "/", so last_slash is always found. A semicolon in an earlier
        // segment is left alone.
        const size_t semi = path.find(';', last_slash);
        if (semi != std::string::npos) path.resize(semi);
        result += path;
    }
    return result;
}

// Goes through the URLs in order and asks stopped before each one, so a download under way is
// finished and earlier results are returned. The key from normalize_image_url serves for
// comparison only; download_fn gets the URL as given.
UrlLocalMap prefetch_urls_to_local(const std::vector<std::string>& urls, const DownloadFn& download_fn,
                                   const MediaLogFn& log_fn, const std::function<bool()>& stopped) {
    UrlLocalMap result;
    std::map<std::string, std::string> by_norm;
    const size_t total = urls.size();
    for (size_t i = 1; i <= total; ++i) {
        if (stopped && stopped()) {
            log_line(log_fn, "⏹️ 详情图预下载已停止 (" + std::to_string(i - 1) + "/" + std::to_string(total) + ")", "WARNING");
            return result;
        }
        const std::string& url = urls[i - 1];
        const std::string trimmed = text::trim(url);
        // Only web addresses are fetched; page text never names a file on this computer.
        const std::string lower = text::to_lower(trimmed);
        const bool web = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || trimmed.rfind("//", 0) == 0;
        if (web) {
            const std::string norm = normalize_image_url(url);
            if (auto f = by_norm.find(norm); f != by_norm.end()) {
                // A variant of a fetched URL shares its file but gets its own entry, so callers
                // can look up either spelling.
                result[url] = f->second;
            } else if (download_fn) {
                // Only successes are remembered, so after a failure a later URL with the same key
                // is tried again.
                if (auto path = download_fn(url); path && !path->empty()) {
                    result[url] = *path;
                    by_norm[norm] = *path;
                }
            }
        } else {
            diag::debug("跳过非网络详情图地址: " + trimmed);
        }
        if (log_fn && i % 10 == 0) {
            log_fn("📥 详情图预下载 " + std::to_string(i) + "/" + std::to_string(total) + "…", "INFO");
        }
    }
    if (log_fn) {
        // Several URLs may point to one file; the set makes the summary count files, not entries.
        std::set<std::string> files;
        for (const auto& [u, p] : result) files.insert(p);
        log_fn("📥 详情图预下载完成 " + std::to_string(files.size()) + "/" + std::to_string(total) + " 张（去重后）", "INFO");
    }
    return result;
}

std::vector<std::string> filter_urls_by_ocr_keywords(const std::vector<std::string>& urls,
                                                     const std::vector<std::string>& keywords, const DownloadFn&,
                                                     const std::optional<UrlLocalMap>&,
                                                     const std::optional<UrlTextMap>& url_text_map,
                                                     const MediaLogFn& log_fn, const OcrHooks& ocr) {
    if (urls.empty() || keywords.empty()) return urls;
    const bool available = ocr.available ? ocr.available() : ocr_available();
    // This comes before any text is looked at: without the service the whole list is returned,
    // even if recognised texts were passed in.
    if (!available) {
        log_line(log_fn, "⚠️ OCR 服务不可用，跳过关键词剔除", "WARNING");
        return urls;
    }
    UrlTextMap texts;
    // Texts passed in take precedence over the hook, and the hook over the built-in batch call.
    if (url_text_map) texts = *url_text_map;
    else if (ocr.batch) texts = ocr.batch(urls);
    else texts = run_coze_ocr_batch(urls, std::nullopt, log_fn);
    auto lookup = [&](const std::string& url) { return get_ocr_text(url, texts); };
    std::vector<std::string> kept;
    int dropped = 0, without_text = 0;
    std::string sample;
    for (const std::string& url : urls) {
        const std::string t = lookup(url);
        const std::string compact = normalize_ocr_text(t);
        if (compact.empty()) ++without_text;
        else if (sample.empty()) sample = text::char_prefix(compact, 80);
        // A picture without recognised text is kept, so the count of such pictures in the summary
        // is part of the kept ones: 10 scanned with 3 dropped gives 7 kept, of which perhaps 2
        // have no text.
        if (!compact.empty() && image_contains_keywords(t, keywords)) {
            ++dropped;
            log_line(log_fn,
                 "OCR 命中关键词，剔除: …" + url_tail(url, 48) + "（识别: " +
                     (compact.empty() ? std::string("无文字") : text::char_prefix(compact, 80)) + "）",
                 "WARNING");
            continue;
        }
        kept.push_back(url);
    }
    if (log_fn) {
        std::string line = "🔍 OCR 完成：保留 " + std::to_string(kept.size()) + " 张，剔除 " + std::to_string(dropped) +
                           " 张，无文字 " + std::to_string(without_text) + " 张（共扫描 " + std::to_string(urls.size()) +
                           " 张）";
        if (!sample.empty()) line += "，示例: " + text::char_prefix(sample, 50) + "…";
        log_fn(line, "INFO");
    }
    return kept;
}

std::vector<std::vector<std::string>> group_urls_for_detail_grid(const std::vector<std::string>& urls, int batch_size) {
    std::vector<std::vector<std::string>> groups;
    // A batch size of 0 would never advance the loop below, so anything under 2 gives groups of
    // one.
    if (batch_size < 2) {
        for (const std::string& u : urls) groups.push_back({u});
        return groups;
    }
    for (size_t i = 0; i < urls.size(); i += static_cast<size_t>(batch_size)) {
        // The last group may be short: 10 URLs by 4 give 4, 4 and 2. compose_adaptive_grid_4 makes
        // no grid from fewer than four paths.
        groups.emplace_back(urls.begin() + static_cast<std::ptrdiff_t>(i),
                            urls.begin() + static_cast<std::ptrdiff_t>(std::min(urls.size(), i + batch_size)));
    }
    return groups;
}

std::string extract_detail_visible_text(const std::string& inner_html) {
    static const RE scripts(R"(<(script|style)\b[^>]*>.*?</\1\s*>)",
                            RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
    static const RE img(R"(<img\b[^>]*>)", RE::CaseInsensitiveOption);
    static const RE tag(R"(<[^>]+>)");
    static const RE nbsp(R"(&nbsp;|&#160;)", RE::CaseInsensitiveOption);
    static const RE spaces(R"(\s+)");
    QString t = q(inner_html);
    // The order matters. Scripts and styles go first with their content, since removing tags alone
    // would leave their code as text. An img becomes a space but other tags vanish, so "a<img>b"
    // gives "a b" and "a<b>b</b>" gives "ab". White space is collapsed last, after the
    // replacements that add some.
    t.replace(scripts, "");
    t.replace(img, " ");
    t.replace(tag, "");
    t.replace(nbsp, " ");
    t.replace("&#39;", "'");
    t.replace("&quot;", "\"");
    t.replace(spaces, " ");
    return text::trim(s(t));
}

bool is_useless_detail_text_block(const std::string& inner_html) {
    const std::string block = text::trim(inner_html);
    if (block.empty()) return true;
    static const RE img_with_src(R"(<img[\s\S]+?src\s*=)", RE::CaseInsensitiveOption);
    if (q(block).contains(orphan_img_attr_re()) && !q(block).contains(img_with_src)) return true;
    const std::string visible = extract_detail_visible_text(block);
    if (visible.empty()) return true;
    // Counts characters, not bytes: three Chinese characters are too few, four are enough to go
    // on.
    if (text::char_length(visible) < 4) return true;
    // Catches text made of nothing but left-over style attributes, including those with characters
    // the ASCII test below doesn't list, such as brackets or commas.
    static const RE remnants(R"(^(?:\s*style\s*=\s*"display:\s*block[^"]*"\s*/?\s*)+$)", RE::CaseInsensitiveOption);
    if (q(visible).contains(remnants)) return true;
    // Text made only of ASCII letters, digits and these marks counts as useless: "Size 42 cm" is
    // rejected, while a single Chinese character or a comma is enough to keep the block.
    static const RE ascii_only(R"(^[\sA-Za-z0-9/>"'=;:.\-%]+$)");
    return q(visible).contains(ascii_only);
}

std::string rebuild_detail_html_images_only(const std::string& html) {
    std::vector<std::string> urls;
    for (const std::string& u : parse_html_image_urls(html)) {
        // The URL is put into the markup below without escaping, so this test must come first.
        if (is_safe_src_url(u)) urls.push_back(u);
        else diag::warning("重建纯图片详情：跳过非 http(s) 图片地址: " + u);
    }
    if (urls.empty()) return html;
    std::vector<std::string> parts{DETAIL_OFFER_PLACEHOLDER};
    for (size_t i = 0; i < urls.size(); ++i) {
        parts.push_back("<div class=\"detailmodule_image\">\n<div style=\"width: 790.0px;\">\n<img cke-id=\"img" +
                        std::to_string(i + 1) + "\" referrerpolicy=\"no-referrer\" src=\"" + urls[i] +
                        "\" style=\"display: block;width: 100.0%;height: auto;\" />\n</div>\n</div>");
    }
    return text::join(parts, "\n\n");
}

std::string clean_detail_html_text_modules(const std::string& html, bool remove_all_text, bool remove_useless,
                                           const MediaLogFn& log_fn) {
    if (text::is_blank(html)) return html;
    if (remove_all_text) {
        size_t safe = 0;
        // Uses the same list and test as the rebuild, so the number logged below equals the
        // pictures written. Zero stops here, before a success could be reported for an unchanged
        // page.
        for (const std::string& u : parse_html_image_urls(html)) safe += is_safe_src_url(u) ? 1 : 0;
        if (safe == 0) {
            log_line(log_fn, "⚠️ 不要文字内容：源码里没有可保留的图片，跳过清空以免详情变空", "WARNING");
            return html;
        }
        const std::string rebuilt = rebuild_detail_html_images_only(html);
        log_line(log_fn, "🧹 已移除全部文字模块，重建为纯图片详情（" + std::to_string(safe) + " 张）", "INFO");
        return s(squeeze_breaks(q(rebuilt)));
    }
    if (!remove_useless) return html;

    int removed = 0;
    QString h = q(html);
    {
        QString out;
        qsizetype pos = 0;
        auto it = text_module_re().globalMatch(h);
        while (it.hasNext()) {
            const auto m = it.next();
            out += h.mid(pos, m.capturedStart(0) - pos);
            if (is_useless_detail_text_block(s(m.captured(1)))) ++removed;
            else out += m.captured(0);
            pos = m.capturedEnd(0);
        }
        out += h.mid(pos);
        h = out;
    }
    for (const RE& re : html_module_res()) {
        while (true) {
            const auto m = re.match(h);
            if (!m.hasMatch()) break;
            // Each search starts again at the beginning of the text, so a block that stays would
            // be found again for ever; the loop has to end here and go on with the next pattern.
            if (!is_useless_detail_text_block(s(m.captured(0)))) break;
            h.remove(m.capturedStart(0), m.capturedLength(0));
            ++removed;
        }
    }
    if (removed > 0 && log_fn) log_fn("🧹 已清理无用文字模块 " + std::to_string(removed) + " 个", "INFO");
    return s(squeeze_breaks(h));
}

// Removes the blocks whatever they contain, unlike the cleaning above, and returns the new text
// with the number removed. Each pass shortens the text, so the loop ends. Line breaks left behind
// are not squeezed.
std::pair<std::string, int> _remove_detailmodule_html_blocks(const std::string& html) {
    QString h = q(html);
    int count = 0;
    for (const RE& re : html_module_res()) {
        while (true) {
            const auto m = re.match(h);
            if (!m.hasMatch()) break;
            h.remove(m.capturedStart(0), m.capturedLength(0));
            ++count;
        }
    }
    return {s(h), count};
}

}  // namespace quorrel::services

// Supplier detail HTML: its <img> tags in document order, and the replacement of each group of
// pictures by one stitched picture on the image bed.
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/image_processor.h"

#include <cstdint>
#include <map>

namespace fs = std::filesystem;

namespace quorrel::services {
namespace {

// Bytes from 0x80 up count as word characters, so a UTF-8 letter touching "src" or "<img" blocks a
// match just as an ASCII letter does. A hyphen does not count, so the src inside data-src is
// accepted as a start too.
bool is_word(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

using text::lower_ascii;

// Decodes numeric character references and the named ones that occur in addresses.
std::string html_unescape(std::string_view s) {
    // Names are looked up with their case as written. The hyphen entry gives U+2010, not the ASCII
    // minus sign.
    static const std::map<std::string, std::uint32_t> named = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0},
        {"sol", '/'}, {"colon", ':'}, {"quest", '?'}, {"equals", '='}, {"num", '#'}, {"percnt", '%'},
        {"period", '.'}, {"comma", ','}, {"lowbar", '_'}, {"hyphen", 0x2010}, {"plus", '+'}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        size_t j = i + 1;
        if (j < s.size() && s[j] == '#') {
            ++j;
            const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
            if (hex) ++j;
            const size_t digits = j;
            std::uint64_t cp = 0;
            while (j < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[j])) : std::isdigit(static_cast<unsigned char>(s[j])))) {
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(s[j])) ? s[j] - '0' : (std::tolower(s[j]) - 'a' + 10));
                // Pinning the value just above the Unicode range on each round keeps a long run of
                // digits from overflowing 64 bits, while the loop still consumes the whole run.
                if (cp > 0x10FFFF) cp = 0x110000;
                ++j;
            }
            // "&#" or "&#x" without a digit is no reference: the ampersand is copied and scanning
            // resumes right after it.
            if (j == digits) {
                out += s[i++];
                continue;
            }
            // The semicolon is optional here, so "&#47;" and "&#x2F" both give 47, a slash.
            if (j < s.size() && s[j] == ';') ++j;
            text::append_utf8(out, static_cast<char32_t>(cp));
            i = j;
            continue;
        }
        while (j < s.size() && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
        const std::string name(s.substr(i + 1, j - i - 1));
        auto it = named.find(name);
        const bool semi = j < s.size() && s[j] == ';';
        // These four names also decode without a semicolon. The name is the whole alphanumeric
        // run, so "&amp=1" becomes "&=1", but "&ampx=1" stays as it is.
        const bool legacy = name == "amp" || name == "lt" || name == "gt" || name == "quot";
        if (it != named.end() && (semi || legacy)) {
            text::append_utf8(out, static_cast<char32_t>(it->second));
            i = semi ? j + 1 : j;
            continue;
        }
        // An unknown name keeps its ampersand, and the letters after it are copied by later
        // rounds. This is what lets a plain query such as "?a=1&b=2" pass through unchanged.
        // Decoded output is not scanned again, so "&amp;lt;" ends as "&lt;".
        out += s[i++];
    }
    return out;
}

// Position just past "src<spaces>=<spaces>" when a src attribute name starts at i.
std::optional<size_t> src_value_start(const std::string& low, size_t i) {
    // i must not exceed low.size(), or compare throws; the callers pass positions that find
    // returned.
    if (low.compare(i, 3, "src") != 0) return std::nullopt;
    if (i > 0 && is_word(static_cast<unsigned char>(low[i - 1]))) return std::nullopt;
    size_t j = i + 3;
    while (j < low.size() && is_space(static_cast<unsigned char>(low[j]))) ++j;
    // Requiring "=" after optional spaces rejects srcset, where an "s" follows.
    if (j >= low.size() || low[j] != '=') return std::nullopt;
    ++j;
    while (j < low.size() && is_space(static_cast<unsigned char>(low[j]))) ++j;
    // The result may equal low.size() when the text ends after "=", so callers must check it
    // before indexing.
    return j;
}

// Names are searched in a lower-cased copy while values are cut from the original, which keeps the
// address's case; this relies on both strings having the same length. Because quoted values get a
// full pass first, a later quoted one beats an earlier bare one: <img src=a.jpg data-src="b.jpg">
// gives b.jpg.
std::string extract_src(const std::string& tag) {
    const std::string low = lower_ascii(tag);
    // A quoted value first, at the first src attribute that has one.
    for (size_t i = low.find("src"); i != std::string::npos; i = low.find("src", i + 1)) {
        auto j = src_value_start(low, i);
        if (!j || *j >= tag.size()) continue;
        const char q = tag[*j];
        if (q != '"' && q != '\'') continue;
        const size_t close = tag.find(q, *j + 1);
        // A quote that never closes is left to the second pass, where src="a.jpg> yields a.jpg
        // after trimming.
        if (close == std::string::npos) continue;
        return tag.substr(*j + 1, close - *j - 1);
    }
    // Else an unquoted value up to a space or ">", stray quotes trimmed.
    for (size_t i = low.find("src"); i != std::string::npos; i = low.find("src", i + 1)) {
        auto j = src_value_start(low, i);
        if (!j) continue;
        size_t k = *j;
        while (k < tag.size() && !is_space(static_cast<unsigned char>(tag[k])) && tag[k] != '>') ++k;
        if (k == *j) continue;
        std::string v = tag.substr(*j, k - *j);
        const size_t a = v.find_first_not_of("\"'");
        // A value made only of quotes counts as no address, and the segment scan then drops the
        // tag.
        if (a == std::string::npos) return {};
        const size_t b = v.find_last_not_of("\"'");
        return v.substr(a, b - a + 1);
    }
    return {};
}

}  // namespace

// Percent-encodes the bytes that would end or break a double-quoted attribute: a space becomes %20
// and a double quote %22. Existing percent signs are untouched, so an already encoded address is
// not encoded twice. Single quotes pass through, so the result belongs between double quotes.
std::string attribute_safe_url(const std::string& url) {
    std::string out;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
    // the c < 0x20 test.
    for (unsigned char c : url) {
        if (c == '"' || c == '<' || c == '>' || is_space(c) || c < 0x20) {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Each segment holds offsets into html, with end one past the ">". Segments come out in ascending
// order without overlap, which the merge relies on when it cuts the page.
std::vector<ImgSegment> ImageProcessor::_extract_ordered_img_segments(const std::string& html) {
    std::vector<ImgSegment> out;
    const std::string low = lower_ascii(html);
    size_t pos = 0;
    while (true) {
        const size_t i = low.find("<img", pos);
        if (i == std::string::npos) break;
        const size_t j = i + 4;
        // A longer tag name that merely begins with "img" is skipped.
        if (j < low.size() && is_word(static_cast<unsigned char>(low[j]))) {
            pos = i + 1;
            continue;
        }
        const size_t k = html.find('>', j);
        if (k == std::string::npos) break;
        ImgSegment seg;
        seg.start = i;
        seg.end = k + 1;
        seg.tag = html.substr(i, k + 1 - i);
        // References are decoded only after the value is cut out, so an encoded quote inside an
        // address cannot end it early.
        seg.src = html_unescape(text::trim(extract_src(seg.tag)));
        if (!seg.src.empty()) out.push_back(std::move(seg));
        pos = k + 1;
    }
    return out;
}

// Gives the page and 0 when it has no usable picture, the new page and the group count on success,
// or no page and -1 on a stop or any failure. Edits go to a copy, so a failure in a late group
// never yields a half-replaced page.
std::pair<std::optional<std::string>, int> ImageProcessor::merge_1688_detail_html_stitch_groups(
    const std::string& html, int batch_size) {
    // A size below 1 would keep the grouping loop from advancing properly.
    if (batch_size < 1) batch_size = 3;
    const auto segments = _extract_ordered_img_segments(html);
    if (segments.empty()) {
        diag::info("📷 源码中无 <img> 标签，跳过拼接上传");
        return {html, 0};
    }
    std::vector<std::vector<ImgSegment>> groups;
    // The last group takes what is left: seven pictures in threes give groups of 3, 3 and 1, and
    // even the single one is stitched and uploaded.
    for (size_t i = 0; i < segments.size(); i += static_cast<size_t>(batch_size))
        groups.emplace_back(segments.begin() + i,
                            segments.begin() + std::min(segments.size(), i + static_cast<size_t>(batch_size)));

    std::string out = html;
    // A stop ends the merge between requests, the page left as it was.
    auto stopped = [this] {
        if (!stop_requested()) return false;
        diag::info("⏹️ 详情图拼接已停止");
        return true;
    };
    // Groups are replaced from the last to the first because the offsets refer to the original
    // page. Changing the tail leaves the offsets of earlier groups valid; going forward would
    // shift them.
    for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
        std::vector<std::string> paths;
        for (const auto& seg : *g) {
            if (stopped()) return {std::nullopt, -1};
            const std::string url = ensure_absolute_http_url(seg.src);
            // Only web addresses are fetched: a page's text never names a file on this computer.
            const std::optional<std::string> path = download_web_image(url);
            if (!path) {
                if (stopped()) return {std::nullopt, -1};  // the download met the stop
                diag::error("❌ 下载详情图失败，中止替换: " + text::char_prefix(url, 120) + "…");
                return {std::nullopt, -1};
            }
            paths.push_back(*path);
        }
        if (stopped()) return {std::nullopt, -1};
        auto strip = stitch_images_vertical(paths);
        if (!strip) return {std::nullopt, -1};
        auto [upload_path, is_temp] = compress_jpeg_file_for_imagebed_upload(*strip);
        auto url = upload_local_image(upload_path);
        std::error_code ec;
        // The compressed file may be the strip itself, so it is deleted separately only when it is
        // another temporary file. Both deletions wait until the upload is over, and the error code
        // keeps a failed deletion from throwing.
        if (is_temp && upload_path != *strip) fs::remove(upload_path, ec);
        fs::remove(*strip, ec);
        // A file address means the picture is only on this computer, which is no use in a
        // published page, so it counts as a failed upload.
        if (!url || url->rfind("file:///", 0) == 0) {
            if (stopped()) return {std::nullopt, -1};  // the upload met the stop
            diag::error("❌ 拼接图上传图床失败");
            return {std::nullopt, -1};
        }
        // The cut runs from the group's first tag to the end of its last, so text and markup
        // between those pictures go as well.
        const size_t start = g->front().start, end = g->back().end;
        out.replace(start, end - start,
                    "<img src=\"" + attribute_safe_url(*url) + "\" style=\"display: block;width: 100.0%;height: auto;\" />");
    }
    diag::info("✅ 1688 详情图已按每 " + std::to_string(batch_size) + " 张拼接上传，共 " + std::to_string(groups.size()) +
               " 组");
    return {out, static_cast<int>(groups.size())};
}

}  // namespace quorrel::services

/*
 * Sends image addresses to a text-recognition workflow and turns its loosely shaped replies into a
 * map from address to text. A batch filters the addresses, makes one call and parses the reply,
 * matching entries to images by their own address or by position in the sent list. Texts are
 * stored under the address as sent and under a normalized form, and lookups try both. On top of
 * the map sit checks for text and for the script of a source language. The only state of its own
 * is a flag that the workflow is ready.
 */
#include "services/coze_ocr.h"

#include "foundation/automation_aborted.h"
#include "foundation/config.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/coze_workflow.h"
#include "services/http_url.h"

#include <atomic>
#include <exception>

namespace quorrel::services {
namespace {

// Set once a non-blank workflow ID has been seen and not cleared afterwards, so readiness lasts
// for the life of the process.
std::atomic<bool> g_ocr_ready{false};

using text::begins_http;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the "%"; cut-off or malformed ones stay as they
        // are. Decoding is a single pass, so "%2541" gives "%41" and not "A".
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool is_latin(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Covers the basic block only; ideographs in the extension blocks do not count.
bool is_cjk(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
bool is_kana(char32_t c) { return c >= 0x3040 && c <= 0x30FF; }
bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7AF; }
bool is_cyrillic(char32_t c) { return c >= 0x0400 && c <= 0x04FF; }

struct LangRow {
    const char* code;
    const char* label;
    std::vector<std::string> aliases;
};

const std::vector<LangRow>& lang_table() {
    // The empty alias in the first row makes a blank language mean CHS. Aliases in Latin letters
    // are written in upper case because the lookup compares them with the upper-cased input.
    static const std::vector<LangRow> rows = {
        {"CHS", "中文", {"", "ZH", "CN", "ZH-CN", "ZH_CN", "中文（简体）", "中文简体", "简体中文"}},
        {"CHT", "繁体中文", {"中文（繁体）", "中文繁体", "繁体中文"}},
        {"ENG", "英语", {"英语", "英文"}},
        {"JPN", "日语", {"日语"}},
        {"KOR", "韩语", {"韩语"}},
        {"RUS", "俄语", {"俄语"}},
        {"DEU", "德语", {"德语"}},
        {"ESP", "西班牙语", {"西班牙语"}},
        {"PT", "葡萄牙语", {"葡萄牙语"}},
        {"ROM", "罗马尼亚语", {"罗马尼亚语"}},
        {"VIN", "越南语", {"越南语"}},
    };
    return rows;
}

const char* const kAddressMembers[] = {"url", "input", "image_url", "imageUrl", "src", "link", "image"};
const char* const kTextMembers[] = {"text",    "ParsedText", "parsed_text", "output",   "content",
                                    "ocr",     "ocr_text",   "result",      "识别结果", "文字"};

// Takes the first member holding an http address; strings that are not addresses are passed over,
// so a later member can still supply one.
std::string address_of(const Json& item) {
    for (const char* m : kAddressMembers) {
        const Json& v = json::get_or_null(item, m);
        if (!v.is_string()) continue;
        std::string s = text::trim(v.get<std::string>());
        if (begins_http(s)) return s;
    }
    return {};
}

// Unlike the address search, the first string or array found ends the search, even when its text
// is blank. Null, numbers and objects are passed over. The non-blank elements of an array become
// lines.
std::string text_by_members(const Json& item) {
    for (const char* m : kTextMembers) {
        const Json& v = json::get_or_null(item, m);
        if (v.is_null()) continue;
        if (v.is_string()) return text::trim(v.get<std::string>());
        if (v.is_array()) {
            std::vector<std::string> parts;
            for (const auto& el : v) {
                if (el.is_null()) continue;
                std::string s = text::trim(el.is_string() ? el.get<std::string>() : json::to_text(el));
                if (!s.empty()) parts.push_back(s);
            }
            return text::join(parts, "\n");
        }
    }
    return {};
}

// The service's own form: data.results[].words[] joined by blanks; else the text members.
std::string item_text(const Json& item) {
    const Json& data = json::get_or_null(item, "data");
    const Json& results = json::get_or_null(data, "results");
    // Once a results array is present its words decide alone: without usable words the text is
    // empty, and the other members are not tried.
    if (data.is_object() && results.is_array()) {
        std::vector<std::string> words;
        for (const auto& block : results) {
            const Json& ws = json::get_or_null(block, "words");
            if (!ws.is_array()) continue;
            for (const auto& w : ws) {
                std::string t;
                if (w.is_string()) t = w.get<std::string>();
                else if (w.is_object() && w.contains("text") && w["text"].is_string()) t = w["text"].get<std::string>();
                t = text::trim(t);
                if (!t.empty()) words.push_back(t);
            }
        }
        return text::join(words, " ");
    }
    return text_by_members(item);
}

// The address itself is always overwritten. The normalized key can be shared by several images,
// such as a.jpg?v=1 and a.jpg?v=2, so without overwrite_normal the first text entered there stays.
void enter_both(UrlTextMap& map, const std::string& url, const std::string& text_value, bool overwrite_normal) {
    map[url] = text_value;
    const std::string norm = normalize_ocr_url(url);
    if (norm.empty() || norm == url) return;
    if (overwrite_normal || map.find(norm) == map.end()) map[norm] = text_value;
}

// Enters what one output value holds; true when anything was entered.
bool ingest(const Json& value0, const std::vector<std::string>& sent, UrlTextMap& map) {
    const Json value = _parse_nested_json(value0);
    // Three shapes are accepted: an array with one element per image, an object for a single
    // image, and plain text with one line per image.
    const size_t before = map.size();
    bool entered = false;
    if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i) {
            const Json& el = value[i];
            std::string addr, txt;
            if (el.is_object()) {
                addr = address_of(el);
                txt = item_text(el);
            } else if (el.is_string()) {
                txt = text::trim(el.get<std::string>());
            }
            // An element without its own address belongs to the image sent at the same position.
            // Elements beyond the sent list have no image to go with and are skipped.
            if (addr.empty()) {
                if (i >= sent.size()) continue;
                addr = sent[i];
            }
            enter_both(map, addr, txt, false);
            entered = true;
        }
    } else if (value.is_object()) {
        // An object names no image, so it is used only when exactly one address was sent.
        if (sent.size() == 1) {
            enter_both(map, sent[0], text_by_members(value), true);
            entered = true;
        }
    } else if (value.is_string() && !text::is_blank(value.get<std::string>())) {
        std::vector<std::string> lines;
        // Runs of line breaks count as one, and blank lines are dropped before counting.
        for (const auto& l : text::split(text::regex_replace(value.get<std::string>(), R"([\r\n]+)", "\n"), "\n"))
            if (!text::is_blank(l)) lines.push_back(text::trim(l));
        // Lines are assigned by position only when the counts agree. With 3 images and 4 lines
        // nothing tells which image has two, so nothing is entered.
        if (!lines.empty() && lines.size() == sent.size()) {
            for (size_t i = 0; i < lines.size(); ++i) enter_both(map, sent[i], lines[i], true);
            entered = true;
        }
    }
    return entered || map.size() != before;
}

}  // namespace

// ---------------------------------------------------------------------------- normal forms

std::string normalize_ocr_url(std::string_view url) {
    // Decoding comes first, so that escaped and plain spellings of an address give the same key.
    // An escaped question mark therefore also starts the query and is cut off with it.
    std::string s = ensure_absolute_http_url(percent_decode(text::trim(url)));
    if (!has_http_scheme(s)) return s;
    const size_t scheme_end = s.find("://") + 3;
    size_t path_start = s.find_first_of("/?#;", scheme_end);
    if (path_start == std::string::npos) return s;
    std::string head = s.substr(0, path_start);
    // A query, fragment or parameter directly after the host is dropped, which leaves scheme and
    // host.
    if (s[path_start] != '/') return head;
    size_t end = s.find_first_of("?#", path_start);
    std::string path = s.substr(path_start, end == std::string::npos ? std::string::npos : end - path_start);
    // Parameters of the last segment (";...") are dropped too.
    const size_t last_slash = path.rfind('/');
    // The search starts at the last slash, so semicolons in earlier segments stay:
    // /p;x/a.jpg;w=1?v=2 becomes /p;x/a.jpg.
    const size_t semi = path.find(';', last_slash);
    if (semi != std::string::npos) path.resize(semi);
    return head + path;
}

// Removes blanks entirely, including the no-break, zero-width and ideographic ones that a plain
// trim may leave. An empty result is how the checks below recognize text without content.
std::string normalize_ocr_text(std::string_view t) {
    return text::regex_replace(t, R"([\s\x{00A0}\x{200B}\x{3000}]+)", "");
}

// The exact address wins only when its text is not empty; otherwise the normalized key is tried,
// so an address with another query can still find its text.
std::string get_ocr_text(std::string_view url, const UrlTextMap& map) {
    const std::string key = text::trim(url);
    auto it = map.find(key);
    if (it != map.end() && !it->second.empty()) return it->second;
    auto jt = map.find(normalize_ocr_url(key));
    if (jt != map.end()) return jt->second;
    return {};
}

bool url_has_ocr_text(std::string_view url, const UrlTextMap& map) {
    return !normalize_ocr_text(get_ocr_text(url, map)).empty();
}

bool ocr_map_has_text(const UrlTextMap& map) {
    for (const auto& [k, v] : map)
        if (!normalize_ocr_text(v).empty()) return true;
    return false;
}

bool group_has_ocr_text(const std::vector<std::string>& urls, const UrlTextMap& map) {
    for (const auto& u : urls)
        if (url_has_ocr_text(u, map)) return true;
    return false;
}

// ---------------------------------------------------------------------------- languages

std::string normalize_source_lang_code(std::string_view code_or_name) {
    // Both the trimmed and the upper-cased input are compared, so "zh-cn" gives CHS. An unknown
    // name comes back in upper case, not as an error.
    const std::string s = text::trim(code_or_name);
    const std::string up = text::to_upper(s);
    for (const auto& row : lang_table()) {
        if (up == row.code) return row.code;
        for (const auto& a : row.aliases)
            if (s == a || up == a) return row.code;
    }
    return up;
}

// A code outside the table is shown as its normalized text.
std::string source_lang_display_label(std::string_view code_or_name) {
    const std::string code = normalize_source_lang_code(code_or_name);
    for (const auto& row : lang_table())
        if (code == row.code) return row.label;
    return code;
}

bool ocr_text_has_chinese(std::string_view t) { return ocr_text_matches_source_lang(t, "CHS"); }

// One character of the right script is enough, so a mixed text can match several languages: "ABC
// 中" matches both ENG and CHS. Text of digits and punctuation alone matches none.
bool ocr_text_matches_source_lang(std::string_view t, std::string_view source_lang) {
    if (normalize_ocr_text(t).empty()) return false;
    const std::string code = normalize_source_lang_code(source_lang);
    // Captureless lambdas convert to this plain function pointer. The tests know scripts, not
    // languages: CHS and CHT share one, Chinese characters also satisfy JPN, and plain English
    // satisfies DEU or ESP. An unlisted code accepts any of the basic scripts.
    bool (*test)(char32_t);
    if (code == "CHS" || code == "CHT") test = [](char32_t c) { return is_cjk(c); };
    else if (code == "ENG") test = [](char32_t c) { return is_latin(c); };
    else if (code == "JPN") test = [](char32_t c) { return is_kana(c) || is_cjk(c); };
    else if (code == "KOR") test = [](char32_t c) { return is_hangul_syllable(c) || (c >= 0x1100 && c <= 0x11FF); };
    else if (code == "RUS") test = [](char32_t c) { return is_cyrillic(c); };
    else if (code == "DEU" || code == "ESP" || code == "PT" || code == "ROM" || code == "VIN")
        test = [](char32_t c) { return is_latin(c) || (c >= 0x00C0 && c <= 0x00FF); };
    else
        test = [](char32_t c) { return is_latin(c) || is_cyrillic(c) || is_kana(c) || is_hangul_syllable(c) || is_cjk(c); };
    // Works on code points, since the ranges would mean nothing on single UTF-8 bytes.
    for (char32_t c : text::code_points(t))
        if (test(c)) return true;
    return false;
}

bool url_ocr_matches_source_lang(std::string_view url, const UrlTextMap& map, std::string_view source_lang) {
    return ocr_text_matches_source_lang(get_ocr_text(url, map), source_lang);
}

bool group_has_source_lang_ocr_text(const std::vector<std::string>& urls, const UrlTextMap& map,
                                    std::string_view source_lang) {
    for (const auto& u : urls)
        if (url_ocr_matches_source_lang(u, map, source_lang)) return true;
    return false;
}

bool ocr_map_has_source_lang(const UrlTextMap& map, std::string_view source_lang) {
    for (const auto& [k, v] : map)
        if (ocr_text_matches_source_lang(v, source_lang)) return true;
    return false;
}

bool url_has_chinese_ocr_text(std::string_view url, const UrlTextMap& map) {
    return url_ocr_matches_source_lang(url, map, "CHS");
}
bool group_has_chinese_ocr_text(const std::vector<std::string>& urls, const UrlTextMap& map) {
    return group_has_source_lang_ocr_text(urls, map, "CHS");
}
bool ocr_map_has_chinese(const UrlTextMap& map) { return ocr_map_has_source_lang(map, "CHS"); }

// ---------------------------------------------------------------------------- batches

bool ocr_available() { return ocr_available_for(config::COZE_OCR_WORKFLOW_ID()); }

// Once the flag is set, the answer is true without a look at workflow_id; before that a blank ID
// gives false.
bool ocr_available_for(std::string_view workflow_id) {
    if (g_ocr_ready.load()) return true;
    const std::string id = text::trim(workflow_id);
    if (id.empty()) return false;
    // exchange returns the old value, so with several threads arriving together only one writes
    // the log line.
    if (!g_ocr_ready.exchange(true)) diag::info("OCR 工作流已就绪: " + id);
    return true;
}

// Searches the reply from the most to the least specific place: data.output, the other known
// members of data, data itself when it is an array, and last a top-level output. The search ends
// at the first place that yields an entry. An empty map means nothing could be matched.
UrlTextMap parse_ocr_reply(const Json& reply, const std::vector<std::string>& sent) {
    UrlTextMap map;
    Json data = _parse_nested_json(json::get_or_null(reply, "data"));
    if (data.is_string()) {
        // Output encoded twice: JSON text of JSON text.
        const std::string s = text::trim(data.get<std::string>());
        // Text in quotes is decoded once more and then unpacked again; if that parse fails, the
        // text stays as it was.
        if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
            if (auto inner = json::parse(s)) data = *inner;
        }
        data = _parse_nested_json(data);
    }
    bool found = false;
    if (data.is_object()) {
        if (data.contains("output")) found = ingest(data["output"], sent, map);
        if (!found) {
            for (const char* m : {"Output", "result", "results", "ocr_result", "ocr"}) {
                if (!data.contains(m)) continue;
                if (ingest(data[m], sent, map)) {
                    found = true;
                    break;
                }
            }
        }
    } else if (data.is_array()) {
        found = ingest(data, sent, map);
    }
    if (!found && reply.is_object() && reply.contains("output")) ingest(reply["output"], sent, map);
    return map;
}

UrlTextMap run_coze_ocr_batch(const std::vector<std::string>& image_urls, const std::optional<std::string>& workflow_id,
                              const OcrLogFn& log, CozeWorkflowClient* client) {
    // The order of this list matters: the parser matches replies without addresses to it by
    // position.
    std::vector<std::string> sent;
    for (const auto& u : image_urls) {
        std::string s = text::trim(u);
        if (begins_http(s)) sent.push_back(std::move(s));
    }
    // Returns before the client is fetched, so empty input needs no configuration and writes no
    // log.
    if (sent.empty()) return {};
    CozeWorkflowClient& c = client ? *client : coze_workflow_client();
    // A blank ID from the caller counts as none, and the client's setting is used instead.
    std::string wid = workflow_id ? text::trim(*workflow_id) : std::string();
    if (wid.empty()) wid = text::trim(c.settings().ocr_workflow_id);
    if (wid.empty()) {
        diag::warning("未配置 COZE_OCR_WORKFLOW_ID");
        return {};
    }
    if (log) log("🔍 OCR 批量识别 " + std::to_string(sent.size()) + " 张…", "INFO");
    Json reply;
    try {
        reply = c.call_coze_workflow(Json{{"input", text::join(sent, "\n")}}, wid);
    } catch (const CozeWorkflowStopped&) {
        // The user stopped the run: no failure to report, the step ends as stopped.
        throw AutomationAborted();
    } catch (const CozeWorkflowError& e) {
        // Failures end in an empty map, so the caller goes on without text. The details go to the
        // diagnostic log, and the callback gets a general message.
        diag::warning(std::string("OCR workflow failed: ") + e.what());
        if (log) log("⚠️ OCR 识别失败，请稍候重试", "WARNING");
        return {};
    } catch (const std::exception& e) {
        diag::warning(std::string("OCR workflow error: ") + e.what());
        if (log) log("⚠️ OCR 识别失败，请稍候重试", "WARNING");
        return {};
    }
    UrlTextMap map = parse_ocr_reply(reply, sent);
    // A reply that came but could not be matched is logged with its first 300 characters, to show
    // which shape arrived.
    if (map.empty()) {
        const Json& data = json::get_or_null(reply, "data");
        const Json& shown = data.is_null() ? reply : data;
        diag::warning("OCR parse empty, raw snippet: " +
                      text::char_prefix(shown.is_string() ? shown.get<std::string>() : json::dump(shown, -1), 300));
    }
    if (log) {
        // Counted over the sent addresses because the map can be larger: one image whose address
        // has a query may be entered under two keys.
        size_t with_text = 0;
        for (const auto& u : sent)
            if (url_has_ocr_text(u, map)) ++with_text;
        log("🔍 OCR 返回 " + std::to_string(map.size()) + " 条，其中 " + std::to_string(with_text) + " 张识别到文字", "INFO");
        if (map.empty()) log("⚠️ OCR 识别失败，请稍候重试", "WARNING");
        else if (!ocr_map_has_text(map)) log("⚠️ OCR 已返回条目但均无文字内容", "WARNING");
    }
    return map;
}

UrlTextMap fetch_detail_ocr_map(const std::vector<std::string>& image_urls, const OcrLogFn& log,
                                CozeWorkflowClient* client) {
    // The resolved client is passed on, so the readiness check, the workflow ID and the call use
    // the same settings.
    CozeWorkflowClient& c = client ? *client : coze_workflow_client();
    if (!ocr_available_for(c.settings().ocr_workflow_id)) return {};
    return run_coze_ocr_batch(image_urls, c.settings().ocr_workflow_id, log, &c);
}

std::string ocr_text_from_image_path(const std::string& image_path, const std::string& source_url,
                                     CozeWorkflowClient* client) {
    // Recognition works from the public address; image_path serves only the log line. Without an
    // http address the result is empty and no call is made.
    if (!begins_http(text::trim(source_url))) {
        diag::info("OCR 跳过：无公网 URL（" + image_path + "）");
        return {};
    }
    // No workflow ID is given, so the batch takes the one from the client's settings.
    const UrlTextMap map = run_coze_ocr_batch({source_url}, std::nullopt, {}, client);
    return get_ocr_text(source_url, map);
}

}  // namespace quorrel::services

/*
 * Turns product text into prompts for the DeepSeek chat endpoint and shapes the replies into
 * listing titles, polished text, and SKU names or codes. Requests go through _chat_completion,
 * which builds the JSON body, posts it with retries and yields trimmed text or nullopt. Titles are
 * then checked against length bounds read out of the caller's own prompt, may cost one more
 * request, and end with brand prefixing and truncation. SKU replies are matched to their inputs by
 * line position, filtered, cut and made unique, giving one row per input however many lines came
 * back. The constructor reads the settings once, and the calls share last_error, which failures
 * overwrite.
 */
#include "services/api_helper.h"

#include "foundation/config.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>

namespace quorrel::services {
namespace {

// ---------------------------------------------------------------- text helpers

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string us(const QString& s) { return s.toStdString(); }

// Converts to whole code points, so that sizes and cut positions in the title rules count
// characters and a cut cannot split a UTF-8 sequence.
std::u32string u32(std::string_view s) {
    auto v = qs(s).toUcs4();
    return std::u32string(v.begin(), v.end());
}
std::string u8(const std::u32string& s) {
    return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

bool is_ws(char32_t c) { return QChar::isSpace(c); }

// Narrows the half-open range [b, e) from both ends. Text that is all whitespace ends with b == e
// and gives an empty string.
std::u32string strip_ws(const std::u32string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_ws(s[b])) ++b;
    while (e > b && is_ws(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Blank, comma, full stop, semicolon, colon, vertical bar, double quote, single quote, hyphen.
const std::u32string kTitleTrimSet = U" ,.;:|\"'-";

// Trims the end only; punctuation at the start or inside the title stays. The result may be empty.
std::u32string rstrip_set(std::u32string s, const std::u32string& set) {
    while (!s.empty() && set.find(s.back()) != std::u32string::npos) s.pop_back();
    return s;
}

std::string strip_char_both(std::string s, char c) {
    size_t b = s.find_first_not_of(c);
    // Text made only of c has no first kept position, and substr with npos would throw, so it
    // returns empty here.
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(c);
    return s.substr(b, e - b + 1);
}

// Reads digits by their Unicode value, because the patterns that feed it use Unicode properties
// and \d can match more than 0-9.
int parse_digits(const QString& digits) {
    long long v = 0;
    for (QChar ch : digits) {
        int d = ch.digitValue();
        if (d < 0) continue;
        v = v * 10 + d;
        // Saturates inside the loop, so neither v nor the final cast to int can overflow however
        // long the digit run is: 99999999999 gives 1000000000.
        if (v > 1000000000) return 1000000000;
    }
    return static_cast<int>(v);
}

// Matched without regard to case, so spellings that differ only in case hit the same text. The
// size in the type must be changed together with the list.
const std::array<std::string_view, 51> kBrands = {
    "XiaoMi",  "Xiaomi",    "Apple",     "iPhone",     "iPad",    "MacBook", "Mac",         "Samsung",
    "Galaxy",  "Huawei",    "Honor",     "Oppo",       "Vivo",    "OnePlus", "Sony",        "Nike",
    "Adidas",  "Puma",      "Reebok",    "Under Armour", "LG",    "Motorola", "Nokia",      "BlackBerry",
    "Google",  "Pixel",     "Microsoft", "Surface",    "Dell",    "HP",      "Lenovo",      "Asus",
    "Acer",    "Canon",     "Nikon",     "Fujifilm",   "Panasonic", "JBL",   "Bose",        "Beats",
    "Tesla",   "BMW",       "Mercedes",  "Audi",       "Volkswagen", "Toyota", "Honda",     "Nintendo",
    "PlayStation", "Xbox",  "Steam",
};

// Entries must be lower case, since the last word of a title is lower-cased before the lookup.
const std::set<std::string> kDanglingWords = {"a",    "an",   "at",   "by",   "in",    "of",      "on",
                                              "or",   "to",   "and",  "for",  "the",   "from",    "into",
                                              "over", "with", "under", "without", "compatible"};

// Used only for target language "en" when the caller gives no template. The length range written
// in it is a request to the model; the bounds check in optimize_title does not read it.
const char* const kBuiltinTitlePrompt =
    "请将以下产品标题翻译成准确的英文，采用电商风格，并针对搜索进行优化。\n\n"
    "原标题：{title}\n\n"
    "要求：\n"
    "1. 翻译准确、地道，符合电商表达习惯\n"
    "2. 突出产品的核心卖点，放在标题前部\n"
    "3. 标题长度在100-128个字符之间\n"
    "4. 使用常见的搜索关键词\n"
    "5. 所有品牌名（如 XiaoMi、Apple、Samsung、Huawei、Xiaomi、iPhone、iPad、Sony、Nike、Adidas 等）前面必须加上 \"for \"\n"
    "6. 标题必须是完整的短语，不要以 for、with、and 等词结尾\n\n"
    "只输出英文标题本身，不要任何解释或说明。";

std::string fill_title(std::string_view tpl, const std::string& title) {
    return text::replace_all(tpl, "{title}", title);
}

// Reply lines: non-blank, numbering removed, surrounding quotes removed.
std::vector<std::string> parse_numbered_reply(const std::string& reply) {
    // Needs a separator after the digits, so "3) Red" becomes "Red" while "10 pcs Red" is
    // untouched. The pattern is anchored, so one number at most is removed per line.
    static const QRegularExpression numbering(QStringLiteral(R"(^\d+[.)、]\s*)"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    std::vector<std::string> out;
    // Carriage returns go first, so replies with CRLF line ends split the same way as those with
    // plain line feeds.
    for (const std::string& raw : text::split(text::replace_all(reply, "\r", ""), "\n")) {
        std::string line = text::trim(raw);
        if (line.empty()) continue;
        line = text::trim(us(qs(line).remove(numbering)));
        // Double quotes come off before single ones, so a row wrapped as "'Red'" is reduced to
        // Red.
        line = strip_char_both(strip_char_both(line, '"'), '\'');
        // Rows left empty are not kept. Callers pair rows with inputs by index, so an index here
        // counts non-empty rows, not raw lines.
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// Filters byte by byte. Each byte of a non-ASCII character is 0x80 or above, so such a character
// disappears whole: "红色-Red" with '-' allowed gives "-Red". With ASCII extras the result is pure
// ASCII, one byte per character.
std::string keep_allowed(std::string_view s, std::string_view extra) {
    std::string out;
    for (char c : s) {
        // std::isalnum needs a value in the unsigned char range; a plain char may be negative.
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x80 && std::isalnum(u)) || extra.find(c) != std::string_view::npos) out += c;
    }
    return out;
}

// A negative limit is raised to 0 first, as the cast to size_t would turn it into a huge one.
std::string cut(std::string_view s, int max_len) { return text::char_prefix(s, static_cast<size_t>(std::max(0, max_len))); }

// Makes rows unique in order: a taken value gets a counter 1, 2, 3 ... on a shortened base. When
// the counter no longer fits in max_len the row keeps its value (no endless search).
std::vector<std::string> make_unique_rows(const std::vector<std::string>& bases, int max_len) {
    // Holds the values already given out, not the bases, so a numbered value made for one row also
    // blocks a later row whose own text equals it.
    std::set<std::string> taken;
    std::vector<std::string> out;
    for (const std::string& base : bases) {
        std::string candidate = cut(base, max_len);
        // Each try starts again from base, so counters replace each other instead of piling up.
        // Three rows "Red" with max_len 4 give "Red", "Red1", "Red2"; with max_len 3 they give
        // "Red", "Re1", "Re2".
        for (int counter = 1; taken.count(candidate); ++counter) {
            std::string suffix = std::to_string(counter);
            // Reached only while the candidate is still taken, so the row goes out as a duplicate.
            // The output keeps one entry per base, and uniqueness holds only as long as the
            // counter fits.
            if (static_cast<int>(suffix.size()) > max_len) break;
            // Leaves room for the counter: at max_len 45 the suffix "10" keeps 43 characters of
            // the base. At least one base character is kept, which is why the joined text is cut
            // once more.
            int keep = std::max(1, max_len - static_cast<int>(suffix.size()));
            candidate = cut(cut(base, keep) + suffix, max_len);
        }
        taken.insert(candidate);
        out.push_back(candidate);
    }
    return out;
}

// Numbers from 1 and puts line feeds between rows only: {"A", "B"} becomes "1. A\n2. B".
std::string numbered_block(const std::vector<std::string>& lines) {
    std::string block;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) block += "\n";
        block += std::to_string(i + 1) + ". " + lines[i];
    }
    return block;
}

// Accepts a number or a numeric string and drops the fraction, so "45.9" gives 45. A missing key,
// another type, zero, a negative value or anything below one second gives the fallback.
int setting_seconds(const Json& obj, std::string_view key, int fallback) {
    const Json& v = json::get_or_null(obj, key);
    double d = 0;
    if (v.is_number()) d = v.get<double>();
    else if (v.is_string()) {
        try {
            // std::stod throws when no number can be read or the value is out of range; both end
            // as 0 and so take the fallback. Text after the number is ignored, so "30s" reads as
            // 30.
            d = std::stod(text::trim(v.get<std::string>()));
        } catch (...) {
            d = 0;
        }
    }
    int n = static_cast<int>(d);
    return n > 0 ? n : fallback;
}

// Values that are not strings are rendered as text instead of being dropped; a null value gives an
// empty string.
std::string setting_text(const Json& obj, std::string_view key) {
    const Json& v = json::get_or_null(obj, key);
    if (v.is_null()) return {};
    return text::trim(v.is_string() ? v.get<std::string>() : json::to_text(v));
}

}  // namespace

// ---------------------------------------------------------------- free title rules

std::pair<std::optional<int>, std::optional<int>> _extract_title_char_bounds_from_prompt(
    const std::optional<std::string>& prompt_template) {
    // No template means no bounds, and callers treat an empty optional as "do not check".
    if (!prompt_template || text::is_blank(*prompt_template)) return {std::nullopt, std::nullopt};
    const QString tpl = qs(*prompt_template);
    // Captures both ends of a range followed by 个字符. For "标题长度在100-128个字符之间" the captures are 100
    // and 128. Only the first range in the template is used.
    static const QRegularExpression range(
        QStringLiteral(R"((?:总字数|长度|字数)?[^\n。]{0,12}?(\d+)\s*(?:[—\-~～]{1,3}|到|至)\s*(\d+)\s*个字符(?:之间)?)"),
        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression cap(QStringLiteral(R"((?:禁止超过|不超过|至多|最多|严禁超出)\s*(\d+)\s*字符)"),
                                        QRegularExpression::UseUnicodePropertiesOption);
    std::optional<int> lo, hi;
    auto m = range.match(tpl);
    if (m.hasMatch()) {
        int a = parse_digits(m.captured(1));
        int b = parse_digits(m.captured(2));
        // Sorting the two ends lets a range written backwards, such as 128-100, give the same
        // bounds.
        lo = std::min(a, b);
        hi = std::max(a, b);
    }
    // Unlike the range, every cap in the template is looked at and the strictest one wins.
    std::optional<int> smallest_cap;
    auto it = cap.globalMatch(tpl);
    while (it.hasNext()) {
        int v = parse_digits(it.next().captured(1));
        if (!smallest_cap || v < *smallest_cap) smallest_cap = v;
    }
    // A cap can lower the end of the range or supply an upper bound by itself. The range 100-128
    // with "不超过 120 字符" gives {100, 120}; the cap alone gives {nullopt, 120}.
    if (smallest_cap) hi = hi ? std::min(*hi, *smallest_cap) : *smallest_cap;
    return {lo, hi};
}

// Cuts to at most max_len code points, at a word end where possible. A limit of zero or less means
// no limit and returns the title unchanged, outer whitespace included.
std::string _truncate_title_to_max_len(const std::string& title, int max_len) {
    if (max_len <= 0 || title.empty()) return title;
    std::u32string t = strip_ws(u32(title));
    const size_t n = static_cast<size_t>(max_len);
    if (t.size() <= n) return u8(t);
    std::u32string c = t.substr(0, n);
    size_t blank = c.rfind(U' ');
    // Backs up to the last blank only if it lies past the middle, so that one long word cannot
    // cost over half of the title. "Phone Case for Car" at 12 is first "Phone Case f"; the blank
    // at index 10 is beyond 6, giving "Phone Case".
    if (blank != std::u32string::npos && blank > n / 2) c = c.substr(0, blank);
    return u8(rstrip_set(c, kTitleTrimSet));
}

// Judges by the last word only: a title is unfinished when nothing but blanks and punctuation is
// left, or when it ends in a word that needs a successor.
bool _title_looks_incomplete(const std::string& title) {
    std::u32string t = strip_ws(u32(title));
    if (t.empty()) return true;
    // Without this trim "Phone Case for," would end in "for," and miss the word list.
    t = rstrip_set(t, kTitleTrimSet);
    static const QRegularExpression blanks(QStringLiteral(R"(\s+)"), QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = qs(u8(t)).split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty()) return true;
    return kDanglingWords.count(us(words.back().toLower())) > 0;
}

// Returns exactly lines.size() rows. Surplus reply rows are ignored, and missing ones are filled
// from the source line at the same index.
std::vector<std::string> _sku_names_from_reply(const std::string& reply, const std::vector<std::string>& lines,
                                               int max_len) {
    max_len = std::max(1, max_len);
    const size_t n = lines.size();
    std::vector<std::string> parsed = parse_numbered_reply(reply);
    if (parsed.size() < n)
        diag::warning("⚠️ DeepSeek 返回行数不足: 需要 " + std::to_string(n) + " 行，实际 " +
                      std::to_string(parsed.size()) + "，将用占位补齐");
    const std::string_view allowed_extra = " ()-.";
    std::vector<std::string> bases;
    for (size_t i = 0; i < n; ++i) {
        std::string row;
        if (i < parsed.size()) {
            row = keep_allowed(parsed[i], allowed_extra);
        } else {
            row = keep_allowed(lines[i], allowed_extra);
            // A source line with no allowed characters, for example one wholly in Chinese, still
            // needs a name, so it gets its 1-based position: the third line becomes "SKU3".
            if (row.empty()) row = "SKU" + std::to_string(i + 1);
        }
        row = cut(row, max_len);
        // A reply row that filters down to nothing gets a bare "SKU"; make_unique_rows then
        // numbers repeats and applies max_len to this text as well.
        bases.push_back(row.empty() ? "SKU" : row);
    }
    return make_unique_rows(bases, max_len);
}

// Works by position like the name variant, but blanks are not allowed here, so "Aa Red" becomes
// "AaRed". Any row that filters to nothing, from the reply or the source, gets its positional
// name.
std::vector<std::string> _sku_codes_from_reply(const std::string& reply, const std::vector<std::string>& codes,
                                               int max_len) {
    max_len = std::max(1, max_len);
    const size_t n = codes.size();
    std::vector<std::string> parsed = parse_numbered_reply(reply);
    const std::string_view allowed_extra = "-_";
    std::vector<std::string> bases;
    for (size_t i = 0; i < n; ++i) {
        std::string row = keep_allowed(i < parsed.size() ? parsed[i] : codes[i], allowed_extra);
        if (row.empty()) row = "SKU" + std::to_string(i + 1);
        bases.push_back(cut(row, max_len));
    }
    return make_unique_rows(bases, max_len);
}

// ---------------------------------------------------------------- client

DeepSeekAPI::DeepSeekAPI(std::optional<std::string> api_key_arg, std::optional<Json> config_arg, ClientDeps deps)
    : http_(deps.http_or_default()), sleeper_(deps.sleeper_or_default()) {
    // A configuration passed in replaces the global one completely; the two are not merged.
    const Json cfg = config_arg ? std::move(*config_arg) : config::DEEPSEEK_CONFIG();
    // An empty key argument counts as absent and falls back to the configured key.
    api_key = api_key_arg && !api_key_arg->empty() ? *api_key_arg : setting_text(cfg, "api_key");
    // Trailing slashes are removed below because requests append "/chat/completions". An empty
    // address is accepted here, but each later request then stops at the https check.
    base_url = setting_text(cfg, "base_url");
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
    model = setting_text(cfg, "model");
    if (model.empty()) model = "deepseek-v4-flash";
    thinking_enabled = json::truthy(json::get_or_null(cfg, "thinking_enabled"));
    timeout = setting_seconds(cfg, "timeout", 30);
    diag::info("DeepSeek API初始化完成（model=" + model + "，thinking=" + (thinking_enabled ? "开" : "关") + "）");
}

// Decides whether the "thinking" option may be sent. The two exact names are accepted besides any
// model containing "v4", in any letter case.
bool DeepSeekAPI::_is_v4_model() const {
    std::string m = text::to_lower(model);
    return text::contains(m, "v4") || m == "deepseek-chat" || m == "deepseek-reasoner";
}

// Only switching off is written out. With thinking enabled, or for other models, the field is left
// out and the service applies its own default.
Json DeepSeekAPI::_apply_model_options(Json body) const {
    if (_is_v4_model() && !thinking_enabled) body["thinking"] = {{"type", "disabled"}};
    return body;
}

std::filesystem::path DeepSeekAPI::_requests_verify() { return trusted_ca_bundle(); }

// Maps a failed reply to one short line for last_error and the log. JSON without a usable
// error.message leaves the text empty, so only the status is shown.
std::string DeepSeekAPI::_format_http_error(const http::Response& reply) {
    std::string message;
    auto parsed = json::parse(reply.body);
    if (parsed) {
        if (parsed->is_object()) {
            const Json& err = json::get_or_null(*parsed, "error");
            if (err.is_object()) {
                const Json& m = json::get_or_null(err, "message");
                if (m.is_string()) message = m.get<std::string>();
                else if (!m.is_null()) message = json::to_text(m);
            }
        }
    } else {
        // The body is not JSON, for instance an HTML page from a proxy, so only its beginning is
        // quoted.
        message = text::char_prefix(reply.body, 160);
    }
    const int status = reply.status;
    // Tested before the other statuses and also by text, so a 500 whose message says "too busy" is
    // reported as busy. Retries are decided from the status alone, not from this wording.
    if (status == 503 || text::icontains(message, "too busy") || text::icontains(message, "service_unavailable"))
        return "DeepSeek 服务繁忙（503），请稍后再试";
    if (status == 429) return "DeepSeek 请求过多（429），请稍后再试";
    if (status == 401) return "DeepSeek 密钥无效（401）";
    if (!message.empty()) return "HTTP " + std::to_string(status) + ": " + text::char_prefix(message, 160);
    return "HTTP " + std::to_string(status);
}

// Sends one chat request and returns the trimmed answer, or nullopt when the request fails or the
// answer is empty. Blocks the caller during the request and the waits between tries.
std::optional<std::string> DeepSeekAPI::_chat_completion(const std::string& prompt,
                                                         const std::optional<Json>& messages, int max_tokens,
                                                         double temperature, std::optional<int> call_timeout) {
    const int secs = call_timeout && *call_timeout > 0 ? *call_timeout : timeout;
    // A messages array replaces prompt altogether, which is why the SKU methods pass an empty
    // prompt.
    Json msgs = messages && messages->is_array() ? *messages
                                                 : Json::array({Json{{"role", "user"}, {"content", prompt}}});
    Json body = {{"model", model}, {"messages", msgs}, {"temperature", temperature}, {"max_tokens", max_tokens}};
    body = _apply_model_options(std::move(body));

    // The key is a bearer token: it is only ever sent over TLS.
    if (text::to_lower(base_url).rfind("https://", 0) != 0) {
        last_error = "DeepSeek base_url 必须是 https 地址";
        diag::error("❌ DeepSeek 请求异常: " + last_error);
        return std::nullopt;
    }

    http::Request req;
    req.method = "POST";
    req.url = base_url + "/chat/completions";
    req.headers = {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}};
    req.json = body;
    req.timeout = std::chrono::seconds(secs);
    // Connecting gets at most 10 seconds, or less when the whole limit is shorter: 60 gives 10, 5
    // gives 5.
    req.connect_timeout = std::chrono::seconds(std::min(secs, 10));
    req.https_only = true;

    http::Response reply;
    // Up to four tries with waits of 2, 4 and 6 seconds, so at most 12 seconds of waiting.
    // Transport errors and the 429 and 503 statuses draw on the same count.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int wait = 2 * (attempt + 1);
        reply = http_->send(req);
        if (!reply.transport_ok()) {
            last_error = reply.error;
            if (attempt < 3) {
                diag::warning("⚠️ DeepSeek 请求异常，" + std::to_string(wait) + "s 后重试 (" +
                              std::to_string(attempt + 2) + "/4): " + reply.error);
                sleeper_(wait);
                continue;
            }
            diag::error("❌ DeepSeek 请求异常: " + reply.error);
            return std::nullopt;
        }
        // On the fourth try a 429 or 503 no longer matches, leaves the loop and is reported by the
        // status check below. Other statuses leave at once, as they are not retried.
        if ((reply.status == 429 || reply.status == 503) && attempt < 3) {
            last_error = _format_http_error(reply);
            diag::warning("⚠️ " + last_error + "，" + std::to_string(wait) + "s 后重试 (" +
                          std::to_string(attempt + 2) + "/4)");
            sleeper_(wait);
            continue;
        }
        break;
    }
    if (reply.status != 200) {
        last_error = _format_http_error(reply);
        diag::error("❌ DeepSeek API调用失败: " + last_error);
        return std::nullopt;
    }
    std::string perr;
    auto data = json::parse(reply.body, &perr);
    if (!data) {
        last_error = "响应非 JSON: " + perr;
        diag::error("❌ DeepSeek 响应解析失败: " + perr);
        return std::nullopt;
    }
    // Starts as an empty object, so a reply without a usable first choice passes through the
    // lookups below as missing fields and ends as an empty answer.
    Json choice = Json::object();
    if (data->is_object()) {
        const Json& choices = json::get_or_null(*data, "choices");
        if (choices.is_array() && !choices.empty() && choices[0].is_object()) choice = choices[0];
    }
    const Json& message = json::get_or_null(choice, "message");
    std::string out;
    if (message.is_object()) {
        const Json& content = json::get_or_null(message, "content");
        if (content.is_string()) out = text::trim(content.get<std::string>());
        // The reasoning text stands in for the answer only when the content is missing or blank.
        const Json& reasoning = json::get_or_null(message, "reasoning_content");
        if (out.empty() && reasoning.is_string()) out = text::trim(reasoning.get<std::string>());
    }
    // A cut-off answer is still returned. Title callers may notice it through the completeness
    // check, and the SKU parsers fill the missing rows.
    if (json::get_string(choice, "finish_reason") == "length")
        diag::warning("⚠️ DeepSeek 输出达到 max_tokens 上限被截断（finish_reason=length）");
    // Callers see the same nullopt as for a failed request, but last_error is not set on this
    // path.
    if (out.empty()) return std::nullopt;
    return out;
}

// Puts "for " before each brand that lacks it. Every brand scans the text as left by the previous
// ones, so "Google Pixel" becomes "for Google for Pixel".
std::string DeepSeekAPI::_add_for_prefix_to_brands(const std::string& title) const {
    std::vector<std::string_view> brands(kBrands.begin(), kBrands.end());
    std::stable_sort(brands.begin(), brands.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    QString t = qs(title);
    for (std::string_view brand : brands) {
        // The word boundaries keep "Mac" from matching inside "MacBook"; escape makes the brand
        // match literally.
        QRegularExpression re(QStringLiteral("\\b") + QRegularExpression::escape(qs(brand)) + QStringLiteral("\\b"),
                              QRegularExpression::CaseInsensitiveOption |
                                  QRegularExpression::UseUnicodePropertiesOption);
        std::vector<std::pair<qsizetype, QString>> hits;
        auto it = re.globalMatch(t);
        while (it.hasNext()) {
            auto m = it.next();
            hits.emplace_back(m.capturedStart(), m.captured());
        }
        // Positions were recorded before any insertion. Working from the last hit to the first
        // keeps the earlier ones valid, since each insertion shifts only the text after it.
        for (auto h = hits.rbegin(); h != hits.rend(); ++h) {
            const qsizetype start = h->first;
            const qsizetype from = std::max<qsizetype>(0, start - 4);
            // Looks at the four characters before the brand, so "case for Apple" stays as it is.
            // This also stops a second prefix when two list entries match the same word. Near the
            // start of the title the piece is shorter and cannot match.
            if (t.mid(from, start - from).toLower() == QStringLiteral("for ")) continue;
            t.insert(start, QStringLiteral("for "));
            diag::info("🛡️ 检测到品牌名 " + us(h->second) + "，已添加'for '前缀避免侵权");
        }
    }
    return us(t);
}

// Prefixing must come before the length check, because each "for " adds four characters: a
// 126-character title with one new prefix is 130 long and is then cut to a limit of 128.
std::string DeepSeekAPI::_finalize_optimized_title(const std::string& title,
                                                   const std::optional<std::string>& prompt_template) const {
    std::string t = _add_for_prefix_to_brands(title);
    auto [tmin, tmax] = _extract_title_char_bounds_from_prompt(prompt_template);
    if (tmax && static_cast<int>(text::char_length(t)) > *tmax) {
        const size_t before = text::char_length(t);
        t = _truncate_title_to_max_len(t, *tmax);
        diag::info("✂️ 标题已按提示词上限 " + std::to_string(*tmax) + " 截断：" + std::to_string(before) + " → " +
                   std::to_string(text::char_length(t)) + " 字符");
    }
    // The lower bound is only logged here; asking for a longer title is done earlier, in
    // optimize_title.
    if (tmin && static_cast<int>(text::char_length(t)) < *tmin)
        diag::warning("⚠️ 标题长度 " + std::to_string(text::char_length(t)) + " 低于提示词下限 " +
                      std::to_string(*tmin));
    return t;
}

// Builds the prompt, asks once, asks again if the title looks short or unfinished, then finalizes.
// Returns nullopt only if the first request fails or an exception is thrown.
std::optional<std::string> DeepSeekAPI::optimize_title(const std::string& original_title,
                                                       const std::string& target_lang,
                                                       const std::optional<std::string>& prompt_template) {
    diag::info("正在优化标题: " + text::char_prefix(original_title, 50) + "...");
    try {
        const bool has_template = prompt_template && !text::is_blank(*prompt_template);
        // A non-blank template always wins over target_lang. If it lacks the {title} placeholder,
        // the original title is appended, since the model would otherwise never see it.
        std::string prompt;
        if (has_template && text::contains(*prompt_template, "{title}"))
            prompt = fill_title(*prompt_template, original_title);
        else if (has_template)
            prompt = *prompt_template + "\n\n原标题：" + original_title;
        else if (target_lang == "en")
            prompt = fill_title(kBuiltinTitlePrompt, original_title);
        else
            prompt = "请优化以下产品标题：" + original_title;

        auto first = _chat_completion(prompt, std::nullopt, 400, 0.5);
        if (!first) return std::nullopt;
        std::string result = *first;

        // Bounds come from the caller's template alone. Without one both are empty, so only the
        // unfinished-title test can trigger the second request and no cut is made.
        const std::optional<std::string> tpl = has_template ? prompt_template : std::nullopt;
        auto [tmin, tmax] = _extract_title_char_bounds_from_prompt(tpl);
        if (_title_looks_incomplete(result) || (tmin && static_cast<int>(text::char_length(result)) < *tmin)) {
            diag::info("🔁 标题过短或未写完，向 DeepSeek 请求补全…");
            std::string phrase;
            if (tmin && tmax) phrase = std::to_string(*tmin) + "-" + std::to_string(*tmax);
            else if (tmin) phrase = "至少 " + std::to_string(*tmin);
            else if (tmax) phrase = "不超过 " + std::to_string(*tmax);
            // Repeats the whole first prompt, since each request stands alone and the model keeps
            // nothing between calls. The length phrase uses whichever bounds exist and is dropped
            // when there are none.
            std::string retry = prompt + "\n\n上一次生成的标题不完整或过短：「" + result + "」\n" +
                                "请重新输出一个完整的英文标题" + (phrase.empty() ? "" : "，长度" + phrase + " 个字符") +
                                "，以完整的卖点结尾，不要以 for、with、and 等词结尾，只输出标题本身。";
            auto second = _chat_completion(retry, std::nullopt, 400, 0.5);
            // The second answer is taken only if it has more characters. If it fails or is no
            // longer, the first one goes on, even when still short.
            if (second && text::char_length(*second) > text::char_length(result)) result = *second;
        }
        result = _finalize_optimized_title(result, tpl);
        diag::info("✅ 标题优化成功: " + text::char_prefix(result, 50) + "...");
        return result;
    } catch (const std::exception& e) {
        last_error = e.what();
        diag::error(std::string("❌ 标题优化异常: ") + e.what());
        return std::nullopt;
    }
}

std::optional<std::string> DeepSeekAPI::polish_text(const std::string& input, const std::string& instruction) {
    // Blank input comes back unchanged without a request, so this is a success and not a nullopt.
    if (text::is_blank(input)) return input;
    try {
        std::string prompt = instruction + "\n\n原文：\n" + input + "\n\n" +
                             "要求：只返回润色后的英文文本，不要任何解释或说明，保持原文的段落结构和格式，不要包含中文。";
        // The answer is passed on as received; the limits stated in the prompt are not checked
        // afterwards.
        return _chat_completion(prompt, std::nullopt, 2000, 0.5);
    } catch (const std::exception& e) {
        diag::error(std::string("❌ 文本润色异常: ") + e.what());
        return std::nullopt;
    }
}

// nullopt means failure, while an empty list is the valid result for empty input. The length,
// character and uniqueness rules in the prompt only guide the model; _sku_names_from_reply
// enforces them.
std::optional<std::vector<std::string>> DeepSeekAPI::translate_sku_custom_names_to_english(
    const std::vector<std::string>& lines, int max_len) {
    if (lines.empty()) return std::vector<std::string>{};
    try {
        max_len = std::max(1, max_len);
        const size_t n = lines.size();
        const std::string ns = std::to_string(n);
        const std::string ml = std::to_string(max_len);
        std::string prompt =
            "Translate the following e-commerce SKU variant names into English for the AliExpress custom SKU name "
            "field. Each line must be at most " + ml + " characters.\n"
            "The input is exactly " + ns + " numbered lines, in Chinese or mixed Chinese and English.\n"
            "When space is tight, keep in this order of priority: 1) the colour (it must appear whenever the source "
            "has one), 2) the piece count or quantity, 3) the specification or size, 4) the product code or model.\n"
            "Translate position words briefly (front row / rear row, headrest / lumbar rest).\n"
            "Never make lines unique with meaningless serial suffixes such as Rear1 or A1; tell lines apart only by "
            "colour, piece count, specification or code taken from the source.\n\n"
            "Output rules:\n"
            "- Exactly " + ns + " lines, in the same order as the input.\n"
            "- Each line at most " + ml + " characters; shorten material words before dropping colour or count.\n"
            "- Every line unique, by a meaningful difference.\n"
            "- Only English letters, digits, spaces and ( ) . -\n"
            "- No numbering, bullets, quotes or any other text.\n\n"
            "Numbered input:\n" + numbered_block(lines);
        Json messages = Json::array({Json{{"role", "user"}, {"content", prompt}}});
        // Grows with the number of lines up to a ceiling: 3 lines give 340 tokens, and from 9
        // lines on the limit is 800. The long long arithmetic keeps a large n from overflowing,
        // and the minimum always fits an int.
        const int max_tokens = std::min<long long>(800, 80LL * static_cast<long long>(n) + 100);
        // Allows at least 60 seconds even if the configured timeout is shorter, as a batch takes
        // longer than a single title.
        auto reply = _chat_completion({}, messages, max_tokens, 0.35, std::max(60, timeout));
        if (!reply) {
            diag::error("❌ DeepSeek SKU名称翻译失败: 无返回内容");
            return std::nullopt;
        }
        return _sku_names_from_reply(*reply, lines, max_len);
    } catch (const std::exception& e) {
        diag::error(std::string("❌ SKU名称批量翻译异常: ") + e.what());
        return std::nullopt;
    }
}

std::optional<std::vector<std::string>> DeepSeekAPI::shorten_sku_codes(const std::vector<std::string>& codes,
                                                                       int max_len) {
    if (codes.empty()) return std::vector<std::string>{};
    try {
        // Zero selects the default of 45 and must be tested before the clamp below, which would
        // turn it into 8. Other values under 8, negative ones included, become 8.
        if (max_len == 0) max_len = 45;
        max_len = std::max(8, max_len);
        const size_t n = codes.size();
        const std::string ns = std::to_string(n);
        const std::string ml = std::to_string(max_len);
        std::string prompt =
            "Shorten the following e-commerce SKU codes for AliExpress so that each is at most " + ml +
            " characters.\n"
            "The input is exactly " + ns + " numbered existing codes; they may hold a prefix, a country, a colour and "
            "a size.\n\n"
            "Output rules:\n"
            "- Exactly " + ns + " lines, in the same order as the input, each at most " + ml + " characters.\n"
            "- Keep a recognisable prefix when there is one (for example \"Aa-\").\n"
            "- Keep the meaningful differences between lines (colour, size, country, variant).\n"
            "- Use abbreviations such as United States->US, Orange->Org, Gray->Gry, Brown->Brn.\n"
            "- Only English letters, digits, hyphen and underscore; prefer the hyphen.\n"
            "- Every line unique.\n"
            "- No numbering, bullets, quotes or explanations.\n\n"
            "Numbered input:\n" + numbered_block(codes);
        Json messages = Json::array({Json{{"role", "user"}, {"content", prompt}}});
        // Same scheme as for names: 5 codes give 420 tokens, and the ceiling of 1200 is reached at
        // 18.
        const int max_tokens = std::min<long long>(1200, 60LL * static_cast<long long>(n) + 120);
        auto reply = _chat_completion({}, messages, max_tokens, 0.25, std::max(60, timeout));
        if (!reply) {
            diag::error("❌ DeepSeek SKU编码压缩失败: 无返回内容");
            return std::nullopt;
        }
        // A short reply is not an error: codes without a reply row go through the same filter, cut
        // and numbering as the answered ones.
        return _sku_codes_from_reply(*reply, codes, max_len);
    } catch (const std::exception& e) {
        diag::error(std::string("❌ SKU编码批量压缩异常: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace quorrel::services

/*
 * Loads the installation settings, filters them through a schema and merges them with fixed values
 * into the service records, which the accessors hand out by reference. The settings travel from
 * load_install_settings through read_text, parse_quietly and filter_settings to
 * build_service_records, and service_records() keeps the first result for the whole run, so later
 * edits of the file go unseen until a restart. The account settings, in contrast, are read afresh
 * on each call. The rest is built-in records, tolerant parsing of single values, lookup of border
 * images, and a printed summary with a check of required fields.
 */
#include "foundation/config.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "platform/platform.h"

#include <atomic>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>

namespace fs = std::filesystem;

namespace quorrel::config {

namespace {

// ---- Installation settings: which keys of the file are settings ----

// A leaf "text" is one setting; an object is a record of settings.
const Json& settings_schema() {
    // Built once, on first use. filter_settings drops any key not listed here, so a new setting
    // needs an entry here as well as a line in build_service_records.
    static const Json schema = [] {
        const Json text = "text";
        Json s = Json::object();
        s["DEEPSEEK_CONFIG"] = {{"api_key", text}, {"base_url", text}};
        s["TESSALY_CONFIG"] = {{"base_url", text}};
        s["IMAGEBED_CONFIG"] = {{"base_url", text},
                                {"base_domain", text},
                                {"upload_url", text},
                                {"tencent_cos",
                                 {{"secret_id", text}, {"secret_key", text}, {"bucket", text}, {"public_domain", text}, {"endpoint", text}}}};
        s["XIANGJI_IMAGE_TRANSLATE_CONFIG"] = {{"user_key", text}, {"img_trans_key", text}, {"base_url", text}};
        s["TOOLBOX_CLIENT_API"] = {{"base_url", text}, {"secret", text}};
        s["COZE_CONFIG"] = {{"app_id", text},          {"kid", text},
                            {"private_key_url", text}, {"token_url", text},
                            {"workflow_api_url", text}, {"file_upload_url", text},
                            {"main_workflow_id", text}, {"image_relay_domain", text}};
        s["COZE_BG_WORKFLOW_IDS"] = {{"gemini", text},  {"gpt_image2", text}, {"seedream", text},
                                     {"whitebg", text}, {"sku_cutout", text}};
        // This entry and the next are texts at the top level, not records, so
        // build_service_records reads them directly from the document instead of through
        // setting().
        s["COZE_OCR_WORKFLOW_ID"] = text;
        s["SUPPLY_IMAGE_MARKERS"] = text;
        s["BUG_REPORT_CONFIG"] = {{"api_url", text}};
        s["UPDATE_CONFIG"] = {{"server_url", text}};
        s["WUYOU_CALIBRATE_CONFIG"] = {{"base_url", text}};
        return s;
    }();
    return schema;
}

// Keeps the parts of `value` that the schema names; warns about the rest by key only.
std::optional<Json> filter_settings(const Json& schema, const Json& value, const std::string& where) {
    // Leaf of the schema: texts are kept trimmed, other types are refused. A number under
    // COZE_CONFIG.kid, for instance, is dropped with a warning instead of being converted.
    if (schema.is_string()) {
        if (value.is_string()) return Json(text::trim(value.get<std::string>()));
        // A null is treated as "not set" and dropped without a warning.
        if (!value.is_null()) diag::warning("install settings: " + where + " must be a text; ignored");
        return std::nullopt;
    }
    // Where a record is expected, null is refused with a warning like any other wrong type.
    if (!value.is_object()) {
        diag::warning("install settings: " + where + " must be an object; ignored");
        return std::nullopt;
    }
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        // Builds the dotted path for the warnings, such as IMAGEBED_CONFIG.tencent_cos.bucket; the
        // top level starts with an empty path and therefore no leading dot.
        const std::string name = where.empty() ? it.key() : where + "." + it.key();
        auto sub = schema.find(it.key());
        if (sub == schema.end()) {
            diag::warning("install settings: unknown key " + name + " ignored");
            continue;
        }
        // A refused value leaves its key out of the result altogether, so one bad entry does not
        // cost the rest of its record.
        if (auto kept = filter_settings(*sub, it.value(), name)) out[it.key()] = std::move(*kept);
    }
    return out;
}

std::string setting(const Json& settings, std::string_view record, std::string_view key) {
    return json::get_string(json::get_or_null(settings, record), key);
}

// A setting that holds the scheme and host of an address with a fixed path: the full address,
// empty when the setting is empty. A value that already ends in the path is taken as it is.
std::string with_fixed_path(std::string base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    // A value made only of slashes has become empty by now and counts as not configured, so no
    // bare path is ever returned.
    if (base.empty()) return "";
    // With the path "/v1/files/upload", "host/" becomes "host/v1/files/upload", while
    // "host/v1/files/upload/" only loses its last slash.
    if (base.size() >= path.size() && base.compare(base.size() - path.size(), path.size(), path) == 0) return base;
    return base + std::string(path);
}

std::string first_nonempty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

const ServiceRecords& service_records() {
    // Initialised by the first caller, with other threads waiting until it is done. Code that runs
    // during this load must not call an accessor of these records, since that would re-enter the
    // initialisation.
    static const ServiceRecords records = load_service_records(install_settings_path());
    return records;
}

// Reads a whole file as text; none when it cannot be opened.
std::optional<std::string> read_text(const fs::path& file) {
    // Binary mode keeps the bytes as they are in the file, without newline translation, so that
    // byte positions in parse errors still fit.
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    // Only a real read error gives none. An empty file comes back as an empty text, which
    // parse_quietly then reports as invalid JSON.
    if (in.bad()) return std::nullopt;
    std::string text = ss.str();
    // Drops a UTF-8 byte order mark. Error positions reported later are counted from behind it.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

// Parses JSON without quoting any of the text in the error (a settings file holds secrets).
std::optional<Json> parse_quietly(const std::string& text, std::string& error) {
    // The library's own parse message repeats the last text it read, which could put a key into
    // the log, so only the byte position is passed on. The two specific handlers must stay ahead
    // of the std::exception one, or they would never be reached.
    try {
        return json::parse_or_throw(text);
    } catch (const Json::parse_error& e) {
        error = "invalid JSON at byte " + std::to_string(e.byte);
    } catch (const platform::JsonTooDeep& e) {
        error = e.what();
    } catch (const std::exception&) {
        error = "invalid JSON";
    }
    return std::nullopt;
}

bool is_obsolete(std::string_view key) {
    for (auto k : OBSOLETE_CONFIG_KEYS)
        if (k == key) return true;
    return false;
}

// Works on a copy, and the key alone decides; the value of an obsolete member plays no part.
Json without_obsolete(const Json& obj) {
    Json out = obj;
    json::erase_members_if(out, [](const std::string& key, const Json&) { return is_obsolete(key); });
    return out;
}

// Compares characters directly, so the result depends on no locale and bytes of UTF-8 text are
// simply not digits.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, digits with an optional point (".5" and "5." too), optional exponent.
bool is_decimal_number(std::string_view s) {
    // One cursor moves through the text, and digits() tells whether it passed at least one digit.
    // The text is a number only if the cursor ends exactly at the end.
    size_t i = 0;
    auto digits = [&] {
        size_t start = i;
        while (i < s.size() && is_ascii_digit(s[i])) ++i;
        return i > start;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool any = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        // digits() has to stand first: after "1." any is already true, and the other order would
        // skip the call, leaving the 5 of "1.5" unread and the number rejected.
        any = digits() || any;
    }
    // At least one digit is needed on either side of the point, which rules out "", "+" and "." as
    // well as "inf" and "nan".
    if (!any) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        // An exponent mark without digits, as in "1e" or "1e+", makes the whole text invalid.
        if (!digits()) return false;
    }
    // Anything left over fails here, for example the "x10" of "0x10".
    return i == s.size();
}

// For a decimal text that lies outside the range of a double: true when its magnitude is below
// the range (it underflows), false when above. Read from the position of the first significant
// digit and the exponent, so that any spelling of the digits is judged alike.
bool decimal_underflows(std::string_view s) {
    // Digits are numbered from 0 without the point. For "0.00012e-400" the point is at 1 and the
    // first significant digit is number 4, giving 1 - 4 - 1 - 400 = -404, so it underflows. For
    // "1000e400" it is 4 - 0 - 1 + 400 = 403, so it does not. Values out of range lie so far from
    // 1 that the sign of this sum is enough.
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    long long digits = 0, point = -1, first_significant = -1;
    for (; i < s.size() && (is_ascii_digit(s[i]) || s[i] == '.'); ++i) {
        if (s[i] == '.') {
            point = digits;
            continue;
        }
        if (s[i] != '0' && first_significant < 0) first_significant = digits;
        ++digits;
    }
    // Only zeros: the value is zero whatever the exponent says.
    if (first_significant < 0) return true;
    // Without a written point it stands behind the last digit.
    if (point < 0) point = digits;
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool negative = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        // The cap keeps an exponent with very many digits from overflowing the integer; a thousand
        // million is already far outside what a double can hold.
        for (; i < s.size() && is_ascii_digit(s[i]); ++i)
            exponent = std::min(exponent * 10 + (s[i] - '0'), 1'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    // The first significant digit stands for 10^(point - first_significant - 1).
    return point - first_significant - 1 + exponent < 0;
}

std::optional<std::int64_t> whole_number(const Json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // Whole values such as 12.0 are accepted, 12.5 is not. The limit of 9.0e18 lies just below
        // the largest 64-bit integer, so the cast that follows is always defined.
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (v.is_string()) {
        std::string s = text::trim(v.get<std::string>());
        std::string_view sv = s;
        // std::from_chars accepts a minus sign but no plus, so the plus is removed first. "+-5"
        // has to be refused separately, because the remaining "-5" would otherwise be read as a
        // number.
        if (!sv.empty() && sv.front() == '+') {
            sv.remove_prefix(1);
            if (!sv.empty() && sv.front() == '-') return std::nullopt;
        }
        if (sv.empty()) return std::nullopt;
        std::int64_t out = 0;
        auto [end, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), out);
        // The whole text must be used up: "42" passes, "42a" does not, and neither does a number
        // too large for 64 bits.
        if (ec != std::errc() || end != sv.data() + sv.size()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

// Only texts count. A number or boolean stored under the key reads as empty instead of being
// converted.
std::string text_value(const Json& obj, std::string_view key) {
    const Json& v = json::get_or_null(obj, key);
    return v.is_string() ? text::trim(v.get<std::string>()) : std::string();
}

// Null and blank texts share one placeholder, so the summary never shows an empty field.
std::string shown(const Json& v) {
    if (v.is_null() || (v.is_string() && text::is_blank(v.get<std::string>()))) return "（未配置）";
    return json::to_text(v);
}

}  // namespace

// ---- Installation settings ----

fs::path install_settings_path() {
    // The environment variable wins over the data folder; set but empty, it counts as unset.
    if (const char* env = std::getenv("QUORREL_INSTALL_SETTINGS"); env && *env) return fs::path(env);
    return get_app_data_dir() / "install_settings.json";
}

// Every failure ends in an empty object and a log line instead of an exception, so the program
// still starts, only without configured services.
Json load_install_settings(const fs::path& file) {
    std::error_code ec;
    // With the error code this call does not throw; a path that cannot be examined is treated like
    // a missing file.
    if (!fs::exists(file, ec)) {
        diag::info("install settings: no file at " + file.string() + "; no service is configured");
        return Json::object();
    }
    auto text = read_text(file);
    if (!text) {
        diag::error("install settings: cannot read " + file.string() + "; no service is configured");
        return Json::object();
    }
    // This is only a warning: the settings are used all the same.
    if (platform::readable_by_others(file)) {
        diag::warning("install settings: " + file.string() +
                      " can be read by other users; restrict it to its owner (chmod 600)");
    }
    std::string error;
    auto doc = parse_quietly(*text, error);
    if (!doc) {
        diag::error("install settings: " + file.string() + " is broken (" + error +
                    "); no service is configured");
        return Json::object();
    }
    if (!doc->is_object()) {
        diag::error("install settings: " + file.string() +
                    " must hold a JSON object; no service is configured");
        return Json::object();
    }
    return filter_settings(settings_schema(), *doc, "").value_or(Json::object());
}

// Addresses, keys and ids come from the filtered settings. Models, timeouts, regions and switches
// are fixed here, and since the schema does not list them, the installation file cannot change
// them.
ServiceRecords build_service_records(const Json& s) {
    ServiceRecords r;
    r.deepseek_config = {{"api_key", setting(s, "DEEPSEEK_CONFIG", "api_key")},
                         {"base_url", setting(s, "DEEPSEEK_CONFIG", "base_url")},
                         {"model", "deepseek-v4-flash"},
                         {"thinking_enabled", false},
                         {"timeout", 30},
                         {"enabled", true}};

    r.tessaly_config = {{"base_url", setting(s, "TESSALY_CONFIG", "base_url")}, {"timeout", 30}};

    // The image bed's public address and the bucket's public domain are the same address; when
    // only one is given it serves for both.
    const Json& cos = json::get_or_null(json::get_or_null(s, "IMAGEBED_CONFIG"), "tencent_cos");
    // Both values are held first because each stands in for the other. If only public_domain is
    // given, base_url gets it too; if both are given, each keeps its own.
    std::string bed_base = setting(s, "IMAGEBED_CONFIG", "base_url");
    std::string public_domain = json::get_string(cos, "public_domain");
    r.imagebed_config = {
        {"provider", "tencent_cos"},
        {"base_url", first_nonempty(bed_base, public_domain)},
        {"base_domain", setting(s, "IMAGEBED_CONFIG", "base_domain")},
        {"timeout", 60},
        {"tencent_cos",
         {{"secret_id", json::get_string(cos, "secret_id")},
          {"secret_key", json::get_string(cos, "secret_key")},
          {"region", "ap-guangzhou"},
          {"bucket", json::get_string(cos, "bucket")},
          {"folder", "smt"},
          {"name_prefix", "smt"},
          {"public_domain", first_nonempty(public_domain, bed_base)},
          {"scheme", "https"},
          {"endpoint", json::get_string(cos, "endpoint")}}},
        {"upload_url", with_fixed_path(setting(s, "IMAGEBED_CONFIG", "upload_url"), "/api/upload.php")}};

    r.xiangji_image_translate_config = {
        {"user_key", setting(s, "XIANGJI_IMAGE_TRANSLATE_CONFIG", "user_key")},
        {"img_trans_key", setting(s, "XIANGJI_IMAGE_TRANSLATE_CONFIG", "img_trans_key")},
        {"base_url", setting(s, "XIANGJI_IMAGE_TRANSLATE_CONFIG", "base_url")}};

    r.toolbox_client_api = {{"base_url", setting(s, "TOOLBOX_CLIENT_API", "base_url")},
                            {"secret", setting(s, "TOOLBOX_CLIENT_API", "secret")},
                            {"timeout_sec", 60}};

    // The main workflow is the gemini channel's workflow, and the SKU cut-out workflow is the
    // white-background one; when only one of a pair is given it serves for both.
    std::string gemini = setting(s, "COZE_BG_WORKFLOW_IDS", "gemini");
    // Held for the same kind of exchange: a main_workflow_id given alone also becomes the gemini
    // workflow, and the other way round. The results go into two different records below.
    std::string main_workflow = setting(s, "COZE_CONFIG", "main_workflow_id");
    std::string whitebg = setting(s, "COZE_BG_WORKFLOW_IDS", "whitebg");
    std::string sku_cutout = setting(s, "COZE_BG_WORKFLOW_IDS", "sku_cutout");

    // Three of the addresses get their own fixed path; private_key_url and image_relay_domain are
    // passed on as they were given.
    r.coze_config = {
        {"app_id", setting(s, "COZE_CONFIG", "app_id")},
        {"kid", setting(s, "COZE_CONFIG", "kid")},
        {"private_key_url", setting(s, "COZE_CONFIG", "private_key_url")},
        {"token_url", with_fixed_path(setting(s, "COZE_CONFIG", "token_url"), "/api/permission/oauth2/token")},
        {"workflow_api_url", with_fixed_path(setting(s, "COZE_CONFIG", "workflow_api_url"), "/v1/workflow/run")},
        {"file_upload_url", with_fixed_path(setting(s, "COZE_CONFIG", "file_upload_url"), "/v1/files/upload")},
        {"main_workflow_id", first_nonempty(main_workflow, gemini)},
        {"image_relay_domain", setting(s, "COZE_CONFIG", "image_relay_domain")},
        {"timeout_sec", 300},
        {"max_retries", 2}};

    r.coze_bg_workflow_ids = {{"gemini", first_nonempty(gemini, main_workflow)},
                              {"gpt_image2", setting(s, "COZE_BG_WORKFLOW_IDS", "gpt_image2")},
                              {"seedream", setting(s, "COZE_BG_WORKFLOW_IDS", "seedream")},
                              {"whitebg", first_nonempty(whitebg, sku_cutout)},
                              {"sku_cutout", first_nonempty(sku_cutout, whitebg)}};
    // Taken from the finished record so that it includes the white-background fallback. It must
    // follow the assignment above: on an unfilled record the lookup would give null and get would
    // throw.
    r.coze_sku_cutout_workflow_id = r.coze_bg_workflow_ids["sku_cutout"].get<std::string>();
    r.coze_ocr_workflow_id = json::get_string(s, "COZE_OCR_WORKFLOW_ID");
    r.supply_image_markers = json::get_string(s, "SUPPLY_IMAGE_MARKERS");

    r.bug_report_config = {
        {"enabled", true},
        {"api_url", with_fixed_path(setting(s, "BUG_REPORT_CONFIG", "api_url"), "/api/bug_report.php")},
        {"screenshot_wait_sec", 1},
        {"log_max_chars", 80000},
        {"prefer_multipart", true}};

    // The update client adds its request paths to the gateway's base address.
    std::string update_server = setting(s, "UPDATE_CONFIG", "server_url");
    while (!update_server.empty() && update_server.back() == '/') update_server.pop_back();
    // The base is stored without trailing slashes, so appending a path that starts with one gives
    // no double slash.
    r.update_config = {{"server_url", update_server}};

    // The shipping-price lookup: scheme and host only; its endpoint path is fixed by the caller.
    std::string wuyou_base = setting(s, "WUYOU_CALIBRATE_CONFIG", "base_url");
    while (!wuyou_base.empty() && wuyou_base.back() == '/') wuyou_base.pop_back();
    r.wuyou_calibrate_config = {{"base_url", wuyou_base}};
    return r;
}

// The first call to any of these accessors loads all the records together. The references stay
// valid and unchanged for the rest of the run, so callers may keep them.
const Json& DEEPSEEK_CONFIG() { return service_records().deepseek_config; }
const Json& TESSALY_CONFIG() { return service_records().tessaly_config; }
const Json& IMAGEBED_CONFIG() { return service_records().imagebed_config; }
const Json& XIANGJI_IMAGE_TRANSLATE_CONFIG() { return service_records().xiangji_image_translate_config; }
const Json& TOOLBOX_CLIENT_API() { return service_records().toolbox_client_api; }
const Json& COZE_CONFIG() { return service_records().coze_config; }
const Json& COZE_BG_WORKFLOW_IDS() { return service_records().coze_bg_workflow_ids; }
const std::string& COZE_SKU_CUTOUT_WORKFLOW_ID() { return service_records().coze_sku_cutout_workflow_id; }
const std::string& COZE_OCR_WORKFLOW_ID() { return service_records().coze_ocr_workflow_id; }
const std::string& SUPPLY_IMAGE_MARKERS() { return service_records().supply_image_markers; }
const Json& BUG_REPORT_CONFIG() { return service_records().bug_report_config; }
const Json& UPDATE_CONFIG() { return service_records().update_config; }
const Json& WUYOU_CALIBRATE_CONFIG() { return service_records().wuyou_calibrate_config; }

// ---- Built-in records ----

const Json& IMAGE_CONFIG() {
    static const Json record = {{"main_images_local_root", "product_main_images"},
                                {"skip_main_image_batch_imagebed", false}};
    return record;
}

const Json& DETAIL_PAGE_CONFIG() {
    static const Json record = {
        {"max_images", 40},
        {"violation_words",
         {"仿品",     "假货",     "高仿",     "A货",       "1:1",       "复刻",     "原单",      "专柜同款",
          "山寨",     "replica",  "fake",     "counterfeit", "knockoff", "copycat",  "imitation", "微信",
          "WeChat",   "wechat",   "QQ",       "qq",        "whatsapp",  "WhatsApp", "VX",        "vx",
          "加我",     "私聊",     "扫码加",   "全网最低",  "史上最低",  "全国第一", "全球第一",  "最好",
          "第一",     "best ever", "lowest price", "No.1",  "#1",        "色情",     "赌博",      "毒品"}}};
    return record;
}

const Json& BASIC_INFO() {
    static const Json record = {{"shop_name", ""}, {"product_category", ""}, {"product_count", 10},
                                {"start_position", 1}};
    return record;
}

const Json& TEMPLATE_INFO() {
    static const Json record = {{"attribute_template", ""}, {"service_template", ""}, {"shipping_template", ""}};
    return record;
}

const Json& PRICE_INFO() {
    // profit_rate and discount are percentages: 30.0 means 30%, and the summary prints it with a
    // percent sign. exchange_rate is a plain number.
    static const Json record = {{"exchange_rate", 7.1}, {"profit_rate", 30.0}, {"discount", 50.0},
                                {"product_type", "普货"}};
    return record;
}

const Json& AUTOMATION_STAGES() {
    static const Json stages = [] {
        const std::pair<const char*, const char*> rows[] = {
            {"导航选择产品阶段", "打开草稿列表，进入产品编辑页"},
            {"基础信息阶段", "类目、标题与产品属性"},
            {"产品图片处理阶段", "主图、SKU 图片与视频"},
            {"价格和库存阶段", "SKU 价格、库存与编码"},
            {"描述信息阶段", "详情页与移动端描述"},
            {"包装/模板信息/海关阶段", "重量尺寸、运费与服务模板、海关信息"},
            {"其他信息阶段", "区域定价与其他设置"},
            {"资质类目阶段", "资质上传与保存"},
        };
        Json list = Json::array();
        int n = 0;
        for (const auto& [name, description] : rows) {
            // The id comes from the position in the table, stage_1 for the first row up to
            // stage_8. Inserting or moving a row therefore changes the ids of the rows behind it.
            list.push_back({{"id", "stage_" + std::to_string(++n)},
                            {"name", name},
                            {"enabled", true},
                            {"description", description}});
        }
        return list;
    }();
    return stages;
}

// ---- The account settings file ----

AuthConfig read_auth_config() { return read_auth_config(get_auth_config_path()); }

// Always returns a usable record. A missing file gives the defaults silently, while an unreadable
// or malformed one gives them with a warning.
AuthConfig read_auth_config(const fs::path& file) {
    AuthConfig out;
    std::error_code ec;
    if (!fs::exists(file, ec)) return out;
    auto text = read_text(file);
    if (!text) {
        diag::warning("account settings: cannot read " + file.string());
        return out;
    }
    std::string error;
    auto doc = parse_quietly(*text, error);
    if (!doc || !doc->is_object()) {
        // An empty error text means that the JSON itself was valid but not an object, hence "wrong
        // shape".
        diag::warning("account settings: " + file.string() + " is not a JSON object (" +
                      (error.empty() ? std::string("wrong shape") : error) + "); its values count as empty");
        return out;
    }
    out.token = text_value(*doc, "token");
    out.client_api_secret = text_value(*doc, "client_api_secret");
    // Two key names are accepted for this address. The first one wins unless it is missing, blank
    // or not a text.
    out.toolbox_api_base_url =
        first_nonempty(text_value(*doc, "toolbox_api_base_url"), text_value(*doc, "toolbox_client_api_base_url"));
    while (!out.toolbox_api_base_url.empty() && out.toolbox_api_base_url.back() == '/')
        out.toolbox_api_base_url.pop_back();
    out.username = text_value(*doc, "username");
    const Json& gateway = json::get_or_null(*doc, "gateway_user_id");
    // user_id is consulted only when gateway_user_id is missing or not truthy. A truthy
    // gateway_user_id that is no whole number leaves the id unset; user_id is not tried then.
    out.gateway_user_id = whole_number(json::truthy(gateway) ? gateway : json::get_or_null(*doc, "user_id"));
    return out;
}

// ---- Routines ----

Json sanitize_config_document(const Json& config) {
    // Handles two shapes of document. With "profiles", obsolete keys are removed from "shared" and
    // from each profile, and the top level is left alone. Without it, the document itself is
    // treated as one profile and cleaned at its top level.
    if (!config.is_object()) return config;
    Json out = config;
    if (auto it = out.find("shared"); it != out.end() && it->is_object()) *it = without_obsolete(*it);
    auto profiles = out.find("profiles");
    if (profiles == out.end()) return without_obsolete(out);
    if (profiles->is_object()) {
        for (auto& profile : *profiles)
            if (profile.is_object()) profile = without_obsolete(profile);
    }
    return out;
}

// Numbers are returned as they are and texts are parsed strictly. Null, booleans and anything that
// does not read as one complete decimal number give the default, so "7.1" is 7.1 but "7.1%" is the
// default.
double parse_config_float(const Json& value, double default_value) {
    if (value.is_null() || value.is_boolean()) return default_value;
    if (value.is_number()) return value.get<double>();
    const std::string text = text::trim(json::to_text(value));
    // The spelling is checked before std::from_chars sees it, because that function would also
    // accept "inf" and "nan".
    if (text.empty() || !is_decimal_number(text)) return default_value;
    std::string_view sv = text;
    // std::from_chars takes no leading plus. The check above has made sure that a digit or a point
    // follows, so the view cannot become empty.
    if (sv.front() == '+') sv.remove_prefix(1);
    double out = 0;
    // Out of range is reported alike for too small and too large, and the output is not set in
    // either case, so the text itself has to decide: "1e-400" gives 0, while "1e400" falls through
    // to the default.
    auto [end, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), out);
    // A decimal too small for a double reads as zero (keeping its sign).
    if (ec == std::errc::result_out_of_range && end == sv.data() + sv.size() && decimal_underflows(sv))
        return sv.front() == '-' ? -0.0 : 0.0;
    if (ec != std::errc() || end != sv.data() + sv.size() || !std::isfinite(out)) return default_value;
    return out;
}

namespace {
// Atomic, so one thread may switch it while others read it. The switch holds for this run only and
// is stored nowhere.
std::atomic<bool> g_gemini_image_enabled{GEMINI_IMAGE_ENABLED};
}
bool gemini_image_enabled() { return g_gemini_image_enabled.load(); }
void set_gemini_image_enabled(bool on) { g_gemini_image_enabled.store(on); }

fs::path main_image_border_preset_dir() { return platform::resource_dir() / "assets/main_image_borders"; }

std::string resolve_main_image_border_path(const std::optional<std::string>& path_str) {
    return resolve_main_image_border_path(path_str, main_image_border_preset_dir());
}

// Tries the text as a path of its own first, relative to the current folder if it is not absolute,
// then as a name inside the preset folder. If neither is a file, the trimmed text is returned
// unchanged, so a non-empty result does not prove that the file exists.
std::string resolve_main_image_border_path(const std::optional<std::string>& path_str, const fs::path& preset_dir) {
    const std::string text = text::trim(path_str.value_or(""));
    if (text.empty()) return "";
    std::error_code ec;
    const fs::path given(text);
    if (fs::is_regular_file(given, ec)) {
        // canonical also resolves symbolic links. If it fails, the search goes on with the preset
        // folder instead of throwing.
        fs::path resolved = fs::canonical(given, ec);
        if (!ec) return resolved.string();
    }
    // If the given path is absolute, joining drops the preset folder, so the same path is merely
    // tested a second time.
    const fs::path preset = preset_dir / given;
    if (fs::is_regular_file(preset, ec)) {
        fs::path absolute = fs::absolute(preset, ec);
        // Here "." and ".." are removed from the text of the path alone; links are not resolved as
        // they are above.
        if (!ec) return absolute.lexically_normal().string();
    }
    return text;
}

std::string get_product_type_for_api(std::string_view product_type) {
    for (const auto& [word, api_word] : PRODUCT_TYPE_MAPPING)
        if (word == product_type) return std::string(api_word);
    // The comparison is exact, so an unknown or differently spelled word lands here without any
    // message.
    return "55以上";
}

// Checks the required fields of the built-in records only; whether the services are configured is
// not looked at.
bool validate_config(std::ostream& out) {
    struct Required {
        // A reference is enough because the built-in records are static and outlive the table.
        const Json& section;
        const char* key;
        const char* label;
    };
    const Required required[] = {
        {BASIC_INFO(), "shop_name", "店铺名称"},
        {BASIC_INFO(), "product_category", "产品分类"},
        {TEMPLATE_INFO(), "attribute_template", "属性模板"},
        {TEMPLATE_INFO(), "service_template", "服务模板"},
        {TEMPLATE_INFO(), "shipping_template", "运费模板"},
    };
    std::vector<std::string> missing;
    for (const auto& r : required) {
        const Json& v = json::get_or_null(r.section, r.key);
        // A text of nothing but spaces counts as missing too, which the truth test alone need not
        // catch.
        if (!json::truthy(v) || (v.is_string() && text::is_blank(v.get<std::string>()))) missing.emplace_back(r.label);
    }
    if (!missing.empty()) {
        // All missing labels are collected and named in one line, so the user does not have to
        // find them one run at a time.
        out << "⚠️ 以下必填项未配置: " << text::join(missing, ", ") << "\n";
        return false;
    }
    return true;
}

void print_config_summary(std::ostream& out) { print_config_summary(out, service_records()); }

// Takes the service records as an argument, so it can print a set other than the loaded one; the
// other sections come from the built-in records. Service addresses are printed, keys and secrets
// are not.
void print_config_summary(std::ostream& out, const ServiceRecords& records) {
    const std::string rule(60, '=');
    const Json& basic = BASIC_INFO();
    const Json& templates = TEMPLATE_INFO();
    const Json& price = PRICE_INFO();
    const Json& stages = AUTOMATION_STAGES();

    std::string provider = json::get_string(records.imagebed_config, "provider");
    // build_service_records always names a provider, so this fallback serves records put together
    // elsewhere.
    if (text::is_blank(provider)) provider = "legacy";

    out << rule << "\n";
    out << "【API配置】\n";
    out << "  DeepSeek: "
        << (json::truthy(json::get_or_null(records.deepseek_config, "enabled")) ? "✅ 启用" : "❌ 禁用") << "\n";
    out << "  价格计算器地址: " << shown(json::get_or_null(records.tessaly_config, "base_url")) << "\n";
    out << "  图床地址: " << shown(json::get_or_null(records.imagebed_config, "base_url")) << "（" << provider
        << "）\n";
    out << "【基本信息】\n";
    out << "  店铺名称: " << shown(json::get_or_null(basic, "shop_name")) << "\n";
    out << "  产品分类: " << shown(json::get_or_null(basic, "product_category")) << "\n";
    out << "  产品数量: " << json::to_text(json::get_or_null(basic, "product_count")) << "\n";
    out << "  起始位置: " << json::to_text(json::get_or_null(basic, "start_position")) << "\n";
    out << "【模板信息】\n";
    out << "  属性模板: " << shown(json::get_or_null(templates, "attribute_template")) << "\n";
    out << "  服务模板: " << shown(json::get_or_null(templates, "service_template")) << "\n";
    out << "  运费模板: " << shown(json::get_or_null(templates, "shipping_template")) << "\n";
    out << "【价格信息】\n";
    out << "  汇率: " << json::to_text(json::get_or_null(price, "exchange_rate")) << "\n";
    out << "  利润率: " << json::to_text(json::get_or_null(price, "profit_rate")) << "%\n";
    out << "  折扣: " << json::to_text(json::get_or_null(price, "discount")) << "%\n";
    out << "  产品类型: " << json::to_text(json::get_or_null(price, "product_type")) << "\n";
    out << "【自动化阶段】\n";
    int enabled = 0;
    // Counted in a pass of its own because the total is printed ahead of the names.
    for (const Json& stage : stages)
        if (json::truthy(json::get_or_null(stage, "enabled"))) ++enabled;
    out << "  已启用阶段: " << enabled << "/" << stages.size() << "\n";
    for (const Json& stage : stages)
        if (json::truthy(json::get_or_null(stage, "enabled")))
            out << "  ✅ " << json::get_string(stage, "name") << "\n";
    out << rule << "\n";
}

// The result is that of validate_config alone: an empty service address shows up in the summary
// but does not make the check fail.
bool run_config_self_check(std::ostream& out) {
    print_config_summary(out);
    out << "\n【配置验证】\n";
    bool ok = validate_config(out);
    out << (ok ? "✅ 配置验证通过" : "❌ 配置验证失败，请补全必填项") << "\n";
    return ok;
}

// ---- Data folder ----

fs::path get_app_data_dir() { return platform::program_data_dir(); }

// Lies in the same folder as the installation settings by default, but has no environment variable
// to move it.
fs::path get_auth_config_path() { return get_app_data_dir() / "auth_config.json"; }

}  // namespace quorrel::config

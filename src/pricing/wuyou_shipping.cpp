/*
 * Prices a parcel from a channel's tiered table or from a linear fee and rate, and turns goods
 * plus fee into a list price. Tiered parameters come from the run configuration if they fit the
 * configured channel, otherwise from the JSON cache, otherwise from built-in tables. Calibration
 * runs the other way: it samples prices from the lookup service, fits lines through pairs of them
 * and saves the record under its channel. Loading and saving both pass the file through the same
 * migration, so the rest of the code sees a single layout. Writers take the process mutex first,
 * then the file lock, and only then read the store.
 */
#include "pricing/wuyou_shipping.h"

#include "foundation/config.h"
#include "foundation/http_client.h"
#include "foundation/text_util.h"
#include "pricing/money.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorrel::pricing {

namespace {

// Every weight named in a fit during calibration has to be in this list, because the lookup by
// weight there gives 0.0 for one that is not, and a line would then be drawn through a price of
// zero.
constexpr std::array<int, 9> SAMPLE_WEIGHTS_G = {50, 150, 200, 300, 500, 1000, 2000, 2500, 3000};
// Has to stay readable by parse_wuyou_calibrated_at, which tries this same layout first; a stamp
// it cannot read makes a record count as stale.
constexpr std::string_view TIME_FORMAT = "%Y-%m-%d %H:%M:%S";

// A missing key, a null and a blank text all come out as "", so callers need a single test for
// "not set". Numbers come out as their text.
std::string text_of(const Json& config, std::string_view key) {
    const Json& v = json::get_or_null(config, key);
    if (v.is_null()) return "";
    return text::trim(json::to_text(v));
}

std::chrono::system_clock::time_point now_of(const WuyouEnv& env) {
    return env.now ? env.now() : std::chrono::system_clock::now();
}

// Written in local time, and parse_wuyou_calibrated_at reads it back with mktime, which also takes
// local time; changing one side alone would shift the age of each record by the zone offset.
std::string format_local(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, std::string(TIME_FORMAT).c_str(), &tm);
    return buf;
}

fs::path cache_file_of(const WuyouEnv& env) {
    return env.cache_file.empty() ? get_wuyou_calibration_path() : env.cache_file;
}

// Loading, saving and the freshness check all pass the channel through here, so a blank channel
// and the default channel share one cache entry.
std::string channel_or_default(std::string_view channel) {
    std::string c = text::trim(channel);
    return c.empty() ? std::string(WUYOU_CALIBRATE_DEFAULT_CHANNEL) : c;
}

std::vector<WuyouSegment> segments_of(const std::array<WuyouSegment, 3>& table) {
    return {table.begin(), table.end()};
}

// UTF-8 code points of the text; false when a byte sequence is not valid UTF-8, where `out`
// then holds U+FFFD in its place.
bool decode_utf8(std::string_view s, std::u32string& out) {
    bool valid = true;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int len = 0;
        char32_t cp = 0;
        // The lead byte gives the length and its payload bits. C0 and C1 are left out because they
        // could start only overlong forms, and F5 and above because they would pass U+10FFFF; such
        // bytes keep len 0 and fail the next test.
        if (b < 0x80) { len = 1; cp = b; }
        else if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; }
        else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; }
        // A sequence cut off by the end of the text fails here, before any byte past the end is
        // read.
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (c & 0x3F);
        }
        // Rejects values written with more bytes than needed, surrogates and values beyond
        // Unicode. For example E0 80 80 decodes to 0, which is below 0x800, so it is invalid
        // although its continuation bytes look right.
        if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        // Decoding resumes one byte further on, not after the announced length, so a damaged
        // character does not swallow its neighbours: E4 followed by "A" and the end gives U+FFFD
        // and then "A".
        if (!ok) {
            valid = false;
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return valid;
}

// Valid text is returned byte for byte; the rebuilt copy is needed only when something was
// replaced. It lets a reply with a few damaged bytes still reach the JSON parser as valid UTF-8.
std::string utf8_with_replacement(std::string_view s) {
    std::u32string cps;
    if (decode_utf8(s, cps)) return std::string(s);
    std::string out;
    for (char32_t cp : cps) text::append_utf8(out, cp);
    return out;
}

// Scheme, host and port of an address ("https://host:8443/path" -> "https://host:8443").
std::string origin_of(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    // The search starts behind "://", otherwise the slashes of the scheme itself would be taken
    // for the start of the path.
    const auto path = url.find_first_of("/?#", scheme_end + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

// An exclusive advisory lock on "<cache file>.lock", held by the writer across its
// read-modify-write so that programs sharing the data folder keep each other's channels.
class CacheFileLock {
public:
    // The lock sits on a file of its own because saving replaces the cache file: a lock held on
    // the old file would not stop a program that opens the new one.
    explicit CacheFileLock(const fs::path& cache_file) {
        const fs::path lock_file = cache_file.string() + ".lock";
        fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            // Waiting for the lock can be interrupted by a signal; only that case is tried again.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~CacheFileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    // A copy would close the same descriptor twice and release the lock while the other object
    // still counts on it.
    CacheFileLock(const CacheFileLock&) = delete;
    CacheFileLock& operator=(const CacheFileLock&) = delete;

private:
    int fd_ = -1;
};

// Writers of this process take turns before taking the file lock.
std::mutex& cache_write_mutex() {
    static std::mutex m;
    return m;
}

// Posts one form and reduces every outcome to a price or a message. The checks run from the
// outside in: address, transport, HTTP status, JSON shape, the service's own error text, and last
// the row for the wanted logistics product.
MoneyResult fetch_price(const http::HttpClient& client, const std::string& url, int weight_g,
                        std::string_view channel, const WuyouEnv& env) {
    const std::string target = _wuyou_logistics_product_for_channel(channel);
    if (url.empty()) return {std::nullopt, "未配置运费查询接口地址（WUYOU_CALIBRATE_CONFIG.base_url）"};
    const std::string origin = origin_of(url);
    http::Request req;
    req.method = "POST";
    req.url = url;
    req.body = wuyou_lookup_body(weight_g, channel);
    req.headers = {
        {"Content-Type", "multipart/form-data; boundary=" + std::string(WUYOU_FORM_BOUNDARY)},
        {"X-Requested-With", "XMLHttpRequest"},
        {"Origin", origin},
        {"Referer", origin + "/web/bestchannel.html"},
        {"User-Agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/147.0.0.0 "
         "Safari/537.36"},
        {"Accept", "application/json, text/javascript, */*; q=0.01"},
    };
    req.timeout = env.timeout;
    req.connect_timeout = env.timeout;
    req.https_only = true;
    // Hands the stop test to the client as well, so that it is not limited to the moments between
    // two lookups.
    req.cancel = env.stopped;
    const http::Response r = client.send(req);
    if (!r.transport_ok()) return {std::nullopt, r.error.empty() ? http::error_kind_name(r.error_kind) : r.error};
    if (!r.ok()) return {std::nullopt, "HTTP " + std::to_string(r.status)};
    std::string parse_error;
    const auto doc = json::parse(utf8_with_replacement(r.body), &parse_error);
    if (!doc) return {std::nullopt, "响应不是 JSON: " + parse_error};
    if (!doc->is_object()) return {std::nullopt, "响应不是 JSON 对象"};
    // The service can report an error inside a successful HTTP reply, so this text is read before
    // any rows. A blank errmsg counts as no error.
    const Json& errmsg = json::get_or_null(*doc, "errmsg");
    if (!errmsg.is_null()) {
        const std::string msg = text::trim(json::to_text(errmsg));
        if (!msg.empty()) return {std::nullopt, msg};
    }
    const Json& rows = json::get_or_null(json::get_or_null(*doc, "data"), "dataList");
    if (rows.is_array()) {
        for (const Json& row : rows) {
            // Rows are arrays with the product name first and the price second; anything of
            // another shape is passed over and does not fail the lookup.
            if (!row.is_array() || row.empty()) continue;
            // The name may arrive with its UTF-8 bytes read as single characters, so it is
            // repaired before the comparison; without that the Chinese product name would not
            // match.
            const std::string name = text::trim(_fix_mojibake_text(row[0].is_null() ? "" : json::to_text(row[0])));
            if (name != target) continue;
            // The first row with the wanted name decides. A missing, unreadable or zero price
            // there means no quote for this weight, and must not enter a fit as a real price of 0.
            const auto price = row.size() > 1 ? to_decimal(row[1]) : std::nullopt;
            if (!price || *price == 0.0) return {std::nullopt, std::to_string(weight_g) + "g 无俄罗斯报价"};
            return {*price, ""};
        }
    }
    return {std::nullopt, "响应中未找到「" + target + "」"};
}

}  // namespace

// ---- Channels ----

const std::vector<std::pair<std::string, std::string>>& WUYOU_TIER_CHANNEL_OPTIONS() {
    // Built once on first use and then kept, so the returned reference stays valid for callers
    // such as the value set below.
    static const auto options = [] {
        std::vector<std::pair<std::string, std::string>> out;
        // Each group has room for five channels and pads with blanks, so the loop stops at count:
        // 5 + 4 + 3 gives 12 options and no empty channel value.
        for (const auto& g : WUYOU_TIER_CHANNEL_GROUPS)
            for (std::size_t i = 0; i < g.count; ++i)
                out.emplace_back(std::string(g.group) + " · " + std::string(g.channels[i].label),
                                 std::string(g.channels[i].value));
        return out;
    }();
    return options;
}

const std::set<std::string, std::less<>>& WUYOU_TIER_CHANNEL_API_VALUES() {
    static const auto values = [] {
        std::set<std::string, std::less<>> out;
        for (const auto& [label, value] : WUYOU_TIER_CHANNEL_OPTIONS()) out.insert(value);
        return out;
    }();
    return values;
}

// Accepts a base with trailing slashes and one that already ends in the fixed path, so "host//"
// and "host" give the same endpoint and the path is not added twice. An empty result makes
// fetch_price answer with a message instead of sending.
std::string WUYOU_CALIBRATE_API_URL() {
    std::string base = json::get_string(config::WUYOU_CALIBRATE_CONFIG(), "base_url");
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return "";
    if (base.ends_with(WUYOU_CALIBRATE_API_PATH)) return base;
    return base + std::string(WUYOU_CALIBRATE_API_PATH);
}

// ---- Records ----

Json WuyouRuCalibration::to_json() const {
    Json rows = Json::array();
    // The order within a row, bound, fee, rate, is what from_json and _parse_wuyou_channel_params
    // read by position.
    for (const auto& s : segments) rows.push_back(Json::array({s.max_g, s.reg, s.rate}));
    Json out = Json::object();
    out["segments"] = std::move(rows);
    out["heavy_reg"] = heavy_reg ? Json(*heavy_reg) : Json();
    out["heavy_rate"] = heavy_rate ? Json(*heavy_rate) : Json();
    out["heavy_min_kg"] = heavy_min_kg ? Json(*heavy_min_kg) : Json();
    out["source"] = source;
    out["calibrated_at"] = calibrated_at;
    out["channel"] = channel;
    // Left out when empty; from_json turns the missing key back into an empty string, so nothing
    // is lost.
    if (!logistics_product.empty()) out["logistics_product"] = logistics_product;
    if (sample_500g) out["sample_500g"] = *sample_500g;
    return out;
}

// Segments are taken whole or not at all: one short row or one value that is not a number rejects
// the record, since a table with a gap would price some weights from the wrong row. The heavy
// values may be absent, as the fee calculation has constants for them.
std::optional<WuyouRuCalibration> WuyouRuCalibration::from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const Json& rows = json::get_or_null(value, "segments");
    if (!rows.is_array() || rows.empty()) return std::nullopt;
    WuyouRuCalibration r;
    for (const Json& row : rows) {
        if (!row.is_array() || row.size() < 3) return std::nullopt;
        const auto a = to_decimal(row[0]), b = to_decimal(row[1]), c = to_decimal(row[2]);
        if (!a || !b || !c) return std::nullopt;
        r.segments.push_back({*a, *b, *c});
    }
    r.heavy_reg = to_decimal(json::get_or_null(value, "heavy_reg"));
    r.heavy_rate = to_decimal(json::get_or_null(value, "heavy_rate"));
    r.heavy_min_kg = to_decimal(json::get_or_null(value, "heavy_min_kg"));
    r.source = text_of(value, "source");
    r.calibrated_at = text_of(value, "calibrated_at");
    r.channel = text_of(value, "channel");
    r.logistics_product = text_of(value, "logistics_product");
    r.sample_500g = to_decimal(json::get_or_null(value, "sample_500g"));
    return r;
}

WuyouRuCalibration _builtin_wuyou_ru_params() { return _wuyou_channel_builtin(WUYOU_CALIBRATE_DEFAULT_CHANNEL); }

fs::path get_wuyou_calibration_path() { return config::get_app_data_dir() / std::string(WUYOU_CALIBRATION_FILENAME); }

std::string resolve_wuyou_tier_channel(const Json& config) {
    std::string channel = text_of(config, FREE_WUYOU_TIER_CHANNEL);
    // Old values are translated before the membership test because they are not among the current
    // ones; tested first, a saved "_含电类-售价2-5美元" would drop to the default channel instead of
    // becoming "_内置电池-售价2-5美元".
    for (const auto& [old_value, current] : WUYOU_TIER_CHANNEL_LEGACY_MAP) {
        if (channel == old_value) {
            channel = std::string(current);
            break;
        }
    }
    if (WUYOU_TIER_CHANNEL_API_VALUES().contains(channel)) return channel;
    return std::string(WUYOU_TIER_CHANNEL_DEFAULT);
}

// Matches the current channel values by prefix. The older "_含电" spellings do not match, so a
// stored setting has to go through resolve_wuyou_tier_channel first.
bool _is_wuyou_battery_channel(std::string_view channel) {
    const std::string c = text::trim(channel);
    return c.starts_with("_内置电池") || c == "__内置电池渠道";
}

bool _is_wuyou_liquid_channel(std::string_view channel) {
    const std::string c = text::trim(channel);
    return text::contains(c, "液体粉末膏状") || text::contains(c, "美容健康类目");
}

// Only liquid channels are quoted under the special product. Battery channels use the standard
// one, although their built-in rates differ from general goods.
std::string _wuyou_logistics_product_for_channel(std::string_view channel) {
    return std::string(_is_wuyou_liquid_channel(channel) ? WUYOU_LOGISTICS_SPECIAL_STANDARD : WUYOU_LOGISTICS_STANDARD);
}

// Picks the table by channel kind and adds heavy values shared by all kinds. The source "builtin"
// and the empty calibration time keep such a record from ever passing as fresh.
WuyouRuCalibration _wuyou_channel_builtin(std::string_view channel) {
    WuyouRuCalibration r;
    r.channel = channel_or_default(channel);
    if (_is_wuyou_battery_channel(r.channel)) {
        r.segments = segments_of(WUYOU_RU_BATTERY_TIERED_SEGMENTS);
        r.logistics_product = _wuyou_logistics_product_for_channel(r.channel);
    } else if (_is_wuyou_liquid_channel(r.channel)) {
        r.segments = segments_of(WUYOU_RU_LIQUID_TIERED_SEGMENTS);
        r.logistics_product = _wuyou_logistics_product_for_channel(r.channel);
    } else {
        r.segments = segments_of(WUYOU_RU_TIERED_SEGMENTS);
    }
    r.heavy_reg = WUYOU_RU_HEAVY_REGISTRATION_FEE_CNY;
    r.heavy_rate = WUYOU_RU_HEAVY_RATE_CNY_PER_KG;
    r.heavy_min_kg = WUYOU_RU_HEAVY_MIN_CHARGEABLE_KG;
    r.source = "builtin";
    return r;
}

// Reads one cache entry and returns either a complete record or the complete fallback. Segments
// from the entry are not combined with a fallback for a broken heavy value, so one unreadable
// number discards the calibrated segments too.
WuyouRuCalibration _parse_wuyou_channel_params(const Json& data, std::string_view channel,
                                               const std::optional<WuyouRuCalibration>& builtin) {
    const WuyouRuCalibration fallback = builtin ? *builtin : _wuyou_channel_builtin(channel);
    if (!data.is_object()) return fallback;
    const Json& rows = json::get_or_null(data, "segments");
    if (!rows.is_array() || rows.empty()) return fallback;
    WuyouRuCalibration r;
    for (const Json& row : rows) {
        if (!row.is_array() || row.size() < 3) return fallback;
        const auto a = to_decimal(row[0]), b = to_decimal(row[1]), c = to_decimal(row[2]);
        if (!a || !b || !c) return fallback;
        r.segments.push_back({*a, *b, *c});
    }
    // Separates a missing key from a bad one: a missing key takes the fallback value and succeeds,
    // while a key whose value is not a number makes the whole record fall back.
    auto heavy = [&](std::string_view key, const std::optional<double>& fb, std::optional<double>& out) {
        if (!data.contains(std::string(key))) {
            out = fb;
            return true;
        }
        out = to_decimal(data.at(std::string(key)));
        return out.has_value();
    };
    if (!heavy("heavy_reg", fallback.heavy_reg, r.heavy_reg) || !heavy("heavy_rate", fallback.heavy_rate, r.heavy_rate) ||
        !heavy("heavy_min_kg", fallback.heavy_min_kg, r.heavy_min_kg))
        return fallback;
    r.calibrated_at = text_of(data, "calibrated_at");
    r.source = text::to_lower(text_of(data, "source"));
    // An unknown or missing source is inferred from the time stamp: with one the record counts as
    // "api", without one as "builtin". This matters because only "api" records can be fresh.
    if (r.source != "api" && r.source != "cache" && r.source != "builtin")
        r.source = r.calibrated_at.empty() ? "builtin" : "api";
    r.channel = text_of(data, "channel");
    if (r.channel.empty()) r.channel = channel_or_default(channel);
    return r;
}

// A file that is absent, unreadable or not a JSON object reads as an empty object, which leads
// load_wuyou_ru_calibration to the built-in table.
Json _load_wuyou_calibration_file(const WuyouEnv& env) {
    auto doc = json::read_file(cache_file_of(env));
    if (!doc || !doc->is_object()) return Json::object();
    return std::move(*doc);
}

// Brings both store layouts to one form. A store with a "channels" object passes unchanged; a
// single record with its segments at the top level is filed under its own channel, or the default
// one if it names none; anything else becomes an empty store. The change is in memory and reaches
// the disk with the next save.
Json _migrate_wuyou_calibration_store(const Json& data) {
    if (data.is_object() && json::get_or_null(data, "channels").is_object()) return data;
    Json out = Json::object();
    out["channels"] = Json::object();
    if (data.is_object()) {
        const Json& rows = json::get_or_null(data, "segments");
        if (rows.is_array() && !rows.empty()) {
            std::string channel = text_of(data, "channel");
            if (channel.empty()) channel = std::string(WUYOU_CALIBRATE_DEFAULT_CHANNEL);
            out["channels"][channel] = data;
        }
    }
    return out;
}

WuyouRuCalibration load_wuyou_ru_calibration(std::string_view channel, const WuyouEnv& env) {
    const std::string c = channel_or_default(channel);
    const Json store = _migrate_wuyou_calibration_store(_load_wuyou_calibration_file(env));
    // The migration guarantees the "channels" key, which this line needs because a const store
    // cannot create it on access.
    const Json& entry = json::get_or_null(store["channels"], c);
    const Json& rows = json::get_or_null(entry, "segments");
    const WuyouRuCalibration builtin = _wuyou_channel_builtin(c);
    if (entry.is_object() && rows.is_array() && !rows.empty()) return _parse_wuyou_channel_params(entry, c, builtin);
    return builtin;
}

std::optional<std::chrono::system_clock::time_point> parse_wuyou_calibrated_at(std::string_view raw) {
    const std::string text = text::trim(raw);
    if (text.empty()) return std::nullopt;
    // Tried from the most to the least detailed. The whole text has to be used up, so a stamp
    // without seconds fails the first layout and matches the second, and a bare date means local
    // midnight.
    for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
        // Cleared for each layout, so that fields filled by a failed attempt do not leak into the
        // next.
        std::tm tm{};
        const char* end = ::strptime(text.c_str(), format, &tm);
        if (end == nullptr || *end != '\0') continue;
        // Lets mktime work out whether daylight saving applied on that date; the zero left by the
        // initialiser would claim it did not.
        tm.tm_isdst = -1;
        const std::time_t t = std::mktime(&tm);
        if (t == static_cast<std::time_t>(-1)) continue;
        // The clock counts nanoseconds: a time past about the year 2262 does not fit in it.
        constexpr std::time_t kClockLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
        if (t > kClockLimit || t < -kClockLimit) continue;
        return std::chrono::system_clock::from_time_t(t);
    }
    return std::nullopt;
}

bool wuyou_ru_calibration_is_fresh(const std::optional<WuyouRuCalibration>& params, std::optional<int> interval_days,
                                   std::string_view channel, const WuyouEnv& env) {
    // No interval means the standard three days; a negative one is treated as 0.
    const int days = interval_days ? std::max(0, *interval_days) : WUYOU_CALIBRATE_INTERVAL_DAYS;
    const std::string c = channel_or_default(channel);
    const WuyouRuCalibration record = params ? *params : load_wuyou_ru_calibration(c, env);
    const std::string record_channel = text::trim(record.channel);
    // A record made for another channel says nothing about this one, however recent it is. A
    // record that names no channel is accepted.
    if (!record_channel.empty() && record_channel != c) return false;
    if (text::to_lower(text::trim(record.source)) != "api") return false;
    const auto at = parse_wuyou_calibrated_at(record.calibrated_at);
    if (!at) return false;
    // The limit is inclusive: with the standard interval a record exactly 72 hours old is still
    // fresh.
    return now_of(env) - *at <= std::chrono::hours(24) * days;
}

std::optional<std::string> save_wuyou_ru_calibration(const WuyouRuCalibration& params, const WuyouEnv& env) {
    const std::string channel = channel_or_default(params.channel);
    Json rows = Json::array();
    for (const auto& s : params.segments) rows.push_back(Json::array({s.max_g, s.reg, s.rate}));
    Json entry = Json::object();
    entry["segments"] = std::move(rows);
    // Absent heavy values are stored as the constants the calculation would use anyway, so a saved
    // entry always has all three keys.
    entry["heavy_reg"] = params.heavy_reg.value_or(WUYOU_RU_HEAVY_REGISTRATION_FEE_CNY);
    entry["heavy_rate"] = params.heavy_rate.value_or(WUYOU_RU_HEAVY_RATE_CNY_PER_KG);
    entry["heavy_min_kg"] = params.heavy_min_kg.value_or(WUYOU_RU_HEAVY_MIN_CHARGEABLE_KG);
    entry["calibrated_at"] = params.calibrated_at.empty() ? format_local(now_of(env)) : params.calibrated_at;
    entry["channel"] = channel;
    std::string source = text::to_lower(text::trim(params.source));
    entry["source"] = source.empty() ? "api" : source;

    const fs::path file = cache_file_of(env);
    // The entry is already complete at this point, so the locks cover only the read, the change
    // and the write. Both are released on return, the file lock first.
    std::lock_guard guard(cache_write_mutex());
    CacheFileLock lock(file);
    // The store has to be read after the lock is taken. Read earlier, it could miss a channel
    // another program saved in the meantime, and the write below would erase that channel.
    Json store = _migrate_wuyou_calibration_store(_load_wuyou_calibration_file(env));
    store["channels"][channel] = std::move(entry);
    std::string error;
    if (!json::write_file_atomic(file, store, &error, 2))
        return error.empty() ? "无法写入 " + file.string() : error;
    return std::nullopt;
}

// Parameters carried in the configuration win over the cache, but only if they name no channel or
// the configured one; after a change of channel, the old channel's table must not price the new
// one.
WuyouRuCalibration get_wuyou_ru_tier_params(const Json& config, const WuyouEnv& env) {
    const std::string channel = resolve_wuyou_tier_channel(config);
    if (auto given = WuyouRuCalibration::from_json(json::get_or_null(config, "_wuyou_ru_params"))) {
        const std::string c = text::trim(given->channel);
        if (c.empty() || c == channel) return *given;
    }
    return load_wuyou_ru_calibration(channel, env);
}

// Below the last bound the fee is registration plus weight times rate of one segment. With the
// built-in general table 0.1 kg costs 17 + 0.1 × 81 = 25.10 and 0.2 kg costs 19 + 0.2 × 81 =
// 35.20. A negative weight is priced as 0 kg.
double calculate_wuyou_standard_shipping_cny_tiered(double weight_kg, const std::optional<WuyouRuCalibration>& params) {
    const WuyouRuCalibration p = params ? *params : _builtin_wuyou_ru_params();
    const std::vector<WuyouSegment> segments =
        p.segments.empty() ? segments_of(WUYOU_RU_TIERED_SEGMENTS) : p.segments;
    const double w = std::max(0.0, weight_kg);
    const double g = w * 1000.0;
    // The first segment whose bound reaches the weight wins, so the bounds must ascend. The small
    // tolerance keeps a parcel exactly on a bound in its lower segment when the conversion to
    // grams comes out a hair too high.
    for (const auto& s : segments)
        if (g <= s.max_g + 1e-9) return round_decimals(s.reg + w * s.rate, 2);
    // Heavier parcels are charged for at least the minimum weight. With the constants 2.2 kg
    // counts as 2.5 kg and costs 23 + 2.5 × 148 = 393.00, while 3 kg costs 23 + 3 × 148 = 467.00.
    const double chargeable = std::max(w, p.heavy_min_kg.value_or(WUYOU_RU_HEAVY_MIN_CHARGEABLE_KG));
    return round_decimals(p.heavy_reg.value_or(WUYOU_RU_HEAVY_REGISTRATION_FEE_CNY) +
                              chargeable * p.heavy_rate.value_or(WUYOU_RU_HEAVY_RATE_CNY_PER_KG),
                          2);
}

// One fee and one rate for all weights, without segments or a heavy minimum: 0.5 kg at the
// standard values costs 20 + 0.5 × 83 = 61.50.
double calculate_wuyou_standard_shipping_cny(double weight_kg, std::optional<double> registration_fee,
                                             std::optional<double> rate_per_kg) {
    const double reg = registration_fee.value_or(WUYOU_STANDARD_REGISTRATION_FEE_CNY);
    const double rate = rate_per_kg.value_or(WUYOU_STANDARD_RATE_CNY_PER_KG);
    return round_decimals(reg + std::max(0.0, weight_kg) * rate, 2);
}

std::pair<double, double> resolve_wuyou_shipping_fees(const Json& config) {
    return {config::parse_config_float(Json(text_of(config, "free_wuyou_registration_fee")),
                                       WUYOU_STANDARD_REGISTRATION_FEE_CNY),
            config::parse_config_float(Json(text_of(config, "free_wuyou_rate_per_kg")), WUYOU_STANDARD_RATE_CNY_PER_KG)};
}

// Only "linear", in any letter case, selects the linear fee; a missing, blank or unknown setting
// means tiered.
std::string resolve_wuyou_fee_mode(const Json& config) {
    return text::to_lower(text_of(config, "free_wuyou_fee_mode")) == FREE_WUYOU_FEE_MODE_LINEAR
               ? std::string(FREE_WUYOU_FEE_MODE_LINEAR)
               : std::string(FREE_WUYOU_FEE_MODE_TIERED);
}

std::string resolve_free_price_formula(const Json& config) {
    return text::to_lower(text_of(config, "free_price_formula")) == FREE_PRICE_FORMULA_SHIPPING_COMMISSION_ONLY
               ? std::string(FREE_PRICE_FORMULA_SHIPPING_COMMISSION_ONLY)
               : std::string(FREE_PRICE_FORMULA_SHIPPING_IN_MARGIN);
}

// The linear branch does not touch the cache. The tiered branch reads the file on each call unless
// the configuration carries matching parameters, which matters when many parcels are priced in a
// row.
double resolve_wuyou_shipping_fee_cny(double weight_kg, const Json& config, const WuyouEnv& env) {
    if (resolve_wuyou_fee_mode(config) == FREE_WUYOU_FEE_MODE_LINEAR) {
        const auto [reg, rate] = resolve_wuyou_shipping_fees(config);
        return calculate_wuyou_standard_shipping_cny(weight_kg, reg, rate);
    }
    return calculate_wuyou_standard_shipping_cny_tiered(weight_kg, get_wuyou_ru_tier_params(config, env));
}

// Undoes UTF-8 that was read one byte per character: "Ã©" holds the code points C3 and A9, which
// as bytes are the UTF-8 form of "é". Text that does not fit this pattern comes back unchanged, so
// correct names can be passed through as well.
std::string _fix_mojibake_text(std::string_view s) {
    if (s.empty()) return "";
    std::u32string cps;
    if (!decode_utf8(s, cps)) return std::string(s);
    std::string bytes;
    for (char32_t cp : cps) {
        // A character beyond one byte cannot come from that misreading, so the text is already
        // correct; proper Chinese leaves here.
        if (cp >= 0x100) return std::string(s);
        bytes += static_cast<char>(cp);
    }
    std::u32string repaired;
    // The bytes must form valid UTF-8 to count as a repair. A genuine "é" gives the lone byte E9,
    // which does not, and is kept as it was.
    if (!decode_utf8(bytes, repaired)) return std::string(s);
    return bytes;
}

std::string wuyou_lookup_body(int weight_g, std::string_view channel) {
    const std::array<std::pair<std::string_view, std::string>, 7> fields = {{
        {"channelFrom", "1"},
        {"txtOnlineChannel", std::string(channel)},
        {"txtchannelPricefile", ""},
        {"txtWeight", std::to_string(weight_g)},
        {"valChang", "0"},
        {"valKuan", "0"},
        {"valGao", "0"},
    }};
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--" + std::string(WUYOU_FORM_BOUNDARY) + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n";
        body += value + "\r\n";
    }
    // The closing delimiter carries two extra dashes; the boundary has to be the same one that
    // fetch_price names in its Content-Type header.
    body += "--" + std::string(WUYOU_FORM_BOUNDARY) + "--\r\n";
    return body;
}

// Builds a client for this one lookup, whereas calibration shares one client among all its
// samples.
MoneyResult _fetch_wuyou_standard_ru_price(int weight_g, std::string_view channel, const WuyouEnv& env) {
    http::ClientOptions options;
    options.ca_bundle = env.ca_bundle;
    const http::HttpClient client(options);
    return fetch_price(client, env.api_url.empty() ? WUYOU_CALIBRATE_API_URL() : env.api_url, weight_g, channel, env);
}

// Solves price = registration + rate × kg for two samples. For 21.05 at 50 g and 29.15 at 150 g
// the rate is 8.10 / 0.1 = 81, and the registration fee is 21.05 − 81 × 0.05 = 17.
std::optional<std::pair<double, double>> _fit_linear_reg_rate(double w1_g, double p1, double w2_g, double p2) {
    const double kg1 = w1_g / 1000.0, kg2 = w2_g / 1000.0;
    if (std::fabs(kg2 - kg1) < 1e-12) return std::nullopt;
    const double rate = (p2 - p1) / (kg2 - kg1);
    // Uses the unrounded rate, so the rounding error of the rate is not carried into the fee.
    const double reg = p1 - rate * kg1;
    return std::pair{round_decimals(reg, 4), round_decimals(rate, 4)};
}

// Collects all samples before fitting anything and saves only a complete record, so a failed
// lookup or a stop leaves the cached channel as it was.
CalibrationResult calibrate_wuyou_ru_shipping_from_api(std::string_view channel_arg, const WuyouEnv& env) {
    const std::string channel = channel_or_default(channel_arg);
    auto fail = [](const std::string& why) { return CalibrationResult{false, "校准失败: " + why, std::nullopt}; };
    http::ClientOptions options;
    options.ca_bundle = env.ca_bundle;
    const http::HttpClient client(options);
    const std::string url = env.api_url.empty() ? WUYOU_CALIBRATE_API_URL() : env.api_url;

    std::array<double, SAMPLE_WEIGHTS_G.size()> price{};
    for (std::size_t i = 0; i < SAMPLE_WEIGHTS_G.size(); ++i) {
        if (env.stopped && env.stopped()) return fail("运行已停止");
        const MoneyResult r = fetch_price(client, url, SAMPLE_WEIGHTS_G[i], channel, env);
        // Asked again after the lookup, so that a stop during the request is reported as a stop
        // and not as the error of a broken-off transfer.
        if (env.stopped && env.stopped()) return fail("运行已停止");
        if (!r.value) return fail(r.error);
        price[i] = *r.value;
    }
    auto at = [&](int weight_g) {
        for (std::size_t i = 0; i < SAMPLE_WEIGHTS_G.size(); ++i)
            if (SAMPLE_WEIGHTS_G[i] == weight_g) return price[i];
        return 0.0;
    };
    auto fit = [&](int w1, int w2) {
        auto line = _fit_linear_reg_rate(w1, at(w1), w2, at(w2));
        if (!line) throw std::runtime_error("校准采样点重量相同");
        return *line;
    };
    WuyouRuCalibration r;
    try {
        // Both samples of a pair lie in the same weight tier, since a line across a tier boundary
        // would mix two tariffs. The heavy pair starts at 2500 g, the minimum chargeable weight,
        // so neither of its samples is rounded up to it.
        const auto s1 = fit(50, 150);
        const auto s2 = fit(200, 300);
        auto s3 = fit(500, 1000);
        const auto heavy = fit(2500, 3000);
        // The 2000 g sample tests the third line at its far end. A line of 20 + 83 per kg predicts
        // 186.00; if the service quotes 188.00, the gap of 2 exceeds 1.0 and the line is refitted
        // through 500 g and 2000 g, giving about 19.33 + 84.33 per kg.
        const double predicted = round_decimals(s3.first + s3.second * 2.0, 2);
        if (std::fabs(predicted - at(2000)) > 1.0) s3 = fit(500, 2000);
        r.segments = {{150, s1.first, s1.second}, {300, s2.first, s2.second}, {2000, s3.first, s3.second}};
        r.heavy_reg = heavy.first;
        r.heavy_rate = heavy.second;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // The minimum weight is not measured by the samples; it stays at the constant.
    r.heavy_min_kg = WUYOU_RU_HEAVY_MIN_CHARGEABLE_KG;
    r.source = "api";
    // Stamped before saving, so the cache and the returned record carry the same time.
    r.calibrated_at = format_local(now_of(env));
    r.channel = channel;
    r.logistics_product = _wuyou_logistics_product_for_channel(channel);
    r.sample_500g = at(500);
    // A record that cannot be written fails the calibration, even though all prices were fetched.
    if (auto error = save_wuyou_ru_calibration(r, env)) return fail(*error);
    auto f = [](double v) { return format_decimals(v, 2); };
    const std::string message = "校准成功（" + r.calibrated_at + "）· " + r.logistics_product + " · 500g俄价=" +
                                f(at(500)) + " · 段1 " + f(r.segments[0].reg) + "+" + f(r.segments[0].rate) +
                                "/kg · 段3 " + f(r.segments[2].reg) + "+" + f(r.segments[2].rate) + "/kg · 大件 " +
                                f(*r.heavy_reg) + "+" + f(*r.heavy_rate) + "/kg";
    return {true, message, r};
}

// Divides costs by the share of the price left after profit and commissions, then by the share
// left after the discount. Take goods 20, shipping 30, profit 0.30, commissions 0.08 each and
// discount 0.50: with shipping in the margin the price is 50 / 0.54 / 0.5 = 185.19; with
// commission only on shipping it is (20 / 0.54 + 30 / 0.84) / 0.5 = 145.50.
MoneyResult calculate_free_shipping_final_price(double purchase_price, double shipping_fee, double profit_rate,
                                                double platform_rate, double alliance_rate, double discount_rate,
                                                std::string_view formula_arg) {
    std::string formula = text::to_lower(text::trim(formula_arg));
    if (formula.empty()) formula = std::string(FREE_PRICE_FORMULA_SHIPPING_IN_MARGIN);
    const double goods = std::max(0.0, purchase_price);
    const double ship = std::max(0.0, shipping_fee);
    const double den1 = 1.0 - profit_rate - platform_rate - alliance_rate;
    if (den1 <= 0) return {std::nullopt, "公式分母1<=0，请检查利润率/平台佣金/联盟佣金"};
    double den2 = 1.0 - discount_rate;
    // A discount rate of 1 or more would divide by zero or turn the price negative, so the price
    // is then left without a discount.
    if (den2 <= 0) den2 = 1.0;
    double price = 0;
    if (formula == FREE_PRICE_FORMULA_SHIPPING_COMMISSION_ONLY) {
        const double den_ship = 1.0 - platform_rate - alliance_rate;
        // This denominator equals den1 plus the profit rate, so after the check above it can fail
        // only with a negative profit rate.
        if (den_ship <= 0) return {std::nullopt, "运费佣金分母<=0，请检查平台/联盟佣金"};
        price = (goods / den1 + ship / den_ship) / den2;
    } else {
        // Any formula text other than the commission-only one ends up here, including unknown
        // names.
        price = (goods + ship) / den1 / den2;
    }
    return {round_decimals(price, 2), ""};
}

}  // namespace quorrel::pricing

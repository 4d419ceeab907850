// SKU codes of the module: the user's code format (prefix, middle and suffix segments), the
// default code bodies, unique builds against the daily registry, and the single form's code box.
#include "sku/sku_module.h"

#include "engine/dynamic_value.h"
#include "foundation/automation_aborted.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <stdexcept>

namespace quorrel::sku {

using engine::LogLevel;

namespace {

const char* const kSingleFormCodeLabel = "无SKU SKU编码";

}  // namespace

bool SkuModule::_sku_code_value_platform_valid(const std::string& v) { return codes::value_platform_valid(v); }
bool SkuModule::_sku_code_original_platform_ok(const std::string& v) { return codes::original_platform_ok(v); }
std::string SkuModule::_sanitize_original_sku_code(const std::string& raw, int max_len) {
    return codes::sanitize(raw, max_len);
}
bool SkuModule::_sku_code_looks_platform_prefill(const std::string& v) { return codes::looks_platform_prefill(v); }
std::string SkuModule::_mechanical_shorten_sku_code(const std::string& c, int max_len) {
    return codes::mechanical_shorten(c, max_len);
}
std::vector<std::string> SkuModule::_ensure_unique_sku_codes(const std::vector<std::string>& c, int max_len) {
    return codes::ensure_unique(c, max_len);
}

// A blank setting counts as the original mode here, while codes::gen_mode_is_original alone
// answers false for it.
bool SkuModule::_sku_code_gen_uses_original() {
    const std::string v = e_._resolve_config_value_str("sku_code_gen_mode");
    return text::is_blank(v) || codes::gen_mode_is_original(v);
}

// ---------------------------------------------------------------- format

std::string SkuModule::_sku_fmt_type(const std::string& part) {
    return codes::normalise_segment_type(part, e_._resolve_config_value_str("sku_fmt_" + part + "_type"));
}

// Reads the digit count of a random segment. A missing or non-whole value such as 6.5 yields the
// fallback; a whole one is clamped, so -3 becomes 0, which drops the segment, and 30 becomes 20,
// which the allocator narrows again to 12.
int SkuModule::_sku_fmt_random_digits(const std::string& part, int fallback) {
    const std::string raw = text::trim(e_._resolve_config_value_str("sku_fmt_" + part + "_rand_len"));
    if (raw.empty()) return fallback;
    const auto n = engine::value::to_number(Json(raw));
    if (!n || *n != static_cast<double>(static_cast<long long>(*n))) return fallback;
    return static_cast<int>(std::clamp<double>(*n, 0, 20));
}

// An unrecognised type still counts as configured, since the normaliser hands it back as text. Its
// segment then stays empty, and the assembler may end up at the default body.
bool SkuModule::_sku_format_custom_configured() {
    for (const char* part : {"prefix", "middle", "suffix"})
        if (!_sku_fmt_type(part).empty()) return true;
    return false;
}

std::pair<std::string, std::string> SkuModule::_sku_code_date_time_parts() {
    const auto s = codes::local_stamp(e_.clock().wall_time());
    return {s.mmdd, s.hhmm};
}

// An unknown type, or a timestamp outside the middle, gives an empty string rather than an error.
// A random segment records its digits in the registry, so the call has an effect even if the text
// is discarded.
std::string SkuModule::_sku_fmt_segment_text(const std::string& part, bool single_form) {
    const std::string type = _sku_fmt_type(part);
    const auto [mmdd, hhmm] = _sku_code_date_time_parts();
    if (type == "fixed") return text::trim(e_._resolve_config_value_str("sku_fmt_" + part + "_fixed"));
    if (type == "random") {
        // Without a configured length, a random middle in a table row gets 8 digits; the other
        // segments, and the middle in the single form, get 0 and are left out.
        const int n = _sku_fmt_random_digits(part, (!single_form && part == "middle") ? 8 : 0);
        return n <= 0 ? "" : _sku_allocate_unique_random_digits(n);
    }
    if (type == "date_mmdd") return mmdd;
    if (type == "time_hhmm") return hhmm;
    if (type == "timestamp" && part == "middle") return mmdd + hhmm;
    return "";
}

// The single form relies on the minute: prefix "AB" at 14:05 on 12 March gives "AB03121405". Table
// rows built in one minute would then share a body, so they take 8 random digits, with mmdd
// standing in for an empty prefix.
std::string SkuModule::_sku_default_code_body(bool single_form) {
    const std::string prefix = text::trim(e_._resolve_config_value_str("sku_prefix"));
    const auto [mmdd, hhmm] = _sku_code_date_time_parts();
    if (single_form) return text::char_prefix(prefix + mmdd + hhmm, codes::CODE_MAX_LEN);
    const std::string digits = _sku_allocate_unique_random_digits(8);
    return text::char_prefix((prefix.empty() ? mmdd : prefix) + digits, codes::CODE_MAX_LEN);
}

std::string SkuModule::_assemble_sku_code_string(bool single_form) {
    // A lambda, because for table rows the default body draws digits from the registry and should
    // do so only when it is needed.
    const auto fallback = [&] { return codes::sanitize(_sku_default_code_body(single_form)); };
    if (!_sku_format_custom_configured()) return fallback();
    std::string code;
    for (const char* part : {"prefix", "middle", "suffix"}) code += _sku_fmt_segment_text(part, single_form);
    code = codes::sanitize(code);
    return code.empty() ? fallback() : code;
}

// ---------------------------------------------------------------- daily registry

std::filesystem::path SkuModule::_sku_daily_used_registry_path() {
    // The registry sits beside the persisted configuration file when that directory exists,
    // otherwise in the working directory. The error_code overloads let a failed lookup end in the
    // fallback instead of an exception.
    std::filesystem::path dir;
    const std::string cfg = text::trim(e_._config_persist_path);
    if (!cfg.empty()) {
        std::error_code ec;
        const auto parent = std::filesystem::absolute(cfg, ec).parent_path();
        if (!ec && std::filesystem::is_directory(parent, ec)) dir = parent;
    }
    if (dir.empty()) {
        std::error_code ec;
        dir = std::filesystem::current_path(ec);
    }
    return dir / codes::REGISTRY_FILE_NAME;
}

void SkuModule::_sku_ensure_daily_uniqueness_loaded() {
    registry_.ensure_loaded(_sku_daily_used_registry_path(), codes::local_stamp(e_.clock().wall_time()).day);
}

// Opens its own transaction, which merely nests when a build already holds one. It throws when
// every number of that length is used today; the transaction's destructor still runs then and
// releases the lock.
std::string SkuModule::_sku_allocate_unique_random_digits(int length) {
    codes::DailyRegistry::Transaction tx(registry_, _sku_daily_used_registry_path(),
                                         codes::local_stamp(e_.clock().wall_time()).day);
    std::string s = codes::allocate_unique_digits(tx.use(), length, digits_);
    tx.changed();
    return s;
}

void SkuModule::_sku_record_daily_codes(const std::vector<std::string>& list) {
    codes::DailyRegistry::Transaction tx(registry_, _sku_daily_used_registry_path(),
                                         codes::local_stamp(e_.clock().wall_time()).day);
    for (const auto& c : list)
        if (!text::is_blank(c)) tx.use().codes.insert(text::trim(c));
    tx.changed();
}

std::string SkuModule::_build_sku_code_from_format(bool single_form, int /*row_index*/) {
    // The whole build holds the registry lock, so that the code chosen is free in the file too.
    codes::DailyRegistry::Transaction tx(registry_, _sku_daily_used_registry_path(),
                                         codes::local_stamp(e_.clock().wall_time()).day);
    // Each try assembles again, so random segments draw fresh digits. A format of fixed and time
    // segments repeats itself within the minute, uses up the tries and reaches the numbered suffix
    // below.
    for (int i = 0; i < codes::FORMAT_UNIQUE_TRIES; ++i) {
        const std::string code = _assemble_sku_code_string(single_form);
        if (code.empty()) continue;
        // The insert is test and reservation in one step: second is false when the code is already
        // taken today.
        if (tx.use().codes.insert(code).second) {
            tx.changed();
            return code;
        }
    }
    // The number goes on the same base each time: "AB03121405" gives "AB031214051", then
    // "AB031214052", if the length limit leaves room.
    const std::string base = _assemble_sku_code_string(single_form);
    for (int n = 1;; ++n) {
        const std::string cand = codes::with_numeric_suffix(base, n, codes::CODE_MAX_LEN);
        if (tx.use().codes.insert(cand).second) {
            tx.changed();
            return cand;
        }
    }
}

// ---------------------------------------------------------------- table rows and the single form

bool SkuModule::_sku_code_row_needs_custom_fill(const std::string& value) {
    const std::string v = text::trim(value);
    if (v.empty() || !codes::value_platform_valid(v) || codes::looks_platform_prefill(v)) return true;
    std::string hint;
    try {
        // The prefix tells whether a valid value follows the user's format: with "AB", the value
        // "AB-7" stays and "XY-7" is refilled. The format's prefix segment is asked first,
        // sku_prefix second.
        if (_sku_format_custom_configured()) hint = _sku_fmt_segment_text("prefix", false);
        if (hint.empty()) hint = text::trim(e_._resolve_config_value_str("sku_prefix"));
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception&) {
        hint.clear();
    }
    return !hint.empty() && v.rfind(hint, 0) != 0;
}

std::string SkuModule::_build_no_sku_sku_code_value() { return _build_sku_code_from_format(true); }

// Tries the located input first; if that is missing, blank or throws an ordinary exception, the
// page script has a go. An empty result makes the fill method build a new code.
std::string SkuModule::_read_no_sku_sku_code_value() {
    if (e_.driver() == nullptr) return "";
    try {
        const auto el = _find_first_visible_input_by_xpaths(_no_sku_sku_code_input_xpaths());
        if (!el.empty()) {
            const auto v = el.property("value");
            if (v && !text::is_blank(engine::value::text(*v))) return text::trim(engine::value::text(*v));
        }
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception&) {
    }
    // Whitespace is stripped from label text, so "SKU 编码" matches too. Blocks are tried in
    // document order, passing over those whose input is absent, nearly zero in size or empty.
    static const char* const kReadJs = R"JS(
try {
  var blocks = document.querySelectorAll('.ant-form-item, [class*="form-item"], [class*="row"], [class*="flex"]');
  for (var i = 0; i < blocks.length; i++) {
    var b = blocks[i], hit = false;
    var labels = b.querySelectorAll('label, .label, span, div');
    for (var j = 0; j < labels.length && !hit; j++) {
      var t = (labels[j].textContent || '').replace(/\s+/g, '');
      if (t.indexOf('SKU编码') >= 0 || t.indexOf('商品编码') >= 0 || t.indexOf('产品编码') >= 0) hit = true;
    }
    if (!hit) continue;
    var el = b.querySelector('input.ant-input[type="text"]:not(.input-number-input)') ||
             b.querySelector('input.ant-input[type="text"], input.ant-input.w-250');
    if (!el) continue;
    var r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2) continue;
    var v = String(el.value || '').trim();
    if (v) return v;
  }
  return '';
} catch (e) { return ''; }
)JS";
    const auto r = page_script(kReadJs);
    return r ? text::trim(engine::value::text(*r)) : "";
}

bool SkuModule::_run_no_sku_sku_code_fill(double wait) {
    if (e_.driver() == nullptr) {
        e_.log("❌ 无SKU SKU编码：浏览器未就绪", LogLevel::Error);
        return false;
    }
    // Both flags are set only after a successful write, so a failed one leaves them as they were.
    const auto write = [&](const std::string& code) {
        const bool ok = _fill_no_sku_visible_input(code, _no_sku_sku_code_input_xpaths(), kSingleFormCodeLabel, wait);
        if (ok) {
            e_._sku_code_gen_completed = true;
            e_._sku_code_gen_attempted = true;
        }
        return ok;
    };
    const std::string existing = _read_no_sku_sku_code_value();
    if (!existing.empty()) {
        if (!_sku_code_gen_uses_original()) {
            e_.log("⏭️ 无SKU SKU编码已有值「" + existing + "」，跳过", LogLevel::Info);
            e_._sku_code_gen_completed = true;
            return true;
        }
        if (codes::original_platform_ok(existing)) {
            e_.log("⏭️ 无SKU SKU编码已符合规则「" + existing + "」，跳过", LogLevel::Info);
            e_._sku_code_gen_completed = true;
            return true;
        }
        // Cleaning drops disallowed characters: "红色 A-1" becomes "A-1" and is written. If nothing
        // remains, the check fails and control reaches the new build at the end.
        const std::string cleaned = codes::sanitize(existing);
        if (codes::original_platform_ok(cleaned)) {
            e_.log("✏️ 无SKU 原编码「" + existing + "」→「" + cleaned + "」", LogLevel::Info);
            return write(cleaned);
        }
        e_.log("ℹ️ 无SKU 原编码「" + existing + "」整理后为空，改用随机格式", LogLevel::Info);
    }
    return write(_build_no_sku_sku_code_value());
}

}  // namespace quorrel::sku

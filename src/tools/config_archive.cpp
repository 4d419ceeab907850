/*
 * Writes a settings record as readable text or plain JSON, and reads such text back into a record.
 * The build functions take the record from extract_engine_config_dict, which drops secret-bearing
 * names, and hand it to the two formatters, which cut at a cap. The reader needs the whole JSON
 * block, so a text that was cut can no longer be read back.
 */
#include "tools/config_archive.h"

#include "tools/bug_report.h"

#include "engine/automation_engine.h"
#include "foundation/config.h"
#include "foundation/text_util.h"
#include "platform/platform.h"

#include <ctime>

namespace quorrel::tools {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string strip_text(std::string_view text) {
    std::string s = text::trim(text);
    // A loop, because trimming after one byte-order mark can bring another to the front.
    while (s.compare(0, kBom.size(), kBom) == 0) {
        s.erase(0, kBom.size());
        s = text::trim(s);
    }
    return s;
}

std::optional<Json> as_object(std::string_view text) {
    auto parsed = json::parse(text);
    // Valid JSON such as 5 or [1] counts as no result, so the reader moves on to its next attempt.
    if (parsed && parsed->is_object()) return parsed;
    return std::nullopt;
}

std::string cut_to(const std::string& text, int cap, std::string_view tail) {
    cap = effective_cap(cap);
    if (text::char_length(text) <= static_cast<size_t>(cap)) return text;
    // effective_cap makes the cap at least 1000, so at least 920 characters are kept. The 80 held
    // back leave room for the tail.
    return text::char_prefix(text, static_cast<size_t>(cap - 80)) + std::string(tail);
}

}  // namespace

std::string local_time_text(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    // strftime returns 0 when the result does not fit the buffer, which gives an empty text.
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

Json extract_engine_config_dict(const engine::AutomationEngine* engine, const std::filesystem::path& config_dir) {
    try {
        // An archive leaves the settings' home (failure bundles, bug reports, exports): settings
        // that may carry a secret stay behind.
        if (engine && engine->config.is_object() && !engine->config.empty())
            return without_secret_settings(engine->config);
        // Reached also when an engine is given but its settings are empty or not an object.
        const auto dir = config_dir.empty() ? platform::program_data_dir() : config_dir;
        auto stored = json::read_file(dir / "user_config.json");
        if (stored && stored->is_object()) return without_secret_settings(*stored);
    } catch (const std::exception&) {
    }
    return Json::object();
}

std::string config_archive_text_of(const Json& record, const std::string& shop_name, int cap) {
    std::vector<std::string> lines{std::string(CONFIG_ARCHIVE_TITLE), "导出时间: " + local_time_text("%Y-%m-%d %H:%M:%S"),
                                   "软件版本: " + std::string(config::APP_VERSION)};
    const std::string shop = text::trim(shop_name);
    if (!shop.empty()) lines.push_back("店铺: " + shop);
    lines.emplace_back();
    // The marker must come right before the JSON, because the reader parses all that follows it as
    // one object.
    lines.emplace_back(CONFIG_ARCHIVE_JSON_MARKER);
    lines.push_back(json::dump(record.is_object() ? record : Json::object(), 2));
    return cut_to(text::join(lines, "\n"), cap, CONFIG_ARCHIVE_CUT_MARKER);
}

std::string config_archive_json_text_of(const Json& record, int cap, int indent) {
    return cut_to(json::dump(record.is_object() ? record : Json::object(), indent), cap, "\n");
}

std::string build_config_archive_text(const engine::AutomationEngine* engine, int cap,
                                      const std::filesystem::path& config_dir) {
    std::string shop;
    // The shop name comes from the engine alone, even when the settings are then read from the
    // file.
    if (engine && engine->config.is_object()) shop = json::to_text(json::get_or_null(engine->config, "shop_name"));
    if (shop == "None") shop.clear();
    return config_archive_text_of(extract_engine_config_dict(engine, config_dir), shop, cap);
}

std::string build_config_archive_json_text(const engine::AutomationEngine* engine, int cap, int indent,
                                           const std::filesystem::path& config_dir) {
    return config_archive_json_text_of(extract_engine_config_dict(engine, config_dir), cap, indent);
}

std::optional<Json> parse_config_archive_text(std::string_view input, std::string* error) {
    const std::string s = strip_text(input);
    if (s.empty()) return Json::object();

    if (auto whole = as_object(s)) return whole;

    // Tried before the brace search because the header may hold braces of its own, for example in
    // a shop name, and those would spoil the stretch.
    if (auto pos = s.find(CONFIG_ARCHIVE_JSON_MARKER); pos != std::string::npos) {
        const std::string rest = text::trim(std::string_view(s).substr(pos + CONFIG_ARCHIVE_JSON_MARKER.size()));
        if (auto block = as_object(rest)) return block;
    }

    // Text such as note {"a":1} end gives {"a":1}. Two objects side by side fail, since the
    // stretch spans both.
    const auto open = s.find('{');
    const auto close = s.rfind('}');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        if (auto block = as_object(std::string_view(s).substr(open, close - open + 1))) return block;
    }

    // error is written only here; a successful read leaves it as it was.
    if (error) *error = std::string(CONFIG_ARCHIVE_PARSE_ERROR);
    return std::nullopt;
}

}  // namespace quorrel::tools

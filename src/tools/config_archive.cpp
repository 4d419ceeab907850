#include "tools/config_archive.h"

#include "foundation/text_util.h"

namespace quorrel::tools {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string strip_text(std::string_view text) {
    std::string s = text::trim(text);
    while (s.compare(0, kBom.size(), kBom) == 0) {
        s.erase(0, kBom.size());
        s = text::trim(s);
    }
    return s;
}

std::optional<Json> as_object(std::string_view text) {
    auto parsed = json::parse(text);
    if (parsed && parsed->is_object()) return parsed;
    return std::nullopt;
}

}  // namespace

std::optional<Json> parse_config_archive_text(std::string_view input, std::string* error) {
    const std::string s = strip_text(input);
    if (s.empty()) return Json::object();

    if (auto whole = as_object(s)) return whole;

    if (auto pos = s.find(CONFIG_ARCHIVE_JSON_MARKER); pos != std::string::npos) {
        const std::string rest = text::trim(std::string_view(s).substr(pos + CONFIG_ARCHIVE_JSON_MARKER.size()));
        if (auto block = as_object(rest)) return block;
    }

    const auto open = s.find('{');
    const auto close = s.rfind('}');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        if (auto block = as_object(std::string_view(s).substr(open, close - open + 1))) return block;
    }

    if (error) *error = std::string(CONFIG_ARCHIVE_PARSE_ERROR);
    return std::nullopt;
}

}  // namespace quorrel::tools

#pragma once
// Names and small texts shared by the packaging, size and out-of-range sources.
#include <optional>
#include <string>

namespace quorrel::sku::sku_text {

// The three package dimensions in the order the page lists them.
inline constexpr const char* kAxes[3] = {"长", "宽", "高"};

// A value for a log line: the text, or a dash when missing or empty.
inline std::string or_dash(const std::optional<std::string>& v) { return v && !v->empty() ? *v : "—"; }

}  // namespace quorrel::sku::sku_text

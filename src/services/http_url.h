#pragma once
// Normalising picture addresses taken from pages and service replies.
#include <string>
#include <string_view>

namespace quorrel::services {

// Trims the text; an empty text or a "data:" URI (any letter case) comes back trimmed; a
// protocol-relative address ("//host/...") gets "https:" in front; anything else comes back
// trimmed and unchanged.
std::string ensure_absolute_http_url(std::string_view text);

// True when the text starts with "http://" or "https://" exactly (lower case), the test the
// image code applies after ensure_absolute_http_url.
bool has_http_scheme(std::string_view text);

}  // namespace quorrel::services

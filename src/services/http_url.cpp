/*
 * Completes protocol-relative picture addresses and tests for a web scheme, as plain string work
 * without any URL parsing.
 */
#include "services/http_url.h"

#include "foundation/text_util.h"

namespace quorrel::services {

std::string ensure_absolute_http_url(std::string_view text) {
    std::string s = text::trim(text);
    if (s.empty()) return s;
    if (s.size() >= 5) {
        std::string head = s.substr(0, 5);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head == "data:") return s;
    }
    // rfind with position 0 only tries the start of the string, making it a prefix test.
    if (s.rfind("//", 0) == 0) return "https:" + s;
    return s;
}

bool has_http_scheme(std::string_view text) {
    return text.substr(0, 7) == "http://" || text.substr(0, 8) == "https://";
}

}  // namespace quorrel::services

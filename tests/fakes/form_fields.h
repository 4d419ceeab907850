#pragma once
// Reading an application/x-www-form-urlencoded body as the fake services receive it.
#include "foundation/text_util.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::test {

// '+' as a space, %XX as its byte.
inline std::string form_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The body's fields in order, names and values decoded.
inline std::vector<std::pair<std::string, std::string>> parse_form(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& pair : text::split(body, "&")) {
        const size_t eq = pair.find('=');
        fields.emplace_back(form_decode(pair.substr(0, eq)), eq == std::string::npos ? "" : form_decode(pair.substr(eq + 1)));
    }
    return fields;
}

}  // namespace quorrel::test

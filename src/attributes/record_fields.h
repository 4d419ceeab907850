#pragma once
// Field reads of the records that the page scripts of this module return: a missing field, a
// record that is not an object or a field of another type reads as false / empty.
#include "foundation/json_util.h"

#include <string>

namespace quorrel::attributes {

inline bool flag_of(const Json& rec, const char* key) {
    if (!rec.is_object()) return false;
    auto it = rec.find(key);
    return it != rec.end() && json::truthy(*it);
}

inline std::string text_of(const Json& rec, const char* key) {
    if (!rec.is_object()) return "";
    auto it = rec.find(key);
    return it != rec.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace quorrel::attributes

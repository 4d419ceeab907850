#pragma once
// JSON records and documents. Records keep their key order (ordered_json).
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace quorrel {

using Json = nlohmann::ordered_json;

namespace json {

// JSON truthiness: false, null, 0, an empty text, an empty array and an empty object are false;
// every other value is true.
bool truthy(const Json& v);

// The value's text form as settings read it: a text as it is, true/false as "True"/"False",
// null as "None", numbers in their shortest form (7.0 as "7.0"), containers as compact JSON.
std::string to_text(const Json& v);

// UTF-8 text with non-ASCII characters kept; indent 2 unless told. Invalid UTF-8 in texts is
// replaced rather than thrown on.
std::string dump(const Json& v, int indent = 2);

// Parses text; none (with the reason in *error) when it is not valid JSON.
std::optional<Json> parse(std::string_view text, std::string* error = nullptr);
// Reads and parses a file; none when missing, unreadable or invalid (reason in *error).
std::optional<Json> read_file(const std::filesystem::path& file, std::string* error = nullptr);

// Writes text through a temporary file in the same folder, flushed to disk, then renamed over
// the target, so that readers see the old or the new content and never a part.
bool write_text_atomic(const std::filesystem::path& file, std::string_view content,
                       std::string* error = nullptr);
// dump() of the value, written atomically, with a final newline.
bool write_file_atomic(const std::filesystem::path& file, const Json& value, std::string* error = nullptr,
                       int indent = 2);

// Lookup helpers that never throw: the key's value when the object holds it, else the fallback.
const Json& get_or_null(const Json& obj, std::string_view key);
std::string get_string(const Json& obj, std::string_view key, std::string_view fallback = "");

}  // namespace json
}  // namespace quorrel

#pragma once
// JSON records and documents. Records keep their key order (ordered_json).
#include "platform/json_reader.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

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

// Every JSON text the program reads goes through parse_or_throw() or parse(): nesting deeper
// than MAX_DEPTH arrays and objects is refused while parsing, and wide objects parse in linear
// time (platform/json_reader.h).
inline constexpr std::size_t MAX_DEPTH = platform::JSON_MAX_DEPTH;

// Parses text; throws Json::parse_error for bad syntax and platform::JsonTooDeep (its message
// is too_deep_error()) for nesting past MAX_DEPTH.
Json parse_or_throw(std::string_view text);
// Parses text; none (with the reason in *error) when it is not valid JSON or nested too deep.
std::optional<Json> parse(std::string_view text, std::string* error = nullptr);
// The reason parse() gives for input nested deeper than MAX_DEPTH.
std::string too_deep_error();
// Reads and parses a file; none when missing, unreadable or invalid (reason in *error).
std::optional<Json> read_file(const std::filesystem::path& file, std::string* error = nullptr);

// Writes text through a temporary file in the same folder, flushed to disk, then renamed over
// the target, so that readers see the old or the new content and never a part.
bool write_text_atomic(const std::filesystem::path& file, std::string_view content,
                       std::string* error = nullptr);
// dump() of the value, written atomically, with a final newline.
bool write_file_atomic(const std::filesystem::path& file, const Json& value, std::string* error = nullptr,
                       int indent = 2);

// Builds an object member by member in linear time (an ordered object's own operator[] and
// find() look at its members one by one). Members keep the order in which they were first
// set; setting a key again replaces its value in place.
class ObjectBuilder {
public:
    ObjectBuilder() = default;
    // Starts from the members of an object; any other value starts an empty object.
    explicit ObjectBuilder(Json start);
    // The member's value, added as null when absent. Valid until the next member is added.
    Json& operator[](const std::string& key);
    // The member's value, or null when absent. Valid until the next member is added.
    Json* find(const std::string& key);
    // The object built; the builder is left empty.
    Json take();

private:
    Json object_ = Json::object();
    std::unordered_map<std::string, std::size_t> index_;
};

// Removes, in one pass, every member of an object for which drop(key, value) is true; the
// others keep their order. Anything that is not an object is left alone.
void erase_members_if(Json& object, const std::function<bool(const std::string&, const Json&)>& drop);

// Lookup helpers that never throw: the key's value when the object holds it, else the fallback.
const Json& get_or_null(const Json& obj, std::string_view key);
std::string get_string(const Json& obj, std::string_view key, std::string_view fallback = "");

}  // namespace json
}  // namespace quorrel

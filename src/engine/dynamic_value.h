#pragma once
// Rules for the loosely typed values of settings, step records and product records: truth,
// text form, whole numbers and switch words.
#include "foundation/json_util.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorrel::engine::value {

// JSON truthiness: false, null, 0, "", [] and {} are false; everything else is true (the text
// "false" included).
inline bool truthy(const Json& v) { return json::truthy(v); }

// The text form of a value: a text as it is, true/false as "True"/"False", null as "None",
// whole numbers as digits, other numbers in their shortest form (1.5 as "1.5", 7.0 as "7.0").
inline std::string text(const Json& v) { return json::to_text(v); }

// A setting's value as the lookup hands it out: absent or null gives "", anything else its
// text form, trimmed.
std::string setting_text(const Json* v);
std::string setting_text(const Json& v);

// Reads a text as a whole number: blanks around it are allowed, an optional sign, then digits
// only ("4", " -2 ", "+7"). "2.5", "abc", "" and "1e3" are not whole numbers; *error then says
// why in the user's language.
std::optional<long long> parse_whole_number(std::string_view text, std::string* error = nullptr);

// A value as a whole number: true/false as 1/0, whole numbers as they are, other numbers cut
// toward zero (4.7 -> 4, -4.7 -> -4), texts by parse_whole_number. null, containers, NaN and
// infinities are not whole numbers.
std::optional<long long> to_whole_number(const Json& v, std::string* error = nullptr);

// A value as a decimal number: numbers and booleans as they are, texts trimmed and read in
// full ("1.5", " 2 "); none for anything else.
std::optional<double> to_number(const Json& v);

// The module-level switch test used by several subsystems: true exactly for true, a number equal
// to 1, and the texts "1", "true", "True", "yes", "on", "Yes", "On" (no trimming, no other
// capitalisation).
bool config_bool_on(const Json& v);

// A switch word: the trimmed text "1", or true/yes/on in any capitalisation.
bool switch_text_on(std::string_view text);

}  // namespace quorrel::engine::value

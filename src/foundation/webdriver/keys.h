#pragma once
// The special keys of WebDriver key input (code points of the private use area that the driver
// turns into key presses), as UTF-8 texts that can be mixed with ordinary characters in
// Element::send_keys and in key actions.
#include <initializer_list>
#include <string>
#include <string_view>

namespace quorrel::webdriver::keys {

inline constexpr std::string_view Null = "\uE000";  // releases held modifiers in send_keys
inline constexpr std::string_view Cancel = "\uE001";
inline constexpr std::string_view Help = "\uE002";
inline constexpr std::string_view Backspace = "\uE003";
inline constexpr std::string_view Tab = "\uE004";
inline constexpr std::string_view Clear = "\uE005";
inline constexpr std::string_view Return = "\uE006";
inline constexpr std::string_view Enter = "\uE007";
inline constexpr std::string_view Shift = "\uE008";
inline constexpr std::string_view Control = "\uE009";
inline constexpr std::string_view Alt = "\uE00A";
inline constexpr std::string_view Pause = "\uE00B";
inline constexpr std::string_view Escape = "\uE00C";
inline constexpr std::string_view Space = "\uE00D";
inline constexpr std::string_view PageUp = "\uE00E";
inline constexpr std::string_view PageDown = "\uE00F";
inline constexpr std::string_view End = "\uE010";
inline constexpr std::string_view Home = "\uE011";
inline constexpr std::string_view ArrowLeft = "\uE012";
inline constexpr std::string_view ArrowUp = "\uE013";
inline constexpr std::string_view ArrowRight = "\uE014";
inline constexpr std::string_view ArrowDown = "\uE015";
inline constexpr std::string_view Insert = "\uE016";
inline constexpr std::string_view Delete = "\uE017";
inline constexpr std::string_view F1 = "\uE031";
inline constexpr std::string_view F5 = "\uE035";
inline constexpr std::string_view F12 = "\uE03C";
inline constexpr std::string_view Meta = "\uE03D";

// The keys pressed together: modifiers stay held until the trailing Null releases them, e.g.
// chord({Control, "a"}) selects all in an input.
inline std::string chord(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out += p;
    out += Null;
    return out;
}

// Control+A as one chord (select all in the focused field).
inline std::string select_all() { return chord({Control, "a"}); }
// Select all, then Backspace: empties a field by keyboard, as a user would.
inline std::string select_all_and_delete() { return select_all() + std::string(Backspace); }

}  // namespace quorrel::webdriver::keys

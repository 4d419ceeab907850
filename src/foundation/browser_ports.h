#pragma once
// Browser ports: three separate Chrome profiles of the program, each with its own folder so
// that several program windows can run side by side with their own Chrome and ERP login.
// The chosen port is remembered in browser_port.json; both live in the browser-state folder.
#include "foundation/json_util.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quorrel {

inline constexpr int BROWSER_PORT_COUNT = 3;
inline constexpr std::string_view BROWSER_PORT_STATE_NAME = "browser_port.json";
inline constexpr std::string_view SESSION_FILE_NAME = ".smt_browser_session.json";
inline constexpr std::string_view PROFILE_DIR_NAME_PORT1 = "chrome_profile";
inline constexpr std::string_view PROFILE_DIR_PREFIX_PORT_N = "chrome_profile_p";
// Chrome's singleton lock files inside a profile folder.
inline constexpr std::array<std::string_view, 3> CHROME_LOCK_FILE_NAMES = {"SingletonLock", "SingletonCookie",
                                                                          "SingletonSocket"};

// The browser-state folder: the folder of the program file for an installed program (absolute,
// links resolved), the working folder in a development run from the source tree.
std::filesystem::path app_data_dir();

// A value read as a whole number the lenient way: integers, floats without a fraction and
// texts of digits (blanks around allowed, a sign allowed). None for anything else.
std::optional<long long> read_whole_number(const Json& value);

// The profile folder of a port: the port read as a whole number (1 when it is not one) and
// clamped to 1..3; "chrome_profile" for port 1, "chrome_profile_p<n>" otherwise. Not created.
std::filesystem::path profile_dir_for_browser_port(const Json& port);
std::filesystem::path profile_dir_for_browser_port(const Json& port, const std::filesystem::path& data_dir);

// The port saved in browser_port.json; 1 for a missing or unreadable file and for a port that
// is missing, empty, 0, not a whole number or outside 1..3. Never throws.
int load_saved_browser_port();
int load_saved_browser_port(const std::filesystem::path& data_dir);

// Writes {"port": n}; a port outside 1..3 is saved as 1. A write error becomes a diagnostic
// warning and nothing else.
void save_browser_port(int port);
void save_browser_port(int port, const std::filesystem::path& data_dir);

}  // namespace quorrel

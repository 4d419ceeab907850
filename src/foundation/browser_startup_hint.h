#pragma once
// Locating Chrome and ChromeDriver for the start-up and explaining a failed start: the Chrome
// executable for the version probe, the ChromeDriver installed with the program (the first
// driver tier), their version probes and the multi-line hint shown to the user.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorrel::browser_startup {

// The ChromeDriver installed with the program: "chromedriver" in the program's folder, or in
// the working folder when the program runs from the source tree. Not checked for existence.
std::filesystem::path installed_chromedriver_path();

// The first executable file of that name in a folder of PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name);
// The Chrome that ChromeDriver starts when no browser path is set: google-chrome,
// google-chrome-stable, chrome, chromium or chromium-browser on PATH, then Google Chrome's own
// install folder under /opt.
std::optional<std::filesystem::path> find_system_chrome();
// The ChromeDriver start-up uses: the installed one, else chromedriver on PATH.
std::optional<std::filesystem::path> find_chromedriver();

// The first existing file of: the given path (trimmed), CHROME_PATH (trimmed),
// Google/Chrome/Application/chrome.exe under PROGRAMFILES, PROGRAMFILES(X86) and LOCALAPPDATA,
// then the system's Chrome or Chromium (find_system_chrome).
std::optional<std::filesystem::path> resolve_chrome_binary(const std::optional<std::string>& browser_path);

// The first run of four dot-separated numbers in a text.
std::optional<std::string> find_four_part_version(std::string_view output);
// The four-part number after the word "ChromeDriver" and blanks.
std::optional<std::string> find_chromedriver_version(std::string_view output);

// The installed Chrome's version: `--version` of the resolved executable (15 s), else the
// system's own record of the installed Chrome (none on Linux). Never throws.
std::optional<std::string> get_installed_chrome_version(const std::optional<std::string>& browser_path);
// `--version` of the ChromeDriver start-up uses (15 s); none when it is missing or on any error.
std::optional<std::string> get_chromedriver_version();

// The hint text from already probed versions; lines joined by "\n", no break at the end.
std::string format_startup_failure_hint(const std::optional<std::string>& chrome_version,
                                        const std::optional<std::string>& driver_version);
// Probes both versions and formats the hint.
std::string build_startup_failure_hint(const std::optional<std::string>& browser_path);

}  // namespace quorrel::browser_startup

/*
 * Finds the Chrome and ChromeDriver executables, asks each for its version and turns the answers
 * into the hint for a failed start. build_startup_failure_hint drives the whole chain: locate a
 * file, run it with --version, pick the number out of the output, format the text. Each step
 * passes on an empty optional when it finds nothing, and the formatter words the hint according to
 * which versions are present. Both version probes swallow exceptions, so a failed probe shortens
 * the hint instead of hiding it.
 */
#include "foundation/browser_startup_hint.h"

#include "foundation/text_util.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdlib>
#include <regex>
#include <vector>

namespace fs = std::filesystem;

namespace quorrel::browser_startup {

namespace {

// Applies to each probe separately; the hint runs the Chrome and driver probes one after the
// other, so the two waits can add up.
constexpr auto kProbeTimeout = std::chrono::seconds(15);

// The error_code overload turns an unreadable or missing path into false instead of an exception.
bool is_existing_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// "120.0.6099.109" gives "120". Without a dot, find returns npos and substr keeps the whole text.
std::string major_of(const std::string& version) { return version.substr(0, version.find('.')); }

bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    if (!is_existing_file(p)) return false;
    const auto perms = fs::status(p, ec).permissions();
    // One execute bit for owner, group or others is enough; a failed status query counts as not
    // executable.
    return !ec && (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
}

}  // namespace

std::optional<fs::path> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty()) return std::nullopt;
    for (const std::string& dir : text::split(path, ":")) {
        // An empty entry, as in "/usr/bin::/bin", is skipped and not taken as the working folder.
        if (dir.empty()) continue;
        const fs::path p = fs::path(dir) / std::string(name);
        if (is_executable_file(p)) return p;
    }
    return std::nullopt;
}

std::optional<fs::path> find_system_chrome() {
    // The names ChromeDriver itself looks for, Google Chrome before Chromium.
    for (const char* name : {"google-chrome", "google-chrome-stable", "chrome", "chromium", "chromium-browser"}) {
        // The name is the outer loop and the folder the inner one, so google-chrome in the last
        // PATH folder still wins over chromium in the first.
        if (auto p = find_on_path(name)) return p;
    }
    for (const char* fixed : {"/opt/google/chrome/chrome", "/opt/google/chrome/google-chrome"}) {
        if (is_executable_file(fixed)) return fs::path(fixed);
    }
    return std::nullopt;
}

std::optional<fs::path> find_chromedriver() {
    const fs::path installed = installed_chromedriver_path();
    // The installed driver takes precedence as soon as it is a regular file; PATH is searched only
    // when it is absent.
    if (is_existing_file(installed)) return installed;
    return find_on_path("chromedriver");
}

fs::path installed_chromedriver_path() {
    std::error_code ec;
    if (platform::is_development_run()) {
        fs::path cwd = fs::current_path(ec);
        return (ec ? fs::path(".") : cwd) / "chromedriver";
    }
    return platform::executable_dir() / "chromedriver";
}

std::optional<fs::path> resolve_chrome_binary(const std::optional<std::string>& browser_path) {
    // A given path that names no regular file is not an error: the search goes on with CHROME_PATH
    // and the standard locations.
    if (browser_path) {
        fs::path p(text::trim(*browser_path));
        if (is_existing_file(p)) return p;
    }
    if (const char* env = std::getenv("CHROME_PATH")) {
        fs::path p(text::trim(env));
        if (is_existing_file(p)) return p;
    }
    for (const char* var : {"PROGRAMFILES", "PROGRAMFILES(X86)", "LOCALAPPDATA"}) {
        const char* base = std::getenv(var);
        // These variables are normally unset outside Windows, so the loop then falls through to
        // the PATH search.
        if (!base || !*base) continue;
        fs::path p = fs::path(base) / "Google" / "Chrome" / "Application" / "chrome.exe";
        if (is_existing_file(p)) return p;
    }
    return find_system_chrome();
}

std::optional<std::string> find_four_part_version(std::string_view output) {
    // Compiled once, on the first call. The pattern is searched for, not matched in full, so
    // "Google Chrome 120.0.6099.109" yields "120.0.6099.109".
    static const std::regex re(R"((\d+)\.(\d+)\.(\d+)\.(\d+))");
    std::match_results<std::string_view::const_iterator> m;
    if (std::regex_search(output.begin(), output.end(), m, re)) return m.str(0);
    return std::nullopt;
}

std::optional<std::string> find_chromedriver_version(std::string_view output) {
    static const std::regex re(R"(ChromeDriver\s+(\d+\.\d+\.\d+\.\d+))");
    std::match_results<std::string_view::const_iterator> m;
    // Group 1 leaves out the product name, so the result compares directly with the Chrome
    // version.
    if (std::regex_search(output.begin(), output.end(), m, re)) return m.str(1);
    return std::nullopt;
}

std::optional<std::string> get_installed_chrome_version(const std::optional<std::string>& browser_path) {
    try {
        // Each failure here (no executable, no run result, no version in the output) falls through
        // to the system's record below.
        if (auto exe = resolve_chrome_binary(browser_path)) {
            if (auto run = platform::run_captured(*exe, {"--version"}, kProbeTimeout)) {
                if (auto v = find_four_part_version(run->output)) return v;
            }
        }
        if (auto v = platform::recorded_chrome_version()) {
            if (!v->empty()) return v;
        }
    } catch (...) {
    }
    // Also reached after a swallowed exception, so callers see one kind of failure.
    return std::nullopt;
}

std::optional<std::string> get_chromedriver_version() {
    try {
        const auto driver = find_chromedriver();
        if (!driver) return std::nullopt;
        if (auto run = platform::run_captured(*driver, {"--version"}, kProbeTimeout)) {
            // Output without the product name and a four-part number gives none; there is no
            // second source as there is for Chrome.
            return find_chromedriver_version(run->output);
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::string format_startup_failure_hint(const std::optional<std::string>& chrome_version,
                                        const std::optional<std::string>& driver_version) {
    std::vector<std::string> lines = {
        "浏览器启动失败。",
        "",
        "常见原因：",
        "1. 上次打开的 Chrome 未正常关闭（程序已尝试自动清理）",
        "2. Google Chrome 版本过旧，与 ChromeDriver 不兼容",
        "3. 未安装 Google Chrome 或 Chrome 路径配置错误",
    };
    lines.emplace_back("");
    // A missing Chrome gets its own line, while a missing driver version simply leaves its line
    // out.
    if (chrome_version) lines.push_back("当前 Google Chrome 版本：" + *chrome_version);
    else lines.emplace_back("未检测到 Google Chrome，请先安装浏览器。");
    if (driver_version) lines.push_back("当前 ChromeDriver 版本：" + *driver_version);
    if (chrome_version && driver_version) {
        lines.emplace_back("");
        // Only the first number decides: 120.0.6099.109 and 120.0.6099.71 count as matching, 120.x
        // and 119.x do not. The versions are compared as text.
        if (major_of(*chrome_version) != major_of(*driver_version)) {
            lines.emplace_back("⚠️ Chrome 与 ChromeDriver 主版本不一致，极可能导致启动失败。");
            lines.emplace_back(
                "请打开 Chrome → 右上角 ⋮ → 帮助 → 关于 Google Chrome，更新到最新版后重新点击「开始自动化」。");
        } else {
            lines.emplace_back("若仍失败，请同样在 Chrome「关于」页面检查更新，确保浏览器为最新版后重试。");
        }
    } else if (chrome_version) {
        // Without a driver version there is nothing to compare, so the advice is limited to
        // updating Chrome.
        lines.emplace_back("");
        lines.emplace_back("请打开 Chrome → 帮助 → 关于 Google Chrome，检查并更新到最新版后重试。");
    }
    return text::join(lines, "\n");
}

std::string build_startup_failure_hint(const std::optional<std::string>& browser_path) {
    return format_startup_failure_hint(get_installed_chrome_version(browser_path), get_chromedriver_version());
}

}  // namespace quorrel::browser_startup

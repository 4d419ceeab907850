/*
 * Chooses the folders and files that keep the browser ports apart and reads and writes the chosen
 * port. JSON values of loose type go through read_whole_number, and each caller then applies its
 * own range rule: the profile lookup clamps, while the loader falls back to 1. The overloads
 * without a folder pass app_data_dir(), so the saved port and the profile folders share one base.
 */
#include "foundation/browser_ports.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "platform/platform.h"

#include <cmath>
#include <limits>

namespace fs = std::filesystem;

namespace quorrel {

fs::path app_data_dir() {
    // Filesystem errors land in ec instead of being thrown, which matters because
    // load_saved_browser_port() evaluates this call outside its own try block.
    std::error_code ec;
    if (platform::is_development_run()) {
        fs::path cwd = fs::current_path(ec);
        return ec ? fs::path(".") : cwd;
    }
    fs::path dir = platform::executable_dir();
    fs::path resolved = fs::weakly_canonical(dir, ec);
    return ec ? dir : resolved;
}

std::optional<long long> read_whole_number(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            auto u = value.get<std::uint64_t>();
            // Larger unsigned values would not fit the signed result, so they count as unreadable
            // instead of wrapping to a negative number.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
            return static_cast<long long>(u);
        }
        case Json::value_t::number_float: {
            double d = value.get<double>();
            // 3.0 passes and 2.5 does not. The 9e18 bound stays below the long long maximum of
            // about 9.22e18, so the cast below is always defined.
            if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9e18) return std::nullopt;
            return static_cast<long long>(d);
        }
        case Json::value_t::string: {
            std::string t = text::trim(value.get<std::string>());
            if (!text::regex_full_match(t, R"([+-]?[0-9]+)")) return std::nullopt;
            try {
                return std::stoll(t);
            } catch (...) {
                // The pattern limits the characters but not the length, so a digit string too long
                // for long long makes stoll throw and ends here.
                return std::nullopt;
            }
        }
        default: return std::nullopt;
    }
}

static int clamp_port(const Json& port) {
    // Out-of-range numbers move to the nearest end: 7 gives 3 and -2 gives 1, while "abc" takes
    // the default 1.
    long long n = read_whole_number(port).value_or(1);
    if (n < 1) return 1;
    if (n > BROWSER_PORT_COUNT) return BROWSER_PORT_COUNT;
    return static_cast<int>(n);
}

fs::path profile_dir_for_browser_port(const Json& port, const fs::path& data_dir) {
    int n = clamp_port(port);
    if (n == 1) return data_dir / std::string(PROFILE_DIR_NAME_PORT1);
    return data_dir / (std::string(PROFILE_DIR_PREFIX_PORT_N) + std::to_string(n));
}

fs::path profile_dir_for_browser_port(const Json& port) { return profile_dir_for_browser_port(port, app_data_dir()); }

int load_saved_browser_port(const fs::path& data_dir) {
    try {
        auto doc = json::read_file(data_dir / std::string(BROWSER_PORT_STATE_NAME));
        if (!doc || !doc->is_object()) return 1;
        auto n = read_whole_number(json::get_or_null(*doc, "port"));
        // No clamping here, unlike clamp_port: a saved 7 gives port 1, not 3.
        if (!n || *n < 1 || *n > BROWSER_PORT_COUNT) return 1;
        return static_cast<int>(*n);
    } catch (...) {
        return 1;
    }
}

int load_saved_browser_port() { return load_saved_browser_port(app_data_dir()); }

void save_browser_port(int port, const fs::path& data_dir) {
    // Normalising before the write keeps the file within the range the loader accepts.
    if (port < 1 || port > BROWSER_PORT_COUNT) port = 1;
    std::string error;
    Json doc = Json::object();
    doc["port"] = port;
    if (!json::write_file_atomic(data_dir / std::string(BROWSER_PORT_STATE_NAME), doc, &error)) {
        diag::warning("保存浏览器端口失败: " + error);
    }
}

void save_browser_port(int port) { save_browser_port(port, app_data_dir()); }

}  // namespace quorrel

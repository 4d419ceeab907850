/*
 * Opens a folder by finding xdg-open on PATH and starting it detached with the folder as its one
 * argument. Success means that the opener was started, not that a window appeared.
 */
#include "platform/folder_opener.h"

#include "platform/platform.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace quorrel::platform {

namespace fs = std::filesystem;

namespace {

// The program on PATH, as an absolute path; empty when it is not there.
fs::path find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string entries(path);
    std::size_t start = 0;
    while (start <= entries.size()) {
        const std::size_t end = entries.find(':', start);
        const std::string dir = entries.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty and relative entries are passed over, so the current folder never supplies the
        // program. With "/a::/b" only /a and /b are tried, in that order.
        if (!dir.empty()) {
            const fs::path candidate = fs::path(dir) / name;
            std::error_code ec;
            if (candidate.is_absolute() && fs::is_regular_file(candidate, ec)) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

}  // namespace

bool open_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    const fs::path opener = find_on_path("xdg-open");
    if (opener.empty()) return false;
    // The absolute form starts with a slash, so a folder named like an option is still read as a
    // path.
    return start_detached(opener, {fs::absolute(folder, ec).string()}).has_value();
}

}  // namespace quorrel::platform

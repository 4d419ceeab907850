/*
 * Maps the names shown in the config list to documents on disk, lists and seeds those documents,
 * and holds the locked write and delete. The overloads without a folder pass get_configs_dir() to
 * the ones that take one, so a caller can point the whole set at a folder of its own. Writing and
 * deleting share config_document_mutex(), while lookups and listing take no lock and report what
 * is on disk at that moment. Seeding ends in the ordinary locked write, so code that already holds
 * the mutex must not call it.
 */
#include "app/config_files.h"

#include "foundation/config_document_lock.h"
#include "foundation/private_file.h"
#include "foundation/diag_log.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorrel::app {

fs::path get_configs_dir() {
    if (platform::is_development_run()) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        // If the working folder cannot be read, for example because it was deleted, a development
        // run falls through to the executable's folder.
        if (!ec) return cwd;
    }
    return platform::executable_dir();
}

std::optional<std::string> _config_list_name_from_stem(std::string_view stem) {
    constexpr std::string_view kBug = "bug_config_";
    constexpr std::string_view kConfig = "config_";
    // The two prefixes cannot both match one stem, so their order is free. A stem that is just
    // "config_" gives an empty name, not nullopt.
    if (stem.substr(0, kBug.size()) == kBug) return "bug_" + std::string(stem.substr(kBug.size()));
    if (stem.substr(0, kConfig.size()) == kConfig) return std::string(stem.substr(kConfig.size()));
    return std::nullopt;
}

namespace {

bool path_exists(const fs::path& p) {
    // The error_code form keeps an unreadable path from throwing; it counts as absent.
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

fs::path resolve_config_file(const std::optional<std::string>& name, const fs::path& dir) {
    if (!name || name->empty() || *name == DEFAULT_CONFIG_NAME) return dir / DEFAULT_CONFIG_FILE;
    const std::string& n = *name;
    // "bug_17" tries bug_config_17.json, bug_config_17.txt, config_bug_17.json and
    // config_bug_17.txt, then returns config_bug_17.json as the path for a new document. A
    // document that exists only as .txt keeps resolving to that .txt, so saving under its name
    // writes there.
    if (n.compare(0, 4, "bug_") == 0) {
        const std::string id = n.substr(4);
        for (const char* ext : {".json", ".txt"}) {
            fs::path p = dir / ("bug_config_" + id + ext);
            if (path_exists(p)) return p;
        }
    }
    for (const char* ext : {".json", ".txt"}) {
        fs::path p = dir / ("config_" + n + ext);
        if (path_exists(p)) return p;
    }
    return dir / ("config_" + n + ".json");
}

fs::path resolve_config_file(const std::optional<std::string>& name) {
    return resolve_config_file(name, get_configs_dir());
}

fs::path get_config_path(const std::optional<std::string>& name, const fs::path& dir) {
    if (name) return resolve_config_file(name, dir);
    return dir / DEFAULT_CONFIG_FILE;
}

fs::path get_config_path(const std::optional<std::string>& name) { return get_config_path(name, get_configs_dir()); }

std::vector<std::string> list_all_configs(const fs::path& dir) {
    struct Pattern {
        std::string_view prefix;
        std::string_view ext;
    };
    static constexpr Pattern kPatterns[] = {
        {"config_", ".json"}, {"config_", ".txt"}, {"bug_config_", ".json"}, {"bug_config_", ".txt"}};

    std::vector<fs::path> files;
    std::error_code ec;
    // An error while reading the folder ends the walk without throwing; the files gathered up to
    // then are still listed.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_regular_file(ec2)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());

    std::vector<std::string> names;
    for (const auto& pat : kPatterns) {
        for (const auto& f : files) {
            const std::string file_name = f.filename().string();
            // Must come before the suffix test, whose start position is an unsigned subtraction
            // that would wrap for a name shorter than the extension.
            if (file_name.size() < pat.prefix.size() + pat.ext.size()) continue;
            if (file_name.compare(0, pat.prefix.size(), pat.prefix) != 0) continue;
            if (file_name.compare(file_name.size() - pat.ext.size(), pat.ext.size(), pat.ext) != 0) continue;
            auto name = _config_list_name_from_stem(f.stem().string());
            // Several files can give one name: config_a.json and config_a.txt both give "a", and
            // config_bug_1.json gives "bug_1" just as bug_config_1.json does.
            if (name && std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
        }
    }
    // A config_default.json has already put "default" in the list, hence the second condition.
    if (path_exists(dir / DEFAULT_CONFIG_FILE) &&
        std::find(names.begin(), names.end(), DEFAULT_CONFIG_NAME) == names.end()) {
        names.emplace_back(DEFAULT_CONFIG_NAME);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> list_all_configs() { return list_all_configs(get_configs_dir()); }

std::vector<fs::path> default_preset_dirs(const fs::path& configs_dir) {
    std::vector<fs::path> dirs;
    if (!platform::is_development_run()) dirs.push_back(platform::resource_dir());
    dirs.push_back(configs_dir);
    // The program's own folder; in a development run the source tree plays that part.
    dirs.push_back(platform::is_development_run() ? platform::resource_dir() : platform::executable_dir());
    return dirs;
}

bool ensure_default_user_config(const fs::path& dir, const std::vector<fs::path>& preset_dirs) {
    const fs::path target = dir / DEFAULT_CONFIG_FILE;
    {
        std::error_code ec;
        if (fs::exists(target, ec)) {
            // A 2-byte "{}" is seeded over, a 21-byte document is kept. When the size cannot be
            // read, seeding goes ahead.
            const auto size = fs::file_size(target, ec);
            if (!ec && size > SEED_MIN_DOCUMENT_BYTES) return false;
        }
    }
    std::optional<Json> preset;
    for (const auto& d : preset_dirs) {
        const fs::path candidate = d / NEWCOMER_PRESET_FILE;
        if (!path_exists(candidate)) continue;
        // A preset that does not parse is passed over for the next folder. One that parses ends
        // the search, even if it then proves to be empty or no object, and in that case nothing is
        // seeded.
        if (auto doc = json::read_file(candidate)) {
            preset = std::move(doc);
            break;
        }
    }
    if (!preset || !preset->is_object() || preset->empty()) return false;
    (*preset)["_config_name"] = DEFAULT_CONFIG_NAME;
    std::string error;
    if (!write_config_document(target, *preset, &error)) {
        diag::warning("seeding " + target.string() + " failed: " + error);
        return false;
    }
    return true;
}

bool ensure_default_user_config() {
    const fs::path dir = get_configs_dir();
    return ensure_default_user_config(dir, default_preset_dirs(dir));
}

bool write_config_document(const fs::path& file, const Json& document, std::string* error) {
    std::lock_guard<std::mutex> lock(config_document_mutex());
    // A new document is readable by the user only from its first byte on (its temporary file is
    // made so); a replaced one keeps its permissions. No empty placeholder is made first, so a
    // writer stopped at any moment leaves no document or a whole one.
    return json::write_private_text_atomic(file, json::dump(document, 2) + "\n", error);
}

bool remove_config_document(const fs::path& file, std::string* error) {
    std::lock_guard<std::mutex> lock(config_document_mutex());
    std::error_code ec;
    // fs::remove() returns false without an error when there was no file, so false with an
    // untouched *error means that nothing was there to delete.
    const bool removed = fs::remove(file, ec);
    if (ec && error) *error = ec.message();
    return removed && !ec;
}

std::string iso_local_timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The part of the time below one second: 42 microseconds past the second gives 42, printed as
    // ".000042".
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string s = buf;
    if (micros > 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
        s += frac;
    }
    return s;
}

}  // namespace quorrel::app

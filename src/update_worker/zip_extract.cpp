// Unpacking the update package over the install folder.
#include "update_worker/update_worker.h"

#include "platform/platform.h"

#include <QString>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace quorrel::update_worker {

namespace {

std::string lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

std::string last_segment(const std::string& name) {
    auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

std::string open_error_text(int code) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return text;
}

// Reads one entry to its end, handing each block to `sink`; libzip checks the entry's CRC
// when the end is reached. Returns an error text, empty on success.
std::string read_entry(zip_t* za, zip_uint64_t index,
                       const std::function<bool(const char*, size_t)>& sink) {
    ZipFileHandle file(zip_fopen_index(za, index, 0));
    if (!file) return zip_strerror(za);
    std::vector<char> buf(1 << 16);
    while (true) {
        zip_int64_t n = zip_fread(file.get(), buf.data(), buf.size());
        if (n < 0) return zip_error_strerror(zip_file_get_error(file.get()));
        if (n == 0) break;
        if (!sink(buf.data(), static_cast<size_t>(n))) return "write error";
    }
    zip_file_t* raw = file.release();
    if (int rc = zip_fclose(raw); rc != 0) return open_error_text(rc);
    return {};
}

// Permissions of a written file: the archive's Unix mode when it carries one, else those of the
// file it replaces, else plain read-write. Never writable by group or others; the main program
// is always made executable.
fs::perms target_perms(zip_t* za, zip_uint64_t index, const fs::path& target, bool is_main_exe) {
    unsigned mode = 0;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
        mode = (attributes >> 16) & 0777;
    }
    if (mode == 0) {
        std::error_code ec;
        auto st = fs::status(target, ec);
        if (!ec && fs::is_regular_file(st)) mode = static_cast<unsigned>(st.permissions()) & 0777;
    }
    if (mode == 0) mode = 0644;
    mode &= 0755;
    if (is_main_exe) mode |= 0100 | ((mode & 0040) ? 0010 : 0) | ((mode & 0004) ? 0001 : 0);
    return static_cast<fs::perms>(mode);
}

// Why a name inside the install folder cannot be written as a file, or none: a path component
// longer than the file system allows, a path longer than it allows, or a last component that
// names a folder ("." or "..").
std::optional<std::string> unusable_name(const std::string& rest, const fs::path& target,
                                         const platform::FileNameLimits& limits) {
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        if (end - start > limits.name_max)
            return "名称中有一段长 " + std::to_string(end - start) + " 字节，超过文件系统的 " +
                   std::to_string(limits.name_max) + " 字节";
        start = end + 1;
    }
    const std::string last = last_segment(rest);
    if (last == "." || last == "..") return "不是文件名";
    if (target.native().size() >= limits.path_max)
        return "路径长 " + std::to_string(target.native().size()) + " 字节，超过文件系统的 " +
               std::to_string(limits.path_max) + " 字节";
    return std::nullopt;
}

// Why the target cannot be written over what the install folder already holds, or none: a
// folder stands at its place, or a file where one of its folders must go.
std::optional<std::string> blocked_on_disk(const fs::path& target, const fs::path& root) {
    std::error_code ec;
    if (fs::is_directory(target, ec)) return "同名文件夹已存在";
    for (fs::path up = target.parent_path(); up != root && path_inside(up, root); up = up.parent_path()) {
        const auto st = fs::status(up, ec);
        if (fs::exists(st) && !fs::is_directory(st)) return "上级路径 " + up.string() + " 是文件";
    }
    return std::nullopt;
}

// Creates a new, empty file beside the target under a short unique name, whatever the length
// of the target's own name; its path goes to `temp`. Null (errno set) when none can be made.
std::FILE* create_temp_beside(const fs::path& target, fs::path& temp) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = target.parent_path() /
               (".swaplet-" + std::to_string(platform::current_pid()) + "-" + std::to_string(++serial) + ".part");
        if (std::FILE* f = std::fopen(temp.c_str(), "wbx")) return f;  // x: never an existing file
        if (errno != EEXIST) break;
    }
    temp.clear();
    return nullptr;
}

struct PlannedEntry {
    zip_uint64_t index = 0;
    size_t position = 0;  // 1-based place among the file entries
    std::string name;
    fs::path target;
};

}  // namespace

std::string _normalize_zip_name(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::string _resolve_zip_strip_prefix(const std::vector<std::string>& file_entries,
                                      const std::string& main_exe) {
    std::vector<std::string> names;
    names.reserve(file_entries.size());
    for (const auto& n : file_entries) names.push_back(_normalize_zip_name(n));
    const std::string main_name = lower(last_segment(_normalize_zip_name(main_exe)));

    std::vector<std::string> candidates;
    for (const auto& n : names) {
        if (lower(last_segment(n)) != main_name) continue;
        auto slash = n.rfind('/');
        candidates.push_back(slash == std::string::npos ? std::string() : n.substr(0, slash + 1));
    }
    if (!candidates.empty()) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        if (candidates.front().empty()) return {};
        for (const auto& c : candidates) {
            bool all = std::all_of(names.begin(), names.end(),
                                   [&](const std::string& n) { return n.starts_with(c); });
            if (all) return c;
        }
        return candidates.front();
    }

    if (names.empty()) return {};
    std::string top;
    for (const auto& n : names) {
        auto slash = n.find('/');
        if (slash == std::string::npos) return {};
        std::string first = n.substr(0, slash);
        if (top.empty()) top = first;
        else if (first != top) return {};
    }
    return top.empty() ? std::string() : top + "/";
}

bool path_inside(const fs::path& path, const fs::path& dir) {
    auto p = path.lexically_normal();
    auto d = dir.lexically_normal();
    std::vector<fs::path> dparts;
    for (const auto& part : d)
        if (!part.empty()) dparts.push_back(part);
    std::vector<fs::path> pparts;
    for (const auto& part : p)
        if (!part.empty()) pparts.push_back(part);
    if (pparts.size() <= dparts.size()) return false;
    return std::equal(dparts.begin(), dparts.end(), pparts.begin());
}

UpdateWorker::Failure UpdateWorker::_extract_zip(const fs::path& zip_path, const fs::path& install_dir,
                                                 const std::string& main_exe, const StatusFn& status) {
    std::error_code ec;
    fs::create_directories(install_dir, ec);
    if (ec) return "cannot create " + install_dir.string() + ": " + ec.message();
    const fs::path root = fs::weakly_canonical(install_dir, ec);
    if (ec) return "cannot resolve " + install_dir.string() + ": " + ec.message();

    int open_error = 0;
    ZipHandle za(zip_open(zip_path.c_str(), ZIP_RDONLY, &open_error));
    if (!za) return "cannot open the package " + zip_path.string() + ": " + open_error_text(open_error);

    // File entries: no folder entries, no __MACOSX metadata.
    struct Entry {
        zip_uint64_t index;
        std::string name;
    };
    std::vector<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw) return "damaged package " + zip_path.string() + ": " + zip_strerror(za.get());
        std::string name = _normalize_zip_name(raw);
        if (name.ends_with("/") || name.starts_with("__MACOSX") ||
            name.find("/__MACOSX/") != std::string::npos)
            continue;
        entries.push_back({static_cast<zip_uint64_t>(i), std::move(name)});
    }
    const size_t total = std::max<size_t>(entries.size(), 1);

    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    const std::string prefix = _resolve_zip_strip_prefix(names, main_exe);
    say("[update] zip entries=" + std::to_string(entries.size()) + " strip_prefix='" + prefix + "'");

    // Where each entry goes, every entry checked before anything is written. Targets that
    // resolve outside the install folder are skipped; a name that the install folder's file
    // system cannot hold fails the update before its first write.
    const platform::FileNameLimits limits = platform::file_name_limits(root);
    auto unusable = [&](const std::string& name, const std::string& why) {
        return "更新包内的文件无法写入安装目录: " + name + "（" + why + "）";
    };
    std::vector<PlannedEntry> plan;
    for (size_t pos = 0; pos < entries.size(); ++pos) {
        const auto& e = entries[pos];
        std::string rest = e.name;
        if (!prefix.empty()) {
            if (!rest.starts_with(prefix)) continue;
            rest = rest.substr(prefix.size());
        }
        if (rest.empty() || rest.ends_with("/")) continue;
        const fs::path lexical = (root / fs::path(rest)).lexically_normal();
        if (!path_inside(lexical, root)) {
            say("[update] skipped entry outside install_dir: " + e.name);
            continue;
        }
        if (auto why = unusable_name(rest, lexical, limits)) return unusable(e.name, *why);
        fs::path target = fs::weakly_canonical(lexical, ec);
        if (ec) return unusable(e.name, ec.message());
        if (!path_inside(target, root)) {
            say("[update] skipped entry outside install_dir: " + e.name);
            continue;
        }
        if (auto why = blocked_on_disk(target, root)) return unusable(e.name, *why);
        plan.push_back({e.index, pos + 1, e.name, target});
    }
    // Within the package: no file may stand where another entry needs a folder.
    {
        std::unordered_set<std::string> files;
        for (const auto& p : plan) files.insert(p.target.string());
        for (const auto& p : plan) {
            for (fs::path up = p.target.parent_path(); up != root && path_inside(up, root); up = up.parent_path()) {
                if (files.count(up.string())) return unusable(p.name, "上级路径 " + up.string() + " 在更新包内是文件");
            }
        }
    }

    // Read every entry once before anything is written, so that a damaged package changes nothing.
    for (const auto& p : plan) {
        std::string err = read_entry(za.get(), p.index, [](const char*, size_t) { return true; });
        if (!err.empty()) return "damaged package entry " + p.name + ": " + err;
    }

    const fs::path main_target = root / main_exe;
    size_t extracted = 0;
    for (const auto& p : plan) {
        fs::create_directories(p.target.parent_path(), ec);
        if (ec) return "cannot create " + p.target.parent_path().string() + ": " + ec.message();
        // Write beside the target under a short name of our own and rename over it: the target
        // is the old file or the whole new one, never a partial write, and a running program
        // file can be replaced.
        fs::path temp;
        std::string err;
        if (std::FILE* raw = create_temp_beside(p.target, temp)) {
            std::unique_ptr<std::FILE, decltype(&std::fclose)> out(raw, &std::fclose);
            err = read_entry(za.get(), p.index, [&](const char* data, size_t n) {
                return std::fwrite(data, 1, n, out.get()) == n;
            });
            if (std::fclose(out.release()) != 0 && err.empty()) err = std::strerror(errno);
            if (!err.empty()) err = "cannot write " + p.target.string() + ": " + err;
        } else {
            err = "cannot write beside " + p.target.string() + ": " + std::strerror(errno);
        }
        if (err.empty()) {
            fs::permissions(temp, target_perms(za.get(), p.index, p.target, p.target == main_target), ec);
            if (ec) err = "cannot set permissions of " + p.target.string() + ": " + ec.message();
        }
        if (err.empty()) {
            fs::rename(temp, p.target, ec);
            if (ec) err = "cannot replace " + p.target.string() + ": " + ec.message();
        }
        if (!err.empty()) {
            if (!temp.empty()) fs::remove(temp, ec);
            return err;
        }
        ++extracted;
        if (p.position % 8 == 0 && status)
            status("正在解压 (" + std::to_string(extracted) + "/" + std::to_string(total) + ")…");
    }

    if (extracted == 0)
        return "更新包内未解压出任何文件（main_exe=" + main_exe + ", strip_prefix='" + prefix + "'）";
    return std::nullopt;
}

}  // namespace quorrel::update_worker

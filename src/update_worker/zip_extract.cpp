// Unpacking the update package over the install folder.
#include "update_worker/update_worker.h"

#include <QString>

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <memory>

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

    // Where each entry goes. Targets that resolve outside the install folder are never written.
    std::vector<PlannedEntry> plan;
    for (size_t pos = 0; pos < entries.size(); ++pos) {
        const auto& e = entries[pos];
        std::string rest = e.name;
        if (!prefix.empty()) {
            if (!rest.starts_with(prefix)) continue;
            rest = rest.substr(prefix.size());
        }
        if (rest.empty() || rest.ends_with("/")) continue;
        fs::path target = fs::weakly_canonical(root / fs::path(rest), ec);
        if (ec) {
            say("[update] skipped entry " + e.name + ": " + ec.message());
            continue;
        }
        if (!path_inside(target, root)) {
            say("[update] skipped entry outside install_dir: " + e.name);
            continue;
        }
        plan.push_back({e.index, pos + 1, e.name, target});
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
        // Write beside the target and rename over it: the target is the old file or the whole
        // new one, never a partial write, and a running program file can be replaced.
        fs::path temp = p.target.parent_path() / ("." + p.target.filename().string() + ".swaplet-part");
        std::string err;
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            if (!out) {
                err = "cannot write " + temp.string();
            } else {
                err = read_entry(za.get(), p.index, [&](const char* data, size_t n) {
                    out.write(data, static_cast<std::streamsize>(n));
                    return static_cast<bool>(out);
                });
                out.close();
                if (err.empty() && !out) err = "write error";
                if (!err.empty()) err = "cannot write " + p.target.string() + ": " + err;
            }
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
            fs::remove(temp, ec);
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
